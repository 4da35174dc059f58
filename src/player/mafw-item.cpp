/* MafwItem: the object id of the item the renderer plays and, once the
 * media source has answered, the track's metadata.
 *
 * The player monitor makes a new item for every object id the renderer
 * starts to play, gives it its object id once, and fills in the metadata
 * when the media source answers. Items live on the main loop; the monitor
 * guards its current item with its own lock, and worker threads only ever
 * see copies of the metadata.
 *
 * The fatal check in mafw_item_set_meta_data stays on line 59 of this
 * file, where crash reports of the desktop name it. */
#include "mafw-item.h"

#include "cantilo-check.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"

extern "C" {

/* Keys of every metadata request, in this order. */
const gchar *const cantilo_metadata_list[] = {
  "title", "artist", "album", "duration", NULL
};

CANTILO_EXPORT MafwItem *
mafw_item_new (void)
{
  return g_try_new0 (MafwItem, 1);
}

/* The item owns its metadata record and its object id; both are released
 * with the item. */
CANTILO_EXPORT void
mafw_item_free (MafwItem *self)
{
  if (!self)
    return;
  meta_data_free (self->meta_data);
  g_free (self->object_id);
  g_free (self);
}

/* Replaces whatever metadata the item had with a new record of these
 * values (the strings are copied, album, artist and title in this order).
 * Failing to allocate the record itself is fatal: the monitor could not
 * report the track at all. Failing to copy a string gives 0, with the
 * record partly filled, and the monitor then reports nothing for the
 * item until the next answer. */
CANTILO_EXPORT gboolean
mafw_item_set_meta_data (MafwItem *self, const gchar *album, const gchar *artist,
                         const gchar *title, gint duration)
{
  if (!self)
    return FALSE;

  meta_data_free (self->meta_data);

  self->meta_data = meta_data_new ();
  CANTILO_ASSERT (self->meta_data != NULL);

  return meta_data_set (self->meta_data, album, artist, title, duration);
}

CANTILO_EXPORT gboolean
mafw_item_set_object (MafwItem *self, const gchar *object_id)
{
  if (!self || !object_id)
    return FALSE;
  gchar *copy = cantilo::try_strdup (object_id);
  if (!copy)
    return FALSE;
  /* Set once on a fresh item; a second call replaces the first copy. */
  g_free (self->object_id);
  self->object_id = copy;
  return TRUE;
}

CANTILO_EXPORT gboolean
mafw_item_compare (const MafwItem *a, const MafwItem *b)
{
  if (!a || !b)
    return FALSE;
  if (g_strcmp0 (a->object_id, b->object_id) != 0)
    return FALSE;
  return meta_data_compare (a->meta_data, b->meta_data);
}

} // extern "C"
