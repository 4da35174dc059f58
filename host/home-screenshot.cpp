/* Screenshots of the applet: its window's pixels, alpha included, over a
 * wallpaper colour (#528cb8), as the applet looks on the home screen. */
#include "home.h"

#include <cairo.h>

namespace home {

bool
write_screenshot (GtkWidget *applet, const std::string &path)
{
  GdkWindow *window = gtk_widget_get_window (applet);
  if (!window)
    return false;
  /* What is queued is drawn first. */
  gdk_window_process_updates (window, TRUE);
  GtkAllocation allocation;
  gtk_widget_get_allocation (applet, &allocation);
  const int w = allocation.width, h = allocation.height;
  /* Cairo reads the window back with its visual: premultiplied alpha for
   * the applet's RGBA window, opaque for a window without alpha. */
  cairo_surface_t *shot = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *window_cr = gdk_cairo_create (GDK_DRAWABLE (window));
  cairo_t *shot_cr = cairo_create (shot);
  cairo_set_operator (shot_cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface (shot_cr, cairo_get_target (window_cr), 0, 0);
  cairo_paint (shot_cr);
  cairo_destroy (shot_cr);
  cairo_destroy (window_cr);

  cairo_surface_t *out = cairo_image_surface_create (CAIRO_FORMAT_RGB24, w, h);
  cairo_t *cr = cairo_create (out);
  cairo_set_source_rgb (cr, 0x52 / 255.0, 0x8c / 255.0, 0xb8 / 255.0);
  cairo_paint (cr);
  cairo_set_source_surface (cr, shot, 0, 0);
  cairo_paint (cr);
  cairo_destroy (cr);
  bool ok = cairo_surface_write_to_png (out, path.c_str ()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy (out);
  cairo_surface_destroy (shot);
  return ok;
}

} // namespace home
