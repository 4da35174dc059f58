/* Reading what an MPRIS2 player says of its track. */
#include "mpris-metadata.h"

#include <cmath>
#include <cstring>

#include <libmafw/mafw.h>
#include "mafw-backend.h"

#include "mafw-mpris.h"

namespace mafw_mpris {

namespace {

const char ITEM_PREFIX[] = "track/";

} // namespace

/* A whole number from any of the integer or floating types players use. */
bool
read_number (GVariant *value, gint64 *out)
{
  if (g_variant_is_of_type (value, G_VARIANT_TYPE_INT64))
    *out = g_variant_get_int64 (value);
  else if (g_variant_is_of_type (value, G_VARIANT_TYPE_UINT64))
    *out = gint64 (MIN (g_variant_get_uint64 (value), guint64 (G_MAXINT64)));
  else if (g_variant_is_of_type (value, G_VARIANT_TYPE_INT32))
    *out = g_variant_get_int32 (value);
  else if (g_variant_is_of_type (value, G_VARIANT_TYPE_UINT32))
    *out = g_variant_get_uint32 (value);
  else if (g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE) &&
           std::isfinite (g_variant_get_double (value)))
    {
    /* Out of range, a float does not convert: the nearest whole number
     * that fits. */
    double d = g_variant_get_double (value);
    *out = d >= 9.2e18 ? G_MAXINT64 : d <= -9.2e18 ? G_MININT64 : gint64 (d);
  }
  else
    return false;
  return true;
}

/* A string, or several joined with ", ". */
bool
read_text (GVariant *value, std::string *out)
{
  if (g_variant_is_of_type (value, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type (value, G_VARIANT_TYPE_OBJECT_PATH)) {
    *out = g_variant_get_string (value, nullptr);
    return true;
  }
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE_STRING_ARRAY))
    return false;
  gsize n = 0;
  const gchar **parts = g_variant_get_strv (value, &n);
  out->clear ();
  for (gsize i = 0; i < n; i++) {
    if (i > 0)
      *out += ", ";
    *out += parts[i];
  }
  g_free (parts);
  return n > 0;
}

std::string
derive_object_id (const Track &t)
{
  /* Every field, each marked present or not, so that no two tracks that
   * differ anywhere share an id. */
  gchar *length = g_strdup_printf ("%" G_GINT64_FORMAT, t.length_us);
  std::string key = t.trackid + '\x1f' + (t.has_title ? "t" + t.title : "-") + '\x1f' +
                    (t.has_artist ? "a" + t.artist : "-") + '\x1f' +
                    (t.has_album ? "b" + t.album : "-") + '\x1f' + length;
  g_free (length);
  gchar *digest = g_compute_checksum_for_string (G_CHECKSUM_SHA256, key.c_str (), -1);
  std::string item = std::string (ITEM_PREFIX) + std::string (digest, 16);
  g_free (digest);
  gchar *id = mafw_backend_create_objectid (MAFW_MPRIS_SOURCE_UUID, item.c_str ());
  std::string result = id;
  g_free (id);
  return result;
}

/* The track of a Metadata value (a{sv}); no track for an empty one. */
Track
read_track (GVariant *metadata)
{
  Track t;
  if (!metadata || !g_variant_is_of_type (metadata, G_VARIANT_TYPE_VARDICT) ||
      g_variant_n_children (metadata) == 0)
    return t;
  GVariantIter iter;
  const gchar *key = nullptr;
  GVariant *value = nullptr;
  g_variant_iter_init (&iter, metadata);
  while (g_variant_iter_next (&iter, "{&sv}", &key, &value)) {
    if (strcmp (key, "mpris:trackid") == 0)
      read_text (value, &t.trackid);
    else if (strcmp (key, "xesam:title") == 0)
      t.has_title = read_text (value, &t.title);
    else if (strcmp (key, "xesam:artist") == 0)
      t.has_artist = read_text (value, &t.artist);
    else if (strcmp (key, "xesam:album") == 0)
      t.has_album = read_text (value, &t.album);
    else if (strcmp (key, "mpris:length") == 0) {
      gint64 length = -1;
      if (read_number (value, &length) && length >= 0)
        t.length_us = length;
    }
    g_variant_unref (value);
  }
  t.object_id = derive_object_id (t);
  return t;
}

Status
read_status (GVariant *value)
{
  const gchar *s = g_variant_is_of_type (value, G_VARIANT_TYPE_STRING)
                       ? g_variant_get_string (value, nullptr)
                       : "";
  if (strcmp (s, "Playing") == 0)
    return Status::PLAYING;
  if (strcmp (s, "Paused") == 0)
    return Status::PAUSED;
  return Status::STOPPED;
}

} // namespace mafw_mpris
