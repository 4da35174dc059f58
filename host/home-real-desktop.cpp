/* The host on the platform's own desktop library (a build with
 * CANTILO_REAL_DESKTOP): its plugin manager, with the default loader, loads
 * the module as the home desktop does, from a desktop entry in a plugin
 * folder that an items file names; and the host does the part of the
 * desktop's window manager: the on-current-desktop property on the applet's
 * window, and the client message that asks for the applet's settings.
 * The configuration is written into a folder of its own, removed at the
 * end. */
#include "home.h"

#include <cstdio>

#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libhildondesktop/libhildondesktop.h>
#include <X11/Xatom.h>

namespace home {

namespace {

/* The name the desktop gives the first item of the module's desktop
 * entry: the item's group in the items file. */
const char PLUGIN_ID[] = "cantilo-applet.desktop-0";
const char *const FILES[] = {"plugins/cantilo-applet.desktop", "home.conf", "home.plugins"};

gchar *config_dir = nullptr;
HDPluginManager *manager = nullptr;
GtkWidget *loaded = nullptr;

void
on_plugin_added (HDPluginManager *, GObject *plugin, gpointer)
{
  if (!loaded)
    loaded = GTK_WIDGET (plugin);
}

bool
write (const char *name, const std::string &text)
{
  gchar *path = g_build_filename (config_dir, name, NULL);
  GError *error = nullptr;
  bool written = g_file_set_contents (path, text.c_str (), -1, &error);
  if (!written) {
    std::fprintf (stderr, "cantilo-home: cannot write %s: %s\n", path, error->message);
    g_error_free (error);
  }
  g_free (path);
  return written;
}

} // namespace

GtkWidget *
real_desktop_load (const char *module_path)
{
  GError *error = nullptr;
  config_dir = g_dir_make_tmp ("cantilo-home-XXXXXX", &error);
  if (!config_dir) {
    std::fprintf (stderr, "cantilo-home: no folder for the desktop's configuration: %s\n",
                  error->message);
    g_error_free (error);
    return nullptr;
  }
  gchar *plugins = g_build_filename (config_dir, "plugins", NULL);
  g_mkdir (plugins, 0700);
  gchar *absolute = g_canonicalize_filename (module_path, nullptr);
  gchar *entry = g_build_filename (plugins, "cantilo-applet.desktop", NULL);
  bool ok = write (FILES[0], std::string ("[Desktop Entry]\nName=Cantilo\nType=default\nX-Path=") +
                                 absolute + "\n") &&
            write (FILES[1], std::string ("[X-PluginManager]\nX-Plugin-Dir=") + plugins +
                                 "\nX-Plugin-Configuration=home.plugins\n"
                                 "X-Load-New-Plugins=false\n") &&
            write (FILES[2], std::string ("[") + PLUGIN_ID + "]\nX-Desktop-File=" + entry + "\n");
  g_free (entry);
  g_free (absolute);
  g_free (plugins);
  if (!ok)
    return nullptr;

  /* The desktop tracks its crashes with a stamp file, to start without its
   * plugins after one; the host keeps none. */
  hd_stamp_file_init (nullptr);
  manager = hd_plugin_manager_new (hd_config_file_new (config_dir, config_dir, "home.conf"));
  g_signal_connect (manager, "plugin-added", G_CALLBACK (on_plugin_added), nullptr);
  hd_plugin_manager_run (manager);
  /* The manager loads in an idle callback; a module that cannot be loaded
   * is said in its warnings. */
  gint64 end = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
  while (!loaded && g_get_monotonic_time () < end)
    if (!g_main_context_iteration (nullptr, FALSE))
      g_usleep (5000);
  if (!loaded) {
    std::fprintf (stderr, "cantilo-home: the desktop's plugin manager did not load %s\n",
                  module_path);
    return nullptr;
  }
  print_line ("host", "desktop library: the plugin manager loaded item %s", PLUGIN_ID);
  return loaded;
}

void
real_desktop_set_on_current (GtkWidget *applet, bool on)
{
  gtk_widget_realize (applet);
  GdkWindow *window = gtk_widget_get_window (applet);
  Display *display = GDK_WINDOW_XDISPLAY (window);
  Atom atom = gdk_x11_get_xatom_by_name ("_HILDON_APPLET_ON_CURRENT_DESKTOP");
  if (on) {
    const long one = 1;
    XChangeProperty (display, GDK_WINDOW_XID (window), atom, XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char *> (&one), 1);
  } else {
    XDeleteProperty (display, GDK_WINDOW_XID (window), atom);
  }
  XFlush (display);
}

bool
real_desktop_show_settings (GtkWidget *applet)
{
  GdkWindow *window = gtk_widget_get_window (applet);
  if (!window)
    return false;
  /* The desktop offers the settings only of an item that says it has
   * them. */
  GdkAtom type;
  gint format = 0, length = 0;
  guchar *data = nullptr;
  bool has = gdk_property_get (window, gdk_atom_intern_static_string ("_HILDON_APPLET_SETTINGS"),
                               gdk_atom_intern_static_string ("CARDINAL"), 0, 1, FALSE, &type,
                               &format, &length, &data) &&
             format == 32 && length > 0 && *reinterpret_cast<gulong *> (data) != 0;
  g_free (data);
  if (!has)
    return false;
  Display *display = GDK_WINDOW_XDISPLAY (window);
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID (window);
  event.xclient.message_type = gdk_x11_get_xatom_by_name ("_HILDON_APPLET_SHOW_SETTINGS");
  event.xclient.format = 32;
  XSendEvent (display, GDK_WINDOW_XID (window), False, NoEventMask, &event);
  XFlush (display);
  return true;
}

void
real_desktop_finish ()
{
  if (manager)
    g_object_unref (manager);
  manager = nullptr;
  loaded = nullptr;
  if (!config_dir)
    return;
  for (const char *name : FILES) {
    gchar *path = g_build_filename (config_dir, name, NULL);
    g_unlink (path);
    g_free (path);
  }
  gchar *plugins = g_build_filename (config_dir, "plugins", NULL);
  g_rmdir (plugins);
  g_free (plugins);
  g_rmdir (config_dir);
  g_clear_pointer (&config_dir, g_free);
}

} // namespace home
