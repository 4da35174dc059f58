/* TextViewLabel: a fixed-size GTK+ 2 widget that shows one block of plain
 * text or Pango markup, wrapped at word boundaries, limited to a number of
 * lines and ellipsized at the end of the last one.
 *
 * The text is laid out and drawn once per change into an off-screen pixmap
 * with a transparent background; an expose only composites that pixmap over
 * what the parent has painted, so the parent's background shows around the
 * glyphs (give the toplevel an RGBA colormap for that). The widget has no
 * window of its own. All calls belong on the main loop. */
#ifndef CANTILO_TEXT_VIEW_LABEL_H
#define CANTILO_TEXT_VIEW_LABEL_H

#include <gtk/gtk.h>

#include "cantilo-export.h"

G_BEGIN_DECLS

#define TYPE_TEXT_VIEW_LABEL (text_view_label_get_type ())
#define TEXT_VIEW_LABEL(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), TYPE_TEXT_VIEW_LABEL, TextViewLabel))
#define TEXT_VIEW_LABEL_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), TYPE_TEXT_VIEW_LABEL, TextViewLabelClass))
#define IS_TEXT_VIEW_LABEL(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), TYPE_TEXT_VIEW_LABEL))
#define IS_TEXT_VIEW_LABEL_CLASS(klass) (G_TYPE_CHECK_CLASS_TYPE ((klass), TYPE_TEXT_VIEW_LABEL))
#define TEXT_VIEW_LABEL_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), TYPE_TEXT_VIEW_LABEL, TextViewLabelClass))

/* Neither record adds members; the state is in the private record. */
typedef struct _TextViewLabel {
  GtkWidget parent;
} TextViewLabel;

typedef struct _TextViewLabelClass {
  GtkWidgetClass parent_class;
} TextViewLabelClass;

/* The type "TextViewLabel", registered on the first call. */
CANTILO_EXPORT GType text_view_label_get_type (void) G_GNUC_CONST;

/* A new label of width x height pixels (its size request) that shows at
 * most max_lines lines; it shows nothing until a text is set. Lines start
 * left-aligned and the block of lines at the top. */
CANTILO_EXPORT GtkWidget *text_view_label_new (guint width, guint height, gint max_lines);

/* Shows text as plain text; NULL shows a blank line. Before the label is
 * realized the text is kept and shown once it is. Returns FALSE when the
 * realized label could not draw the text (it then shows nothing). */
CANTILO_EXPORT gboolean text_view_label_set_text (TextViewLabel *label, const gchar *text);

/* Shows Pango markup, as text_view_label_set_text does. NULL markup is
 * refused with FALSE and the label stays as it was. Markup that Pango
 * cannot parse gives a blank label. */
CANTILO_EXPORT gboolean text_view_label_set_markup (TextViewLabel *label, const gchar *markup);

/* Stores the alignment and draws nothing itself. horizontal non-zero sets
 * lines flush left, zero centres them; this shows from the next text
 * change (or realize). vertical non-zero puts the block of lines at the
 * top, zero centres it in the label's height; this shows from the next
 * expose. So set the alignment first and the text right after. */
CANTILO_EXPORT void text_view_label_set_allignment (TextViewLabel *label, gboolean horizontal,
                                                    gboolean vertical);

/* The plain text the label shows or is to show (markup taken out), "" for
 * an empty label; for hosts that follow what the applet shows. The caller
 * frees it. */
CANTILO_EXPORT gchar *text_view_label_dup_text (TextViewLabel *label);

G_END_DECLS

#endif
