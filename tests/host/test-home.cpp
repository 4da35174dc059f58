/* cantilo-home as a person or a script runs it: its command line, and
 * headless runs under the X server of the tests against a service that is
 * not there, followed through the lines it prints. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include "main-loop.h"

namespace {

/* One run of the host, bounded: it is ended and the test fails when it
 * has not exited after BOUND_MS. */
class HomeRun {
public:
  static const int BOUND_MS = 60000;

  HomeRun (const std::vector<std::string> &args, bool display)
  {
    GSubprocessLauncher *launcher = g_subprocess_launcher_new (
        GSubprocessFlags (G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE));
    if (!display)
      g_subprocess_launcher_unsetenv (launcher, "DISPLAY");
    g_subprocess_launcher_setenv (launcher, "no_proxy", "*", TRUE);
    /* Under the leak checker the host's standard error stays for real
     * findings: no list of the suppressions used. */
    std::string lsan = g_getenv ("LSAN_OPTIONS") ? g_getenv ("LSAN_OPTIONS") : "";
    lsan += std::string (lsan.empty () ? "" : ":") + "print_suppressions=0";
    g_subprocess_launcher_setenv (launcher, "LSAN_OPTIONS", lsan.c_str (), TRUE);
    stderr_path_ = std::string (g_get_tmp_dir ()) + "/cantilo-home-test-" +
                   std::to_string (getpid ()) + ".err";
    g_subprocess_launcher_set_stderr_file_path (launcher, stderr_path_.c_str ());
    std::vector<const gchar *> argv{CANTILO_HOME_PATH};
    for (const std::string &a : args)
      argv.push_back (a.c_str ());
    argv.push_back (nullptr);
    GError *error = nullptr;
    process_ = g_subprocess_launcher_spawnv (launcher, argv.data (), &error);
    g_object_unref (launcher);
    if (!process_) {
      ADD_FAILURE () << error->message;
      g_error_free (error);
      return;
    }
    out_ = g_data_input_stream_new (g_subprocess_get_stdout_pipe (process_));
  }

  ~HomeRun ()
  {
    if (out_)
      g_object_unref (out_);
    if (process_)
      g_object_unref (process_);
    g_remove (stderr_path_.c_str ());
  }

  /* Keys for the host's standard input. */
  void send (const std::string &keys)
  {
    GOutputStream *in = g_subprocess_get_stdin_pipe (process_);
    EXPECT_TRUE (g_output_stream_write_all (in, keys.data (), keys.size (), nullptr, nullptr,
                                            nullptr));
    g_output_stream_flush (in, nullptr, nullptr);
  }

  /* Reads the output until the host has exited; on_line sees each line as
   * it comes. */
  void wait (std::function<void (HomeRun &, const std::string &)> on_line = {})
  {
    if (!process_)
      return;
    on_line_ = std::move (on_line);
    read_next ();
    g_subprocess_wait_async (process_, nullptr, on_exit, this);
    bool done = cantilo_test::run_main_loop_until ([this] { return exited_ && eof_; }, BOUND_MS);
    if (!done) {
      ADD_FAILURE () << "cantilo-home has not finished; ending it";
      g_subprocess_force_exit (process_);
      cantilo_test::run_main_loop_until ([this] { return exited_ && eof_; }, BOUND_MS);
    }
    status = g_subprocess_get_if_exited (process_) ? g_subprocess_get_exit_status (process_) : -1;
    gchar *text = nullptr;
    if (g_file_get_contents (stderr_path_.c_str (), &text, nullptr, nullptr)) {
      err = text;
      g_free (text);
    }
  }

  int status = -1;
  std::vector<std::string> lines; /* standard output */
  std::string err;

private:
  void read_next ()
  {
    g_data_input_stream_read_line_async (out_, G_PRIORITY_DEFAULT, nullptr, on_line, this);
  }

  static void on_line (GObject *, GAsyncResult *result, gpointer data)
  {
    auto *self = static_cast<HomeRun *> (data);
    gchar *line = g_data_input_stream_read_line_finish_utf8 (self->out_, result, nullptr, nullptr);
    if (!line) {
      self->eof_ = true;
      return;
    }
    self->lines.push_back (line);
    g_free (line);
    if (self->on_line_)
      self->on_line_ (*self, self->lines.back ());
    self->read_next ();
  }

  static void on_exit (GObject *, GAsyncResult *result, gpointer data)
  {
    auto *self = static_cast<HomeRun *> (data);
    g_subprocess_wait_finish (self->process_, result, nullptr);
    self->exited_ = true;
  }

  GSubprocess *process_ = nullptr;
  GDataInputStream *out_ = nullptr;
  std::string stderr_path_;
  std::function<void (HomeRun &, const std::string &)> on_line_;
  bool exited_ = false, eof_ = false;
};

bool
contains (const std::string &text, const std::string &part)
{
  return text.find (part) != std::string::npos;
}

TEST (HomeOptions, HelpListsEveryOption)
{
  HomeRun run ({"--help"}, false);
  run.wait ();
  EXPECT_EQ (run.status, 0);
  std::string help;
  for (const std::string &line : run.lines)
    help += line + "\n";
  for (const char *option :
       {"--player=NAME", "--playlist=FILE", "--no-autoplay", "--service-host=HOST[:PORT]",
        "--community-host=HOST", "--theme-dir=DIR", "--module=PATH", "--fontconfig=FILE",
        "--quit-after=SECONDS", "--headless", "--stdin-keys", "--screenshots=DIR",
        "--shot-at=SECONDS,...", "--shot-on-change", "--mpris-player=NAME",
        "--network=test|real"})
    EXPECT_TRUE (contains (help, option)) << option << " is not in:\n" << help;
}

/* Mistakes on the command line end the host before it opens the display
 * (the runs have none): usage errors with status 2, files it cannot use
 * with status 1, each with its reason and nothing on standard output. */
TEST (HomeOptions, MistakesEndTheHostWithTheirReason)
{
  struct Case {
    std::vector<std::string> args;
    int status;
    const char *reason;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "cantilo-home: Unknown option --bogus"},
      {{"--headless", "now"}, 2, "cantilo-home: unexpected argument 'now'"},
      {{"--mpris-player", "vlc"}, 2, "cantilo-home: --mpris-player needs --player mpris"},
      {{"--player", "radio"}, 2, "cantilo-home: unknown player 'radio' (demo or mpris)"},
      {{"--network", "bogus"}, 2, "cantilo-home: unknown network 'bogus' (test or real)"},
      {{"--quit-after", "soon"}, 2, "--quit-after needs a time in seconds, not 'soon'"},
      {{"--quit-after", "-1"}, 2, "--quit-after needs a time in seconds, not '-1'"},
      {{"--screenshots", "/tmp", "--shot-at", "1,x"}, 2,
       "--shot-at needs times in seconds separated by commas, not '1,x'"},
      {{"--shot-at", "1"}, 2, "--shot-at needs --screenshots DIR"},
      {{"--shot-on-change"}, 2, "--shot-on-change needs --screenshots DIR"},
      {{"--playlist", "/nonexistent/playlist.tsv"}, 1, "cannot read the playlist"},
      {{"--module", "/nonexistent/module.so"}, 1, "cannot load the module /nonexistent/module.so"},
      {{"--service-host", "http://example.org/"}, 2,
       "--service-host: the module refuses 'http://example.org/'"},
      {{"--community-host", "a b"}, 2, "--community-host: the module refuses 'a b'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.args[0] + (c.args.size () > 1 ? " " + c.args[1] : ""));
    std::vector<std::string> args = c.args;
    args.insert (args.end (), {"--playlist", CANTILO_HOME_TEST_PLAYLIST});
    if (c.args[0] == "--playlist")
      args.resize (2);
    HomeRun run (args, false);
    run.wait ();
    EXPECT_EQ (run.status, c.status);
    EXPECT_TRUE (contains (run.err, c.reason)) << run.err;
    EXPECT_TRUE (run.lines.empty ()) << run.lines.front ();
  }
}

/* Without a display the host says how to run it without a screen; before
 * that it warns, once, of theme pictures the applet would be drawn
 * without. */
TEST (HomeOptions, WithoutADisplayPointsToXvfbAndWarnsOfAMissingTheme)
{
  gchar *empty = g_dir_make_tmp ("cantilo-theme-XXXXXX", nullptr);
  ASSERT_NE (empty, nullptr);
  const struct {
    std::string theme_dir;
    std::string warning;
  } cases[] = {
      {"/nonexistent/theme",
       "warning: the theme folder /nonexistent/theme does not exist: the applet is drawn "
       "without its background and arrows"},
      {empty, std::string ("warning: the theme folder ") + empty +
                  " has no cantilo_applet.png, cantilo_applet_trans.png, cantilo_arrow_back.png, "
                  "cantilo_arrow_forward.png"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.theme_dir);
    HomeRun run ({"--headless", "--playlist", CANTILO_HOME_TEST_PLAYLIST, "--theme-dir",
                  c.theme_dir},
                 false);
    run.wait ();
    EXPECT_EQ (run.status, 1);
    size_t at = run.err.find (c.warning);
    EXPECT_NE (at, std::string::npos) << run.err;
    EXPECT_EQ (run.err.find (c.warning, at + 1), std::string::npos) << run.err;
    EXPECT_TRUE (contains (run.err, "cannot open the display: DISPLAY is not set")) << run.err;
    EXPECT_TRUE (contains (run.err, "xvfb-run -a")) << run.err;
  }
  g_rmdir (empty);
  g_free (empty);
}

/* A line as "SUBJECT REST" without its time, after checking that it starts
 * with seconds and one decimal. */
std::string
untimed (const std::string &line, double *seconds)
{
  gchar *end = nullptr;
  *seconds = g_ascii_strtod (line.c_str (), &end);
  size_t time_length = size_t (end - line.c_str ());
  bool timed = time_length >= 3 && line[time_length - 2] == '.' && line[time_length] == ' ';
  EXPECT_TRUE (timed) << line;
  return timed ? line.substr (time_length + 1) : line;
}

/* The lines without their times, checked to run forwards in time. */
std::vector<std::string>
untimed_lines (const std::vector<std::string> &lines)
{
  std::vector<std::string> out;
  double last = 0;
  for (const std::string &line : lines) {
    double t = 0;
    out.push_back (untimed (line, &t));
    EXPECT_GE (t, last) << line;
    last = t;
  }
  return out;
}

/* Whether expected appear in lines in this order (with others between). */
::testing::AssertionResult
in_order (const std::vector<std::string> &lines, const std::vector<std::string> &expected)
{
  size_t at = 0;
  for (const std::string &line : lines) {
    if (at < expected.size () && line == expected[at])
      at++;
  }
  if (at == expected.size ())
    return ::testing::AssertionSuccess ();
  std::string all;
  for (const std::string &line : lines)
    all += "\n  " + line;
  return ::testing::AssertionFailure () << "'" << expected[at] << "' is missing in order from:"
                                        << all;
}

bool
is_prompt_of_no_service (const std::string &line)
{
  return line == "applet prompt 'Service unavailable'" ||
         line == "applet prompt 'No connection'";
}

/* A loopback port that nothing listens on. */
guint16
closed_port ()
{
  GSocket *socket =
      g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress *loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
  GSocketAddress *any = g_inet_socket_address_new (loopback, 0);
  g_socket_bind (socket, any, FALSE, nullptr);
  GSocketAddress *bound = g_socket_get_local_address (socket, nullptr);
  guint16 port = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
  g_object_unref (bound);
  g_object_unref (any);
  g_object_unref (loopback);
  g_socket_close (socket, nullptr);
  g_object_unref (socket);
  return port;
}

class HomeHeadless : public ::testing::Test {
protected:
  void SetUp () override
  {
    if (!g_getenv ("DISPLAY"))
      GTEST_SKIP () << "no X display";
    dir = g_dir_make_tmp ("cantilo-home-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    service = "127.0.0.1:" + std::to_string (closed_port ());
  }

  void TearDown () override
  {
    if (!dir)
      return;
    GDir *d = g_dir_open (dir, 0, nullptr);
    while (const gchar *name = d ? g_dir_read_name (d) : nullptr) {
      gchar *path = g_build_filename (dir, name, nullptr);
      g_remove (path);
      g_free (path);
    }
    if (d)
      g_dir_close (d);
    g_rmdir (dir);
    g_free (dir);
  }

  gchar *dir = nullptr;
  std::string service;
};

/* Against no service the applet goes from waiting to shown and ends on the
 * prompt of a service that cannot be had, with no lyric line; every line
 * is timed, and the screenshots are the applet's size with its translucent
 * corners over the wallpaper. */
TEST_F (HomeHeadless, AgainstNoService)
{
  HomeRun run ({"--headless", "--playlist", CANTILO_HOME_TEST_PLAYLIST, "--service-host", service,
                "--quit-after", "3", "--screenshots", dir, "--shot-on-change", "--shot-at", "2.5"},
               true);
  run.wait ();
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (run.err, "");

  std::vector<std::string> lines = untimed_lines (run.lines);
  EXPECT_TRUE (in_order (lines, {
                                    "host desktop on",
                                    "host play",
                                    "player transitioning",
                                    "player playing 'Harbour Lights - Morning Tide'",
                                    "applet hidden",
                                    "applet prompt 'Waiting for playback'",
                                    "applet ad none",
                                    "applet shown",
                                    "applet prompt 'Retrieving song information ...'",
                                }));
  size_t last_prompt = lines.size ();
  for (size_t i = 0; i < lines.size (); i++) {
    EXPECT_FALSE (g_str_has_prefix (lines[i].c_str (), "applet line")) << lines[i];
    if (g_str_has_prefix (lines[i].c_str (), "applet prompt"))
      last_prompt = i;
  }
  ASSERT_LT (last_prompt, lines.size ());
  EXPECT_TRUE (is_prompt_of_no_service (lines[last_prompt])) << lines[last_prompt];
  EXPECT_EQ (lines.back (), "host quit");

  /* A screenshot follows the last change, and one was taken at 2.5 s. */
  std::vector<std::string> shots;
  bool shot_after_last_change = false;
  for (const std::string &line : lines) {
    if (g_str_has_prefix (line.c_str (), "shot '")) {
      shots.push_back (line.substr (6, line.size () - 7));
      shot_after_last_change = true;
    } else if (g_str_has_prefix (line.c_str (), "applet ")) {
      shot_after_last_change = false;
    }
  }
  EXPECT_TRUE (shot_after_last_change);
  ASSERT_GE (shots.size (), 2u);
  EXPECT_EQ (shots.front (), std::string (dir) + "/applet-001.png");
  for (const std::string &shot : shots) {
    SCOPED_TRACE (shot);
    GdkPixbuf *picture = gdk_pixbuf_new_from_file (shot.c_str (), nullptr);
    ASSERT_NE (picture, nullptr);
    EXPECT_EQ (gdk_pixbuf_get_width (picture), 323);
    EXPECT_EQ (gdk_pixbuf_get_height (picture), 203);
    /* The rounded corner lets the wallpaper (#528cb8) through. */
    const guchar *corner = gdk_pixbuf_get_pixels (picture);
    EXPECT_EQ (corner[0], 82);
    EXPECT_EQ (corner[1], 140);
    EXPECT_EQ (corner[2], 184);
    /* The applet itself covers the middle. */
    const guchar *middle = gdk_pixbuf_get_pixels (picture) +
                           101 * gdk_pixbuf_get_rowstride (picture) +
                           161 * gdk_pixbuf_get_n_channels (picture);
    EXPECT_FALSE (middle[0] == 82 && middle[1] == 140 && middle[2] == 184);
    g_object_unref (picture);
  }
}

/* A screenshot folder alone gets a picture at every change. */
TEST_F (HomeHeadless, ScreenshotFolderAloneGetsEveryChange)
{
  HomeRun run ({"--headless", "--playlist", CANTILO_HOME_TEST_PLAYLIST, "--service-host", service,
                "--quit-after", "2", "--screenshots", dir},
               true);
  run.wait ();
  EXPECT_EQ (run.status, 0);
  std::vector<std::string> lines = untimed_lines (run.lines);
  size_t changes = 0, shots = 0;
  for (const std::string &line : lines) {
    changes += g_str_has_prefix (line.c_str (), "applet ");
    shots += g_str_has_prefix (line.c_str (), "shot '");
  }
  EXPECT_GT (changes, 0u);
  EXPECT_GT (shots, 0u);
  EXPECT_TRUE (g_file_test ((std::string (dir) + "/applet-001.png").c_str (), G_FILE_TEST_EXISTS));
}

/* Keys from standard input drive the player: next, a seek, stop, quit,
 * each followed by what the player announces. */
TEST_F (HomeHeadless, KeysFromStandardInput)
{
  HomeRun run ({"--headless", "--stdin-keys", "--playlist", CANTILO_HOME_TEST_PLAYLIST,
                "--service-host", service},
               true);
  bool next_sent = false;
  run.wait ([&next_sent] (HomeRun &r, const std::string &line) {
    double t = 0;
    std::string what = untimed (line, &t);
    if (is_prompt_of_no_service (what) && !next_sent) {
      next_sent = true;
      r.send ("n");
    }
    else if (what == "player track 2/3 'The Lanterns - Paper Boats'")
      r.send (">s");
    else if (what == "player stopped")
      r.send ("q");
  });
  EXPECT_EQ (run.status, 0);
  EXPECT_EQ (run.err, "");
  EXPECT_TRUE (in_order (untimed_lines (run.lines),
                         {"player playing 'Harbour Lights - Morning Tide'", "host next",
                          "player track 2/3 'The Lanterns - Paper Boats'", "host seek 10",
                          "host stop", "player stopped", "host quit"}));
}

} // namespace
