/* Lateness of each synced line against the player's clock, in this
 * process: the applet module loaded through the desktop's plugin loader,
 * as cantilo-home loads it, and the demo player on its real clock (GLib's
 * monotonic time), which answers position requests in whole seconds as a
 * renderer does.
 *
 *   bench-lateness --service-host HOST:PORT --artist A --title T
 *                  --song-seconds S --first-ms F --gap-ms G --out FILE
 *
 * The service must hold the song: a synced line every G ms from F ms on,
 * line k reading "Line k". The player plays that one track of S seconds
 * from its start; for every line the applet draws, the lateness is
 *
 *   (end of the expose of the applet window over the lyric label that
 *    shows the line) - (moment the track started + the line's time)
 *
 * in milliseconds; negative is early. The moment the track started is the
 * player's clock when it was told to play (the clock is read right before
 * the call; the player reads it inside it, less than a millisecond later).
 *
 * Re-anchoring points are where the controller asked the player's position:
 * the renderer's position request count (the framework's control API) is
 * read when each line is drawn, and a line drawn after the count went up
 * is marked with the count.
 *
 * FILE gets one row per line drawn, tab-separated: index, line time (ms),
 * drawn (ms after the start), lateness (ms), position requests so far,
 * 1 when the count went up since the line before. A summary goes to
 * standard output. Exit status 1 when the song never showed or lines were
 * missed. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>

#include "applet-module.h"
#include "stats.h"
#include <mafw-control.h>
#include <mafw-demo.h>

namespace {

using Module = cantilo_bench::AppletModule;

struct Drawn {
  int index;
  gint64 at_us;      /* monotonic */
  guint positions;   /* position requests so far */
};

struct Watch {
  const Module *module = nullptr;
  GtkWidget *label = nullptr;
  MafwRenderer *renderer = nullptr;
  std::map<std::string, int> lines; /* text -> index */
  std::vector<Drawn> drawn;
  std::string last;

  static gboolean
  on_expose (GtkWidget *widget, GdkEventExpose *event, gpointer data)
  {
    auto *self = static_cast<Watch *> (data);
    if (event->window != gtk_widget_get_window (widget))
      return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation (self->label, &a);
    GdkRectangle box = {a.x, a.y, a.width, a.height};
    if (gdk_region_rect_in (event->region, &box) == GDK_OVERLAP_RECTANGLE_OUT)
      return FALSE;
    gchar *text = self->module->dup_text (self->label);
    std::string shown = text ? text : "";
    g_free (text);
    if (shown == self->last)
      return FALSE;
    self->last = shown;
    auto found = self->lines.find (shown);
    if (found != self->lines.end ())
      self->drawn.push_back ({found->second, g_get_monotonic_time (),
                              mafw_control_get_position_requests (self->renderer)});
    return FALSE;
  }
};

gboolean
quit_loop (gpointer loop)
{
  g_main_loop_quit (static_cast<GMainLoop *> (loop));
  return G_SOURCE_REMOVE;
}

using cantilo_bench::median;
using cantilo_bench::percentile;

} // namespace

int
main (int argc, char **argv)
{
  gchar *service_host = nullptr, *artist = nullptr, *title = nullptr, *out = nullptr;
  gint song_seconds = 240, first_ms = 1500, gap_ms = 3000;
  const GOptionEntry entries[] = {
      {"service-host", 0, 0, G_OPTION_ARG_STRING, &service_host, "The service", "HOST:PORT"},
      {"artist", 0, 0, G_OPTION_ARG_STRING, &artist, "The song's artist", "A"},
      {"title", 0, 0, G_OPTION_ARG_STRING, &title, "The song's title", "T"},
      {"song-seconds", 0, 0, G_OPTION_ARG_INT, &song_seconds, "The track's length", "S"},
      {"first-ms", 0, 0, G_OPTION_ARG_INT, &first_ms, "The first line's time", "MS"},
      {"gap-ms", 0, 0, G_OPTION_ARG_INT, &gap_ms, "Time between lines", "MS"},
      {"out", 0, 0, G_OPTION_ARG_FILENAME, &out, "Where the rows go", "FILE"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new ("- synced line lateness");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse (context, &argc, &argv, &error);
  g_option_context_free (context);
  if (!parsed || !service_host || !artist || !title || !out || song_seconds < 10 ||
      song_seconds > 900 || first_ms < 0 || gap_ms < 100) {
    std::fprintf (stderr, "bench-lateness: %s\n",
                  error ? error->message : "missing or bad options (see --help)");
    return 2;
  }

  Module module;
  GType type = cantilo_bench::load_applet_module ("bench-lateness", CANTILO_BENCH_MODULE, &module);
  if (!type)
    return 1;
  if (!module.set_theme_dir (CANTILO_BENCH_THEME_DIR) || !module.set_service_host (service_host)) {
    std::fprintf (stderr, "bench-lateness: the module refuses its settings\n");
    return 1;
  }
  g_setenv ("FONTCONFIG_FILE", CANTILO_BENCH_FONTCONFIG_FILE, TRUE);
  if (!gtk_init_check (nullptr, nullptr)) {
    std::fprintf (stderr, "bench-lateness: cannot open the display\n");
    return 1;
  }

  MafwDemoTrack track = {artist, title, nullptr, song_seconds};
  MafwDemoPlayer *player = mafw_demo_player_new (&track, 1, nullptr); /* the real clock */
  if (!player || !mafw_demo_player_add_to_registry (player)) {
    std::fprintf (stderr, "bench-lateness: cannot set up the demo player\n");
    return 1;
  }

  GtkWidget *applet = GTK_WIDGET (g_object_new (type, nullptr));
  GtkWidget *label = cantilo_bench::lyric_label ("bench-lateness", applet, module);
  if (!label) {
    return 1;
  }

  std::vector<gint64> times;
  Watch watch;
  watch.module = &module;
  watch.label = label;
  watch.renderer = mafw_demo_player_get_renderer (player);
  for (gint64 t = first_ms; t < gint64 (song_seconds) * 1000; t += gap_ms) {
    watch.lines["Line " + std::to_string (times.size ())] = int (times.size ());
    times.push_back (t);
  }
  g_signal_connect_after (applet, "expose-event", G_CALLBACK (Watch::on_expose), &watch);
  gtk_window_move (GTK_WINDOW (applet), 40, 40);
  gtk_widget_show (applet);
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);

  GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
  /* Settle the window first: its first exposes are not part of the song. */
  g_timeout_add (1000, quit_loop, loop);
  g_main_loop_run (loop);

  guint positions_before = mafw_control_get_position_requests (watch.renderer);
  gint64 start_us = g_get_monotonic_time ();
  mafw_demo_player_play (player);
  /* Until the track has ended, and a little after. */
  g_timeout_add (guint (song_seconds) * 1000 + 1500, quit_loop, loop);
  g_main_loop_run (loop);

  FILE *rows = std::fopen (out, "w");
  if (!rows) {
    std::fprintf (stderr, "bench-lateness: cannot write %s\n", out);
    return 1;
  }
  std::fprintf (rows, "# index\tline_ms\tdrawn_ms\tlateness_ms\tposition_requests\treanchor\n");
  std::vector<double> lateness;
  std::vector<int> seen (times.size (), 0);
  guint previous = positions_before;
  int reanchors = 0, out_of_order = 0, last_index = -1;
  for (const Drawn &d : watch.drawn) {
    double drawn_ms = double (d.at_us - start_us) / 1000;
    double late = drawn_ms - double (times[size_t (d.index)]);
    bool reanchor = d.positions != previous;
    reanchors += reanchor;
    previous = d.positions;
    if (d.index <= last_index)
      out_of_order++;
    last_index = d.index;
    seen[size_t (d.index)]++;
    lateness.push_back (late);
    std::fprintf (rows, "%d\t%lld\t%.3f\t%.3f\t%u\t%d\n", d.index,
                  (long long) times[size_t (d.index)], drawn_ms, late,
                  d.positions - positions_before, reanchor ? 1 : 0);
  }
  std::fclose (rows);

  int missed = int (std::count (seen.begin (), seen.end (), 0));
  std::printf ("lines %zu drawn %zu missed %d out_of_order %d position_requests %u "
               "reanchored_lines %d\n",
               times.size (), watch.drawn.size (), missed, out_of_order,
               mafw_control_get_position_requests (watch.renderer) - positions_before, reanchors);
  if (!lateness.empty ()) {
    std::vector<double> sorted = lateness, magnitude;
    std::sort (sorted.begin (), sorted.end ());
    for (double l : lateness)
      magnitude.push_back (std::fabs (l));
    std::sort (magnitude.begin (), magnitude.end ());
    std::printf ("lateness_ms median %.3f p95 %.3f max %.3f min %.3f abs_median %.3f "
                 "abs_p95 %.3f abs_max %.3f\n",
                 median (sorted), percentile (sorted, 95), sorted.back (), sorted.front (),
                 median (magnitude), percentile (magnitude, 95), magnitude.back ());
  }

  mafw_demo_player_stop (player);
  gtk_widget_destroy (applet);
  mafw_demo_player_free (player);
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
  g_main_loop_unref (loop);
  return watch.drawn.empty () || missed ? 1 : 0;
}
