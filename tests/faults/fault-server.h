/* A loopback service that misbehaves on purpose, for the fault tests of the
 * whole module. It listens on 127.0.0.1 (port 0, read back), reads each
 * request head, and answers the request for a path with the next reply
 * scripted for that path (the last one repeats): exact bytes after a delay
 * (a good answer, a 500, garbage, a body cut short), nothing at all while
 * the client stays, an endless body, or bytes dribbled one a second. It
 * records when each request came, when its connection ended, how many bytes
 * went out and whether the client was the one to go. */
#ifndef CANTILO_FAULT_SERVER_H
#define CANTILO_FAULT_SERVER_H

#include <glib.h>

#include <string>
#include <vector>

namespace cantilo_faults {

struct Reply {
  enum Kind {
    SEND,    /* bytes after delay_ms, then close */
    HOLD,    /* read the request, then answer nothing until the client goes */
    ENDLESS, /* bytes (the head), then a body that never ends */
    DRIP,    /* bytes, one every second, then close */
  } kind = SEND;
  std::string bytes;
  int delay_ms = 0;

  static Reply send (std::string b, int delay_ms = 0) { return {SEND, std::move (b), delay_ms}; }
  static Reply hold () { return {HOLD, {}, 0}; }
  static Reply endless (std::string head) { return {ENDLESS, std::move (head), 0}; }
  static Reply drip (std::string b) { return {DRIP, std::move (b), 0}; }
};

/* One request and how its connection went. Times are of the monotonic
 * clock, in microseconds. */
struct Served {
  std::string path;
  gint64 arrived_us = 0;
  gint64 ended_us = 0;     /* 0 while the connection lasts */
  guint64 bytes_sent = 0;
  bool client_left = false; /* the client closed (or reset) before the reply ended */
};

class FaultServer {
public:
  FaultServer ();  /* binds and serves at once */
  ~FaultServer (); /* stops, drops every connection, joins */
  FaultServer (const FaultServer &) = delete;
  FaultServer &operator= (const FaultServer &) = delete;

  std::string host () const; /* "127.0.0.1:PORT" */

  /* Replies for requests of path (before any '?'), in order; the last one
   * repeats. An unscripted path gets a short 404. */
  void script (const std::string &path, std::vector<Reply> replies);

  std::vector<Served> served () const;
  std::vector<Served> served (const std::string &path) const;
  /* Connections accepted and not yet ended. */
  int open_connections () const;

  /* Ends every connection now (before the applet that holds one is
   * destroyed, so that its worker is not kept waiting). */
  void drop_all ();

  struct Impl;

private:
  Impl *impl_;
};

/* A loopback port whose listen queue is full: it listens with a backlog of
 * none and one connection of its own waits in the queue, never accepted.
 * The kernel drops further connection attempts without an answer, so a
 * client's connect hangs as it would towards a host that does not answer. */
class FullBacklog {
public:
  FullBacklog ();
  ~FullBacklog ();
  FullBacklog (const FullBacklog &) = delete;
  FullBacklog &operator= (const FullBacklog &) = delete;

  bool ok () const { return ok_; }
  std::string host () const { return "127.0.0.1:" + std::to_string (port_); }

private:
  int listen_fd_ = -1;
  int queued_fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

/* "HTTP/1.1 CODE Reason\r\nContent-Type: text/xml\r\nContent-Length: N\r\n\r\n" + body */
std::string http_answer (int code, const std::string &body);

} // namespace cantilo_faults

#endif
