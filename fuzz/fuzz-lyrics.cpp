/* A lyrics answer, any bytes, read into a song. A song that comes back is
 * walked: its list and count agree, every text is normalised, its flags
 * follow the classification rules, and the lookups by time and by index
 * give what a plain walk over the lines gives. */
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "cantilo-agent-private.h"
#include "fuzz-check.h"

namespace {

// In seconds, while line times are in milliseconds, hence the factor 1000 in the checks: 240 gives
// 240000.
constexpr gint32 kDurationSeconds = 240;

MetaData *g_meta;

// Works out interval and time sums in 64 bits first, then pins them to the gint32 range, so
// extreme times meet a limit instead of wrapping round.
gint32
clamp32 (gint64 v)
{
  return v > G_MAXINT32 ? G_MAXINT32 : v < G_MININT32 ? G_MININT32 : static_cast<gint32> (v);
}

// Recomputes the three flags from the line times alone. Without lines no flag is set, and a single
// line is always manual.
void
check_flags (const CantiloSong *song, const std::vector<const LyricLine *> &lines)
{
  const size_t n = lines.size ();
  if (n == 0) {
    FUZZ_CHECK (!song->synced && !song->manual && !song->fragment);
    return;
  }
  if (n == 1) {
    FUZZ_CHECK (!song->synced && song->manual && !song->fragment);
    return;
  }
  gint64 prev = 0;
  int short_gaps = 0;
  for (const LyricLine *line : lines) {
    // The first line is measured from 0, and a step back in time counts as short too. The fourth
    // short gap makes the song manual: 0, 100, 200, 300 has four, while 0, 100, 200, 5000 has
    // three and stays synced.
    if (line->time - prev < 500 && ++short_gaps > 3) {
      FUZZ_CHECK (!song->synced && song->manual && !song->fragment);
      return;
    }
    prev = line->time;
  }
  gint64 last = lines[n - 1]->time;
  // A last line at 0 says nothing about where the song ends, so the line before it decides; n is
  // at least 2 here.
  if (last == 0)
    last = lines[n - 2]->time;
  const bool fragment = last > static_cast<gint64> (kDurationSeconds) * 1000;
  FUZZ_CHECK (song->synced && !song->manual && song->fragment == fragment);
}

void
check_by_time (const CantiloSong *song, const std::vector<const LyricLine *> &lines, gint32 time)
{
  // Values no right answer has, so an output the lookup forgets to write fails the comparison,
  // also for an empty song.
  const gchar *current = "x", *next = "x";
  gint32 interval = 7, index = 7;
  gboolean ok = cantilo_song_get_lines_by_time (song, time, &current, &next, &interval, &index);

  const gchar *want_current = NULL, *want_next = NULL;
  gint32 want_interval = 0, want_index = 0;
  gboolean want_ok = !lines.empty ();
  if (want_ok) {
    // The first line is current even before its own time has come.
    want_current = lines[0]->text;
    if (lines.size () == 1)
      want_index = 1;
    for (size_t k = 1; k < lines.size (); k++) {
      const gint32 t = lines[k]->time;
      // With lines at 1000, 2000 and 3000, time 2500 gives the second line, index 1 and an
      // interval of 500. This test comes before the one for 0, so a negative time still counts up
      // to a line at 0.
      if (time < t) {
        want_next = lines[k]->text;
        want_interval = clamp32 (static_cast<gint64> (t) - time);
        break;
      }
      // A later line at 0 stops the walk and the interval runs to the song's end: 239000 at time
      // 1000, negative once time is past 240000.
      if (t == 0) {
        want_next = lines[k]->text;
        want_interval = clamp32 (static_cast<gint64> (kDurationSeconds) * 1000 - time);
        break;
      }
      want_current = lines[k]->text;
      // Reaching the last line gives the line count, not its position: 3 for three lines.
      want_index = static_cast<gint32> (k == lines.size () - 1 ? k + 1 : k);
    }
  }
  FUZZ_CHECK (ok == want_ok);
  // Pointers are compared, not characters: the lookup must hand out the song's own strings.
  FUZZ_CHECK (current == want_current && next == want_next);
  FUZZ_CHECK (interval == want_interval && index == want_index);
}

void
check_by_index (const CantiloSong *song, const std::vector<const LyricLine *> &lines,
                gint32 index)
{
  const gchar *current = "x", *next = "x";
  gint32 interval = 7;
  gboolean ok = cantilo_song_get_lines_by_index (song, index, &current, &next, &interval);

  const gint64 n = static_cast<gint64> (lines.size ());
  // This lookup takes a negative index as the first line; cantilo_song_get_line below refuses one.
  const gint64 at = index < 0 ? 0 : index;
  if (at >= n) {
    FUZZ_CHECK (!ok && current == NULL && next == NULL && interval == 0);
  } else {
    FUZZ_CHECK (ok && current == lines[at]->text);
    if (at + 1 < n) {
      FUZZ_CHECK (next == lines[at + 1]->text);
      FUZZ_CHECK (interval ==
                  clamp32 (static_cast<gint64> (lines[at + 1]->time) - lines[at]->time));
    } else {
      FUZZ_CHECK (next == NULL && interval == 0);
    }
  }

  const gchar *text = "x";
  ok = cantilo_song_get_line (song, index, &text);
  // The empty song has to be tested first, since index 0 would otherwise match the case of index
  // == n, which succeeds with a NULL text.
  if (n == 0)
    FUZZ_CHECK (!ok && text != NULL); /* not written */
  else if (index == n)
    FUZZ_CHECK (ok && text == NULL);
  else if (index >= 0 && index < n)
    FUZZ_CHECK (ok && text == lines[index]->text);
  else
    FUZZ_CHECK (!ok && text == NULL);
}

void
check_song (const CantiloSong *song)
{
  /* The list, walked both ways. */
  std::vector<const LyricLine *> lines;
  const GList *prev = NULL;
  for (const GList *node = song->lines; node; node = node->next) {
    FUZZ_CHECK (node->prev == prev);
    const auto *line = static_cast<const LyricLine *> (node->data);
    FUZZ_CHECK (line != NULL && line->text != NULL);
    FUZZ_CHECK (cantilo_fuzz::is_normalised (line->text));
    lines.push_back (line);
    prev = node;
  }
  FUZZ_CHECK (song->line_count >= 0 && static_cast<size_t> (song->line_count) == lines.size ());

  // The song must hold its own metadata, equal to g_meta but not the same object, as g_meta is
  // reused for every input.
  FUZZ_CHECK (song->meta_data != NULL && song->meta_data != g_meta);
  FUZZ_CHECK (meta_data_compare (song->meta_data, g_meta));
  FUZZ_CHECK (song->meta_data->duration == kDurationSeconds);

  check_flags (song, lines);

  const gint32 n = song->line_count;
  std::vector<gint32> times = {G_MININT32, -1, 0, 1, G_MAXINT32};
  for (size_t k = 0; k < lines.size (); k++) {
    // Each lookup walks the lines again, so only the first eight and the last are probed, one
    // millisecond either side of their times.
    if (k >= 8 && k + 1 != lines.size ())
      continue;
    for (gint64 d = -1; d <= 1; d++)
      times.push_back (clamp32 (lines[k]->time + d));
  }
  for (gint32 time : times)
    check_by_time (song, lines, time);

  for (gint32 index : {G_MININT32, -1, 0, 1, n / 2, n - 2, n - 1, n, n + 1, G_MAXINT32})
    check_by_index (song, lines, index);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  g_meta = meta_data_new ();
  meta_data_set (g_meta, "Album", "Artist", "Title", kDurationSeconds);
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* libFuzzer's buffer holds exactly size bytes: reading one more is an
   * error the address sanitizer reports. */
  CantiloSong *song = reinterpret_cast<CantiloSong *> (0x1);
  gint result =
      cantilo_agent_parse_lyrics (reinterpret_cast<const gchar *> (data), size, g_meta, &song);
  FUZZ_CHECK (result == CANTILO_AGENT_OK || result == CANTILO_AGENT_FAILED);
  // song starts as a non-NULL dummy, so a failed parse passes only if it has set the pointer to
  // NULL.
  FUZZ_CHECK ((result == CANTILO_AGENT_OK) == (song != NULL));
  if (song) {
    check_song (song);
    cantilo_song_free (song);
  }
  return 0;
}
