/* The raw loopback HTTP server: one accept thread and one thread per
 * connection. Each connection's request head is read up to its empty line
 * and recorded, then the scripted reply for its path is played step by step
 * and the connection is closed. Stopping wakes every blocked step: the
 * listening socket and every open connection are shut down, waits are
 * released, and all threads are joined. */
#include "raw-http-server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace cantilo_test {

namespace {

// A request head that reaches this size without its empty line is given up: the connection is
// closed with no reply and no record.
constexpr size_t kMaxRequestHead = 64 * 1024;

// An unlisted code still gets a phrase, so that the status line keeps its three parts.
std::string
reason_phrase (int code)
{
  switch (code) {
  case 100: return "Continue";
  case 200: return "OK";
  case 204: return "No Content";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 304: return "Not Modified";
  case 400: return "Bad Request";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 500: return "Internal Server Error";
  case 503: return "Service Unavailable";
  default: return "Status";
  }
}

// Also drops a carriage return at the end: " text/html \r" becomes "text/html". Blank text becomes
// "".
std::string
trim (const std::string &s)
{
  size_t b = s.find_first_not_of (" \t");
  if (b == std::string::npos)
    return "";
  size_t e = s.find_last_not_of (" \t\r");
  return s.substr (b, e - b + 1);
}

/* Splits a request head into its request line and header fields. */
RecordedRequest
parse_request_head (const std::string &head)
{
  RecordedRequest r;
  size_t pos = 0;
  bool first = true;
  while (pos < head.size ()) {
    size_t eol = head.find ('\n', pos);
    if (eol == std::string::npos)
      eol = head.size ();
    std::string line = head.substr (pos, eol - pos);
    if (!line.empty () && line.back () == '\r')
      line.pop_back ();
    // After a last line without a newline this lies past the end of the head, which ends the loop.
    pos = eol + 1;
    if (first) {
      first = false;
      r.request_line = line;
      // "GET /a?b=1 HTTP/1.1" gives the method "GET", the target "/a?b=1", the path "/a" and the
      // query "b=1". A line without a space is all method and leaves the target empty.
      size_t sp1 = line.find (' ');
      size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find (' ', sp1 + 1);
      r.method = line.substr (0, sp1);
      if (sp1 != std::string::npos)
        r.target = line.substr (sp1 + 1, sp2 == std::string::npos ? std::string::npos
                                                                  : sp2 - sp1 - 1);
      size_t q = r.target.find ('?');
      r.path = r.target.substr (0, q);
      if (q != std::string::npos)
        r.query = r.target.substr (q + 1);
      continue;
    }
    if (line.empty ())
      break;
    // Only the first colon splits, so "Host: a:80" keeps "a:80" whole. A line without a colon is
    // kept as a name with an empty value.
    size_t colon = line.find (':');
    if (colon == std::string::npos)
      r.headers.emplace_back (line, "");
    else
      r.headers.emplace_back (line.substr (0, colon), trim (line.substr (colon + 1)));
  }
  return r;
}

bool
send_all (int fd, const std::string &bytes)
{
  size_t done = 0;
  while (done < bytes.size ()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error here, where SIGPIPE would end the whole test process.
    ssize_t n = ::send (fd, bytes.data () + done, bytes.size () - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t> (n);
  }
  return true;
}

} // namespace

// Names match regardless of case and the first match wins. An absent field and an empty one both
// give "".
std::string
RecordedRequest::header (const std::string &name) const
{
  for (const auto &h : headers) {
    if (strcasecmp (h.first.c_str (), name.c_str ()) == 0)
      return h.second;
  }
  return "";
}

// State shared by the accept thread, the connection threads and the test. The listening socket and
// the port are set before the accept thread starts and stay unchanged until it is joined, so they
// are read without the mutex; the members after the condition variable are guarded by it.
struct RawHttpServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed; /* stop, release, new request */
  bool stopping = false;
  /* release() stays in force: a reply that reaches its wait afterwards goes
   * straight on, so a test need not know which came first. */
  bool released = false;
  std::map<std::string, std::vector<ReplyStep>> scripts;
  std::vector<RecordedRequest> requests;
  std::vector<std::thread> connection_threads;
  // Connections not yet closed, for the destructor to shut down.
  std::set<int> open_fds;

  void accept_loop ();
  void serve (int fd);
  bool read_head (int fd, std::string &head);
  void finish (int fd);
};

void
RawHttpServer::Impl::accept_loop ()
{
  for (;;) {
    int fd = ::accept4 (listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Saved at once, because taking the lock might change errno.
    int error = errno;
    std::lock_guard<std::mutex> lock (mutex);
    // Checked under the same lock that registers a connection: either the destructor finds the fd
    // in open_fds, or the connection is seen here as too late and closed.
    if (stopping) {
      if (fd >= 0)
        ::close (fd);
      return;
    }
    if (fd < 0) {
      // An interrupted call or a client that left early does not stop the server; other errors end
      // the loop.
      if (error == EINTR || error == ECONNABORTED)
        continue;
      return;
    }
    open_fds.insert (fd);
    // The new thread may start before this lock is released; it then waits at its first use of the
    // mutex.
    connection_threads.emplace_back (&Impl::serve, this, fd);
  }
}

bool
RawHttpServer::Impl::read_head (int fd, std::string &head)
{
  char buf[4096];
  while (head.size () < kMaxRequestHead) {
    ssize_t n = ::recv (fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    head.append (buf, static_cast<size_t> (n));
    // The whole head is searched after each read, since the empty line may be split between two
    // reads.
    size_t end = head.find ("\r\n\r\n");
    if (end != std::string::npos) {
      // Cuts off whatever came after the empty line, so a request body is neither recorded nor
      // parsed.
      head.resize (end + 4);
      return true;
    }
  }
  return false;
}

void
RawHttpServer::Impl::finish (int fd)
{
  // Removing and closing happen under one lock. Otherwise the destructor could shut down a number
  // that the system had already given to another descriptor.
  std::lock_guard<std::mutex> lock (mutex);
  open_fds.erase (fd);
  ::close (fd);
}

void
RawHttpServer::Impl::serve (int fd)
{
  std::string head;
  if (!read_head (fd, head)) {
    finish (fd);
    return;
  }

  RecordedRequest request = parse_request_head (head);
  std::vector<ReplyStep> steps;
  {
    // The steps are copied, so the reply plays without the lock and a script changed meanwhile
    // applies to later requests only. The lookup uses the path without its query.
    std::lock_guard<std::mutex> lock (mutex);
    auto it = scripts.find (request.path);
    if (it != scripts.end ())
      steps = it->second;
    else
      steps = {ReplyStep::send ("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                                "Content-Length: 10\r\nConnection: close\r\n\r\nNot found\n")};
    // Recorded before the first step is played: a client that has received any of its reply will
    // find its request in requests().
    requests.push_back (std::move (request));
  }
  changed.notify_all ();

  for (const ReplyStep &step : steps) {
    bool go_on = true;
    switch (step.kind) {
    case ReplyStep::SEND:
      go_on = send_all (fd, step.bytes);
      break;
    case ReplyStep::SLEEP_MS: {
      std::unique_lock<std::mutex> lock (mutex);
      // The predicate looks at stopping alone, so a release or another request wakes the thread
      // but does not shorten the pause.
      changed.wait_for (lock, std::chrono::milliseconds (step.ms), [this] { return stopping; });
      go_on = !stopping;
      break;
    }
    case ReplyStep::WAIT_RELEASE: {
      std::unique_lock<std::mutex> lock (mutex);
      changed.wait (lock, [this] { return stopping || released; });
      go_on = !stopping;
      break;
    }
    // Skips the remaining steps. A script that simply ends closes the connection too.
    case ReplyStep::CLOSE:
      go_on = false;
      break;
    }
    if (!go_on)
      break;
  }
  finish (fd);
}

RawHttpServer::RawHttpServer () : impl_ (new Impl)
{
  impl_->listen_fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A failure here or below leaves port 0 and no accept thread, which the destructor allows for.
  if (impl_->listen_fd < 0)
    return;
  int one = 1;
  ::setsockopt (impl_->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t addr_len = sizeof addr;
  if (::bind (impl_->listen_fd, reinterpret_cast<sockaddr *> (&addr), sizeof addr) != 0 ||
      ::listen (impl_->listen_fd, 64) != 0 ||
      ::getsockname (impl_->listen_fd, reinterpret_cast<sockaddr *> (&addr), &addr_len) != 0) {
    ::close (impl_->listen_fd);
    impl_->listen_fd = -1;
    return;
  }
  impl_->port = ntohs (addr.sin_port);
  // Started last, when the socket already listens, so a client may connect as soon as the
  // constructor returns.
  impl_->accept_thread = std::thread (&Impl::accept_loop, impl_);
}

RawHttpServer::~RawHttpServer ()
{
  {
    // The lock must be let go before the joins below, because the connection threads need it to
    // finish.
    std::lock_guard<std::mutex> lock (impl_->mutex);
    impl_->stopping = true;
    /* Wakes the accept call and every connection blocked in a read or a
     * send; the fds themselves are closed by their own threads. */
    if (impl_->listen_fd >= 0)
      ::shutdown (impl_->listen_fd, SHUT_RDWR);
    for (int fd : impl_->open_fds)
      ::shutdown (fd, SHUT_RDWR);
  }
  impl_->changed.notify_all ();
  // The accept thread is joined first, since it is the one that adds to connection_threads.
  if (impl_->accept_thread.joinable ())
    impl_->accept_thread.join ();
  /* No thread is added once the accept loop has ended. */
  for (std::thread &t : impl_->connection_threads)
    t.join ();
  if (impl_->listen_fd >= 0)
    ::close (impl_->listen_fd);
  delete impl_;
}

int
RawHttpServer::port () const
{
  return impl_->port;
}

std::string
RawHttpServer::host () const
{
  return "127.0.0.1:" + std::to_string (impl_->port);
}

std::string
RawHttpServer::base_url () const
{
  return "http://" + host ();
}

void
RawHttpServer::set_reply (const std::string &path, std::string bytes)
{
  // A plain reply is a script of one step, after which the connection closes.
  set_reply_steps (path, {ReplyStep::send (std::move (bytes))});
}

void
RawHttpServer::set_reply_steps (const std::string &path, std::vector<ReplyStep> steps)
{
  std::lock_guard<std::mutex> lock (impl_->mutex);
  // Replaces any earlier script for the path.
  impl_->scripts[path] = std::move (steps);
}

void
RawHttpServer::release ()
{
  {
    std::lock_guard<std::mutex> lock (impl_->mutex);
    impl_->released = true;
  }
  impl_->changed.notify_all ();
}

std::vector<RecordedRequest>
RawHttpServer::requests () const
{
  std::lock_guard<std::mutex> lock (impl_->mutex);
  return impl_->requests;
}

// Counts the requests since the server started, so it returns true at once when n have already
// come, and false when the time runs out first.
bool
RawHttpServer::wait_for_requests (size_t n, int timeout_ms) const
{
  std::unique_lock<std::mutex> lock (impl_->mutex);
  return impl_->changed.wait_for (lock, std::chrono::milliseconds (timeout_ms),
                                  [this, n] { return impl_->requests.size () >= n; });
}

// Gives 0 when no port could be found. The port is free again on return; RefusedPort is the
// variant that keeps it.
int
RawHttpServer::refused_port ()
{
  int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t addr_len = sizeof addr;
  int port = 0;
  /* A free port, read back and released again: nothing listens there, so
   * a connection to it is refused. */
  if (::bind (fd, reinterpret_cast<sockaddr *> (&addr), sizeof addr) == 0 &&
      ::getsockname (fd, reinterpret_cast<sockaddr *> (&addr), &addr_len) == 0)
    port = ntohs (addr.sin_port);
  ::close (fd);
  return port;
}

// Binds a port without ever listening on it: connections are refused, and the port stays reserved
// while the object lives. port_ is set only if both calls succeed.
RefusedPort::RefusedPort ()
{
  fd_ = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && ::bind (fd_, reinterpret_cast<sockaddr *> (&addr), sizeof addr) == 0 &&
      ::getsockname (fd_, reinterpret_cast<sockaddr *> (&addr), &len) == 0)
    port_ = ntohs (addr.sin_port);
}

RefusedPort::~RefusedPort ()
{
  if (fd_ >= 0)
    ::close (fd_);
}

// The length counts bytes, not characters: a body of "é" in UTF-8 gives 2.
std::string
http_response (int code, const std::string &body, const std::string &content_type)
{
  return "HTTP/1.1 " + std::to_string (code) + " " + reason_phrase (code) +
         "\r\nContent-Type: " + content_type + "\r\nContent-Length: " +
         std::to_string (body.size ()) + "\r\n\r\n" + body;
}

} // namespace cantilo_test
