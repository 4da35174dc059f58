/* Writes pictures of the applet in each of its presentations, as it looks
 * over a home-screen wallpaper:
 *   applet-hidden.png    hidden, "Waiting for playback"
 *   applet-synced.png    shown, synced lines and a text ad
 *   applet-unsynced.png  shown, an unsynced line with both arrows
 *   applet-image-ad.png  shown, synced lines and a picture ad
 * and its settings dialog, as the desktop's settings button opens it:
 *   applet-settings.png          a service host and a timing offset
 *   applet-settings-refused.png  a refused host, and the dialog's reason
 * Usage: applet-screenshots FOLDER (under an X display with an RGBA
 * visual, such as Xvfb at depth 24). */
#include <cstdio>
#include <string>

#include <cairo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <hd-plugin-loader.h>

#include "applet-type.h"
#include "cantilo-applet-private.h"
#include "settings.h"

namespace {

const int W = CANTILO_APPLET_WIDTH;
const int H = CANTILO_APPLET_HEIGHT;
const int MARGIN = 16;

void
settle ()
{
  for (int i = 0; i < 20; i++) {
    while (g_main_context_iteration (nullptr, FALSE)) {
    }
    gdk_window_process_all_updates ();
    gdk_display_sync (gdk_display_get_default ());
    g_usleep (2000);
  }
}

/* The applet's window, alpha included, over a wallpaper gradient. */
bool
save (GtkWidget *applet, const std::string &path)
{
  GdkWindow *window = gtk_widget_get_window (applet);
  gdk_window_invalidate_rect (window, nullptr, TRUE);
  settle ();
  GdkImage *image = gdk_drawable_get_image (window, 0, 0, W, H);
  if (!image)
    return false;

  cairo_surface_t *shot = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, W, H);
  cairo_surface_flush (shot);
  unsigned char *data = cairo_image_surface_get_data (shot);
  int stride = cairo_image_surface_get_stride (shot);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      /* Both are premultiplied 0xAARRGGBB. */
      reinterpret_cast<guint32 *> (data + y * stride)[x] = gdk_image_get_pixel (image, x, y);
  cairo_surface_mark_dirty (shot);
  g_object_unref (image);

  cairo_surface_t *out =
      cairo_image_surface_create (CAIRO_FORMAT_RGB24, W + 2 * MARGIN, H + 2 * MARGIN);
  cairo_t *cr = cairo_create (out);
  cairo_pattern_t *sky = cairo_pattern_create_linear (0, 0, W, H + 2 * MARGIN);
  cairo_pattern_add_color_stop_rgb (sky, 0, 0.32, 0.55, 0.72);
  cairo_pattern_add_color_stop_rgb (sky, 1, 0.62, 0.42, 0.58);
  cairo_set_source (cr, sky);
  cairo_paint (cr);
  cairo_pattern_destroy (sky);
  cairo_set_source_surface (cr, shot, MARGIN, MARGIN);
  cairo_paint (cr);
  cairo_destroy (cr);
  bool ok = cairo_surface_write_to_png (out, path.c_str ()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy (out);
  cairo_surface_destroy (shot);
  return ok;
}

/* A window as it is drawn, without the frame a window manager would add. */
bool
save_window (GtkWidget *window, const std::string &path)
{
  gdk_window_invalidate_rect (gtk_widget_get_window (window), nullptr, TRUE);
  settle ();
  GtkAllocation a;
  gtk_widget_get_allocation (window, &a);
  GdkPixbuf *shot = gdk_pixbuf_get_from_drawable (nullptr, gtk_widget_get_window (window),
                                                  nullptr, 0, 0, 0, 0, a.width, a.height);
  if (!shot)
    return false;
  bool ok = gdk_pixbuf_save (shot, path.c_str (), "png", nullptr, NULL);
  g_object_unref (shot);
  return ok;
}

/* A 296 x 42 banner for the picture ad. */
std::string
make_banner (const std::string &folder)
{
  std::string path = folder + "/.banner.png";
  cairo_surface_t *s = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, 296, 42);
  cairo_t *cr = cairo_create (s);
  cairo_pattern_t *g = cairo_pattern_create_linear (0, 0, 296, 0);
  cairo_pattern_add_color_stop_rgb (g, 0, 0.95, 0.60, 0.15);
  cairo_pattern_add_color_stop_rgb (g, 1, 0.85, 0.25, 0.20);
  cairo_rectangle (cr, 0, 0, 296, 42);
  cairo_set_source (cr, g);
  cairo_fill (cr);
  cairo_pattern_destroy (g);
  cairo_select_font_face (cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size (cr, 18);
  cairo_set_source_rgb (cr, 1, 1, 1);
  cairo_move_to (cr, 14, 28);
  cairo_show_text (cr, "Concert tickets - tonight");
  cairo_destroy (cr);
  cairo_surface_write_to_png (s, path.c_str ());
  cairo_surface_destroy (s);
  return path;
}

} // namespace

int
main (int argc, char **argv)
{
  if (argc != 2) {
    std::fprintf (stderr, "usage: applet-screenshots FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  g_setenv ("FONTCONFIG_FILE", CANTILO_FONTCONFIG_FILE, TRUE);
  gtk_init (&argc, &argv);
  if (!gdk_screen_get_rgba_colormap (gdk_screen_get_default ())) {
    std::fprintf (stderr, "applet-screenshots: the display has no RGBA visual\n");
    return 1;
  }
  cantilo_settings_set_theme_dir (CANTILO_THEME_DIR);
  /* The settings shown are the built-in ones, never the user's. */
  gchar *config = g_dir_make_tmp ("cantilo-shots-XXXXXX", nullptr);
  g_setenv ("XDG_CONFIG_HOME", config, TRUE);
  applet_test::register_applet_type ();

  auto *applet = CANTILO_HOME_APPLET (g_object_new (CANTILO_TYPE_HOME_APPLET, nullptr));
  GtkWidget *widget = GTK_WIDGET (applet);
  gtk_window_move (GTK_WINDOW (applet), 40, 40);
  gtk_widget_show (widget);
  settle ();

  bool ok = save (widget, folder + "/applet-hidden.png");

  cantilo_applet_show (applet);
  cantilo_applet_update_song_sync_lyrics (applet, "Morning light across the harbour",
                                          "we sail before the town awakes");
  cantilo_applet_update_text_ads (applet, "Fresh bread at the corner bakery");
  ok = save (widget, folder + "/applet-synced.png") && ok;

  cantilo_applet_update_song_unsync_lyrics (applet, "And every wave that finds the shore", 1);
  ok = save (widget, folder + "/applet-unsynced.png") && ok;

  std::string banner = make_banner (folder);
  cantilo_applet_update_song_sync_lyrics (applet, "Morning light across the harbour",
                                          "we sail before the town awakes");
  cantilo_applet_update_image_ads (applet, banner.c_str (), 296, 42);
  ok = save (widget, folder + "/applet-image-ad.png") && ok;
  std::remove (banner.c_str ());

  hd_plugin_loader_show_settings (HD_HOME_PLUGIN_ITEM (applet));
  CantiloAppletSettingsWidgets w{};
  if (cantilo_applet_get_settings_widgets (applet, &w)) {
    gtk_window_move (GTK_WINDOW (w.dialog), 400, 40);
    gtk_entry_set_text (GTK_ENTRY (w.service_host), "lyrics.example.org:8642");
    gtk_entry_set_text (GTK_ENTRY (w.timing_offset), "200");
    ok = save_window (w.dialog, folder + "/applet-settings.png") && ok;
    gtk_entry_set_text (GTK_ENTRY (w.service_host), "http://lyrics.example.org/");
    /* Refused: nothing is written, the dialog says why. */
    gtk_button_clicked (GTK_BUTTON (w.save));
    ok = save_window (w.dialog, folder + "/applet-settings-refused.png") && ok;
    cantilo_applet_close_settings (applet);
  } else {
    ok = false;
  }
  g_rmdir (config);
  g_free (config);

  gtk_widget_destroy (widget);
  if (!ok)
    std::fprintf (stderr, "applet-screenshots: cannot write the pictures into %s\n",
                  folder.c_str ());
  return ok ? 0 : 1;
}
