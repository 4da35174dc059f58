/* MetaData: album, artist, title and length of one track. */
#include "meta-data.h"

#include <cstring>

#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "model-private.h"

namespace cantilo::model {

gint32
clamp_to_int32 (gint64 value)
{
  if (value > G_MAXINT32)
    return G_MAXINT32;
  if (value < G_MININT32)
    return G_MININT32;
  return static_cast<gint32> (value);
}

} // namespace cantilo::model

namespace {

/* Stores a copy of value in *field. A NULL value leaves the field as it is.
 * The copy is made before the old string is released, so value may be the
 * field's own string. Returns FALSE when the copy cannot be made; the field
 * is then unchanged. */
gboolean
replace_field (gchar **field, const gchar *value)
{
  if (!value)
    return TRUE;
  gchar *copy = cantilo::try_strdup (value);
  if (!copy)
    return FALSE;
  g_free (*field);
  *field = copy;
  return TRUE;
}

} // namespace

extern "C" {

CANTILO_EXPORT MetaData *
meta_data_new (void)
{
  return g_try_new0 (MetaData, 1);
}

CANTILO_EXPORT gboolean
meta_data_set (MetaData *meta, const gchar *album, const gchar *artist,
               const gchar *title, gint32 duration)
{
  if (!meta)
    return FALSE;

  /* In this order; a failed copy stops at once, keeping the fields copied
   * before it and leaving the later ones and the duration untouched. */
  if (!replace_field (&meta->album, album))
    return FALSE;
  if (!replace_field (&meta->artist, artist))
    return FALSE;
  if (!replace_field (&meta->title, title))
    return FALSE;

  meta->duration = duration;
  return TRUE;
}

CANTILO_EXPORT MetaData *
meta_data_make_copy (const MetaData *meta)
{
  if (!meta)
    return NULL;

  MetaData *copy = meta_data_new ();
  if (!copy)
    return NULL;

  if (!meta_data_set (copy, meta->album, meta->artist, meta->title, meta->duration)) {
    meta_data_free (copy);
    return NULL;
  }
  return copy;
}

CANTILO_EXPORT void
meta_data_free (MetaData *meta)
{
  if (!meta)
    return;
  g_free (meta->album);
  g_free (meta->artist);
  g_free (meta->title);
  g_free (meta);
}

CANTILO_EXPORT gboolean
meta_data_compare (const MetaData *a, const MetaData *b)
{
  if (!a || !b)
    return FALSE;
  /* Byte-wise and case-sensitive; NULL equals only NULL. */
  if (g_strcmp0 (a->artist, b->artist) != 0)
    return FALSE;
  return g_strcmp0 (a->title, b->title) == 0;
}

} // extern "C"
