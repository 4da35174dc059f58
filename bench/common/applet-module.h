/* The applet module loaded into a benchmark as the desktop (and
 * cantilo-home) loads it: through the plugin loader, with the few exported
 * calls a benchmark needs looked up by name. */
#ifndef CANTILO_BENCH_APPLET_MODULE_H
#define CANTILO_BENCH_APPLET_MODULE_H

#include <gtk/gtk.h>

namespace cantilo_bench {

struct AppletModule {
  gboolean (*set_service_host) (const char *) = nullptr;
  gboolean (*set_theme_dir) (const char *) = nullptr;
  gchar *(*dup_text) (gpointer label) = nullptr;
  GType (*label_type) (void) = nullptr;
  GtkWidget *(*label_new) (guint width, guint height, gint max_lines) = nullptr;
  gboolean (*label_set_text) (gpointer label, const gchar *text) = nullptr;
  gboolean (*label_set_markup) (gpointer label, const gchar *markup) = nullptr;
  gchar *(*normalize_string) (const gchar *text) = nullptr;
};

/* The applet's type, or 0 with the reason printed after `who`. */
GType load_applet_module (const char *who, const char *path, AppletModule *m);

/* The applet's lyric label (the first child of its fixed container), or
 * NULL with the reason printed after `who`. */
GtkWidget *lyric_label (const char *who, GtkWidget *applet, const AppletModule &m);

} // namespace cantilo_bench

#endif
