/* Settings: three process-wide strings with built-in defaults.
 *
 * Each setting is one atomic pointer to an interned string, or null for
 * "the built-in default". Interned strings are never freed, so a worker
 * that read the service host keeps a valid string while the main loop sets
 * a new one, and no lock is needed. */
#include "settings-private.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>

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

void
cantilo_settings_reset (void)
{
  service_host.store (nullptr);
  community_host.store (nullptr);
  theme_dir.store (nullptr);
}

} // extern "C"
