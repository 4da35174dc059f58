/* A toplevel with the screen's RGBA colormap and a GtkFixed, whose own
 * expose paints an opaque background colour under its children, and the
 * means to read back what is on screen: a forced expose of the whole
 * window, then its pixels, and where ink differs from the background. */
#ifndef CANTILO_TEST_WIDGETS_PIXEL_WINDOW_H
#define CANTILO_TEST_WIDGETS_PIXEL_WINDOW_H

#include <gtk/gtk.h>

#include <string>

#include "cantilo-gutils.h"

namespace cantilo_test {

struct Rgb {
  int r, g, b;
  bool operator== (const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!= (const Rgb &o) const { return !(*this == o); }
};
std::string to_string (const Rgb &c);

/* What the window paints under its children. */
constexpr Rgb kBackground{0x20, 0x40, 0x60};

/* Half-open pixel box; empty when x1 <= x0. */
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty () const { return x1 <= x0 || y1 <= y0; }
  int width () const { return x1 - x0; }
  int height () const { return y1 - y0; }
};
std::string to_string (const Box &b);

/* The pixels of a window at one moment. */
class Snapshot {
public:
  Snapshot () = default;
  explicit Snapshot (GdkPixbuf *adopted);

  Rgb at (int x, int y) const;
  int width () const;
  int height () const;

  /* Is (x, y) different from the background? */
  bool ink (int x, int y) const { return at (x, y) != kBackground; }
  /* The smallest box holding every ink pixel inside area. */
  Box ink_box (const Box &area) const;
  /* Is every pixel (x, y) of area here the same as other (x + dx, y + dy)? */
  bool same_as (const Snapshot &other, const Box &area, int dx = 0, int dy = 0) const;
  /* How many pixels of area are within tolerance of colour in each
   * channel? */
  int count_near (const Rgb &colour, const Box &area, int tolerance = 1) const;

private:
  cantilo::GRefPtr<GdkPixbuf> pixbuf_;
};

class PixelWindow {
public:
  PixelWindow (int width, int height);
  ~PixelWindow ();
  PixelWindow (const PixelWindow &) = delete;
  PixelWindow &operator= (const PixelWindow &) = delete;

  GtkWidget *window () const { return window_; }
  GtkFixed *fixed () const { return GTK_FIXED (fixed_); }
  /* Did the screen offer an RGBA colormap? */
  bool has_rgba () const { return has_rgba_; }

  /* Shows the window and everything in it and waits until it is on
   * screen. */
  bool show ();
  /* Lets queued resizes and redraws happen, then redraws the whole window
   * at once and reads it back. */
  Snapshot snapshot ();
  /* The same with only box of the window redrawn. */
  Snapshot snapshot_after_expose_of (const Box &box);
  /* Runs what is pending, including queued redraws. */
  void settle ();
  /* Takes (and so clears) the window's area waiting to be redrawn; true
   * when it covers all of box. out_empty tells whether nothing waited. */
  bool take_update_area (const Box &box, bool *out_empty);

private:
  GtkWidget *window_;
  GtkWidget *fixed_;
  bool has_rgba_ = false;
};

} // namespace cantilo_test

#endif
