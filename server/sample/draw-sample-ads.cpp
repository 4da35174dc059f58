/* Draws the sample picture ad, a 296 x 42 banner for an evening market
 * with a paper lantern, into the PNG file named on the command line. */
#include <cairo.h>

#include <cmath>
#include <cstdio>

int
main (int argc, char **argv)
{
  if (argc != 2) {
    fprintf (stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  constexpr int width = 296, height = 42;
  cairo_surface_t *surface = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create (surface);

  /* Dusk: deep blue at the top to violet at the bottom. */
  cairo_pattern_t *sky = cairo_pattern_create_linear (0, 0, 0, height);
  cairo_pattern_add_color_stop_rgb (sky, 0, 0.10, 0.12, 0.30);
  cairo_pattern_add_color_stop_rgb (sky, 1, 0.30, 0.16, 0.38);
  cairo_rectangle (cr, 0, 0, width, height);
  cairo_set_source (cr, sky);
  cairo_fill (cr);
  cairo_pattern_destroy (sky);

  /* A string with three lanterns, each with a soft glow. */
  cairo_set_source_rgba (cr, 0.9, 0.9, 0.8, 0.6);
  cairo_set_line_width (cr, 1);
  cairo_move_to (cr, 0, 6);
  cairo_curve_to (cr, 20, 14, 50, 14, 70, 6);
  cairo_stroke (cr);
  const double xs[] = {14, 35, 56};
  for (double x : xs) {
    double y = 20;
    cairo_pattern_t *glow = cairo_pattern_create_radial (x, y, 2, x, y, 14);
    cairo_pattern_add_color_stop_rgba (glow, 0, 1.0, 0.75, 0.3, 0.7);
    cairo_pattern_add_color_stop_rgba (glow, 1, 1.0, 0.75, 0.3, 0.0);
    cairo_arc (cr, x, y, 14, 0, 2 * M_PI);
    cairo_set_source (cr, glow);
    cairo_fill (cr);
    cairo_pattern_destroy (glow);

    cairo_save (cr);
    cairo_translate (cr, x, y);
    cairo_scale (cr, 6, 8);
    cairo_arc (cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore (cr);
    cairo_set_source_rgb (cr, 0.95, 0.45, 0.15);
    cairo_fill (cr);
    cairo_set_source_rgb (cr, 0.35, 0.2, 0.1);
    cairo_rectangle (cr, x - 3, y - 10, 6, 2);
    cairo_rectangle (cr, x - 3, y + 8, 6, 2);
    cairo_fill (cr);
  }

  /* The words, made smaller until they fit right of the lanterns. */
  auto words = [cr] (const char *text, cairo_font_weight_t weight, double size, double y) {
    cairo_select_font_face (cr, "Sans", CAIRO_FONT_SLANT_NORMAL, weight);
    cairo_text_extents_t extents;
    do {
      cairo_set_font_size (cr, size);
      cairo_text_extents (cr, text, &extents);
      size -= 0.5;
    } while (extents.x_advance > width - 82 && size > 6);
    cairo_move_to (cr, 78, y);
    cairo_show_text (cr, text);
  };
  cairo_set_source_rgb (cr, 1.0, 0.93, 0.75);
  words ("Lantern Lane Night Market", CAIRO_FONT_WEIGHT_BOLD, 15, 19);
  cairo_set_source_rgb (cr, 0.85, 0.85, 0.95);
  words ("Fridays after dusk \xc2\xb7 food, music, light", CAIRO_FONT_WEIGHT_NORMAL, 11, 35);

  cairo_destroy (cr);
  cairo_status_t status = cairo_surface_write_to_png (surface, argv[1]);
  cairo_surface_destroy (surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    fprintf (stderr, "%s: %s\n", argv[1], cairo_status_to_string (status));
    return 1;
  }
  return 0;
}
