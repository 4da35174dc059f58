/* The whole system with a desktop player: the reference service on
 * loopback with the end-to-end library, the tests' MPRIS2 player on the
 * session bus, and the home host following it through the bridge with the
 * real module under Xvfb. The host's timed lines say what the applet drew
 * and when. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <gio/gio.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

/* Where xvfb-run starts looking for a free X server number. Two runs that
 * start at once from the same number can both pick it, and one of them
 * then fails: each test process starts from a number of its own. */
inline std::string
private_server_number ()
{
  return std::to_string (200 + static_cast<int> (getpid () % 700) * 4);
}


/* A child process whose standard output is read line by line. */
class Child {
public:
  explicit Child (const std::vector<std::string> &argv)
  {
    std::vector<const gchar *> args;
    for (const std::string &a : argv)
      args.push_back (a.c_str ());
    args.push_back (nullptr);
    GError *error = nullptr;
    process_ = g_subprocess_newv (
        args.data (),
        GSubprocessFlags (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE |
                          G_SUBPROCESS_FLAGS_STDIN_PIPE),
        &error);
    EXPECT_NE (process_, nullptr) << (error ? error->message : "");
    g_clear_error (&error);
    if (process_)
      out_ = g_data_input_stream_new (g_subprocess_get_stdout_pipe (process_));
  }

  ~Child ()
  {
    if (process_) {
      g_subprocess_send_signal (process_, SIGTERM);
      g_subprocess_wait (process_, nullptr, nullptr);
    }
    g_clear_object (&out_);
    g_clear_object (&process_);
  }

  bool read_line (std::string *line)
  {
    gchar *text = out_ ? g_data_input_stream_read_line_utf8 (out_, nullptr, nullptr, nullptr)
                       : nullptr;
    if (!text)
      return false;
    *line = text;
    g_free (text);
    return true;
  }

  void send (const std::string &text)
  {
    GOutputStream *in = g_subprocess_get_stdin_pipe (process_);
    g_output_stream_write_all (in, text.data (), text.size (), nullptr, nullptr, nullptr);
    g_output_stream_flush (in, nullptr, nullptr);
  }

  int wait_status ()
  {
    g_subprocess_wait (process_, nullptr, nullptr);
    return g_subprocess_get_if_exited (process_) ? g_subprocess_get_exit_status (process_) : -1;
  }

private:
  GSubprocess *process_ = nullptr;
  GDataInputStream *out_ = nullptr;
};

struct HostLine {
  double t;
  std::string text;
};

double
first (const std::vector<HostLine> &lines, const std::string &text, size_t from = 0)
{
  for (size_t i = from; i < lines.size (); i++)
    if (lines[i].text.compare (0, text.size (), text) == 0)
      return lines[i].t;
  return -1;
}

std::string
dump (const std::vector<HostLine> &lines)
{
  std::string out;
  for (const HostLine &l : lines)
    out += std::to_string (l.t) + " " + l.text + "\n";
  return out;
}

/* The synced song plays from the start: each line within a second of its
 * time; a seek in the player to 7 s brings "Five" within a second of the
 * seek, and the line after it on time from there. */
TEST (MprisEndToEnd, FollowsTheDesktopPlayerAlsoAfterASeek)
{
  gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE (address, nullptr) << "the test needs a session bus (dbus-run-session)";
  g_free (address);

  Child service ({CANTILO_SERVICE_PATH, "--port", "0", "--library", E2E_DIR "/library", "--ads",
                  E2E_DIR "/ads-text"});
  std::string host, line;
  while (host.empty () && service.read_line (&line)) {
    auto at = line.find ("listening on http://");
    if (at != std::string::npos) {
      std::string rest = line.substr (at + 20);
      host = rest.substr (0, rest.find ('/'));
    }
  }
  ASSERT_FALSE (host.empty ());

  /* The player waits, paused at the start, until the host is up. */
  Child player ({FAKE_PLAYER_PATH, "--name", "e2e", "--artist", "E2E Band", "--title",
                 "Clockwork", "--album", "Test Bench", "--length", "40", "--trackid",
                 "/org/fake/e2e/1", "--paused"});
  ASSERT_TRUE (player.read_line (&line));
  ASSERT_EQ (line, "ready org.mpris.MediaPlayer2.e2e");

  Child home ({"xvfb-run", "-a", "-n", private_server_number (), "-s", "-screen 0 1024x768x24", CANTILO_HOME_PATH, "--headless",
               "--player", "mpris", "--mpris-player", "e2e", "--service-host", host,
               "--quit-after", "16"});
  std::vector<HostLine> lines;
  double seek_at = -1;
  size_t seek_index = 0;
  bool played = false;
  while (home.read_line (&line)) {
    char *end = nullptr;
    double t = g_ascii_strtod (line.c_str (), &end);
    if (end == line.c_str () || *end != ' ')
      continue; /* not a timed line (Xvfb's own chatter) */
    lines.push_back ({t, end + 1});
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
