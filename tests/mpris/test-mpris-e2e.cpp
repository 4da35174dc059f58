/* The whole system with a desktop player: the reference service on
 * loopback with the end-to-end library, the tests' MPRIS2 player on the
 * session bus, and the home host following it through the bridge with the
 * real module under Xvfb. The host's timed lines say what the applet drew
 * and when. */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cmath>
#include <string>
#include <vector>

#include "host-run.h"

namespace {

using cantilo_test::ChildProcess;
using cantilo_test::HostLine;
using cantilo_test::dump;

double
first (const std::vector<HostLine> &lines, const std::string &text, size_t from = 0)
{
  return cantilo_test::first_time (lines, text, from);
}

/* The synced song plays from the start: each line within a second of its
 * time; a seek in the player to 7 s brings "Five" within a second of the
 * seek, and the line after it on time from there. */
TEST (MprisEndToEnd, FollowsTheDesktopPlayerAlsoAfterASeek)
{
  gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE (address, nullptr) << "the test needs a session bus (dbus-run-session)";
  g_free (address);

  cantilo_test::ServiceRun service (CANTILO_SERVICE_PATH, E2E_DIR "/library",
                                    E2E_DIR "/ads-text");
  const std::string &host = service.host ();
  ASSERT_FALSE (host.empty ());
  std::string line;

  /* The player waits, paused at the start, until the host is up. */
  ChildProcess player ({FAKE_PLAYER_PATH, "--name", "e2e", "--artist", "E2E Band", "--title",
                 "Clockwork", "--album", "Test Bench", "--length", "40", "--trackid",
                 "/org/fake/e2e/1", "--paused"});
  ASSERT_TRUE (player.read_line (&line));
  ASSERT_EQ (line, "ready org.mpris.MediaPlayer2.e2e");

  ChildProcess home ({"xvfb-run", "-a", "-n", cantilo_test::private_x_server_number (), "-s", "-screen 0 1024x768x24", CANTILO_HOME_PATH, "--headless",
               "--player", "mpris", "--mpris-player", "e2e", "--service-host", host,
               "--quit-after", "16"});
  std::vector<HostLine> lines;
  double seek_at = -1;
  size_t seek_index = 0;
  bool played = false;
  while (home.read_line (&line)) {
    HostLine timed;
    if (!cantilo_test::parse_host_line (line, &timed))
      continue; /* not a timed line (Xvfb's own chatter) */
    lines.push_back (timed);
    const double t = timed.t;
    const std::string &text = lines.back ().text;
    if (!played && text.compare (0, 14, "player follows") == 0) {
      player.send ("play\n");
      played = true;
    }
    if (seek_at < 0 && text == "applet line 'Three for the open door' next 'Four for the creaking floor'") {
      player.send ("seek 7\n");
      seek_at = t;
      seek_index = lines.size ();
    }
  }
  EXPECT_EQ (home.wait_status (), 0);
  SCOPED_TRACE (dump (lines));

  double playing = first (lines, "player playing 'E2E Band - Clockwork'");
  ASSERT_GE (playing, 0);
  const struct {
    double at;
    const char *text;
  } before_seek[] = {{1.0, "One for the morning bell"},
                     {2.5, "Two for the kettle's spell"},
                     {4.0, "Three for the open door"}};
  for (const auto &e : before_seek) {
    SCOPED_TRACE (e.text);
    double shown = first (lines, std::string ("applet line '") + e.text + "'");
    ASSERT_GE (shown, 0);
    EXPECT_LE (std::fabs (shown - playing - e.at), 1.0);
  }
  ASSERT_GE (seek_at, 0);
  double five = first (lines, "applet line 'Five for the window pane'", seek_index);
  ASSERT_GE (five, 0);
  EXPECT_LE (five - seek_at, 1.0);
  double six = first (lines, "applet line 'Six for the passing train'", seek_index);
  ASSERT_GE (six, 0);
  EXPECT_LE (std::fabs (six - seek_at - 1.5), 1.0);
  /* "Four" was skipped over. */
  EXPECT_LT (first (lines, "applet line 'Four for the creaking floor'"), 0);
  EXPECT_GE (first (lines, "applet ad text 'Corner Bakery"), 0);
}

} // namespace
