/* TextViewLabel: the private record, for the unit and its tests. */
#ifndef CANTILO_TEXT_VIEW_LABEL_PRIVATE_H
#define CANTILO_TEXT_VIEW_LABEL_PRIVATE_H

#include "text-view-label.h"

G_BEGIN_DECLS

typedef struct _TextViewLabelPrivate {
  PangoLayout *layout; /* one reference or NULL; made at realize, remade on each text
                          change while realized */
  GdkPixmap *pixmap;   /* one reference or NULL; the drawn text, width x the layout's
                          logical height */
  guint width;         /* pixels; the widget's width and the layout's */
  guint height;        /* pixels */
  gint max_lines;      /* lines per paragraph of the layout */
  gint left_align;     /* non-zero: lines flush left; zero: centred */
  gint top_align;      /* non-zero: block at the top; zero: centred vertically */
  gchar *pending_text; /* owned copy or NULL; waits for the next layout */
  gint is_markup;      /* non-zero: pending_text is Pango markup */
} TextViewLabelPrivate;

/* The private record of label (not NULL, a TextViewLabel). Not exported. */
TextViewLabelPrivate *text_view_label_get_private (TextViewLabel *label);

G_END_DECLS

#endif
