/* What a desktop media player says of its track, as any bytes taken for a
 * serialised a{sv} value (GVariant's own reading of untrusted data): the
 * track read from it has valid UTF-8 texts, a length that is none or not
 * negative, an object id exactly when the value has entries, the same id
 * when read again, and one that the framework splits back into its source
 * and item. Any value is read as a play state and as a number without
 * harm. */
#include <cstdint>
#include <cstring>
#include <string>

#include <libmafw/mafw.h>

#include "fuzz-check.h"
#include "mafw-mpris.h"
#include "mpris-metadata.h"

using mafw_mpris::Track;

namespace {

void
check_text (bool present, const std::string &text)
{
  if (present)
    FUZZ_CHECK (g_utf8_validate (text.data (), static_cast<gssize> (text.size ()), NULL));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  gpointer copy = g_memdup2 (data, size);
  GVariant *raw = g_variant_new_from_data (G_VARIANT_TYPE_VARDICT, copy, size, FALSE, g_free, copy);
  GVariant *raw_ref = g_variant_ref_sink (raw);
  GVariant *value = g_variant_get_normal_form (raw_ref);
  g_variant_unref (raw_ref);

  Track track = mafw_mpris::read_track (value);
  check_text (track.has_title, track.title);
  check_text (track.has_artist, track.artist);
  check_text (track.has_album, track.album);
  FUZZ_CHECK (track.length_us >= -1);
  FUZZ_CHECK (track.object_id.empty () == (g_variant_n_children (value) == 0));
  FUZZ_CHECK (mafw_mpris::read_track (value).object_id == track.object_id);
  if (!track.object_id.empty ()) {
    gchar *source = nullptr, *item = nullptr;
    FUZZ_CHECK (mafw_source_split_objectid (track.object_id.c_str (), &source, &item));
    FUZZ_CHECK (g_strcmp0 (source, MAFW_MPRIS_SOURCE_UUID) == 0);
    g_free (source);
    g_free (item);
  }

  mafw_mpris::read_status (value);
  GVariantIter iter;
  const gchar *key = nullptr;
  GVariant *entry = nullptr;
  g_variant_iter_init (&iter, value);
  while (g_variant_iter_next (&iter, "{&sv}", &key, &entry)) {
    gint64 number = 0;
    std::string text;
    mafw_mpris::read_number (entry, &number);
    mafw_mpris::read_text (entry, &text);
    FUZZ_CHECK (g_utf8_validate (text.data (), static_cast<gssize> (text.size ()), NULL));
    mafw_mpris::read_status (entry);
    g_variant_unref (entry);
  }
  g_variant_unref (value);
  return 0;
}
