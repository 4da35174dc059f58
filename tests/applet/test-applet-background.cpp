/* The background: the translucent picture while hidden, the plain one while
 * shown, built once per change into a pixmap and copied, alpha included,
 * into the exposed region only. Real windows and pixels under Xvfb. */
#include "applet-fixture.h"

#include <memory>

using namespace applet_test;

namespace {

/* One 32-bit pixel of a drawable: 0xAARRGGBB on an ARGB visual. */
guint32
pixel (GdkDrawable *drawable, int x, int y)
{
  GdkImage *image = gdk_drawable_get_image (drawable, x, y, 1, 1);
  EXPECT_NE (image, nullptr);
  if (!image)
    return 0;
  guint32 value = gdk_image_get_pixel (image, 0, 0);
  g_object_unref (image);
  return value;
}

guint
alpha (guint32 argb)
{
  return argb >> 24;
}

class Background : public AppletTest {
protected:
  void SetUp () override
  {
    AppletTest::SetUp ();
    theme = std::make_unique<TempTheme> (true);
    /* Pictures with one known colour each. */
    theme->replace ("cantilo_applet.png", 323, 0x204060ff, 203);
    theme->replace ("cantilo_applet_trans.png", 323, 0x20406080, 203);
  }
  void TearDown () override
  {
    theme.reset ();
    AppletTest::TearDown ();
  }

  /* Shows the window and waits until it has been exposed once. */
  void map ()
  {
    ASSERT_NE (gdk_screen_get_rgba_colormap (gdk_screen_get_default ()), nullptr)
        << "the display has no RGBA visual";
    gtk_widget_show (GTK_WIDGET (applet));
    gint64 end = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
    while (priv->background_variant == 0 && g_get_monotonic_time () < end) {
      pump ();
      g_usleep (1000);
    }
    ASSERT_NE (priv->background_variant, 0);
    gdk_display_sync (gdk_display_get_default ());
  }

  GdkWindow *window () { return gtk_widget_get_window (GTK_WIDGET (applet)); }

  /* Paints the whole window one opaque colour, outside any expose. */
  void fill_window (double r, double g, double b)
  {
    cairo_t *cr = gdk_cairo_create (window ());
    cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba (cr, r, g, b, 1);
    cairo_paint (cr);
    cairo_destroy (cr);
    gdk_display_sync (gdk_display_get_default ());
  }

  /* An expose of the rectangle, handled by the applet at once. */
  void expose (int x, int y, int width, int height)
  {
    GdkRectangle area = {x, y, width, height};
    GdkEventExpose event = {};
    event.type = GDK_EXPOSE;
    event.window = window ();
    event.area = area;
    event.region = gdk_region_rectangle (&area);
    cantilo_applet_expose_event (GTK_WIDGET (applet), &event);
    gdk_region_destroy (event.region);
    gdk_display_sync (gdk_display_get_default ());
  }

  std::unique_ptr<TempTheme> theme;
};

TEST_F (Background, FirstExposeBuildsTheTranslucentPixmap)
{
  map ();
  EXPECT_EQ (priv->background_variant, 1);
  ASSERT_NE (priv->background_pixmap, nullptr);
  gint w, h;
  gdk_drawable_get_size (priv->background_pixmap, &w, &h);
  EXPECT_EQ (w, 323);
  EXPECT_EQ (h, 203);
  EXPECT_EQ (gdk_drawable_get_depth (priv->background_pixmap), 32);
  EXPECT_EQ (alpha (pixel (priv->background_pixmap, 2, 2)), 0x80u);
}

/* Only the exposed region changes, and there the window's pixels, alpha
 * included, become the pixmap's. */
TEST_F (Background, ExposeTouchesOnlyTheExposedRegion)
{
  map ();
  fill_window (1, 0, 0);
  guint32 red = pixel (window (), 2, 2);
  EXPECT_EQ (alpha (red), 0xffu);
  expose (0, 0, 6, 6);
  EXPECT_EQ (pixel (window (), 2, 2), pixel (priv->background_pixmap, 2, 2));
  EXPECT_EQ (alpha (pixel (window (), 5, 5)), 0x80u);
  EXPECT_EQ (pixel (window (), 6, 2), red);
  EXPECT_EQ (pixel (window (), 2, 6), red);
  EXPECT_EQ (pixel (window (), 300, 190), red);
}

/* Shown: the plain picture, read once; further exposes read no file. A
 * change of presentation reads its picture anew. */
TEST_F (Background, EachChangeOfPresentationReadsItsPictureOnce)
{
  map ();
  cantilo_applet_show (applet);
  expose (0, 0, 4, 4);
  EXPECT_EQ (priv->background_variant, 2);
  GdkPixmap *plain = priv->background_pixmap;
  EXPECT_EQ (alpha (pixel (plain, 1, 1)), 0xffu);

  theme->replace ("cantilo_applet.png", 323, 0x00ff00ff, 203);
  expose (0, 0, 323, 203);
  EXPECT_EQ (priv->background_pixmap, plain);
  EXPECT_EQ (pixel (window (), 1, 1) & 0xffffff, 0x204060u);

  cantilo_applet_hide (applet);
  expose (0, 0, 4, 4);
  EXPECT_EQ (priv->background_variant, 1);
  EXPECT_EQ (alpha (pixel (window (), 1, 1)), 0x80u);
  cantilo_applet_show (applet);
  expose (0, 0, 4, 4);
  EXPECT_EQ (pixel (window (), 1, 1), 0xff00ff00u);
}

/* A missing picture leaves the exposed region fully transparent and the
 * children are still drawn over it. */
TEST_F (Background, MissingPictureGivesTransparency)
{
  theme.reset ();
  TempTheme empty (false);
  map ();
  ASSERT_NE (priv->background_pixmap, nullptr);
  EXPECT_EQ (pixel (priv->background_pixmap, 100, 100), 0u);
  fill_window (1, 1, 1);
  cantilo_applet_update_status (applet, 0);
  gdk_window_process_all_updates ();
  expose (0, 0, 323, 203);
  EXPECT_EQ (pixel (window (), 2, 2), 0u);
  EXPECT_EQ (pixel (window (), 320, 200), 0u);
  /* The prompt's white glyphs over the transparent background. */
  GdkImage *area = gdk_drawable_get_image (window (), 12, 8, 300, 66);
  ASSERT_NE (area, nullptr);
  guint inked = 0;
  for (int x = 0; x < 300; x++)
    for (int y = 0; y < 66; y++)
      if (alpha (gdk_image_get_pixel (area, x, y)) != 0)
        inked++;
  g_object_unref (area);
  EXPECT_GT (inked, 20u);
}

} // namespace
