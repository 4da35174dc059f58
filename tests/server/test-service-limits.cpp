/* The service against clients that misbehave: connections that never
 * finish their head, one address holding many connections, a process out
 * of descriptors; and the worker pool's order of jobs under load. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue-backend.h"
#include "service-test-folder.h"
#include "service.h"
#include "worker-pool.h"

using cantilo::server::HttpLimits;
using cantilo::server::JobKind;
using cantilo::server::Service;
using cantilo::server::WorkerPool;

namespace {

/* A socket connected to 127.0.0.1:port, reads time out after 10 s. */
int
connect_to (guint16 port)
{
  int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons (port);
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  timeval timeout = {10, 0};
  setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect (fd, reinterpret_cast<sockaddr *> (&address), sizeof address) != 0) {
    close (fd);
    return -1;
  }
  return fd;
}

/* Everything the server sends until it closes (or 10 s of silence). */
std::string
read_answer (int fd)
{
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv (fd, buf, sizeof buf, 0)) > 0)
    out.append (buf, static_cast<size_t> (n));
  return out;
}

std::string
ask (int fd, const std::string &target)
{
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send (fd, request.data (), request.size (), MSG_NOSIGNAL);
  std::string answer = read_answer (fd);
  close (fd);
  return answer;
}

std::string
status_line (const std::string &answer)
{
  return answer.substr (0, answer.find ("\r\n"));
}

class ServiceLimitsTest : public ::testing::Test {
protected:
  void start (const HttpLimits &limits)
  {
    library.write ("Kettle - Quiet.txt", "first\n");
    service = std::make_unique<Service> (
        [this] (Service::Log report) {
          cantilo::server::ServiceStore store;
          store.libraries = {library.path ()};
          return cantilo::server::catalogue_backend (std::move (store), std::move (report));
        },
        [this] (const std::string &line) {
          std::lock_guard<std::mutex> lock (mutex);
          log.push_back (line);
          more.notify_all ();
        },
        limits);
    std::string error;
    ASSERT_TRUE (service->listen ("127.0.0.1", 0, &error)) << error;
    port = service->port ();
  }

  /* The service's threads log until it is gone. */
  void TearDown () override { service.reset (); }

  /* The log lines that hold text, waiting up to 10 s for the first. */
  std::vector<std::string> lines_with (const std::string &text)
  {
    std::unique_lock<std::mutex> lock (mutex);
    auto holds = [&] (const std::string &l) { return l.find (text) != std::string::npos; };
    more.wait_for (lock, std::chrono::seconds (10),
                   [&] { return std::any_of (log.begin (), log.end (), holds); });
    std::vector<std::string> out;
    std::copy_if (log.begin (), log.end (), std::back_inserter (out), holds);
    return out;
  }

  const std::string lyrics = "/cantilo/services/getLyricXML_2?artist=Kettle&title=Quiet";
  cantilo_test::TestFolder library;
  std::unique_ptr<Service> service;
  guint16 port = 0;
  std::mutex mutex;
  std::condition_variable more;
  std::vector<std::string> log;
};

} // namespace

TEST_F (ServiceLimitsTest, AHeadThatIsNotFinishedInTimeIsCutAndLogged)
{
  HttpLimits limits;
  limits.head_timeout_s = 1;
  start (limits);
  int slow = connect_to (port);
  ASSERT_GE (slow, 0);
  send (slow, "GET / HTTP/1.1\r\nHost: 1", 24, MSG_NOSIGNAL);
  /* Others are served meanwhile. */
  EXPECT_EQ (status_line (ask (connect_to (port), lyrics)), "HTTP/1.1 200 OK");
  /* The server closes the slow one by itself: the read ends, well before
   * the read's own 10 s. */
  auto t0 = std::chrono::steady_clock::now ();
  EXPECT_EQ (read_answer (slow), "");
  EXPECT_LT (std::chrono::steady_clock::now () - t0, std::chrono::seconds (8));
  close (slow);
  EXPECT_EQ (lines_with ("(request head too slow)"),
             (std::vector<std::string>{"127.0.0.1 - / - 0 (request head too slow)"}));
}

TEST_F (ServiceLimitsTest, OneAddressHoldsOnlySoManyConnectionsAndTheRestGet503)
{
  HttpLimits limits;
  limits.max_per_client = 3;
  start (limits);
  std::vector<int> held;
  for (int i = 0; i < 3; i++)
    held.push_back (connect_to (port));
  /* The fourth is answered, with 503 and its reason. */
  std::string beyond = ask (connect_to (port), lyrics);
  EXPECT_EQ (status_line (beyond), "HTTP/1.1 503 Service Unavailable") << beyond;
  EXPECT_NE (beyond.find ("too many connections from one address"), std::string::npos);
  /* The held ones are still served, and once they are gone others are. */
  EXPECT_EQ (status_line (ask (held[0], lyrics)), "HTTP/1.1 200 OK");
  close (held[1]);
  close (held[2]);
  lines_with (" - - - 0 (no complete request)");
  {
    std::unique_lock<std::mutex> lock (mutex);
    more.wait_for (lock, std::chrono::seconds (10), [&] {
      return std::count_if (log.begin (), log.end (), [] (const std::string &l) {
               return l.find ("(no complete request)") != std::string::npos;
             }) == 2;
    });
  }
  EXPECT_EQ (status_line (ask (connect_to (port), lyrics)), "HTTP/1.1 200 OK");
}

TEST_F (ServiceLimitsTest, RecoversByItselfWhenDescriptorsRunOutAndSaysSoOnce)
{
  start (HttpLimits ());
  /* Sockets for the clients first; then every other descriptor is taken. */
  std::vector<int> clients;
  for (int i = 0; i < 3; i++)
    clients.push_back (socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  struct rlimit saved;
  ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = open ("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
    taken.push_back (fd);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons (port);
  address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  const std::string request = "GET /wiki/community-maemo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int fd : clients) {
    ASSERT_EQ (connect (fd, reinterpret_cast<sockaddr *> (&address), sizeof address), 0);
    send (fd, request.data (), request.size (), MSG_NOSIGNAL);
  }
  /* The service cannot take them and says so, once. */
  EXPECT_EQ (lines_with ("no descriptor is free").size (), 1u);

  for (int fd : taken)
    close (fd);
  setrlimit (RLIMIT_NOFILE, &saved);
  /* The waiting clients are answered, and new ones too. */
  for (int fd : clients) {
    timeval timeout = {10, 0};
    setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    EXPECT_EQ (status_line (read_answer (fd)), "HTTP/1.1 200 OK");
    close (fd);
  }
  EXPECT_EQ (status_line (ask (connect_to (port), lyrics)), "HTTP/1.1 200 OK");
  EXPECT_EQ (lines_with ("no descriptor is free").size (), 1u);
  EXPECT_EQ (lines_with ("descriptors are free again").size (), 1u);
}

TEST (WorkerPool, LyricsGoFirstClientsTakeTurnsAndOtherJobsAreShedBeyondTheirLimit)
{
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::vector<std::string> order;
  WorkerPool pool (1, 2);
  /* The one worker is held while the queue fills. */
  pool.submit (JobKind::kLyrics, "hold", [&] (bool) {
    std::unique_lock<std::mutex> lock (mutex);
    cv.wait (lock, [&] { return released; });
  });
  auto job = [&] (const std::string &name) {
    return [&, name] (bool run) {
      std::lock_guard<std::mutex> lock (mutex);
      order.push_back ((run ? "" : "shed ") + name);
      cv.notify_all ();
    };
  };
  for (const char *name : {"a1", "a2", "a3"})
    pool.submit (JobKind::kLyrics, "A", job (name));
  pool.submit (JobKind::kOther, "B", job ("b-ad1"));
  pool.submit (JobKind::kOther, "B", job ("b-ad2"));
  pool.submit (JobKind::kOther, "B", job ("b-ad3")); /* beyond 2 waiting */
  pool.submit (JobKind::kLyrics, "B", job ("b1"));
  pool.submit (JobKind::kLyrics, "C", job ("c1"));
  {
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_EQ (order, (std::vector<std::string>{"shed b-ad3"}));
    released = true;
  }
  cv.notify_all ();
  {
    std::unique_lock<std::mutex> lock (mutex);
    cv.wait_for (lock, std::chrono::seconds (10), [&] { return order.size () == 8; });
  }
  pool.stop ();
  EXPECT_EQ (order, (std::vector<std::string>{"shed b-ad3", "a1", "b1", "c1", "a2", "a3", "b-ad1",
                                              "b-ad2"}));
}
