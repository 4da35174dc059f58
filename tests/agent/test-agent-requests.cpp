/* The lyrics request, the ads request with its picture download, and the
 * tracking pixels, against the raw loopback server. */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <locale.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "agent-test-util.h"
#include "cantilo-agent-private.h"
#include "conic-control.h"
#include "log-recorder.h"
#include "main-loop.h"
#include "raw-http-server.h"
#include "hostile-pictures.h"
#include "settings-private.h"

namespace {

using namespace agent_test;
using cantilo_test::http_response;
using cantilo_test::LogRecorder;
using cantilo_test::RawHttpServer;
using cantilo_test::ReplyStep;
using Lines = std::vector<std::pair<gint32, std::string>>;

const char kLyricsPath[] = "/cantilo/services/getLyricXML_2";
const char kAdsPath[] = "/cantilo/services/adServiceXML";
const char kPicturePath[] = "/pictures/ad.png";
/* Where the saved picture goes in this environment. */
std::string
image_path ()
{
  gchar *path = cantilo_ad_image_path ();
  std::string out = path;
  g_free (path);
  return out;
}
// Both constants are set during static initialisation, in the order they stand: kImageFile points
// into the buffer of kImageFileName, so it must come second and the string must not change
// afterwards.
const std::string kImageFileName = image_path ();
const char *const kImageFile = kImageFileName.c_str ();

/* A true picture, smaller than any limit below. */
const std::string kPicture = cantilo_test::png_picture (20, 10);

/* The format and size of the picture file at path, read from its header:
 * the saved picture is the downloaded one decoded and written again as
 * PNG. */
std::string
saved_picture (const char *path)
{
  // The file is only probed here, not decoded. A missing file and one of unknown format both give
  // null, and so "none". The format record belongs to gdk-pixbuf and is not freed, while the name
  // is a new string that the caller frees. A PNG of 20 by 10 gives "png 20x10".
  gint width = 0, height = 0;
  GdkPixbufFormat *format = gdk_pixbuf_get_file_info (path, &width, &height);
  if (!format)
    return "none";
  gchar *name = gdk_pixbuf_format_get_name (format);
  std::string out = std::string (name) + " " + std::to_string (width) + "x" +
                    std::to_string (height);
  g_free (name);
  return out;
}

bool
file_exists (const char *path)
{
  struct stat st;
  // lstat does not follow a symbolic link, so even a dangling link left at the path counts as a
  // file.
  return lstat (path, &st) == 0;
}

/* A cut-off body: the head promises more than is sent before the close. */
std::vector<ReplyStep>
cut_off (const std::string &partial_body)
{
  // The length promised is always 100 bytes too many: the 34 bytes of
  // "<ads><ad><text>t</text></ad></ads>" go out under a Content-Length of 134. The XML passed in
  // by the tests is complete in itself, so only the missing bytes can give the cut away, not the
  // parser.
  return {ReplyStep::send ("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                           std::to_string (partial_body.size () + 100) + "\r\n\r\n" + partial_body),
          ReplyStep::close ()};
}

/* libcurl honours proxy variables of the environment; the loopback server
 * must be reached directly whatever the machine's settings. Set before any
 * thread starts. */
class DirectConnections : public ::testing::Environment {
public:
  // For libcurl a no_proxy of "*" matches every host. TRUE replaces a value the machine may
  // already have set.
  void SetUp () override { g_setenv ("no_proxy", "*", TRUE); }
};
// The variable exists only so that the registration runs before main. GoogleTest takes ownership
// of the environment and deletes it, so nothing here may free it.
const auto *const direct_connections =
    ::testing::AddGlobalTestEnvironment (new DirectConnections);

// Gives each test its own loopback server, connection object and agent, with the service host
// setting pointed at that server. The settings and the picture file are shared by the whole
// process, so they are put back or removed around each test. The helpers run one request and check
// the rule for output pointers: a result other than CANTILO_AGENT_OK leaves the pointer null.
class AgentRequests : public ::testing::Test {
protected:
  void SetUp () override
  {
    conic_control_reset ();
    cantilo_settings_reset ();
    // Must follow the settings reset, which would otherwise undo it. The server is a member, so it
    // is already listening when its host and port are asked for.
    ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));
    connection = con_ic_connection_new ();
    ASSERT_NE (connection, nullptr);
    agent = cantilo_agent_new ();
    ASSERT_NE (agent, nullptr);
    ASSERT_TRUE (cantilo_agent_init (agent, connection, "8181", nullptr, nullptr));
    // The path is the same for all tests, so a picture left by an earlier one would make
    // file_exists and saved_picture report on the wrong download.
    unlink (kImageFile);
  }

  void TearDown () override
  {
    // A test that stops early at a failed ASSERT can leave a reply held at a wait_release step. It
    // is let go before the agent and the connection are torn down. The fixture's reference to the
    // connection is dropped only after the agent that was initialised with it is gone.
    server.release ();
    cantilo_agent_free (agent);
    g_object_unref (connection);
    cantilo_settings_reset ();
  }

  gint lyrics (const MetaData *meta, SongPtr *out = nullptr)
  {
    // Starts null so that the check below can tell whether a failed request touched it. The song
    // then passes to the smart pointer, which frees it on return unless the caller asked for it
    // through out.
    CantiloSong *song = nullptr;
    gint result = cantilo_agent_get_lyrics_request (agent, meta, &song);
    if (result != CANTILO_AGENT_OK) {
      EXPECT_EQ (song, nullptr);
    }
    SongPtr held (song);
    if (out)
      *out = std::move (held);
    return result;
  }

  gint ads (const MetaData *meta, AdPtr *out = nullptr)
  {
    CantiloAd *ad = nullptr;
    // 296 by 42 is the largest picture, in width and height, that the ad may have. The picture
    // tests below are built around these two numbers.
    gint result = cantilo_agent_get_ads_request (agent, meta, 296, 42, &ad);
    if (result != CANTILO_AGENT_OK) {
      EXPECT_EQ (ad, nullptr);
    }
    AdPtr held (ad);
    if (out)
      *out = std::move (held);
    return result;
  }

  /* Runs request on a worker thread while the main loop reports the
   * connection down once the server holds request number `nth`, blocked. */
  gint with_connection_dropped (size_t nth, const std::function<gint ()> &request)
  {
    // The worker writes result before it sets done, and result is read only after the join, so
    // result itself needs no lock. The main loop has to stay on this thread, since it is what
    // delivers the disconnect while the request blocks on the other one.
    std::atomic<bool> done{false};
    gint result = -1;
    std::thread worker ([&] {
      result = request ();
      done = true;
    });
    // nth counts every request the server has had since the test began, not just those of this
    // call. Emitting the disconnect before the request has arrived would test a request that
    // starts without a connection instead of one that loses it.
    bool arrived = server.wait_for_requests (nth, 5000);
    EXPECT_TRUE (arrived);
    if (arrived) {
      g_idle_add (
          [] (gpointer c) -> gboolean {
            conic_control_emit (static_cast<ConIcConnection *> (c), CON_IC_STATUS_DISCONNECTED);
            return G_SOURCE_REMOVE;
          },
          connection);
    }
    EXPECT_TRUE (cantilo_test::run_main_loop_until ([&] { return done.load (); }, 10000));
    // Comes after the wait, so that the request has to end because of the disconnect and not
    // because its answer came. If the wait ran out after 10 seconds, this also frees the worker,
    // and the join below does not hang.
    server.release ();
    worker.join ();
    return result;
  }

  std::string picture_url () const { return server.base_url () + kPicturePath; }

  /* An ads answer with one image ad of the given size attributes. */
  std::string image_ad (const std::string &size_attributes, const std::string &url) const
  {
    // The URL goes into the XML unescaped, so it must not hold "&" or "<". The text is there so
    // that tests can tell a refused picture from an ad that falls back to its text.
    return "<ads><ad><url>http://shop.example/</url><image " + size_attributes + ">" + url +
           "</image><text>fallback text</text></ad></ads>";
  }

  // Constructed before SetUp runs and destroyed after TearDown, so its address is valid for the
  // whole life of the agent.
  RawHttpServer server;
  ConIcConnection *connection = nullptr;
  CantiloAgent *agent = nullptr;
};

/* ---- lyrics ---- */

TEST_F (AgentRequests, LyricsAnswerBecomesASong)
{
  // The timing attribute is encoded: 320555073 must come out as 12340. Lines of both lyric
  // elements join one list in document order, not sorted by time, so 4500 stays last behind 62345.
  // White space around the text is trimmed, as " Hello\n" shows.
  server.set_reply (kLyricsPath,
                    http_response (200, "<?xml version=\"1.0\"?><answer><lyric>"
                                        "<line timing=\"320555073\"> Hello\n</line>"
                                        "<line timing=\"1234596\">World</line>"
                                        "</lyric><lyric><line timing=\"2005509\">!</line>"
                                        "</lyric></answer>"));
  MetaPtr meta = make_meta (nullptr, "A&B", "T", 200);
  SongPtr song;
  ASSERT_EQ (lyrics (meta.get (), &song), CANTILO_AGENT_OK);
  ASSERT_NE (song, nullptr);
  EXPECT_EQ (lines_of (song.get ()), (Lines{{12340, "Hello"}, {62345, "World"}, {4500, "!"}}));
  EXPECT_EQ (song->line_count, 3);
  // The answer names neither artist nor title, so a match means that the song was given the
  // metadata of the request.
  EXPECT_TRUE (cantilo_song_compare_meta_data (song.get (), meta.get ()));

  auto requests = server.requests ();
  ASSERT_EQ (requests.size (), 1u);
  EXPECT_EQ (requests[0].method, "GET");
  EXPECT_EQ (requests[0].path, kLyricsPath);
  // An unescaped "&" in the artist would end that field early and start a new one named B, hence
  // %26. The comparison is on the whole string, so the order of the fields is fixed as well.
  EXPECT_EQ (requests[0].query, "artist=A%26B&title=T&device=8181");
}

TEST_F (AgentRequests, LyricsQueryFields)
{
  // A null album, device or user silently leaves its field out, while an empty string is sent as
  // an empty field, such as "title=". A null artist is left out too, but logs a failed assertion,
  // and the request still goes out. Text is escaped byte by byte as UTF-8, so the two bytes of the
  // last artist become %C3%A9.
  struct Case {
    const char *album, *artist, *title, *device, *user;
    const char *query;
    bool warning;
  } cases[] = {
      {nullptr, "A&B", "T", "8181", nullptr, "artist=A%26B&title=T&device=8181", false},
      {"Al Bum", "A", "T/1", "8181", "me", "artist=A&title=T%2F1&album=Al%20Bum&device=8181&user=me",
       false},
      {nullptr, "A", "T", nullptr, nullptr, "artist=A&title=T", false},
      {nullptr, nullptr, "T", "8181", nullptr, "title=T&device=8181", true},
      {"", "\xc3\xa9", "", "8181", nullptr, "artist=%C3%A9&title=&album=&device=8181", false},
  };
  server.set_reply (kLyricsPath, http_response (200, "<answer/>"));
  for (const Case &c : cases) {
    SCOPED_TRACE (c.query);
    CantiloAgent *a = cantilo_agent_new ();
    // Device and user are fixed when an agent is initialised, so each case needs an agent of its
    // own. The last argument appears in none of the expected queries.
    ASSERT_TRUE (cantilo_agent_init (a, connection, c.device, c.user, "extra-is-never-sent"));
    MetaPtr meta = make_meta (c.album, c.artist, c.title, 0);
    // The server keeps all requests of the test, so each case counts from where the one before it
    // ended.
    size_t before = server.requests ().size ();
    CantiloSong *song = nullptr;
    gint result;
    {
      // The inner block limits the recorder to the request itself. The list is compared as a
      // whole, so a case without a warning also fails on any other message that is recorded.
      LogRecorder log;
      result = cantilo_agent_get_lyrics_request (a, meta.get (), &song);
      std::vector<std::string> expected;
      if (c.warning)
        expected.push_back (
            LogRecorder::assertion ("url_encoder_add_field", "name != NULL && value != NULL"));
      EXPECT_EQ (log.messages (), expected);
    }
    EXPECT_EQ (result, CANTILO_AGENT_OK);
    cantilo_song_free (song);
    cantilo_agent_free (a);
    auto requests = server.requests ();
    ASSERT_EQ (requests.size (), before + 1);
    EXPECT_EQ (requests.back ().query, c.query);
  }
}

TEST_F (AgentRequests, LyricsFailures)
{
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  // The bodies sent with 404, 500 and the redirect are valid answers, so the status alone has to
  // fail them, and the redirect is not followed. An answer without lines is no failure: it gives a
  // song with a line count of 0, which callers can tell from CANTILO_AGENT_FAILED.
  struct Case {
    const char *name;
    std::vector<ReplyStep> reply;
    gint result;
  } cases[] = {
      {"404", {ReplyStep::send (http_response (404, "<answer/>"))}, CANTILO_AGENT_FAILED},
      {"500", {ReplyStep::send (http_response (500, "<answer/>"))}, CANTILO_AGENT_FAILED},
      {"redirect", {ReplyStep::send ("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 9\r\n"
                                     "\r\n<answer/>")},
       CANTILO_AGENT_FAILED},
      {"not XML", {ReplyStep::send (http_response (200, "no lyrics here", "text/plain"))},
       CANTILO_AGENT_FAILED},
      {"empty body", {ReplyStep::send (http_response (200, ""))}, CANTILO_AGENT_FAILED},
      {"other root", {ReplyStep::send (http_response (200, "<ads><ad/></ads>"))},
       CANTILO_AGENT_FAILED},
      {"document type",
       {ReplyStep::send (http_response (200, "<!DOCTYPE answer [<!ENTITY e \"x\">]><answer/>"))},
       CANTILO_AGENT_FAILED},
      {"cut off", cut_off ("<answer><lyric><line>a</line></lyric></answer>"),
       CANTILO_AGENT_FAILED},
      {"empty answer", {ReplyStep::send (http_response (200, "<answer></answer>"))},
       CANTILO_AGENT_OK},
  };
  for (Case &c : cases) {
    SCOPED_TRACE (c.name);
    server.set_reply_steps (kLyricsPath, c.reply);
    SongPtr song;
    EXPECT_EQ (lyrics (meta.get (), &song), c.result);
    if (c.result == CANTILO_AGENT_OK) {
      ASSERT_NE (song, nullptr);
      EXPECT_EQ (song->line_count, 0);
    }
  }
}

/* A small server answering in HTTP/1.0, its body running to the close:
 * the lyrics and a picture ad are read as from any other. */
TEST_F (AgentRequests, AnswersInHttp10AreRead)
{
  server.set_reply (kLyricsPath, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n"
                                 "<answer><lyric><line>Only line</line></lyric></answer>");
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  SongPtr song;
  ASSERT_EQ (lyrics (meta.get (), &song), CANTILO_AGENT_OK);
  EXPECT_EQ (song->line_count, 1);

  // This answer carries no Content-Type at all, so the agent has to accept one without it.
  server.set_reply (kAdsPath, "HTTP/1.0 200 OK\r\n\r\n" +
                                  image_ad ("width=\"20\" height=\"10\"", picture_url ()));
  server.set_reply (kPicturePath, "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\n\r\n" + kPicture);
  AdPtr ad;
  ASSERT_EQ (ads (nullptr, &ad), CANTILO_AGENT_OK);
  EXPECT_EQ (cantilo_ad_get_type (ad.get ()), CANTILO_AD_TYPE_IMAGE);
  EXPECT_EQ (saved_picture (kImageFile), "png 20x10");
}

TEST_F (AgentRequests, LyricsWithoutConnection)
{
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  // Nothing listens on the refused port. A connection that cannot be made is reported as
  // CANTILO_AGENT_NO_CONNECTION, apart from the CANTILO_AGENT_FAILED of a bad answer.
  ASSERT_TRUE (cantilo_settings_set_service_host (
      ("127.0.0.1:" + std::to_string (RawHttpServer::refused_port ())).c_str ()));
  EXPECT_EQ (lyrics (meta.get ()), CANTILO_AGENT_NO_CONNECTION);

  // The agent was initialised before either change of host, so the setting is read for each
  // request and not kept from cantilo_agent_init.
  ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));
  // The status line is sent before the hold, so the connection drops in the middle of the response
  // head and not while waiting for the first byte.
  server.set_reply_steps (kLyricsPath, {ReplyStep::send ("HTTP/1.1 200 OK\r\n"),
                                        ReplyStep::wait_release (),
                                        ReplyStep::send ("\r\n<answer/>")});
  // This is request number 1 for the server, because the one above went to the refused port and
  // never reached it.
  EXPECT_EQ (with_connection_dropped (1, [&] { return lyrics (meta.get ()); }),
             CANTILO_AGENT_NO_CONNECTION);
}

TEST_F (AgentRequests, LyricsMissingArguments)
{
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  CantiloSong *song = nullptr;
  EXPECT_EQ (cantilo_agent_get_lyrics_request (nullptr, meta.get (), &song), CANTILO_AGENT_FAILED);
  EXPECT_EQ (cantilo_agent_get_lyrics_request (agent, nullptr, &song), CANTILO_AGENT_FAILED);
  EXPECT_EQ (cantilo_agent_get_lyrics_request (agent, meta.get (), nullptr), CANTILO_AGENT_FAILED);
  EXPECT_EQ (song, nullptr);
  // The arguments are checked before anything is sent.
  EXPECT_TRUE (server.requests ().empty ());
}

/* ---- ads ---- */

TEST_F (AgentRequests, AdsQueryFields)
{
  // An answer without ads makes each case end in CANTILO_AGENT_NO_AD with no picture request,
  // which leaves exactly one query per case to compare.
  server.set_reply (kAdsPath, http_response (200, "<ads/>"));
  MetaPtr full = make_meta ("Album", "A B", "T", 100);
  MetaPtr artist_only = make_meta (nullptr, "A B", nullptr, 0);
  // Unlike for lyrics, the metadata may be null and a missing title is dropped without a log
  // message. Album and user are not sent. The location goes out only when both values are
  // non-zero: 60.5 with a longitude of 0 sends neither. The values used are exact in binary
  // floating point, so six decimals print them without rounding, as 60.500000.
  struct Case {
    const MetaData *meta;
    const char *device;
    gfloat latitude, longitude;
    const char *query;
  } cases[] = {
      {full.get (), "8181", 0, 0, "num=1&artist=A%20B&title=T&device=8181"},
      {nullptr, "8181", 0, 0, "num=1&device=8181"},
      {artist_only.get (), "8181", 0, 0, "num=1&artist=A%20B&device=8181"},
      {full.get (), nullptr, 0, 0, "num=1&artist=A%20B&title=T"},
      {full.get (), "8181", 60.5f, 0, "num=1&artist=A%20B&title=T&device=8181"},
      {full.get (), "8181", 0, 24.25f, "num=1&artist=A%20B&title=T&device=8181"},
      {full.get (), "8181", 60.5f, 24.25f,
       "num=1&artist=A%20B&title=T&device=8181&latitude=60.500000&longitude=24.250000"},
      {nullptr, "8181", -33.875f, 151.25f,
       "num=1&device=8181&latitude=-33.875000&longitude=151.250000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.query);
    CantiloAgent *a = cantilo_agent_new ();
    ASSERT_TRUE (cantilo_agent_init (a, connection, c.device, "user-is-not-sent", nullptr));
    ASSERT_TRUE (cantilo_agent_set_location (a, c.latitude, c.longitude));
    size_t before = server.requests ().size ();
    CantiloAd *ad = nullptr;
    LogRecorder log;
    EXPECT_EQ (cantilo_agent_get_ads_request (a, c.meta, 296, 42, &ad), CANTILO_AGENT_NO_AD);
    EXPECT_EQ (ad, nullptr);
    EXPECT_TRUE (log.messages ().empty ());
    cantilo_agent_free (a);
    auto requests = server.requests ();
    ASSERT_EQ (requests.size (), before + 1);
    EXPECT_EQ (requests.back ().path, kAdsPath);
    EXPECT_EQ (requests.back ().query, c.query);
  }
}

/* A numeric locale whose decimal separator is a comma, built into a
 * temporary folder and used on this thread only; null when the machine
 * cannot build one. */
class CommaLocale {
public:
  // Writes a locale source holding only LC_NUMERIC, compiles it with localedef and loads the
  // result. Each step that fails returns early and leaves locale_ null, which operator bool
  // reports. The destructor still removes whatever was made by then.
  CommaLocale ()
  {
    dir_ = g_dir_make_tmp ("cantilo-locale-XXXXXX", nullptr);
    if (!dir_)
      return;
    std::string source = std::string (dir_) + "/comma.src";
    if (!g_file_set_contents (source.c_str (),
                              "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\n"
                              "grouping -1\nEND LC_NUMERIC\n",
                              -1, nullptr))
      return;
    std::string out = std::string (dir_) + "/xx_COMMA";
    // The -c option makes localedef write its output in spite of warnings, which a source with a
    // single category brings. The exit status is not looked at: if no usable locale was written,
    // newlocale below finds none and returns null.
    const gchar *argv[] = {"localedef", "-c", "-i", source.c_str (), out.c_str (), nullptr};
    gint status = -1;
    if (!g_spawn_sync (nullptr, const_cast<gchar **> (argv), nullptr,
                       static_cast<GSpawnFlags> (G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                 G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, nullptr, &status, nullptr))
      return;
    // glibc looks for the locale as a folder named xx_COMMA under LOCPATH. The variable holds for
    // the whole process, so it is set just for this one lookup.
    g_setenv ("LOCPATH", dir_, TRUE);
    {
#ifdef __SANITIZE_ADDRESS__
      /* glibc's newlocale keeps the search path it made from LOCPATH. */
      __lsan::ScopedDisabler not_ours;
#endif
      locale_ = newlocale (LC_NUMERIC_MASK, "xx_COMMA", static_cast<locale_t> (0));
    }
    g_unsetenv ("LOCPATH");
    // uselocale changes the calling thread alone, so the code under test must format its numbers
    // on this same thread.
    if (locale_)
      previous_ = uselocale (locale_);
  }
  ~CommaLocale ()
  {
    // The old locale must be back in use before this one is freed, since freeing a locale that a
    // thread still uses is undefined. previous_ is set only when locale_ is, so it is not touched
    // otherwise.
    if (locale_) {
      uselocale (previous_);
      freelocale (locale_);
    }
    if (dir_) {
      remove_tree (dir_);
      g_free (dir_);
    }
  }
  explicit operator bool () const { return locale_ != static_cast<locale_t> (0); }

private:
  /* The folder made here holds files and folders of files only. */
  static void remove_tree (const std::string &path)
  {
    // rmdir removes only empty folders, so the children go first, depth first.
    if (GDir *dir = g_dir_open (path.c_str (), 0, nullptr)) {
      while (const gchar *name = g_dir_read_name (dir)) {
        std::string child = path + "/" + name;
        if (g_file_test (child.c_str (), G_FILE_TEST_IS_DIR))
          remove_tree (child);
        else
          unlink (child.c_str ());
      }
      g_dir_close (dir);
    }
    rmdir (path.c_str ());
  }

  gchar *dir_ = nullptr;
  locale_t locale_ = static_cast<locale_t> (0);
  locale_t previous_ = static_cast<locale_t> (0);
};

TEST_F (AgentRequests, LocationIsSentWithAFullStopInAnyLocale)
{
  server.set_reply (kAdsPath, http_response (200, "<ads/>"));
  CommaLocale comma;
  if (!comma)
    GTEST_SKIP () << "no comma-decimal locale could be made here";
  // Proves that the comma is really in force on this thread. Without this check the test would
  // also pass in a locale that prints a full stop, and show nothing.
  char check[16];
  g_snprintf (check, sizeof check, "%.1f", 0.5);
  ASSERT_STREQ (check, "0,5");

  // A location formatted with plain printf rules would be sent here as "60,500000".
  ASSERT_TRUE (cantilo_agent_set_location (agent, 60.5f, -24.25f));
  EXPECT_EQ (ads (nullptr), CANTILO_AGENT_NO_AD);
  auto requests = server.requests ();
  ASSERT_EQ (requests.size (), 1u);
  EXPECT_EQ (requests[0].query, "num=1&device=8181&latitude=60.500000&longitude=-24.250000");
}

TEST_F (AgentRequests, TextAd)
{
  // The first ad has no image and so becomes a text ad. The second is a picture ad within the
  // limits, so looking at it would bring a second request, for the picture. The count at the end
  // rules that out.
  server.set_reply (kAdsPath,
                    http_response (200, "<ads><ad ad_provider=\"p\"><url>http://shop.example/</url>"
                                        "<text> Buy now </text><pixels>"
                                        "<tracking_pixel>http://t/1</tracking_pixel>"
                                        "</pixels></ad><ad><image width=\"1\" height=\"1\">" +
                                            picture_url () + "</image></ad></ads>"));
  AdPtr ad;
  ASSERT_EQ (ads (nullptr, &ad), CANTILO_AGENT_OK);
  ASSERT_NE (ad, nullptr);
  EXPECT_EQ (cantilo_ad_get_type (ad.get ()), CANTILO_AD_TYPE_TEXT);
  EXPECT_STREQ (ad->text, "Buy now");
  EXPECT_STREQ (ad->url, "http://shop.example/");
  EXPECT_STREQ (ad->ad_provider, "p");
  EXPECT_EQ (pixels_of (ad.get ()), std::vector<std::string> ({"http://t/1"}));
  EXPECT_EQ (ad->image_file, nullptr);
  EXPECT_EQ (server.requests ().size (), 1u) << "the second ad was looked at";
}

TEST_F (AgentRequests, AnswersWithoutAUsableAd)
{
  // CANTILO_AGENT_NO_AD stands for a well-formed answer with nothing to show, including an empty
  // image or a text of white space only. CANTILO_AGENT_FAILED stands for an answer that cannot be
  // used at all. The wrong root and the 404 both carry an ad with text, so the root or the status
  // alone must fail them.
  struct Case {
    const char *name;
    std::string reply;
    gint result;
  } cases[] = {
      {"no ad", http_response (200, "<ads>\n</ads>"), CANTILO_AGENT_NO_AD},
      {"empty ad", http_response (200, "<ads><ad><url>u</url><image></image></ad></ads>"),
       CANTILO_AGENT_NO_AD},
      {"blank text", http_response (200, "<ads><ad><text> \n\t</text></ad></ads>"),
       CANTILO_AGENT_NO_AD},
      {"other root", http_response (200, "<answer><ad><text>t</text></ad></answer>"),
       CANTILO_AGENT_FAILED},
      {"not XML", http_response (200, "<ads"), CANTILO_AGENT_FAILED},
      {"empty body", http_response (200, ""), CANTILO_AGENT_FAILED},
      {"404", http_response (404, "<ads><ad><text>t</text></ad></ads>"), CANTILO_AGENT_FAILED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    server.set_reply (kAdsPath, c.reply);
    EXPECT_EQ (ads (nullptr), c.result);
  }
  server.set_reply_steps (kAdsPath, cut_off ("<ads><ad><text>t</text></ad></ads>"));
  EXPECT_EQ (ads (nullptr), CANTILO_AGENT_FAILED);
}

TEST_F (AgentRequests, PictureSizeLimits)
{
  // Both limits are inclusive and checked one by one: 300 by 40 covers less area than 296 by 42
  // but is too wide. A missing, zero or negative size is refused. 4294967297 is 2 to the power 32
  // plus 1, which cut to 32 bits would become 1 and pass as the 1 by 1 picture accepted above.
  struct Case {
    const char *size;
    gint result;
  } cases[] = {
      {"width=\"296\" height=\"42\"", CANTILO_AGENT_OK},
      {"width=\"1\" height=\"1\"", CANTILO_AGENT_OK},
      {"width=\"300\" height=\"40\"", CANTILO_AGENT_NO_AD},
      {"width=\"297\" height=\"42\"", CANTILO_AGENT_NO_AD},
      {"width=\"296\" height=\"43\"", CANTILO_AGENT_NO_AD},
      {"width=\"296\"", CANTILO_AGENT_NO_AD},
      {"height=\"42\"", CANTILO_AGENT_NO_AD},
      {"", CANTILO_AGENT_NO_AD},
      {"width=\"0\" height=\"42\"", CANTILO_AGENT_NO_AD},
      {"width=\"-5\" height=\"42\"", CANTILO_AGENT_NO_AD},
      {"width=\"296\" height=\"0\"", CANTILO_AGENT_NO_AD},
      {"width=\"296\" height=\"-1\"", CANTILO_AGENT_NO_AD},
      {"width=\"4294967297\" height=\"4294967297\"", CANTILO_AGENT_NO_AD},
  };
  server.set_reply (kPicturePath, http_response (200, kPicture, "image/png"));
  for (const Case &c : cases) {
    SCOPED_TRACE (c.size);
    unlink (kImageFile);
    server.set_reply (kAdsPath, http_response (200, image_ad (c.size, picture_url ())));
    size_t before = server.requests ().size ();
    AdPtr ad;
    EXPECT_EQ (ads (nullptr, &ad), c.result);
    auto requests = server.requests ();
    if (c.result == CANTILO_AGENT_OK) {
      // One request for the ad and one for the picture. The picture served is 20 by 10 even where
      // the ad declares 1 by 1, and it is saved at its own size.
      ASSERT_EQ (requests.size (), before + 2);
      EXPECT_EQ (requests.back ().target, kPicturePath);
      EXPECT_EQ (cantilo_ad_get_type (ad.get ()), CANTILO_AD_TYPE_IMAGE);
      EXPECT_STREQ (ad->image_file, kImageFile);
      EXPECT_EQ (saved_picture (kImageFile), "png 20x10");
    } else {
      /* No download is asked for, and the text does not stand in. */
      EXPECT_EQ (requests.size (), before + 1);
      EXPECT_FALSE (file_exists (kImageFile));
    }
  }
}

TEST_F (AgentRequests, PictureDownloadFailures)
{
  std::string refused =
      "http://127.0.0.1:" + std::to_string (RawHttpServer::refused_port ()) + "/a.png";
  /* A local file named as the picture is not copied. */
  char secret[] = "/tmp/cantilo-agent-test-XXXXXX";
  // mkstemp replaces the X characters in place, which is why the name is a writable array. The
  // finished name goes into the file URL below.
  int fd = mkstemp (secret);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, "secret", 6), 6);
  close (fd);

  // This server shares the address of the service host but not its port. It would answer with a
  // good picture, so a request that did reach it could end in a saved file.
  RawHttpServer other;
  other.set_reply (kPicturePath, http_response (200, kPicture, "image/png"));

  struct Case {
    const char *name;
    std::string url;
    std::vector<ReplyStep> reply;
    gint result;
    bool picture_asked = true; /* at the service host */
  } cases[] = {
      {"404", picture_url (), {ReplyStep::send (http_response (404, kPicture))},
       CANTILO_AGENT_FAILED},
      {"empty", picture_url (), {ReplyStep::send (http_response (200, ""))}, CANTILO_AGENT_NO_AD},
      {"cut off", picture_url (), cut_off (kPicture), CANTILO_AGENT_FAILED},
      /* Only the service host's own port is open to pictures on this
       * machine; refused before a connection is tried. */
      {"refused port", refused, {}, CANTILO_AGENT_FAILED, false},
      {"other port", other.base_url () + kPicturePath, {}, CANTILO_AGENT_FAILED, false},
      {"numeric loopback", "http://2130706433:" + std::to_string (other.port ()) + kPicturePath,
       {}, CANTILO_AGENT_FAILED, false},
      {"user information", "http://ads:secret@" + server.host () + kPicturePath,
       {ReplyStep::send (http_response (200, kPicture))}, CANTILO_AGENT_FAILED, false},
      {"file", std::string ("file://") + secret, {}, CANTILO_AGENT_FAILED, false},
  };
  for (Case &c : cases) {
    SCOPED_TRACE (c.name);
    unlink (kImageFile);
    server.set_reply_steps (kPicturePath, c.reply);
    server.set_reply (kAdsPath, http_response (200, image_ad ("width=\"10\" height=\"10\"", c.url)));
    size_t before = server.requests ().size ();
    EXPECT_EQ (ads (nullptr), c.result);
    EXPECT_FALSE (file_exists (kImageFile));
    // Two requests when the picture was asked for at the service host, one when its URL was turned
    // down and only the ad request went out.
    EXPECT_EQ (server.requests ().size (), before + (c.picture_asked ? 2 : 1));
  }
  EXPECT_TRUE (other.requests ().empty ());
  unlink (secret);
}

/* A picture that is not PNG, JPEG or GIF, that declares a size far
 * beyond the ad line, or that does not decode whole, is no usable ad:
 * downloaded, refused, never saved. A true one comes out as PNG whatever
 * it came as. */
TEST_F (AgentRequests, OnlyTruePicturesOfTheAdLineAreSaved)
{
  // Each of these is served whole, with status 200 and the type image/png, so the bytes have to
  // decide and not the header.
  std::vector<cantilo_test::HostilePicture> refused = cantilo_test::hostile_pictures ();
  // At 10 by 10 it is well within the limits, which leaves the format as the reason for refusal.
  refused.push_back ({"bmp", cantilo_test::other_format_picture ("bmp", 10, 10)});
  refused.push_back ({"png far past its declared size", cantilo_test::png_picture (1000, 10)});
  refused.push_back ({"not a picture", "<html>hello</html>"});
  // The whole picture would fit the limits exactly, so the missing second half is what must refuse
  // it.
  const std::string whole = cantilo_test::noise_picture ("jpeg", 296, 42);
  refused.push_back ({"jpeg cut short", whole.substr (0, whole.size () / 2)});
  server.set_reply (kAdsPath, http_response (200, image_ad ("width=\"296\" height=\"42\"",
                                                            picture_url ())));
  for (const auto &picture : refused) {
    SCOPED_TRACE (picture.name);
    unlink (kImageFile);
    server.set_reply (kPicturePath, http_response (200, picture.bytes, "image/png"));
    size_t before = server.requests ().size ();
    EXPECT_EQ (ads (nullptr), CANTILO_AGENT_NO_AD);
    EXPECT_EQ (server.requests ().size (), before + 2);
    EXPECT_FALSE (file_exists (kImageFile));
  }

  unlink (kImageFile);
  server.set_reply (kPicturePath,
                    http_response (200, cantilo_test::gif_picture (296, 42), "image/gif"));
  AdPtr ad;
  ASSERT_EQ (ads (nullptr, &ad), CANTILO_AGENT_OK);
  EXPECT_EQ (saved_picture (kImageFile), "png 296x42");
}

TEST_F (AgentRequests, AdsWithoutConnection)
{
  ASSERT_TRUE (cantilo_settings_set_service_host (
      ("127.0.0.1:" + std::to_string (RawHttpServer::refused_port ())).c_str ()));
  EXPECT_EQ (ads (nullptr), CANTILO_AGENT_NO_CONNECTION);
  ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));

  /* Dropped during the ad request. */
  server.set_reply_steps (kAdsPath, {ReplyStep::wait_release (),
                                     ReplyStep::send (http_response (200, "<ads/>"))});
  EXPECT_EQ (with_connection_dropped (1, [&] { return ads (nullptr); }),
             CANTILO_AGENT_NO_CONNECTION);
}

TEST_F (AgentRequests, ConnectionDropsDuringThePictureDownload)
{
  server.set_reply (kAdsPath, http_response (200, image_ad ("width=\"10\" height=\"10\"",
                                                            picture_url ())));
  server.set_reply_steps (kPicturePath, {ReplyStep::wait_release (),
                                         ReplyStep::send (http_response (200, kPicture))});
  // Request 1 is for the ad and request 2 for the picture, so the drop comes while the picture is
  // awaited. The result must be CANTILO_AGENT_NO_CONNECTION, not the CANTILO_AGENT_FAILED of other
  // broken downloads, and no file may stay behind.
  EXPECT_EQ (with_connection_dropped (2, [&] { return ads (nullptr); }),
             CANTILO_AGENT_NO_CONNECTION);
  EXPECT_FALSE (file_exists (kImageFile));
}

TEST_F (AgentRequests, AdsMissingArguments)
{
  CantiloAd *ad = nullptr;
  // Null metadata is allowed for ads, so it is the missing agent here, and the missing output
  // pointer in the next call, that must fail.
  EXPECT_EQ (cantilo_agent_get_ads_request (nullptr, nullptr, 296, 42, &ad), CANTILO_AGENT_FAILED);
  EXPECT_EQ (cantilo_agent_get_ads_request (agent, nullptr, 296, 42, nullptr),
             CANTILO_AGENT_FAILED);
  EXPECT_EQ (ad, nullptr);
  EXPECT_TRUE (server.requests ().empty ());
}

/* ---- tracking pixels ---- */

TEST_F (AgentRequests, TrackingPixels)
{
  server.set_reply ("/pixel/ok", http_response (200, "GIF89a"));
  std::string base = server.base_url ();
  // The URL is passed on as it stands: its %20 must not be escaped again into %2520.
  EXPECT_EQ (cantilo_agent_send_pixels_request (agent, (base + "/pixel/ok?id=1&x=%20").c_str ()),
             CANTILO_AGENT_OK);
  /* The answer is not looked at: an unscripted path answers 404. */
  EXPECT_EQ (cantilo_agent_send_pixels_request (agent, (base + "/pixel/missing").c_str ()),
             CANTILO_AGENT_OK);
  auto requests = server.requests ();
  ASSERT_EQ (requests.size (), 2u);
  EXPECT_EQ (requests[0].target, "/pixel/ok?id=1&x=%20");
  EXPECT_EQ (requests[1].target, "/pixel/missing");

  /* Nothing else of this machine is reached, and no credentials go out. */
  RawHttpServer other;
  std::string refused = "http://127.0.0.1:" + std::to_string (RawHttpServer::refused_port ()) + "/p";
  for (const std::string &url :
       {refused, other.base_url () + "/pixel/ok", "http://0x7f.1:" + std::to_string (other.port ()) + "/p",
        "http://u:p@" + server.host () + "/pixel/ok", std::string ("file:///etc/passwd")}) {
    SCOPED_TRACE (url);
    EXPECT_EQ (cantilo_agent_send_pixels_request (agent, url.c_str ()), CANTILO_AGENT_FAILED);
    // The two functions report the same refusal differently. cantilo_agent_send_pixel keeps a URL
    // that is not allowed apart from a transfer that failed, while
    // cantilo_agent_send_pixels_request gives CANTILO_AGENT_FAILED for both.
    EXPECT_EQ (cantilo_agent_send_pixel (agent, url.c_str ()), CANTILO_AGENT_REFUSED);
  }
  EXPECT_TRUE (other.requests ().empty ());
  EXPECT_EQ (cantilo_agent_send_pixels_request (agent, nullptr), CANTILO_AGENT_FAILED);
  EXPECT_EQ (cantilo_agent_send_pixels_request (nullptr, (base + "/pixel/ok").c_str ()),
             CANTILO_AGENT_FAILED);
  EXPECT_EQ (server.requests ().size (), 2u);

  /* A failed transfer may be tried again. */
  server.set_reply_steps ("/pixel/closed", {ReplyStep::close ()});
  EXPECT_EQ (cantilo_agent_send_pixel (agent, (base + "/pixel/closed").c_str ()),
             CANTILO_AGENT_FAILED);

  server.set_reply_steps ("/pixel/slow", {ReplyStep::wait_release (),
                                          ReplyStep::send (http_response (200, ""))});
  std::string slow = base + "/pixel/slow";
  // The server has already seen ok, missing and closed, so the slow pixel is its request number 4.
  // A dropped connection is reported here as CANTILO_AGENT_FAILED, not as the
  // CANTILO_AGENT_NO_CONNECTION of the lyrics and ads requests.
  EXPECT_EQ (with_connection_dropped (4, [&] {
               return cantilo_agent_send_pixels_request (agent, slow.c_str ());
             }),
             CANTILO_AGENT_FAILED);
}

} // namespace
