/* The tracks of a published lyrics database, read-only. */
#include "lrclib-reader.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "cantilo-gutils.h"

namespace cantilo::server {

namespace {

/* The columns each table must have; others are ignored. */
struct Table {
  const char *name;
  std::vector<const char *> columns;
};

// open() checks a database against this list before it prepares kTracksQuery, so a column added to
// the query belongs here too.
const Table kTables[] = {
    {"tracks", {"id", "name", "artist_name", "album_name", "duration", "last_lyrics_id"}},
    {"lyrics", {"id", "track_id", "plain_lyrics", "synced_lyrics", "instrumental"}},
};

/* A track and its current lyrics row, when that row is the track's own. */
const char *kTracksQuery =
    "SELECT t.id, t.name, t.artist_name, t.album_name, t.duration, t.last_lyrics_id,"
    " l.id IS NOT NULL, l.plain_lyrics, l.synced_lyrics, l.instrumental"
    " FROM tracks AS t"
    " LEFT JOIN lyrics AS l ON l.id = t.last_lyrics_id AND l.track_id = t.id"
    " ORDER BY t.id";

/* An SQLite URI for path: every byte but the plain ones escaped, so that
 * "?", "#" and "%" in a name stay part of it. */
std::string
file_uri (const std::string &path)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "file:";
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for bytes above 127. "a
  // b?.db" becomes "a%20b%3F.db".
  for (unsigned char c : path) {
    if (g_ascii_isalnum (c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      out += static_cast<char> (c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // With immutable=1 SQLite takes no locks and does not look for changes, which is why the file
  // must stay as it is while it is open.
  return out + "?mode=ro&immutable=1";
}

std::string
column_text (sqlite3_stmt *stmt, int i)
{
  // The text is fetched before its byte count, as SQLite may convert the value on the first call.
  // NULL comes back as an empty string, so NULL and "" give the same fingerprint.
  const unsigned char *text = sqlite3_column_text (stmt, i);
  if (!text)
    return std::string ();
  std::string s (reinterpret_cast<const char *> (text),
                 static_cast<size_t> (sqlite3_column_bytes (stmt, i)));
  if (!g_utf8_validate (s.data (), static_cast<gssize> (s.size ()), nullptr)) {
    cantilo::GCharPtr valid (g_utf8_make_valid (s.data (), static_cast<gssize> (s.size ())));
    s = valid.get ();
  }
  return s;
}

/* A 64-bit digest of the fields, eight bytes at a step; each field ends
 * with its length, so that no two lists of fields give the same input. */
class Digest {
public:
  // Ten bytes "abcdefghij" are mixed as "abcdefgh", then "ij" padded with six zero bytes, then the
  // length 10. The length tells padding from real zero bytes. Words are read in the machine's byte
  // order, so the digest depends on it.
  void add (const std::string &s)
  {
    const char *p = s.data ();
    size_t n = s.size ();
    for (; n >= 8; p += 8, n -= 8) {
      guint64 w;
      memcpy (&w, p, 8);
      mix (w);
    }
    guint64 w = 0;
    memcpy (&w, p, n);
    mix (w);
    mix (s.size ());
  }
  void add (gint64 v) { mix (static_cast<guint64> (v)); }
  guint64 value () const { return h_; }

private:
  // The multiplication wraps around by design, and the shift brings high bits back down to the low
  // ones. Fingerprints are kept between imports: any change here makes every known track look
  // changed once.
  void mix (guint64 w)
  {
    h_ = (h_ ^ w) * 0x9e3779b97f4a7c15ull;
    h_ ^= h_ >> 29;
  }
  guint64 h_ = 0xcbf29ce484222325ull;
};

} // namespace

LrclibSongKind
lrclib_song (const LrclibTrack &track, LyricFile *out)
{
  *out = LyricFile ();
  std::string title = clean_lyric_text (track.name);
  std::string artist = clean_lyric_text (track.artist_name);
  if (title.empty () || artist.empty () || !track.has_lyrics_row)
    return LrclibSongKind::kNone;
  // Decided before the texts are read, so text in a row marked instrumental is ignored.
  if (track.instrumental)
    return LrclibSongKind::kInstrumental;

  LyricFile synced, plain;
  bool have_synced = read_lyrics_text (track.synced_lyrics, &synced);
  // Timed lines win, then the plain text, then untimed lines from the synced column. A synced
  // column holding just "hello" therefore gives way to a readable plain text, and the song is
  // unsynced.
  if (have_synced && synced.synced)
    *out = std::move (synced);
  else if (read_lyrics_text (track.plain_lyrics, &plain))
    *out = std::move (plain);
  else if (have_synced)
    *out = std::move (synced); /* untimed lines in the synced column */
  else
    return LrclibSongKind::kNone;

  // The database's fields replace whatever artist, title and album the lyrics text named, the
  // album even when it is empty.
  out->artist = artist;
  out->title = title;
  out->album = clean_lyric_text (track.album_name);
  // The upper bound, about 2147483.6 seconds, keeps the milliseconds within 32 bits; 215.4 becomes
  // 215400. Outside the range the length stays as reading the text left it.
  if (track.duration_s > 0 && track.duration_s < G_MAXINT32 / 1000.0)
    out->length_ms = static_cast<gint32> (std::lround (track.duration_s * 1000));
  return out->synced ? LrclibSongKind::kSynced : LrclibSongKind::kUnsynced;
}

LrclibReader::~LrclibReader ()
{
  // The statement goes first, since sqlite3_close() refuses a connection with unfinalized
  // statements. Both calls accept NULL, which a reader given up halfway through open() relies on.
  sqlite3_finalize (tracks_);
  sqlite3_close (db_);
}

std::unique_ptr<LrclibReader>
LrclibReader::open (const std::string &path, std::string *error)
{
  std::unique_ptr<LrclibReader> reader (new LrclibReader ());
  reader->path_ = path;
  if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR)) {
    *error = path + ": no such file";
    return nullptr;
  }
  // SQLITE_OPEN_URI is needed for the "file:" form to be understood. SQLite usually hands out a
  // handle even when opening fails; the reader's destructor closes it.
  int rc = sqlite3_open_v2 (file_uri (path).c_str (), &reader->db_,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  if (rc != SQLITE_OK) {
    *error = path + ": cannot open: " + sqlite3_errstr (rc);
    return nullptr;
  }

  for (const Table &table : kTables) {
    std::string sql = std::string ("PRAGMA table_info(") + table.name + ")";
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2 (reader->db_, sql.c_str (), -1, &stmt, nullptr) != SQLITE_OK) {
      *error = path + ": not an SQLite database (" + sqlite3_errmsg (reader->db_) + ")";
      sqlite3_finalize (stmt);
      return nullptr;
    }
    std::set<std::string> have;
    while ((rc = sqlite3_step (stmt)) == SQLITE_ROW)
      have.insert (column_text (stmt, 1));
    sqlite3_finalize (stmt);
    if (rc != SQLITE_DONE) {
      *error = path + ": not an SQLite database (" + sqlite3_errmsg (reader->db_) + ")";
      return nullptr;
    }
    if (have.empty ()) {
      *error = path + ": not a lyrics database of the LRCLIB kind: no table " + table.name;
      return nullptr;
    }
    for (const char *column : table.columns) {
      if (!have.count (column)) {
        *error = path + ": not a lyrics database of the LRCLIB kind: table " + table.name +
                 " has no column " + column;
        return nullptr;
      }
    }
  }
  if (sqlite3_prepare_v2 (reader->db_, kTracksQuery, -1, &reader->tracks_, nullptr) !=
      SQLITE_OK) {
    *error = path + ": " + sqlite3_errmsg (reader->db_);
    return nullptr;
  }
  return reader;
}

// Gives 0 when the count cannot be read, without an error.
gint64
LrclibReader::track_count ()
{
  sqlite3_stmt *stmt = nullptr;
  gint64 n = 0;
  if (sqlite3_prepare_v2 (db_, "SELECT count(*) FROM tracks", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step (stmt) == SQLITE_ROW)
    n = sqlite3_column_int64 (stmt, 0);
  sqlite3_finalize (stmt);
  return n;
}

bool
LrclibReader::next (LrclibTrack *track, std::string *error)
{
  error->clear ();
  // Stepping again after the end would start over from the first track, so callers stop at the
  // first false.
  int rc = sqlite3_step (tracks_);
  if (rc == SQLITE_DONE)
    return false;
  if (rc != SQLITE_ROW) {
    *error = path_ + ": " + sqlite3_errmsg (db_);
    return false;
  }
  LrclibTrack t;
  // The column numbers follow the order of the SELECT list in kTracksQuery and have to change with
  // it.
  t.id = sqlite3_column_int64 (tracks_, 0);
  t.name = column_text (tracks_, 1);
  t.artist_name = column_text (tracks_, 2);
  t.album_name = column_text (tracks_, 3);
  t.duration_s = sqlite3_column_double (tracks_, 4);
  t.lyrics_id = sqlite3_column_int64 (tracks_, 5);
  t.has_lyrics_row = sqlite3_column_int (tracks_, 6) != 0;
  t.plain_lyrics = column_text (tracks_, 7);
  t.synced_lyrics = column_text (tracks_, 8);
  t.instrumental = sqlite3_column_int (tracks_, 9) != 0;

  // Both the fields and their order make up the fingerprint; a field left out could change without
  // the import noticing.
  Digest d;
  d.add (t.id);
  d.add (t.name);
  d.add (t.artist_name);
  d.add (t.album_name);
  gint64 duration_bits;
  // The bits of the double are digested as they are, so even the smallest change of duration
  // counts.
  memcpy (&duration_bits, &t.duration_s, sizeof duration_bits);
  d.add (duration_bits);
  d.add (t.lyrics_id);
  d.add (t.has_lyrics_row ? 1 : 0);
  d.add (t.plain_lyrics);
  d.add (t.synced_lyrics);
  d.add (t.instrumental ? 1 : 0);
  t.fingerprint = d.value ();
  *track = std::move (t);
  return true;
}

} // namespace cantilo::server
