/* The HTTP server on libmicrohttpd.
 *
 * The library runs a few threads that
 * read and write the connections (epoll, each connection on one of them
 * for its whole life); connections come to it from an
 * accept thread of ours, so that the listen queue, the running out of
 * descriptors and the counting per client address are in our hands; a
 * watchdog thread cuts connections whose head is late or whose life is
 * over. A request waiting for its answer is suspended, so the library's
 * thread goes on with the others, and resumed when the answer is there. */
#include "http-server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>

#include "log-guard.h"

namespace cantilo::server {

namespace {

/* Descriptors kept free of connections for the service's own files. */
constexpr size_t kReservedDescriptors = 64;
/* How often accepting is tried again while no descriptor is free. */
constexpr int kRetryMs = 250;

std::string
address_text (const struct sockaddr *address)
{
  char text[INET6_ADDRSTRLEN] = "-";
  if (!address)
    return text;
  if (address->sa_family == AF_INET)
    inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in *> (address)->sin_addr, text,
               sizeof text);
  else if (address->sa_family == AF_INET6)
    inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6 *> (address)->sin6_addr, text,
               sizeof text);
  return text;
}

/* "http://ADDRESS:PORT" of the local end of a connected socket. */
std::string
local_base_of (int fd)
{
  sockaddr_storage local;
  socklen_t length = sizeof local;
  if (getsockname (fd, reinterpret_cast<sockaddr *> (&local), &length) != 0)
    return "http://127.0.0.1";
  std::string host = address_text (reinterpret_cast<sockaddr *> (&local));
  guint16 port = 0;
  if (local.ss_family == AF_INET6) {
    host = "[" + host + "]";
    port = ntohs (reinterpret_cast<sockaddr_in6 *> (&local)->sin6_port);
  } else {
    port = ntohs (reinterpret_cast<sockaddr_in *> (&local)->sin_port);
  }
  return "http://" + host + ":" + std::to_string (port);
}

/* The memory the library is given for a connection: the head itself
 * (it is read into one buffer) and, for each of its fields, a record of
 * its own, the query's fields included. A head of max_head_bytes holds at
 * most one field every two bytes ("a&a&..." in the query), and each
 * record takes 64 bytes of the library's pool on a 64-bit machine (48 on
 * a 32-bit one); then the answer's own head. The pool is mapped, not
 * filled: a connection costs the pages its head touches. */
constexpr size_t kFieldRecordBytes = 64;
constexpr size_t kAnswerHeadBytes = 16 * 1024;

size_t
connection_memory (size_t max_head_bytes)
{
  return max_head_bytes + (max_head_bytes / 2 + 1) * kFieldRecordBytes + kAnswerHeadBytes;
}

/* The length of a request's head as the library read it: the request
 * line and one line per header field (a name, a colon, the value and the
 * line's end), without the white space the library trims. */
struct HeadSize {
  size_t bytes = 0;
};

MHD_Result
count_header (void *cls, MHD_ValueKind, const char *, size_t key_size, const char *,
              size_t value_size)
{
  static_cast<HeadSize *> (cls)->bytes += key_size + value_size + 3;
  return MHD_YES;
}

size_t
descriptor_budget ()
{
  struct rlimit limit;
  if (getrlimit (RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return 4096;
  size_t n = static_cast<size_t> (limit.rlim_cur);
  size_t reserve = n / 4 < kReservedDescriptors ? n / 4 : kReservedDescriptors;
  return n > reserve + 16 ? n - reserve : 16;
}

} // namespace

HttpReply
text_reply (guint status, const std::string &why)
{
  HttpReply reply;
  reply.status = status;
  reply.type = "text/plain; charset=utf-8";
  reply.body = why + "\n";
  reply.note = why;
  return reply;
}

struct HttpServer::Connection {
  MHD_Connection *mhd = nullptr;
  int fd = -1;
  std::string remote, local_base;
  gint64 started_us = 0;
  bool head_done = false; /* a request's head was read */
  bool over_cap = false;  /* beyond the connections its address may hold */
  const char *cut = nullptr; /* why the watchdog cut it */
  Request *request = nullptr; /* read, and not yet completed */
  bool had_request = false;
};

struct HttpServer::Request {
  Connection *conn = nullptr;
  HttpRequest request;
  size_t target_bytes = 0; /* the request line's target, as sent */
  bool presented = false; /* its head was read and given to the handler */
  bool queued = false;    /* its answer was given to the library */
  std::mutex mutex;       /* guards ready, suspended and reply */
  bool ready = false;
  bool suspended = false;
  HttpReply reply;
};

/* The C callbacks of the library, each handing on to the server. */
struct HttpCallbacks {
  static MHD_Result access (void *self, MHD_Connection *connection, const char *url,
                            const char *method, const char *, const char *, size_t *upload_size,
                            void **request_context)
  {
    return static_cast<HttpServer *> (self)->access (connection, url, method, upload_size,
                                                     request_context) != 0
               ? MHD_YES
               : MHD_NO;
  }

  static void *uri (void *self, const char *uri, MHD_Connection *connection)
  {
    return static_cast<HttpServer *> (self)->request_started (uri, connection);
  }

  static void completed (void *self, MHD_Connection *connection, void **request_context,
                         MHD_RequestTerminationCode how)
  {
    auto *request = static_cast<HttpServer::Request *> (*request_context);
    *request_context = nullptr;
    if (!request)
      return;
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info (connection, MHD_CONNECTION_INFO_HTTP_STATUS);
    static_cast<HttpServer *> (self)->request_completed (request, how, info ? info->http_status : 0);
  }

  static void connection (void *self, MHD_Connection *connection, void **socket_context,
                          MHD_ConnectionNotificationCode code)
  {
    auto *server = static_cast<HttpServer *> (self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      server->connection_started (connection, socket_context);
    else if (*socket_context)
      server->connection_closed (static_cast<HttpServer::Connection *> (*socket_context));
  }
};

HttpServer::HttpServer (Handler handler, Log log, HttpLimits limits)
    : handler_ (std::move (handler)), log_ (std::move (log)), limits_ (limits)
{
}

HttpServer::~HttpServer ()
{
  stop ();
}

bool
HttpServer::listen (const std::string &address, guint16 port, std::string *error)
{
  sockaddr_storage bind_address{};
  socklen_t bind_length = 0;
  auto *v4 = reinterpret_cast<sockaddr_in *> (&bind_address);
  auto *v6 = reinterpret_cast<sockaddr_in6 *> (&bind_address);
  if (inet_pton (AF_INET, address.c_str (), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons (port);
    bind_length = sizeof *v4;
  } else if (inet_pton (AF_INET6, address.c_str (), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons (port);
    bind_length = sizeof *v6;
  } else {
    *error = "not an IP address: " + address;
    return false;
  }

  listen_fd_ = socket (bind_address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  if (listen_fd_ >= 0) {
    setsockopt (listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind_address.ss_family == AF_INET6)
      setsockopt (listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (listen_fd_ < 0 ||
      bind (listen_fd_, reinterpret_cast<sockaddr *> (&bind_address), bind_length) != 0 ||
      ::listen (listen_fd_, limits_.backlog) != 0) {
    *error = strerror (errno);
    return false;
  }
  sockaddr_storage bound;
  socklen_t bound_length = sizeof bound;
  getsockname (listen_fd_, reinterpret_cast<sockaddr *> (&bound), &bound_length);
  port_ = ntohs (bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *> (&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in *> (&bound)->sin_port);

  if (limits_.max_connections == 0)
    limits_.max_connections = descriptor_budget ();
  wake_fd_ = eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
  daemon_ = MHD_start_daemon (
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
          MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC,
      0, nullptr, nullptr, HttpCallbacks::access, this, MHD_OPTION_THREAD_POOL_SIZE,
      std::max (1u, limits_.io_threads), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      connection_memory (limits_.max_head_bytes), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned int> (limits_.idle_timeout_s), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned int> (2 * limits_.max_connections + 64), MHD_OPTION_NOTIFY_COMPLETED,
      HttpCallbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION, HttpCallbacks::connection,
      this, MHD_OPTION_URI_LOG_CALLBACK, HttpCallbacks::uri, this, MHD_OPTION_END);
  if (!daemon_ || wake_fd_ < 0) {
    *error = "cannot start the HTTP server";
    return false;
  }
  acceptor_ = std::thread ([this] { accept_loop (); });
  watchdog_ = std::thread ([this] { watchdog_loop (); });
  return true;
}

bool
HttpServer::drain (gint64 timeout_ms)
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    draining_ = true;
  }
  wake_acceptor ();
  if (acceptor_.joinable ())
    acceptor_.join ();
  if (listen_fd_ >= 0)
    close (listen_fd_);
  listen_fd_ = -1;
  std::unique_lock<std::mutex> lock (mutex_);
  return closed_.wait_for (lock, std::chrono::milliseconds (timeout_ms),
                           [this] { return open_ == 0; });
}

void
HttpServer::stop ()
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    stopping_ = true;
  }
  watchdog_wake_.notify_all ();
  wake_acceptor ();
  if (acceptor_.joinable ())
    acceptor_.join ();
  if (watchdog_.joinable ())
    watchdog_.join ();
  if (daemon_) {
    MHD_stop_daemon (daemon_);
    daemon_ = nullptr;
  }
  if (listen_fd_ >= 0)
    close (listen_fd_);
  if (wake_fd_ >= 0)
    close (wake_fd_);
  listen_fd_ = wake_fd_ = -1;
}

void
HttpServer::wake_acceptor ()
{
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write (wake_fd_, &one, sizeof one);
    (void) ignored;
  }
}

void
HttpServer::accept_loop ()
{
  /* A time of running full lasts, for the log, until half the connections
   * are free again: one line when it starts and one when it ends. */
  bool full_logged = false;
  for (;;) {
    bool out_of_descriptors, full;
    size_t open;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      if (stopping_ || draining_)
        return;
      out_of_descriptors = out_of_descriptors_;
      open = open_;
      full = open_ >= limits_.max_connections;
    }
    if (full && !full_logged) {
      log_ ("all " + std::to_string (limits_.max_connections) +
            " connections are in use; accepting again when one closes");
      full_logged = true;
    } else if (full_logged && open <= limits_.max_connections / 2) {
      log_ ("connections are free again");
      full_logged = false;
    }
    /* While no descriptor or connection is free, only the wake-up (a
     * connection closing, or stop) is waited for, and the retry. */
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    poll (fds, out_of_descriptors || full ? 1 : 2, out_of_descriptors ? kRetryMs : -1);
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read (wake_fd_, &count, sizeof count);
      (void) ignored;
    }
    for (;;) {
      {
        std::lock_guard<std::mutex> lock (mutex_);
        if (stopping_ || draining_)
          return;
        if (open_ >= limits_.max_connections)
          break;
      }
      sockaddr_storage peer;
      socklen_t length = sizeof peer;
      int fd = accept4 (listen_fd_, reinterpret_cast<sockaddr *> (&peer), &length,
                        SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::lock_guard<std::mutex> lock (mutex_);
          /* Said once a minute at most, however often it comes back. */
          gint64 now = g_get_monotonic_time ();
          if (!out_of_descriptors_ &&
              (exhaustion_logged_us_ == 0 || now - exhaustion_logged_us_ > 60 * G_USEC_PER_SEC)) {
            log_ (std::string ("no descriptor is free for a new connection (") +
                  strerror (errno) + "); accepting again as soon as one is");
            exhaustion_logged_us_ = now;
            exhaustion_said_ = true;
          }
          out_of_descriptors_ = true;
        }
        break;
      }
      {
        std::lock_guard<std::mutex> lock (mutex_);
        if (out_of_descriptors_ && exhaustion_said_)
          log_ ("descriptors are free again; accepting");
        out_of_descriptors_ = exhaustion_said_ = false;
      }
      /* Counted from here, not from when the library's thread starts the
       * connection, so that a burst of accepts cannot overshoot the limit.
       * The library closes the socket itself when it cannot take it. */
      std::string remote = address_text (reinterpret_cast<sockaddr *> (&peer));
      {
        std::lock_guard<std::mutex> lock (mutex_);
        open_++;
        accepted_over_cap_[fd] = ++per_client_[remote] > limits_.max_per_client;
      }
      if (MHD_add_connection (daemon_, fd, reinterpret_cast<sockaddr *> (&peer), length) !=
          MHD_YES) {
        std::lock_guard<std::mutex> lock (mutex_);
        accepted_over_cap_.erase (fd);
        auto count = per_client_.find (remote);
        if (count != per_client_.end () && --count->second == 0)
          per_client_.erase (count);
        if (--open_ == 0)
          closed_.notify_all ();
      }
    }
  }
}

void
HttpServer::watchdog_loop ()
{
  std::unique_lock<std::mutex> lock (mutex_);
  while (!stopping_) {
    gint64 now = g_get_monotonic_time ();
    gint64 next = G_MAXINT64;
    for (Connection *conn : connections_) {
      if (conn->cut)
        continue;
      gint64 deadline =
          conn->started_us + G_USEC_PER_SEC * static_cast<gint64> (conn->head_done
                                                                       ? limits_.lifetime_s
                                                                       : limits_.head_timeout_s);
      if (deadline <= now) {
        /* The library sees the connection end and closes it; the socket
         * stays ours to shut until it reports it closed, which takes this
         * lock. */
        conn->cut = conn->head_done ? "(connection open too long)" : "(request head too slow)";
        shutdown (conn->fd, SHUT_RDWR);
      } else if (deadline < next) {
        next = deadline;
      }
    }
    watchdog_next_us_ = next;
    if (next == G_MAXINT64)
      watchdog_wake_.wait (lock);
    else
      watchdog_wake_.wait_for (lock, std::chrono::microseconds (next - now));
  }
}

void
HttpServer::connection_started (MHD_Connection *connection, void **context)
{
  auto *conn = new Connection;
  conn->mhd = connection;
  conn->started_us = g_get_monotonic_time ();
  if (const MHD_ConnectionInfo *info =
          MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CONNECTION_FD))
    conn->fd = info->connect_fd;
  if (const MHD_ConnectionInfo *info =
          MHD_get_connection_info (connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
    conn->remote = address_text (info->client_addr);
  conn->local_base = local_base_of (conn->fd);
  *context = conn;
  std::lock_guard<std::mutex> lock (mutex_);
  /* The watchdog is woken when this connection's head is due before it
   * would look next anyway (another connection's whole life may be all it
   * waits for). */
  gint64 head_due = conn->started_us + G_USEC_PER_SEC * static_cast<gint64> (limits_.head_timeout_s);
  if (head_due < watchdog_next_us_) {
    watchdog_next_us_ = head_due;
    watchdog_wake_.notify_all ();
  }
  connections_.insert (conn);
  auto accepted = accepted_over_cap_.find (conn->fd);
  if (accepted != accepted_over_cap_.end ()) {
    conn->over_cap = accepted->second;
    accepted_over_cap_.erase (accepted);
  } else {
    conn->over_cap = ++per_client_[conn->remote] > limits_.max_per_client;
  }
}

void
HttpServer::connection_closed (Connection *conn)
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    bool was_full = open_ >= limits_.max_connections;
    connections_.erase (conn);
    if (open_ > 0)
      open_--;
    if (open_ == 0)
      closed_.notify_all ();
    auto count = per_client_.find (conn->remote);
    if (count != per_client_.end () && --count->second == 0)
      per_client_.erase (count);
    if (was_full || out_of_descriptors_)
      wake_acceptor ();
  }
  /* A connection that brought no request the handler saw still gets its
   * line: what was read of it, and why it ended. */
  if (conn->request || !conn->had_request) {
    std::string line = conn->remote + " - ";
    line += conn->request ? log_text (conn->request->request.path) : "-";
    line += " - 0 ";
    line += conn->cut ? conn->cut : "(no complete request)";
    log_ (line);
  }
  delete conn->request;
  delete conn;
}

void *
HttpServer::request_started (const char *uri, MHD_Connection *connection)
{
  const MHD_ConnectionInfo *info =
      MHD_get_connection_info (connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto *conn = info ? static_cast<Connection *> (info->socket_context) : nullptr;
  if (!conn)
    return nullptr;
  auto *request = new Request;
  request->conn = conn;
  std::string target = uri ? uri : "";
  request->target_bytes = target.size ();
  /* An absolute target names this server; only its path counts. */
  if (target.compare (0, 7, "http://") == 0) {
    size_t slash = target.find ('/', 7);
    target = slash == std::string::npos ? "/" : target.substr (slash);
  }
  size_t mark = target.find ('?');
  request->request.path = target.substr (0, mark);
  if (mark != std::string::npos) {
    request->request.has_query = true;
    request->request.query = target.substr (mark + 1);
  }
  request->request.remote = conn->remote;
  request->request.local_base = conn->local_base;
  delete conn->request; /* one left unfinished by the library */
  conn->request = request;
  conn->had_request = true;
  return request;
}

int
HttpServer::access (MHD_Connection *connection, const char *, const char *method,
                    size_t *upload_size, void **request_context)
{
  auto *request = static_cast<Request *> (*request_context);
  if (!request)
    return 0;
  if (*upload_size > 0) {
    /* Never asked for: a body is refused before it is read. */
    *upload_size = 0;
    return 1;
  }
  if (!request->presented) {
    request->presented = true;
    request->request.method = method ? method : "";
    bool over_cap;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      request->conn->head_done = true;
      over_cap = request->conn->over_cap;
    }
    const char *length =
        MHD_lookup_connection_value (connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    bool has_body =
        MHD_lookup_connection_value (connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr ||
        (length && strspn (length, "0") != strlen (length));
    Respond respond = [request] (HttpReply reply) {
      bool resume;
      {
        std::lock_guard<std::mutex> lock (request->mutex);
        request->reply = std::move (reply);
        request->ready = true;
        resume = request->suspended;
      }
      if (resume)
        MHD_resume_connection (request->conn->mhd);
    };
    /* The library takes heads far larger than the limit (its memory is
     * sized for the fields of one within it): the limit is kept here. */
    HeadSize head;
    head.bytes = request->request.method.size () + 1 + request->target_bytes + 1 +
                 strlen ("HTTP/1.1\r\n") + 2;
    MHD_get_connection_values_n (connection, MHD_HEADER_KIND, count_header, &head);
    if (over_cap)
      respond (text_reply (MHD_HTTP_SERVICE_UNAVAILABLE,
                           "too many connections from one address"));
    else if (head.bytes > limits_.max_head_bytes)
      respond (text_reply (MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                           "the request line and headers are larger than " +
                               std::to_string (limits_.max_head_bytes / 1024) + " KiB"));
    else if (has_body)
      respond (text_reply (MHD_HTTP_CONTENT_TOO_LARGE, "a request body is not accepted here"));
    else if (request->request.path.empty () || request->request.path[0] != '/')
      respond (text_reply (MHD_HTTP_BAD_REQUEST, "the request target is not a path"));
    else
      handler_ (request->request, respond);
  }
  if (request->queued)
    return 1;
  std::unique_lock<std::mutex> lock (request->mutex);
  if (!request->ready) {
    if (!request->suspended) {
      request->suspended = true;
      MHD_suspend_connection (connection);
    }
    return 1;
  }
  lock.unlock ();

  const HttpReply &reply = request->reply;
  MHD_Response *response = MHD_create_response_from_buffer (
      reply.body.size (), const_cast<char *> (reply.body.data ()), MHD_RESPMEM_MUST_COPY);
  if (!reply.type.empty ())
    MHD_add_response_header (response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.type.c_str ());
  for (const auto &[name, value] : reply.headers)
    MHD_add_response_header (response, name.c_str (), value.c_str ());
  MHD_add_response_header (response, MHD_HTTP_HEADER_SERVER, "cantilo-service/1.0");
  /* One request per connection: the applet opens a new connection for
   * every transfer anyway, and the server lets go of each one as soon as
   * it has answered instead of keeping idle connections. */
  MHD_add_response_header (response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result queued = MHD_queue_response (connection, reply.status, response);
  MHD_destroy_response (response);
  request->queued = true;
  return queued == MHD_YES ? 1 : 0;
}

void
HttpServer::request_completed (Request *request, int how, unsigned status)
{
  Connection *conn = request->conn;
  const char *cut;
  {
    std::lock_guard<std::mutex> lock (mutex_); /* the watchdog may be cutting it */
    cut = conn->cut;
  }
  if (!request->presented) {
    /* The library refused the head itself (too large, malformed) and
     * answered with status, or it was cut off before it was complete. */
    log_ (conn->remote + " - " + log_text (request->request.path) + " " +
          (status ? std::to_string (status) : std::string ("-")) + " 0 " +
          (cut ? cut : "(request head refused)"));
  } else {
    const HttpReply &reply = request->reply;
    std::string line = conn->remote + " " + log_text (request->request.method) + " " +
                       log_text (request->request.path) + " " +
                       (request->ready ? std::to_string (reply.status) : std::string ("-")) + " " +
                       std::to_string (reply.body.size ());
    if (!reply.note.empty ())
      line += " " + reply.note;
    if (how != MHD_REQUEST_TERMINATED_COMPLETED_OK)
      line += std::string (" ") + (cut ? cut : "(connection closed before the answer)");
    log_ (line);
  }
  if (conn->request == request)
    conn->request = nullptr;
  delete request;
}

} // namespace cantilo::server
