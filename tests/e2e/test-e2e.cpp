/* The whole system, as a person runs it: the reference service on
 * loopback with a library of its own, and the home host loading the real
 * module through the desktop's loader under Xvfb, with the demo player.
 * The host's timed lines say what the applet drew and when. */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host-run.h"
#include "raw-http-server.h"

namespace {

using cantilo_test::ChildProcess;
using cantilo_test::HostLine;
using cantilo_test::dump;
using cantilo_test::index_of;

/* The reference service with the end-to-end library and these ads, and
 * the counts of its tracking pixels ("NAME COUNT" lines). */
class Service : public cantilo_test::ServiceRun {
public:
  explicit Service (const std::string &ads)
      : ServiceRun (CANTILO_SERVICE_PATH, E2E_DIR "/library", ads)
  {
  }

  std::string pixel_counts () const
  {
    GSocketClient *client = g_socket_client_new ();
    GSocketConnection *c =
        g_socket_client_connect_to_host (client, host ().c_str (), 0, nullptr, nullptr);
    std::string answer;
    if (c) {
      std::string request = "GET /status/pixels HTTP/1.1\r\nHost: " + host () +
                            "\r\nConnection: close\r\n\r\n";
      GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (c));
      g_output_stream_write_all (out, request.data (), request.size (), nullptr, nullptr, nullptr);
      GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (c));
      char buf[4096];
      gssize n;
      while ((n = g_input_stream_read (in, buf, sizeof buf, nullptr, nullptr)) > 0)
        answer.append (buf, n);
      g_object_unref (c);
    }
    g_object_unref (client);
    return answer;
  }
};

double
first (const std::vector<HostLine> &lines, const std::string &text, long from = 0)
{
  return cantilo_test::first_time (lines, text, static_cast<size_t> (from));
}

class EndToEnd : public ::testing::Test {
protected:
  void SetUp () override
  {
    dir_ = g_dir_make_tmp ("cantilo-e2e-XXXXXX", nullptr);
    ASSERT_NE (dir_, nullptr);
  }
  void TearDown () override
  {
    GDir *d = g_dir_open (dir_, 0, nullptr);
    while (const gchar *name = d ? g_dir_read_name (d) : nullptr) {
      gchar *path = g_build_filename (dir_, name, nullptr);
      g_remove (path);
      g_free (path);
    }
    if (d)
      g_dir_close (d);
    g_rmdir (dir_);
    g_free (dir_);
  }

  /* A playlist of tracks of the test library. */
  std::string playlist (const std::vector<std::string> &titles)
  {
    std::string path = std::string (dir_) + "/playlist.tsv";
    std::string text = "artist\ttitle\talbum\tduration_seconds\n";
    for (const std::string &title : titles)
      text += "E2E Band\t" + title + "\tTest Bench\t40\n";
    EXPECT_TRUE (g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr));
    return path;
  }

  /* Runs the host for `seconds` against `host`, playing `title`; react()
   * sees each timed line and may send keys. All the timed lines come
   * back. */
  using React = std::function<void (const HostLine &, ChildProcess &)>;
  std::vector<HostLine> run_home (const std::string &service_host, const std::string &title,
                                  int seconds, const React &react = nullptr)
  {
    return run_home (service_host, std::vector<std::string>{title}, seconds, react);
  }
  std::vector<HostLine> run_home (const std::string &service_host,
                                  const std::vector<std::string> &titles, int seconds,
                                  const React &react = nullptr)
  {
    ChildProcess home ({"xvfb-run", "-a", "-n", cantilo_test::private_x_server_number (), "-s",
                        "-screen 0 1024x768x24", CANTILO_HOME_PATH, "--headless", "--stdin-keys",
                        "--service-host", service_host, "--playlist", playlist (titles),
                        "--quit-after", std::to_string (seconds)});
    std::vector<HostLine> lines;
    std::string line;
    while (home.read_line (&line)) {
      HostLine timed;
      if (!cantilo_test::parse_host_line (line, &timed))
        continue; /* not a timed line (Xvfb's own chatter) */
      lines.push_back (timed);
      if (react)
        react (lines.back (), home);
    }
    EXPECT_EQ (home.wait_status (), 0);
    return lines;
  }

  gchar *dir_ = nullptr;
};

/* A synced song: the prompts while it is fetched, then each line within a
 * second of its time on the player's clock (positions are whole
 * seconds). */
TEST_F (EndToEnd, SyncedSongLinesOnTime)
{
  Service service (E2E_DIR "/ads-text");
  ASSERT_FALSE (service.host ().empty ());
  std::vector<HostLine> lines = run_home (service.host (), "Clockwork", 11);
  SCOPED_TRACE (dump (lines));

  double playing = first (lines, "player playing 'E2E Band - Clockwork'");
  ASSERT_GE (playing, 0);
  long info = index_of (lines, "applet prompt 'Retrieving song information ...'");
  ASSERT_GE (info, 0);
  const struct {
    double at;
    const char *text;
  } expected[] = {{1.0, "One for the morning bell"},  {2.5, "Two for the kettle's spell"},
                  {4.0, "Three for the open door"},   {5.5, "Four for the creaking floor"},
                  {7.0, "Five for the window pane"},  {8.5, "Six for the passing train"}};
  for (const auto &e : expected) {
    SCOPED_TRACE (e.text);
    std::string line = std::string ("applet line '") + e.text + "'";
    double shown = first (lines, line);
    ASSERT_GE (shown, 0);
    EXPECT_GT (index_of (lines, line), info);
    EXPECT_LE (std::fabs (shown - playing - e.at), 1.0);
  }
  EXPECT_GE (first (lines, "applet ad text 'Corner Bakery"), 0);
}

/* An unsynced song offers the forward arrow, and taps step it; a tap on
 * the ad reaches the service's pixel counter and asks the browser to open
 * the ad's link. */
TEST_F (EndToEnd, UnsyncedSongStepsWithTapsAndTheAdIsTapped)
{
  Service service (E2E_DIR "/ads-text");
  int step = 0;
  bool ad_drawn = false;
  std::vector<HostLine> lines =
      run_home (service.host (), "Plain Words", 8, [&] (const HostLine &l, ChildProcess &home) {
        if (l.text.compare (0, 14, "applet ad text") == 0)
          ad_drawn = true;
        if (step == 0 && l.text == "applet line 'Plain word one' arrows forward") {
          step = 1;
          home.send ("]");
        } else if (step == 1 && l.text == "applet line 'Plain word two' arrows back,forward") {
          step = 2;
          home.send ("[");
        } else if (step == 2 && l.text == "applet line 'Plain word one' arrows forward") {
          step = 3;
        }
        if (step == 3 && ad_drawn) {
          step = 4;
          home.send ("a");
        }
      });
  SCOPED_TRACE (dump (lines));
  EXPECT_EQ (step, 4);
  EXPECT_GE (first (lines, "browser open 'http://localhost/bakery'"), 0);
  EXPECT_NE (service.pixel_counts ().find ("bakery-tap 1"), std::string::npos)
      << service.pixel_counts ();
}

TEST_F (EndToEnd, MissingSongShowsNoLyrics)
{
  Service service (E2E_DIR "/ads-text");
  std::vector<HostLine> lines = run_home (service.host (), "Nowhere Found", 5);
  SCOPED_TRACE (dump (lines));
  EXPECT_GE (first (lines, "applet prompt 'No lyrics available'"), 0);
  EXPECT_LT (first (lines, "applet line"), 0);
}

/* The service is down while the network is up: the fault is the
 * service's. */
TEST_F (EndToEnd, StoppedServiceShowsServiceUnavailable)
{
  cantilo_test::RefusedPort refused;
  std::vector<HostLine> lines = run_home (refused.host (), "Clockwork", 5);
  SCOPED_TRACE (dump (lines));
  EXPECT_GE (first (lines, "applet prompt 'Service unavailable'"), 0);
  EXPECT_LT (first (lines, "applet line"), 0);
}

TEST_F (EndToEnd, PictureAdAppears)
{
  Service service (E2E_DIR "/ads-picture");
  std::vector<HostLine> lines = run_home (service.host (), "Clockwork", 5);
  SCOPED_TRACE (dump (lines));
  /* 296 x 42, centred across the applet and in the ad band. */
  EXPECT_GE (first (lines, "applet ad image 296x42 at 13,156"), 0);
}

/* Stop brings "Waiting for playback" at once; the hidden presentation
 * follows after the 20 s pause time. */
TEST_F (EndToEnd, StopThenHiddenAfterThePauseTime)
{
  Service service (E2E_DIR "/ads-text");
  bool stopped = false;
  std::vector<HostLine> lines =
      run_home (service.host (), "Clockwork", 25, [&] (const HostLine &l, ChildProcess &home) {
        if (!stopped && l.text.compare (0, 11, "applet line") == 0) {
          stopped = true;
          home.send ("s");
        }
      });
  SCOPED_TRACE (dump (lines));
  long at = index_of (lines, "host stop");
  ASSERT_GE (at, 0);
  double stop = lines[at].t;
  double waiting = first (lines, "applet prompt 'Waiting for playback'", at);
  ASSERT_GE (waiting, 0);
  EXPECT_LE (waiting - stop, 1.0);
  double hidden = first (lines, "applet hidden", at);
  ASSERT_GE (hidden, 0);
  EXPECT_NEAR (hidden - stop, 20.0, 1.0);
}

/* Lyrics added for the track that plays: the applet asks for a track's
 * lyrics once, so they appear when the host plays the track again, at the
 * place where it was. */
TEST_F (EndToEnd, PlayingAgainAsksForLyricsAddedMeanwhile)
{
  cantilo_test::ServiceRun service (CANTILO_SERVICE_PATH, dir_, E2E_DIR "/ads-text");
  ASSERT_FALSE (service.host ().empty ());
  const std::string lrc = std::string (dir_) + "/E2E Band - Written Late.lrc";
  int step = 0;
  std::vector<HostLine> lines = run_home (
      service.host (), std::vector<std::string>{"Written Late", "Neighbour"}, 8,
      [&] (const HostLine &l, ChildProcess &home) {
        if (step == 0 && l.text == "applet prompt 'No lyrics available'") {
          step = 1;
          home.send (">"); /* on to 0:10 */
        } else if (step == 1 && l.text.compare (0, 9, "host seek") == 0) {
          step = 2;
          ASSERT_TRUE (g_file_set_contents (lrc.c_str (),
                                            "[00:01.00]First written line\n"
                                            "[00:05.00]Second written line\n"
                                            "[00:30.00]Third written line\n",
                                            -1, nullptr));
          home.send ("r");
        }
      });
  SCOPED_TRACE (dump (lines));
  ASSERT_EQ (step, 2);
  long back = index_of (lines, "host replay back to 'E2E Band - Written Late' at 10 s");
  ASSERT_GE (back, 0);
  EXPECT_GE (first (lines, "applet line 'Second written line' next 'Third written line'", back),
             0);
  EXPECT_LT (first (lines, "applet line 'First written line'"), 0);
}

} // namespace
