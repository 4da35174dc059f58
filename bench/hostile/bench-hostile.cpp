/* bench-hostile: each hostile ad picture, and one true picture to compare,
 * through the two places a picture passes: the ads worker, which decodes
 * it and saves it again (cantilo_ad_picture_decode), and the applet, which
 * shows the saved file on the main loop (cantilo_applet_update_image_ads
 * of the real module, loaded as the desktop loads it). The main loop runs
 * a 100 ms ticker meanwhile, like a key echoed every 100 ms; the stall is
 * the longest gap between two ticks less the 100 ms. Each picture runs in
 * a child process of its own, so that its peak resident memory (VmHWM) is
 * its own; the growth is that peak less the resident memory just before.
 *
 * Output: one line per picture, tab-separated: name, bytes, worker ms,
 * worker verdict, main-loop stall ms, shown or not, peak growth KiB. Run it
 * under a display (bench/hostile/run does). */
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include "ad-picture.h"
#include "applet-module.h"
#include "hostile-pictures.h"

namespace {

double
now_ms ()
{
  timespec t;
  clock_gettime (CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

long
status_kib (const char *field)
{
  FILE *f = fopen ("/proc/self/status", "r");
  if (!f)
    return -1;
  char line[256];
  long value = -1;
  size_t n = strlen (field);
  while (fgets (line, sizeof line, f))
    if (strncmp (line, field, n) == 0 && line[n] == ':')
      value = strtol (line + n + 1, nullptr, 10);
  fclose (f);
  return value;
}

struct Ticker {
  double last = 0, longest = 0;
};

gboolean
tick (gpointer data)
{
  auto *t = static_cast<Ticker *> (data);
  double now = now_ms ();
  if (t->last > 0 && now - t->last > t->longest)
    t->longest = now - t->last;
  t->last = now;
  return G_SOURCE_CONTINUE;
}

using UpdateImageAds = void (*) (gpointer applet, const gchar *path, gint width, gint height);

/* One picture, in this (child) process. */
int
measure (const cantilo_test::HostilePicture &picture, const char *dir)
{
  if (!gtk_init_check (nullptr, nullptr)) {
    fprintf (stderr, "bench-hostile: no display\n");
    return 1;
  }
  cantilo_bench::AppletModule module;
  GType type = cantilo_bench::load_applet_module ("bench-hostile", CANTILO_BENCH_MODULE, &module);
  GModule *handle = g_module_open (CANTILO_BENCH_MODULE, G_MODULE_BIND_LOCAL);
  gpointer symbol = nullptr;
  if (!type || !handle || !module.set_theme_dir (CANTILO_BENCH_THEME_DIR) ||
      !g_module_symbol (handle, "cantilo_applet_update_image_ads", &symbol))
    return 1;
  auto update_image_ads = reinterpret_cast<UpdateImageAds> (symbol);
  GtkWidget *applet = GTK_WIDGET (g_object_new (type, nullptr));
  gtk_widget_show_all (applet);
  while (gtk_events_pending ())
    gtk_main_iteration ();

  const long rss_before = status_kib ("VmRSS");

  /* The ads worker: decoded off the main loop, saved again as PNG. */
  gchar *png = nullptr;
  gsize png_length = 0;
  gint width = 0, height = 0;
  double t0 = now_ms ();
  gboolean usable = cantilo_ad_picture_decode (
      reinterpret_cast<const guint8 *> (picture.bytes.data ()), picture.bytes.size (), 296, 42,
      &png, &png_length, &width, &height);
  double worker_ms = now_ms () - t0;

  /* What the applet is then given: the saved PNG, or (the worst case) the
   * hostile bytes themselves put in the file's place. */
  std::string path = std::string (dir) + "/.ad_image";
  if (usable)
    g_file_set_contents (path.c_str (), png, static_cast<gssize> (png_length), nullptr);
  else
    g_file_set_contents (path.c_str (), picture.bytes.data (),
                         static_cast<gssize> (picture.bytes.size ()), nullptr);
  g_free (png);

  Ticker ticker;
  GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
  g_timeout_add (100, tick, &ticker);
  struct Show {
    UpdateImageAds update;
    gpointer applet;
    std::string path;
  } show{update_image_ads, applet, path};
  g_timeout_add (250, [] (gpointer data) -> gboolean {
    auto *s = static_cast<Show *> (data);
    s->update (s->applet, s->path.c_str (), 296, 42);
    return G_SOURCE_REMOVE;
  }, &show);
  g_timeout_add (700, [] (gpointer data) -> gboolean {
    g_main_loop_quit (static_cast<GMainLoop *> (data));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run (loop);

  /* The ad image widget is the one GtkImage of the applet's fixed. */
  bool shown = false;
  GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (applet));
  GList *children = gtk_container_get_children (GTK_CONTAINER (fixed));
  for (GList *l = children; l; l = l->next)
    if (GTK_IS_IMAGE (l->data) &&
        gtk_image_get_storage_type (GTK_IMAGE (l->data)) != GTK_IMAGE_EMPTY)
      shown = true;
  g_list_free (children);

  const long peak = status_kib ("VmHWM");
  printf ("%s\t%zu\t%.1f\t%s\t%.1f\t%s\t%ld\n", picture.name.c_str (), picture.bytes.size (),
          worker_ms, usable ? "decoded" : "refused", ticker.longest - 100.0,
          shown ? "shown" : "not shown", peak - rss_before);
  fflush (stdout);
  unlink (path.c_str ());
  return 0;
}

} // namespace

int
main ()
{
  std::vector<cantilo_test::HostilePicture> pictures = cantilo_test::hostile_pictures ();
  pictures.push_back ({"true png 296x42", cantilo_test::png_picture (296, 42)});
  gchar *dir = g_dir_make_tmp ("bench-hostile-XXXXXX", nullptr);
  if (!dir)
    return 1;
  int status = 0;
  for (const auto &picture : pictures) {
    fflush (stdout);
    pid_t child = fork ();
    if (child == 0)
      _exit (measure (picture, dir));
    int child_status = 0;
    if (child < 0 || waitpid (child, &child_status, 0) != child || !WIFEXITED (child_status) ||
        WEXITSTATUS (child_status) != 0) {
      fprintf (stderr, "bench-hostile: %s failed\n", picture.name.c_str ());
      status = 1;
    }
  }
  g_rmdir (dir);
  g_free (dir);
  return status;
}
