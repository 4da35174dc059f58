/* MafwItem and the metadata key table. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "alloc-refusal.h"
#include "cantilo-controller.h"
#include "mafw-agent.h"
#include "mafw-item.h"

/* The record allocations of the monitor and the content records ask GLib
 * for memory that may be refused. This binary can make that refusal
 * happen: while refuse_allocations is set, the soft zero-filled allocations
 * made from our own code fail. Everything else goes to GLib. */
namespace player_test {
// The agent tests set this flag too. Being volatile, each write takes place where it stands, so
// switching it on and off around a single call is not merged away.
volatile bool refuse_allocations = false;
} // namespace player_test

using player_test::refuse_allocations;

namespace {

template <typename Fn>
Fn
glib_function (const char *name)
{
  // RTLD_NEXT searches the libraries after this binary and so finds GLib's function. A plain
  // lookup by name could find the replacement below, which would then call itself without end.
  return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

// C linkage gives this the same symbol name as GLib's function, so calls from our code bind here.
// The real function is looked up once, on the first call that is not refused.
extern "C" gpointer
g_try_malloc0 (gsize n_bytes)
{
  if (refuse_allocations)
    return nullptr;
  static auto real = glib_function<gpointer (*) (gsize)> ("g_try_malloc0");
  return real (n_bytes);
}

// g_try_new0 may expand to this form or to the one above, depending on the sizes and on
// optimisation, so both are replaced. The two factors are passed on unmultiplied, which leaves the
// overflow check to GLib.
extern "C" gpointer
g_try_malloc0_n (gsize n_blocks, gsize n_block_bytes)
{
  if (refuse_allocations)
    return nullptr;
  static auto real = glib_function<gpointer (*) (gsize, gsize)> ("g_try_malloc0_n");
  return real (n_blocks, n_block_bytes);
}

namespace {

TEST (MafwItem, KeyTableListsTheFourKeysInOrder)
{
  const char *expected[] = {"title", "artist", "album", "duration"};
  for (int i = 0; i < 4; i++)
    EXPECT_STREQ (cantilo_metadata_list[i], expected[i]);
  // The null entry ends the list, which is what lets it be passed on as a null-terminated array of
  // keys.
  EXPECT_EQ (cantilo_metadata_list[4], nullptr);
}

TEST (MafwItem, NewItemIsEmptyAndFreesAlone)
{
  MafwItem *item = mafw_item_new ();
  ASSERT_NE (item, nullptr);
  EXPECT_EQ (item->meta_data, nullptr);
  EXPECT_EQ (item->object_id, nullptr);
  mafw_item_free (item);
  mafw_item_free (nullptr);
}

TEST (MafwItem, SetObjectStoresACopy)
{
  MafwItem *item = mafw_item_new ();
  EXPECT_FALSE (mafw_item_set_object (nullptr, "src::a"));
  EXPECT_FALSE (mafw_item_set_object (item, nullptr));
  EXPECT_EQ (item->object_id, nullptr);

  char id[] = "src::a";
  EXPECT_TRUE (mafw_item_set_object (item, id));
  // Changes the caller's buffer to "src::z". The item must still say "src::a", so it cannot have
  // kept the pointer.
  id[5] = 'z';
  EXPECT_STREQ (item->object_id, "src::a");
  mafw_item_free (item);
}

TEST (MafwItem, SetMetaDataReplacesTheRecord)
{
  EXPECT_FALSE (mafw_item_set_meta_data (nullptr, "Al", "Ar", "Ti", 1));

  MafwItem *item = mafw_item_new ();
  ASSERT_TRUE (mafw_item_set_meta_data (item, "Al", "Ar", "Ti", 61));
  EXPECT_STREQ (item->meta_data->album, "Al");
  EXPECT_STREQ (item->meta_data->artist, "Ar");
  EXPECT_STREQ (item->meta_data->title, "Ti");
  EXPECT_EQ (item->meta_data->duration, 61);

  /* Fields the new values leave out do not survive from the old record. */
  ASSERT_TRUE (mafw_item_set_meta_data (item, nullptr, "Ar2", nullptr, 0));
  EXPECT_EQ (item->meta_data->album, nullptr);
  EXPECT_STREQ (item->meta_data->artist, "Ar2");
  EXPECT_EQ (item->meta_data->title, nullptr);
  EXPECT_EQ (item->meta_data->duration, 0);
  mafw_item_free (item);
}

struct CompareCase {
  const char *name;
  const char *id_a;
  const char *artist_a;
  const char *album_a;
  const char *id_b;
  const char *artist_b;
  const char *album_b;
  gboolean equal;
};

MafwItem *
make_item (const char *id, const char *artist, const char *album)
{
  // A null id is skipped because mafw_item_set_object refuses it, which leaves object_id null.
  // Note the order: this takes the artist first, mafw_item_set_meta_data the album.
  MafwItem *item = mafw_item_new ();
  if (id)
    mafw_item_set_object (item, id);
  mafw_item_set_meta_data (item, album, artist, "Title", 100);
  return item;
}

TEST (MafwItem, CompareNeedsEqualObjectIdsThenTheSameTrack)
{
  // The title and duration are the same throughout, so only the id, artist and album decide. A
  // different album still counts as the same track, a different artist does not. Two missing ids
  // are equal to each other, but a missing one never equals "s::1".
  const CompareCase cases[] = {
    {"same id, same track", "s::1", "Ar", "Al", "s::1", "Ar", "Al", TRUE},
    {"same id, other album", "s::1", "Ar", "Al", "s::1", "Ar", "Other", TRUE},
    {"same id, other artist", "s::1", "Ar", "Al", "s::1", "Other", "Al", FALSE},
    {"other id, same track", "s::1", "Ar", "Al", "s::2", "Ar", "Al", FALSE},
    {"no ids, same track", nullptr, "Ar", "Al", nullptr, "Ar", "Al", TRUE},
    {"one id missing", "s::1", "Ar", "Al", nullptr, "Ar", "Al", FALSE},
  };
  for (const CompareCase &c : cases) {
    SCOPED_TRACE (c.name);
    MafwItem *a = make_item (c.id_a, c.artist_a, c.album_a);
    MafwItem *b = make_item (c.id_b, c.artist_b, c.album_b);
    EXPECT_EQ (mafw_item_compare (a, b), c.equal);
    EXPECT_EQ (mafw_item_compare (b, a), c.equal);
    mafw_item_free (a);
    mafw_item_free (b);
  }

  MafwItem *a = make_item ("s::1", "Ar", "Al");
  MafwItem *bare = mafw_item_new ();
  // The ids are made equal so that the missing metadata alone is what makes the comparison fail.
  mafw_item_set_object (bare, "s::1");
  /* Without metadata there is no track to be the same. */
  EXPECT_FALSE (mafw_item_compare (a, bare));
  EXPECT_FALSE (mafw_item_compare (a, nullptr));
  EXPECT_FALSE (mafw_item_compare (nullptr, a));
  EXPECT_FALSE (mafw_item_compare (nullptr, nullptr));
  mafw_item_free (a);
  mafw_item_free (bare);
}

TEST (MafwItem, RefusedAllocationsGiveNull)
{
  refuse_allocations = true;
  MafwItem *item = mafw_item_new ();
  MafwAgent *agent = mafw_agent_new ();
  refuse_allocations = false;
  EXPECT_EQ (item, nullptr);
  EXPECT_EQ (agent, nullptr);
}

TEST (MafwItemDeathTest, MetaDataRecordThatCannotBeMadeIsFatal)
{
  // In this style the child process starts the test binary again and runs this test from the
  // beginning. The flag is set in the child only, so the parent's allocations keep working and it
  // can free its own item afterwards.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  MafwItem *item = mafw_item_new ();
  // The item is made before the refusal starts, so the metadata record is the allocation that
  // fails. The pattern contains the line number of the assertion, 59, and has to be changed when
  // that assertion moves within mafw-item.cpp.
  EXPECT_DEATH (
      {
        refuse_allocations = true;
        mafw_item_set_meta_data (item, "Al", "Ar", "Ti", 1);
      },
      "mafw-item\\.cpp:59:mafw_item_set_meta_data: assertion failed: "
      "\\(self->meta_data != NULL\\)");
  mafw_item_free (item);
}

} // namespace
