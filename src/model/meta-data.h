/* MetaData: album, artist, title and length of one track. */
#ifndef CANTILO_META_DATA_H
#define CANTILO_META_DATA_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _MetaData {
  gchar *album;    /* owned, may be NULL */
  gchar *artist;   /* owned, may be NULL */
  gchar *title;    /* owned, may be NULL */
  gint32 duration; /* whole seconds */
} MetaData;

MetaData *meta_data_new (void);
gboolean meta_data_set (MetaData *meta, const gchar *album, const gchar *artist,
                        const gchar *title, gint32 duration);
MetaData *meta_data_make_copy (const MetaData *meta);
void meta_data_free (MetaData *meta);
gboolean meta_data_compare (const MetaData *a, const MetaData *b);

G_END_DECLS

#endif
