/* MafwItem: the media item the followed renderer plays, with its object id
 * and, once retrieved, the track's metadata. */
#ifndef CANTILO_MAFW_ITEM_H
#define CANTILO_MAFW_ITEM_H

#include <glib.h>
#include "cantilo-export.h"
#include "meta-data.h"

G_BEGIN_DECLS

typedef struct _MafwItem {
  MetaData *meta_data; /* owned, NULL until the metadata answer is taken in */
  gchar *object_id;    /* owned copy, may be NULL */
} MafwItem;

/* The keys of every metadata request, NULL-terminated:
 * "title", "artist", "album", "duration". */
extern CANTILO_EXPORT const gchar *const cantilo_metadata_list[];

MafwItem *mafw_item_new (void);
void mafw_item_free (MafwItem *self);
gboolean mafw_item_set_object (MafwItem *self, const gchar *object_id);
gboolean mafw_item_set_meta_data (MafwItem *self, const gchar *album, const gchar *artist,
                                  const gchar *title, gint duration);
gboolean mafw_item_compare (const MafwItem *a, const MafwItem *b);

G_END_DECLS

#endif
