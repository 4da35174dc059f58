/* The song lookups walk the list of lines, so they cost time linear in the
 * position looked up; building a song appends in constant time per line. */
#include <benchmark/benchmark.h>

#include "cantilo-song.h"

namespace {

constexpr gint32 kGapMs = 3000;

/* A synced song of n lines, line i starting at (i + 1) * kGapMs. */
CantiloSong *
make_song (gint32 n)
{
  CantiloSong *song = cantilo_song_new ();
  MetaData *meta = meta_data_new ();
  meta_data_set (meta, "Album", "Artist", "Title", (n + 2) * kGapMs / 1000);
  cantilo_song_set (song, meta);
  meta_data_free (meta);
  for (gint32 i = 0; i < n; i++)
    cantilo_song_add_line (song, (i + 1) * kGapMs, g_strdup_printf ("line %d", i));
  song->line_count = n;
  cantilo_song_is_synced (song);
  return song;
}

void
lookup_by_time (benchmark::State &state, CantiloSong *song, gint32 time)
{
  const gchar *current, *next;
  gint32 interval, index;
  for (auto _ : state) {
    benchmark::DoNotOptimize (
        cantilo_song_get_lines_by_time (song, time, &current, &next, &interval, &index));
    benchmark::DoNotOptimize (current);
    benchmark::DoNotOptimize (next);
  }
}

void
lookup_by_index (benchmark::State &state, CantiloSong *song, gint32 index)
{
  const gchar *current, *next;
  gint32 interval;
  for (auto _ : state) {
    benchmark::DoNotOptimize (
        cantilo_song_get_lines_by_index (song, index, &current, &next, &interval));
    benchmark::DoNotOptimize (current);
    benchmark::DoNotOptimize (next);
  }
}

constexpr gint32 kLines = 1000;

void
BM_LinesByTime_Start (benchmark::State &state)
{
  CantiloSong *song = make_song (kLines);
  lookup_by_time (state, song, 0);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByTime_Start);

void
BM_LinesByTime_Middle (benchmark::State &state)
{
  CantiloSong *song = make_song (kLines);
  lookup_by_time (state, song, (kLines / 2) * kGapMs + kGapMs / 2);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByTime_Middle);

void
BM_LinesByTime_End (benchmark::State &state)
{
  CantiloSong *song = make_song (kLines);
  lookup_by_time (state, song, (kLines + 1) * kGapMs);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByTime_End);

void
BM_LinesByIndex_Middle (benchmark::State &state)
{
  CantiloSong *song = make_song (kLines);
  lookup_by_index (state, song, kLines / 2);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByIndex_Middle);

/* Series over the number of lines. */

void
BM_LinesByTime_EndOfN (benchmark::State &state)
{
  auto n = static_cast<gint32> (state.range (0));
  CantiloSong *song = make_song (n);
  lookup_by_time (state, song, (n + 1) * kGapMs);
  state.SetComplexityN (n);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByTime_EndOfN)->Range (10, 10000)->Complexity (benchmark::oN);

void
BM_LinesByIndex_MiddleOfN (benchmark::State &state)
{
  auto n = static_cast<gint32> (state.range (0));
  CantiloSong *song = make_song (n);
  lookup_by_index (state, song, n / 2);
  state.SetComplexityN (n);
  cantilo_song_free (song);
}
BENCHMARK (BM_LinesByIndex_MiddleOfN)->Range (10, 10000)->Complexity (benchmark::oN);

/* Building a song of n lines, as the lyrics request does: linear in n
 * because each line is appended through the tail. */
void
BM_BuildSong_OfN (benchmark::State &state)
{
  auto n = static_cast<gint32> (state.range (0));
  for (auto _ : state) {
    CantiloSong *song = make_song (n);
    benchmark::DoNotOptimize (song->lines);
    cantilo_song_free (song);
  }
  state.SetComplexityN (n);
}
BENCHMARK (BM_BuildSong_OfN)->Range (10, 100000)->Complexity (benchmark::oN);

} // namespace

BENCHMARK_MAIN ();
