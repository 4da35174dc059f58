/* Reading a published lyrics database of the LRCLIB kind, read-only.
 *
 * It is one SQLite file with a table "tracks" (id, name, artist_name, album_name, duration in
 * seconds, last_lyrics_id) and a table "lyrics" (id, track_id,
 * plain_lyrics, synced_lyrics, instrumental). A track's current lyrics are
 * the lyrics row its last_lyrics_id names. The file is opened read-only
 * and immutable: nothing is ever written to it or beside it, and it must
 * not change while it is read. Other tables and columns are ignored. */
#ifndef CANTILO_SERVICE_LRCLIB_READER_H
#define CANTILO_SERVICE_LRCLIB_READER_H

#include <glib.h>

#include <memory>
#include <string>

#include "lrc-reader.h"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace cantilo::server {

/* One track as the database holds it. */
struct LrclibTrack {
  gint64 id = 0;
  gint64 lyrics_id = 0; /* its last_lyrics_id; 0 when it has none */
  std::string name, artist_name, album_name;
  double duration_s = 0;
  bool has_lyrics_row = false; /* last_lyrics_id names a row of this track */
  std::string plain_lyrics, synced_lyrics;
  bool instrumental = false;
  /* A digest of all the fields above: equal digests, unchanged track. */
  guint64 fingerprint = 0;
};

/* What a track gives as a song. */
enum class LrclibSongKind {
  kSynced,       /* synced lyrics with time tags */
  kUnsynced,     /* plain lyrics, or synced lyrics without any time tag */
  kInstrumental, /* marked instrumental: a song without lyrics */
  kNone,         /* no usable lyrics, or no name or artist */
};

/* The track as a song: name, artist and album as written, the duration
 * as the length, and its lines. Synced lyrics that give no timed line
 * (a broken LRC text) fall back to the plain ones. The problems of the
 * LRC text are in out->problems. */
LrclibSongKind lrclib_song (const LrclibTrack &track, LyricFile *out);

class LrclibReader {
public:
  ~LrclibReader ();
  LrclibReader (const LrclibReader &) = delete;
  LrclibReader &operator= (const LrclibReader &) = delete;

  /* Opens path read-only. NULL with *error when it is missing, not an
   * SQLite database, or lacks one of the tables and columns above
   * ("…: table tracks has no column last_lyrics_id"). */
  static std::unique_ptr<LrclibReader> open (const std::string &path, std::string *error);

  /* The number of tracks (for an estimate of the time left). */
  gint64 track_count ();

  /* The next track in id order, from the start on the first call. False
   * at the end, and with *error set when reading fails. */
  bool next (LrclibTrack *track, std::string *error);

private:
  LrclibReader () = default;

  sqlite3 *db_ = nullptr;
  sqlite3_stmt *tracks_ = nullptr;
  std::string path_;
};

} // namespace cantilo::server

#endif
