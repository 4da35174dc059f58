/* A raw HTTP test server on 127.0.0.1 (port 0, read back). It answers each
 * request path with exactly the scripted bytes, and records every request
 * it receives (request line and headers) so tests can compare them. */
#ifndef CANTILO_TEST_RAW_HTTP_SERVER_H
#define CANTILO_TEST_RAW_HTTP_SERVER_H

#include <string>
#include <utility>
#include <vector>

namespace cantilo_test {

struct RecordedRequest {
  std::string request_line;   /* "GET /path?query HTTP/1.1" */
  std::string method;         /* "GET" */
  std::string target;         /* "/path?query" */
  std::string path;           /* "/path" */
  std::string query;          /* "query", without the '?'; empty if none */
  std::vector<std::pair<std::string, std::string>> headers; /* in order received */
  std::string header (const std::string &name) const; /* case-insensitive, "" if absent */
};

/* One step of a scripted reply. */
struct ReplyStep {
  enum Kind { SEND, SLEEP_MS, WAIT_RELEASE, CLOSE } kind;
  std::string bytes; /* for SEND */
  int ms = 0;        /* for SLEEP_MS */

  static ReplyStep send (std::string b) { return {SEND, std::move (b), 0}; }
  static ReplyStep sleep_ms (int ms) { return {SLEEP_MS, {}, ms}; }
  /* Blocks the reply until release() is called or the server stops. */
  static ReplyStep wait_release () { return {WAIT_RELEASE, {}, 0}; }
  static ReplyStep close () { return {CLOSE, {}, 0}; }
};

class RawHttpServer {
public:
  RawHttpServer ();  /* binds and starts serving at once */
  ~RawHttpServer (); /* stops, releases any waiting reply, joins */
  RawHttpServer (const RawHttpServer &) = delete;
  RawHttpServer &operator= (const RawHttpServer &) = delete;

  int port () const;
  std::string host () const;     /* "127.0.0.1:PORT" */
  std::string base_url () const; /* "http://127.0.0.1:PORT" */

  /* Reply to requests for `path` (the part before '?') with these exact
   * bytes, then close the connection. Unscripted paths get a short 404. */
  void set_reply (const std::string &path, std::string bytes);
  void set_reply_steps (const std::string &path, std::vector<ReplyStep> steps);
  void release (); /* lets replies blocked in WAIT_RELEASE go on */

  std::vector<RecordedRequest> requests () const;
  /* Waits until at least n requests were received; false on time-out. */
  bool wait_for_requests (size_t n, int timeout_ms) const;

  /* A loopback port on which nothing listens (bound and closed). */
  static int refused_port ();

  struct Impl;
private:
  Impl *impl_;
};

/* A loopback port kept bound, but not listening, while the holder lives:
 * connections to it are refused, and no server of a test running beside
 * this one can be given it meanwhile (unlike RawHttpServer::refused_port,
 * whose port is free again at once). */
class RefusedPort {
public:
  RefusedPort ();
  ~RefusedPort ();
  RefusedPort (const RefusedPort &) = delete;
  RefusedPort &operator= (const RefusedPort &) = delete;

  int port () const { return port_; }
  std::string host () const { return "127.0.0.1:" + std::to_string (port_); }

private:
  int fd_ = -1;
  int port_ = 0;
};

/* "HTTP/1.1 200 OK\r\nContent-Type: ...\r\nContent-Length: N\r\n\r\n" + body */
std::string http_response (int code, const std::string &body,
                           const std::string &content_type = "text/xml");

} // namespace cantilo_test

#endif
