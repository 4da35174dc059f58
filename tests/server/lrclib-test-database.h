/* A lyrics database of the LRCLIB kind, written by a test. */
#ifndef CANTILO_TEST_LRCLIB_TEST_DATABASE_H
#define CANTILO_TEST_LRCLIB_TEST_DATABASE_H

#include <gtest/gtest.h>

#include <glib.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace cantilo_test {

using Text = std::optional<std::string>;

/* The schema as published, extra columns and tables included. */
inline const char *const kLrclibSchema =
    "CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, name_lower TEXT,"
    " artist_name TEXT, artist_name_lower TEXT, album_name TEXT, album_name_lower TEXT,"
    " duration FLOAT, last_lyrics_id INTEGER, created_at DATETIME, updated_at DATETIME);"
    "CREATE TABLE lyrics (id INTEGER PRIMARY KEY AUTOINCREMENT, plain_lyrics TEXT,"
    " synced_lyrics TEXT, track_id INTEGER, has_plain_lyrics BOOLEAN,"
    " has_synced_lyrics BOOLEAN, instrumental BOOLEAN, source TEXT, created_at DATETIME,"
    " updated_at DATETIME);"
    "CREATE TABLE missing_tracks (id INTEGER PRIMARY KEY, name TEXT);"
    "CREATE INDEX idx_tracks_name ON tracks (name_lower, artist_name_lower);";

// Holds one SQLite connection from construction to destruction. The constructor makes no tables,
// so on a new file a test must run exec (kLrclibSchema) before track () or lyrics_row () can
// insert.
class Database {
public:
  explicit Database (const std::string &path)
  {
    // EXPECT and not ASSERT: a fatal assertion returns from its function, which a constructor does
    // not allow.
    EXPECT_EQ (sqlite3_open (path.c_str (), &db_), SQLITE_OK);
  }
  ~Database () { sqlite3_close (db_); }

  void exec (const std::string &sql)
  {
    char *err = nullptr;
    // sqlite3_exec runs every statement in the string, so the whole schema can go in with one
    // call.
    ASSERT_EQ (sqlite3_exec (db_, sql.c_str (), nullptr, nullptr, &err), SQLITE_OK) << err;
  }

  /* A track and, unless instrumental and both texts are NULL, one lyrics
   * row of it that becomes its current one. */
  void track (gint64 id, Text name, Text artist, Text album, std::optional<double> duration,
              Text plain, Text synced, bool instrumental = false)
  {
    // ?2 is bound once and used twice; SQLite's built-in lower () folds only ASCII letters. The
    // lower-case artist and album columns are not set and stay NULL.
    run ("INSERT INTO tracks (id, name, name_lower, artist_name, album_name, duration)"
         " VALUES (?1, ?2, lower(?2), ?3, ?4, ?5)",
         {std::to_string (id), name, artist, album,
          duration ? Text (std::to_string (*duration)) : std::nullopt});
    // The lyrics id is known only after its insert, so the track gets it in a second statement.
    gint64 lyrics = lyrics_row (id, plain, synced, instrumental);
    run ("UPDATE tracks SET last_lyrics_id = ?1 WHERE id = ?2",
         {std::to_string (lyrics), std::to_string (id)});
  }

  // Called on its own, this adds a row without touching last_lyrics_id, so a track can have lyrics
  // that are not its current ones.
  gint64 lyrics_row (gint64 track, Text plain, Text synced, bool instrumental)
  {
    run ("INSERT INTO lyrics (track_id, plain_lyrics, synced_lyrics, instrumental, source)"
         " VALUES (?1, ?2, ?3, ?4, 'lrclib')",
         {std::to_string (track), plain, synced, std::string (instrumental ? "1" : "0")});
    return sqlite3_last_insert_rowid (db_);
  }

  // Binds values[0] to ?1, values[1] to ?2 and so on. Everything is bound as text, and the
  // column's type turns "7" into the number 7 in an INTEGER column. A missing value becomes NULL,
  // which is not the same as an empty string.
  void run (const char *sql, std::vector<Text> values)
  {
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ (sqlite3_prepare_v2 (db_, sql, -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg (db_);
    for (size_t i = 0; i < values.size (); i++) {
      int n = static_cast<int> (i + 1);
      if (values[i])
        sqlite3_bind_text (stmt, n, values[i]->c_str (), -1, SQLITE_TRANSIENT);
      else
        sqlite3_bind_null (stmt, n);
    }
    // EXPECT lets a failed step go on to the finalize; a statement left open would keep
    // sqlite3_close from closing the database.
    EXPECT_EQ (sqlite3_step (stmt), SQLITE_DONE) << sqlite3_errmsg (db_);
    sqlite3_finalize (stmt);
  }

private:
  sqlite3 *db_ = nullptr;
};

} // namespace cantilo_test

#endif
