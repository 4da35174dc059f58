/* HttpAgent: one HTTP GET with libcurl's easy interface. The raw response
 * (header blocks and body) is kept in res_buffer, and the final status and
 * the start of the body are found in it afterwards. While the transfer runs
 * the connection object is watched, so that a lost network ends it at once
 * with "no connection" instead of after libcurl's time-outs. */

/* The progress function option is the one this agent is built on; silence
 * only its deprecation. */
#define CURL_DISABLE_DEPRECATION 1

#include "http-agent.h"
#include "http-agent-private.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>
#include <libxml/parser.h>

#include "cantilo-check.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "service-ptr.h"

namespace {

constexpr char kUserAgent[] = "Cantilo_Maemo";
constexpr long kConnectTimeoutSeconds = 20;
constexpr long kTransferTimeoutSeconds = 60;
/* Addresses of pictures and tracking pixels come from the ad service: never
 * fetch anything but the web. Redirects are never followed (libcurl's
 * default, which no option here changes), so the protocols of the address
 * asked for are the only ones that matter. */
constexpr char kAllowedProtocols[] = "http,https";

/* A status line "HTTP/<version> <code>" found in a response: where its
 * three code bytes end, and the code they read as. */
struct StatusLine {
  gssize digits_end;
  long code;
};

/* Whether s[i..len) starts a status line: "HTTP/", a version of one digit
 * or of a digit, a dot and a digit ("1.0", "1.1", "2", "3", as libcurl
 * writes them), a space and three bytes read as strtol reads digits, at
 * least one byte more after them, and a code that is not 0 (no digits). */
bool
status_line_at (const char *s, gssize len, gssize i, StatusLine *line)
{
  gssize p = i + 5;
  if (len - i < 5 || memcmp (s + i, "HTTP/", 5) != 0 || p >= len ||
      !g_ascii_isdigit (s[p]))
    return false;
  p++;
  if (p + 1 < len && s[p] == '.' && g_ascii_isdigit (s[p + 1]))
    p += 2;
  if (p >= len || s[p] != ' ')
    return false;
  p++;
  if (len - p < 4)
    return false;
  char digits[4] = {s[p], s[p + 1], s[p + 2], '\0'};
  line->code = strtol (digits, NULL, 10);
  line->digits_end = p + 3;
  return line->code != 0;
}

/* An interim block, which the answer follows. */
bool
interim (long code)
{
  return code >= 100 && code <= 199;
}

/* A 301 or 302 redirect, which is not followed: what comes after its
 * header block is its own body, and there is no answer. */
bool
redirect (long code)
{
  return code == 301 || code == 302;
}

/* What the "connection-event" handler of one transfer holds. The worker's
 * HttpAgent lives on the worker's stack, while the handler runs on the main
 * loop: the handler reaches the agent only under the mutex, and the worker
 * clears the pointer under the same mutex before the transfer returns, so a
 * handler running at that moment is waited for and a later one finds no
 * agent. The handler's closure holds a reference of its own. */
struct ConnectionWatch {
  gint refs;
  GMutex lock;
  HttpAgent *agent; /* under lock */
};

ConnectionWatch *
watch_new (HttpAgent *agent)
{
  auto *watch = g_new0 (ConnectionWatch, 1);
  watch->refs = 1;
  g_mutex_init (&watch->lock);
  watch->agent = agent;
  return watch;
}

ConnectionWatch *
watch_ref (ConnectionWatch *watch)
{
  g_atomic_int_inc (&watch->refs);
  return watch;
}

void
watch_unref (ConnectionWatch *watch)
{
  if (g_atomic_int_dec_and_test (&watch->refs)) {
    g_mutex_clear (&watch->lock);
    g_free (watch);
  }
}

void
watch_closure_notify (gpointer data, GClosure *)
{
  watch_unref (static_cast<ConnectionWatch *> (data));
}

void
watch_on_connection_event (ConIcConnection *connection, ConIcConnectionEvent *event,
                           gpointer data)
{
  auto *watch = static_cast<ConnectionWatch *> (data);
  g_mutex_lock (&watch->lock);
  if (watch->agent)
    http_agent_on_connection_event (connection, event, watch->agent);
  g_mutex_unlock (&watch->lock);
}

/* Watches connection for the lifetime of this object. */
class ScopedWatch {
public:
  ScopedWatch (ConIcConnection *connection, HttpAgent *agent)
    : connection_ (connection), watch_ (watch_new (agent))
  {
    handler_id_ = g_signal_connect_data (connection_, "connection-event",
                                         G_CALLBACK (watch_on_connection_event),
                                         watch_ref (watch_), watch_closure_notify,
                                         static_cast<GConnectFlags> (0));
    /* An object without the signal is refused with GLib's warning and no
     * closure is made: nothing else would drop the reference meant for it.
     * The transfer then runs unwatched. */
    if (handler_id_ == 0)
      watch_unref (watch_);
  }
  ~ScopedWatch ()
  {
    g_mutex_lock (&watch_->lock);
    watch_->agent = nullptr;
    g_mutex_unlock (&watch_->lock);
    if (handler_id_ > 0)
      g_signal_handler_disconnect (connection_, handler_id_);
    watch_unref (watch_);
  }
  ScopedWatch (const ScopedWatch &) = delete;
  ScopedWatch &operator= (const ScopedWatch &) = delete;

private:
  ConIcConnection *connection_;
  ConnectionWatch *watch_;
  gulong handler_id_ = 0;
};

/* The transfers under way with one connection object, kept on the object
 * itself, so that the connection's owner can stop them all from another
 * thread before it gives the connection up (http_agent_stop_transfers).
 * Once stopped, the group refuses every later transfer. */
struct Registration;

struct TransferGroup {
  GMutex lock;
  bool stopped = false;               /* under lock */
  std::vector<Registration *> running; /* under lock */
};

constexpr char kGroupKey[] = "cantilo-http-transfers";

void
group_free (gpointer data)
{
  auto *group = static_cast<TransferGroup *> (data);
  g_mutex_clear (&group->lock);
  delete group;
}

/* The group of connection, made on first use. */
TransferGroup *
group_of (ConIcConnection *connection)
{
  static GMutex making;
  g_mutex_lock (&making);
  auto *group = static_cast<TransferGroup *> (g_object_get_data (G_OBJECT (connection), kGroupKey));
  if (!group) {
    group = new TransferGroup ();
    g_mutex_init (&group->lock);
    g_object_set_data_full (G_OBJECT (connection), kGroupKey, group, group_free);
  }
  g_mutex_unlock (&making);
  return group;
}

/* One transfer in its connection's group, for the lifetime of this
 * object, with the sockets libcurl opened for it: stopping the group sets
 * the transfer's abort word and shuts its sockets down, which wakes a
 * transfer that waits for its peer at once. Sockets are closed under the
 * group's lock, so a stop never reaches a descriptor number used again
 * elsewhere. Outlives the transfer's libcurl handle, whose cleanup closes
 * the sockets. */
struct Registration {
  Registration (ConIcConnection *connection, HttpAgent *agent) : agent_ (agent)
  {
    if (!connection)
      return;
    connection_ = G_OBJECT (g_object_ref (connection));
    group_ = group_of (connection);
    g_mutex_lock (&group_->lock);
    refused_ = group_->stopped;
    if (!refused_)
      group_->running.push_back (this);
    g_mutex_unlock (&group_->lock);
  }
  ~Registration ()
  {
    if (!group_)
      return;
    g_mutex_lock (&group_->lock);
    auto &running = group_->running;
    running.erase (std::remove (running.begin (), running.end (), this), running.end ());
    g_mutex_unlock (&group_->lock);
    g_object_unref (connection_);
  }
  Registration (const Registration &) = delete;
  Registration &operator= (const Registration &) = delete;

  /* The group was stopped before this transfer began. */
  bool refused () const { return refused_; }

  bool set_options (CURL *curl)
  {
    if (!group_)
      return true;
    return curl_easy_setopt (curl, CURLOPT_SOCKOPTFUNCTION,
                             static_cast<curl_sockopt_callback> (on_socket)) == CURLE_OK &&
           curl_easy_setopt (curl, CURLOPT_SOCKOPTDATA, static_cast<void *> (this)) == CURLE_OK &&
           curl_easy_setopt (curl, CURLOPT_CLOSESOCKETFUNCTION,
                             static_cast<curl_closesocket_callback> (on_close)) == CURLE_OK &&
           curl_easy_setopt (curl, CURLOPT_CLOSESOCKETDATA, static_cast<void *> (this)) == CURLE_OK;
  }

  /* With the group's lock held. */
  void stop ()
  {
    g_atomic_int_set (&agent_->aborted, 1);
    for (curl_socket_t fd : sockets_)
      shutdown (fd, SHUT_RDWR);
  }

private:
  static int on_socket (void *data, curl_socket_t fd, curlsocktype)
  {
    auto *self = static_cast<Registration *> (data);
    g_mutex_lock (&self->group_->lock);
    bool stopped = self->group_->stopped;
    if (!stopped)
      self->sockets_.push_back (fd);
    g_mutex_unlock (&self->group_->lock);
    return stopped ? CURL_SOCKOPT_ERROR : CURL_SOCKOPT_OK;
  }

  static int on_close (void *data, curl_socket_t fd)
  {
    auto *self = static_cast<Registration *> (data);
    g_mutex_lock (&self->group_->lock);
    auto &sockets = self->sockets_;
    sockets.erase (std::remove (sockets.begin (), sockets.end (), fd), sockets.end ());
    int result = close (fd);
    g_mutex_unlock (&self->group_->lock);
    return result;
  }

  HttpAgent *agent_;
  GObject *connection_ = nullptr;
  TransferGroup *group_ = nullptr;
  bool refused_ = false;
  std::vector<curl_socket_t> sockets_; /* under the group's lock */
};

/* The options of one transfer, in the order they are set. */
bool
set_options (CURL *curl, const char *url, HttpAgent *self)
{
  bool ok =
      curl_easy_setopt (curl, CURLOPT_URL, url) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_PROGRESSFUNCTION,
                        static_cast<curl_progress_callback> (http_agent_progress)) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_PROGRESSDATA, static_cast<void *> (self)) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_HEADER, 1L) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_WRITEDATA, static_cast<void *> (self)) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION,
                        static_cast<curl_write_callback> (http_agent_write_response_data)) ==
          CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
      curl_easy_setopt (curl, CURLOPT_TIMEOUT, kTransferTimeoutSeconds) == CURLE_OK;
  if (!ok)
    return false;

  /* Transfers run on two worker threads at once: no signals, since the
   * process is not ours; and the web only. */
  return curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
}

/* Parses url the way libcurl itself does (a missing scheme taken as
 * http), keeping the parsed form for the transfer, so that what is checked
 * is exactly what is fetched. */
cantilo::CurlUrlPtr
parse_url (const char *url)
{
  cantilo::CurlUrlPtr parsed (curl_url ());
  if (!parsed ||
      curl_url_set (parsed.get (), CURLUPART_URL, url,
                    CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return nullptr;
  return parsed;
}

/* One part of a parsed address; null when it has none. */
cantilo::CurlStringPtr
url_part (CURLU *parsed, CURLUPart part, unsigned int flags = 0)
{
  char *text = nullptr;
  if (curl_url_get (parsed, part, &text, flags) != CURLUE_OK)
    return nullptr;
  return cantilo::CurlStringPtr (text);
}

/* Whether two parsed addresses name the same host and the same port. */
bool
same_host_and_port (CURLU *a, CURLU *b)
{
  cantilo::CurlStringPtr host_a = url_part (a, CURLUPART_HOST);
  cantilo::CurlStringPtr host_b = url_part (b, CURLUPART_HOST);
  cantilo::CurlStringPtr port_a = url_part (a, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  cantilo::CurlStringPtr port_b = url_part (b, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return host_a && host_b && port_a && port_b &&
         g_ascii_strcasecmp (host_a.get (), host_b.get ()) == 0 &&
         strcmp (port_a.get (), port_b.get ()) == 0;
}

/* An address from outside, and what its transfer may connect to. */
struct OutsideAddress {
  cantilo::CurlUrlPtr parsed;
  bool trusted = false; /* names the trusted host and port: any peer */
  bool refused = false; /* a peer was refused during the transfer */

  /* False for an address that is not to be fetched at all. */
  bool parse (const char *url, const char *trusted_host)
  {
    parsed = parse_url (url);
    if (!parsed)
      return false;
    cantilo::CurlStringPtr scheme = url_part (parsed.get (), CURLUPART_SCHEME);
    if (!scheme || (g_ascii_strcasecmp (scheme.get (), "http") != 0 &&
                    g_ascii_strcasecmp (scheme.get (), "https") != 0))
      return false;
    /* A user name, password or login options would be sent as
     * credentials to whoever the address names. */
    if (url_part (parsed.get (), CURLUPART_USER) || url_part (parsed.get (), CURLUPART_PASSWORD) ||
        url_part (parsed.get (), CURLUPART_OPTIONS))
      return false;
    if (trusted_host) {
      cantilo::GCharPtr service (g_strconcat ("http://", trusted_host, NULL));
      cantilo::CurlUrlPtr trusted = parse_url (service.get ());
      this->trusted = trusted && same_host_and_port (parsed.get (), trusted.get ());
    }
    return true;
  }
};

/* libcurl's socket opener for an outside address: each address libcurl
 * resolved is judged as it is about to be connected to, so a name that
 * resolves elsewhere between a check and the connection cannot slip by. */
curl_socket_t
open_outside_socket (void *data, curlsocktype purpose, struct curl_sockaddr *address)
{
  auto *outside = static_cast<OutsideAddress *> (data);
  if (purpose != CURLSOCKTYPE_IPCXN ||
      (!outside->trusted && !http_agent_address_is_public (&address->addr, address->addrlen))) {
    outside->refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket (address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

/* The options of an outside address, on top of the usual ones. */
bool
set_outside_options (CURL *curl, OutsideAddress *outside)
{
  return curl_easy_setopt (curl, CURLOPT_CURLU, outside->parsed.get ()) == CURLE_OK &&
         curl_easy_setopt (curl, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L) == CURLE_OK &&
         /* A proxy would make the connection that is checked a connection
          * to the proxy. */
         curl_easy_setopt (curl, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt (curl, CURLOPT_OPENSOCKETFUNCTION,
                           static_cast<curl_opensocket_callback> (open_outside_socket)) ==
             CURLE_OK &&
         curl_easy_setopt (curl, CURLOPT_OPENSOCKETDATA, static_cast<void *> (outside)) == CURLE_OK;
}

/* One transfer of url into self, whose buffer it makes; with outside, the
 * address is held to its rules. */
gint
run_transfer (HttpAgent *self, ConIcConnection *connection, const char *url,
              OutsideAddress *outside)
{
  g_atomic_int_set (&self->aborted, 0);
  /* Made before the handle, whose cleanup closes the sockets it tracks. */
  Registration registration (connection, self);
  if (registration.refused ())
    return HTTP_AGENT_NO_CONNECTION;

  cantilo::CurlPtr curl (curl_easy_init ());
  if (!curl)
    return HTTP_AGENT_FAILED;

  self->res_buffer = g_string_sized_new (HTTP_AGENT_INITIAL_BUFFER);

  if (!set_options (curl.get (), url, self) || !registration.set_options (curl.get ()))
    return HTTP_AGENT_FAILED;
  if (outside && !set_outside_options (curl.get (), outside))
    return HTTP_AGENT_FAILED;

  CURLcode code;
  if (connection) {
    ScopedWatch watch (connection, self);
    code = curl_easy_perform (curl.get ());
  } else {
    code = curl_easy_perform (curl.get ());
  }

  /* A transfer that failed after a peer was refused failed for that. */
  if (outside && outside->refused && code != CURLE_OK)
    return HTTP_AGENT_REFUSED;

  /* The abort word is read after the watch is gone: a handler that ran
   * during the transfer has finished by now. */
  gint result = http_agent_transfer_result (g_atomic_int_get (&self->aborted), code);
  if (result == HTTP_AGENT_OK)
    http_agent_parse_response_buffer (self);
  return result;
}

gpointer
global_init_once (gpointer)
{
  curl_global_init (CURL_GLOBAL_DEFAULT);
  xmlInitParser ();
  return nullptr;
}

} // namespace

extern "C" {

void
http_agent_global_init (void)
{
  static GOnce once = G_ONCE_INIT;
  g_once (&once, global_init_once, nullptr);
}

void
http_agent_stop_transfers (ConIcConnection *connection)
{
  if (!connection)
    return;
  TransferGroup *group = group_of (connection);
  g_mutex_lock (&group->lock);
  group->stopped = true;
  for (Registration *r : group->running)
    r->stop ();
  g_mutex_unlock (&group->lock);
}

CANTILO_EXPORT void
http_agent_set (HttpAgent *self)
{
  if (!self)
    return;
  g_atomic_int_set (&self->aborted, 0);
  self->res_code = -1;
  self->res_buffer = NULL;
  self->body_offset = 0;
  self->progress_hook = NULL;
}

CANTILO_EXPORT gint
http_agent_run (HttpAgent *self, ConIcConnection *connection, const gchar *base_url,
                UrlEncoder *encoder, HttpAgentProgressHook progress_hook)
{
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL && base_url != NULL, HTTP_AGENT_MISSING_ARGUMENT);

  /* Done already on the main thread when the service agent was made; a
   * transfer of a caller that made none sets the libraries up here, once. */
  http_agent_global_init ();
  http_agent_clean (self);
  self->progress_hook = progress_hook;

  /* The service base addresses end in "?": the query follows directly. */
  cantilo::GCharPtr url;
  if (encoder) {
    cantilo::GCharPtr query (url_encoder_build (encoder));
    if (!query)
      return HTTP_AGENT_FAILED;
    url.reset (g_strconcat (base_url, query.get (), NULL));
  } else {
    url.reset (g_strdup (base_url));
  }
  if (!url)
    return HTTP_AGENT_FAILED;

  return run_transfer (self, connection, url.get (), nullptr);
}

gint
http_agent_run_outside (HttpAgent *self, ConIcConnection *connection, const gchar *url,
                        const gchar *trusted_host)
{
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL && url != NULL, HTTP_AGENT_MISSING_ARGUMENT);
  http_agent_global_init ();
  http_agent_clean (self);
  self->progress_hook = nullptr;

  OutsideAddress outside;
  if (!outside.parse (url, trusted_host))
    return HTTP_AGENT_REFUSED;
  return run_transfer (self, connection, url, &outside);
}

CANTILO_EXPORT gint32
http_agent_get_res_code (const HttpAgent *self)
{
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL, -1);
  return self->res_code;
}

CANTILO_EXPORT const gchar *
http_agent_get_res_body (const HttpAgent *self, gsize *length)
{
  if (length)
    *length = 0;
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL, NULL);
  if (!self->res_buffer)
    return NULL;
  if (length)
    *length = self->res_buffer->len - static_cast<gsize> (self->body_offset);
  return self->res_buffer->str + self->body_offset;
}

CANTILO_EXPORT void
http_agent_clean (HttpAgent *self)
{
  if (!self)
    return;
  self->res_code = -1;
  self->body_offset = 0;
  if (self->res_buffer) {
    g_string_free (self->res_buffer, TRUE);
    self->res_buffer = NULL;
  }
}

size_t
http_agent_write_response_data (char *data, size_t size, size_t count, void *user_data)
{
  auto *self = static_cast<HttpAgent *> (user_data);
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL, 0);
  if (!self->res_buffer)
    return 0;

  /* Refuse what would take the response past its cap (or overflow the
   * product); libcurl then fails the transfer. */
  if (count != 0 && size > G_MAXSIZE / count)
    return 0;
  size_t n = size * count;
  if (n > HTTP_AGENT_MAX_RESPONSE || self->res_buffer->len > HTTP_AGENT_MAX_RESPONSE - n)
    return 0;

  g_string_append_len (self->res_buffer, data, static_cast<gssize> (n));
  return n;
}

int
http_agent_progress (void *user_data, double, double, double, double)
{
  auto *self = static_cast<HttpAgent *> (user_data);
  CANTILO_RETURN_VAL_IF_FAIL (self != NULL, 1);
  if (g_atomic_int_get (&self->aborted))
    return 1;
  return self->progress_hook ? self->progress_hook () : 0;
}

void
http_agent_on_connection_event (ConIcConnection *, ConIcConnectionEvent *event, HttpAgent *self)
{
  if (!self || !event)
    return;
  if (con_ic_connection_event_get_status (event) == CON_IC_STATUS_DISCONNECTED)
    g_atomic_int_set (&self->aborted, 1);
}

gint
http_agent_transfer_result (gint aborted, CURLcode code)
{
  /* A lost network counts even when libcurl finished the transfer. */
  if (aborted)
    return HTTP_AGENT_NO_CONNECTION;

  switch (code) {
  case CURLE_OK:
    return HTTP_AGENT_OK;
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
    return HTTP_AGENT_NO_CONNECTION;
  case CURLE_ABORTED_BY_CALLBACK:
    return HTTP_AGENT_STOPPED;
  default:
    return HTTP_AGENT_FAILED;
  }
}

void
http_agent_parse_response_buffer (HttpAgent *self)
{
  CANTILO_RETURN_IF_FAIL (self != NULL && self->res_buffer != NULL);

  const char *s = self->res_buffer->str;
  const gssize len = static_cast<gssize> (self->res_buffer->len);

  /* The first status line at any byte position whose code reads as a
   * number. */
  StatusLine line;
  gssize i = 0;
  for (;;) {
    const void *h = i < len ? memmem (s + i, static_cast<size_t> (len - i), "HTTP/", 5) : NULL;
    if (!h)
      return;
    i = static_cast<const char *> (h) - s;
    if (status_line_at (s, len, i, &line))
      break;
    i++;
  }

  for (;;) {
    if (redirect (line.code))
      return;

    /* The status line must end in a line feed before the last byte. */
    const gssize j = line.digits_end;
    const void *lf = j < len - 1 ? memchr (s + j, '\n', static_cast<size_t> (len - 1 - j)) : NULL;
    if (!lf)
      return;

    /* Its header block ends at the first empty line after it. The search
     * starts at the status line's own CR LF, so that an empty line
     * straight after it (a block without header fields) ends the block
     * too. */
    const gssize k = static_cast<const char *> (lf) - s - 1;
    const void *end = memmem (s + k, static_cast<size_t> (len - k), "\r\n\r\n", 4);
    const gssize block_end = end ? static_cast<const char *> (end) - s + 4 : -1;

    if (!interim (line.code)) {
      self->res_code = static_cast<gint32> (line.code);
      if (block_end > 0)
        self->body_offset = static_cast<gint32> (block_end);
      return;
    }

    /* The next block starts straight after an interim one. */
    if (block_end < 0 || !status_line_at (s, len, block_end, &line))
      return;
  }
}

} // extern "C"
