/*
 * Exercises the MetaData record of a track: setting its fields, copying it, comparing two records
 * and freeing them. Most records come from make_meta, which goes through meta_data_set, and
 * MetaPtr frees them at the end of each test. The tests keep two kinds of null apart: a null
 * string is a valid field value or means "leave unchanged", while a null record makes a call
 * return FALSE or null without logging anything.
 */
#include <gtest/gtest.h>

#include "log-recorder.h"
#include "meta-data.h"

namespace {

// Lets a unique_ptr release the record through meta_data_free, also when a failed ASSERT ends the
// test early.
struct MetaDeleter {
  void operator() (MetaData *m) const { meta_data_free (m); }
};
using MetaPtr = std::unique_ptr<MetaData, MetaDeleter>;

// Builds a filled record; a null string leaves its field null, as in a new record. It checks with
// EXPECT because ASSERT returns without a value and does not compile in a function that returns
// one.
MetaPtr
make_meta (const char *album, const char *artist, const char *title, gint32 duration)
{
  MetaPtr m (meta_data_new ());
  EXPECT_TRUE (meta_data_set (m.get (), album, artist, title, duration));
  return m;
}

TEST (MetaData, NewRecordIsEmpty)
{
  MetaPtr m (meta_data_new ());
  ASSERT_NE (m, nullptr);
  EXPECT_EQ (m->album, nullptr);
  EXPECT_EQ (m->artist, nullptr);
  EXPECT_EQ (m->title, nullptr);
  EXPECT_EQ (m->duration, 0);
}

TEST (MetaData, SetCopiesStringsAndKeepsFieldsOfNullArguments)
{
  char album[] = "Album", artist[] = "Artist", title[] = "Title";
  MetaPtr m (meta_data_new ());
  ASSERT_TRUE (meta_data_set (m.get (), album, artist, title, 215));
  /* Copies, not the caller's buffers. */
  EXPECT_NE (m->album, album);
  EXPECT_NE (m->artist, artist);
  EXPECT_NE (m->title, title);
  // Changing the caller's buffer after the call shows that the record's text does not depend on
  // it: the artist must still read "Artist".
  artist[0] = 'X';
  EXPECT_STREQ (m->album, "Album");
  EXPECT_STREQ (m->artist, "Artist");
  EXPECT_STREQ (m->title, "Title");
  EXPECT_EQ (m->duration, 215);

  /* Null strings leave their fields as they are; only the duration moves. */
  ASSERT_TRUE (meta_data_set (m.get (), nullptr, nullptr, nullptr, 7));
  EXPECT_STREQ (m->album, "Album");
  EXPECT_STREQ (m->artist, "Artist");
  EXPECT_STREQ (m->title, "Title");
  EXPECT_EQ (m->duration, 7);

  /* A new value replaces the old one (the old string is released: ASan),
   * also when the new value is the record's own string. */
  ASSERT_TRUE (meta_data_set (m.get (), m->title, "Other", nullptr, -3));
  EXPECT_STREQ (m->album, "Title");
  EXPECT_STREQ (m->artist, "Other");
  EXPECT_EQ (m->duration, -3);

  EXPECT_FALSE (meta_data_set (nullptr, "a", "b", "c", 1));
}

// Null strings are no error even on a new record: the call still returns TRUE and stores the
// duration.
TEST (MetaData, SetWithOnlyNullStringsStoresTheDuration)
{
  MetaPtr m (meta_data_new ());
  ASSERT_TRUE (meta_data_set (m.get (), nullptr, nullptr, nullptr, 99));
  EXPECT_EQ (m->album, nullptr);
  EXPECT_EQ (m->artist, nullptr);
  EXPECT_EQ (m->title, nullptr);
  EXPECT_EQ (m->duration, 99);
}

TEST (MetaData, MakeCopyIsDeepAndKeepsNullFields)
{
  MetaPtr full = make_meta ("Al", "Ar", "Ti", 180);
  MetaPtr copy (meta_data_make_copy (full.get ()));
  ASSERT_NE (copy, nullptr);
  EXPECT_NE (copy.get (), full.get ());
  // Different pointers matter because both records free their strings; a shared one would be freed
  // twice.
  EXPECT_NE (copy->album, full->album);
  EXPECT_NE (copy->artist, full->artist);
  EXPECT_NE (copy->title, full->title);
  EXPECT_STREQ (copy->album, "Al");
  EXPECT_STREQ (copy->artist, "Ar");
  EXPECT_STREQ (copy->title, "Ti");
  EXPECT_EQ (copy->duration, 180);

  // Null and empty must stay distinct in the copy, since meta_data_compare treats them as
  // different.
  MetaPtr partial = make_meta (nullptr, "", nullptr, 42);
  MetaPtr copy2 (meta_data_make_copy (partial.get ()));
  ASSERT_NE (copy2, nullptr);
  EXPECT_EQ (copy2->album, nullptr);
  EXPECT_STREQ (copy2->artist, "");
  EXPECT_EQ (copy2->title, nullptr);
  EXPECT_EQ (copy2->duration, 42);

  MetaPtr empty (meta_data_new ());
  // The duration is written directly, so this copies a record that never went through
  // meta_data_set.
  empty->duration = 5;
  MetaPtr copy3 (meta_data_make_copy (empty.get ()));
  ASSERT_NE (copy3, nullptr);
  EXPECT_EQ (copy3->album, nullptr);
  EXPECT_EQ (copy3->artist, nullptr);
  EXPECT_EQ (copy3->title, nullptr);
  EXPECT_EQ (copy3->duration, 5);

  EXPECT_EQ (meta_data_make_copy (nullptr), nullptr);
}

// One row of the comparison table: the fields of both records and the result expected in either
// direction.
struct CompareCase {
  const char *name;
  const char *a_album, *a_artist, *a_title;
  gint32 a_duration;
  const char *b_album, *b_artist, *b_title;
  gint32 b_duration;
  gboolean expected;
};

// Album and duration have no influence. Two null artists or titles are equal, but null and "" are
// not, and the text must match in case and length: "Ar" is not "Art".
TEST (MetaData, CompareIsArtistAndTitleExactly)
{
  const CompareCase cases[] = {
    {"same", "A", "Ar", "Ti", 100, "A", "Ar", "Ti", 100, TRUE},
    {"album differs", "A", "Ar", "Ti", 100, "B", "Ar", "Ti", 100, TRUE},
    {"duration differs", "A", "Ar", "Ti", 100, "A", "Ar", "Ti", 200, TRUE},
    {"album null on one side", nullptr, "Ar", "Ti", 0, "A", "Ar", "Ti", 0, TRUE},
    {"both artists and titles null", nullptr, nullptr, nullptr, 0, "x", nullptr, nullptr, 1, TRUE},
    {"artist null vs empty", "A", nullptr, "Ti", 0, "A", "", "Ti", 0, FALSE},
    {"title null vs empty", "A", "Ar", nullptr, 0, "A", "Ar", "", 0, FALSE},
    {"artist case", "A", "abba", "Ti", 0, "A", "ABBA", "Ti", 0, FALSE},
    {"title case", "A", "Ar", "song", 0, "A", "Ar", "Song", 0, FALSE},
    {"title differs", "A", "Ar", "Ti", 0, "A", "Ar", "Tj", 0, FALSE},
    {"artist prefix", "A", "Ar", "Ti", 0, "A", "Art", "Ti", 0, FALSE},
    {"artist and title swapped", "A", "X", "Y", 0, "A", "Y", "X", 0, FALSE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    MetaPtr a = make_meta (c.a_album, c.a_artist, c.a_title, c.a_duration);
    MetaPtr b = make_meta (c.b_album, c.b_artist, c.b_title, c.b_duration);
    EXPECT_EQ (meta_data_compare (a.get (), b.get ()), c.expected);
    // The swapped call makes sure that the result does not depend on which record comes first, for
    // example when only one side has a null artist.
    EXPECT_EQ (meta_data_compare (b.get (), a.get ()), c.expected);
  }
}

TEST (MetaData, CompareWithItselfAndWithNull)
{
  MetaPtr blank (meta_data_new ());
  // Both fields are null on both sides here, which counts as equal.
  EXPECT_TRUE (meta_data_compare (blank.get (), blank.get ()));
  MetaPtr m = make_meta ("A", "Ar", "Ti", 1);
  EXPECT_TRUE (meta_data_compare (m.get (), m.get ()));
  EXPECT_FALSE (meta_data_compare (m.get (), nullptr));
  EXPECT_FALSE (meta_data_compare (nullptr, m.get ()));
  // Two null records are not equal, unlike two null fields.
  EXPECT_FALSE (meta_data_compare (nullptr, nullptr));
}

TEST (MetaData, NullRecordsAreAcceptedSilently)
{
  // The recorder must exist before the calls, since it catches only what is logged during its
  // lifetime.
  cantilo_test::LogRecorder log;
  meta_data_free (nullptr);
  EXPECT_FALSE (meta_data_set (nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ (meta_data_make_copy (nullptr), nullptr);
  EXPECT_FALSE (meta_data_compare (nullptr, nullptr));
  EXPECT_TRUE (log.messages ().empty ());
}

} // namespace
