/* The service against clients that misbehave: connections that never
 * finish their head, one address holding many connections, a process out
 * of descriptors; and the worker pool's order of jobs under load. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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
  /* The held ones are still served, the last one allowed too, and once
   * they are gone others are. */
  EXPECT_EQ (status_line (ask (held[2], lyrics)), "HTTP/1.1 200 OK");
  EXPECT_EQ (status_line (ask (held[0], lyrics)), "HTTP/1.1 200 OK");
  close (held[1]);
  lines_with (" - - - 0 (no complete request)");
  /* An answered connection is counted until the library has let go of it,
   * a moment after the client read its end. */
  std::string again;
  for (int i = 0; i < 100 && (again = status_line (ask (connect_to (port), lyrics))) !=
                                 "HTTP/1.1 200 OK";
       i++)
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
  EXPECT_EQ (again, "HTTP/1.1 200 OK");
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

namespace {

/* Songs and ads whose ads hold every worker until released. */
class HeldBackend final : public cantilo::server::Backend, public cantilo::server::Lookups {
public:
  bool prepare (std::string *) override { return true; }
  std::unique_ptr<Lookups> open_lookups () override { return std::make_unique<Forward> (*this); }
  gint64 song_count () override { return 1; }
  size_t ad_count () override { return 1; }

  std::optional<cantilo::server::LyricFile> find_song (const cantilo::server::SongQuery &) override
  {
    cantilo::server::LyricFile file;
    file.artist = "A";
    file.title = "T";
    file.lines.push_back ({0, "a line"});
    return file;
  }

  std::vector<cantilo::server::AdEntry> next_ads (size_t) override
  {
    std::unique_lock<std::mutex> lock (mutex);
    held++;
    changed.notify_all ();
    changed.wait (lock, [this] { return released; });
    return {};
  }

  bool picture (const std::string &, gsize, std::string *, std::string *) override
  {
    return false;
  }
  bool count_pixel (const std::string &) override { return false; }
  std::vector<std::pair<std::string, guint64>> pixel_counts () override { return {}; }

  void release ()
  {
    std::lock_guard<std::mutex> lock (mutex);
    released = true;
    changed.notify_all ();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool released = false;

private:
  /* Each worker's lookups, all handing on to the one backend. */
  struct Forward final : Lookups {
    explicit Forward (HeldBackend &b) : b_ (b) {}
    std::optional<cantilo::server::LyricFile> find_song (const cantilo::server::SongQuery &q) override
    {
      return b_.find_song (q);
    }
    std::vector<cantilo::server::AdEntry> next_ads (size_t n) override { return b_.next_ads (n); }
    bool picture (const std::string &n, gsize m, std::string *b, std::string *e) override
    {
      return b_.picture (n, m, b, e);
    }
    bool count_pixel (const std::string &n) override { return b_.count_pixel (n); }
    std::vector<std::pair<std::string, guint64>> pixel_counts () override
    {
      return b_.pixel_counts ();
    }
    HeldBackend &b_;
  };
};

} // namespace

TEST (ServiceOverload, AdsBeyondTheWaitingLimitAreShedAndLyricsAreNot)
{
  HeldBackend *backend = nullptr;
  Service service (
      [&] (Service::Log) {
        auto b = std::make_unique<HeldBackend> ();
        backend = b.get ();
        return b;
      },
      [] (const std::string &) {});
  std::string error;
  ASSERT_TRUE (service.listen ("127.0.0.1", 0, &error)) << error;

  /* 300 ad requests: the workers take some and hang on them, 256 may wait,
   * the rest are answered busy at once. Then a lyrics request. */
  std::vector<int> ads;
  const std::string ad_request =
      "GET /cantilo/services/adServiceXML HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (int i = 0; i < 300; i++) {
    int fd = connect_to (service.port ());
    ASSERT_GE (fd, 0);
    send (fd, ad_request.data (), ad_request.size (), MSG_NOSIGNAL);
    ads.push_back (fd);
  }
  int lyrics = connect_to (service.port ());
  const std::string lyrics_request =
      "GET /cantilo/services/getLyricXML_2?artist=A&title=T HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send (lyrics, lyrics_request.data (), lyrics_request.size (), MSG_NOSIGNAL);

  /* The answers that come while the workers are held, until none has come
   * for half a second. */
  int shed = 0;
  std::vector<pollfd> waiting;
  for (int fd : ads)
    waiting.push_back ({fd, POLLIN, 0});
  while (poll (waiting.data (), waiting.size (), 500) > 0) {
    for (pollfd &p : waiting) {
      if (!(p.revents & POLLIN) || p.fd < 0)
        continue;
      char buf[16];
      ssize_t n = recv (p.fd, buf, sizeof buf, MSG_PEEK);
      if (n >= 12 && std::string (buf, 12) == "HTTP/1.1 503")
        shed++;
      p.fd = -1; /* poll passes over it from now on */
    }
  }
  {
    std::unique_lock<std::mutex> lock (backend->mutex);
    backend->changed.wait_for (lock, std::chrono::seconds (10), [&] { return backend->held >= 1; });
  }
  /* 300 less the 256 waiting and the ones the (at most four) workers hold. */
  EXPECT_GE (shed, 40);
  EXPECT_LE (shed, 44);

  backend->release ();
  std::string answer = read_answer (lyrics);
  close (lyrics);
  EXPECT_EQ (status_line (answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE (answer.find ("<line>a line</line>"), std::string::npos) << answer;
  for (int fd : ads)
    close (fd);
}
