/* The misbehaving loopback service of the fault tests: one accepting
 * thread, one thread per connection. Every wait is a poll of at most 50 ms
 * that looks at the stop word, so the destructor never waits long, and
 * every loop ends by itself (the endless body stops at 1 GiB). */
#include "fault-server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cantilo_faults {

namespace {

constexpr int kSliceMs = 50;
constexpr guint64 kEndlessLimit = guint64 (1) << 30;
constexpr size_t kChunk = 64 * 1024;

// Returns a listening descriptor that the caller must close, or -1 with *port untouched. The
// zeroed address asks the kernel for a free port, and getsockname then writes the chosen one over
// addr, so it has to come after bind.
int
loopback_socket (int backlog, int *port)
{
  int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind (fd, reinterpret_cast<sockaddr *> (&addr), sizeof addr) != 0 ||
      listen (fd, backlog) != 0 ||
      getsockname (fd, reinterpret_cast<sockaddr *> (&addr), &len) != 0) {
    close (fd);
    return -1;
  }
  *port = ntohs (addr.sin_port);
  return fd;
}

} // namespace

struct FaultServer::Impl {
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> drop{false};
  // Raised before the handler thread exists and lowered as a handler's last step, so at zero no
  // started handler still has a descriptor to close or a record to complete.
  std::atomic<int> open{0};
  mutable std::mutex lock;
  std::map<std::string, std::vector<Reply>> scripts; /* under lock */
  std::map<std::string, size_t> next;                /* under lock */
  // Only appended to, so a handler's index stays right when the vector reallocates; a reference
  // kept across the lock would not.
  std::vector<Served> served;                        /* under lock */
  std::thread acceptor;
  std::vector<std::thread> handlers; /* acceptor thread only, then the destructor */

  bool ending () const { return stop.load () || drop.load (); }

  /* Waits up to one slice for events on fd; the client's end of the
   * connection shows as POLLIN with nothing to read, or as an error. */
  int wait (int fd, short events)
  {
    pollfd p = {fd, events, 0};
    int n = poll (&p, 1, kSliceMs);
    return n > 0 ? p.revents : 0;
  }

  // Can take a whole slice, which paces the HOLD and pause loops. Bytes sent after the request
  // head are read and dropped, so that an end of stream behind them is noticed. A client that
  // shuts down only its sending side counts as gone too.
  bool client_gone (int fd)
  {
    int ev = wait (fd, POLLIN);
    if (ev & (POLLERR | POLLHUP))
      return true;
    if (ev & POLLIN) {
      char buf[512];
      ssize_t n = recv (fd, buf, sizeof buf, MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    }
    return false;
  }

  /* Sends all of data unless the client goes or the server ends; false
   * when not all of it went. */
  bool send_all (int fd, const char *data, size_t size, size_t index)
  {
    while (size > 0) {
      if (ending ())
        return false;
      int ev = wait (fd, POLLOUT);
      if (ev & (POLLERR | POLLHUP))
        return false;
      if (!(ev & POLLOUT))
        continue;
      // MSG_NOSIGNAL makes a write to a closed connection an error instead of a SIGPIPE that would
      // by default kill the test process. MSG_DONTWAIT takes only what fits now; a blocking send
      // of a large chunk could outlast the stop word.
      ssize_t n = send (fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
          continue;
        return false;
      }
      data += n;
      size -= size_t (n);
      std::lock_guard<std::mutex> guard (lock);
      served[index].bytes_sent += guint64 (n);
    }
    return true;
  }

  /* Sleeps ms in slices; false when the client went meanwhile. */
  bool pause (int fd, int ms)
  {
    // The end is checked between slices, so 120 ms with a quiet client lasts about 150. Zero
    // returns true without looking at the client.
    gint64 end = g_get_monotonic_time () + gint64 (ms) * 1000;
    while (g_get_monotonic_time () < end && !ending ())
      if (client_gone (fd))
        return false;
    return true;
  }

  void handle (int fd)
  {
    /* The request head. */
    std::string head;
    while (head.find ("\r\n\r\n") == std::string::npos && head.size () < 65536 && !ending ()) {
      int ev = wait (fd, POLLIN);
      if (!(ev & (POLLIN | POLLERR | POLLHUP)))
        continue;
      char buf[4096];
      ssize_t n = recv (fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        break;
      if (n > 0)
        head.append (buf, size_t (n));
    }
    // A connection that ends before the blank line leaves no Served entry, so served () lists only
    // requests whose head came whole.
    if (head.find ("\r\n\r\n") == std::string::npos) {
      close (fd);
      open--;
      return;
    }
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so target is the 6 characters "/a?x=1"
    // and path is "/a".
    size_t sp1 = head.find (' ');
    size_t sp2 = head.find (' ', sp1 + 1);
    std::string target = sp1 == std::string::npos ? "" : head.substr (sp1 + 1, sp2 - sp1 - 1);
    std::string path = target.substr (0, target.find ('?'));

    Reply reply = Reply::send (http_answer (404, "not here"));
    size_t index;
    {
      std::lock_guard<std::mutex> guard (lock);
      auto it = scripts.find (path);
      if (it != scripts.end () && !it->second.empty ()) {
        size_t &k = next[path];
        // With two replies scripted, k = 0, 1, 2 picks replies 0, 1, 1. The copy can be sent after
        // the lock is released, even if script () replaces the list meanwhile.
        reply = it->second[std::min (k, it->second.size () - 1)];
        k++;
      }
      Served s;
      s.path = path;
      s.arrived_us = g_get_monotonic_time ();
      served.push_back (s);
      index = served.size () - 1;
    }

    bool left = false;
    switch (reply.kind) {
    case Reply::SEND:
      left = !pause (fd, reply.delay_ms) ||
             !send_all (fd, reply.bytes.data (), reply.bytes.size (), index);
      break;
    case Reply::HOLD:
      while (!ending () && !left)
        left = client_gone (fd);
      break;
    case Reply::ENDLESS: {
      left = !send_all (fd, reply.bytes.data (), reply.bytes.size (), index);
      const std::string chunk (kChunk, 'x');
      for (guint64 sent = 0; !left && !ending () && sent < kEndlessLimit; sent += kChunk)
        left = !send_all (fd, chunk.data (), chunk.size (), index);
      break;
    }
    case Reply::DRIP:
      // The pause follows the last byte too, so the close comes about a second after it.
      for (size_t i = 0; i < reply.bytes.size () && !left && !ending (); i++)
        left = !send_all (fd, &reply.bytes[i], 1, index) || !pause (fd, 1000);
      break;
    }
    // send_all also fails when the server is ending, and that must not be recorded as the client
    // leaving.
    if (ending ())
      left = false;
    close (fd);
    {
      std::lock_guard<std::mutex> guard (lock);
      served[index].ended_us = g_get_monotonic_time ();
      served[index].client_left = left;
    }
    open--;
  }

  void accept_loop ()
  {
    while (!stop.load ()) {
      int ev = wait (listen_fd, POLLIN);
      if (!(ev & POLLIN))
        continue;
      int fd = accept4 (listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0)
        continue;
      if (drop.load ()) {
        close (fd);
        continue;
      }
      open++;
      handlers.emplace_back (&Impl::handle, this, fd);
    }
  }
};

FaultServer::FaultServer () : impl_ (new Impl)
{
  impl_->listen_fd = loopback_socket (64, &impl_->port);
  if (impl_->listen_fd >= 0)
    impl_->acceptor = std::thread (&Impl::accept_loop, impl_);
}

FaultServer::~FaultServer ()
{
  // The order matters: the acceptor is joined first because it alone adds to handlers, the
  // listening descriptor is closed once nobody polls it, and impl_ goes last because the threads
  // use it throughout.
  impl_->stop = true;
  if (impl_->acceptor.joinable ())
    impl_->acceptor.join ();
  for (auto &t : impl_->handlers)
    t.join ();
  if (impl_->listen_fd >= 0)
    close (impl_->listen_fd);
  delete impl_;
}

std::string
FaultServer::host () const
{
  return "127.0.0.1:" + std::to_string (impl_->port);
}

void
FaultServer::script (const std::string &path, std::vector<Reply> replies)
{
  std::lock_guard<std::mutex> guard (impl_->lock);
  // Both maps change under one lock, so a path scripted again starts from its new first reply.
  impl_->scripts[path] = std::move (replies);
  impl_->next[path] = 0;
}

std::vector<Served>
FaultServer::served () const
{
  std::lock_guard<std::mutex> guard (impl_->lock);
  return impl_->served;
}

std::vector<Served>
FaultServer::served (const std::string &path) const
{
  std::vector<Served> out;
  // served () takes the lock itself and the mutex is not recursive, so it must not be held here.
  for (const Served &s : served ())
    if (s.path == path)
      out.push_back (s);
  return out;
}

int
FaultServer::open_connections () const
{
  return impl_->open.load ();
}

void
FaultServer::drop_all ()
{
  // Never cleared: later connections are accepted and closed at once. The wait is bounded at 100
  // steps of 10 ms, about a second, so a caller that needs zero connections checks
  // open_connections ().
  impl_->drop = true;
  for (int i = 0; i < 100 && impl_->open.load () > 0; i++)
    g_usleep (10000);
}

FullBacklog::FullBacklog ()
{
  // On Linux a backlog of 0 still admits one completed connection, so the connect below succeeds
  // without an accept and fills the queue.
  listen_fd_ = loopback_socket (0, &port_);
  if (listen_fd_ < 0)
    return;
  queued_fd_ = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  addr.sin_port = htons (guint16 (port_));
  ok_ = queued_fd_ >= 0 &&
        connect (queued_fd_, reinterpret_cast<sockaddr *> (&addr), sizeof addr) == 0;
}

FullBacklog::~FullBacklog ()
{
  if (queued_fd_ >= 0)
    close (queued_fd_);
  if (listen_fd_ >= 0)
    close (listen_fd_);
}

std::string
http_answer (int code, const std::string &body)
{
  // Codes other than 200 and 404 get the 500 wording, so 503 would read "503 Internal Server
  // Error".
  const char *reason = code == 200 ? "OK" : code == 404 ? "Not Found" : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string (code) + " " + reason +
         "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string (body.size ()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace cantilo_faults
