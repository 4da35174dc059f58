/*
 * Shows widgets over a known opaque colour and reads the drawn pixels back for comparison. A
 * PixelWindow builds the toplevel, and show() has to come before a snapshot or update-area call,
 * since those need its GdkWindow. A snapshot drains the main loop, forces a synchronous expose and
 * hands the pixels to a Snapshot. The Snapshot's pixel queries go through at(), so they share its
 * rule for coordinates outside the picture.
 */
#include "pixel-window.h"

#include <algorithm>
#include <cstdlib>

#include "main-loop.h"

namespace cantilo_test {

std::string
to_string (const Rgb &c)
{
  gchar *text = g_strdup_printf ("#%02x%02x%02x", c.r, c.g, c.b);
  std::string s (text);
  g_free (text);
  return s;
}

std::string
to_string (const Box &b)
{
  if (b.empty ())
    return "(empty)";
  return "[" + std::to_string (b.x0) + "," + std::to_string (b.x1) + ") x [" +
         std::to_string (b.y0) + "," + std::to_string (b.y1) + ")";
}

Snapshot::Snapshot (GdkPixbuf *adopted) : pixbuf_ (cantilo::GRefPtr<GdkPixbuf>::adopt (adopted)) {}

int
Snapshot::width () const
{
  return pixbuf_ ? gdk_pixbuf_get_width (pixbuf_.get ()) : 0;
}

int
Snapshot::height () const
{
  return pixbuf_ ? gdk_pixbuf_get_height (pixbuf_.get ()) : 0;
}

Rgb
Snapshot::at (int x, int y) const
{
  // Outside the picture counts as background; a Snapshot without a pixbuf is 0 x 0, so it returns
  // here before the null pixbuf is read.
  if (x < 0 || y < 0 || x >= width () || y >= height ())
    return kBackground;
  // Rows can be padded, so the row step is the rowstride, not width times channels.
  const guchar *p = gdk_pixbuf_get_pixels (pixbuf_.get ()) +
                    y * gdk_pixbuf_get_rowstride (pixbuf_.get ()) +
                    x * gdk_pixbuf_get_n_channels (pixbuf_.get ());
  return {p[0], p[1], p[2]};
}

Box
Snapshot::ink_box (const Box &area) const
{
  // Starts inside out so that the first ink pixel sets all four edges: ink at (5,7) and (9,7)
  // gives [5,10) x [7,8). Without ink it stays empty and becomes the zero box.
  Box box{G_MAXINT, G_MAXINT, G_MININT, G_MININT};
  for (int y = area.y0; y < area.y1; y++)
    for (int x = area.x0; x < area.x1; x++)
      if (ink (x, y)) {
        box.x0 = std::min (box.x0, x);
        box.y0 = std::min (box.y0, y);
        box.x1 = std::max (box.x1, x + 1);
        box.y1 = std::max (box.y1, y + 1);
      }
  return box.empty () ? Box{} : box;
}

bool
Snapshot::same_as (const Snapshot &other, const Box &area, int dx, int dy) const
{
  // An empty area compares as equal, and so do two positions that both lie outside their pictures.
  for (int y = area.y0; y < area.y1; y++)
    for (int x = area.x0; x < area.x1; x++)
      if (at (x, y) != other.at (x + dx, y + dy))
        return false;
  return true;
}

int
Snapshot::count_near (const Rgb &colour, const Box &area, int tolerance) const
{
  int count = 0;
  for (int y = area.y0; y < area.y1; y++)
    for (int x = area.x0; x < area.x1; x++) {
      Rgb c = at (x, y);
      if (std::abs (c.r - colour.r) <= tolerance && std::abs (c.g - colour.g) <= tolerance &&
          std::abs (c.b - colour.b) <= tolerance)
        count++;
    }
  return count;
}

namespace {

gboolean
paint_background (GtkWidget *widget, GdkEventExpose *event, gpointer)
{
  cairo_t *cr = gdk_cairo_create (gtk_widget_get_window (widget));
  // Clipping to the exposed region keeps a partial redraw from wiping pixels outside it.
  gdk_cairo_region (cr, event->region);
  cairo_clip (cr);
  // SOURCE replaces the old pixels, alpha included, instead of blending over them.
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb (cr, kBackground.r / 255.0, kBackground.g / 255.0, kBackground.b / 255.0);
  cairo_paint (cr);
  cairo_destroy (cr);
  return FALSE; /* the window's own handler goes on to draw the children */
}

} // namespace

PixelWindow::PixelWindow (int width, int height)
{
  window_ = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  // The colormap has to be set before the window is realized.
  GdkColormap *rgba = gdk_screen_get_rgba_colormap (gtk_widget_get_screen (window_));
  has_rgba_ = rgba != nullptr;
  if (rgba)
    gtk_widget_set_colormap (window_, rgba);
  // Keeps GTK from painting the theme's background over ours.
  gtk_widget_set_app_paintable (window_, TRUE);
  gtk_window_set_decorated (GTK_WINDOW (window_), FALSE);
  gtk_window_move (GTK_WINDOW (window_), 0, 0);
  g_signal_connect (window_, "expose-event", G_CALLBACK (paint_background), nullptr);

  fixed_ = gtk_fixed_new ();
  gtk_widget_set_size_request (fixed_, width, height);
  gtk_container_add (GTK_CONTAINER (window_), fixed_);
}

PixelWindow::~PixelWindow ()
{
  // Destroys the GtkFixed and the widgets in it too.
  gtk_widget_destroy (window_);
  run_main_loop_pending ();
}

bool
PixelWindow::show ()
{
  gtk_widget_show_all (window_);
  bool shown = run_main_loop_until ([this] {
    GdkWindow *w = gtk_widget_get_window (window_);
    return w && gdk_window_is_viewable (w);
  });
  settle ();
  return shown;
}

void
PixelWindow::settle ()
{
  run_main_loop_pending ();
  if (GdkWindow *w = gtk_widget_get_window (window_))
    gdk_window_process_updates (w, TRUE);
  // Waits until the X server has handled the drawing; the second loop run then takes events that
  // arrived meanwhile.
  gdk_display_sync (gtk_widget_get_display (window_));
  run_main_loop_pending ();
}

Snapshot
PixelWindow::snapshot ()
{
  GtkAllocation a;
  gtk_widget_get_allocation (window_, &a);
  return snapshot_after_expose_of ({0, 0, a.width, a.height});
}

Snapshot
PixelWindow::snapshot_after_expose_of (const Box &box)
{
  // Flushes older redraws first, so that only box is exposed below.
  settle ();
  GdkWindow *w = gtk_widget_get_window (window_);
  GdkRectangle r{box.x0, box.y0, box.width (), box.height ()};
  gdk_window_invalidate_rect (w, &r, TRUE);
  gdk_window_process_updates (w, TRUE);
  gdk_display_sync (gtk_widget_get_display (window_));
  GtkAllocation a;
  gtk_widget_get_allocation (window_, &a);
  // Reads the whole window, whatever the size of box.
  return Snapshot (gdk_pixbuf_get_from_drawable (nullptr, w, nullptr, 0, 0, 0, 0, a.width,
                                                 a.height));
}

bool
PixelWindow::take_update_area (const Box &box, bool *out_empty)
{
  // The caller owns the returned region, and GDK forgets it, so these redraws no longer happen by
  // themselves.
  GdkRegion *area = gdk_window_get_update_area (gtk_widget_get_window (window_));
  *out_empty = area == nullptr || gdk_region_empty (area);
  bool covers = false;
  if (area) {
    GdkRectangle r{box.x0, box.y0, box.width (), box.height ()};
    // A partial overlap counts as not covered.
    covers = gdk_region_rect_in (area, &r) == GDK_OVERLAP_RECTANGLE_IN;
    gdk_region_destroy (area);
  }
  return covers;
}

} // namespace cantilo_test
