/* Draws the applet's theme pictures into a folder:
 *   cantilo_applet.png        323 x 203, the plain background
 *   cantilo_applet_trans.png  323 x 203, the translucent background
 *   cantilo_arrow_back.png    48 x 48, back arrow
 *   cantilo_arrow_forward.png 48 x 48, forward arrow
 * Usage: make-theme FOLDER */
#include <cairo.h>
#include <math.h>
#include <stdio.h>

#define APPLET_WIDTH 323
#define APPLET_HEIGHT 203
#define ARROW_SIZE 48

static void
rounded_rect (cairo_t *cr, double x, double y, double w, double h, double r)
{
  cairo_new_sub_path (cr);
  cairo_arc (cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc (cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc (cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc (cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path (cr);
}

/* A dark rounded panel with a lighter ad band at the bottom; alpha scales
 * the whole picture. */
static int
background (const char *folder, const char *name, double alpha)
{
  cairo_surface_t *s = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, APPLET_WIDTH, APPLET_HEIGHT);
  cairo_t *cr = cairo_create (s);
  cairo_pattern_t *g = cairo_pattern_create_linear (0, 0, 0, APPLET_HEIGHT);
  cairo_pattern_add_color_stop_rgba (g, 0, 0.16, 0.18, 0.24, alpha);
  cairo_pattern_add_color_stop_rgba (g, 1, 0.05, 0.06, 0.09, alpha);
  rounded_rect (cr, 0.5, 0.5, APPLET_WIDTH - 1, APPLET_HEIGHT - 1, 14);
  cairo_set_source (cr, g);
  cairo_fill_preserve (cr);
  cairo_set_source_rgba (cr, 1, 1, 1, 0.35 * alpha);
  cairo_set_line_width (cr, 1);
  cairo_stroke (cr);
  cairo_pattern_destroy (g);

  /* The ad line: a pale band the dark ad text stands out on. */
  rounded_rect (cr, 4, 154, APPLET_WIDTH - 8, 45, 9);
  cairo_set_source_rgba (cr, 0.86, 0.87, 0.89, 0.92 * alpha);
  cairo_fill (cr);

  cairo_destroy (cr);
  char path[4096];
  snprintf (path, sizeof path, "%s/%s", folder, name);
  cairo_status_t status = cairo_surface_write_to_png (s, path);
  cairo_surface_destroy (s);
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

/* A white triangle in a soft disc, pointing left (back) or right. */
static int
arrow (const char *folder, const char *name, int back)
{
  cairo_surface_t *s = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, ARROW_SIZE, ARROW_SIZE);
  cairo_t *cr = cairo_create (s);
  double c = ARROW_SIZE / 2.0;
  cairo_arc (cr, c, c, c - 2, 0, 2 * M_PI);
  cairo_set_source_rgba (cr, 1, 1, 1, 0.18);
  cairo_fill (cr);
  double dir = back ? -1 : 1;
  cairo_move_to (cr, c + dir * 11, c);
  cairo_line_to (cr, c - dir * 8, c - 13);
  cairo_line_to (cr, c - dir * 8, c + 13);
  cairo_close_path (cr);
  cairo_set_source_rgba (cr, 1, 1, 1, 0.95);
  cairo_fill (cr);
  cairo_destroy (cr);
  char path[4096];
  snprintf (path, sizeof path, "%s/%s", folder, name);
  cairo_status_t status = cairo_surface_write_to_png (s, path);
  cairo_surface_destroy (s);
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}

int
main (int argc, char **argv)
{
  if (argc != 2) {
    fprintf (stderr, "usage: make-theme FOLDER\n");
    return 2;
  }
  int failed = background (argv[1], "cantilo_applet.png", 1.0) |
               background (argv[1], "cantilo_applet_trans.png", 0.45) |
               arrow (argv[1], "cantilo_arrow_back.png", 1) |
               arrow (argv[1], "cantilo_arrow_forward.png", 0);
  if (failed)
    fprintf (stderr, "make-theme: cannot write the pictures into %s\n", argv[1]);
  return failed;
}
