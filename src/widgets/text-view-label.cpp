/* TextViewLabel: a fixed-size label of text or markup, laid out and drawn
 * once per change into an off-screen pixmap with a transparent background,
 * and composited over the parent's window at each expose. */
#include "text-view-label.h"

#include <cstring>
#include <utility>

#include "cantilo-check.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "text-view-label-private.h"

G_DEFINE_TYPE_WITH_PRIVATE (TextViewLabel, text_view_label, GTK_TYPE_WIDGET)

namespace {

TextViewLabelPrivate *
get_priv (TextViewLabel *self)
{
  return static_cast<TextViewLabelPrivate *> (text_view_label_get_instance_private (self));
}

/* The logical height of the layout in pixels. */
gint
layout_logical_height (PangoLayout *layout)
{
  PangoRectangle logical;
  pango_layout_get_pixel_extents (layout, NULL, &logical);
  return logical.height;
}

/* No more than this can be seen in the label: a glyph is at least a pixel
 * wide and a line at least a pixel high, so at most one character per
 * pixel of the label, and at most as many lines as it is pixels high.
 * Text beyond either is cut before layout, so that a line of megabytes or
 * thousands of line breaks cost no more to lay out than what the label
 * can fill. */
struct ShownAtMost {
  glong chars;
  glong lines;
};

ShownAtMost
shown_at_most (const TextViewLabelPrivate *priv)
{
  const guint64 height = MAX (priv->height, 1u);
  const guint64 chars = MIN (static_cast<guint64> (priv->width) * height,
                             static_cast<guint64> (G_MAXINT / 8));
  return {static_cast<glong> (chars), static_cast<glong> (MIN (height, chars))};
}

/* The byte length of what the label can show of text (all of it when
 * that is less): up to the limit of characters, and up to the line break
 * that would start one line too many. */
gint
cut_length (const gchar *text, const ShownAtMost &most)
{
  const gchar *end = text;
  glong lines = 1;
  for (glong n = 0; n < most.chars && *end; n++) {
    const gunichar c = g_utf8_get_char (end);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) {
      /* A CR LF pair is one break. */
      if (!(c == '\n' && end > text && end[-1] == '\r') && ++lines > most.lines)
        break;
    }
    end = g_utf8_next_char (end);
  }
  return static_cast<gint> (end - text);
}

} // namespace

/* Makes a new layout for the widget's current font from the pending text
 * (or a single space, which keeps the height of one blank line) and
 * consumes the pending text. Any earlier layout is released. Returns FALSE
 * when no layout could be made. */
static gboolean
text_view_label_create_layout (TextViewLabel *self)
{
  TextViewLabelPrivate *priv = get_priv (self);
  GtkWidget *widget = GTK_WIDGET (self);

  gtk_widget_set_size_request (widget, static_cast<gint> (priv->width),
                               static_cast<gint> (priv->height));

  g_clear_object (&priv->layout);
  priv->layout = gtk_widget_create_pango_layout (widget, NULL);
  if (!priv->layout)
    return FALSE;

  pango_layout_set_alignment (priv->layout,
                              priv->left_align ? PANGO_ALIGN_LEFT : PANGO_ALIGN_CENTER);
  pango_layout_set_width (priv->layout, static_cast<gint> (priv->width * PANGO_SCALE));
  /* A negative height limits each paragraph to that many lines. */
  pango_layout_set_height (priv->layout,
                           priv->max_lines == G_MININT ? G_MAXINT : -priv->max_lines);
  pango_layout_set_wrap (priv->layout, PANGO_WRAP_WORD);
  pango_layout_set_ellipsize (priv->layout, PANGO_ELLIPSIZE_END);

  if (priv->pending_text) {
    const ShownAtMost most = shown_at_most (priv);
    if (!priv->is_markup) {
      pango_layout_set_text (priv->layout, priv->pending_text,
                             cut_length (priv->pending_text, most));
    } else if (cut_length (priv->pending_text, most) ==
               static_cast<gint> (strlen (priv->pending_text))) {
      pango_layout_set_markup (priv->layout, priv->pending_text, -1);
    } else {
      /* Long markup: its text is cut as plain text is; the attributes
       * past the cut apply to nothing. Markup Pango rejects leaves the
       * label blank, as a short one does. */
      PangoAttrList *attributes = NULL;
      gchar *text = NULL;
      if (pango_parse_markup (priv->pending_text, -1, 0, &attributes, &text, NULL, NULL)) {
        pango_layout_set_text (priv->layout, text, cut_length (text, most));
        pango_layout_set_attributes (priv->layout, attributes);
        pango_attr_list_unref (attributes);
        g_free (text);
      }
    }
  } else {
    pango_layout_set_text (priv->layout, " ", -1);
  }

  g_clear_pointer (&priv->pending_text, g_free);
  return TRUE;
}

/* Draws the layout into a new pixmap as wide as the widget and as high as
 * the layout's logical extent, on a fully transparent background, in the
 * style's normal-state text colour (colours of markup spans win). Leaves
 * no pixmap when there is nothing to draw with or on. */
static void
text_view_label_render (TextViewLabel *self)
{
  TextViewLabelPrivate *priv = get_priv (self);
  GtkWidget *widget = GTK_WIDGET (self);

  if (!priv->layout)
    return;
  gint logical_height = layout_logical_height (priv->layout);

  GdkWindow *window = gtk_widget_get_window (widget);
  if (!window || priv->width == 0 || priv->width > G_MAXINT || logical_height <= 0)
    return;

  /* The pixmap holds what the label can show, never more: a block taller
   * than the widget is drawn from the top and cut at the widget's edge, and
   * X refuses a pixmap taller than 32767 pixels by ending the process. */
  const gint pixmap_height = MIN (logical_height, static_cast<gint> (MAX (priv->height, 1u)));
  priv->pixmap = gdk_pixmap_new (window, static_cast<gint> (priv->width), pixmap_height, -1);
  if (!priv->pixmap)
    return;

  cairo_t *cr = gdk_cairo_create (priv->pixmap);

  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba (cr, 0, 0, 0, 0);
  cairo_paint (cr);

  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  const GdkColor &color = gtk_widget_get_style (widget)->text[GTK_STATE_NORMAL];
  cairo_set_source_rgb (cr, color.red / 65536.0, color.green / 65536.0, color.blue / 65536.0);
  pango_cairo_show_layout (cr, priv->layout);

  cairo_destroy (cr);
}

static void
text_view_label_realize (GtkWidget *widget)
{
  GTK_WIDGET_CLASS (text_view_label_parent_class)->realize (widget);

  auto *self = TEXT_VIEW_LABEL (widget);
  TextViewLabelPrivate *priv = get_priv (self);

  /* A layout left from an earlier realization still holds the text shown
   * then (a text set in between drops it): the new layout, made for the
   * widget's current font and alignment, takes over that text and its
   * attributes, so the label shows the same after it moves to another
   * window. */
  auto earlier = cantilo::GRefPtr<PangoLayout>::adopt (std::exchange (priv->layout, nullptr));
  if (text_view_label_create_layout (self) && earlier) {
    pango_layout_set_text (priv->layout, pango_layout_get_text (earlier.get ()), -1);
    pango_layout_set_attributes (priv->layout, pango_layout_get_attributes (earlier.get ()));
  }

  g_clear_object (&priv->pixmap);
  text_view_label_render (self);
}

static gboolean
text_view_label_expose (GtkWidget *widget, GdkEventExpose *event)
{
  TextViewLabelPrivate *priv = get_priv (TEXT_VIEW_LABEL (widget));

  /* A block taller than the widget is put at the top rather than centred
   * and cut at both ends, so its beginning stays readable. */
  gint offset = 0;
  if (!priv->top_align && priv->layout) {
    gint logical_height = layout_logical_height (priv->layout);
    if (logical_height <= static_cast<gint> (priv->height))
      offset = (static_cast<gint> (priv->height) - logical_height) / 2;
  }

  if (!gtk_widget_get_visible (widget) || !gtk_widget_get_mapped (widget))
    return FALSE;
  if (!priv->pixmap)
    return FALSE;

  /* The pixmap stays anchored at the widget's own corner whatever part of
   * it is exposed, and never paints outside the widget. */
  GtkAllocation allocation;
  gtk_widget_get_allocation (widget, &allocation);

  cairo_t *cr = gdk_cairo_create (gtk_widget_get_window (widget));
  gdk_cairo_region (cr, event->region);
  cairo_clip (cr);
  cairo_rectangle (cr, allocation.x, allocation.y, allocation.width, allocation.height);
  cairo_clip (cr);

  cairo_set_operator (cr, CAIRO_OPERATOR_OVER);
  gdk_cairo_set_source_pixmap (cr, priv->pixmap, allocation.x, allocation.y + offset);
  cairo_paint (cr);

  cairo_destroy (cr);
  return FALSE;
}

static void
text_view_label_finalize (GObject *object)
{
  TextViewLabelPrivate *priv = get_priv (TEXT_VIEW_LABEL (object));

  g_clear_object (&priv->pixmap);
  g_clear_object (&priv->layout);
  /* A text set on a label that was never realized is still waiting. */
  g_clear_pointer (&priv->pending_text, g_free);

  G_OBJECT_CLASS (text_view_label_parent_class)->finalize (object);
}

static void
text_view_label_class_init (TextViewLabelClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);

  object_class->finalize = text_view_label_finalize;
  widget_class->realize = text_view_label_realize;
  widget_class->expose_event = text_view_label_expose;
}

static void
text_view_label_init (TextViewLabel *self)
{
  TextViewLabelPrivate *priv = get_priv (self);

  priv->layout = NULL;
  priv->pixmap = NULL;
  priv->pending_text = NULL;
  priv->is_markup = 0;
  priv->left_align = 1;
  priv->top_align = 1;

  /* Draws into its parent's window. */
  gtk_widget_set_has_window (GTK_WIDGET (self), FALSE);
}

namespace {

/* The common steps of the two setters. */
gboolean
set_content (TextViewLabel *self, const gchar *text, gint is_markup)
{
  TextViewLabelPrivate *priv = get_priv (self);
  GtkWidget *widget = GTK_WIDGET (self);

  gchar *copy = g_strdup (text);
  g_free (priv->pending_text);
  priv->pending_text = copy;
  priv->is_markup = is_markup;

  if (!gtk_widget_get_realized (widget)) {
    /* The text waits for the realize. What is left from an earlier
     * realization is out of date now. */
    g_clear_object (&priv->layout);
    g_clear_object (&priv->pixmap);
    return TRUE;
  }

  text_view_label_create_layout (self);

  g_clear_object (&priv->pixmap);
  text_view_label_render (self);
  if (!priv->pixmap)
    return FALSE;

  if (gtk_widget_get_visible (widget))
    gtk_widget_queue_draw (widget);
  return TRUE;
}

} // namespace

extern "C" {

TextViewLabelPrivate *
text_view_label_get_private (TextViewLabel *label)
{
  return get_priv (label);
}

CANTILO_EXPORT GtkWidget *
text_view_label_new (guint width, guint height, gint max_lines)
{
  auto *self = static_cast<TextViewLabel *> (g_object_new (TYPE_TEXT_VIEW_LABEL, NULL));
  TextViewLabelPrivate *priv = get_priv (self);

  priv->width = width;
  priv->height = height;
  priv->max_lines = max_lines;
  gtk_widget_set_size_request (GTK_WIDGET (self), static_cast<gint> (width),
                               static_cast<gint> (height));
  return GTK_WIDGET (self);
}

CANTILO_EXPORT gboolean
text_view_label_set_text (TextViewLabel *label, const gchar *text)
{
  CANTILO_RETURN_VAL_IF_FAIL (IS_TEXT_VIEW_LABEL (label), FALSE);
  return set_content (label, text, 0);
}

CANTILO_EXPORT gboolean
text_view_label_set_markup (TextViewLabel *label, const gchar *markup)
{
  CANTILO_RETURN_VAL_IF_FAIL (IS_TEXT_VIEW_LABEL (label), FALSE);
  if (!markup)
    return FALSE;
  return set_content (label, markup, 1);
}

CANTILO_EXPORT gchar *
text_view_label_dup_text (TextViewLabel *label)
{
  CANTILO_RETURN_VAL_IF_FAIL (IS_TEXT_VIEW_LABEL (label), NULL);
  TextViewLabelPrivate *priv = get_priv (label);
  if (priv->pending_text) {
    gchar *text = NULL;
    if (!priv->is_markup)
      return g_strdup (priv->pending_text);
    if (pango_parse_markup (priv->pending_text, -1, 0, NULL, &text, NULL, NULL))
      return text;
    return g_strdup ("");
  }
  /* Laid out already; an empty label holds one blank. */
  const gchar *shown = priv->layout ? pango_layout_get_text (priv->layout) : "";
  return g_strdup (g_str_equal (shown, " ") ? "" : shown);
}

CANTILO_EXPORT void
text_view_label_set_allignment (TextViewLabel *label, gboolean horizontal, gboolean vertical)
{
  CANTILO_RETURN_IF_FAIL (IS_TEXT_VIEW_LABEL (label));
  TextViewLabelPrivate *priv = get_priv (label);
  priv->left_align = horizontal;
  priv->top_align = vertical;
}

} // extern "C"
