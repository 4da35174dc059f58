/* MafwItem: the object id of the item the renderer plays and, once the
 * media source has answered, the track's metadata. */
#include "mafw-item.h"

#include <cstring>

#include "cantilo-export.h"
#include "mafw-item-private.h"

namespace cantilo::player {

gchar *
try_strdup (const gchar *str)
{
  gsize size = strlen (str) + 1;
  auto *copy = static_cast<gchar *> (g_try_malloc (size));
  if (copy)
    memcpy (copy, str, size);
  return copy;
}

} // namespace cantilo::player

extern "C" {

const gchar *const cantilo_metadata_list[] = {
  "title", "artist", "album", "duration", NULL
};

CANTILO_EXPORT MafwItem *
mafw_item_new (void)
{
  return g_try_new0 (MafwItem, 1);
}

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
 * values (the strings are copied). Failing to allocate the record itself
 * is fatal; failing to copy a string gives 0, with the record partly
 * filled. */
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
  gchar *copy = cantilo::player::try_strdup (object_id);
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
