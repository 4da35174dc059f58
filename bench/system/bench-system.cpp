/* The whole system on loopback: cantilo-service on 127.0.0.1 with a library
 * of generated synced songs, the applet module loaded through the desktop's
 * plugin loader as cantilo-home loads it, and the demo player.
 *
 *   bench-system [--changes N] [--dwell MS] [--cpu-seconds S]
 *
 * It prints one table of three figures:
 *
 * - Track change to first lyric line drawn, in this process: for each of N
 *   track changes (mafw_demo_player_next while playing, each to a song the
 *   applet has not loaded yet) the wall time from the call to the end of the
 *   first expose of the applet window, over the lyric label, after which the
 *   label shows that song's first line. Median, 99th percentile (nearest
 *   rank), minimum and maximum. The very first play, which also makes the
 *   first connection and fetches the first ad, is shown apart.
 * - Resident memory (VmRSS, VmHWM) while synced lyrics show: of a
 *   cantilo-home child (headless, against the same service), and of this
 *   process with the module in it, both after warm-up.
 * - CPU time of that cantilo-home child over a window of synced display,
 *   scaled to a minute: from its process CPU clock (nanoseconds), with
 *   utime + stime of /proc/PID/stat (clock ticks) beside it. The X server's
 *   work of drawing is its own and not counted.
 *
 * A plain program rather than a benchmark loop: the figures are a
 * distribution over a fixed number of real track changes and readings of
 * a second process, not an operation repeated until its time is stable.
 *
 * It needs an X display (the applet is a real window); bench/system/run
 * starts a virtual one when there is none. Every child has its own time
 * limit as well, so nothing outlives a crash of this program for long. */
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>

#include "applet-module.h"
#include "stats.h"
#include <mafw-demo.h>

extern char **environ;

namespace {

const char ARTIST[] = "Bench Ensemble";
const int LINE_GAP_MS = 2000;
const int SONG_SECONDS = 180;
const int LONG_SONG_SECONDS = 300; /* the host's song: longer than its window */
const gint64 CHANGE_DEADLINE_US = 10 * G_USEC_PER_SEC;
const gint64 START_DEADLINE_US = 20 * G_USEC_PER_SEC;

/* ---- songs, files and children ---------------------------------------- */

std::string
song_title (int i)
{
  gchar *t = g_strdup_printf ("Song %03d", i);
  std::string s = t;
  g_free (t);
  return s;
}

std::string
first_line (const std::string &title)
{
  return title + " begins here";
}

bool
write_file (const std::string &path, const std::string &text)
{
  GError *error = nullptr;
  if (!g_file_set_contents (path.c_str (), text.data (), gssize (text.size ()), &error)) {
    std::fprintf (stderr, "bench-system: %s\n", error->message);
    g_error_free (error);
    return false;
  }
  return true;
}

/* A synced .lrc file: a line every LINE_GAP_MS from 0 on. */
bool
write_song (const std::string &library, const std::string &title, int seconds)
{
  std::string text = "[ar:" + std::string (ARTIST) + "]\n[ti:" + title + "]\n";
  int lines = seconds * 1000 / LINE_GAP_MS;
  for (int k = 0; k < lines; k++) {
    int ms = k * LINE_GAP_MS;
    gchar *tag = g_strdup_printf ("[%02d:%02d.%02d]", ms / 60000, ms / 1000 % 60, ms % 1000 / 10);
    text += tag;
    text += k == 0 ? first_line (title) : title + ", line " + std::to_string (k + 1);
    text += "\n";
    g_free (tag);
  }
  return write_file (library + "/" + ARTIST + " - " + title + ".lrc", text);
}

void
remove_tree (const std::string &path)
{
  if (g_file_test (path.c_str (), G_FILE_TEST_IS_DIR) &&
      !g_file_test (path.c_str (), G_FILE_TEST_IS_SYMLINK)) {
    if (GDir *dir = g_dir_open (path.c_str (), 0, nullptr)) {
      while (const gchar *name = g_dir_read_name (dir))
        remove_tree (path + "/" + name);
      g_dir_close (dir);
    }
  }
  g_remove (path.c_str ());
}

std::string
read_all (const std::string &path)
{
  gchar *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
    return "";
  std::string s (text, length);
  g_free (text);
  return s;
}

/* A child process with its standard output and error in a log file. The
 * destructor stops it (SIGTERM, then SIGKILL) if it still runs. */
class Child {
public:
  Child (const std::vector<std::string> &argv, const std::string &log) : log_ (log)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, log.c_str (), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    std::vector<char *> args;
    for (const auto &a : argv)
      args.push_back (const_cast<char *> (a.c_str ()));
    args.push_back (nullptr);
    int error = posix_spawn (&pid_, args[0], &actions, nullptr, args.data (), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (error) {
      std::fprintf (stderr, "bench-system: cannot start %s: %s\n", args[0], g_strerror (error));
      pid_ = -1;
    }
  }
  ~Child () { stop (); }
  Child (const Child &) = delete;
  Child &operator= (const Child &) = delete;

  pid_t pid () const { return pid_; }
  std::string output () const { return read_all (log_); }

  bool
  running ()
  {
    if (pid_ <= 0)
      return false;
    int status = 0;
    if (waitpid (pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }

  /* Waits until the log holds a line with text, up to timeout_us. */
  bool
  wait_for (const std::string &text, gint64 timeout_us)
  {
    gint64 end = g_get_monotonic_time () + timeout_us;
    while (g_get_monotonic_time () < end) {
      if (output ().find (text) != std::string::npos)
        return true;
      if (!running ())
        return output ().find (text) != std::string::npos;
      g_usleep (10000);
    }
    return false;
  }

  void
  stop ()
  {
    if (!running ())
      return;
    kill (pid_, SIGTERM);
    for (int i = 0; i < 500 && running (); i++)
      g_usleep (10000);
    if (running ()) {
      kill (pid_, SIGKILL);
      waitpid (pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
  std::string log_;
};

/* ---- /proc --------------------------------------------------------------- */

struct Memory {
  long rss_kib = -1, hwm_kib = -1, anon_kib = -1;
};

Memory
read_memory (const std::string &status_path)
{
  Memory m;
  std::ifstream in (status_path);
  std::string line;
  while (std::getline (in, line)) {
    long *field = line.rfind ("VmRSS:", 0) == 0     ? &m.rss_kib
                  : line.rfind ("VmHWM:", 0) == 0   ? &m.hwm_kib
                  : line.rfind ("RssAnon:", 0) == 0 ? &m.anon_kib
                                                    : nullptr;
    if (field)
      *field = std::strtol (line.c_str () + line.find (':') + 1, nullptr, 10);
  }
  return m;
}

/* utime + stime of a process (all its threads, ended ones included), in
 * clock ticks; -1 when it cannot be read. */
long long
read_cpu_ticks (pid_t pid)
{
  std::string stat = read_all ("/proc/" + std::to_string (pid) + "/stat");
  size_t close = stat.rfind (')');
  if (close == std::string::npos)
    return -1;
  std::istringstream fields (stat.substr (close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  /* After the name: state is field 3, utime 14 and stime 15. */
  for (int i = 3; i <= 15 && fields >> field; i++) {
    if (i == 14)
      utime = std::atoll (field.c_str ());
    else if (i == 15)
      stime = std::atoll (field.c_str ());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

/* The CPU time of a process to the nanosecond, ended threads included
 * (its process CPU clock); -1 when it cannot be read. */
gint64
read_cpu_ns (pid_t pid)
{
  clockid_t clock;
  struct timespec ts;
  if (clock_getcpuclockid (pid, &clock) != 0 || clock_gettime (clock, &ts) != 0)
    return -1;
  return gint64 (ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

/* ---- the module in this process ------------------------------------------ */

using Module = cantilo_bench::AppletModule;

/* Waits, on the main loop, for the lyric label to show a text after an
 * expose of the applet window that covers it. */
struct DrawWatch {
  const Module *module = nullptr;
  GtkWidget *label = nullptr;
  GMainLoop *loop = nullptr;
  std::string expected;
  bool waiting = false;
  gint64 drawn_at = 0;

  static gboolean
  on_expose (GtkWidget *widget, GdkEventExpose *event, gpointer data)
  {
    auto *self = static_cast<DrawWatch *> (data);
    if (!self->waiting || event->window != gtk_widget_get_window (widget))
      return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation (self->label, &a);
    GdkRectangle box = {a.x, a.y, a.width, a.height};
    if (gdk_region_rect_in (event->region, &box) == GDK_OVERLAP_RECTANGLE_OUT)
      return FALSE;
    gchar *text = self->module->dup_text (self->label);
    bool shown = self->expected == text;
    g_free (text);
    if (shown) {
      self->drawn_at = g_get_monotonic_time ();
      self->waiting = false;
      g_main_loop_quit (self->loop);
    }
    return FALSE;
  }

  static gboolean
  on_deadline (gpointer data)
  {
    g_main_loop_quit (static_cast<GMainLoop *> (data));
    return G_SOURCE_REMOVE;
  }

  /* Runs the main loop until text is drawn (its time, in microseconds of
   * the monotonic clock) or until the deadline (0). */
  gint64
  run_until_drawn (const std::string &text, gint64 deadline_us)
  {
    expected = text;
    waiting = true;
    drawn_at = 0;
    guint timer = g_timeout_add (guint (deadline_us / 1000), on_deadline, loop);
    g_main_loop_run (loop);
    if (waiting)
      waiting = false;
    else
      g_source_remove (timer);
    return drawn_at;
  }

  /* Runs the main loop for ms milliseconds. */
  void
  idle_for (guint ms)
  {
    g_timeout_add (ms, on_deadline, loop);
    g_main_loop_run (loop);
  }
};

using cantilo_bench::median;
using cantilo_bench::percentile;

struct LatencyResult {
  double cold_ms = -1;
  std::vector<double> ms; /* one per change that was drawn */
  int missed = 0;
  Memory memory;
};

/* The track changes in this process. FALSE when the applet could not be
 * set up or the first play never showed its lyrics. */
bool
measure_changes (const std::string &service_host, int changes, guint dwell_ms,
                 LatencyResult *out)
{
  Module module;
  GType type = cantilo_bench::load_applet_module ("bench-system", CANTILO_BENCH_MODULE, &module);
  if (!type)
    return false;
  if (!module.set_theme_dir (CANTILO_BENCH_THEME_DIR) ||
      !module.set_service_host (service_host.c_str ())) {
    std::fprintf (stderr, "bench-system: the module refuses its settings\n");
    return false;
  }
  /* The platform font family maps through our font configuration, which
   * has to be in place before GTK starts fontconfig. */
  g_setenv ("FONTCONFIG_FILE", CANTILO_BENCH_FONTCONFIG_FILE, TRUE);
  if (!gtk_init_check (nullptr, nullptr)) {
    std::fprintf (stderr, "bench-system: cannot open the display\n");
    return false;
  }

  std::vector<std::string> titles;
  for (int i = 0; i <= changes; i++)
    titles.push_back (song_title (i));
  std::vector<MafwDemoTrack> tracks;
  for (const auto &t : titles)
    tracks.push_back ({ARTIST, t.c_str (), nullptr, SONG_SECONDS});
  MafwDemoPlayer *player = mafw_demo_player_new (tracks.data (), guint (tracks.size ()), nullptr);
  if (!player || !mafw_demo_player_add_to_registry (player)) {
    std::fprintf (stderr, "bench-system: cannot set up the demo player\n");
    mafw_demo_player_free (player);
    return false;
  }

  GtkWidget *applet = GTK_WIDGET (g_object_new (type, nullptr));
  GtkWidget *label = cantilo_bench::lyric_label ("bench-system", applet, module);
  if (!label) {
    gtk_widget_destroy (applet);
    mafw_demo_player_free (player);
    return false;
  }

  DrawWatch watch;
  watch.module = &module;
  watch.label = label;
  watch.loop = g_main_loop_new (nullptr, FALSE);
  g_signal_connect_after (applet, "expose-event", G_CALLBACK (DrawWatch::on_expose), &watch);
  gtk_window_move (GTK_WINDOW (applet), 40, 40);
  gtk_widget_show (applet);
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);

  bool ok = true;
  gint64 start = g_get_monotonic_time ();
  mafw_demo_player_play (player);
  gint64 drawn = watch.run_until_drawn (first_line (titles[0]), START_DEADLINE_US);
  if (!drawn) {
    std::fprintf (stderr, "bench-system: the first song's lyrics never showed\n");
    ok = false;
  } else {
    out->cold_ms = double (drawn - start) / 1000;
    for (int i = 1; i <= changes; i++) {
      watch.idle_for (dwell_ms);
      start = g_get_monotonic_time ();
      mafw_demo_player_next (player);
      drawn = watch.run_until_drawn (first_line (titles[size_t (i)]), CHANGE_DEADLINE_US);
      if (drawn)
        out->ms.push_back (double (drawn - start) / 1000);
      else
        out->missed++;
    }
    /* Memory once the last song has shown a few lines. */
    watch.idle_for (5000);
    out->memory = read_memory ("/proc/self/status");
  }

  mafw_demo_player_stop (player);
  gtk_widget_destroy (applet);
  mafw_demo_player_free (player);
  /* What the teardown left queued. */
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
  g_main_loop_unref (watch.loop);
  return ok;
}

/* ---- cantilo-home as a child --------------------------------------------- */

struct HostResult {
  Memory memory;
  double window_s = 0;
  double cpu_ms = 0;       /* from the process CPU clock */
  double cpu_ticks_ms = 0; /* from utime + stime */
  int lines_drawn = 0;
  long tick_ms = 0;
};

int
count (const std::string &text, const std::string &what)
{
  int n = 0;
  for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
    n++;
  return n;
}

bool
measure_host (const std::string &service_host, const std::string &playlist,
              const std::string &log, const std::string &title, double window_s,
              HostResult *out)
{
  /* Its own limit in case this program dies before it stops it. */
  gchar *limit = g_strdup_printf ("%.0f", window_s + 60);
  Child home ({CANTILO_BENCH_HOME, "--headless", "--service-host", service_host, "--playlist",
               playlist, "--quit-after", limit},
              log);
  g_free (limit);
  const std::string lyric = "applet line '";
  if (!home.wait_for (lyric + first_line (title) + "'", START_DEADLINE_US)) {
    std::fprintf (stderr, "bench-system: cantilo-home never showed the song's lyrics:\n%s",
                  home.output ().c_str ());
    return false;
  }
  /* Warm-up: the first ad and a few lines. */
  g_usleep (3 * G_USEC_PER_SEC);

  int lines_before = count (home.output (), lyric);
  long long ticks_before = read_cpu_ticks (home.pid ());
  gint64 ns_before = read_cpu_ns (home.pid ());
  gint64 t0 = g_get_monotonic_time ();
  g_usleep (gulong (window_s * G_USEC_PER_SEC));
  long long ticks_after = read_cpu_ticks (home.pid ());
  gint64 ns_after = read_cpu_ns (home.pid ());
  gint64 t1 = g_get_monotonic_time ();
  out->memory = read_memory ("/proc/" + std::to_string (home.pid ()) + "/status");
  out->lines_drawn = count (home.output (), lyric) - lines_before;
  if (ticks_before < 0 || ticks_after < 0 || ns_before < 0 || ns_after < 0 ||
      !home.running ()) {
    std::fprintf (stderr, "bench-system: cantilo-home ended during the window:\n%s",
                  home.output ().c_str ());
    return false;
  }
  out->tick_ms = 1000 / sysconf (_SC_CLK_TCK);
  out->window_s = double (t1 - t0) / G_USEC_PER_SEC;
  out->cpu_ticks_ms =
      double (ticks_after - ticks_before) * 1000.0 / double (sysconf (_SC_CLK_TCK));
  out->cpu_ms = double (ns_after - ns_before) / 1e6;
  home.stop ();
  return true;
}

} // namespace

int
main (int argc, char **argv)
{
  gint changes = 100, dwell_ms = 300;
  gdouble cpu_seconds = 30;
  const GOptionEntry entries[] = {
      {"changes", 0, 0, G_OPTION_ARG_INT, &changes,
       "Track changes to time, 50 to 1000 (default 100)", "N"},
      {"dwell", 0, 0, G_OPTION_ARG_INT, &dwell_ms,
       "Milliseconds of display between a song's first line and the next change, 0 to 10000 "
       "(default 300)",
       "MS"},
      {"cpu-seconds", 0, 0, G_OPTION_ARG_DOUBLE, &cpu_seconds,
       "Length of cantilo-home's CPU window, 5 to 120 seconds (default 30)", "S"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new ("- Cantilo through the whole system");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse (context, &argc, &argv, &error);
  g_option_context_free (context);
  if (!parsed || changes < 50 || changes > 1000 || dwell_ms < 0 || dwell_ms > 10000 ||
      !(cpu_seconds >= 5 && cpu_seconds <= 120)) {
    std::fprintf (stderr, "bench-system: %s\n",
                  error ? error->message : "an option is out of its range (see --help)");
    g_clear_error (&error);
    return 2;
  }

  gchar *tmp = g_dir_make_tmp ("cantilo-bench-XXXXXX", &error);
  if (!tmp) {
    std::fprintf (stderr, "bench-system: %s\n", error->message);
    g_error_free (error);
    return 1;
  }
  const std::string dir = tmp;
  g_free (tmp);
  const std::string library = dir + "/library", ads = dir + "/ads";
  g_mkdir (library.c_str (), 0755);
  g_mkdir (ads.c_str (), 0755);

  /* A song per change and the first one, and a long one for the host. A
   * text ad: a picture ad would also write the module's fixed picture file
   * in /tmp, which other runs on this machine share. */
  bool ok = true;
  for (int i = 0; i <= changes && ok; i++)
    ok = write_song (library, song_title (i), SONG_SECONDS);
  const std::string long_title = "Long Song";
  ok = ok && write_song (library, long_title, LONG_SONG_SECONDS);
  ok = ok && write_file (ads + "/bench.ad",
                         "[Ad]\nText=Bench ad: one line of text under the heading\n"
                         "Url=http://127.0.0.1/bench\nProvider=cantilo-bench\n");
  const std::string playlist = dir + "/host-playlist.tsv";
  ok = ok && write_file (playlist, std::string (ARTIST) + "\t" + long_title + "\t\t" +
                                       std::to_string (LONG_SONG_SECONDS) + "\n");
  if (!ok) {
    remove_tree (dir);
    return 1;
  }

  int status = 1;
  {
    /* The service stops by itself well after the longest run. */
    Child service ({CANTILO_BENCH_SERVICE, "--port", "0", "--bind", "127.0.0.1", "--library",
                    library, "--ads", ads, "--catalogue", "", "--quit-after", "600"},
                   dir + "/service.log");
    std::string address;
    if (service.wait_for ("/ with ", 10 * G_USEC_PER_SEC)) {
      std::string log = service.output ();
      size_t from = log.find ("listening on http://");
      size_t to = from == std::string::npos ? from : log.find ('/', from + 20);
      if (to != std::string::npos)
        address = log.substr (from + 20, to - from - 20);
    }
    if (address.empty ()) {
      std::fprintf (stderr, "bench-system: the service did not start:\n%s",
                    service.output ().c_str ());
    } else {
      std::printf ("Cantilo through the whole system on loopback: cantilo-service on %s with "
                   "%d synced songs (a line every %d s)\n\n",
                   address.c_str (), changes + 2, LINE_GAP_MS / 1000);
      std::fflush (stdout);
      LatencyResult latency;
      HostResult host;
      if (measure_changes (address, changes, guint (dwell_ms), &latency) &&
          measure_host (address, playlist, dir + "/home.log", long_title, cpu_seconds, &host)) {
        /* Every song came over HTTP: one answer per change, the first play
         * and the host's song. */
        int answered = count (service.output (), "/getLyricXML_2 200 ");
        std::vector<double> ms = latency.ms;
        std::sort (ms.begin (), ms.end ());
        std::printf ("Track change to first lyric line drawn (module in this process, "
                     "%zu changes, %d ms of display between them)\n",
                     ms.size (), dwell_ms);
        if (!ms.empty ()) {
          std::printf ("  median   %8.2f ms\n", median (ms));
          std::printf ("  p99      %8.2f ms   (nearest rank of %zu)\n", percentile (ms, 99),
                       ms.size ());
          std::printf ("  min      %8.2f ms\n", ms.front ());
          std::printf ("  max      %8.2f ms\n", ms.back ());
        }
        std::printf ("  first play, cold: %.2f ms (not in the figures above)\n",
                     latency.cold_ms);
        if (latency.missed)
          std::printf ("  MISSED   %d changes showed no first line within %lld s\n",
                       latency.missed, (long long) (CHANGE_DEADLINE_US / G_USEC_PER_SEC));

        std::printf ("\nResident memory while synced lyrics show, after warm-up\n");
        std::printf ("  %-38s %10s %10s %10s\n", "", "VmRSS KiB", "VmHWM KiB", "RssAnon KiB");
        std::printf ("  %-38s %10ld %10ld %10ld\n", "cantilo-home (child, headless)",
                     host.memory.rss_kib, host.memory.hwm_kib, host.memory.anon_kib);
        std::printf ("  %-38s %10ld %10ld %10ld\n", "this program (module in-process)",
                     latency.memory.rss_kib, latency.memory.hwm_kib, latency.memory.anon_kib);

        std::printf ("\nCPU time of cantilo-home while synced lyrics show\n");
        std::printf ("  window   %8.1f s, %d lyric lines drawn in it\n", host.window_s,
                     host.lines_drawn);
        std::printf ("  used     %8.1f ms (process CPU clock; utime + stime say %.0f ms in "
                     "ticks of %ld ms)\n",
                     host.cpu_ms, host.cpu_ticks_ms, host.tick_ms);
        std::printf ("  per min  %8.1f ms CPU per minute of synced display (utime + stime: "
                     "%.0f ms)\n",
                     host.cpu_ms * 60.0 / host.window_s, host.cpu_ticks_ms * 60.0 / host.window_s);
        std::printf ("\ncantilo-service answered %d lyrics requests (%d expected)\n", answered,
                     changes + 2);
        status = latency.missed || answered != changes + 2 ? 1 : 0;
      }
    }
  }
  remove_tree (dir);
  return status;
}
