/* On time with a desktop player: the lateness of each synced line against
 * the player's own clock, through the MPRIS2 bridge, after a start, a seek
 * forward, a seek back, a resume and a track change. The applet module is
 * loaded in this process as the desktop loads it; the player is either the
 * tests' own player in this process, acting like one kind of player found
 * in the wild (--behaviour), or a real player on the session bus
 * (--player, e.g. mpv or vlc, playing two tracks of the service's library
 * from the first, paused at its start).
 *
 *   bench-ontime --service-host HOST:PORT --artist A --title T --title2 T2
 *                (--behaviour NAME | --player NAME) --out FILE
 *                [--first-ms F] [--gap-ms G] [--rate R] [--rate-change R2]
 *
 * The two songs hold a synced line every G ms from F ms on, line k reading
 * "Line k". The run: play from the start; at 10 s seek forward by 30.4 s;
 * at 17 s back by 20.3 s; at 23 s pause and at 25.5 s resume; at 32 s the
 * next track; stop at 42 s (time enough for a player that holds its clock
 * still for four seconds after a start to reach a timed line). With
 * --already-playing only this: the player plays for 2.5 s, then the module
 * follows it for 8 s.
 *
 * --rate R: the whole run at rate R. The tests' player plays at R; a real
 * player is set to R (Properties.Set of Rate) before the run starts
 * playing, and its Rate is read back. --rate-change R2: at 39 s, after the
 * track change, the rate is set to R2 (the tests' player announces it, a
 * real player is set so) and the lines after it are timed as the phase
 * "rate change"; the run stops at 49 s. A real player's phase is taken to
 * play at the rate its Rate says at the end of the phase (some players go
 * back to 1 on another track, and say so). Where a rate is below 1 every time
 * of the run is stretched by 1 / that rate, so that each phase spans as
 * much of the song. A real player whose MinimumRate and MaximumRate leave
 * out a rate asked for, that refuses it or keeps another rate: a line
 * "refused: ..." on standard output and exit 3, no rows.
 *
 * The player's clock at each drawing: the in-process player's own
 * position; for a real player, the most its Position sampled every 20 ms
 * around the drawing says (clock_at). Lateness = that position - the line's time
 * (ms; below 0 is early). A sample taken after the drawing is
 * taken back to it at the phase's rate. After each event the first line drawn is placed
 * by the position answer, which waits for the player's clock to cross a
 * whole second: when the line's time lies before where the event landed it
 * was already being sung (a "landing" line, counted apart with the time
 * from the event to its drawing); when it fell due during that wait it is
 * drawn late by the rest of the wait (a "wait" line, counted apart); line
 * 0 shown before its time at the start is so by design ("opening"); every
 * other line is "timed".
 *
 * FILE gets one row per line drawn: phase, index, line ms, lateness ms,
 * kind (timed, landing, wait, opening), ms from the phase's event. With
 * --trace FILE, a real player's run is told there as it went, a line per
 * thing in time order: ms since the run began, phase, and an event of the
 * run, a Position sampled (ms and the read's round trip), a signal of the
 * player (its parameters) or a line drawn. Exit 1
 * when no line was drawn, 3 when a real player will not play at a rate
 * asked for. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>

#include "applet-module.h"
#include "fake-player.h"
#include <mafw-mpris.h>

namespace {

using Module = cantilo_bench::AppletModule;

const gint64 S = G_USEC_PER_SEC;

struct Drawn {
  int phase;
  int index;
  gint64 at_us;       /* monotonic */
  gint64 position_us; /* the player's, at at_us; -1 until known */
};

/* A real player's Position, read every SAMPLE_MS. */
struct Sample {
  int phase;
  gint64 at_us;       /* the middle of the read's round trip */
  gint64 position_us;
};

const char *const PHASES[] = {"start",        "seek forward", "seek back",      "resume",
                              "track change", "rate change",  "already playing"};
const size_t RATE_CHANGE_PHASE = 5;

const guint SAMPLE_MS = 20;
/* A drawing is timed by the samples of this long after it. */
const gint64 SAMPLE_SPAN_US = 1200000;

struct Bench {
  const Module *module = nullptr;
  GtkWidget *label = nullptr;
  std::map<std::string, int> lines;
  std::string last;
  std::vector<Drawn> drawn;
  int phase = 0;
  std::vector<gint64> event_at_us; /* per phase */
  std::vector<double> rate;        /* per phase: the rate it plays at */
  mpris_test::FakePlayer *fake = nullptr;
  GDBusConnection *bus = nullptr;
  std::string player; /* bus name of a real player */
  std::vector<Sample> samples;
  bool sampling = false; /* a sample's read is on the bus */
  FILE *trace = nullptr;
  gint64 began_us = 0;
};

Bench bench;

void
trace (gint64 at_us, const std::string &what)
{
  if (bench.trace)
    std::fprintf (bench.trace, "%.1f\t%s\t%s\n", double (at_us - bench.began_us) / 1000,
                  PHASES[bench.phase], what.c_str ());
}

/* A real player's Position, sampled. */
struct SampleCall {
  gint64 sent_us;
  int phase;
};

void
on_sample (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<SampleCall *> (data);
  const gint64 sent = call->sent_us;
  const int phase = call->phase;
  delete call;
  bench.sampling = false;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, nullptr);
  if (!reply)
    return;
  const gint64 now = g_get_monotonic_time ();
  GVariant *value = nullptr;
  g_variant_get (reply, "(v)", &value);
  if (g_variant_is_of_type (value, G_VARIANT_TYPE_INT64) && phase == bench.phase) {
    bench.samples.push_back ({phase, sent + (now - sent) / 2, g_variant_get_int64 (value)});
    trace (sent + (now - sent) / 2, "position " + std::to_string (g_variant_get_int64 (value) / 1000) +
                                        " (read in " + std::to_string ((now - sent) / 1000) + " ms)");
  }
  g_variant_unref (value);
  g_variant_unref (reply);
}

gboolean
take_sample (gpointer)
{
  if (bench.sampling)
    return G_SOURCE_CONTINUE;
  bench.sampling = true;
  auto *call = new SampleCall{g_get_monotonic_time (), bench.phase};
  g_dbus_connection_call (bench.bus, bench.player.c_str (), "/org/mpris/MediaPlayer2",
                          "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new ("(ss)", "org.mpris.MediaPlayer2.Player", "Position"),
                          G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                          on_sample, call);
  return G_SOURCE_CONTINUE;
}

/* A real player's clock at a drawing: a Position can lag where the track
 * is (players move it on in steps, or hold it still while their sound
 * starts) but never lead it, and the track moves on by at most the time
 * that passes times the phase's rate; so each sample of the same phase in
 * the next SAMPLE_SPAN_US (longer by 1 / the rate below 1), taken back to
 * the drawing, is a least value of it, and the largest of them is the
 * clock. Where the phase ends sooner after the drawing than a step of a
 * Position that steps by whole seconds may come (a second of the song),
 * the samples before the drawing count too, taken on to it, from such a
 * step after the Position was first seen moving in the phase on (before
 * that it may stand still). -1 when there is none. */
gint64
clock_at (int phase, gint64 at_us)
{
  const double rate = bench.rate[size_t (phase)];
  const gint64 span = gint64 (double (SAMPLE_SPAN_US) / MIN (rate, 1.0));
  const gint64 step = gint64 (1000000.0 / rate);
  auto back = [rate] (const Sample &s, gint64 at) {
    return s.position_us - gint64 (rate * double (s.at_us - at));
  };
  gint64 best = -1, first = -1, moving_at = -1;
  for (const Sample &s : bench.samples) {
    if (s.phase != phase)
      continue;
    if (first < 0)
      first = s.position_us;
    else if (moving_at < 0 && s.position_us != first)
      moving_at = s.at_us;
  }
  gint64 last_after = at_us;
  for (const Sample &s : bench.samples) {
    if (s.phase == phase && s.at_us >= at_us && s.at_us <= at_us + span) {
      best = MAX (best, back (s, at_us));
      last_after = MAX (last_after, s.at_us);
    }
  }
  if (last_after - at_us >= step || moving_at < 0)
    return best;
  for (const Sample &s : bench.samples) {
    if (s.phase == phase && s.at_us < at_us && s.at_us >= at_us - span &&
        s.at_us >= moving_at + step)
      best = MAX (best, back (s, at_us));
  }
  return best;
}

gboolean
on_expose (GtkWidget *widget, GdkEventExpose *event, gpointer)
{
  if (event->window != gtk_widget_get_window (widget))
    return FALSE;
  GtkAllocation a;
  gtk_widget_get_allocation (bench.label, &a);
  GdkRectangle box = {a.x, a.y, a.width, a.height};
  if (gdk_region_rect_in (event->region, &box) == GDK_OVERLAP_RECTANGLE_OUT)
    return FALSE;
  gchar *text = bench.module->dup_text (bench.label);
  std::string shown = text ? text : "";
  g_free (text);
  if (shown == bench.last)
    return FALSE;
  bench.last = shown;
  auto found = bench.lines.find (shown);
  if (found == bench.lines.end ())
    return FALSE;
  gint64 now = g_get_monotonic_time ();
  bench.drawn.push_back ({bench.phase, found->second, now,
                          bench.fake ? bench.fake->position_us () : -1});
  trace (now, "drawn " + shown);
  return FALSE;
}

/* A method of a real player, not waited for. */
void
call_player (const char *method, GVariant *parameters)
{
  g_dbus_connection_call (bench.bus, bench.player.c_str (), "/org/mpris/MediaPlayer2",
                          "org.mpris.MediaPlayer2.Player", method, parameters, nullptr,
                          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

/* A property of a real player's org.mpris.MediaPlayer2.Player, read;
 * nullptr when it cannot be (error set). */
GVariant *
read_real (const char *property, GError **error)
{
  GVariant *reply = g_dbus_connection_call_sync (
      bench.bus, bench.player.c_str (), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new ("(ss)", "org.mpris.MediaPlayer2.Player", property),
      G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error);
  if (!reply)
    return nullptr;
  GVariant *value = nullptr;
  g_variant_get (reply, "(v)", &value);
  g_variant_unref (reply);
  return value;
}

/* A real player's number property; fallback when it has none. */
double
read_real_double (const char *property, double fallback)
{
  GVariant *value = read_real (property, nullptr);
  double d = fallback;
  if (value && g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE))
    d = g_variant_get_double (value);
  if (value)
    g_variant_unref (value);
  return d;
}

/* Whether a real player says it plays. */
bool
real_player_plays ()
{
  GVariant *value = read_real ("PlaybackStatus", nullptr);
  const bool plays = value && g_variant_is_of_type (value, G_VARIANT_TYPE_STRING) &&
                     g_str_equal (g_variant_get_string (value, nullptr), "Playing");
  if (value)
    g_variant_unref (value);
  return plays;
}

/* Sets a real player's Rate; on_set, when given, gets the error of a
 * refusal (nullptr when it took it). */
void
set_real_rate (double rate, GAsyncReadyCallback on_set, gpointer data)
{
  g_dbus_connection_call (bench.bus, bench.player.c_str (), "/org/mpris/MediaPlayer2",
                          "org.freedesktop.DBus.Properties", "Set",
                          g_variant_new ("(ssv)", "org.mpris.MediaPlayer2.Player", "Rate",
                                         g_variant_new_double (rate)),
                          nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, on_set, data);
}

bool
same_rate (double a, double b)
{
  return std::fabs (a - b) <= 1e-6 * MAX (1.0, std::fabs (b));
}

/* What keeps a real player from the rates asked for, empty when nothing
 * does: its MinimumRate and MaximumRate (1 when it has none, as a player
 * without them plays only at 1). */
std::string
rates_refused (const std::vector<double> &rates)
{
  const double lo = read_real_double ("MinimumRate", 1.0);
  const double hi = read_real_double ("MaximumRate", 1.0);
  for (double r : rates) {
    if (r < lo - 1e-9 || r > hi + 1e-9) {
      gchar *why =
          same_rate (lo, hi)
              ? g_strdup_printf ("plays only at %g (its MinimumRate and MaximumRate)", lo)
              : g_strdup_printf ("Rate %g is not between its MinimumRate %g and MaximumRate %g", r,
                                 lo, hi);
      std::string out = why;
      g_free (why);
      return out;
    }
  }
  return "";
}

/* Sets a real player's Rate and reads it back a moment later: why it
 * will not play at rate (its refusal, or the other rate it keeps), empty
 * when it does. */
std::string
set_real_rate_now (double rate, GMainLoop *loop)
{
  struct Set {
    GMainLoop *loop;
    GError *error = nullptr;
    bool done = false;
  } set{loop};
  set_real_rate (
      rate,
      [] (GObject *source, GAsyncResult *result, gpointer data) {
        auto *s = static_cast<Set *> (data);
        GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result,
                                                         &s->error);
        if (reply)
          g_variant_unref (reply);
        s->done = true;
        g_main_loop_quit (s->loop);
      },
      &set);
  while (!set.done)
    g_main_loop_run (loop);
  if (set.error) {
    gchar *why = g_strdup_printf ("setting Rate %g fails: %s", rate, set.error->message);
    std::string out = why;
    g_free (why);
    g_error_free (set.error);
    return out;
  }
  /* Some players take the new rate on their own thread: a moment for it. */
  g_timeout_add (300, [] (gpointer l) {
    g_main_loop_quit (static_cast<GMainLoop *> (l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run (loop);
  const double now = read_real_double ("Rate", 1.0);
  if (!same_rate (now, rate)) {
    gchar *why = g_strdup_printf ("set to Rate %g, it says Rate %g", rate, now);
    std::string out = why;
    g_free (why);
    return out;
  }
  return "";
}

struct Step {
  double at_s;
  const char *phase; /* nullptr: not the start of a phase */
  std::function<void ()> act;
};

mpris_test::Behaviour
behaviour_named (const std::string &name, bool *known)
{
  mpris_test::Behaviour b;
  b.what = "plain";
  *known = true;
  if (name == "plain") {
  } else if (name == "seek-lag") {
    b.what = "Position 250 ms behind Seeked";
    b.seek_lag_us = 250000;
  } else if (name == "whole-seconds") {
    b.what = "Position in whole seconds";
    b.whole_seconds = true;
  } else if (name == "stall") {
    b.what = "clock still 1.5 s after Playing";
    b.stall_us = 1500000;
  } else if (name == "stop-between") {
    b.what = "Stopped 110 ms between tracks";
    b.stop_between_us = 110000;
  } else if (name == "metadata-late") {
    b.what = "metadata 300 ms after Playing";
    b.metadata_late_us = 300000;
  } else if (name == "two-names") {
    b.what = "two bus names";
    b.two_names = true;
  } else if (name == "string-trackid") {
    b.what = "mpris:trackid a string";
    b.string_trackid = true;
  } else if (name == "steps") {
    b.what = "Position in 270 ms steps";
    b.step_us = 270000;
  } else if (name == "ahead") {
    b.what = "Position 300 ms ahead";
    b.ahead_us = 300000;
  } else if (name == "no-position") {
    b.what = "Position cannot be read";
    b.position_fails = true;
  } else if (name == "rate-half") {
    b.what = "Rate 0.5";
    b.rate = 0.5;
  } else if (name == "rate-twice") {
    b.what = "Rate 2";
    b.rate = 2.0;
  } else {
    *known = false;
  }
  return b;
}

/* A real player's signal, told in the trace. */
void
on_player_signal (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                  const gchar *signal, GVariant *parameters, gpointer)
{
  gchar *text = g_variant_print (parameters, FALSE);
  trace (g_get_monotonic_time (), std::string ("signal ") + signal + " " + text);
  g_free (text);
}

/* The rate a real player's phase played at, as its Rate says at the end
 * of the phase (a player may change it of its own accord, as some do on
 * another track). */
void
note_phase_rate ()
{
  if (bench.fake)
    return;
  double &rate = bench.rate[size_t (bench.phase)];
  rate = read_real_double ("Rate", rate);
  trace (g_get_monotonic_time (), "rate " + std::to_string (rate));
}

gboolean
run_step (gpointer data)
{
  auto *step = static_cast<Step *> (data);
  if (step->phase) {
    note_phase_rate ();
    bench.phase = int (std::find_if (std::begin (PHASES), std::end (PHASES),
                                     [&] (const char *p) { return g_str_equal (p, step->phase); }) -
                       std::begin (PHASES));
    bench.event_at_us[size_t (bench.phase)] = g_get_monotonic_time ();
  }
  trace (g_get_monotonic_time (), std::string ("event ") + (step->phase ? step->phase : "pause"));
  step->act ();
  return G_SOURCE_REMOVE;
}

gboolean
quit_loop (gpointer loop)
{
  g_main_loop_quit (static_cast<GMainLoop *> (loop));
  return G_SOURCE_REMOVE;
}

} // namespace

int
main (int argc, char **argv)
{
  gchar *service_host = nullptr, *artist = nullptr, *title = nullptr, *title2 = nullptr;
  gchar *behaviour = nullptr, *player = nullptr, *out = nullptr, *trace_path = nullptr;
  gint first_ms = 1500, gap_ms = 3000;
  gboolean already = FALSE;
  gdouble rate = -1, rate_change = -1;
  const GOptionEntry entries[] = {
      {"already-playing", 0, 0, G_OPTION_ARG_NONE, &already,
       "Only this: the player plays the first song before the module follows it", nullptr},
      {"service-host", 0, 0, G_OPTION_ARG_STRING, &service_host, "The service", "HOST:PORT"},
      {"artist", 0, 0, G_OPTION_ARG_STRING, &artist, "The songs' artist", "A"},
      {"title", 0, 0, G_OPTION_ARG_STRING, &title, "The first song's title", "T"},
      {"title2", 0, 0, G_OPTION_ARG_STRING, &title2, "The second song's title", "T"},
      {"behaviour", 0, 0, G_OPTION_ARG_STRING, &behaviour,
       "The player in this process: plain, seek-lag, whole-seconds, stall, stop-between, "
       "metadata-late, two-names, string-trackid, steps, ahead, no-position, rate-half, rate-twice",
       "NAME"},
      {"player", 0, 0, G_OPTION_ARG_STRING, &player, "A real player: org.mpris.MediaPlayer2.NAME",
       "NAME"},
      {"first-ms", 0, 0, G_OPTION_ARG_INT, &first_ms, "The first line's time", "MS"},
      {"gap-ms", 0, 0, G_OPTION_ARG_INT, &gap_ms, "Time between lines", "MS"},
      {"out", 0, 0, G_OPTION_ARG_FILENAME, &out, "Where the rows go", "FILE"},
      {"trace", 0, 0, G_OPTION_ARG_FILENAME, &trace_path,
       "A real player's run as it went: events, Position samples, signals, drawings", "FILE"},
      {"rate", 0, 0, G_OPTION_ARG_DOUBLE, &rate, "The whole run at this rate", "R"},
      {"rate-change", 0, 0, G_OPTION_ARG_DOUBLE, &rate_change,
       "After the track change, the rate set to this", "R2"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new ("- synced lines against a desktop player");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse (context, &argc, &argv, &error);
  g_option_context_free (context);
  bool known = true;
  mpris_test::Behaviour kind = behaviour_named (behaviour ? behaviour : "plain", &known);
  if (rate > 0)
    kind.rate = rate;
  if (!parsed || !service_host || !artist || !title || !title2 || !out || !known ||
      !behaviour == !player || gap_ms < 100 || (rate != -1 && !(rate > 0 && rate <= 64)) ||
      (rate_change != -1 && !(rate_change > 0 && rate_change <= 64)) ||
      (already && rate_change != -1)) {
    std::fprintf (stderr, "bench-ontime: %s\n",
                  error ? error->message : "missing or bad options (see --help)");
    return 2;
  }

  Module module;
  GType type = cantilo_bench::load_applet_module ("bench-ontime", CANTILO_BENCH_MODULE, &module);
  if (!type)
    return 1;
  if (!module.set_theme_dir (CANTILO_BENCH_THEME_DIR) || !module.set_service_host (service_host)) {
    std::fprintf (stderr, "bench-ontime: the module refuses its settings\n");
    return 1;
  }
  g_setenv ("FONTCONFIG_FILE", CANTILO_BENCH_FONTCONFIG_FILE, TRUE);
  if (!gtk_init_check (nullptr, nullptr)) {
    std::fprintf (stderr, "bench-ontime: cannot open the display\n");
    return 1;
  }
  bench.bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bench.bus) {
    std::fprintf (stderr, "bench-ontime: no session bus: %s\n", error->message);
    return 1;
  }

  /* The player first, paused at the start of the first song. */
  const std::string name = player ? player : "ontime";
  mpris_test::FakeTrack a = {"/org/bench/track/1", title, {artist}, "Bench", 600 * S};
  mpris_test::FakeTrack b = {"/org/bench/track/2", title2, {artist}, "Bench", 600 * S};
  std::unique_ptr<mpris_test::FakePlayer> fake;
  if (!player) {
    fake = std::make_unique<mpris_test::FakePlayer> (name, true, kind);
    if (!fake->ok ()) {
      std::fprintf (stderr, "bench-ontime: cannot own org.mpris.MediaPlayer2.%s\n", name.c_str ());
      return 1;
    }
    fake->set_track (a);
    fake->set_status ("Paused");
    bench.fake = fake.get ();
  }
  bench.player = std::string (MAFW_MPRIS_BUS_NAME_PREFIX) + name;

  bench.began_us = g_get_monotonic_time ();
  if (player && trace_path) {
    bench.trace = std::fopen (trace_path, "w");
    if (!bench.trace) {
      std::fprintf (stderr, "bench-ontime: cannot write %s\n", trace_path);
      return 1;
    }
    g_dbus_connection_signal_subscribe (bench.bus, bench.player.c_str (), nullptr, nullptr,
                                        "/org/mpris/MediaPlayer2", nullptr,
                                        G_DBUS_SIGNAL_FLAGS_NONE, on_player_signal, nullptr,
                                        nullptr);
  }
  GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
  const double run_rate = player ? (rate > 0 ? rate : 1.0) : kind.rate;
  /* Each phase spans as much of the song at a rate below 1. */
  const double stretch = 1.0 / MIN (1.0, MIN (run_rate, rate_change > 0 ? rate_change : 1.0));
  auto at_ms = [stretch] (double s) { return guint (std::lround (s * 1000 * stretch)); };
  if (player && (rate > 0 || rate_change > 0)) {
    std::vector<double> asked;
    if (rate > 0)
      asked.push_back (rate);
    if (rate_change > 0)
      asked.push_back (rate_change);
    std::string why = rates_refused (asked);
    if (why.empty () && rate > 0)
      why = set_real_rate_now (rate, loop);
    if (!why.empty ()) {
      std::printf ("refused: %s\n", why.c_str ());
      return 3;
    }
  }
  if (already) {
    /* Playing for a while before the bridge and the applet are made. */
    if (bench.fake)
      bench.fake->set_status ("Playing");
    else if (!real_player_plays ())
      call_player ("Play", nullptr); /* (Play while playing starts some players' track again) */
    g_timeout_add (at_ms (2.5), quit_loop, loop);
    g_main_loop_run (loop);
  }

  MafwMprisBridge *bridge = mafw_mpris_bridge_new (bench.bus, name.c_str (), &error);
  if (!bridge || !mafw_mpris_bridge_add_to_registry (bridge)) {
    std::fprintf (stderr, "bench-ontime: cannot start the bridge\n");
    return 1;
  }

  GtkWidget *applet = GTK_WIDGET (g_object_new (type, nullptr));
  bench.label = cantilo_bench::lyric_label ("bench-ontime", applet, module);
  if (!bench.label)
    return 1;
  bench.module = &module;
  for (int k = 0; k < 600; k++)
    bench.lines["Line " + std::to_string (k)] = k;
  g_signal_connect_after (applet, "expose-event", G_CALLBACK (on_expose), nullptr);
  gtk_window_move (GTK_WINDOW (applet), 40, 40);
  gtk_widget_show (applet);
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);

  bench.event_at_us.assign (G_N_ELEMENTS (PHASES), 0);
  bench.rate.assign (G_N_ELEMENTS (PHASES), run_rate);
  if (rate_change > 0)
    bench.rate[RATE_CHANGE_PHASE] = rate_change;
  if (already) {
    bench.phase = int (G_N_ELEMENTS (PHASES)) - 1;
    bench.event_at_us[size_t (bench.phase)] = g_get_monotonic_time ();
  }
  if (!bench.fake)
    g_timeout_add (SAMPLE_MS, take_sample, nullptr);
  /* The window and the bridge settle first. */
  g_timeout_add (already ? at_ms (8) : 1500, quit_loop, loop);
  g_main_loop_run (loop);
  if (!mafw_mpris_bridge_get_player (bridge)) {
    std::fprintf (stderr, "bench-ontime: %s is not on the bus\n", bench.player.c_str ());
    return 1;
  }

  auto *f = bench.fake;
  auto seek_by = [f] (gint64 us) {
    if (f)
      f->seek_to (f->position_us () + us);
    else
      call_player ("Seek", g_variant_new ("(x)", us));
  };
  std::vector<Step> steps = {
      {0, "start", [f] { f ? f->set_status ("Playing") : call_player ("Play", nullptr); }},
      {10, "seek forward", [seek_by] { seek_by (30 * S + 400000); }},
      {17, "seek back", [seek_by] { seek_by (-20 * S - 300000); }},
      {23, nullptr, [f] { f ? f->set_status ("Paused") : call_player ("Pause", nullptr); }},
      {25.5, "resume", [f] { f ? f->set_status ("Playing") : call_player ("Play", nullptr); }},
      {32, "track change", [f, b] { f ? f->set_track (b) : call_player ("Next", nullptr); }},
  };
  const double changed_to = rate_change;
  if (rate_change > 0)
    steps.push_back ({39, "rate change", [f, changed_to] {
                        if (f)
                          f->set_rate (changed_to);
                        else
                          set_real_rate (changed_to, nullptr, nullptr);
                      }});
  if (!already) {
    for (Step &s : steps)
      g_timeout_add (at_ms (s.at_s), run_step, &s);
    g_timeout_add (at_ms (rate_change > 0 ? 49 : 42), quit_loop, loop);
    g_main_loop_run (loop);
  }
  note_phase_rate ();
  /* The last samples. */
  g_timeout_add (guint (double (SAMPLE_SPAN_US) / 1000 * stretch) + 300, quit_loop, loop);
  g_main_loop_run (loop);
  if (player && rate_change > 0) {
    const double now = read_real_double ("Rate", 1.0);
    if (!same_rate (now, rate_change)) {
      std::printf ("refused: set to Rate %g while playing, it says Rate %g\n", rate_change, now);
      return 3;
    }
  }
  if (!bench.fake) {
    for (Drawn &d : bench.drawn)
      d.position_us = clock_at (d.phase, d.at_us);
  }

  FILE *rows = std::fopen (out, "w");
  if (!rows) {
    std::fprintf (stderr, "bench-ontime: cannot write %s\n", out);
    return 1;
  }
  std::fprintf (rows, "# phase\tindex\tline_ms\tlateness_ms\tkind\tsince_event_ms\n");
  int previous_phase = -1;
  for (const Drawn &d : bench.drawn) {
    if (d.position_us < 0)
      continue;
    const gint64 line_us = (gint64 (first_ms) + gint64 (gap_ms) * d.index) * 1000;
    const double late_ms = double (d.position_us - line_us) / 1000;
    const double since_ms = double (d.at_us - bench.event_at_us[size_t (d.phase)]) / 1000;
    const char *what = "timed";
    if (d.phase != previous_phase) {
      /* Where the event landed: the player's position at the drawing,
       * less the song played since the event. */
      const gint64 landed =
          d.position_us - gint64 (bench.rate[size_t (d.phase)] *
                                  double (d.at_us - bench.event_at_us[size_t (d.phase)]));
      if (line_us <= landed)
        what = "landing";
      else if (d.index == 0 && late_ms < 0)
        what = "opening";
      else if (late_ms > 0)
        what = "wait";
    }
    previous_phase = d.phase;
    std::fprintf (rows, "%s\t%d\t%lld\t%.1f\t%s\t%.1f\n", PHASES[d.phase], d.index,
                  (long long) (line_us / 1000), late_ms, what, since_ms);
  }
  std::fclose (rows);
  if (bench.trace)
    std::fclose (std::exchange (bench.trace, nullptr));
  std::printf ("player %s behaviour %s rate %g drawn %zu\n", bench.player.c_str (),
               player ? "real" : kind.what, run_rate, bench.drawn.size ());

  gtk_widget_destroy (applet);
  mafw_mpris_bridge_free (bridge);
  fake.reset ();
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
  g_main_loop_unref (loop);
  g_object_unref (bench.bus);
  return bench.drawn.empty () ? 1 : 0;
}
