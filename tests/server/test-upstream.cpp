/* The service asking a fake online lyrics database for the songs its
 * catalogue lacks: what it takes and keeps, what it remembers as missing,
 * how it answers while the upstream fails, hangs or talks nonsense, that
 * many clients asking one new song make one request, that a catalogue hit
 * never waits for the upstream, and that a later local file wins. */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue-backend.h"
#include "catalogue.h"
#include "fake-upstream.h"
#include "raw-http-server.h"
#include "service-http-client.h"
#include "service-test-folder.h"
#include "service.h"
#include "upstream.h"

using cantilo::server::Catalogue;
using cantilo::server::Service;
using cantilo::server::ServiceStore;
using cantilo::server::SongQuery;
using cantilo::server::Upstream;
using cantilo::server::UpstreamAnswer;
using cantilo::server::UpstreamSettings;
using cantilo_test::FakeUpstream;
using cantilo_test::raw_exchange;
using cantilo_test::raw_status;
using cantilo_test::TestFolder;
using cantilo_test::UpstreamRecord;
using Behaviour = cantilo_test::FakeUpstream::Behaviour;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr gint64 kSeenWithinUs = 5 * G_USEC_PER_SEC;
#else
constexpr gint64 kSeenWithinUs = G_USEC_PER_SEC;
#endif

UpstreamRecord
record (gint64 id, const std::string &artist, const std::string &track, const std::string &album,
        double duration, std::optional<std::string> synced, std::optional<std::string> plain,
        bool instrumental = false)
{
  UpstreamRecord r;
  r.id = id;
  r.artist = artist;
  r.track = track;
  r.album = album;
  r.duration = duration;
  r.synced = std::move (synced);
  r.plain = std::move (plain);
  r.instrumental = instrumental;
  return r;
}

/* The service's log, as its threads write it. */
class Log {
public:
  void add (const std::string &line)
  {
    std::lock_guard<std::mutex> lock (mutex_);
    lines_.push_back (line);
    more_.notify_all ();
  }

  /* Whether a line holding text came within 10 s. */
  bool wait_for (const std::string &text) { return wait_for (text, 1); }

  /* Whether n lines holding text came within 10 s. */
  bool wait_for (const std::string &text, size_t n)
  {
    std::unique_lock<std::mutex> lock (mutex_);
    return more_.wait_for (lock, std::chrono::seconds (10), [&] { return count_locked (text) >= n; });
  }

  size_t count (const std::string &text)
  {
    std::lock_guard<std::mutex> lock (mutex_);
    return count_locked (text);
  }

  std::string all ()
  {
    std::lock_guard<std::mutex> lock (mutex_);
    std::string out;
    for (const std::string &l : lines_)
      out += l + "\n";
    return out;
  }

private:
  size_t count_locked (const std::string &text)
  {
    size_t n = 0;
    for (const std::string &l : lines_)
      if (l.find (text) != std::string::npos)
        n++;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<std::string> lines_;
};

struct Answer {
  int status = -1;
  std::string head, body;
  std::string header (const std::string &name) const
  {
    std::string want = "\r\n" + name + ": ";
    size_t at = head.find (want);
    if (at == std::string::npos)
      return "";
    size_t end = head.find ("\r\n", at + want.size ());
    return head.substr (at + want.size (), end - at - want.size ());
  }
  size_t lines () const
  {
    size_t n = 0;
    for (size_t at = body.find ("<line"); at != std::string::npos; at = body.find ("<line", at + 1))
      n++;
    return n;
  }
};

std::string
escaped (const std::string &s)
{
  gchar *e = g_uri_escape_string (s.c_str (), nullptr, FALSE);
  std::string out = e;
  g_free (e);
  return out;
}

class UpstreamTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    store.libraries = {library.path ()};
    store.ads = "";
    store.catalogue = data.path () + "/catalogue.sqlite3";
    store.watch.fallback_ms = 200;
    store.upstream.url = fake.url ();
    store.upstream.connect_timeout_ms = 2000;
    store.upstream.total_timeout_ms = 1500;
    store.upstream.max_body = 64 * 1024;
    fake.add (record (11, "The Paper Lanterns", "Harbour Lights", "Pier", 185,
                      "[00:01.00]first light\n[00:04.50]second light\n", "first light\nsecond light"));
    fake.add (record (12, "The Paper Lanterns", "Quiet Harbour", "Pier", 200, std::nullopt,
                      "plain one\nplain two\nplain three"));
    fake.add (record (13, "The Paper Lanterns", "Drift", "Pier", 240, std::nullopt, std::nullopt,
                      true));
  }

  void start ()
  {
    service.reset ();
    ServiceStore s = store;
    service = std::make_unique<Service> (
        [s] (Service::Log report) { return cantilo::server::catalogue_backend (s, report); },
        [this] (const std::string &line) { log.add (line); });
    std::string error;
    port = 0;
    ASSERT_TRUE (service->listen ("127.0.0.1", 0, &error)) << error;
    port = service->port ();
  }

  /* Asks the service on port, never through service itself: a client
   * thread may still be asking when a test ends the service. */
  Answer get (const std::string &artist, const std::string &title, const std::string &rest = "")
  {
    std::string raw = raw_exchange (port,
                                    "GET /cantilo/services/getLyricXML_2?artist=" + escaped (artist) +
                                        "&title=" + escaped (title) + rest +
                                        " HTTP/1.1\r\nHost: x\r\n\r\n");
    Answer a;
    a.status = raw_status (raw);
    size_t end = raw.find ("\r\n\r\n");
    a.head = raw.substr (0, end);
    a.body = end == std::string::npos ? "" : raw.substr (end + 4);
    return a;
  }

  Catalogue::UpstreamCounts stored ()
  {
    std::string error;
    auto catalogue = Catalogue::open (store.catalogue, Catalogue::Mode::kReadOnly, &error);
    EXPECT_TRUE (catalogue) << error;
    return catalogue ? catalogue->upstream_counts () : Catalogue::UpstreamCounts ();
  }

  FakeUpstream fake;
  TestFolder library, data;
  ServiceStore store;
  Log log;
  std::unique_ptr<Service> service;
  guint16 port = 0; /* the service's, read once it listens */
};

TEST_F (UpstreamTest, ASongTakenIsKeptAndAnsweredFromTheCatalogueAfterwards)
{
  start ();
  Answer first = get ("the paper LANTERNS", "Harbour Lights");
  ASSERT_EQ (first.status, 200) << first.head;
  EXPECT_EQ (first.lines (), 2u) << first.body;
  EXPECT_NE (first.body.find ("synced=\"1\""), std::string::npos);
  EXPECT_NE (first.body.find (">second light</line>"), std::string::npos);

  std::vector<cantilo_test::UpstreamRequest> asked = fake.requests ();
  ASSERT_EQ (asked.size (), 1u);
  EXPECT_EQ (asked[0].path, "/api/search");
  EXPECT_EQ (asked[0].query["track_name"], "Harbour Lights");
  EXPECT_EQ (asked[0].query["artist_name"], "the paper LANTERNS");
  EXPECT_EQ (asked[0].user_agent, cantilo::server::upstream_user_agent ());
  EXPECT_EQ (asked[0].user_agent.rfind ("cantilo-service/", 0), 0u);
  EXPECT_TRUE (log.wait_for ("-> synced, 2 lines (upstream)")) << log.all ();

  /* Asked again, by this service and by one started later on the same
   * catalogue without an upstream: the same answer, no request. */
  Answer again = get ("The Paper Lanterns", "harbour lights");
  EXPECT_EQ (again.body, first.body);
  store.upstream.url = "";
  start ();
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").body, first.body);
  EXPECT_EQ (fake.request_count (), 1u);
  service.reset ();
  Catalogue::UpstreamCounts counts = stored ();
  EXPECT_EQ (counts.songs, 1);
  EXPECT_EQ (counts.misses, 0);
  EXPECT_GT (counts.last_us, 0);
}

TEST_F (UpstreamTest, PlainAndInstrumentalRecordsAnswerAsTheCatalogueWould)
{
  start ();
  Answer plain = get ("The Paper Lanterns", "Quiet Harbour");
  ASSERT_EQ (plain.status, 200);
  EXPECT_EQ (plain.lines (), 3u);
  EXPECT_NE (plain.body.find ("synced=\"0\""), std::string::npos);
  EXPECT_EQ (plain.body.find ("timing="), std::string::npos);

  /* Known, without words: a lyric without lines (the applet's "no
   * lyrics"), kept like any other. */
  Answer instrumental = get ("The Paper Lanterns", "Drift");
  ASSERT_EQ (instrumental.status, 200);
  EXPECT_NE (instrumental.body.find ("<lyric"), std::string::npos) << instrumental.body;
  EXPECT_EQ (instrumental.lines (), 0u);
  EXPECT_EQ (get ("The Paper Lanterns", "Drift").body, instrumental.body);
  EXPECT_EQ (fake.request_count (), 2u);
}

TEST_F (UpstreamTest, AnAlbumAndDurationAskForTheRecordThenSearch)
{
  start ();
  Answer a = get ("The Paper Lanterns", "Harbour Lights", "&album=Pier&duration=186");
  ASSERT_EQ (a.status, 200);
  EXPECT_EQ (a.lines (), 2u);
  std::vector<cantilo_test::UpstreamRequest> asked = fake.requests ();
  ASSERT_EQ (asked.size (), 1u);
  EXPECT_EQ (asked[0].path, "/api/get");
  EXPECT_EQ (asked[0].query["album_name"], "Pier");
  EXPECT_EQ (asked[0].query["duration"], "186");

  /* Another album: the record is not found, and the search finds the
   * song on the album it has. */
  Answer b = get ("The Paper Lanterns", "Quiet Harbour", "&album=Live&duration=200");
  ASSERT_EQ (b.status, 200);
  EXPECT_EQ (b.lines (), 3u);
  asked = fake.requests ();
  ASSERT_EQ (asked.size (), 3u);
  EXPECT_EQ (asked[1].path, "/api/get");
  EXPECT_EQ (asked[2].path, "/api/search");
}

TEST_F (UpstreamTest, AMissIsRememberedForItsTimeAndAcrossAStart)
{
  store.upstream.miss_ttl_s = 5;
  start ();
  /* A search that finds only other songs of the artist, and one that
   * finds nothing at all after the record was not found. */
  Answer others = get ("The Paper Lanterns", "Unwritten Song");
  ASSERT_EQ (others.status, 200);
  EXPECT_NE (others.body.find ("<answer/>"), std::string::npos) << others.body;
  Answer nothing = get ("Nobody", "Nothing", "&album=None&duration=100");
  gint64 asked = g_get_monotonic_time (); /* the last miss was asked before this */
  ASSERT_EQ (nothing.status, 200);
  EXPECT_NE (nothing.body.find ("<answer/>"), std::string::npos);
  EXPECT_EQ (fake.request_count (), 3u); /* search; get and search */

  EXPECT_EQ (get ("the paper lanterns", "UNWRITTEN SONG").body, others.body);
  EXPECT_EQ (get ("Nobody", "Nothing").body, nothing.body);
  EXPECT_EQ (fake.request_count (), 3u);
  EXPECT_TRUE (log.wait_for ("-> no lyrics (upstream miss, remembered)")) << log.all ();

  start ();
  EXPECT_EQ (get ("Nobody", "Nothing").body, nothing.body);
  EXPECT_EQ (fake.request_count (), 3u);
  service.reset ();
  EXPECT_EQ (stored ().misses, 2);

  /* Once its time is up, the upstream is asked again. */
  gint64 left = asked + 5100 * 1000 - g_get_monotonic_time ();
  if (left > 0)
    g_usleep (static_cast<gulong> (left));
  start ();
  get ("Nobody", "Nothing");
  EXPECT_EQ (fake.request_count (), 4u);
}

TEST_F (UpstreamTest, AFailingUpstreamGivesServiceUnavailableWithRetryAfter)
{
  store.upstream.failures_before_pause = 100;
  const struct {
    Behaviour behaviour;
    const char *logged;
  } cases[] = {
      {Behaviour::kError, "HTTP status 500"},
      {Behaviour::kHang, "Timeout was reached"},
      {Behaviour::kHuge, "answer larger than 65536 bytes"},
      {Behaviour::kLong, "answer larger than 65536 bytes"},
      {Behaviour::kMalformed, "an answer that is no list of records"},
      {Behaviour::kRedirect, "302, a redirect (not followed)"},
  };
  start ();
  for (const auto &c : cases) {
    SCOPED_TRACE (c.logged);
    fake.behave ("Harbour Lights", c.behaviour);
    size_t before = fake.request_count ();
    size_t said = log.count (c.logged);
    Answer a = get ("The Paper Lanterns", "Harbour Lights");
    EXPECT_EQ (a.status, 503) << a.head;
    EXPECT_EQ (a.header ("Retry-After"), "30");
    EXPECT_NE (a.body.find ("try again later"), std::string::npos) << a.body;
    EXPECT_TRUE (log.wait_for (c.logged, said + 1)) << log.all ();
    /* One request, the redirect not followed; nothing remembered. */
    EXPECT_EQ (fake.request_count (), before + 1);
  }
  fake.behave ("Harbour Lights", Behaviour::kNormal);
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);

  /* Nothing listening where the upstream should be. */
  cantilo_test::RefusedPort refused;
  store.upstream.url = "http://" + refused.host ();
  start ();
  Answer a = get ("The Paper Lanterns", "Quiet Harbour");
  EXPECT_EQ (a.status, 503);
  EXPECT_EQ (a.header ("Retry-After"), "30");
  EXPECT_TRUE (log.wait_for ("failed: Couldn't connect to server")) << log.all ();
}

TEST_F (UpstreamTest, ACertificateThatNoAuthoritySignedIsRefused)
{
  FakeUpstream https (true);
  ASSERT_EQ (https.url ().rfind ("https://", 0), 0u);
  https.add (record (11, "The Paper Lanterns", "Harbour Lights", "Pier", 185, std::nullopt,
                     "first light"));
  store.upstream.url = https.url ();
  start ();
  Answer a = get ("The Paper Lanterns", "Harbour Lights");
  EXPECT_EQ (a.status, 503);
  EXPECT_TRUE (log.wait_for ("failed: SSL peer certificate or SSH remote key was not OK")) << log.all ();
  EXPECT_EQ (https.request_count (), 0u);
}

TEST_F (UpstreamTest, AfterFailuresInARowTheUpstreamIsNotAskedForAWhile)
{
  store.upstream.failures_before_pause = 2;
  store.upstream.pause_s = 2;
  fake.behave ("Broken One", Behaviour::kError);
  fake.behave ("Broken Two", Behaviour::kError);
  start ();
  EXPECT_EQ (get ("A", "Broken One").status, 503);
  EXPECT_EQ (get ("A", "Broken Two").status, 503);
  EXPECT_TRUE (log.wait_for ("2 failures in a row, not asked for 2 s")) << log.all ();

  /* Paused: a song the upstream knows is not asked for either. */
  Answer paused = get ("The Paper Lanterns", "Harbour Lights");
  EXPECT_EQ (paused.status, 503);
  std::string retry = paused.header ("Retry-After");
  EXPECT_TRUE (retry == "2" || retry == "1") << retry;
  EXPECT_EQ (fake.request_count (), 2u);

  /* Afterwards one failure pauses it again, twice as long. */
  g_usleep (2100 * 1000);
  Answer again = get ("A", "Broken One");
  EXPECT_EQ (again.status, 503);
  EXPECT_EQ (again.header ("Retry-After"), "4");
  EXPECT_TRUE (log.wait_for ("3 failures in a row, not asked for 4 s")) << log.all ();
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").status, 503);
  EXPECT_EQ (fake.request_count (), 3u);

  /* An answer ends the pauses. */
  g_usleep (4100 * 1000);
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);
  EXPECT_TRUE (log.wait_for ("upstream: answering again after 3 failures")) << log.all ();
  EXPECT_EQ (get ("A", "Broken Two").status, 503);
  EXPECT_EQ (get ("The Paper Lanterns", "Quiet Harbour").lines (), 3u);
}

TEST_F (UpstreamTest, ManyClientsAskingOneNewSongMakeOneRequest)
{
  fake.behave ("Harbour Lights", Behaviour::kHold);
  start ();
  constexpr int kClients = 24;
  std::vector<Answer> answers (kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++)
    clients.emplace_back ([&, i] { answers[i] = get ("The Paper Lanterns", "Harbour Lights"); });
  ASSERT_TRUE (fake.wait_for_requests (1, 10000));
  g_usleep (300 * 1000); /* the others come in meanwhile */
  fake.release ();
  for (std::thread &t : clients)
    t.join ();
  for (const Answer &a : answers) {
    EXPECT_EQ (a.status, 200);
    EXPECT_EQ (a.lines (), 2u);
  }
  EXPECT_EQ (fake.request_count (), 1u);
}

TEST_F (UpstreamTest, ACatalogueHitNeverWaitsForTheUpstream)
{
  library.write ("Local - Song.lrc", "[00:01.00]here\n[00:02.00]at once\n");
  fake.behave ("", Behaviour::kHang);
  store.upstream.total_timeout_ms = 60000;
  start ();
  std::atomic<int> done{0};
  std::vector<Answer> answers (12);
  std::vector<std::thread> misses;
  for (int i = 0; i < 12; i++)
    misses.emplace_back ([&, i] {
      answers[i] = get ("Nobody", "Hung " + std::to_string (i));
      done++;
    });
  /* As many requests as it makes at once, hanging. */
  ASSERT_TRUE (fake.wait_for_requests (store.upstream.connections, 10000));
  Answer hit = get ("Local", "Song");
  EXPECT_EQ (hit.lines (), 2u);
  EXPECT_EQ (done.load (), 0);
  EXPECT_EQ (fake.request_count (), store.upstream.connections);
  /* A stop answers the clients still waiting: ask again later. Only the
   * requests under way are sure to have come by now; a client slower than
   * that may find the service gone (no answer at all). */
  service.reset ();
  for (std::thread &t : misses)
    t.join ();
  EXPECT_EQ (done.load (), 12);
  size_t told = 0;
  for (const Answer &a : answers)
    if (a.status != -1) {
      EXPECT_EQ (a.status, 503) << a.head;
      EXPECT_NE (a.header ("Retry-After"), "") << a.head;
      told++;
    }
  EXPECT_GE (told, store.upstream.connections);
}

TEST_F (UpstreamTest, ALaterLocalFileWinsOverTheKeptRecord)
{
  start ();
  ASSERT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);
  library.write ("The Paper Lanterns - Harbour Lights.txt", "mine\nmy own words\nand more\n");
  gint64 end = g_get_monotonic_time () + kSeenWithinUs + G_USEC_PER_SEC;
  Answer a;
  do {
    a = get ("The Paper Lanterns", "Harbour Lights");
  } while (a.body.find ("my own words") == std::string::npos && g_get_monotonic_time () < end &&
           (g_usleep (50 * 1000), true));
  EXPECT_NE (a.body.find ("my own words"), std::string::npos) << a.body;
  EXPECT_EQ (fake.request_count (), 1u);

  /* The file gone, the kept record answers again, without asking. */
  library.remove ("The Paper Lanterns - Harbour Lights.txt");
  end = g_get_monotonic_time () + kSeenWithinUs + G_USEC_PER_SEC;
  do {
    a = get ("The Paper Lanterns", "Harbour Lights");
  } while (a.body.find ("second light") == std::string::npos && g_get_monotonic_time () < end &&
           (g_usleep (50 * 1000), true));
  EXPECT_NE (a.body.find ("second light"), std::string::npos) << a.body;
  EXPECT_EQ (fake.request_count (), 1u);
}

TEST_F (UpstreamTest, AReplicaKeepsWhatItFetchedInBoundedMemory)
{
  /* The catalogue made by a writing service first. */
  store.upstream.url = "";
  start ();
  service.reset ();
  store.libraries.clear ();
  store.read_only = true;
  store.upstream.url = fake.url ();
  store.upstream.memory_entries = 2;
  start ();
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);
  EXPECT_NE (get ("Nobody", "Nothing").body.find ("<answer/>"), std::string::npos);
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);
  get ("Nobody", "Nothing");
  EXPECT_EQ (fake.request_count (), 2u);
  EXPECT_TRUE (log.wait_for ("(kept: 1 songs, 1 misses in memory)")) << log.all ();

  /* A third song pushes out the one used longest ago. */
  EXPECT_EQ (get ("The Paper Lanterns", "Quiet Harbour").lines (), 3u);
  EXPECT_EQ (get ("The Paper Lanterns", "Harbour Lights").lines (), 2u);
  EXPECT_EQ (fake.request_count (), 4u);
  service.reset ();
  Catalogue::UpstreamCounts counts = stored ();
  EXPECT_EQ (counts.songs, 0);
  EXPECT_EQ (counts.misses, 0);
}

/* The program with --upstream, and check counting what it kept. */
TEST_F (UpstreamTest, TheProgramAsksKeepsAndChecksCountWhatItKept)
{
  const std::string catalogue_arg = "--catalogue=" + store.catalogue;
  const std::string upstream_arg = "--upstream=" + fake.url ();
  const char *argv[] = {CANTILO_SERVICE_PROGRAM, "--port=0", "--ads=", "--library=",
                        catalogue_arg.c_str (), upstream_arg.c_str (), "--upstream-misses=1",
                        "--upstream-connections=2", nullptr};
  GSubprocess *child = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  ASSERT_TRUE (child);
  GDataInputStream *out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (child));
  guint16 port = 0;
  std::string said;
  while (gchar *line = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr)) {
    said += std::string (line) + "\n";
    const char *at = strstr (line, "listening on http://127.0.0.1:");
    if (at)
      port = static_cast<guint16> (atoi (at + 30));
    g_free (line);
    if (port)
      break;
  }
  ASSERT_NE (port, 0) << said;
  EXPECT_NE (said.find ("upstream: asking " + fake.url () + " for the songs the catalogue lacks; "
                        "kept from it: 0 songs, 0 misses"),
             std::string::npos)
      << said;
  auto ask = [port] (const char *artist, const char *title) {
    return raw_exchange (port, std::string ("GET /cantilo/services/getLyricXML_2?artist=") + artist +
                                   "&title=" + title + " HTTP/1.1\r\nHost: x\r\n\r\n");
  };
  EXPECT_NE (ask ("The%20Paper%20Lanterns", "Harbour%20Lights").find (">first light</line>"),
             std::string::npos);
  EXPECT_NE (ask ("Nobody", "Nothing").find ("<answer/>"), std::string::npos);
  g_subprocess_send_signal (child, SIGTERM);
  gchar *rest = nullptr;
  g_subprocess_communicate_utf8 (child, nullptr, nullptr, &rest, nullptr, nullptr);
  said += rest ? rest : "";
  g_free (rest);
  EXPECT_TRUE (g_subprocess_get_if_exited (child) && g_subprocess_get_exit_status (child) == 0);
  EXPECT_NE (said.find ("(kept: 1 songs, 1 misses)"), std::string::npos) << said;
  g_object_unref (out);
  g_object_unref (child);

  gchar *check_out = nullptr;
  gint status = -1;
  const char *check[] = {CANTILO_SERVICE_PROGRAM, "check", catalogue_arg.c_str (), nullptr};
  ASSERT_TRUE (g_spawn_sync (nullptr, const_cast<gchar **> (check), nullptr, G_SPAWN_DEFAULT,
                             nullptr, nullptr, &check_out, nullptr, &status, nullptr));
  std::string report = check_out ? check_out : "";
  g_free (check_out);
  EXPECT_NE (report.find ("1 of kind upstream"), std::string::npos) << report;
  EXPECT_NE (report.find ("upstream: 1 songs kept, 1 misses remembered, asked from "),
             std::string::npos)
      << report;
  EXPECT_EQ (fake.request_count (), 2u);
}

/* Answers of the upstream object itself, waited for. */
class Answers {
public:
  Upstream::Done add ()
  {
    return [this] (UpstreamAnswer a) {
      std::lock_guard<std::mutex> lock (mutex_);
      answers_.push_back (std::move (a));
      more_.notify_all ();
    };
  }
  std::vector<UpstreamAnswer> wait (size_t n)
  {
    std::unique_lock<std::mutex> lock (mutex_);
    more_.wait_for (lock, std::chrono::seconds (10), [&] { return answers_.size () >= n; });
    return answers_;
  }

private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<UpstreamAnswer> answers_;
};

TEST (UpstreamAsked, ClientsJoinTheRequestUnderWayAndAStopAnswersTheRest)
{
  FakeUpstream fake;
  fake.add (record (1, "A", "T", "", 0, "[00:01.00]one\n", std::nullopt));
  fake.behave ("T", Behaviour::kHold);
  fake.behave ("Hung", Behaviour::kHang);
  UpstreamSettings settings;
  settings.url = fake.url () + "/";
  settings.connections = 1;
  Upstream upstream (settings, nullptr, [] (const std::string &) {});
  Answers answers;
  SongQuery q;
  q.artist = "a";
  q.title = "t";
  for (int i = 0; i < 50; i++)
    upstream.ask (q, answers.add ());
  ASSERT_TRUE (fake.wait_for_requests (1, 10000));
  fake.release ();
  std::vector<UpstreamAnswer> got = answers.wait (50);
  ASSERT_EQ (got.size (), 50u);
  for (const UpstreamAnswer &a : got) {
    ASSERT_EQ (a.kind, UpstreamAnswer::Kind::kSong);
    EXPECT_EQ (a.song->lines.size (), 1u);
  }
  EXPECT_EQ (fake.request_count (), 1u);

  /* One request at a time: a hung one, and one waiting behind it. */
  q.title = "Hung";
  upstream.ask (q, answers.add ());
  q.title = "Behind";
  upstream.ask (q, answers.add ());
  ASSERT_TRUE (fake.wait_for_requests (2, 10000));
  g_usleep (100 * 1000);
  EXPECT_EQ (fake.request_count (), 2u);
  upstream.stop ();
  got = answers.wait (52);
  ASSERT_EQ (got.size (), 52u);
  EXPECT_EQ (got[50].kind, UpstreamAnswer::Kind::kUnavailable);
  EXPECT_EQ (got[51].kind, UpstreamAnswer::Kind::kUnavailable);
  upstream.ask (q, answers.add ());
  EXPECT_EQ (answers.wait (53).back ().kind, UpstreamAnswer::Kind::kUnavailable);
}

TEST (UpstreamAsked, NoPasswordInTheLogAndNoRequestForANameThatFoldsToNothing)
{
  FakeUpstream fake;
  UpstreamSettings settings;
  std::string port = fake.url ().substr (fake.url ().rfind (':'));
  settings.url = "http://reader:s3cret@127.0.0.1" + port;
  Upstream upstream (settings, nullptr, [] (const std::string &) {});
  EXPECT_EQ (upstream.shown_url (), "http://127.0.0.1" + port);
  Answers answers;
  SongQuery q;
  q.artist = "\xcc\x81 "; /* a combining mark alone */
  q.title = "T";
  upstream.ask (q, answers.add ());
  ASSERT_EQ (answers.wait (1).size (), 1u);
  EXPECT_EQ (answers.wait (1)[0].kind, UpstreamAnswer::Kind::kMissing);
  EXPECT_EQ (fake.request_count (), 0u);
}

TEST (UpstreamAsked, AddressesThatCannotBeAnUpstream)
{
  std::string why;
  EXPECT_TRUE (cantilo::server::upstream_url_usable ("https://lyrics.example", &why));
  EXPECT_TRUE (cantilo::server::upstream_url_usable ("http://127.0.0.1:8080/base/", &why));
  for (const char *bad : {"lyrics.example", "ftp://lyrics.example", "file:///etc/passwd",
                          "https://", "https://lyrics.example/?q=1", "https://lyrics.example/#x",
                          ""}) {
    EXPECT_FALSE (cantilo::server::upstream_url_usable (bad, &why)) << bad;
    EXPECT_FALSE (why.empty ());
  }
}

} // namespace
