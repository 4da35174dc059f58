/* CantiloSong: the lyrics of one track, classified as synced or stepped by
 * hand, with lookups of the line on show by playback time or by index. */
#include "cantilo-song.h"

#include "cantilo-export.h"
#include "model-private.h"

namespace {

/* Gaps between line starts below this many milliseconds are too short to
 * follow; from the fourth such gap on, the timings are not usable. */
constexpr gint64 kShortGapMs = 500;
constexpr int kShortGapsAllowed = 3;

inline const LyricLine *
line_of (const GList *node)
{
  return static_cast<const LyricLine *> (node->data);
}

/* The list node of the line at index (>= 0), or NULL past the end. */
const GList *
nth_line (const CantiloSong *song, gint32 index)
{
  const GList *node = song->lines;
  for (gint32 i = 0; node && i < index; i++)
    node = node->next;
  return node;
}

/* Track length in milliseconds; 0 for a song without metadata. Computed in
 * 64 bits so that no duration in seconds can overflow. */
gint64
duration_ms (const CantiloSong *song)
{
  return song->meta_data ? static_cast<gint64> (song->meta_data->duration) * 1000 : 0;
}

} // namespace

extern "C" {

CANTILO_EXPORT CantiloSong *
cantilo_song_new (void)
{
  return g_try_new0 (CantiloSong, 1);
}

CANTILO_EXPORT gboolean
cantilo_song_set (CantiloSong *song, const MetaData *meta_data)
{
  if (!song || !meta_data)
    return FALSE;

  /* The copy is made first, so meta_data may be the song's own record. */
  MetaData *copy = meta_data_make_copy (meta_data);
  meta_data_free (song->meta_data);
  song->meta_data = copy;
  return copy != NULL;
}

CANTILO_EXPORT gboolean
cantilo_song_add_line (CantiloSong *song, gint32 time, gchar *text)
{
  if (!song || !text)
    return FALSE;

  LyricLine *line = g_try_new0 (LyricLine, 1);
  if (!line) {
    /* The call owns text; nobody else could release it now. */
    g_free (text);
    return FALSE;
  }
  line->time = time;
  line->text = text;

  /* Append through the tail pointer, so building a song of n lines stays
   * linear. The tail is re-derived when the list was emptied or extended
   * without this function. */
  if (!song->lines)
    song->lines_tail = NULL;
  else if (!song->lines_tail)
    song->lines_tail = g_list_last (song->lines);
  else if (song->lines_tail->next)
    song->lines_tail = g_list_last (song->lines_tail);

  GList *node = g_list_alloc ();
  node->data = line;
  node->next = NULL;
  node->prev = song->lines_tail;
  if (song->lines_tail)
    song->lines_tail->next = node;
  else
    song->lines = node;
  song->lines_tail = node;
  return TRUE;
}

CANTILO_EXPORT void
line_list_free_data (gpointer line, gpointer user_data)
{
  (void) user_data;
  if (!line)
    return;
  auto *l = static_cast<LyricLine *> (line);
  g_free (l->text);
  g_free (l);
}

CANTILO_EXPORT void
cantilo_song_free (CantiloSong *song)
{
  if (!song)
    return;
  meta_data_free (song->meta_data);
  g_list_foreach (song->lines, line_list_free_data, NULL);
  g_list_free (song->lines);
  g_free (song);
}

CANTILO_EXPORT gboolean
cantilo_song_compare_meta_data (const CantiloSong *song, const MetaData *meta_data)
{
  if (!song || !meta_data)
    return FALSE;
  return meta_data_compare (song->meta_data, meta_data);
}

CANTILO_EXPORT gboolean
cantilo_song_is_synced (CantiloSong *song)
{
  if (!song)
    return FALSE;

  if (!song->lines) {
    song->synced = FALSE;
    return FALSE;
  }

  if (song->line_count == 1) {
    song->manual = TRUE;
    song->synced = FALSE;
    song->fragment = FALSE;
    return FALSE;
  }

  /* The first gap is measured from the start of the track. A gap of 0 or
   * less (an untimed line, or times going backwards) is short too. */
  gint64 prev = 0;
  int short_gaps = 0;
  for (const GList *node = song->lines; node; node = node->next) {
    gint64 time = line_of (node)->time;
    if (time - prev < kShortGapMs && ++short_gaps > kShortGapsAllowed) {
      song->synced = FALSE;
      song->manual = TRUE;
      return FALSE;
    }
    prev = time;
  }

  song->synced = TRUE;
  cantilo_song_is_fragment (song);
  return TRUE;
}

CANTILO_EXPORT gboolean
cantilo_song_is_fragment (CantiloSong *song)
{
  if (!song || !song->meta_data)
    return FALSE;

  if (!song->lines) {
    song->fragment = FALSE;
    return FALSE;
  }

  /* A closing line without a timing stands for the end of the track; the
   * last real timing is then the one before it. */
  const GList *last = g_list_last (song->lines);
  gint64 t = line_of (last)->time;
  if (t == 0 && last->prev)
    t = line_of (last->prev)->time;

  gint32 duration = song->meta_data->duration;
  if (duration != 0 && t > static_cast<gint64> (duration) * 1000)
    song->fragment = TRUE;

  return song->fragment;
}

CANTILO_EXPORT gboolean
cantilo_song_get_line (const CantiloSong *song, gint32 index, const gchar **text)
{
  if (!text || !song)
    return FALSE;
  if (!song->lines)
    return FALSE;

  *text = NULL;

  /* The position just after the last line is valid and has no text. */
  if (index == song->line_count)
    return TRUE;
  if (index < 0 || index >= song->line_count)
    return FALSE;

  const GList *node = nth_line (song, index);
  if (!node)
    return FALSE; /* line_count claims more lines than the list holds */
  *text = line_of (node)->text;
  return TRUE;
}

CANTILO_EXPORT gboolean
cantilo_song_get_lines_by_time (const CantiloSong *song, gint32 time,
                                const gchar **current, const gchar **next,
                                gint32 *interval, gint32 *index)
{
  if (!song || !current || !next || !interval || !index)
    return FALSE;

  *current = NULL;
  *next = NULL;
  *interval = 0;
  *index = 0;

  if (!song->lines)
    return FALSE;

  /* Line 0 is on show from the start, even before its own time. */
  const GList *node = song->lines;
  *current = line_of (node)->text;
  if (!node->next) {
    *index = 1;
    return TRUE;
  }

  gint32 k = 1;
  for (node = node->next; node; node = node->next, k++) {
    const LyricLine *line = line_of (node);
    if (time < line->time) {
      *next = line->text;
      *interval = cantilo::model::clamp_to_int32 (static_cast<gint64> (line->time) - time);
      return TRUE;
    }
    if (line->time == 0) {
      /* An untimed line after the current one starts at the end of the
       * track. */
      *next = line->text;
      *interval = cantilo::model::clamp_to_int32 (duration_ms (song) - time);
      return TRUE;
    }
    *current = line->text;
    *index = k;
    if (!node->next) {
      *index = k + 1;
      return TRUE;
    }
  }
  return TRUE; /* not reached: the walk returns at the last line */
}

CANTILO_EXPORT gboolean
cantilo_song_get_lines_by_index (const CantiloSong *song, gint32 index,
                                 const gchar **current, const gchar **next,
                                 gint32 *interval)
{
  if (!song || !current || !next || !interval)
    return FALSE;

  *current = NULL;
  *next = NULL;
  *interval = 0;

  if (!song->lines)
    return FALSE;

  if (index < 0)
    index = 0;
  const GList *node = nth_line (song, index);
  if (!node)
    return FALSE;

  const LyricLine *line = line_of (node);
  *current = line->text;

  /* The interval is the plain difference of the two start times: 0 or
   * negative when the following line does not start later. */
  if (index + 1 < song->line_count && node->next) {
    const LyricLine *following = line_of (node->next);
    *next = following->text;
    *interval = cantilo::model::clamp_to_int32 (static_cast<gint64> (following->time) - line->time);
  }
  return TRUE;
}

} // extern "C"
