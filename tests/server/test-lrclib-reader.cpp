/* Reading a lyrics database of the LRCLIB kind: a small database of that
 * schema (with the extra columns and tables the published one has) holding
 * the awkward tracks, each read into the song it gives; the files that are
 * refused; and the file left exactly as it was. */
#include <gtest/gtest.h>

#include <glib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lrclib-reader.h"
#include "lrclib-test-database.h"
#include "lyric-lines.h"
#include "service-test-folder.h"

using cantilo::server::LrclibReader;
using cantilo::server::LrclibSongKind;
using cantilo::server::LrclibTrack;
using cantilo::server::LyricFile;
using cantilo_test::Database;
using cantilo_test::kLrclibSchema;

using cantilo_test::file_bytes;

namespace {

using cantilo_test::Lines;
using cantilo_test::lines_of;

// What one track is expected to give. For the kinds kNone and kInstrumental the loop compares only
// the id and the kind, so the texts, the length, the lines and the problem count of those entries
// are fillers.
struct Want {
  gint64 id;
  LrclibSongKind kind;
  const char *artist, *title, *album;
  gint32 length_ms;
  Lines lines;
  // How many entries song.problems must hold. Track 15 expects 1 for its single bad time tag and
  // still keeps its two good lines.
  size_t problems;
};

} // namespace

TEST (LrclibReader, ReadsEachTrackAsItsSong)
{
  // The folder must outlive everything below, since the database and the check for files beside it
  // both use paths inside it.
  cantilo_test::TestFolder folder;
  /* "?", "#" and "%" would end or escape the file name in an SQLite URI. */
  std::string path = folder.path () + "/lrc?lib #1%41.sqlite3";
  // The later time stands first in the text, so a song that merely kept the order of the text
  // would fail: the lines are expected by time, 200 ms before 1500 ms.
  const char *lrc = "[00:01.50]Harbour lights\n[00:00.20]Lanterns on the water\n";
  const Lines lrc_lines = {{200, "Lanterns on the water"}, {1500, "Harbour lights"}};
  {
    // The block ends the life of db before the bytes and times of the file are taken, so the
    // writer's own last changes are not mistaken for the reader's.
    Database db (path);
    db.exec (kLrclibSchema);
    // WAL mode is recorded in the file itself and so outlasts this connection. A plain open of
    // such a database would usually put -wal and -shm files beside it, which gives the check for
    // them at the end something to catch.
    db.exec ("PRAGMA journal_mode=WAL");
    // The ids go in as 7, 3, 5 and so on, while the tracks are expected back in ascending order.
    db.track (7, "Harbour Lights", "The Paper Lanterns", "Live at the Pier", 185.5, "p", lrc);
    // A NULL album here and an empty one on track 5 must both come out as an empty album.
    db.track (3, "Glass Tide", "Ada Lumen", std::nullopt, 201.0, "p", lrc);
    // With no synced text the plain one is used. Its blank line is dropped, and "[Chorus]" stays
    // as a line of words because it is no time tag.
    db.track (5, "Open Sea", "Ada Lumen", "", 150.0, "First line\n\n[Chorus]\nLast line\n",
              std::nullopt);
    // Both texts are NULL, as they might be for a track without lyrics. The true at the end sets
    // this one apart, and it must give kInstrumental and not kNone.
    db.track (9, "Quiet Interlude", "Ada Lumen", "Shore", 62.0, std::nullopt, std::nullopt,
              true);
    /* Two versions of one song: radio edit and album version. */
    db.track (11, "Glass Tide", "Ada Lumen", "Shore (Radio)", 200.0, "p",
              "[00:10.00]Short\n");
    // The fraction of a second has to survive the change to milliseconds: 245.25 becomes 245250.
    db.track (12, "Glass Tide", "Ada Lumen", "Shore", 245.25, "p", "[00:10.00]Long\n");
    db.track (13, "星の海", "アダ・ルーメン", "海", 180.0, "p", "[00:02.00]星の海へ\n");
    db.track (14, "Звезда по имени Солнце", "Кино", "Звезда по имени Солнце", 225.0, "p",
              "[00:03.00]Белый снег\n");
    /* Broken LRC texts: one bad tag among good ones; no time tag at all,
     * so the plain lyrics are taken; and no plain ones to fall back on. */
    db.track (15, "Broken Tag", "Ada Lumen", "", 100.0, "p",
              "[00:1x.00]bad\n[00:05.00]good\n[00:07.00]also good\n");
    // The synced text has words but no times. The expected lines come from the plain text, so the
    // song is unsynced and its words are not those of the synced column.
    db.track (16, "No Times", "Ada Lumen", "", 100.0, "plain words\nmore plain words\n",
              "no time tags here\n");
    // The plain text is NULL, so the words of the synced column serve as unsynced lines, each at
    // time 0.
    db.track (17, "Only Untimed", "Ada Lumen", "", 100.0, std::nullopt, "untimed\nwords\n");
    db.track (18, "Nothing", "Ada Lumen", "", 100.0, "", "");
    // The lyrics are good, but a track without a title gives no song.
    db.track (19, "", "Ada Lumen", "", 100.0, "p", lrc);
    // A NULL duration does not cost the track its song; the length is then 0.
    db.track (20, "No Length", "Ada Lumen", "", std::nullopt, "p", lrc);
    /* An older lyrics row is not the current one; a row of another track
     * is never taken; a track without any current row gives nothing. */
    db.track (21, "Revised", "Ada Lumen", "", 100.0, "p", "[00:01.00]new words\n");
    // This row is added after the current one, and last_lyrics_id is not moved to it. A reader
    // that took the newest row of a track instead of following last_lyrics_id would return "old
    // words".
    db.lyrics_row (21, "p", "[00:01.00]old words\n", false);
    db.track (22, "Borrowed", "Ada Lumen", "", 100.0, "p", lrc);
    // Track 22 now points at a row that belongs to track 7. The expected kNone shows that the
    // pointer alone is not enough: the row must also be the track's own.
    db.run ("UPDATE tracks SET last_lyrics_id = (SELECT last_lyrics_id FROM tracks WHERE id = 7)"
            " WHERE id = 22", {});
    // The insert names no last_lyrics_id, so this track has no current lyrics at all. It still
    // counts as a track and is still returned by next().
    db.run ("INSERT INTO tracks (id, name, artist_name, duration) VALUES (23, 'Bare', 'Ada', 1)",
            {});
    /* Ordinary tracks between them, inserted out of order. */
    for (int i = 60; i >= 40; i--)
      db.track (i, "Filler " + std::to_string (i), "Various", "Tapes", 120.0, "p",
                "[00:01.00]filler\n");
  }
  // Taken between the writing and the first open by the reader, so that any difference found later
  // comes from reading.
  std::string before = file_bytes (path);
  struct stat st_before;
  ASSERT_EQ (stat (path.c_str (), &st_before), 0);

  // The entries must stay in ascending order of id, because the loop below walks this table in
  // step with the reader instead of looking ids up.
  const Want want[] = {
      {3, LrclibSongKind::kSynced, "Ada Lumen", "Glass Tide", "", 201000, lrc_lines, 0},
      {5, LrclibSongKind::kUnsynced, "Ada Lumen", "Open Sea", "", 150000,
       {{0, "First line"}, {0, "[Chorus]"}, {0, "Last line"}}, 0},
      {7, LrclibSongKind::kSynced, "The Paper Lanterns", "Harbour Lights", "Live at the Pier",
       185500, lrc_lines, 0},
      {9, LrclibSongKind::kInstrumental, "", "", "", 0, {}, 0},
      {11, LrclibSongKind::kSynced, "Ada Lumen", "Glass Tide", "Shore (Radio)", 200000,
       {{10000, "Short"}}, 0},
      {12, LrclibSongKind::kSynced, "Ada Lumen", "Glass Tide", "Shore", 245250,
       {{10000, "Long"}}, 0},
      {13, LrclibSongKind::kSynced, "アダ・ルーメン", "星の海", "海", 180000,
       {{2000, "星の海へ"}}, 0},
      {14, LrclibSongKind::kSynced, "Кино", "Звезда по имени Солнце",
       "Звезда по имени Солнце", 225000, {{3000, "Белый снег"}}, 0},
      {15, LrclibSongKind::kSynced, "Ada Lumen", "Broken Tag", "", 100000,
       {{5000, "good"}, {7000, "also good"}}, 1},
      {16, LrclibSongKind::kUnsynced, "Ada Lumen", "No Times", "", 100000,
       {{0, "plain words"}, {0, "more plain words"}}, 0},
      {17, LrclibSongKind::kUnsynced, "Ada Lumen", "Only Untimed", "", 100000,
       {{0, "untimed"}, {0, "words"}}, 0},
      {18, LrclibSongKind::kNone, "", "", "", 0, {}, 0},
      {19, LrclibSongKind::kNone, "", "", "", 0, {}, 0},
      {20, LrclibSongKind::kSynced, "Ada Lumen", "No Length", "", 0, lrc_lines, 0},
      {21, LrclibSongKind::kSynced, "Ada Lumen", "Revised", "", 100000, {{1000, "new words"}},
       0},
      {22, LrclibSongKind::kNone, "", "", "", 0, {}, 0},
      {23, LrclibSongKind::kNone, "", "", "", 0, {}, 0},
  };

  std::string error;
  auto reader = LrclibReader::open (path, &error);
  ASSERT_TRUE (reader) << error;
  // The 17 tracks of the table and the 21 fillers with ids 40 to 60. Tracks that give no song are
  // counted too.
  EXPECT_EQ (reader->track_count (), 17 + 21);
  LrclibTrack track;
  std::vector<gint64> ids;
  size_t w = 0;
  // The loop ends on the first false. The check that error is still empty afterwards tells the
  // plain end of the tracks from a failure halfway.
  while (reader->next (&track, &error)) {
    ids.push_back (track.id);
    // Ids from 40 up are the fillers, which have no entry in the table. A new awkward track
    // therefore needs an id below 40.
    if (track.id >= 40) {
      LyricFile song;
      EXPECT_EQ (lrclib_song (track, &song), LrclibSongKind::kSynced);
      EXPECT_EQ (song.title, "Filler " + std::to_string (track.id));
      continue;
    }
    // Stops the test before an unexpected extra track could index past the end of the table.
    ASSERT_LT (w, std::size (want));
    const Want &x = want[w++];
    SCOPED_TRACE ("track " + std::to_string (x.id));
    // This has to be fatal: once the ids are out of step, every later track would be compared with
    // the wrong entry.
    ASSERT_EQ (track.id, x.id);
    LyricFile song;
    EXPECT_EQ (lrclib_song (track, &song), x.kind);
    if (x.kind != LrclibSongKind::kSynced && x.kind != LrclibSongKind::kUnsynced)
      continue;
    EXPECT_EQ (song.artist, x.artist);
    EXPECT_EQ (song.title, x.title);
    EXPECT_EQ (song.album, x.album);
    EXPECT_EQ (song.length_ms, x.length_ms);
    EXPECT_EQ (song.synced, x.kind == LrclibSongKind::kSynced);
    EXPECT_EQ (lines_of (song), x.lines);
    EXPECT_EQ (song.problems.size (), x.problems);
  }
  EXPECT_EQ (error, "");
  EXPECT_EQ (w, std::size (want));
  EXPECT_TRUE (std::is_sorted (ids.begin (), ids.end ()));
  EXPECT_EQ (ids.size (), 38u);
  // The reader is let go before the file is looked at again, so that whatever closing does to the
  // file or beside it is checked as well.
  reader.reset ();

  /* Nothing written to the file or beside it. */
  struct stat st_after;
  ASSERT_EQ (stat (path.c_str (), &st_after), 0);
  EXPECT_EQ (file_bytes (path), before);
  // Writing the same bytes back would pass the comparison of contents, but it would move the
  // modification time. The nanoseconds catch a write within the same second.
  EXPECT_EQ (st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ (st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
  for (const char *suffix : {"-wal", "-shm", "-journal"})
    EXPECT_FALSE (g_file_test ((path + suffix).c_str (), G_FILE_TEST_EXISTS)) << suffix;
}

/* A track's lyrics are held to the bounds of a song, as a lyric file is:
 * synced lyrics beyond them give way to the plain ones, and a track whose
 * lyrics are all beyond them gives no song. */
TEST (LrclibReader, HoldsTheLyricsToTheSongBounds)
{
  // The loop runs up to and including kMaxSongLines, so each text has exactly one line more than a
  // song may hold.
  std::string too_many_synced, too_many_plain;
  for (unsigned i = 0; i <= cantilo::server::kMaxSongLines; i++) {
    too_many_synced += "[00:01.00]a\n";
    too_many_plain += "b\n";
  }
  // The words after the time tag are one byte over the bound by themselves, so the case holds
  // whether or not the tag is counted.
  const std::string too_long = "[00:01.00]" + std::string (cantilo::server::kMaxLineBytes + 1, 'x');
  const struct {
    const char *what;
    std::string synced, plain;
    LrclibSongKind kind;
    Lines lines;
  } cases[] = {
      {"synced beyond the lines, plain within", too_many_synced, "plain\n",
       LrclibSongKind::kUnsynced, {{0, "plain"}}},
      {"synced with a line too long, plain within", too_long, "plain\n",
       LrclibSongKind::kUnsynced, {{0, "plain"}}},
      {"both beyond", too_many_synced, too_many_plain, LrclibSongKind::kNone, {}},
      {"synced within", "[00:02.00]within\n", too_many_plain, LrclibSongKind::kSynced,
       {{2000, "within"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // The track is filled by hand, without a database, because lrclib_song works on the fields
    // alone.
    LrclibTrack track;
    track.id = 1;
    track.name = "Glass Tide";
    track.artist_name = "Ada Lumen";
    track.has_lyrics_row = true;
    track.synced_lyrics = c.synced;
    track.plain_lyrics = c.plain;
    LyricFile song;
    EXPECT_EQ (cantilo::server::lrclib_song (track, &song), c.kind);
    // For the kind kNone the lines must be empty too: nothing of the refused texts may be left in
    // the song.
    EXPECT_EQ (lines_of (song), c.lines);
    std::string why;
    EXPECT_TRUE (cantilo::server::within_song_bounds (song, &why)) << why;
  }
}

TEST (LrclibReader, FingerprintChangesWithTheTrack)
{
  cantilo_test::TestFolder folder;
  std::string path = folder.path () + "/db.sqlite3";
  // Opens the file anew on each call, so the fingerprints compared below come from separate
  // readers. They must depend on what the track holds and not on the run.
  auto fingerprints = [&path] () {
    std::string error;
    auto reader = LrclibReader::open (path, &error);
    EXPECT_TRUE (reader) << error;
    std::vector<guint64> out;
    LrclibTrack track;
    // The check above does not end the test when opening fails, so the loop has to guard against
    // an empty reader itself.
    while (reader && reader->next (&track, &error))
      out.push_back (track.fingerprint);
    return out;
  };
  {
    Database db (path);
    db.exec (kLrclibSchema);
    db.track (1, "A", "B", "C", 100.0, "p", "[00:01.00]x\n");
    // The same as track 1 in every value passed except the id.
    db.track (2, "A", "B", "C", 100.0, "p", "[00:01.00]x\n");
  }
  std::vector<guint64> first = fingerprints ();
  ASSERT_EQ (first.size (), 2u);
  EXPECT_NE (first[0], first[1]); /* the id is part of it */
  {
    Database db (path);
    // Only track 2 changes, so the fingerprint of track 1 has to stay as it was.
    db.run ("UPDATE tracks SET album_name = 'D' WHERE id = 2", {});
  }
  std::vector<guint64> second = fingerprints ();
  EXPECT_EQ (second[0], first[0]);
  EXPECT_NE (second[1], first[1]);
  {
    Database db (path);
    // Adding the row does not make it current; the update that follows does. The plain text is the
    // same as before, so the changed synced text and the new row are all that can alter the
    // fingerprint.
    gint64 row = db.lyrics_row (1, "p", "[00:01.00]y\n", false);
    db.run ("UPDATE tracks SET last_lyrics_id = ?1 WHERE id = 1", {std::to_string (row)});
  }
  std::vector<guint64> third = fingerprints ();
  EXPECT_NE (third[0], second[0]);
  EXPECT_EQ (third[1], second[1]);
}

TEST (LrclibReader, RefusesFilesOfAnotherKind)
{
  cantilo_test::TestFolder folder;
  std::string text = folder.write ("notes.sqlite3", "these are not the tables you want\n");
  // SQLite takes a file of no bytes for a valid database without tables, so this one is refused
  // for its missing table and not as a file of another format.
  std::string empty = folder.write ("empty.sqlite3", "");
  std::string no_lyrics = folder.path () + "/no-lyrics.sqlite3";
  {
    Database db (no_lyrics);
    // The table has every column that is looked for, last_lyrics_id included, so that the absence
    // of the lyrics table is the one reason left to refuse the file.
    db.exec ("CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, artist_name TEXT,"
             " album_name TEXT, duration REAL, last_lyrics_id INTEGER)");
  }
  std::string no_column = folder.path () + "/no-column.sqlite3";
  {
    Database db (no_column);
    // Both tables are present this time, and last_lyrics_id is the column left out of tracks.
    db.exec ("CREATE TABLE tracks (id INTEGER PRIMARY KEY, name TEXT, artist_name TEXT,"
             " album_name TEXT, duration REAL);"
             "CREATE TABLE lyrics (id INTEGER PRIMARY KEY, track_id INTEGER,"
             " plain_lyrics TEXT, synced_lyrics TEXT, instrumental BOOLEAN)");
  }
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {folder.path () + "/missing.sqlite3", "no such file"},
      {folder.path (), "no such file"},
      {text, "not an SQLite database (file is not a database)"},
      {empty, "not a lyrics database of the LRCLIB kind: no table tracks"},
      {no_lyrics, "not a lyrics database of the LRCLIB kind: no table lyrics"},
      {no_column,
       "not a lyrics database of the LRCLIB kind: table tracks has no column last_lyrics_id"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.path);
    std::string before = file_bytes (c.path);
    std::string error;
    EXPECT_FALSE (LrclibReader::open (c.path, &error));
    // The message starts with the path, which the table leaves out of its expected texts.
    EXPECT_EQ (error, c.path + ": " + c.error);
    EXPECT_EQ (file_bytes (c.path), before);
  }
}
