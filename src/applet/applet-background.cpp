/* The applet's background: the translucent theme picture while hidden,
 * the plain one while shown. The picture is turned into a pixmap of the
 * applet's size once per change of presentation; every expose copies the
 * pixmap into the exposed region, alpha included, before the children
 * are drawn over it. */
#include "cantilo-applet-private.h"

namespace {

enum { VARIANT_TRANSLUCENT = 1, VARIANT_PLAIN = 2 };

const gchar TRANSLUCENT_PICTURE[] = "cantilo_applet_trans.png";
const gchar PLAIN_PICTURE[] = "cantilo_applet.png";

/* A new pixmap of the applet's size holding the picture of variant; what
 * the picture does not cover, or all of it when the picture cannot be
 * loaded, is fully transparent. */
GdkPixmap *
build_background (GdkWindow *window, gint variant)
{
  gchar *path = cantilo::applet_theme_file (variant == VARIANT_TRANSLUCENT ? TRANSLUCENT_PICTURE
                                                                           : PLAIN_PICTURE);
  GdkPixbuf *picture = gdk_pixbuf_new_from_file (path, NULL);
  g_free (path);

  GdkPixmap *pixmap = gdk_pixmap_new (window, CANTILO_APPLET_WIDTH, CANTILO_APPLET_HEIGHT, -1);
  cairo_t *cr = gdk_cairo_create (pixmap);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba (cr, 0, 0, 0, 0);
  cairo_paint (cr);
  if (picture) {
    gdk_cairo_set_source_pixbuf (cr, picture, 0, 0);
    cairo_paint (cr);
    g_object_unref (picture);
  }
  cairo_destroy (cr);
  return pixmap;
}

} // namespace

extern "C" {

gboolean
cantilo_applet_expose_event (GtkWidget *widget, GdkEventExpose *event)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (widget);
  GdkWindow *window = gtk_widget_get_window (widget);
  if (priv && window) {
    cairo_t *cr = gdk_cairo_create (window);
    gint wanted = priv->hidden ? VARIANT_TRANSLUCENT : VARIANT_PLAIN;
    if (wanted != priv->background_variant) {
      if (priv->background_pixmap)
        g_object_unref (priv->background_pixmap);
      priv->background_pixmap = build_background (window, wanted);
      priv->background_variant = wanted;
    }
    if (priv->background_pixmap) {
      gdk_cairo_region (cr, event->region);
      cairo_clip (cr);
      cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
      gdk_cairo_set_source_pixmap (cr, priv->background_pixmap, 0, 0);
      cairo_paint (cr);
    }
    cairo_destroy (cr);
  }
  /* The children are drawn over the background by the parent class. */
  GtkWidgetClass *parent = GTK_WIDGET_CLASS (cantilo_applet_parent_class ());
  return parent->expose_event ? parent->expose_event (widget, event) : FALSE;
}

} // extern "C"
