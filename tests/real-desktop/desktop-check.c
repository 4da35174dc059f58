/* Does what the home desktop does with the applet, on the platform's own
 * desktop library: its plugin manager, with the default loader, loads the
 * module named by a .desktop file in a plugin folder that the items file
 * lists, and the applet window is shown; then the window manager's part:
 * the applet is put on the current desktop, taken off and put back by
 * setting and removing _HILDON_APPLET_ON_CURRENT_DESKTOP on its window;
 * its pixels are read back; the desktop asks for its settings with the
 * client message _HILDON_APPLET_SHOW_SETTINGS and the dialog opens; finally the items file loses the applet, the
 * plugin manager removes it and the desktop destroys it, after which none
 * of the module's threads is left and nothing of it runs.
 *
 * usage: desktop-check WORK MODULE PICTURE [BUS [REASON]]
 *   WORK     an empty folder for the configuration, the plugin folder and
 *            the screenshot (WORK/applet.png)
 *   MODULE   the applet module, built against the desktop library
 *   PICTURE  the translucent background picture the applet paints while
 *            hidden, to compare pixels with
 *   BUS      "good" (the default): the platform context is expected;
 *            "failing": the buses are expected to fail the applet's start,
 *            which it must say once in the log and survive
 *   REASON   with "failing": what that message must say
 * Prints "ok ..." per check and exits 0, or 1 at the first failure. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gmodule.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <libhildondesktop/libhildondesktop.h>

static const char PLUGIN_ID[] = "cantilo-applet.desktop-0";

static GtkWidget *item;
static gboolean item_removed;
static guint notifications;
static guint platform_messages;
static const char *expected_reason;
static gboolean reason_given;
static gint64 longest_gap_us;
static gint64 last_tick_us;

static void
fail (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  fputs ("desktop-check: FAIL: ", stdout);
  vprintf (format, args);
  fputc ('\n', stdout);
  va_end (args);
  fflush (stdout);
  exit (1);
}

static void
ok (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  fputs ("ok ", stdout);
  vprintf (format, args);
  fputc ('\n', stdout);
  va_end (args);
  fflush (stdout);
}

/* The module's messages are counted and shown; the rest only shown. */
static void
on_log (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data)
{
  (void) data;
  if (domain && strcmp (domain, "Cantilo") == 0 && strstr (message, "no platform services")) {
    platform_messages++;
    if (expected_reason && *expected_reason && strstr (message, expected_reason))
      reason_given = TRUE;
  }
  if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO))
    return;
  printf ("log %s: %s\n", domain ? domain : "-", message);
  fflush (stdout);
  if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_ERROR))
    fail ("a critical message was logged");
}

/* Runs the main loop until done() is true or the time is up. */
static gboolean
run_until (gboolean (*done) (void), guint ms)
{
  gint64 end = g_get_monotonic_time () + (gint64) ms * 1000;
  while (!done () && g_get_monotonic_time () < end) {
    if (!g_main_context_iteration (NULL, FALSE))
      g_usleep (2000);
  }
  return done ();
}

static gboolean
never (void)
{
  return FALSE;
}

/* A ticker every 20 ms, to measure how long the main loop was kept from
 * running. */
static gboolean
on_tick (gpointer data)
{
  (void) data;
  gint64 now = g_get_monotonic_time ();
  if (last_tick_us && now - last_tick_us > longest_gap_us)
    longest_gap_us = now - last_tick_us;
  last_tick_us = now;
  return TRUE;
}

static void
write_file (const char *path, const char *text)
{
  GError *error = NULL;
  if (!g_file_set_contents (path, text, -1, &error))
    fail ("cannot write %s: %s", path, error->message);
}

static void
on_plugin_added (HDPluginManager *manager, GObject *plugin, gpointer data)
{
  (void) manager;
  (void) data;
  item = GTK_WIDGET (plugin);
}

/* The desktop destroys what the plugin manager removes. */
static void
on_plugin_removed (HDPluginManager *manager, GObject *plugin, gpointer data)
{
  (void) manager;
  (void) data;
  if (GTK_WIDGET (plugin) == item) {
    gtk_widget_destroy (item);
    item_removed = TRUE;
  }
}

static gboolean
have_item (void)
{
  return item != NULL;
}

static gboolean
removed (void)
{
  return item_removed;
}

static void
on_desktop_notify (GObject *object, GParamSpec *pspec, gpointer data)
{
  (void) object;
  (void) pspec;
  (void) data;
  notifications++;
}

static gchar *
window_property (GdkWindow *window, const char *name, const char *type)
{
  GdkAtom actual;
  gint format = 0, length = 0;
  guchar *data = NULL;
  if (!gdk_property_get (window, gdk_atom_intern (name, FALSE), gdk_atom_intern (type, FALSE), 0,
                         1024, FALSE, &actual, &format, &length, &data))
    return NULL;
  gchar *text = NULL;
  if (format == 8)
    text = g_strndup ((const gchar *) data, length);
  else if (format == 32 && length >= (gint) sizeof (gulong))
    text = gdk_atom_name (*(GdkAtom *) data); /* GDK hands atoms over as its own */
  g_free (data);
  return text;
}

/* What the window manager does as the user moves between desktop views. */
static void
set_on_current_desktop (gboolean on)
{
  GdkWindow *window = gtk_widget_get_window (item);
  Display *display = GDK_WINDOW_XDISPLAY (window);
  Atom atom = gdk_x11_get_xatom_by_name ("_HILDON_APPLET_ON_CURRENT_DESKTOP");
  if (on) {
    long one = 1;
    XChangeProperty (display, GDK_WINDOW_XID (window), atom, XA_CARDINAL, 32, PropModeReplace,
                     (unsigned char *) &one, 1);
  } else {
    XDeleteProperty (display, GDK_WINDOW_XID (window), atom);
  }
  XFlush (display);
}

static gboolean expected_on;
static gboolean (*is_visible) (gpointer applet);

static gboolean
desktop_followed (void)
{
  gboolean on = !expected_on;
  g_object_get (item, "is-on-current-desktop", &on, NULL);
  return on == expected_on && (is_visible (item) ? TRUE : FALSE) == expected_on;
}

static void
expect_on_current_desktop (gboolean on, const char *what)
{
  guint before = notifications;
  expected_on = on;
  set_on_current_desktop (on);
  if (!run_until (desktop_followed, 5000))
    fail ("%s: is-on-current-desktop or the applet's visibility did not follow", what);
  if (notifications != before + 1)
    fail ("%s: %u notifications instead of one", what, notifications - before);
  ok ("%s: is-on-current-desktop %s, the applet %s", what, on ? "TRUE" : "FALSE",
      on ? "visible" : "not visible");
}

/* 0xAARRGGBB of the window, premultiplied. */
static guint32
window_pixel (GdkImage *image, int x, int y)
{
  return gdk_image_get_pixel (image, x, y);
}

static guint32
picture_pixel (GdkPixbuf *picture, int x, int y)
{
  const guchar *p = gdk_pixbuf_get_pixels (picture) + y * gdk_pixbuf_get_rowstride (picture) +
                    x * gdk_pixbuf_get_n_channels (picture);
  guint a = gdk_pixbuf_get_has_alpha (picture) ? p[3] : 255;
  /* Premultiplied, as cairo paints it into the window. */
  guint r = (p[0] * a + 127) / 255, g = (p[1] * a + 127) / 255, b = (p[2] * a + 127) / 255;
  return (a << 24) | (r << 16) | (g << 8) | b;
}

static gboolean
close_to (guint32 a, guint32 b)
{
  for (int shift = 0; shift < 32; shift += 8) {
    int d = (int) ((a >> shift) & 0xff) - (int) ((b >> shift) & 0xff);
    if (d < -2 || d > 2)
      return FALSE;
  }
  return TRUE;
}

static void
settle (void)
{
  for (int i = 0; i < 20; i++) {
    while (g_main_context_iteration (NULL, FALSE)) {
    }
    gdk_window_process_all_updates ();
    gdk_display_sync (gdk_display_get_default ());
    g_usleep (2000);
  }
}

/* The hidden applet over nothing: its translucent background picture, the
 * prompt in white in the lyric area; the window keeps the alpha. */
static void
check_pixels (const char *work, const char *picture_path)
{
  GdkWindow *window = gtk_widget_get_window (item);
  gint width = 0, height = 0;
  gdk_drawable_get_size (window, &width, &height);
  if (width != 323 || height != 203)
    fail ("the applet window is %dx%d, not 323x203", width, height);
  gdk_window_invalidate_rect (window, NULL, TRUE);
  settle ();
  GdkImage *image = gdk_drawable_get_image (window, 0, 0, width, height);
  if (!image)
    fail ("the applet window cannot be read back");
  GdkPixbuf *picture = gdk_pixbuf_new_from_file (picture_path, NULL);
  if (!picture)
    fail ("cannot load %s", picture_path);
  /* A spot of background with nothing drawn over it: the lower left,
   * beside the ad line's heading. */
  static const int SPOTS[][2] = {{4, 4}, {318, 100}, {160, 198}};
  for (guint i = 0; i < G_N_ELEMENTS (SPOTS); i++) {
    int x = SPOTS[i][0], y = SPOTS[i][1];
    guint32 got = window_pixel (image, x, y), want = picture_pixel (picture, x, y);
    if (!close_to (got, want))
      fail ("pixel (%d, %d) is %08x, the translucent picture's is %08x", x, y, got, want);
  }
  /* The prompt: white ink in the lyric area's middle band. */
  guint white = 0;
  for (int y = 20; y < 120; y++)
    for (int x = 10; x < 313; x++) {
      guint32 p = window_pixel (image, x, y);
      guint a = p >> 24;
      if (a > 0xc0 && ((p >> 16) & 0xff) > 0xe0 && ((p >> 8) & 0xff) > 0xe0 && (p & 0xff) > 0xe0)
        white++;
    }
  if (white < 50)
    fail ("only %u white pixels of the prompt in the lyric area", white);
  ok ("pixels: the translucent background with its alpha, and %u white pixels of the prompt",
      white);

  GdkPixbuf *shot = gdk_pixbuf_get_from_drawable (NULL, window, gdk_drawable_get_colormap (window),
                                                  0, 0, 0, 0, width, height);
  gchar *path = g_build_filename (work, "applet.png", NULL);
  if (shot)
    gdk_pixbuf_save (shot, path, "png", NULL, NULL);
  g_free (path);
  if (shot)
    g_object_unref (shot);
  g_object_unref (picture);
  g_object_unref (image);
}

/* The applet's settings dialog: a mapped dialog among the toplevels. */
static GtkWidget *
settings_dialog (void)
{
  GtkWidget *found = NULL;
  GList *toplevels = gtk_window_list_toplevels ();
  for (GList *l = toplevels; l; l = l->next)
    if (GTK_IS_DIALOG (l->data) && gtk_widget_get_mapped (GTK_WIDGET (l->data)))
      found = GTK_WIDGET (l->data);
  g_list_free (toplevels);
  return found;
}

static gboolean
dialog_open (void)
{
  return settings_dialog () != NULL;
}

/* What the desktop does when the user taps the applet's settings button
 * in its edit mode, after seeing _HILDON_APPLET_SETTINGS on the window. */
static void
check_settings (void)
{
  GdkWindow *window = gtk_widget_get_window (item);
  GdkAtom actual;
  gint format = 0, length = 0;
  guchar *data = NULL;
  gboolean has_settings =
      gdk_property_get (window, gdk_atom_intern ("_HILDON_APPLET_SETTINGS", FALSE),
                        gdk_atom_intern ("CARDINAL", FALSE), 0, 1, FALSE, &actual, &format,
                        &length, &data) &&
      format == 32 && *(gulong *) data == 1;
  g_free (data);
  if (!has_settings)
    fail ("the window does not say the applet has settings");
  if (settings_dialog ())
    fail ("a dialog is open before the settings were asked for");

  Display *display = GDK_WINDOW_XDISPLAY (window);
  XEvent event;
  memset (&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID (window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name ("_HILDON_APPLET_SHOW_SETTINGS");
  event.xclient.format = 32;
  XSendEvent (display, GDK_WINDOW_XID (window), False, NoEventMask, &event);
  XFlush (display);
  if (!run_until (dialog_open, 5000))
    fail ("no settings dialog after _HILDON_APPLET_SHOW_SETTINGS");
  ok ("the settings dialog opened on _HILDON_APPLET_SHOW_SETTINGS");
  gtk_widget_destroy (settings_dialog ());
  settle ();
}

/* The module's threads are named cantilo-...: none may be left. */
static guint
module_threads (void)
{
  guint n = 0;
  DIR *tasks = opendir ("/proc/self/task");
  if (!tasks)
    return 0;
  struct dirent *entry;
  while ((entry = readdir (tasks))) {
    if (entry->d_name[0] == '.')
      continue;
    gchar *path = g_strdup_printf ("/proc/self/task/%s/comm", entry->d_name);
    gchar *name = NULL;
    if (g_file_get_contents (path, &name, NULL, NULL) && g_str_has_prefix (name, "cantilo-"))
      n++;
    g_free (name);
    g_free (path);
  }
  closedir (tasks);
  return n;
}

static gboolean
no_module_threads (void)
{
  return module_threads () == 0;
}

int
main (int argc, char **argv)
{
  if (argc < 4) {
    fprintf (stderr, "usage: desktop-check WORK MODULE PICTURE [good|failing]\n");
    return 2;
  }
  const char *work = argv[1], *module_path = argv[2], *picture = argv[3];
  gboolean failing = argc > 4 && strcmp (argv[4], "failing") == 0;
  expected_reason = argc > 5 ? argv[5] : NULL;
  gtk_init (&argc, &argv);
  g_log_set_default_handler (on_log, NULL);

  /* The module's own operation, looked up as the host does. */
  GModule *module = g_module_open (module_path, G_MODULE_BIND_LOCAL);
  if (!module || !g_module_symbol (module, "cantilo_applet_is_visible", (gpointer *) &is_visible))
    fail ("cannot open %s: %s", module_path, g_module_error ());
  /* The pictures: the theme folder is a setting of the module. */
  gboolean (*set_theme_dir) (const char *dir) = NULL;
  if (!g_module_symbol (module, "cantilo_settings_set_theme_dir", (gpointer *) &set_theme_dir))
    fail ("the module has no cantilo_settings_set_theme_dir");
  gchar *theme_dir = g_path_get_dirname (picture);
  gchar *theme_dir_slash = g_strconcat (theme_dir, "/", NULL);
  set_theme_dir (theme_dir_slash);
  g_free (theme_dir_slash);
  g_free (theme_dir);

  /* The desktop's configuration: where the plugins are and which items
   * the user has put on the home screen. */
  gchar *plugins = g_build_filename (work, "plugins", NULL);
  g_mkdir_with_parents (plugins, 0755);
  gchar *text = g_strdup_printf ("[Desktop Entry]\nName=Cantilo\nComment=Lyrics of the playing "
                                 "song\nType=default\nX-Path=%s\n",
                                 module_path);
  gchar *desktop_file = g_build_filename (plugins, "cantilo-applet.desktop", NULL);
  write_file (desktop_file, text);
  g_free (text);
  gchar *conf = g_build_filename (work, "home.conf", NULL);
  text = g_strdup_printf ("[X-PluginManager]\nX-Plugin-Dir=%s\nX-Plugin-Configuration="
                          "home.plugins\nX-Load-New-Plugins=false\n",
                          plugins);
  write_file (conf, text);
  g_free (text);
  gchar *items = g_build_filename (work, "home.plugins", NULL);
  text = g_strdup_printf ("[%s]\nX-Desktop-File=%s\n", PLUGIN_ID, desktop_file);
  write_file (items, text);
  g_free (text);

  g_timeout_add (20, on_tick, NULL);
  gint64 start = g_get_monotonic_time ();
  /* No crash-tracking stamp file: never the desktop's safe mode. */
  hd_stamp_file_init (NULL);
  HDConfigFile *config = hd_config_file_new (work, work, "home.conf");
  HDPluginManager *manager = hd_plugin_manager_new (config);
  g_signal_connect (manager, "plugin-added", G_CALLBACK (on_plugin_added), NULL);
  g_signal_connect (manager, "plugin-removed", G_CALLBACK (on_plugin_removed), NULL);
  hd_plugin_manager_run (manager);
  if (!run_until (have_item, 10000))
    fail ("the plugin manager loaded no item");
  gint64 loaded = g_get_monotonic_time ();
  if (strcmp (G_OBJECT_TYPE_NAME (item), "CantiloApplet") != 0)
    fail ("the item is a %s", G_OBJECT_TYPE_NAME (item));
  gchar *plugin_id = NULL;
  g_object_get (item, "plugin-id", &plugin_id, NULL);
  if (g_strcmp0 (plugin_id, PLUGIN_ID) != 0)
    fail ("plugin-id is '%s', not the items file's group '%s'", plugin_id, PLUGIN_ID);
  g_free (plugin_id);
  ok ("the plugin manager loaded a CantiloApplet, plugin-id '%s', in %.2f s", PLUGIN_ID,
      (loaded - start) / 1e6);
  if (loaded - start > G_USEC_PER_SEC)
    fail ("loading took %.2f s, more than a second", (loaded - start) / 1e6);

  g_signal_connect (item, "notify::is-on-current-desktop", G_CALLBACK (on_desktop_notify), NULL);
  gtk_widget_show (item);
  settle ();
  GdkWindow *window = gtk_widget_get_window (item);
  gchar *type = window_property (window, "_NET_WM_WINDOW_TYPE", "ATOM");
  gchar *id = window_property (window, "_HILDON_APPLET_ID", "UTF8_STRING");
  if (g_strcmp0 (type, "_HILDON_WM_WINDOW_TYPE_HOME_APPLET") != 0 || g_strcmp0 (id, PLUGIN_ID) != 0)
    fail ("the window's type is %s and its applet id %s", type, id);
  g_free (type);
  g_free (id);
  gboolean on = TRUE;
  g_object_get (item, "is-on-current-desktop", &on, NULL);
  if (on || is_visible (item))
    fail ("the applet is on the current desktop before the window manager said so");
  ok ("the window is a home applet named '%s', not yet on the current desktop", PLUGIN_ID);

  expect_on_current_desktop (TRUE, "shown");
  expect_on_current_desktop (FALSE, "hidden");
  expect_on_current_desktop (TRUE, "shown again");
  check_pixels (work, picture);
  check_settings ();

  /* The platform context: made, or given up within the second, said once. */
  run_until (never, 1500);
  if (failing && platform_messages != 1)
    fail ("%u messages about the platform services instead of one", platform_messages);
  if (failing && expected_reason && *expected_reason && !reason_given)
    fail ("the message about the platform services does not say \"%s\"", expected_reason);
  if (!failing && platform_messages != 0)
    fail ("the platform services failed on buses that serve");
  if (longest_gap_us > G_USEC_PER_SEC / 2)
    fail ("the main loop was held up for %.2f s", longest_gap_us / 1e6);
  ok ("the main loop was never held up longer than %.2f s; %u message about the platform "
      "services",
      longest_gap_us / 1e6, platform_messages);

  /* Traffic on the session bus, to the name libosso takes there: a context
   * that libosso failed to make must not have left a handler behind. */
  GDBusConnection *session = g_bus_get_sync (G_BUS_TYPE_SESSION, NULL, NULL);
  if (session) {
    GVariant *reply = g_dbus_connection_call_sync (
        session, "com.nokia.cantilo_applet", "/com/nokia/cantilo_applet",
        "com.nokia.cantilo_applet", "ping", NULL, NULL, G_DBUS_CALL_FLAGS_NONE, 500, NULL, NULL);
    if (reply)
      g_variant_unref (reply);
    run_until (never, 300);
    g_object_unref (session);
    ok ("a message on the session bus was survived");
  }

  /* The user removes the applet: the items file loses it. */
  write_file (items, "");
  if (!run_until (removed, 10000))
    fail ("the plugin manager did not remove the applet");
  if (!run_until (no_module_threads, 3000))
    fail ("%u of the module's threads are still running", module_threads ());
  run_until (never, 500);
  ok ("removed and destroyed: none of the module's threads is left");

  g_object_unref (manager);
  /* The manager took the configuration file. */
  g_free (items);
  g_free (conf);
  g_free (desktop_file);
  g_free (plugins);
  return 0;
}
