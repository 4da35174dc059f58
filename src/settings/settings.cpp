/* Settings: three process-wide strings and the timing offset, with
 * built-in defaults, and the user's file that keeps them.
 *
 * Each string setting is one atomic pointer to an interned string, or null
 * for "the built-in default". Interned strings are never freed, so a worker
 * that read the service host keeps a valid string while the main loop sets
 * a new one, and no lock is needed. A setting that the host program set is
 * pinned for the run: the user's file neither changes it nor receives it. */
#include "settings-private.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cantilo-check.h"
#include "cantilo-export.h"

#ifndef CANTILO_DEFAULT_SERVICE_HOST
#error "CANTILO_DEFAULT_SERVICE_HOST must be defined by the build"
#endif
#ifndef CANTILO_DEFAULT_COMMUNITY_HOST
#error "CANTILO_DEFAULT_COMMUNITY_HOST must be defined by the build"
#endif
#ifndef CANTILO_DEFAULT_THEME_DIR
#error "CANTILO_DEFAULT_THEME_DIR must be defined by the build"
#endif

namespace {

std::atomic<const char *> service_host{nullptr};
std::atomic<const char *> community_host{nullptr};
std::atomic<const char *> theme_dir{nullptr};
std::atomic<gint> timing_offset{0};

/* Set by the host program for its run. */
std::atomic<bool> service_host_pinned{false};
std::atomic<bool> community_host_pinned{false};
std::atomic<bool> timing_offset_pinned{false};

constexpr size_t kMaxHostNameLength = 253;
constexpr size_t kMaxLabelLength = 63;

bool
is_digit (char c)
{
  return c >= '0' && c <= '9';
}

bool
is_label_char (char c)
{
  return g_ascii_isalnum (c) || c == '-';
}

/* A decimal port number from 1 to 65535, digits only. */
bool
port_is_valid (const char *s, size_t len)
{
  if (len == 0 || len > 5)
    return false;
  unsigned value = 0;
  for (size_t i = 0; i < len; i++) {
    if (!is_digit (s[i]))
      return false;
    value = value * 10 + static_cast<unsigned> (s[i] - '0');
  }
  return value >= 1 && value <= 65535;
}

/* Four decimal numbers from 0 to 255 joined by dots. Leading zeros are
 * refused: some resolvers read "010" as octal. */
bool
ipv4_is_valid (const char *s, size_t len)
{
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t start = i;
    unsigned value = 0;
    while (i < len && is_digit (s[i])) {
      value = value * 10 + static_cast<unsigned> (s[i] - '0');
      if (i - start >= 3 || value > 255)
        return false;
      i++;
    }
    size_t digits = i - start;
    if (digits == 0 || (digits > 1 && s[start] == '0'))
      return false;
    parts++;
    if (i == len)
      return parts == 4;
    if (s[i] != '.' || parts == 4)
      return false;
    i++;
  }
}

/* Dot-separated labels of letters, digits and inner hyphens. A name whose
 * last label is all digits would be read as an IPv4 address by URL
 * parsers, so it must then be one. */
bool
host_name_is_valid (const char *s, size_t len)
{
  if (len == 0 || len > kMaxHostNameLength)
    return false;

  size_t last_label = 0;
  size_t start = 0;
  for (size_t i = 0; i <= len; i++) {
    if (i < len && s[i] != '.') {
      if (!is_label_char (s[i]))
        return false;
      continue;
    }
    size_t label_len = i - start;
    if (label_len == 0 || label_len > kMaxLabelLength)
      return false;
    if (s[start] == '-' || s[i - 1] == '-')
      return false;
    last_label = start;
    start = i + 1;
  }

  bool numeric_tail = true;
  for (size_t i = last_label; i < len; i++)
    numeric_tail = numeric_tail && is_digit (s[i]);
  return numeric_tail ? ipv4_is_valid (s, len) : true;
}

/* The text between the brackets of "[...]". */
bool
ipv6_is_valid (const char *s, size_t len)
{
  char buf[INET6_ADDRSTRLEN];
  if (len == 0 || len >= sizeof buf)
    return false;
  memcpy (buf, s, len);
  buf[len] = '\0';
  struct in6_addr addr;
  return inet_pton (AF_INET6, buf, &addr) == 1;
}

bool
host_is_valid (const char *host)
{
  size_t len = strlen (host);
  if (len == 0)
    return false;

  if (host[0] == '[') {
    const char *close = static_cast<const char *> (memchr (host, ']', len));
    if (!close)
      return false;
    size_t inner = static_cast<size_t> (close - host) - 1;
    if (!ipv6_is_valid (host + 1, inner))
      return false;
    const char *rest = close + 1;
    size_t rest_len = len - (static_cast<size_t> (rest - host));
    if (rest_len == 0)
      return true;
    return rest[0] == ':' && port_is_valid (rest + 1, rest_len - 1);
  }

  const char *colon = static_cast<const char *> (memchr (host, ':', len));
  if (!colon)
    return host_name_is_valid (host, len);
  size_t name_len = static_cast<size_t> (colon - host);
  return host_name_is_valid (host, name_len) &&
         port_is_valid (colon + 1, len - name_len - 1);
}

const char *
default_service_host ()
{
  return g_intern_static_string (CANTILO_DEFAULT_SERVICE_HOST);
}

/* The user's file: one group of optional keys. */
const char USER_DIR[] = "cantilo";
const char USER_FILE[] = "applet.ini";
const char GROUP[] = "Applet";
const char KEY_SERVICE_HOST[] = "ServiceHost";
const char KEY_COMMUNITY_HOST[] = "CommunityHost";
const char KEY_TIMING_OFFSET[] = "TimingOffset";
/* Far more than the file ever holds; a larger one is not ours. */
const off_t MAX_FILE_SIZE = 64 * 1024;

/* What the user's file holds; an empty string for a host it leaves out. */
struct UserValues {
  std::string service_host;
  std::string community_host;
  gint timing_offset = 0;
};

enum class FileState { MISSING, READ, BAD };

/* The file's bytes, or why there are none. A missing file (or folder) is
 * no fault. A FIFO or device in its place is never opened for blocking
 * reads. */
FileState
read_whole_file (const char *path, std::string *data, std::string *reason)
{
  int fd = open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return FileState::MISSING;
    *reason = g_strerror (errno);
    return FileState::BAD;
  }
  struct stat st;
  FileState state = FileState::READ;
  if (fstat (fd, &st) != 0) {
    *reason = g_strerror (errno);
    state = FileState::BAD;
  } else if (!S_ISREG (st.st_mode)) {
    *reason = "not a regular file";
    state = FileState::BAD;
  } else if (st.st_size > MAX_FILE_SIZE) {
    *reason = "larger than 64 KiB";
    state = FileState::BAD;
  } else {
    char buf[4096];
    for (;;) {
      ssize_t n = read (fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        *reason = g_strerror (errno);
        state = FileState::BAD;
        break;
      }
      if (n == 0)
        break;
      data->append (buf, static_cast<size_t> (n));
      if (data->size () > static_cast<size_t> (MAX_FILE_SIZE)) {
        *reason = "larger than 64 KiB";
        state = FileState::BAD;
        break;
      }
    }
  }
  close (fd);
  return state;
}

/* One optional host key: absent or empty is "none". */
bool
read_host (GKeyFile *file, const char *key, std::string *out, std::string *reason)
{
  gchar *value = g_key_file_get_value (file, GROUP, key, nullptr);
  if (!value)
    return true;
  bool ok = value[0] == '\0' || host_is_valid (value);
  if (ok)
    *out = value;
  else
    *reason = std::string (key) + " is not HOST or HOST:PORT";
  g_free (value);
  return ok;
}

/* The values of the user's file, all checked. */
FileState
read_user_values (const char *path, UserValues *values, std::string *reason)
{
  std::string data;
  FileState state = read_whole_file (path, &data, reason);
  if (state != FileState::READ)
    return state;

  GKeyFile *file = g_key_file_new ();
  GError *error = nullptr;
  if (!g_key_file_load_from_data (file, data.data (), data.size (), G_KEY_FILE_NONE, &error)) {
    *reason = error->message;
    g_error_free (error);
    g_key_file_free (file);
    return FileState::BAD;
  }
  UserValues read;
  bool ok = true;
  if (!g_key_file_has_group (file, GROUP)) {
    *reason = std::string ("no [") + GROUP + "] group";
    ok = false;
  }
  ok = ok && read_host (file, KEY_SERVICE_HOST, &read.service_host, reason) &&
       read_host (file, KEY_COMMUNITY_HOST, &read.community_host, reason);
  if (ok) {
    gchar *offset = g_key_file_get_value (file, GROUP, KEY_TIMING_OFFSET, nullptr);
    if (offset && !cantilo_settings_parse_timing_offset (offset, &read.timing_offset)) {
      *reason = std::string (KEY_TIMING_OFFSET) + " is not a whole number of milliseconds from " +
                std::to_string (CANTILO_TIMING_OFFSET_MIN) + " to " +
                std::to_string (CANTILO_TIMING_OFFSET_MAX);
      ok = false;
    }
    g_free (offset);
  }
  g_key_file_free (file);
  if (!ok)
    return FileState::BAD;
  *values = read;
  return FileState::READ;
}

const char *
intern_or_null (const std::string &value)
{
  return value.empty () ? nullptr : g_intern_string (value.c_str ());
}

} // namespace

extern "C" {

gboolean
cantilo_settings_host_is_valid (const char *host)
{
  return host && host_is_valid (host);
}

CANTILO_EXPORT gboolean
cantilo_settings_set_service_host (const char *host)
{
  CANTILO_RETURN_VAL_IF_FAIL (host != NULL, FALSE);
  if (!host_is_valid (host))
    return FALSE;
  service_host.store (g_intern_string (host));
  service_host_pinned.store (true);
  return TRUE;
}

CANTILO_EXPORT const char *
cantilo_settings_get_service_host (void)
{
  const char *host = service_host.load ();
  return host ? host : default_service_host ();
}

CANTILO_EXPORT gboolean
cantilo_settings_set_community_host (const char *host)
{
  CANTILO_RETURN_VAL_IF_FAIL (host != NULL, FALSE);
  if (!host_is_valid (host))
    return FALSE;
  community_host.store (g_intern_string (host));
  community_host_pinned.store (true);
  return TRUE;
}

CANTILO_EXPORT const char *
cantilo_settings_get_community_host (void)
{
  const char *host = community_host.load ();
  if (host)
    return host;
  if (CANTILO_DEFAULT_COMMUNITY_HOST[0] != '\0')
    return g_intern_static_string (CANTILO_DEFAULT_COMMUNITY_HOST);
  return cantilo_settings_get_service_host ();
}

CANTILO_EXPORT gboolean
cantilo_settings_set_theme_dir (const char *dir)
{
  CANTILO_RETURN_VAL_IF_FAIL (dir != NULL, FALSE);
  if (dir[0] == '\0')
    return FALSE;
  theme_dir.store (g_intern_string (dir));
  return TRUE;
}

CANTILO_EXPORT const char *
cantilo_settings_get_theme_dir (void)
{
  const char *dir = theme_dir.load ();
  return dir ? dir : g_intern_static_string (CANTILO_DEFAULT_THEME_DIR);
}

CANTILO_EXPORT gboolean
cantilo_settings_set_timing_offset (gint ms)
{
  if (ms < CANTILO_TIMING_OFFSET_MIN || ms > CANTILO_TIMING_OFFSET_MAX)
    return FALSE;
  timing_offset.store (ms);
  timing_offset_pinned.store (true);
  return TRUE;
}

CANTILO_EXPORT gint
cantilo_settings_get_timing_offset (void)
{
  return timing_offset.load ();
}

const char *
cantilo_settings_get_own_community_host (void)
{
  return community_host.load ();
}

gboolean
cantilo_settings_parse_timing_offset (const char *text, gint *ms)
{
  if (!text || !ms)
    return FALSE;
  gint64 value = 0;
  /* Digits with an optional sign: no blanks, no hexadecimal. */
  if (!g_ascii_string_to_signed (text, 10, CANTILO_TIMING_OFFSET_MIN, CANTILO_TIMING_OFFSET_MAX,
                                 &value, nullptr))
    return FALSE;
  *ms = static_cast<gint> (value);
  return TRUE;
}

gchar *
cantilo_settings_user_file (void)
{
  const gchar *config = g_getenv ("XDG_CONFIG_HOME");
  if (config && g_path_is_absolute (config))
    return g_build_filename (config, USER_DIR, USER_FILE, nullptr);
  return g_build_filename (g_get_home_dir (), ".config", USER_DIR, USER_FILE, nullptr);
}

gboolean
cantilo_settings_load_user_file (void)
{
  gchar *path = cantilo_settings_user_file ();
  UserValues values;
  std::string reason;
  FileState state = read_user_values (path, &values, &reason);
  if (state == FileState::BAD)
    g_warning ("The settings file %s is ignored: %s", path, reason.c_str ());
  g_free (path);
  if (state == FileState::BAD)
    return FALSE;

  /* A missing file holds the defaults. */
  if (!service_host_pinned.load ())
    service_host.store (intern_or_null (values.service_host));
  if (!community_host_pinned.load ())
    community_host.store (intern_or_null (values.community_host));
  if (!timing_offset_pinned.load ())
    timing_offset.store (values.timing_offset);
  return state == FileState::READ;
}

gboolean
cantilo_settings_save_user_file (const char *service, const char *community, gint offset,
                                 GError **error)
{
  const GQuark domain = g_quark_from_static_string ("cantilo-settings-error");
  if (!community)
    community = "";
  if (!service || !host_is_valid (service) || (community[0] && !host_is_valid (community)) ||
      offset < CANTILO_TIMING_OFFSET_MIN || offset > CANTILO_TIMING_OFFSET_MAX) {
    g_set_error_literal (error, domain, 0, "a value is refused");
    return FALSE;
  }

  gchar *path = cantilo_settings_user_file ();
  /* What the file held stays for a value the host set and the user left
   * as it was; a damaged file holds nothing worth keeping. */
  UserValues kept;
  std::string reason;
  if (read_user_values (path, &kept, &reason) != FileState::READ)
    kept = UserValues ();
  const char *own_community = community_host.load ();
  const bool keep_service = service_host_pinned.load () &&
                            strcmp (service, cantilo_settings_get_service_host ()) == 0;
  const bool keep_community = community_host_pinned.load () && own_community &&
                              strcmp (community, own_community) == 0;
  const bool keep_offset = timing_offset_pinned.load () && offset == timing_offset.load ();

  UserValues saved;
  saved.service_host = keep_service ? kept.service_host : service;
  saved.community_host = keep_community ? kept.community_host : community;
  saved.timing_offset = keep_offset ? kept.timing_offset : offset;

  GKeyFile *file = g_key_file_new ();
  g_key_file_set_comment (file, nullptr, nullptr,
                          " The Cantilo applet's settings, as its settings dialog saved them.",
                          nullptr);
  if (!saved.service_host.empty ())
    g_key_file_set_string (file, GROUP, KEY_SERVICE_HOST, saved.service_host.c_str ());
  if (!saved.community_host.empty ())
    g_key_file_set_string (file, GROUP, KEY_COMMUNITY_HOST, saved.community_host.c_str ());
  g_key_file_set_integer (file, GROUP, KEY_TIMING_OFFSET, saved.timing_offset);
  gsize length = 0;
  gchar *data = g_key_file_to_data (file, &length, nullptr);
  g_key_file_free (file);

  /* The file is written beside its final name and renamed over it, so a
   * reader sees the old file or the new one, never a part of one. */
  gchar *dir = g_path_get_dirname (path);
  gboolean written = FALSE;
  if (g_mkdir_with_parents (dir, 0700) != 0)
    g_set_error (error, G_FILE_ERROR, g_file_error_from_errno (errno), "%s: %s", dir,
                 g_strerror (errno));
  else
    written = g_file_set_contents_full (path, data, static_cast<gssize> (length),
                                        G_FILE_SET_CONTENTS_CONSISTENT, 0600, error);
  g_free (dir);
  g_free (data);
  g_free (path);
  if (!written)
    return FALSE;

  /* The values the user chose apply at once; a host's own value that the
   * user changed gives way to theirs. */
  if (!keep_service) {
    service_host.store (g_intern_string (service));
    service_host_pinned.store (false);
  }
  if (!keep_community) {
    community_host.store (community[0] ? g_intern_string (community) : nullptr);
    community_host_pinned.store (false);
  }
  if (!keep_offset) {
    timing_offset.store (offset);
    timing_offset_pinned.store (false);
  }
  return TRUE;
}

void
cantilo_settings_reset (void)
{
  service_host.store (nullptr);
  community_host.store (nullptr);
  theme_dir.store (nullptr);
  timing_offset.store (0);
  service_host_pinned.store (false);
  community_host_pinned.store (false);
  timing_offset_pinned.store (false);
}

} // extern "C"
