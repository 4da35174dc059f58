/* The service's HTTP server, on GNU libmicrohttpd, with its limits on clients.
 *
 * One thread accepts connections and hands each to one of the library's
 * I/O threads (HttpLimits::io_threads, four unless told otherwise), which
 * reads its requests and writes its answers for its whole life. What a
 * request asks is worked out by the handler, on that I/O thread when it
 * is quick or elsewhere (the worker pool) when it needs a lookup. Every
 * answer closes its connection.
 *
 * It protects itself from its clients: a request head must be complete
 * within a few seconds and fit a bounded buffer, a connection that stays
 * silent is closed and none lives longer than a minute, a request that
 * brings a body is refused before the body is read, one client address
 * holds only so many connections (the ones beyond get 503), and running out
 * of descriptors only pauses accepting until some are free again. */
#ifndef CANTILO_SERVICE_HTTP_SERVER_H
#define CANTILO_SERVICE_HTTP_SERVER_H

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace cantilo::server {

struct HttpRequest {
  std::string method;
  std::string path;  /* as received, still percent-encoded */
  std::string query; /* as received, without the '?' */
  bool has_query = false;
  std::string remote;     /* the client's address as text */
  std::string local_base; /* "http://ADDRESS:PORT" of the socket it came in on */
};

struct HttpReply {
  guint status = 500;
  std::string type; /* Content-Type; none when empty */
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string note; /* for the request's log line (already made safe) */
};

/* A reply with a plain-text body that says why, the same words as the note. */
HttpReply text_reply (guint status, const std::string &why);

struct HttpLimits {
  size_t max_head_bytes = 32 * 1024; /* request line and headers */
  guint head_timeout_s = 5;          /* from accepting to the end of the head */
  guint idle_timeout_s = 15;         /* silence on a connection */
  guint lifetime_s = 60;             /* a connection's whole life */
  size_t max_per_client = 1024;      /* connections of one client address */
  size_t max_connections = 0;        /* 0: what the descriptor limit allows */
  int backlog = 4096;
  /* Threads of the library that read and write the connections; each
   * connection stays on one of them for its whole life. */
  unsigned io_threads = 4;
};

class HttpServer {
public:
  /* Gives the reply to a request; called once, from any thread. */
  using Respond = std::function<void (HttpReply)>;
  /* Called on the connection's I/O thread once a request's head is read;
   * must not block (hand anything slow to another thread and respond from
   * there). */
  using Handler = std::function<void (const HttpRequest &, Respond)>;
  /* Receives one line per request and the server's own events; called from
   * the server's threads. */
  using Log = std::function<void (const std::string &)>;

  HttpServer (Handler handler, Log log, HttpLimits limits = HttpLimits ());
  ~HttpServer ();
  HttpServer (const HttpServer &) = delete;
  HttpServer &operator= (const HttpServer &) = delete;

  /* Starts listening on address (an IPv4 or IPv6 literal) and port (0:
   * any free one). False with *error on failure. */
  bool listen (const std::string &address, guint16 port, std::string *error);
  guint16 port () const { return port_; }

  /* Stops accepting new connections (the listening socket is closed, so
   * a client or proxy sees them refused and can go elsewhere) and waits up
   * to timeout_ms for the open ones to be answered and closed. True when
   * every one was. */
  bool drain (gint64 timeout_ms);

  /* Stops accepting and closes every connection; the handler is not called
   * again. */
  void stop ();

  struct Connection;

private:
  struct Request;

  void accept_loop ();
  void watchdog_loop ();
  void wake_acceptor ();
  void connection_started (MHD_Connection *connection, void **context);
  void connection_closed (Connection *conn);
  void *request_started (const char *uri, MHD_Connection *connection);
  int access (MHD_Connection *connection, const char *url, const char *method,
              size_t *upload_size, void **request_context);
  void request_completed (Request *request, int how, unsigned status);

  friend struct HttpCallbacks;

  Handler handler_;
  Log log_;
  HttpLimits limits_;
  MHD_Daemon *daemon_ = nullptr;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  guint16 port_ = 0;
  std::thread acceptor_, watchdog_;

  std::mutex mutex_; /* guards everything below */
  std::condition_variable watchdog_wake_;
  gint64 watchdog_next_us_ = G_MAXINT64; /* when the watchdog looks next */
  std::condition_variable closed_; /* a connection closed */
  bool stopping_ = false;
  bool draining_ = false; /* no longer accepting */
  bool out_of_descriptors_ = false;
  bool exhaustion_said_ = false;       /* this time of running out was logged */
  gint64 exhaustion_logged_us_ = 0;    /* when running out was last logged */
  size_t open_ = 0; /* connections accepted and not yet closed */
  std::unordered_set<Connection *> connections_;
  std::map<std::string, size_t> per_client_;
  /* Connections accepted and not yet started by the library, by socket:
   * whether each is beyond its address's share. Counted at the accept,
   * in the order they came, whichever of the library's threads starts
   * them. */
  std::map<int, bool> accepted_over_cap_;
};

} // namespace cantilo::server

#endif
