/*
 * Exercises the song model through its C functions: building a song, classifying it as synced,
 * manual or fragment, and looking its lines up by time or by index. Most tests get their song from
 * build_song and compare the results with literal values, often a table of cases run in a loop
 * that names the failing row. The lookup helpers load every output with a sentinel before each
 * call, so a match also shows that the call wrote the value. Some tests change the list, the flags
 * or line_count directly, to fix what the functions do when these fields disagree. Owning pointers
 * free songs and metadata at the end of a scope, even when an ASSERT_ leaves a test early.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "cantilo-song.h"
#include "log-recorder.h"

namespace {

// unique_ptr skips its deleter for a null pointer, so destroying an empty SongPtr never reaches
// cantilo_song_free. The null case therefore needs a direct call, which FreeReleasesEverything
// makes.
struct SongDeleter {
  void operator() (CantiloSong *s) const { cantilo_song_free (s); }
};
using SongPtr = std::unique_ptr<CantiloSong, SongDeleter>;

// Lets a metadata record go at the end of its scope. This works while a song still uses its
// metadata, because cantilo_song_set stores a copy.
struct MetaDeleter {
  void operator() (MetaData *m) const { meta_data_free (m); }
};
using MetaPtr = std::unique_ptr<MetaData, MetaDeleter>;

/* A duration of std::nullopt builds a song without metadata. */
constexpr std::nullopt_t kNoMeta = std::nullopt;

using Lines = std::vector<std::pair<gint32, const char *>>;

/* Builds a song the way the lyrics request does: new, set, one add per line,
 * then line_count. Not classified. */
SongPtr
build_song (const Lines &lines, std::optional<gint32> duration = kNoMeta)
{
  // EXPECT_ and not ASSERT_ here: ASSERT_ contains a plain return, which does not compile in a
  // function that returns a value.
  SongPtr song (cantilo_song_new ());
  EXPECT_NE (song, nullptr);
  // Asks whether a duration was given, not whether it is nonzero. A duration of 0 still builds
  // metadata, and the classification table relies on telling that apart from no metadata.
  if (duration) {
    MetaPtr meta (meta_data_new ());
    meta_data_set (meta.get (), "Album", "Artist", "Title", *duration);
    EXPECT_TRUE (cantilo_song_set (song.get (), meta.get ()));
  }
  // add_line takes ownership of the text, so each literal is duplicated on the GLib heap first; a
  // literal itself could not be freed with the song.
  for (const auto &l : lines)
    EXPECT_TRUE (cantilo_song_add_line (song.get (), l.first, g_strdup (l.second)));
  // add_line leaves this count at 0, and the lookups take their bounds from it, so a song without
  // this step would not be seen at its real length.
  song->line_count = static_cast<gint32> (lines.size ());
  return song;
}

// Collects the times by following the next links from the head. Comparing the whole vector checks
// order and length at once, but says nothing about prev links or the tail; expect_consistent_list
// covers those.
std::vector<gint32>
times_of (const CantiloSong *song)
{
  std::vector<gint32> v;
  for (const GList *n = song->lines; n; n = n->next)
    v.push_back (static_cast<const LyricLine *> (n->data)->time);
  return v;
}

/* The list is well linked both ways and the tail is its last node. */
void
expect_consistent_list (const CantiloSong *song)
{
  // Starting from null demands that the first node has no predecessor. For an empty list the loop
  // does not run and the same null becomes the expected tail.
  const GList *prev = nullptr;
  for (const GList *n = song->lines; n; n = n->next) {
    EXPECT_EQ (n->prev, prev);
    prev = n;
  }
  EXPECT_EQ (song->lines_tail, prev);
}

// These zeros are the starting point for build_song, which fills in only the metadata, the lines
// and line_count.
TEST (Song, NewSongIsEmpty)
{
  SongPtr song (cantilo_song_new ());
  ASSERT_NE (song, nullptr);
  EXPECT_EQ (song->meta_data, nullptr);
  EXPECT_EQ (song->lines, nullptr);
  EXPECT_EQ (song->synced, 0);
  EXPECT_EQ (song->manual, 0);
  EXPECT_EQ (song->line_count, 0);
  EXPECT_EQ (song->fragment, 0);
  EXPECT_EQ (song->lines_tail, nullptr);
}

TEST (Song, SetStoresADeepCopyOfTheMetadata)
{
  MetaPtr meta (meta_data_new ());
  meta_data_set (meta.get (), "Al", "Ar", "Ti", 240);
  SongPtr song (cantilo_song_new ());

  // The refused calls come before the first successful one, so the null check after them shows
  // that a refusal leaves the song unchanged.
  EXPECT_FALSE (cantilo_song_set (nullptr, meta.get ()));
  EXPECT_FALSE (cantilo_song_set (song.get (), nullptr));
  EXPECT_EQ (song->meta_data, nullptr);

  ASSERT_TRUE (cantilo_song_set (song.get (), meta.get ()));
  ASSERT_NE (song->meta_data, nullptr);
  EXPECT_NE (song->meta_data, meta.get ());
  // The record and its strings are checked separately: a copy of the record that still shared the
  // strings would pass the check above and fail here.
  EXPECT_NE (song->meta_data->artist, meta->artist);
  EXPECT_STREQ (song->meta_data->artist, "Ar");
  EXPECT_EQ (song->meta_data->duration, 240);
  meta.reset (); /* the song's copy outlives the original */
  EXPECT_STREQ (song->meta_data->title, "Ti");

  /* Setting again, even from the song's own record, replaces the copy
   * without leaking or reading freed memory (ASan). */
  ASSERT_TRUE (cantilo_song_set (song.get (), song->meta_data));
  EXPECT_STREQ (song->meta_data->title, "Ti");
}

// The matching record differs from the song in album ("Other album" against "Album") and in
// duration (1 against 100), so neither may take part in the comparison. Changing only the title to
// "Title 2" is enough to break the match.
TEST (Song, CompareMetaDataMatchesArtistAndTitle)
{
  MetaPtr same (meta_data_new ());
  meta_data_set (same.get (), "Other album", "Artist", "Title", 1);
  MetaPtr other (meta_data_new ());
  meta_data_set (other.get (), "Album", "Artist", "Title 2", 1);

  SongPtr song = build_song ({}, 100);
  EXPECT_TRUE (cantilo_song_compare_meta_data (song.get (), same.get ()));
  EXPECT_FALSE (cantilo_song_compare_meta_data (song.get (), other.get ()));
  EXPECT_FALSE (cantilo_song_compare_meta_data (song.get (), nullptr));
  EXPECT_FALSE (cantilo_song_compare_meta_data (nullptr, same.get ()));

  /* A song without metadata matches nothing, not even empty metadata. */
  SongPtr bare = build_song ({});
  MetaPtr blank (meta_data_new ());
  EXPECT_FALSE (cantilo_song_compare_meta_data (bare.get (), blank.get ()));
}

TEST (Song, AddLineAppendsInOrderAndTakesTheText)
{
  SongPtr song (cantilo_song_new ());
  gchar *first = g_strdup ("first");
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 3000, first));
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 1000, g_strdup ("second")));
  // An empty text is a valid line, whereas a null text is refused further down.
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 0, g_strdup ("")));

  // The times go in as 3000, 1000, 0 and must come out the same way: lines keep the order of the
  // calls and are not sorted by time.
  EXPECT_EQ (times_of (song.get ()), (std::vector<gint32>{3000, 1000, 0}));
  auto *line0 = static_cast<LyricLine *> (song->lines->data);
  EXPECT_EQ (line0->text, first); /* owned, not copied */
  EXPECT_EQ (song->line_count, 0); /* left to the builder */
  expect_consistent_list (song.get ());

  EXPECT_FALSE (cantilo_song_add_line (song.get (), 1, nullptr));
  // When add_line refuses for lack of a song, the text still belongs to the caller, who has to
  // free it.
  gchar *orphan = g_strdup ("kept by caller");
  EXPECT_FALSE (cantilo_song_add_line (nullptr, 1, orphan));
  g_free (orphan);
  // Still the three lines from above: the refused calls added no node.
  EXPECT_EQ (g_list_length (song->lines), 3u);
}

// lines_tail is a remembered end of the list, and code that edits song->lines directly does not
// update it. Three such states are tried: a tail that is no longer last, a tail into a freed list,
// and no tail at all. After each, add_line has to append at the real end and repair the tail.
TEST (Song, AddLineFollowsListsChangedByOtherMeans)
{
  SongPtr song (cantilo_song_new ());
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 1, g_strdup ("a")));

  /* Someone appends directly: the next line must still go last. */
  auto *extra = g_new0 (LyricLine, 1);
  extra->time = 2;
  extra->text = g_strdup ("b");
  // lines_tail still points at the node of "a" here, although "b" now follows it. Linking "c"
  // straight after the remembered tail would lose "b".
  song->lines = g_list_append (song->lines, extra);
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 3, g_strdup ("c")));
  EXPECT_EQ (times_of (song.get ()), (std::vector<gint32>{1, 2, 3}));
  expect_consistent_list (song.get ());

  /* The list is emptied by hand: the tail must not point into it. */
  g_list_free_full (song->lines, [] (gpointer l) { line_list_free_data (l, nullptr); });
  // g_list_free_full frees the nodes but cannot reset the caller's pointer. lines_tail is left as
  // it was, so add_line must notice the empty list before it follows the tail.
  song->lines = nullptr;
  ASSERT_TRUE (cantilo_song_add_line (song.get (), 4, g_strdup ("d")));
  EXPECT_EQ (times_of (song.get ()), (std::vector<gint32>{4}));
  expect_consistent_list (song.get ());

  /* A list handed over without a tail. */
  SongPtr other (cantilo_song_new ());
  auto *given = g_new0 (LyricLine, 1);
  given->time = 5;
  given->text = g_strdup ("e");
  other->lines = g_list_append (nullptr, given);
  ASSERT_TRUE (cantilo_song_add_line (other.get (), 6, g_strdup ("f")));
  EXPECT_EQ (times_of (other.get ()), (std::vector<gint32>{5, 6}));
  expect_consistent_list (other.get ());
}

TEST (Song, FreeReleasesEverything)
{
  /* Leaks show up in the ASan build. */
  SongPtr song = build_song ({{1000, "a"}, {2000, "b"}, {0, "c"}}, 200);
  song.reset ();
  cantilo_song_free (nullptr);
  line_list_free_data (nullptr, nullptr);
  auto *line = g_new0 (LyricLine, 1);
  line->text = g_strdup ("x");
  // The second argument is the user data slot of a GLib list callback. The value 1 is no valid
  // address, so reading through it would most likely crash.
  line_list_free_data (line, GINT_TO_POINTER (1));
}

// The tables fill this by position: {1, 0, 1} means synced, not manual, fragment.
struct Flags {
  gboolean synced, manual, fragment;
};

struct ClassifyCase {
  const char *name;
  std::vector<gint32> times;
  std::optional<gint32> duration;
  Flags before;    /* flags set before classifying */
  gboolean result;
  Flags after;
};

// A gap is a line's time minus the time before it, the first being measured from 0, and it is
// short below 500. Four short gaps make the song manual: {499, 5000, 5100, 5200, 5300} has gaps
// 499, 4501, 100, 100, 100, four of them short. Three leave it synced. A single line is manual
// whatever its gap, and no lines at all give neither flag.
TEST (Song, Classification)
{
  const Flags clear{0, 0, 0};
  const Flags all{1, 1, 1};
  // In a synced song the last timing, or the one before it when the last is 0, is compared with
  // the duration times 1000. With 240 the limit is 240000, so 240001 sets fragment and 240000 does
  // not. Duration 0 and missing metadata switch the comparison off, but -1 does not: 2000 is
  // greater than -1000.
  const ClassifyCase cases[] = {
    {"no lines: synced cleared, others kept", {}, 100, all, 0, {0, 1, 1}},
    {"no lines, fresh song", {}, 100, clear, 0, {0, 0, 0}},
    {"one line: manual, fragment cleared", {5000}, 1, all, 0, {0, 1, 0}},
    {"one line at 0", {0}, 100, clear, 0, {0, 1, 0}},
    {"four untimed lines", {0, 0, 0, 0}, 100, clear, 0, {0, 1, 0}},
    {"four untimed lines keep fragment", {0, 0, 0, 0}, 100, {1, 0, 1}, 0, {0, 1, 1}},
    {"three untimed lines are synced", {0, 0, 0}, 100, clear, 1, {1, 0, 0}},
    {"two lines backwards are synced", {9000, 10}, 100, clear, 1, {1, 0, 0}},
    {"four gaps of 200", {200, 400, 600, 800}, 100, clear, 0, {0, 1, 0}},
    {"three short gaps", {1000, 1200, 1400, 1600, 5000}, 100, clear, 1, {1, 0, 0}},
    {"fourth short gap at the end", {1000, 1200, 1400, 1600, 5000, 5100}, 100, clear, 0, {0, 1, 0}},
    {"gaps of exactly 500 are not short", {500, 1000, 1500, 2000, 2500}, 100, clear, 1, {1, 0, 0}},
    {"gaps of 499 are short", {499, 998, 1497, 1996}, 100, clear, 0, {0, 1, 0}},
    {"first gap is measured from 0", {499, 5000, 5100, 5200, 5300}, 100, clear, 0, {0, 1, 0}},
    {"backwards and untimed gaps are short", {1000, 2000, 1500, 3000, 0, 8000, 0, 9000, 8000}, 100, clear, 0, {0, 1, 0}},
    {"synced keeps manual", {1000, 2000, 3000}, 100, {0, 1, 0}, 1, {1, 1, 0}},
    {"closing untimed line past the end: fragment", {1000, 250000, 0}, 240, clear, 1, {1, 0, 1}},
    {"last timing past the end: fragment", {1000, 240001}, 240, clear, 1, {1, 0, 1}},
    {"last timing exactly at the end", {1000, 240000}, 240, clear, 1, {1, 0, 0}},
    {"closing line, previous exactly at the end", {1000, 240000, 0}, 240, clear, 1, {1, 0, 0}},
    {"duration 0 never makes a fragment", {1000, 250000, 0}, 0, clear, 1, {1, 0, 0}},
    {"fragment test never clears the flag", {1000, 2000}, 240, {0, 0, 1}, 1, {1, 0, 1}},
    {"no metadata: fragment untouched", {1000, 250000}, kNoMeta, {0, 0, 1}, 1, {1, 0, 1}},
    {"no metadata, fresh", {1000, 250000}, kNoMeta, clear, 1, {1, 0, 0}},
    {"all untimed three lines, the one before last is 0 too", {0, 0, 0}, 1, clear, 1, {1, 0, 0}},
    /* duration * 1000 does not fit in 32 bits; the comparison must still
     * be 2147483000 > 2147484000, which is false. */
    {"long duration does not overflow", {1000, 2147483000}, 2147484, clear, 1, {1, 0, 0}},
    {"negative duration", {1000, 2000}, -1, clear, 1, {1, 0, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    Lines lines;
    for (gint32 t : c.times)
      lines.push_back ({t, "line"});
    SongPtr song = build_song (lines, c.duration);
    // The flags are set after the song is built and before it is classified, so a row can tell a
    // flag that was cleared or kept from one that was never touched.
    song->synced = c.before.synced;
    song->manual = c.before.manual;
    song->fragment = c.before.fragment;
    // EXPECT_EQ on a gboolean demands exactly 0 or 1, where EXPECT_TRUE would accept any nonzero
    // value. The call also updates the flags, so it has to come before the three checks below.
    EXPECT_EQ (cantilo_song_is_synced (song.get ()), c.result);
    EXPECT_EQ (song->synced, c.after.synced);
    EXPECT_EQ (song->manual, c.after.manual);
    EXPECT_EQ (song->fragment, c.after.fragment);
  }
}

TEST (Song, FragmentTestOnItsOwn)
{
  /* Also for songs that would not be synced: it looks at the last timings
   * only. */
  SongPtr past = build_song ({{0, "a"}, {0, "b"}, {0, "c"}, {300000, "d"}}, 240);
  EXPECT_TRUE (cantilo_song_is_fragment (past.get ()));
  EXPECT_TRUE (past->fragment);

  SongPtr empty = build_song ({}, 240);
  // The flag is raised first to make clearing visible. With metadata but no lines the test resets
  // it, while the song without metadata below keeps it.
  empty->fragment = TRUE;
  EXPECT_FALSE (cantilo_song_is_fragment (empty.get ()));
  EXPECT_FALSE (empty->fragment);

  SongPtr bare = build_song ({{300000, "a"}});
  bare->fragment = TRUE;
  EXPECT_FALSE (cantilo_song_is_fragment (bare.get ())); /* no metadata: 0, unchanged */
  EXPECT_TRUE (bare->fragment);

  // The only timing is 0 and there is no earlier line to fall back on, so even a duration of 1
  // gives no fragment.
  SongPtr only_untimed = build_song ({{0, "a"}}, 1);
  EXPECT_FALSE (cantilo_song_is_fragment (only_untimed.get ()));

  EXPECT_FALSE (cantilo_song_is_fragment (nullptr));
}

/* Outputs start as this sentinel so a test can tell written from unwritten. */
const gchar kUnset[] = "unset";
// None of the expected intervals or indexes in the tables equals this value, so an output that was
// not written fails its comparison.
constexpr gint32 kUnsetInt = 0x5a5a;

// interval is the time left from the given position to the next line: with that line at 4000,
// position 500 gives 3500. index is the current line's position in the list, or line_count once no
// line follows.
struct ByTimeCase {
  gint32 time;
  gboolean result;
  const char *current, *next;
  gint32 interval, index;
};

// EXPECT_STREQ treats null as equal only to null, so nullptr in a row means that the call must
// really have written null over the sentinel.
void
check_by_time (const CantiloSong *song, const std::vector<ByTimeCase> &cases)
{
  for (const auto &c : cases) {
    SCOPED_TRACE (testing::Message () << "time " << c.time);
    const gchar *current = kUnset, *next = kUnset;
    gint32 interval = kUnsetInt, index = kUnsetInt;
    EXPECT_EQ (cantilo_song_get_lines_by_time (song, c.time, &current, &next, &interval, &index),
               c.result);
    EXPECT_STREQ (current, c.current);
    EXPECT_STREQ (next, c.next);
    EXPECT_EQ (interval, c.interval);
    EXPECT_EQ (index, c.index);
  }
}

// No playing position is involved here: interval is the next line's time minus the current line's
// time, and 0 when no line follows.
struct ByIndexCase {
  gint32 index;
  gboolean result;
  const char *current, *next;
  gint32 interval;
};

void
check_by_index (const CantiloSong *song, const std::vector<ByIndexCase> &cases)
{
  for (const auto &c : cases) {
    SCOPED_TRACE (testing::Message () << "index " << c.index);
    const gchar *current = kUnset, *next = kUnset;
    gint32 interval = kUnsetInt;
    EXPECT_EQ (cantilo_song_get_lines_by_index (song, c.index, &current, &next, &interval),
               c.result);
    EXPECT_STREQ (current, c.current);
    EXPECT_STREQ (next, c.next);
    EXPECT_EQ (interval, c.interval);
  }
}

// A text of kUnset in a row means the output must stay as it was, which differs from nullptr,
// where null must be written.
struct GetLineCase {
  gint32 index;
  gboolean result;
  const char *text;
};

void
check_get_line (const CantiloSong *song, const std::vector<GetLineCase> &cases)
{
  for (const auto &c : cases) {
    SCOPED_TRACE (testing::Message () << "index " << c.index);
    const gchar *text = kUnset;
    EXPECT_EQ (cantilo_song_get_line (song, c.index, &text), c.result);
    EXPECT_STREQ (text, c.text);
  }
}

TEST (SongLookup, ClosingUntimedLine)
{
  SongPtr song = build_song ({{1000, "A"}, {4000, "B"}, {0, "C"}}, 200);
  // The next line C has time 0, so the countdown runs to the end of the track, 200 * 1000 =
  // 200000. Position 4000 gives 196000, and position 250000, past the end, gives a negative
  // -50000.
  check_by_time (song.get (), {
    {-100, 1, "A", "B", 4100, 0},   /* before every line: line 0 is on show */
    {0, 1, "A", "B", 4000, 0},
    {500, 1, "A", "B", 3500, 0},
    {1000, 1, "A", "B", 3000, 0},   /* line 0's own time changes nothing */
    {3999, 1, "A", "B", 1, 0},
    {4000, 1, "B", "C", 196000, 1}, /* a line whose time has come has started */
    {4001, 1, "B", "C", 195999, 1},
    {200000, 1, "B", "C", 0, 1},
    {250000, 1, "B", "C", -50000, 1},
  });
  // A negative index is treated as 0, while an index past the last line fails and sets the outputs
  // to null and 0.
  check_by_index (song.get (), {
    {G_MININT32, 1, "A", "B", 3000},
    {-1, 1, "A", "B", 3000},
    {0, 1, "A", "B", 3000},
    {1, 1, "B", "C", -4000}, /* plain difference, no special case for 0 */
    {2, 1, "C", nullptr, 0},
    {3, 0, nullptr, nullptr, 0},
    {G_MAXINT32, 0, nullptr, nullptr, 0},
  });
  // Unlike the lookup by index above, a negative index is refused here and not moved up to 0.
  check_get_line (song.get (), {
    {-1, 0, nullptr},
    {0, 1, "A"},
    {2, 1, "C"},        /* line_count - 1: the last line */
    {3, 1, nullptr},    /* line_count: the position after the last line */
    {4, 0, nullptr},
    {G_MININT32, 0, nullptr},
  });
}

TEST (SongLookup, TimedLines)
{
  SongPtr song = build_song ({{0, "A"}, {5000, "B"}, {9000, "C"}});
  // When the last line is current, index is 3 and not 2. get_line accepts that value as the
  // position after the last line, but get_lines_by_index refuses it.
  check_by_time (song.get (), {
    {0, 1, "A", "B", 5000, 0},
    {3000, 1, "A", "B", 2000, 0},
    {4999, 1, "A", "B", 1, 0},
    {5000, 1, "B", "C", 4000, 1},
    {8999, 1, "B", "C", 1, 1},
    {9000, 1, "C", nullptr, 0, 3}, /* at the last timing: index is the count */
    {G_MAXINT32, 1, "C", nullptr, 0, 3},
    {G_MININT32, 1, "A", "B", G_MAXINT32, 0}, /* 5000 - MININT32 saturates */
  });
  check_by_index (song.get (), {
    {0, 1, "A", "B", 5000},
    {1, 1, "B", "C", 4000},
    {2, 1, "C", nullptr, 0},
    {3, 0, nullptr, nullptr, 0},
  });
}

TEST (SongLookup, WalkStopsAtFirstUntimedLine)
{
  /* Lines after an untimed line do not matter, even out of order; without
   * metadata the end of the track is 0. */
  SongPtr song = build_song ({{1000, "A"}, {2000, "B"}, {0, "C"}, {500, "D"}, {9000, "E"}});
  // At 20000 the line E, timed 9000, has long passed, yet B stays current because the walk ended
  // at C. The interval is the end of the track, 0, minus 20000.
  check_by_time (song.get (), {
    {1500, 1, "A", "B", 500, 0},
    {5000, 1, "B", "C", -5000, 1},
    {20000, 1, "B", "C", -20000, 1},
  });
  // The lookup by index does not stop at the untimed line. C to D gives 500 - 0 and D to E gives
  // 9000 - 500 = 8500.
  check_by_index (song.get (), {
    {2, 1, "C", "D", 500},
    {3, 1, "D", "E", 8500},
    {4, 1, "E", nullptr, 0},
  });

  /* The test for a line still to come is made before the one for an
   * untimed line: a position before 0 counts down to 0, not to the end. */
  SongPtr untimed_second = build_song ({{1000, "A"}, {0, "B"}}, 200);
  // At -100 line B, timed 0, is still to come, so the interval is 0 + 100. At 0 it no longer is, B
  // counts as untimed, and the interval becomes 200000.
  check_by_time (untimed_second.get (), {
    {-100, 1, "A", "B", 100, 0},
    {0, 1, "A", "B", 200000, 0},
    {5000, 1, "A", "B", 195000, 0},
  });
}

TEST (SongLookup, EndOfTrackInMilliseconds)
{
  /* 2147484 s is 2147484000 ms, past 32 bits, but the interval itself
   * fits and must come out exactly. */
  SongPtr song = build_song ({{1000, "A"}, {2000, "B"}, {0, "C"}}, 2147484);
  // 2147484000 - 5000 = 2147479000, just below the 32-bit maximum of 2147483647. Clamping the end
  // of the track before subtracting would give a smaller number.
  check_by_time (song.get (), {{5000, 1, "B", "C", 2147479000, 1}});

  /* An interval that cannot be represented saturates instead of wrapping. */
  SongPtr longest = build_song ({{1000, "A"}, {2000, "B"}, {0, "C"}}, G_MAXINT32);
  check_by_time (longest.get (), {{5000, 1, "B", "C", G_MAXINT32, 1}});
  SongPtr shortest = build_song ({{1000, "A"}, {2000, "B"}, {0, "C"}}, G_MININT32);
  check_by_time (shortest.get (), {{5000, 1, "B", "C", G_MININT32, 1}});

  // The difference between these two times is 4294967295, about twice what a gint32 holds, so the
  // lookup by index has to saturate as well.
  SongPtr wide = build_song ({{G_MININT32, "A"}, {G_MAXINT32, "B"}});
  check_by_index (wide.get (), {{0, 1, "A", "B", G_MAXINT32}});
}

TEST (SongLookup, OneLine)
{
  SongPtr song = build_song ({{5000, "only"}}, 100);
  // With nothing to follow, the line is current from the start, even at 0, before its own time of
  // 5000. index is 1, the line count.
  check_by_time (song.get (), {
    {0, 1, "only", nullptr, 0, 1},
    {5000, 1, "only", nullptr, 0, 1},
    {99999, 1, "only", nullptr, 0, 1},
  });
  check_by_index (song.get (), {
    {-1, 1, "only", nullptr, 0},
    {0, 1, "only", nullptr, 0},
    {1, 0, nullptr, nullptr, 0},
  });
  check_get_line (song.get (), {{0, 1, "only"}, {1, 1, nullptr}, {2, 0, nullptr}});
}

TEST (SongLookup, NoLines)
{
  SongPtr song = build_song ({}, 100);
  // Both lookups fail here but still write null and 0, whereas get_line below writes nothing.
  check_by_time (song.get (), {{0, 0, nullptr, nullptr, 0, 0}, {1000, 0, nullptr, nullptr, 0, 0}});
  check_by_index (song.get (), {{0, 0, nullptr, nullptr, 0}});
  /* get_line leaves its output alone when there are no lines. */
  check_get_line (song.get (), {{0, 0, kUnset}, {1, 0, kUnset}});
}

TEST (SongLookup, LineCountBoundsTheLookups)
{
  /* The next-line test and the end position come from line_count, not from
   * the list. */
  SongPtr shorter = build_song ({{1000, "A"}, {2000, "B"}, {3000, "C"}});
  // The list still holds three nodes, but B now counts as the last line: it has no next line and
  // index 2 is the end position.
  shorter->line_count = 2;
  check_by_index (shorter.get (), {{0, 1, "A", "B", 1000}, {1, 1, "B", nullptr, 0}});
  check_get_line (shorter.get (), {{1, 1, "B"}, {2, 1, nullptr}, {3, 0, nullptr}});

  /* A line_count that claims more lines than the list holds must not make
   * a lookup step past the end of the list. */
  SongPtr song = build_song ({{1000, "A"}, {2000, "B"}});
  // Index 2 lies within the count but has no node, so it fails with null. Index 4 equals the count
  // and succeeds as the end position, although the list ends at 2.
  song->line_count = 4;
  check_get_line (song.get (), {{1, 1, "B"}, {2, 0, nullptr}, {4, 1, nullptr}});
  check_by_index (song.get (), {{1, 1, "B", nullptr, 0}, {2, 0, nullptr, nullptr, 0}});

  SongPtr single = build_song ({{1000, "A"}});
  // The count promises a second line that the list does not hold, so next must come out as null.
  // The index -1 is taken as 0 here too.
  single->line_count = 2;
  check_by_index (single.get (), {{-1, 1, "A", nullptr, 0}});
}

// Each call leaves out one pointer and passes valid ones for the rest. The sentinels are checked
// once after all calls, so a write by any of them shows. A null argument thus differs from an
// index out of range, which overwrites the outputs.
TEST (SongLookup, MissingOutPointersWriteNothing)
{
  SongPtr song = build_song ({{1000, "A"}, {4000, "B"}}, 100);
  const gchar *current = kUnset, *next = kUnset;
  gint32 interval = kUnsetInt, index = kUnsetInt;

  EXPECT_FALSE (cantilo_song_get_lines_by_time (nullptr, 0, &current, &next, &interval, &index));
  EXPECT_FALSE (cantilo_song_get_lines_by_time (song.get (), 0, nullptr, &next, &interval, &index));
  EXPECT_FALSE (cantilo_song_get_lines_by_time (song.get (), 0, &current, nullptr, &interval, &index));
  EXPECT_FALSE (cantilo_song_get_lines_by_time (song.get (), 0, &current, &next, nullptr, &index));
  EXPECT_FALSE (cantilo_song_get_lines_by_time (song.get (), 0, &current, &next, &interval, nullptr));
  EXPECT_FALSE (cantilo_song_get_lines_by_index (nullptr, 0, &current, &next, &interval));
  EXPECT_FALSE (cantilo_song_get_lines_by_index (song.get (), 0, nullptr, &next, &interval));
  EXPECT_FALSE (cantilo_song_get_lines_by_index (song.get (), 0, &current, nullptr, &interval));
  EXPECT_FALSE (cantilo_song_get_lines_by_index (song.get (), 0, &current, &next, nullptr));
  EXPECT_FALSE (cantilo_song_get_line (nullptr, 0, &current));
  EXPECT_FALSE (cantilo_song_get_line (song.get (), 0, nullptr));

  EXPECT_EQ (current, kUnset);
  EXPECT_EQ (next, kUnset);
  EXPECT_EQ (interval, kUnsetInt);
  EXPECT_EQ (index, kUnsetInt);
}

TEST (SongLookup, TextsAreBorrowedFromTheSong)
{
  SongPtr song = build_song ({{1000, "A"}, {4000, "B"}}, 100);
  const gchar *current = nullptr, *next = nullptr, *text = nullptr;
  gint32 interval = 0, index = 0;
  ASSERT_TRUE (cantilo_song_get_lines_by_time (song.get (), 0, &current, &next, &interval, &index));
  ASSERT_TRUE (cantilo_song_get_line (song.get (), 1, &text));
  // Comparing pointers shows that the lookups hand out the song's own strings. A caller must not
  // free them or use them after the song is gone.
  EXPECT_EQ (current, static_cast<LyricLine *> (song->lines->data)->text);
  EXPECT_EQ (next, static_cast<LyricLine *> (song->lines->next->data)->text);
  EXPECT_EQ (text, next);
}

TEST (Song, NullSongIsAcceptedSilently)
{
  // Created before the first call so that it covers all of them. The empty list at the end demands
  // a quiet refusal; a g_return_val_if_fail check would log a critical message.
  cantilo_test::LogRecorder log;
  MetaPtr meta (meta_data_new ());
  const gchar *a = nullptr, *b = nullptr;
  gint32 i = 0, j = 0;
  EXPECT_FALSE (cantilo_song_set (nullptr, meta.get ()));
  EXPECT_FALSE (cantilo_song_add_line (nullptr, 0, nullptr));
  EXPECT_FALSE (cantilo_song_compare_meta_data (nullptr, meta.get ()));
  EXPECT_FALSE (cantilo_song_is_synced (nullptr));
  EXPECT_FALSE (cantilo_song_is_fragment (nullptr));
  EXPECT_FALSE (cantilo_song_get_line (nullptr, 0, &a));
  EXPECT_FALSE (cantilo_song_get_lines_by_time (nullptr, 0, &a, &b, &i, &j));
  EXPECT_FALSE (cantilo_song_get_lines_by_index (nullptr, 0, &a, &b, &i));
  cantilo_song_free (nullptr);
  EXPECT_TRUE (log.messages ().empty ());
}

} // namespace
