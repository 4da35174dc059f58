/* Importing a lyrics database into the catalogue: the songs found after
 * it, a second import of a newer database (changed, new and gone tracks),
 * the order of sources against a library folder's song, and the two
 * commands as the program runs them. */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "catalogue.h"
#include "counts-file.h"
#include "lrclib-import.h"
#include "lrclib-reader.h"
#include "lrclib-test-database.h"
#include "lyric-lines.h"
#include "service-test-folder.h"

using cantilo::server::Catalogue;
using cantilo::server::LrclibImport;
using cantilo::server::LrclibReader;
using cantilo::server::LyricFile;
using cantilo::server::SongQuery;
using cantilo_test::Database;

namespace {

using cantilo_test::Lines;
using cantilo_test::lines_of;

// Builds a query from names alone and leaves its other fields at their defaults. An empty album
// means that the caller states none.
SongQuery
query (const char *artist, const char *title, const char *album = "")
{
  SongQuery q;
  q.artist = artist;
  q.title = title;
  q.album = album;
  return q;
}

/* Imports the database at path into cat; the figures of the import. */
LrclibImport
import (Catalogue &cat, const std::string &path, std::vector<std::string> *reports = nullptr)
{
  // The expectations here record a failure without leaving the function, as gtest's ASSERT macros
  // cannot be used in a function that returns a value. Hence the explicit return of empty figures
  // when the database does not open.
  std::string error;
  auto reader = LrclibReader::open (path, &error);
  EXPECT_TRUE (reader) << error;
  LrclibImport stats;
  if (!reader)
    return stats;
  bool ok = cantilo::server::import_lrclib (
      cat, *reader, &stats, nullptr,
      [reports] (const std::string &line) {
        // Callers that do not care about the reports pass no vector, and the lines are dropped.
        if (reports)
          reports->push_back (line);
      },
      &error);
  EXPECT_TRUE (ok) << error;
  return stats;
}

/* Runs the program with args; its exit status, and its output in *out. */
int
run_program (const std::vector<std::string> &args, std::string *out)
{
  // g_spawn_sync wants a null-terminated array of non-const pointers. They point into args, which
  // must therefore stay unchanged until the call returns.
  std::vector<gchar *> argv = {const_cast<gchar *> (CANTILO_SERVICE_PROGRAM)};
  for (const std::string &a : args)
    argv.push_back (const_cast<gchar *> (a.c_str ()));
  argv.push_back (nullptr);
  gchar *so = nullptr, *se = nullptr;
  gint status = -1;
  // The call waits for the program to end and collects both streams, so a test can look for a
  // message without knowing which one it went to. If the start fails, so and se stay null and
  // status stays -1.
  EXPECT_TRUE (g_spawn_sync (nullptr, argv.data (), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                             &so, &se, &status, nullptr));
  *out = std::string (so ? so : "") + (se ? se : "");
  g_free (so);
  g_free (se);
  // The wait status packs more than the exit code and has to be unpacked. -1 stands for a program
  // that did not exit by itself, for example one ended by a signal, and cannot be mistaken for an
  // exit code.
  return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

const char *kLrc = "[00:01.00]Lanterns on the water\n[00:02.50]Harbour lights\n";

} // namespace

TEST (LrclibImport, FindsTheSongsAndUpdatesOnlyWhatChanged)
{
  cantilo_test::TestFolder folder;
  std::string db_path = folder.path () + "/lrclib.sqlite3";
  {
    // The block ends the life of this Database before the import opens the same file.
    Database db (db_path);
    db.exec (cantilo_test::kLrclibSchema);
    db.track (1, "Harbour Lights", "The Paper Lanterns", "Night Ferry", 185.0, "p", kLrc);
    db.track (2, "Harbour Lights", "The Paper Lanterns", "Live at the Pier", 212.0, "p",
              "[00:03.00]Live words\n");
    db.track (3, "Interlude", "The Paper Lanterns", "", 60.0, std::nullopt, std::nullopt, true);
    db.track (4, "Kettle Song", "Mira Solberg", std::nullopt, 140.0, "Steam\nand tea\n",
              std::nullopt);
    // The bad tag costs just its own line: the track still counts as synced, with one line at
    // 5000, and causes the single report checked below.
    db.track (5, "Звезда", "Кино", "", 225.0, "p", "[00:1x.00]bad\n[00:05.00]Белый снег\n");
    db.track (6, "Gone Soon", "Ada Lumen", "", 100.0, "p", kLrc);
  }
  std::string error;
  auto cat = Catalogue::open (folder.path () + "/catalogue.sqlite3", Catalogue::Mode::kWrite,
                              &error);
  ASSERT_TRUE (cat) << error;

  std::vector<std::string> reports;
  LrclibImport first = import (*cat, db_path, &reports);
  EXPECT_EQ (first.tracks, 6);
  EXPECT_EQ (first.added, 6);
  // Tracks 1, 2, 5 and 6 are synced, 4 has plain text and 3 is instrumental. Together they make
  // the six added, so an instrumental track is counted as added although no song can be found for
  // it.
  EXPECT_EQ (first.synced, 4);
  EXPECT_EQ (first.unsynced, 1);
  EXPECT_EQ (first.instrumental, 1);
  ASSERT_EQ (reports.size (), 1u);
  EXPECT_NE (reports[0].find ("track 5 (Кино - Звезда): line 1: bad time tag"),
             std::string::npos)
      << reports[0];

  // This reader stays in use across the second import, so the later lookups also show that an open
  // reader sees the new state.
  auto reader = cat->open_reader (&error);
  ASSERT_TRUE (reader) << error;
  // The names differ from the database in letter case and must still match.
  auto found = reader->find (query ("the paper lanterns", "HARBOUR LIGHTS", "Night Ferry"));
  ASSERT_TRUE (found);
  EXPECT_TRUE (found->synced);
  EXPECT_EQ (found->length_ms, 185000);
  EXPECT_EQ (lines_of (*found), (Lines{{1000, "Lanterns on the water"}, {2500, "Harbour lights"}}));
  found = reader->find (query ("The Paper Lanterns", "Harbour Lights", "Live at the Pier"));
  ASSERT_TRUE (found);
  EXPECT_EQ (lines_of (*found), (Lines{{3000, "Live words"}}));
  EXPECT_FALSE (reader->find (query ("The Paper Lanterns", "Interlude")));
  found = reader->find (query ("Mira Solberg", "Kettle Song"));
  ASSERT_TRUE (found);
  EXPECT_FALSE (found->synced);
  EXPECT_EQ (lines_of (*found), (Lines{{0, "Steam"}, {0, "and tea"}}));
  // Ignoring case has to work beyond ASCII too: both Cyrillic names are stored with a capital.
  found = reader->find (query ("кино", "звезда"));
  ASSERT_TRUE (found);
  EXPECT_EQ (lines_of (*found), (Lines{{5000, "Белый снег"}}));

  /* A newer database: track 1 has new lyrics, track 4 another album,
   * track 6 is gone, track 7 is new, track 3 now has lyrics, track 2 is
   * now marked instrumental and track 5 has lost its lyrics. */
  {
    Database db (db_path);
    // A new lyrics row does not replace the old one, which stays in the table. What the track now
    // has is decided by last_lyrics_id, so the test moves that to the new row.
    gint64 row = db.lyrics_row (1, "p", "[00:01.00]New words\n", false);
    db.run ("UPDATE tracks SET last_lyrics_id = ?1 WHERE id = 1", {std::to_string (row)});
    db.run ("UPDATE tracks SET album_name = 'Small Rooms' WHERE id = 4", {});
    db.run ("DELETE FROM tracks WHERE id = 6", {});
    db.track (7, "Last Train Home", "Quiet Engines", "Signal Box", 150.0, "p", kLrc);
    row = db.lyrics_row (3, "p", "[00:10.00]Hum\n", false);
    db.run ("UPDATE tracks SET last_lyrics_id = ?1 WHERE id = 3", {std::to_string (row)});
    row = db.lyrics_row (2, std::nullopt, std::nullopt, true);
    db.run ("UPDATE tracks SET last_lyrics_id = ?1 WHERE id = 2", {std::to_string (row)});
    db.run ("UPDATE tracks SET last_lyrics_id = NULL WHERE id = 5", {});
  }
  LrclibImport second = import (*cat, db_path);
  // Six tracks, less number 6, plus number 7. The five changed ones are 1 to 5: a move to
  // instrumental (2) or to no lyrics at all (5) is a change like new words (1), a first set of
  // lyrics (3) or another album (4).
  EXPECT_EQ (second.tracks, 6);
  EXPECT_EQ (second.added, 1);
  EXPECT_EQ (second.changed, 5);
  EXPECT_EQ (second.unchanged, 0);
  EXPECT_EQ (second.removed, 1);
  EXPECT_EQ (second.instrumental, 1);
  EXPECT_EQ (second.without, 1);

  /* Their old lyrics are served no more: the live version is gone (the
   * studio one is all that is left of the song), and so is track 5. */
  found = reader->find (query ("The Paper Lanterns", "Harbour Lights", "Live at the Pier"));
  ASSERT_TRUE (found);
  // The album is a preference and not a filter: when no song has the one asked for, another
  // version of the same title is returned.
  EXPECT_EQ (found->album, "Night Ferry");
  EXPECT_FALSE (reader->find (query ("кино", "звезда")));

  found = reader->find (query ("The Paper Lanterns", "Harbour Lights", "Night Ferry"));
  ASSERT_TRUE (found);
  EXPECT_EQ (lines_of (*found), (Lines{{1000, "New words"}}));
  found = reader->find (query ("Mira Solberg", "Kettle Song"));
  ASSERT_TRUE (found);
  EXPECT_EQ (found->album, "Small Rooms");
  EXPECT_FALSE (reader->find (query ("Ada Lumen", "Gone Soon")));
  EXPECT_TRUE (reader->find (query ("Quiet Engines", "Last Train Home")));
  EXPECT_TRUE (reader->find (query ("The Paper Lanterns", "Interlude")));
  // Tracks 1, 3, 4 and 7 have words to show; 2 and 5 are still in the database but no longer songs
  // in the catalogue.
  EXPECT_EQ (cat->summary ().songs, 4);

  /* Nothing changed: nothing written. */
  LrclibImport third = import (*cat, db_path);
  // All six count as unchanged, including the instrumental track and the one without lyrics, so
  // the catalogue must remember those as well.
  EXPECT_EQ (third.unchanged, 6);
  EXPECT_EQ (third.added + third.changed + third.removed, 0);
}

TEST (LrclibImport, ALibraryFolderSongComesBeforeTheImportedOne)
{
  cantilo_test::TestFolder folder;
  std::string db_path = folder.path () + "/lrclib.sqlite3";
  {
    Database db (db_path);
    db.exec (cantilo_test::kLrclibSchema);
    db.track (1, "Harbour Lights", "The Paper Lanterns", "Night Ferry", 185.0, "p", kLrc);
  }
  std::string error;
  auto cat = Catalogue::open (folder.path () + "/catalogue.sqlite3", Catalogue::Mode::kWrite,
                              &error);
  ASSERT_TRUE (cat) << error;
  import (*cat, db_path);
  // Artist, title and album equal those of the imported track, so the query fits both songs
  // equally well and the names cannot decide between them.
  LyricFile own;
  own.artist = "The Paper Lanterns";
  own.title = "Harbour Lights";
  own.album = "Night Ferry";
  own.lines = {{0, "my own words"}};
  // The priority given here is what has to lift this song above the imported one.
  cat->put_song (cantilo::server::kFolderSongs, "/music/x.txt", cantilo::server::kFolderPriority,
                 own);
  auto reader = cat->open_reader (&error);
  ASSERT_TRUE (reader) << error;
  /* The folder's song is unsynced and has no length; it still wins. */
  auto found = reader->find (query ("The Paper Lanterns", "Harbour Lights", "Night Ferry"));
  ASSERT_TRUE (found);
  EXPECT_EQ (lines_of (*found), (Lines{{0, "my own words"}}));
}

TEST (LrclibImport, Commands)
{
  cantilo_test::TestFolder folder;
  std::string db_path = folder.path () + "/lrclib.sqlite3";
  {
    Database db (db_path);
    db.exec (cantilo_test::kLrclibSchema);
    // Each track has its own title, so that all 30 stay separate songs in the final count.
    for (int i = 1; i <= 30; i++)
      db.track (i, "Song " + std::to_string (i), "Ada Lumen", "", 100.0, "p", kLrc);
  }
  std::string catalogue = folder.path () + "/catalogue.sqlite3";
  std::string out;
  // The catalogue does not exist yet; the command creates it. The refused cases below need it as
  // an existing file.
  EXPECT_EQ (run_program ({"import-lrclib", "--catalogue", catalogue, db_path}, &out), 0) << out;
  EXPECT_NE (out.find ("import-lrclib: 30 tracks in " + db_path + " into " + catalogue),
             std::string::npos)
      << out;
  EXPECT_NE (out.find ("30 added, 0 changed, 0 unchanged, 0 removed"), std::string::npos)
      << out;
  EXPECT_NE (out.find ("the catalogue holds 30 songs"), std::string::npos) << out;

  std::string text = folder.write ("notes.txt", "not a database\n");
  // Exit status 2 is for a wrong command line, 1 for a file that cannot be used. The files are
  // real but of the wrong kind: plain text, a catalogue given as lyrics database or counts file,
  // and a lyrics database given as catalogue. Each message must name the file at fault.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string says;
  } refused[] = {
      {{"import-lrclib", "--catalogue", catalogue}, 2, "name one lyrics database file"},
      {{"import-lrclib", "--catalogue", catalogue, text},
       1,
       text + ": not an SQLite database (file is not a database)"},
      {{"import-lrclib", "--catalogue", catalogue, catalogue},
       1,
       catalogue + ": not a lyrics database of the LRCLIB kind: no table tracks"},
      {{"import-lrclib", "--catalogue", db_path, db_path},
       1,
       db_path + " is an SQLite database of another program, not a cantilo-service catalogue"},
      {{"counts"}, 2, "Usage: cantilo-service counts FILE..."},
      {{"counts", catalogue}, 1, catalogue + " is not a cantilo-service counts file"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE (c.args.back ());
    EXPECT_EQ (run_program (c.args, &out), c.status) << out;
    EXPECT_NE (out.find (c.says), std::string::npos) << out;
  }

  std::string error;
  // Both files are opened and filled inside the block, so that they are no longer held here when
  // the program reads them.
  std::string a = folder.path () + "/a.counts", b = folder.path () + "/b.counts";
  {
    auto fa = cantilo::server::CountsFile::open (a, &error);
    auto fb = cantilo::server::CountsFile::open (b, &error);
    ASSERT_TRUE (fa && fb) << error;
    fa->add_pixel_counts ({{"lantern-view", 3}, {"bakery-tap", 1}});
    fb->add_pixel_counts ({{"lantern-view", 2}});
  }
  EXPECT_EQ (run_program ({"counts", a, b}, &out), 0) << out;
  // Counts of the same name are added across files, 3 + 2 = 5, and names come out in alphabetical
  // order, not in the order they were stored. As the output includes the error stream, this exact
  // match also shows that no warning was printed.
  EXPECT_EQ (out, "bakery-tap 1\nlantern-view 5\n");
}
