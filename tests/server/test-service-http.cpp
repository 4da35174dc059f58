/* The service on 127.0.0.1, port 0, asked as the module asks it: the
 * module's own lyrics, ads and pixel requests against it, so that what it
 * writes is what the module reads; misses, malformed queries, paths that
 * try to leave the ads folder, the community page and the request log.
 *
 * The service answers from threads of its own; requests are made on a
 * second thread while this thread's main loop runs (the module's agent
 * expects one). A request's log line is written once its answer has gone,
 * so the tests wait for the lines they look at. */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cantilo-agent-private.h"
#include "cantilo-agent.h"
#include "hostile-pictures.h"
#include "http-agent.h"
#include "main-loop.h"
#include "meta-data.h"
#include "service-http-client.h"
#include "service-test-folder.h"
#include "service.h"
#include "settings.h"
#include "url-encoder.h"

using cantilo::server::Service;
using cantilo_test::fetch;
using cantilo_test::Fetched;
using cantilo_test::raw_exchange;
using cantilo_test::raw_status;
using cantilo_test::song_lines;
using cantilo_test::TestFolder;

namespace {

std::string
repeat (const std::string &s, int n)
{
  std::string out;
  for (int i = 0; i < n; i++)
    out += s;
  return out;
}

using Lines = std::vector<std::pair<gint32, std::string>>;

/* The service's log lines, as its threads write them. */
class LogLines {
public:
  void add (const std::string &line)
  {
    std::lock_guard<std::mutex> lock (mutex_);
    lines_.push_back (line);
    more_.notify_all ();
  }

  /* The lines once enough says they are there, or after 10 s. */
  std::vector<std::string> wait_for (const std::function<bool (const std::vector<std::string> &)> &enough)
  {
    std::unique_lock<std::mutex> lock (mutex_);
    more_.wait_for (lock, std::chrono::seconds (10), [&] { return enough (lines_); });
    return lines_;
  }

  /* The lines once there are at least n. */
  std::vector<std::string> wait (size_t n)
  {
    return wait_for ([n] (const std::vector<std::string> &l) { return l.size () >= n; });
  }

  void clear ()
  {
    std::lock_guard<std::mutex> lock (mutex_);
    lines_.clear ();
  }

private:
  std::mutex mutex_;
  std::condition_variable more_;
  std::vector<std::string> lines_;
};

/* How soon a change in a watched folder is answered. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr gint64 kSeenWithinUs = 5 * G_USEC_PER_SEC; /* the sanitizers slow everything down */
#else
constexpr gint64 kSeenWithinUs = G_USEC_PER_SEC;
#endif

/* The bytes of the picture ad's picture: a true PNG, binary. */
const std::string kPicture = cantilo_test::png_picture (296, 42);

class ServiceHttpTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    library.write ("\xc3\x89lodie Mar\xc3\xa9 - Sea & Salt.lrc",
                   "[al:Tides]\n[length:1:40]\n"
                   "[01:02.345]a minute\n[00:00.00]zero\n[00:00.005][99:59.999]five ms, far away\n"
                   "[00:12.34]salt & <sea>\n");
    library.write ("live/sea.lrc", "[ar:\xc3\x89LODIE MAR\xc3\x89]\n[ti:Sea & Salt]\n"
                                   "[al:Live Tides]\n[00:01.00]live line\n");
    library.write ("Kettle - Quiet.txt", "first\n\nsecond\nthird\n");

    ads.write ("a.ad", "[Ad]\nText=  Bread & butter <fresh>  \n"
                       "Url=http://example.org/bread?a=1&b=2\nProvider=p&q\n"
                       "Pixels=a-view;a-tap\n");
    ads.write ("b.ad", "[Ad]\nImage=pic.png\nWidth=296\nHeight=42\nUrl=http://example.org/pic\n"
                       "Pixels=b-tap\n");
    ads.write ("pic.png", kPicture);
    ads.write ("unnamed.png", kPicture);
    outside.write ("secret.png", "SECRET");
    ads.link ("link.png", outside.path () + "/secret.png");
    ads.write ("escape.ad", "[Ad]\nImage=link.png\nWidth=5\nHeight=5\n");

    service = std::make_unique<Service> (
        library.path (), ads.path (), [this] (const std::string &line) { log.add (line); });
    std::string error;
    ASSERT_TRUE (service->listen ("127.0.0.1", 0, &error)) << error;
    ASSERT_NE (service->port (), 0);
    base = service->base_url ();
    ASSERT_EQ (base, "http://127.0.0.1:" + std::to_string (service->port ()));
    ASSERT_TRUE (cantilo_settings_set_service_host (base.substr (7).c_str ()));

    agent = cantilo_agent_new (); /* sets libcurl up on this thread */
    ASSERT_TRUE (cantilo_agent_init (agent, nullptr, "8181", "private-user", nullptr));
    log.clear ();
  }

  void TearDown () override
  {
    cantilo_agent_free (agent);
    service.reset ();
  }

  /* Runs f on another thread while this thread's main loop serves. */
  void off_loop (const std::function<void ()> &f)
  {
    std::atomic<bool> done{false};
    std::thread worker ([&] {
      f ();
      done = true;
    });
    /* The module's transfers time out on their own; this only bounds a
     * stuck test. */
    bool finished = cantilo_test::run_main_loop_until ([&] { return done.load (); }, 120000);
    worker.join ();
    cantilo_test::run_main_loop_pending ();
    ASSERT_TRUE (finished);
  }

  /* The module's lyrics request for artist and title (album may be NULL):
   * its result and the lines of its song. */
  std::pair<int, Lines> lyrics (const char *artist, const char *title, const char *album)
  {
    MetaData *meta = meta_data_new ();
    meta_data_set (meta, album, artist, title, 100);
    int result = -1;
    CantiloSong *song = nullptr;
    off_loop ([&] { result = cantilo_agent_get_lyrics_request (agent, meta, &song); });
    meta_data_free (meta);
    Lines lines = song_lines (song);
    if (song) {
      EXPECT_EQ (song->line_count, static_cast<gint32> (lines.size ()));
    }
    cantilo_song_free (song);
    return {result, lines};
  }

  Fetched get (const std::string &target)
  {
    Fetched out;
    off_loop ([&] { out = fetch (base + target); });
    return out;
  }

  std::string raw (const std::string &bytes)
  {
    std::string out;
    guint16 port = service->port ();
    off_loop ([&] { out = raw_exchange (port, bytes); });
    return out;
  }

  std::string raw_get (const std::string &target)
  {
    return raw ("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }

  /* The module's ads request: its result and the ad. */
  int ad_request (CantiloAd **ad)
  {
    MetaData *meta = meta_data_new ();
    meta_data_set (meta, nullptr, "Artist", "Title", 100);
    int result = -1;
    off_loop ([&] { result = cantilo_agent_get_ads_request (agent, meta, 296, 42, ad); });
    meta_data_free (meta);
    return result;
  }

  TestFolder library, ads, outside;
  LogLines log;
  std::unique_ptr<Service> service;
  std::string base;
  CantiloAgent *agent = nullptr;
};

} // namespace

TEST_F (ServiceHttpTest, SyncedSongReachesTheModuleWithItsTimes)
{
  /* Folded names; the studio album chooses between the two versions. */
  auto [result, lines] = lyrics ("elodie  MAR\xc3\x89", "SEA & SALT", "tides");
  EXPECT_EQ (result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines, (Lines{{0, "zero"},
                           {5, "five ms, far away"},
                           {12340, "salt & <sea>"},
                           {62345, "a minute"},
                           {5999999, "five ms, far away"}}));

  /* One log line for the request, naming what it asked and found, and
   * nothing of the user name the module sent. */
  std::vector<std::string> logged = log.wait (1);
  ASSERT_EQ (logged.size (), 1u);
  EXPECT_NE (logged[0].find ("127.0.0.1 GET /cantilo/services/getLyricXML_2 200 "),
             std::string::npos)
      << logged[0];
  EXPECT_NE (logged[0].find ("artist=\"elodie  MAR\xc3\x89\" title=\"SEA & SALT\" album=\"tides\" "
                            "-> synced, 5 lines"),
             std::string::npos)
      << logged[0];
  EXPECT_EQ (logged[0].find ("private-user"), std::string::npos);

  /* The other album gets the other version. */
  EXPECT_EQ (lyrics ("\xc3\x89lodie Mar\xc3\xa9", "Sea & Salt", "LIVE tides").second,
             (Lines{{1000, "live line"}}));
}

TEST_F (ServiceHttpTest, UnsyncedSongHasNoTimingsAndAMissHasNoLyrics)
{
  auto [result, lines] = lyrics ("kettle", "quiet", nullptr);
  EXPECT_EQ (result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines, (Lines{{0, "first"}, {0, "second"}, {0, "third"}}));
  Fetched plain = get ("/cantilo/services/getLyricXML_2?artist=Kettle&title=Quiet");
  EXPECT_EQ (plain.code, 200);
  EXPECT_NE (plain.body.find ("<line>first</line>"), std::string::npos) << plain.body;
  EXPECT_EQ (plain.body.find ("timing"), std::string::npos) << plain.body;

  /* A miss is an answer without lyrics: the module's "no lyrics". */
  auto miss = lyrics ("Nobody", "Nothing", "None");
  EXPECT_EQ (miss.first, CANTILO_AGENT_OK);
  EXPECT_TRUE (miss.second.empty ());
  std::vector<std::string> logged = log.wait (3);
  ASSERT_EQ (logged.size (), 3u);
  EXPECT_NE (logged.back ().find ("-> no lyrics"), std::string::npos) << logged.back ();

  /* A file added while the service runs is found within a second: the
   * folder is watched, not looked over again on a miss. */
  library.write ("Nobody - Nothing.lrc", "[00:03.00]now there is\n");
  Lines found;
  gint64 end = g_get_monotonic_time () + kSeenWithinUs;
  while (found.empty () && g_get_monotonic_time () < end) {
    found = lyrics ("Nobody", "Nothing", "None").second;
    if (found.empty ())
      g_usleep (20000);
  }
  EXPECT_EQ (found, (Lines{{3000, "now there is"}}));
}

TEST_F (ServiceHttpTest, AdsTakeTurnsAndTheModuleGetsTextPictureAndPixels)
{
  /* The first ad in turn is the text ad. */
  CantiloAd *ad = nullptr;
  ASSERT_EQ (ad_request (&ad), CANTILO_AGENT_OK);
  ASSERT_NE (ad, nullptr);
  EXPECT_EQ (cantilo_ad_get_type (ad), CANTILO_AD_TYPE_TEXT);
  EXPECT_STREQ (ad->text, "Bread & butter <fresh>");
  EXPECT_STREQ (ad->url, "http://example.org/bread?a=1&b=2");
  EXPECT_STREQ (ad->ad_provider, "p&q");
  std::vector<std::string> pixels;
  for (GSList *l = ad->pixels; l; l = l->next)
    pixels.push_back (static_cast<const char *> (l->data));
  EXPECT_EQ (pixels, (std::vector<std::string>{base + "/pixel/a-view", base + "/pixel/a-tap"}));
  cantilo_ad_free (ad);

  /* Then the picture ad: the module fetches the picture and saves it. */
  ad = nullptr;
  ASSERT_EQ (ad_request (&ad), CANTILO_AGENT_OK);
  ASSERT_NE (ad, nullptr);
  EXPECT_EQ (cantilo_ad_get_type (ad), CANTILO_AD_TYPE_IMAGE);
  EXPECT_EQ (std::string (ad->image_url), base + "/ads/images/pic.png");
  EXPECT_EQ (std::make_pair (ad->width, ad->height), std::make_pair (296, 42));
  /* Saved as the module decoded it: a PNG of the picture's size. */
  gint width = 0, height = 0;
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info (ad->image_file, &width, &height);
  ASSERT_NE (format, nullptr);
  gchar *format_name = gdk_pixbuf_format_get_name (format);
  EXPECT_STREQ (format_name, "png");
  g_free (format_name);
  EXPECT_EQ (std::make_pair (width, height), std::make_pair (296, 42));

  /* Its pixel, twice: counted on the status path. */
  std::string tap = static_cast<const char *> (ad->pixels->data);
  cantilo_ad_free (ad);
  for (int i = 0; i < 2; i++) {
    int sent = -1;
    off_loop ([&] { sent = cantilo_agent_send_pixels_request (agent, tap.c_str ()); });
    EXPECT_EQ (sent, 0);
  }
  Fetched counts = get ("/status/pixels");
  EXPECT_EQ (counts.code, 200);
  EXPECT_EQ (counts.body, "a-tap 0\na-view 0\nb-tap 2\n");
  EXPECT_EQ (get ("/pixel/unknown").code, 404);

  /* And round again; the ad whose picture is a link out was never one. */
  Fetched again = get ("/cantilo/services/adServiceXML?num=1&device=8181");
  EXPECT_EQ (again.code, 200);
  EXPECT_NE (again.body.find ("<text>Bread &amp; butter &lt;fresh&gt;</text>"), std::string::npos)
      << again.body;
  EXPECT_EQ (get ("/cantilo/services/adServiceXML?num=5").body.find ("link.png"), std::string::npos);
}

TEST_F (ServiceHttpTest, MalformedQueriesAndRequestsGetA4xx)
{
  const std::string lyrics_path = "/cantilo/services/getLyricXML_2";
  const std::string ads_path = "/cantilo/services/adServiceXML";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET " + lyrics_path + "?artist=A HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?title=T HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=&title=T HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&title=%zz HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&title=T%2 HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=%ff&title=T HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A%00B&title=T HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&artist=B&title=T HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&title=T&duration=long HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&title=" + std::string (2000, 'x') + " HTTP/1.1\r\n", 400},
      /* The limit of 1024 bytes is on the text a field carries, not on its
       * escaped form nor its name: 1023, 1024 and 1025 bytes, in letters
       * of one, two and three bytes. */
      {"GET " + lyrics_path + "?artist=A&title=" + std::string (1024, 'x') + " HTTP/1.1\r\n", 200},
      {"GET " + lyrics_path + "?artist=A&title=" + std::string (1025, 'x') + " HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=A&title=" + repeat ("%C3%A9", 500) + " HTTP/1.1\r\n", 200},
      {"GET " + lyrics_path + "?artist=A&title=" + repeat ("%C3%A9", 512) + " HTTP/1.1\r\n", 200},
      {"GET " + lyrics_path + "?artist=A&title=" + repeat ("%C3%A9", 512) + "x HTTP/1.1\r\n", 400},
      {"GET " + lyrics_path + "?artist=" + repeat ("%E6%97%A5", 341) + "&title=T HTTP/1.1\r\n", 200},
      {"GET " + lyrics_path + "?artist=" + repeat ("%E6%97%A5", 341) + "x&title=T HTTP/1.1\r\n",
       200},
      {"GET " + lyrics_path + "?artist=" + repeat ("%E6%97%A5", 341) + "%C3%A9&title=T HTTP/1.1\r\n",
       400},
      {"GET " + lyrics_path + "?" + std::string (1025, 'n') + "=1&artist=A&title=T HTTP/1.1\r\n",
       400},
      {"GET " + ads_path + "?num=0 HTTP/1.1\r\n", 400},
      {"GET " + ads_path + "?num=x HTTP/1.1\r\n", 400},
      {"GET " + ads_path + "?num=1&latitude=north&longitude=1 HTTP/1.1\r\n", 400},
      {"POST " + lyrics_path + "?artist=A&title=T HTTP/1.1\r\nContent-Length: 0\r\n", 405},
      {"DELETE /status/pixels HTTP/1.1\r\n", 405},
      {"GET no-slash HTTP/1.1\r\n", 400},
      /* A request that brings a body is refused before the body is read. */
      {"GET /status/pixels HTTP/1.1\r\nContent-Length: 99999999999\r\n", 413},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", 413},
      /* The head is bounded. */
      {"GET /status/pixels HTTP/1.1\r\nX-Filler: " + std::string (40000, 'f') + "\r\n", 431},
      /* Not HTTP at all: closed without an answer. */
      {"HELLO\r\n", -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.request.substr (0, 80));
    std::string answer = raw (c.request + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ (raw_status (answer), c.status) << answer.substr (0, 300);
    /* Every refusal of the service's own says why, in plain text. */
    if (c.status >= 400 && c.status != 431) {
      EXPECT_NE (answer.find ("Content-Type: text/plain; charset=utf-8"), std::string::npos);
      size_t body = answer.find ("\r\n\r\n");
      ASSERT_NE (body, std::string::npos);
      EXPECT_GT (answer.size (), body + 5) << answer;
    }
  }
  /* Every one is logged, the ones that were no request that could be read
   * too, and the service still answers. */
  std::vector<std::string> lines = log.wait (G_N_ELEMENTS (cases));
  EXPECT_EQ (lines.size (), G_N_ELEMENTS (cases));
  for (const char *line :
       {"127.0.0.1 - - - 0 (no complete request)", "127.0.0.1 GET no-slash 400 33 the request "
        "target is not a path", "127.0.0.1 POST / 413 36 a request body is not accepted here",
        "127.0.0.1 GET /cantilo/services/getLyricXML_2 400 44 malformed query: field \"artist\" "
        "given twice", "127.0.0.1 GET /cantilo/services/getLyricXML_2 400 36 malformed query: bad "
        "percent escape"})
    EXPECT_NE (std::find (lines.begin (), lines.end (), line), lines.end ())
        << line << "\n" << testing::PrintToString (lines);
  EXPECT_EQ (lyrics ("Kettle", "Quiet", nullptr).second.size (), 3u);
}

/* Every head within the limit of 32 KiB is answered, however many fields
 * it has, in the query or as headers; one byte more is 431. */
TEST_F (ServiceHttpTest, EveryHeadWithinTheLimitIsAnswered)
{
  const std::string lyrics_path = "/cantilo/services/getLyricXML_2?artist=Kettle&title=Quiet";
  /* A head of exactly bytes bytes (the request line, Host, Connection and
   * the end), made up to it with one filler header. */
  auto head_of = [] (const std::string &line, const std::string &fields, size_t bytes) {
    std::string head = line + "Host:127.0.0.1\r\nConnection:close\r\n" + fields;
    size_t filler = bytes - head.size () - std::string ("X:\r\n\r\n").size ();
    return head + "X:" + std::string (filler, 'f') + "\r\n\r\n";
  };
  std::string many_fields, many_headers, tiny_headers, tiny_fields;
  for (int i = 0; i < 470; i++)
    many_fields += "&f" + std::to_string (i) + "=v";
  for (int i = 0; i < 500; i++)
    many_headers += "X-" + std::to_string (i) + ": v\r\n";
  while (tiny_headers.size () < 32 * 1024 - 200)
    tiny_headers += "a:\r\n";
  for (int i = 0; tiny_fields.size () < 32 * 1024 - 200; i++)
    tiny_fields += "&" + std::string (1, static_cast<char> ('a' + i % 26)) + std::to_string (i / 26);
  const struct {
    const char *what;
    std::string request;
    int status;
  } cases[] = {
      {"470 query fields in 3.4 KB", "GET " + lyrics_path + many_fields +
                                         " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
       200},
      {"500 short headers", "GET " + lyrics_path + " HTTP/1.1\r\n" + many_headers + "\r\n", 200},
      {"32 KiB of empty headers", head_of ("GET " + lyrics_path + " HTTP/1.1\r\n", tiny_headers,
                                           32 * 1024),
       200},
      {"32 KiB of query fields", head_of ("GET " + lyrics_path + tiny_fields + " HTTP/1.1\r\n",
                                          "", 32 * 1024),
       200},
      /* The most fields a head can hold, one every two bytes: answered
       * (a field given twice is malformed). */
      {"32 KiB of one-letter query fields",
       head_of ("GET " + lyrics_path + repeat ("&a", 16 * 1024 - 100) + " HTTP/1.1\r\n", "",
                32 * 1024),
       400},
      {"one header of nearly 32 KiB",
       head_of ("GET " + lyrics_path + " HTTP/1.1\r\n", "", 32 * 1024), 200},
      {"a byte beyond", head_of ("GET " + lyrics_path + " HTTP/1.1\r\n", "", 32 * 1024 + 1), 431},
      {"empty headers beyond",
       head_of ("GET " + lyrics_path + " HTTP/1.1\r\n", tiny_headers + tiny_headers, 64 * 1024),
       431},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    std::string answer = raw (c.request);
    EXPECT_EQ (raw_status (answer), c.status) << answer.substr (0, 300);
  }
  EXPECT_EQ (log.wait (G_N_ELEMENTS (cases)).size (), G_N_ELEMENTS (cases));
}

TEST_F (ServiceHttpTest, ServesOnlyPicturesThatAnAdNamesInsideItsFolder)
{
  std::string good = raw_get ("/ads/images/pic.png");
  EXPECT_EQ (raw_status (good), 200);
  EXPECT_NE (good.find ("Content-Type: image/png"), std::string::npos);
  EXPECT_EQ (good.substr (good.size () - kPicture.size ()), kPicture);

  for (const char *target :
       {"/ads/images/../../secret.png", "/ads/images/..%2F..%2Fsecret.png",
        "/ads/images/%2e%2e/secret.png", "/ads/images/link.png", "/ads/images/unnamed.png",
        "/ads/images/a.ad", "/ads/images/", "/ads/images/pic.png/x", "/ads/images/%2Fetc%2Fpasswd",
        "/ads/images/.%2Fpic.png"}) {
    SCOPED_TRACE (target);
    std::string answer = raw_get (target);
    int status = raw_status (answer);
    EXPECT_GE (status, 400) << answer;
    EXPECT_LT (status, 500) << answer;
    EXPECT_EQ (answer.find ("SECRET"), std::string::npos);
    EXPECT_EQ (answer.find (kPicture.substr (10)), std::string::npos);
  }
}

TEST_F (ServiceHttpTest, ServesTheCommunityPageAndNothingElse)
{
  Fetched page = get ("/wiki/community-maemo");
  EXPECT_EQ (page.code, 200);
  EXPECT_NE (page.headers.find ("Content-Type: text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE (page.body.find ("<title>Cantilo community</title>"), std::string::npos);

  for (const char *target : {"/", "/wiki/community-maemo/more", "/wiki", "/status",
                             "/cantilo/services/getLyricXML_2/x?artist=A&title=T",
                             "/cantilo/services/getLyricXML?artist=A&title=T"}) {
    SCOPED_TRACE (target);
    EXPECT_EQ (get (target).code, 404);
  }
}

TEST_F (ServiceHttpTest, TextFromOutsideCannotForgeOrColourTheLog)
{
  /* Names and contents of lyric files, and requests, that try to start a
   * line of their own, clear the screen or turn the text around. */
  library.write ("bad\n12:00:00 forged\x1b[2J.lrc", "no lyric lines here\n");
  std::string many;
  for (int i = 0; i < 20000; i++)
    many += "[0\x1b[2J:0x]\xc2\x9b" "2J\n";
  library.write ("many.lrc", many + "[00:01.00]one good line\n");

  const std::string lyrics_path = "/cantilo/services/getLyricXML_2";
  const std::string requests[] = {
      "\x1b[31mGET / HTTP/1.1\r\n",
      "GET /\x1b[2J\x7f\xc2\x9b HTTP/1.1\r\n",
      "GET /%0A12:00:00%20forged%1B%5B2J HTTP/1.1\r\n",
      "GET " + lyrics_path +
          "?artist=Nobody&title=T%0A12:00:00%20forged%1B%5B2J&album=%E2%80%AEtxt.exe%C2%9B"
          " HTTP/1.1\r\n",
      "GET " + lyrics_path + "?artist=A&title=T&%0A%1Bx=1&%0A%1Bx=2 HTTP/1.1\r\n",
      "GET " + lyrics_path + "?artist=A&title=T&duration=%0A%1B HTTP/1.1\r\n",
      "GET /pixel/%0A%1B%5B2J%E2%81%A6 HTTP/1.1\r\n",
      "GET /ads/images/%0A%1B HTTP/1.1\r\n",
  };
  for (const std::string &request : requests)
    raw (request + "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");

  auto request_lines = [&] (const std::vector<std::string> &lines) {
    return std::count_if (lines.begin (), lines.end (), [] (const std::string &l) {
      return l.compare (0, 10, "127.0.0.1 ") == 0;
    });
  };
  /* The folder's reports come from watching it, within a second. */
  auto report_lines = [&] (const std::vector<std::string> &lines) {
    return std::count_if (lines.begin (), lines.end (), [] (const std::string &l) {
      return l.compare (0, 9, "library: ") == 0;
    });
  };
  std::vector<std::string> lines = log.wait_for ([&] (const std::vector<std::string> &l) {
    return request_lines (l) >= static_cast<long> (G_N_ELEMENTS (requests)) &&
           report_lines (l) >= 2;
  });
  EXPECT_EQ (request_lines (lines), static_cast<long> (G_N_ELEMENTS (requests)));
  size_t reports = 0;
  for (const std::string &line : lines) {
    SCOPED_TRACE (line);
    EXPECT_FALSE (cantilo_test::holds_control (line));
    bool from_request = line.compare (0, 10, "127.0.0.1 ") == 0;
    bool report = line.compare (0, 9, "library: ") == 0;
    EXPECT_TRUE (from_request || report);
    reports += report ? 1 : 0;
  }
  /* The misnamed file once, the file of 20 000 bad tags a few times. */
  EXPECT_GE (reports, 2u);
  EXPECT_LE (reports, 8u);
}
