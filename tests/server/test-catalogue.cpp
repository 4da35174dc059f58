/* The catalogue file: songs by source, one writer at a time with readers
 * beside it, files that are not a catalogue (or are damaged) refused and
 * left exactly as they were, and pixel counts that outlive the service. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue.h"
#include "count-store.h"
#include "pixel-counts.h"
#include "service-test-folder.h"

using cantilo::server::Catalogue;
using cantilo::server::LyricFile;
using cantilo::server::PixelCounts;
using cantilo::server::SongQuery;
using cantilo_test::TestFolder;

namespace {

std::unique_ptr<Catalogue>
open_catalogue (const std::string &path, std::string *error,
                Catalogue::Mode mode = Catalogue::Mode::kWrite)
{
  return Catalogue::open (path, mode, error);
}

LyricFile
song (const char *artist, const char *title, const char *album, const char *line)
{
  LyricFile f;
  f.artist = artist;
  f.title = title;
  f.album = album;
  f.synced = true;
  f.lines = {{1000, line}, {2500, "tab\tless & <second>"}};
  return f;
}

std::string
contents (const std::string &path)
{
  gchar *text = nullptr;
  gsize n = 0;
  if (!g_file_get_contents (path.c_str (), &text, &n, nullptr))
    return "<missing>";
  std::string out (text, n);
  g_free (text);
  return out;
}

} // namespace

TEST (Catalogue, KeepsSongsBySourceAndOrdersVersionsByPriority)
{
  TestFolder dir;
  std::string error;
  auto cat = open_catalogue (dir.path () + "/c.sqlite3", &error);
  ASSERT_TRUE (cat) << error;
  EXPECT_TRUE (cat->was_empty ());
  auto reader = cat->open_reader (&error);
  ASSERT_TRUE (reader) << error;

  cat->put_song ("db", "id-2", 5, song ("Ada", "Tide", "", "from the database"));
  cat->put_song ("folder", "/lib/b.lrc", 0, song ("ADA", "tide", "", "from b"));
  cat->put_song ("folder", "/lib/a.lrc", 0, song ("ada", "Tide", "", "from a"));
  SongQuery q;
  q.artist = "Ada";
  q.title = "Tide";
  /* Versions the query cannot tell apart: priority, then kind and source. */
  std::optional<LyricFile> found = reader->find (q);
  ASSERT_TRUE (found);
  EXPECT_EQ (found->lines.front ().text, "from a");
  EXPECT_EQ (found->lines.back ().time_ms, 2500);
  EXPECT_EQ (found->lines.back ().text, "tab\tless & <second>");

  cat->remove_song ("folder", "/lib/a.lrc");
  EXPECT_EQ (reader->find (q)->lines.front ().text, "from b");
  /* put replaces the song of the same source. */
  cat->put_song ("folder", "/lib/b.lrc", 0, song ("Ada", "Other", "", "renamed"));
  EXPECT_EQ (reader->find (q)->lines.front ().text, "from the database");
  cat->remove_songs_below ("folder", "/lib");
  cat->remove_songs_below ("db", "id");
  EXPECT_TRUE (reader->find (q)); /* "id-2" is not below "id" */
  cat->remove_songs_below ("db", "id-2");
  EXPECT_FALSE (reader->find (q));
  EXPECT_EQ (cat->take_error (), "");
}

TEST (Catalogue, ASecondWriterIsRefusedWhileReadersRead)
{
  TestFolder dir;
  std::string path = dir.path () + "/c.sqlite3", error;
  auto first = open_catalogue (path, &error);
  ASSERT_TRUE (first) << error;
  first->put_song ("folder", "/x.lrc", 0, song ("A", "B", "", "line"));

  EXPECT_FALSE (open_catalogue (path, &error));
  const std::string pid = std::to_string (getpid ());
  EXPECT_EQ (error, path + " is in use by another cantilo-service (process " + pid +
                        "); only one service may write to a catalogue: stop that one first (kill " +
                        pid + ")");
  auto replica = open_catalogue (path, &error, Catalogue::Mode::kReadOnly);
  ASSERT_TRUE (replica) << error;
  EXPECT_EQ (replica->summary ().songs, 1);

  /* Free again once the first one is gone. */
  first.reset ();
  EXPECT_TRUE (open_catalogue (path, &error)) << error;
}

TEST (Catalogue, RefusesFilesThatAreNotACatalogueAndLeavesThemAlone)
{
  TestFolder dir;
  std::string good = dir.path () + "/good.sqlite3", error;
  {
    auto cat = open_catalogue (good, &error);
    ASSERT_TRUE (cat);
    for (int i = 0; i < 200; i++)
      cat->put_song ("folder", "/s" + std::to_string (i), 0,
                     song ("A", std::to_string (i).c_str (), "", std::string (300, 'x').c_str ()));
  }
  std::string catalogue_bytes = contents (good);
  ASSERT_GT (catalogue_bytes.size (), 8192u);

  /* Another program's database. */
  std::string foreign = dir.path () + "/foreign.sqlite3";
  sqlite3 *db = nullptr;
  ASSERT_EQ (sqlite3_open (foreign.c_str (), &db), SQLITE_OK);
  sqlite3_exec (db, "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('mine')", nullptr,
                nullptr, nullptr);
  sqlite3_close (db);
  /* A catalogue of a newer schema. */
  std::string newer = dir.path () + "/newer.sqlite3";
  dir.write ("newer.sqlite3", catalogue_bytes);
  ASSERT_EQ (sqlite3_open (newer.c_str (), &db), SQLITE_OK);
  sqlite3_exec (db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
  sqlite3_close (db);

  std::string damaged_bytes = catalogue_bytes;
  for (size_t i = 100; i < damaged_bytes.size (); i += 7)
    damaged_bytes[i] = static_cast<char> (damaged_bytes[i] ^ 0x5a);
  dir.write ("text.sqlite3", "my shopping list\n");
  dir.write ("damaged.sqlite3", damaged_bytes);
  dir.write ("truncated.sqlite3", catalogue_bytes.substr (0, 4096 + 100));

  const std::string newer_says = "is a catalogue of a newer cantilo-service (schema 99; this one "
                            "knows up to " +
                            std::to_string (Catalogue::schema_version ()) + ")";
  const struct {
    const char *name;
    std::string says;
  } cases[] = {
      {"text.sqlite3", "is not a cantilo-service catalogue (not an SQLite database)"},
      {"foreign.sqlite3", "is an SQLite database of another program"},
      {"newer.sqlite3", newer_says},
      {"damaged.sqlite3", "is damaged"},
      {"truncated.sqlite3", "is damaged"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    std::string path = dir.path () + "/" + c.name;
    std::string before = contents (path);
    for (auto mode : {Catalogue::Mode::kWrite, Catalogue::Mode::kReadOnly}) {
      error.clear ();
      EXPECT_FALSE (open_catalogue (path, &error, mode));
      EXPECT_NE (error.find (path + " " + c.says), std::string::npos) << error;
      EXPECT_NE (error.find ("is left as it is"), std::string::npos) << error;
    }
    EXPECT_EQ (contents (path), before);
    /* Nothing written beside it either (SQLite may leave an empty log). */
    std::string wal = contents (path + "-wal");
    EXPECT_TRUE (wal == "<missing>" || wal.empty ()) << wal.size ();
  }
}

TEST (PixelCounts, AreWrittenWithinHalfASecondAndAllOnAStop)
{
  TestFolder dir;
  std::string path = dir.path () + "/c.sqlite3", error;
  auto cat = open_catalogue (path, &error);
  ASSERT_TRUE (cat) << error;
  {
    PixelCounts counts (cat.get ());
    counts.add ("a-tap");
    counts.add ("a-tap");
    counts.add ("b-view");
    /* Seen at once, written soon. */
    EXPECT_EQ (counts.counts (), (std::map<std::string, guint64>{{"a-tap", 2}, {"b-view", 1}}));
    g_usleep ((PixelCounts::kFlushMs + 300) * 1000);
    EXPECT_EQ (cat->pixel_counts (), (std::map<std::string, guint64>{{"a-tap", 2}, {"b-view", 1}}));
    counts.add ("b-view");
  }
  /* The one still to write when it stopped. */
  EXPECT_EQ (cat->pixel_counts (), (std::map<std::string, guint64>{{"a-tap", 2}, {"b-view", 2}}));
  PixelCounts again (cat.get ());
  again.add ("a-tap");
  EXPECT_EQ (again.counts (), (std::map<std::string, guint64>{{"a-tap", 3}, {"b-view", 2}}));
}

namespace {

/* A count store whose writes fail while told to, as on a full disk. */
class FlakyStore final : public cantilo::server::CountStore {
public:
  bool add_pixel_counts (const std::map<std::string, guint64> &counts) override
  {
    std::lock_guard<std::mutex> lock (mutex);
    if (failing)
      return false;
    for (const auto &[name, n] : counts)
      written[name] += n;
    return true;
  }
  std::map<std::string, guint64> pixel_counts () override
  {
    std::lock_guard<std::mutex> lock (mutex);
    return written;
  }
  std::mutex mutex;
  bool failing = true;
  std::map<std::string, guint64> written;
};

} // namespace

TEST (PixelCounts, ThatCannotBeWrittenAreKeptForTheNextTime)
{
  FlakyStore store;
  {
    PixelCounts counts (&store);
    counts.add ("a-tap");
    counts.add ("a-tap");
    counts.flush ();
    EXPECT_TRUE (store.pixel_counts ().empty ());
    /* Still counted, and written once the store takes writes again. */
    EXPECT_EQ (counts.counts (), (std::map<std::string, guint64>{{"a-tap", 2}}));
    {
      std::lock_guard<std::mutex> lock (store.mutex);
      store.failing = false;
    }
    counts.add ("b-view");
  }
  EXPECT_EQ (store.pixel_counts (), (std::map<std::string, guint64>{{"a-tap", 2}, {"b-view", 1}}));
}

/* A catalogue whose keys were folded with the case before the
 * compatibility decomposition ("symphony No 5" for "Symphony № 5") is
 * brought up to date at start: its keys are folded again, so that the
 * plain name finds the song, and the upstream's answers are kept under
 * their new keys (of two that now agree, the record taken). */
TEST (Catalogue, FoldsTheKeysOfAnOlderCatalogueAgain)
{
  TestFolder dir;
  std::string path = dir.path () + "/c.sqlite3", error;
  const char *numero = "Symphony \xe2\x84\x96 5";
  const char *bold = "\xf0\x9d\x90\x80\xf0\x9d\x90\x9d\xf0\x9d\x90\x9a"; /* "Ada", bold */
  {
    auto cat = open_catalogue (path, &error);
    ASSERT_TRUE (cat) << error;
    cat->put_song ("folder", "/lib/numero.lrc", 2, song ("Bach", numero, "", "numero"));
    cat->put_song ("folder", "/lib/bold.lrc", 2, song (bold, "Tide", "", "bold"));
    cat->put_upstream_song ("bach\nsymphony no 5", 7, song ("Bach", "Symphony No 5", "", "up"),
                            2000);
  }
  /* As the schema before wrote them. */
  sqlite3 *db = nullptr;
  ASSERT_EQ (sqlite3_open (path.c_str (), &db), SQLITE_OK);
  for (const char *sql :
       {"UPDATE songs SET title_key = 'symphony No 5' WHERE source = '/lib/numero.lrc'",
        "UPDATE songs SET artist_key = 'Ada' WHERE source = '/lib/bold.lrc'",
        "INSERT INTO upstream VALUES ('bach\nsymphony No 5', 1000, NULL)",
        "INSERT INTO upstream VALUES ('bach\nsymphony No 9', 1000, NULL)",
        "PRAGMA user_version = 3"})
    ASSERT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close (db);

  auto cat = open_catalogue (path, &error);
  ASSERT_TRUE (cat) << error;
  auto reader = cat->open_reader (&error);
  ASSERT_TRUE (reader) << error;
  const struct {
    const char *artist, *title, *first_line;
  } cases[] = {
      {"bach", "symphony no 5", "numero"},
      {"Bach", numero, "numero"},
      {"ada", "tide", "bold"},
      {bold, "TIDE", "bold"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.title);
    SongQuery q;
    q.artist = c.artist;
    q.title = c.title;
    std::optional<LyricFile> found = reader->find (q);
    ASSERT_TRUE (found);
    EXPECT_EQ (found->lines.front ().text, c.first_line);
  }
  Catalogue::UpstreamCounts up = cat->upstream_counts ();
  EXPECT_EQ (up.songs, 1);
  EXPECT_EQ (up.misses, 1);
  EXPECT_EQ (cat->upstream_misses (0, 10),
             (std::vector<std::pair<std::string, gint64>>{{"bach\nsymphony no 9", 1000}}));
  EXPECT_EQ (cat->take_error (), "");
  cat.reset ();
  ASSERT_EQ (sqlite3_open (path.c_str (), &db), SQLITE_OK);
  sqlite3_stmt *stmt = nullptr;
  ASSERT_EQ (sqlite3_prepare_v2 (db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ (sqlite3_step (stmt), SQLITE_ROW);
  EXPECT_EQ (sqlite3_column_int (stmt, 0), Catalogue::schema_version ());
  sqlite3_finalize (stmt);
  sqlite3_close (db);
}

namespace {

/* Overwrites pages of the file at path, from the page at offset on, with
 * bytes no page holds. */
void
overwrite_pages (const std::string &path, off_t offset, size_t bytes)
{
  int fd = ::open (path.c_str (), O_WRONLY | O_CLOEXEC);
  ASSERT_GE (fd, 0);
  std::string junk (bytes, '\x5a');
  ASSERT_EQ (pwrite (fd, junk.data (), junk.size (), offset), static_cast<ssize_t> (junk.size ()));
  close (fd);
}

std::string
quick_check (const std::string &path)
{
  sqlite3 *db = nullptr;
  sqlite3_open_v2 (path.c_str (), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *stmt = nullptr;
  std::string out = "<failed>";
  if (sqlite3_prepare_v2 (db, "PRAGMA quick_check(1)", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step (stmt) == SQLITE_ROW)
    out = reinterpret_cast<const char *> (sqlite3_column_text (stmt, 0));
  sqlite3_finalize (stmt);
  sqlite3_close (db);
  return out;
}

/* A catalogue of 300 songs of a kilobyte each, closed. */
void
fill (const std::string &path)
{
  std::string error;
  auto cat = open_catalogue (path, &error);
  ASSERT_TRUE (cat) << error;
  Catalogue::Batch batch (*cat);
  for (int i = 0; i < 300; i++)
    cat->put_song ("folder", "/s" + std::to_string (i), 0,
                   song ("A", std::to_string (i).c_str (), "", std::string (1000, 'x').c_str ()));
}

} // namespace

/* A catalogue damaged while the service was away (a page overwritten) is
 * found so at the start: it is served as it is and never written again,
 * the log says so once with what to do, and no count of it is 0. */
TEST (Catalogue, ADamagedCatalogueIsFoundAtTheStartAndNoLongerWritten)
{
  TestFolder dir;
  std::string path = dir.path () + "/c.sqlite3", error;
  fill (path);
  struct stat st;
  ASSERT_EQ (stat (path.c_str (), &st), 0);
  overwrite_pages (path, st.st_size / 8192 / 2 * 8192, 8192);
  ASSERT_NE (quick_check (path), "ok");
  std::string before = contents (path);

  auto cat = open_catalogue (path, &error);
  ASSERT_TRUE (cat) << error;
  ASSERT_TRUE (cat->wait_checked (30000));
  EXPECT_TRUE (cat->damaged ());
  std::vector<std::string> said;
  cat->set_damage_report ([&said] (const std::string &line) { said.push_back (line); });
  ASSERT_EQ (said.size (), 1u);
  for (const std::string &part :
       {"catalogue: " + path + " is damaged (", std::string ("no longer written"),
        "cantilo-service check --catalogue " + path, std::string ("move the file away"),
        std::string ("import-lrclib")})
    EXPECT_NE (said[0].find (part), std::string::npos) << part << "\n" << said[0];

  /* Nothing reaches the file, and no write is an error of its own. */
  {
    Catalogue::Batch batch (*cat);
    cat->put_song ("folder", "/new", 0, song ("New", "Song", "", "new"));
    cat->put_file ("/lib", "new.lrc", {1, 2});
  }
  cat->remove_songs_below ("folder", "/s");
  EXPECT_FALSE (cat->add_pixel_counts ({{"a-tap", 1}}));
  EXPECT_EQ (cat->take_error (), "");
  EXPECT_NE (cat->song_count (), 0);
  cat.reset ();
  EXPECT_EQ (said.size (), 1u);
  EXPECT_EQ (contents (path), before);
  std::string wal = contents (path + "-wal");
  EXPECT_TRUE (wal == "<missing>" || wal.empty ()) << wal.size ();
}

/* Damage met later, by a lookup, seals the catalogue the same way. */
TEST (Catalogue, DamageMetByALookupSealsTheCatalogue)
{
  TestFolder dir;
  std::string path = dir.path () + "/c.sqlite3", error;
  fill (path);
  auto cat = open_catalogue (path, &error);
  ASSERT_TRUE (cat) << error;
  ASSERT_TRUE (cat->wait_checked (30000));
  ASSERT_FALSE (cat->damaged ());
  std::vector<std::string> said;
  std::mutex said_mutex;
  cat->set_damage_report ([&] (const std::string &line) {
    std::lock_guard<std::mutex> lock (said_mutex);
    said.push_back (line);
  });

  /* Every page but the first (the file's header and schema). */
  struct stat st;
  ASSERT_EQ (stat (path.c_str (), &st), 0);
  overwrite_pages (path, 8192, static_cast<size_t> (st.st_size) - 8192);
  std::string before = contents (path);
  auto reader = cat->open_reader (&error);
  ASSERT_TRUE (reader) << error;
  SongQuery q;
  q.artist = "A";
  q.title = "7";
  std::string why;
  EXPECT_FALSE (reader->find (q, &why));
  EXPECT_NE (why, "");
  EXPECT_TRUE (cat->damaged ());
  {
    std::lock_guard<std::mutex> lock (said_mutex);
    ASSERT_EQ (said.size (), 1u);
    EXPECT_NE (said[0].find (path + " is damaged (reading a song: "), std::string::npos)
        << said[0];
  }
  cat->put_song ("folder", "/new", 0, song ("New", "Song", "", "new"));
  EXPECT_EQ (cat->take_error (), "");
  EXPECT_NE (cat->song_count (), 0);
  cat.reset ();
  EXPECT_EQ (contents (path), before);
  std::string wal = contents (path + "-wal");
  EXPECT_TRUE (wal == "<missing>" || wal.empty ()) << wal.size ();
}
