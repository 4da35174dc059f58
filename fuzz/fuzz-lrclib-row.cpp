/* One row of an imported lyrics database, any values of any SQLite type
 * in its columns, read as the import reads a database of the published
 * kind and converted to a song: the track read has valid UTF-8 fields;
 * a song is made only of a named track whose lyrics row is its own and
 * not instrumental, and keeps every promise of a kept song
 * (fuzz-song-check.h); its length is the duration's, when that is one.
 *
 * The input gives, for the track's name, artist, album and duration and
 * the lyrics row's plain and synced lyrics and instrumental flag, a type
 * (NULL, integer, real, text or blob) and a value, a text with a count of
 * lines to make of it (Input::lines); then whether the lyrics row is the
 * track's own. The database lives in a temporary folder for the run and
 * is written again for each input. */
#include <glib/gstdio.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz-check.h"
#include "fuzz-song-check.h"
#include "lrclib-reader.h"

namespace {

using cantilo::server::LrclibSongKind;
using cantilo_fuzz::Input;

std::string g_dir, g_path;
sqlite3 *g_db;

void
remove_folder ()
{
  if (g_db)
    sqlite3_close (g_db);
  g_unlink (g_path.c_str ());
  g_rmdir (g_dir.c_str ());
}

void
exec (const char *sql)
{
  char *message = nullptr;
  if (sqlite3_exec (g_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    fprintf (stderr, "%s: %s\n", sql, message);
    abort ();
  }
}

/* Binds one value of the type the input gives to parameter i. */
void
bind_value (sqlite3_stmt *stmt, int i, Input &in)
{
  switch (in.byte () % 5) {
  case 0:
    sqlite3_bind_null (stmt, i);
    break;
  case 1: {
    const guint64 v = static_cast<guint64> (in.u32 ()) << 32 | in.u32 ();
    sqlite3_bind_int64 (stmt, i, static_cast<sqlite3_int64> (v));
    break;
  }
  case 2: {
    const guint64 bits = static_cast<guint64> (in.u32 ()) << 32 | in.u32 ();
    double d;
    memcpy (&d, &bits, sizeof d);
    sqlite3_bind_double (stmt, i, d);
    break;
  }
  default: {
    const bool blob = in.byte () & 1;
    const std::string value = in.lines ();
    if (blob)
      sqlite3_bind_blob (stmt, i, value.data (), static_cast<int> (value.size ()),
                         SQLITE_TRANSIENT);
    else
      sqlite3_bind_text (stmt, i, value.data (), static_cast<int> (value.size ()),
                         SQLITE_TRANSIENT);
  }
  }
}

bool
whole_utf8 (const std::string &s)
{
  return g_utf8_validate (s.data (), static_cast<gssize> (s.size ()), nullptr);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  gchar *dir = g_dir_make_tmp ("fuzz-lrclib-row-XXXXXX", nullptr);
  FUZZ_CHECK (dir != nullptr);
  g_dir = dir;
  g_free (dir);
  g_path = g_dir + "/lrclib-db.sqlite3";
  atexit (remove_folder);
  FUZZ_CHECK (sqlite3_open (g_path.c_str (), &g_db) == SQLITE_OK);
  /* The published schema's tables, without its indexes. */
  exec ("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
        "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT,"
        " name_lower TEXT, artist_name TEXT, artist_name_lower TEXT, album_name TEXT,"
        " album_name_lower TEXT, duration FLOAT, last_lyrics_id INTEGER,"
        " created_at DATETIME, updated_at DATETIME);"
        "CREATE TABLE lyrics (id INTEGER PRIMARY KEY AUTOINCREMENT, plain_lyrics TEXT,"
        " synced_lyrics TEXT, track_id INTEGER, has_plain_lyrics BOOLEAN,"
        " has_synced_lyrics BOOLEAN, instrumental BOOLEAN, source TEXT,"
        " created_at DATETIME, updated_at DATETIME);");
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  Input in (data, size);
  exec ("DELETE FROM tracks; DELETE FROM lyrics;");
  sqlite3_stmt *track = nullptr, *lyrics = nullptr;
  FUZZ_CHECK (sqlite3_prepare_v2 (g_db,
                                  "INSERT INTO tracks (id, name, artist_name, album_name, duration,"
                                  " last_lyrics_id) VALUES (7, ?, ?, ?, ?, 3)",
                                  -1, &track, nullptr) == SQLITE_OK);
  FUZZ_CHECK (sqlite3_prepare_v2 (g_db,
                                  "INSERT INTO lyrics (id, track_id, plain_lyrics, synced_lyrics,"
                                  " instrumental) VALUES (3, ?, ?, ?, ?)",
                                  -1, &lyrics, nullptr) == SQLITE_OK);
  for (int i = 1; i <= 4; i++)
    bind_value (track, i, in);
  for (int i = 2; i <= 4; i++)
    bind_value (lyrics, i, in);
  const bool own = !(in.byte () & 1);
  sqlite3_bind_int (lyrics, 1, own ? 7 : 8);
  FUZZ_CHECK (sqlite3_step (track) == SQLITE_DONE && sqlite3_step (lyrics) == SQLITE_DONE);
  sqlite3_finalize (track);
  sqlite3_finalize (lyrics);

  std::string error;
  std::unique_ptr<cantilo::server::LrclibReader> reader =
      cantilo::server::LrclibReader::open (g_path, &error);
  FUZZ_CHECK (reader != nullptr);
  cantilo::server::LrclibTrack row;
  FUZZ_CHECK (reader->next (&row, &error));
  FUZZ_CHECK (row.id == 7 && row.lyrics_id == 3 && row.has_lyrics_row == own);
  for (const std::string *s : {&row.name, &row.artist_name, &row.album_name, &row.plain_lyrics,
                               &row.synced_lyrics})
    FUZZ_CHECK (whole_utf8 (*s));
  cantilo::server::LrclibTrack end;
  FUZZ_CHECK (!reader->next (&end, &error) && error.empty ());

  cantilo::server::LyricFile song;
  const LrclibSongKind kind = cantilo::server::lrclib_song (row, &song);
  if (!own)
    FUZZ_CHECK (kind == LrclibSongKind::kNone);
  if (kind == LrclibSongKind::kInstrumental)
    FUZZ_CHECK (row.instrumental);
  if (kind == LrclibSongKind::kNone || kind == LrclibSongKind::kInstrumental) {
    FUZZ_CHECK (song.lines.empty ());
    return 0;
  }
  FUZZ_CHECK (!row.instrumental);
  FUZZ_CHECK (song.synced == (kind == LrclibSongKind::kSynced));
  cantilo_fuzz::check_song (song);
  FUZZ_CHECK (song.title == cantilo::server::clean_lyric_text (row.name));
  FUZZ_CHECK (song.artist == cantilo::server::clean_lyric_text (row.artist_name));
  FUZZ_CHECK (song.album == cantilo::server::clean_lyric_text (row.album_name));
  if (row.duration_s >= 1 && row.duration_s <= 86400)
    FUZZ_CHECK (song.length_ms == static_cast<gint32> (std::lround (row.duration_s * 1000)));
  else if (!(row.duration_s > 0))
    FUZZ_CHECK (song.length_ms == 0);
  return 0;
}
