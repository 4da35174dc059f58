/* The catalogue on SQLite. */
#include "catalogue.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "cantilo-gutils.h"
#include "folder-scan.h"
#include "lock-holder.h"

namespace cantilo::server {

namespace {

/* "CANT" in the file's header: the mark of a catalogue of this service. */
constexpr int kApplicationId = 0x43414e54;

/* The schema, one step per version: steps[v - 1] brings version v - 1 to v.
 * A catalogue of an older version is brought up step by step at start. */
const char *const kSchemaSteps[] = {
    /* 1: songs by source with their keys, the files seen, the pixel counts. */
    "CREATE TABLE songs ("
    "  id INTEGER PRIMARY KEY,"
    "  kind TEXT NOT NULL,"
    "  source TEXT NOT NULL,"
    "  priority INTEGER NOT NULL DEFAULT 0,"
    "  artist TEXT NOT NULL, title TEXT NOT NULL, album TEXT NOT NULL,"
    "  artist_key TEXT NOT NULL, title_key TEXT NOT NULL, album_key TEXT NOT NULL,"
    "  length_ms INTEGER NOT NULL, synced INTEGER NOT NULL,"
    "  line_count INTEGER NOT NULL, lines TEXT NOT NULL, encoding TEXT NOT NULL,"
    "  UNIQUE (kind, source));"
    "CREATE INDEX songs_by_key ON songs (artist_key, title_key);"
    "CREATE TABLE files ("
    "  dir TEXT NOT NULL, name TEXT NOT NULL,"
    "  mtime_us INTEGER NOT NULL, size INTEGER NOT NULL,"
    "  PRIMARY KEY (dir, name)) WITHOUT ROWID;"
    "CREATE TABLE pixels (name TEXT PRIMARY KEY, count INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE libraries (path TEXT PRIMARY KEY) WITHOUT ROWID;",
    /* 2: the digests of the tracks imported from a lyrics database, by
     * kind and track id, so that a new import rewrites only what changed. */
    "CREATE TABLE imported (kind TEXT NOT NULL, id INTEGER NOT NULL,"
    "  fingerprint INTEGER NOT NULL, PRIMARY KEY (kind, id)) WITHOUT ROWID;",
    /* 3: what an online lyrics database answered, by song key: the time
     * it was asked, and the record taken (none: a miss). */
    "CREATE TABLE upstream (song_key TEXT PRIMARY KEY, asked_us INTEGER NOT NULL,"
    "  record INTEGER) WITHOUT ROWID;"
    "CREATE INDEX upstream_by_time ON upstream (asked_us);",
    /* 4: names folded with their compatibility characters decomposed
     * before the case is folded ("№ 5" is "no 5"): every stored key
     * folded again, the songs' from the names as written, the upstream's
     * from the keys themselves (of two that now agree, a record taken
     * wins over a miss). */
    "UPDATE songs SET artist_key = cantilo_fold (artist), title_key = cantilo_fold (title),"
    "  album_key = cantilo_fold (album)"
    "  WHERE artist_key IS NOT cantilo_fold (artist) OR title_key IS NOT cantilo_fold (title)"
    "  OR album_key IS NOT cantilo_fold (album);"
    "CREATE TABLE upstream_folded (song_key TEXT PRIMARY KEY, asked_us INTEGER NOT NULL,"
    "  record INTEGER) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO upstream_folded SELECT cantilo_fold_key (song_key), asked_us, record"
    "  FROM upstream ORDER BY record IS NULL, asked_us DESC;"
    "DROP TABLE upstream;"
    "ALTER TABLE upstream_folded RENAME TO upstream;"
    "CREATE INDEX upstream_by_time ON upstream (asked_us);",
};
// Follows from the number of steps, four now, so a step appended to the table raises the version
// by itself. A step that has run on a file is not run on it again: an edit to an old step never
// reaches catalogues that are already past it.
constexpr int kSchemaVersion = static_cast<int> (G_N_ELEMENTS (kSchemaSteps));

/* How long a start waits for SQLite's check of the whole file before it
 * goes on (the check goes on too, beside it). */
constexpr gint64 kStartCheckMs = 500;

/* Page caches are bounded: the catalogue may be far larger than memory. */
constexpr int kWriterCacheKiB = 16384;
// Set on each reader's connection and on the checker's, so the memory used grows with the number
// of readers.
constexpr int kReaderCacheKiB = 4096;

std::string
text_column (sqlite3_stmt *stmt, int column)
{
  // The text is asked for before its length, as SQLite may convert the value in the first call.
  // Taking the length from SQLite keeps a NUL inside the text, and a NULL column becomes an empty
  // string.
  const unsigned char *text = sqlite3_column_text (stmt, column);
  return text ? std::string (reinterpret_cast<const char *> (text),
                             static_cast<size_t> (sqlite3_column_bytes (stmt, column)))
              : std::string ();
}

void
bind_text (sqlite3_stmt *stmt, int index, const std::string &text)
{
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as the
  // result of fold_name(), which are gone before the statement is stepped.
  sqlite3_bind_text (stmt, index, text.data (), static_cast<int> (text.size ()), SQLITE_TRANSIENT);
}

/* The upper end of the range of strings that start with prefix + "/":
 * prefix + "0" ('0' follows '/'). */
std::string
below_end (const std::string &prefix)
{
  // Used with "source > prefix/ AND source < prefix0", compared byte by byte. For the prefix
  // "Rock", "Rock/a.lrc" lies inside; "Rock-live/a.lrc" sorts before the range and "Rock2/a.lrc"
  // after it. No character of a folder's name acts as a wildcard, as % and _ would in a LIKE
  // pattern.
  return prefix + "0";
}

std::string
left_alone (const std::string &path)
{
  return path + " is left as it is; give another --catalogue or move it away";
}

/* Reads the first bytes of the file behind fd: whether it is empty, an
 * SQLite database, or something else. */
enum class FileKind { kEmpty, kSqlite, kOther, kUnreadable };
FileKind
file_kind (int fd)
{
  // An empty file has a kind of its own because open() creates a missing catalogue as an empty
  // file before looking at it here.
  struct stat st;
  if (fstat (fd, &st) != 0)
    return FileKind::kUnreadable;
  if (st.st_size == 0)
    return FileKind::kEmpty;
  char header[16];
  ssize_t n = pread (fd, header, sizeof header, 0);
  if (n < 0)
    return FileKind::kUnreadable;
  // The mark is 15 characters and its closing NUL, 16 bytes in all. A file shorter than that
  // cannot be a database and counts as something else.
  if (n < static_cast<ssize_t> (sizeof header) || memcmp (header, "SQLite format 3", 16) != 0)
    return FileKind::kOther;
  return FileKind::kSqlite;
}

int
pragma_int (sqlite3 *db, const char *sql, int *rc)
{
  // Gives the first column of the first row. *rc is SQLITE_OK only when a row came; a query
  // without rows leaves SQLITE_DONE there, which callers treat as a failure. The value is 0 on
  // failure, so *rc must be looked at before it is used.
  sqlite3_stmt *stmt = nullptr;
  int value = 0;
  *rc = sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step (stmt);
    if (*rc == SQLITE_ROW) {
      value = sqlite3_column_int (stmt, 0);
      *rc = SQLITE_OK;
    }
  }
  sqlite3_finalize (stmt);
  return value;
}

/* Checks that db is a catalogue this program can read: its mark, and a
 * schema version it knows. *fresh when the file holds nothing yet. */
bool
check_identity (sqlite3 *db, const std::string &path, bool *fresh, int *version,
                std::string *error)
{
  int rc;
  // This first query makes SQLite read the header and the schema, so a file that is no database or
  // has a broken schema shows itself here, before anything is written.
  int tables = pragma_int (db, "SELECT count(*) FROM sqlite_schema", &rc);
  if (rc == SQLITE_OK) {
    int id = pragma_int (db, "PRAGMA application_id", &rc);
    if (rc == SQLITE_OK)
      *version = pragma_int (db, "PRAGMA user_version", &rc);
    if (rc == SQLITE_OK) {
      *fresh = tables == 0 && id == 0;
      // Having no tables is not enough to be fresh: a database without tables that carries another
      // program's application id is refused as well.
      if (!*fresh && id != kApplicationId) {
        *error = path + " is an SQLite database of another program, not a cantilo-service "
                        "catalogue; " + left_alone (path);
        return false;
      }
      // Only a newer version is refused here. An older one is passed on in *version, and open()
      // decides by its mode whether to bring it up or to give up.
      if (*version > kSchemaVersion) {
        *error = path + " is a catalogue of a newer cantilo-service (schema " +
                 std::to_string (*version) + "; this one knows up to " +
                 std::to_string (kSchemaVersion) + "); " + left_alone (path);
        return false;
      }
      return true;
    }
  }
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT)
    *error = path + " is damaged (" + sqlite3_errstr (rc) + "); " + left_alone (path);
  else
    *error = path + ": " + sqlite3_errmsg (db);
  return false;
}

/* cantilo_fold (NAME): the name folded as the catalogue's keys are
 * (fold_name); cantilo_fold_key (KEY): a song key (song_key) folded again
 * part by part. For the schema's steps, on the writing connection. */
void
sql_fold (sqlite3_context *context, int, sqlite3_value **argv)
{
  // A NULL argument is folded as an empty name. The result is a local string, so SQLite is told to
  // copy it.
  const unsigned char *text = sqlite3_value_text (argv[0]);
  std::string name = text ? std::string (reinterpret_cast<const char *> (text),
                                         static_cast<size_t> (sqlite3_value_bytes (argv[0])))
                          : std::string ();
  std::string folded = fold_name (name);
  sqlite3_result_text (context, folded.data (), static_cast<int> (folded.size ()),
                       SQLITE_TRANSIENT);
}

void
sql_fold_key (sqlite3_context *context, int, sqlite3_value **argv)
{
  const unsigned char *text = sqlite3_value_text (argv[0]);
  std::string key = text ? std::string (reinterpret_cast<const char *> (text),
                                        static_cast<size_t> (sqlite3_value_bytes (argv[0])))
                         : std::string ();
  // Artist and title stand on either side of the first newline. Each is folded by itself and
  // joined again by song_key(), so the separator does not go through the folding; a key without a
  // newline is folded as one name.
  size_t newline = key.find ('\n');
  std::string folded = newline == std::string::npos
                           ? fold_name (key)
                           : song_key (key.substr (0, newline), key.substr (newline + 1));
  sqlite3_result_text (context, folded.data (), static_cast<int> (folded.size ()),
                       SQLITE_TRANSIENT);
}

bool
add_fold_functions (sqlite3 *db)
{
  // SQLITE_DETERMINISTIC promises that the same name always folds to the same key. The functions
  // must be registered before the schema steps run, also for a new file, since step 4 names them
  // even when its tables are empty.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  return sqlite3_create_function (db, "cantilo_fold", 1, flags, nullptr, sql_fold, nullptr,
                                  nullptr) == SQLITE_OK &&
         sqlite3_create_function (db, "cantilo_fold_key", 1, flags, nullptr, sql_fold_key,
                                  nullptr, nullptr) == SQLITE_OK;
}

void
set_cache (sqlite3 *db, int kib)
{
  // A negative cache_size is a size in KiB, a positive one a number of pages. 16384 gives
  // "-16384", which is 16 MiB whatever the page size.
  std::string sql = "PRAGMA cache_size = -" + std::to_string (kib);
  sqlite3_exec (db, sql.c_str (), nullptr, nullptr, nullptr);
}

} // namespace

/* ---- CatalogueDamage ---- */

bool
CatalogueDamage::note (int rc, sqlite3 *db, const std::string &doing)
{
  // The low byte of a result code is its primary code: the extended code 267 gives 11,
  // SQLITE_CORRUPT. Codes such as busy, interrupted or disk full are no damage and return false,
  // which leaves them to the caller.
  int primary = rc & 0xff;
  if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB)
    return false;
  found (doing + ": " + (db ? sqlite3_errmsg (db) : sqlite3_errstr (rc)));
  return true;
}

void
CatalogueDamage::note_problems (const std::vector<std::string> &problems)
{
  if (problems.empty ())
    return;
  // Three problems are told as the first one "and 2 more problem(s)".
  std::string why = "SQLite's check finds " + problems.front ();
  if (problems.size () > 1)
    why += " and " + std::to_string (problems.size () - 1) + " more problem(s)";
  found (why);
}

void
CatalogueDamage::found (const std::string &why)
{
  // Copies of the handler and the line are taken under the lock and used after it is released, so
  // a handler that calls back into this object cannot deadlock.
  std::function<void (const std::string &)> report;
  std::string line;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    // Only the first finding counts. The checker, the readers and the writer can all arrive here,
    // and later ones neither change the line nor report again.
    if (damaged_.load ())
      return;
    line_ = "catalogue: " + path_ + " is damaged (" + why +
            "); it is no longer written to: the songs it still holds are served as far as "
            "they can be read, and changes of the folders and pixel counts are not kept. "
            "Check it with: cantilo-service check --catalogue " + path_ +
            "; then stop the service, move the file away and build the catalogue again "
            "(the service reads its folders again at its next start; cantilo-service import "
            "or import-lrclib for what was imported)";
    damaged_.store (true);
    report = report_;
    line = line_;
  }
  if (report)
    report (line);
}

void
CatalogueDamage::set_report (std::function<void (const std::string &)> report)
{
  std::string line;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    report_ = report;
    // Damage found before there was a handler is kept in line_ and told now. As found() and this
    // method take the same lock, either found() sees the new handler or this method sees the line;
    // the message is not lost between them.
    line = line_;
  }
  if (report && !line.empty ())
    report (line);
}

/* ---- Statement ---- */

Statement::~Statement ()
{
  sqlite3_finalize (stmt_);
}

bool
Statement::prepare (sqlite3 *db, const char *sql, std::string *error)
{
  // A statement may be prepared again: the old one is released first, and after a failure stmt_ is
  // null. The persistent flag tells SQLite that the statement will be kept and used many times.
  sqlite3_finalize (stmt_);
  stmt_ = nullptr;
  if (sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
    if (error)
      *error = sqlite3_errmsg (db);
    return false;
  }
  return true;
}

void
Statement::finalize ()
{
  // For owners that close the connection in their own destructor: sqlite3_close() refuses while
  // statements remain, and member destructors run only after that. With stmt_ null, the later
  // destructor does nothing.
  sqlite3_finalize (stmt_);
  stmt_ = nullptr;
}

void
Statement::reset ()
{
  // Resetting ends the read a SELECT holds open, which would otherwise keep an old view of the
  // database alive. Clearing the bindings frees the copied texts and makes every parameter NULL
  // again, so no value carries over into the next use.
  sqlite3_reset (stmt_);
  sqlite3_clear_bindings (stmt_);
}

/* ---- lines ---- */

std::string
encode_lines (const std::vector<LyricLine> &lines)
{
  // Each line becomes its time, a tab, its text and a newline, such as "1500\tHello\n". Nothing is
  // escaped, so a text must not hold a newline; a tab in it is harmless, because decode_lines()
  // splits at the first one.
  std::string out;
  for (const LyricLine &line : lines) {
    out += std::to_string (line.time_ms);
    out += '\t';
    out += line.text;
    out += '\n';
  }
  return out;
}

std::vector<LyricLine>
decode_lines (const char *text, size_t length)
{
  std::vector<LyricLine> lines;
  const char *p = text, *end = text + length;
  while (p < end) {
    // From "1500\tHello\n" the newline bounds the line, the tab before it ends the number 1500,
    // and the rest is the text. A last line without a newline runs to the end of the data.
    const char *nl = static_cast<const char *> (memchr (p, '\n', static_cast<size_t> (end - p)));
    if (!nl)
      nl = end;
    const char *tab = static_cast<const char *> (memchr (p, '\t', static_cast<size_t> (nl - p)));
    LyricLine line;
    // The number is copied into a string of its own because g_ascii_strtoll() needs a terminated
    // text. Without a tab, the whole line is taken as text and the time keeps its initial value.
    if (tab) {
      line.time_ms = static_cast<gint32> (g_ascii_strtoll (std::string (p, tab).c_str (), nullptr, 10));
      line.text.assign (tab + 1, nl);
    } else {
      line.text.assign (p, nl);
    }
    lines.push_back (std::move (line));
    p = nl + 1;
  }
  return lines;
}

/* ---- CatalogueReader ---- */

CatalogueReader::~CatalogueReader ()
{
  // The statements go first, since SQLite does not close a connection that still has some.
  find_.finalize ();
  pixels_.finalize ();
  sqlite3_close (db_);
}

std::optional<LyricFile>
CatalogueReader::find (const SongQuery &query, std::string *error)
{
  sqlite3_stmt *stmt = find_.get ();
  // The names are folded just as put_song() folds them for the key columns, so spellings that fold
  // alike meet in the index. The album is not part of the search; the whole query goes to
  // choose_version().
  bind_text (stmt, 1, fold_name (query.artist));
  bind_text (stmt, 2, fold_name (query.title));
  std::vector<LyricFile> versions;
  // Runs parallel to versions: the priority at an index belongs to the song at the same index.
  std::vector<int> priorities;
  int rc;
  while ((rc = sqlite3_step (stmt)) == SQLITE_ROW) {
    priorities.push_back (sqlite3_column_int (stmt, 7));
    LyricFile file;
    file.artist = text_column (stmt, 0);
    file.title = text_column (stmt, 1);
    file.album = text_column (stmt, 2);
    file.length_ms = sqlite3_column_int (stmt, 3);
    file.synced = sqlite3_column_int (stmt, 4) != 0;
    file.encoding = text_column (stmt, 6);
    const unsigned char *lines = sqlite3_column_text (stmt, 5);
    file.lines = decode_lines (reinterpret_cast<const char *> (lines),
                               static_cast<size_t> (sqlite3_column_bytes (stmt, 5)));
    versions.push_back (std::move (file));
  }
  // The message is taken before the reset below. Songs read before the failure stay in the choice,
  // so a caller can get an error text and a song from the same call.
  if (rc != SQLITE_DONE) {
    if (error)
      *error = sqlite3_errmsg (db_);
    damage_->note (rc, db_, "reading a song");
  }
  find_.reset ();
  // Pointers are collected only once versions is complete, because growing the vector moves its
  // elements.
  std::vector<const LyricFile *> candidates;
  for (const LyricFile &f : versions)
    candidates.push_back (&f);
  const LyricFile *best = choose_version (candidates, query, priorities);
  if (!best)
    return std::nullopt;
  // best points into versions, so its distance from the start is the index of the song, which can
  // then be moved out instead of copied.
  return std::move (versions[static_cast<size_t> (best - versions.data ())]);
}

std::map<std::string, guint64>
CatalogueReader::pixel_counts ()
{
  std::map<std::string, guint64> out;
  sqlite3_stmt *stmt = pixels_.get ();
  while (sqlite3_step (stmt) == SQLITE_ROW)
    out[text_column (stmt, 0)] = static_cast<guint64> (sqlite3_column_int64 (stmt, 1));
  pixels_.reset ();
  return out;
}

/* ---- Catalogue ---- */

std::string
Catalogue::default_path ()
{
  cantilo::GCharPtr path (
      g_build_filename (g_get_user_data_dir (), "cantilo", "catalogue.sqlite3", nullptr));
  return path.get ();
}

int
Catalogue::schema_version ()
{
  return kSchemaVersion;
}

std::unique_ptr<Catalogue>
Catalogue::open (const std::string &path, Mode mode, std::string *error, bool check)
{
  // Every early return below relies on the destructor: it closes the connection and the lock
  // descriptor in whatever state they are. The order matters: lock the file, look at its bytes,
  // open it with SQLite, check whose it is, and only then write. A file that belongs to something
  // else is thus turned away unchanged.
  std::unique_ptr<Catalogue> cat (new Catalogue ());
  cat->path_ = path;
  cat->mode_ = mode;
  cat->damage_ = std::make_shared<CatalogueDamage> (path);

  if (mode == Mode::kWrite) {
    cantilo::GCharPtr dir (g_path_get_dirname (path.c_str ()));
    if (g_mkdir_with_parents (dir.get (), 0700) != 0) {
      *error = std::string ("cannot make the folder ") + dir.get () + ": " + g_strerror (errno);
      return nullptr;
    }
    /* The lock: held on the catalogue file itself for as long as this
     * service has it open, released by the system however it ends. */
    cat->lock_fd_ = ::open (path.c_str (), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (cat->lock_fd_ < 0) {
      *error = path + ": " + g_strerror (errno);
      return nullptr;
    }
    // LOCK_NB makes a second service fail at once instead of waiting for the first to end. Only
    // EWOULDBLOCK means that another holds the lock; any other error is reported as it is.
    if (flock (cat->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        *error = path + ": cannot lock: " + g_strerror (errno);
        return nullptr;
      }
      LockHolder holder = lock_holder (cat->lock_fd_);
      *error = path + " is in use by another cantilo-service" + holder.who +
               "; only one service may write to a catalogue: stop that one first" +
               (holder.stop.empty () ? std::string () : " (" + holder.stop + ")");
      return nullptr;
    }
  } else {
    // A read-only open takes no lock, so it works beside a running service. The descriptor serves
    // the checks below.
    cat->lock_fd_ = ::open (path.c_str (), O_RDONLY | O_CLOEXEC);
    if (cat->lock_fd_ < 0) {
      *error = path + ": " + g_strerror (errno);
      return nullptr;
    }
  }

  struct stat st;
  // Asked of the open descriptor, not of the path, so the answer is about the very file that was
  // opened and perhaps locked.
  if (fstat (cat->lock_fd_, &st) != 0 || !S_ISREG (st.st_mode)) {
    *error = path + " is not a regular file; " + left_alone (path);
    return nullptr;
  }
  switch (file_kind (cat->lock_fd_)) {
  case FileKind::kOther:
    *error = path + " is not a cantilo-service catalogue (not an SQLite database); " +
             left_alone (path);
    return nullptr;
  case FileKind::kUnreadable:
    *error = path + ": " + g_strerror (errno);
    return nullptr;
  // For a writer an empty file is the normal start of a new catalogue, often the one O_CREAT has
  // just made.
  case FileKind::kEmpty:
    if (mode == Mode::kReadOnly) {
      *error = path + " is empty: no catalogue has been written to it yet";
      return nullptr;
    }
    break;
  case FileKind::kSqlite:
    break;
  }

  // No SQLITE_OPEN_CREATE, as the file exists by now. NOMUTEX leaves the locking to this class: a
  // connection may be used by one thread at a time, which Guard and Batch ensure for db_.
  int flags = (mode == Mode::kWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
              SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  // SQLite usually hands back a connection even when opening fails; it supplies the message and is
  // closed by the destructor.
  if (sqlite3_open_v2 (path.c_str (), &cat->db_, flags, nullptr) != SQLITE_OK) {
    *error = path + ": " + (cat->db_ ? sqlite3_errmsg (cat->db_) : "cannot open");
    return nullptr;
  }
  sqlite3_extended_result_codes (cat->db_, 0);
  // A lock held by another connection is waited for up to 5 seconds before a call fails as busy.
  sqlite3_busy_timeout (cat->db_, 5000);

  bool fresh = false;
  int version = 0;
  if (!check_identity (cat->db_, path, &fresh, &version, error))
    return nullptr;
  if (mode == Mode::kReadOnly) {
    // A newer schema was refused above, so a difference here means an older one, which a read-only
    // connection cannot bring up.
    if (version != kSchemaVersion) {
      *error = path + " has schema " + std::to_string (version) + "; a writing service "
               "brings it to " + std::to_string (kSchemaVersion) + " first";
      return nullptr;
    }
  } else {
    std::string why;
    /* Pages of 8 KiB hold several songs of a few kilobytes each (with
     * 4 KiB ones a song of 2 KiB leaves half a page empty); only a new
     * file can be given them. */
    if (fresh && !cat->exec ("PRAGMA page_size = 8192", &why)) {
      *error = path + ": " + why;
      return nullptr;
    }
    // The page size had to come first, since it cannot be changed once the file is in WAL mode.
    // WAL lets readers go on while a batch is written. With NORMAL, a power cut may lose the
    // latest commits but does not break the file.
    if (!cat->exec ("PRAGMA journal_mode = WAL", &why) ||
        !cat->exec ("PRAGMA synchronous = NORMAL", &why)) {
      *error = path + ": " + why;
      return nullptr;
    }
    // The table is indexed from the file's version: version 2 runs steps[2] and steps[3], which
    // lead to 3 and 4; a new file starts at 0 and runs all four.
    if (version < kSchemaVersion) {
      /* The steps from the file's version to this one, in one transaction:
       * a catalogue is either brought up to date whole or left as it was. */
      if (!add_fold_functions (cat->db_)) {
        *error = path + ": " + sqlite3_errmsg (cat->db_);
        return nullptr;
      }
      std::string sql = "BEGIN IMMEDIATE;";
      for (int v = version; v < kSchemaVersion; v++)
        sql += kSchemaSteps[v];
      sql += "PRAGMA application_id = " + std::to_string (kApplicationId) + ";";
      // Mark and version live in the file's header and are part of the transaction, so the new
      // version is never visible without its tables.
      sql += "PRAGMA user_version = " + std::to_string (kSchemaVersion) + ";COMMIT;";
      if (!cat->exec (sql.c_str (), &why)) {
        // sqlite3_exec() stops at the first failing statement and can leave the transaction open.
        // The message is already in why, so the result of this call does not matter.
        cat->exec ("ROLLBACK");
        *error = path + ": cannot bring the catalogue to schema " +
                 std::to_string (kSchemaVersion) + ": " + why;
        return nullptr;
      }
    }
  }
  set_cache (cat->db_, kWriterCacheKiB);

  int rc = SQLITE_OK;
  // True when neither songs nor files are recorded, also in a catalogue that already has its
  // tables. A fresh file needs no query.
  cat->was_empty_ = fresh || (pragma_int (cat->db_, "SELECT NOT EXISTS (SELECT 1 FROM songs) "
                                                    "AND NOT EXISTS (SELECT 1 FROM files)",
                                          &rc) != 0 &&
                              rc == SQLITE_OK);
  if (rc != SQLITE_OK && !fresh) {
    *error = path + " is damaged (" + sqlite3_errmsg (cat->db_) + "); " + left_alone (path);
    return nullptr;
  }

  // Prepared after the schema steps, because preparing needs the tables to exist. A read-only
  // catalogue gets none of these statements; methods that prepare their own for each call do not
  // depend on them.
  if (mode == Mode::kWrite) {
    std::string why;
    struct {
      Statement *stmt;
      const char *sql;
    } statements[] = {
        {&cat->put_song_,
         "INSERT INTO songs (kind, source, priority, artist, title, album, artist_key, "
         "title_key, album_key, length_ms, synced, line_count, lines, encoding) VALUES "
         "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
         "ON CONFLICT (kind, source) DO UPDATE SET priority = ?3, artist = ?4, title = ?5, "
         "album = ?6, artist_key = ?7, title_key = ?8, album_key = ?9, length_ms = ?10, "
         "synced = ?11, line_count = ?12, lines = ?13, encoding = ?14"},
        {&cat->remove_song_, "DELETE FROM songs WHERE kind = ?1 AND source = ?2"},
        {&cat->remove_songs_below_,
         "DELETE FROM songs WHERE kind = ?1 AND (source = ?2 OR (source > ?2 || '/' AND "
         "source < ?3))"},
        {&cat->files_in_, "SELECT name, mtime_us, size FROM files WHERE dir = ?1"},
        {&cat->file_stamp_, "SELECT mtime_us, size FROM files WHERE dir = ?1 AND name = ?2"},
        {&cat->put_file_, "INSERT OR REPLACE INTO files (dir, name, mtime_us, size) "
                          "VALUES (?1, ?2, ?3, ?4)"},
        {&cat->remove_file_, "DELETE FROM files WHERE dir = ?1 AND name = ?2"},
        {&cat->folders_below_,
         "SELECT DISTINCT dir FROM files WHERE dir = ?1 OR (dir > ?1 || '/' AND dir < ?2)"},
        {&cat->remove_files_below_,
         "DELETE FROM files WHERE dir = ?1 OR (dir > ?1 || '/' AND dir < ?2)"},
        {&cat->add_pixel_, "INSERT INTO pixels (name, count) VALUES (?1, ?2) "
                           "ON CONFLICT (name) DO UPDATE SET count = count + ?2"},
        {&cat->read_pixels_, "SELECT name, count FROM pixels"},
        {&cat->put_imported_, "INSERT OR REPLACE INTO imported (kind, id, fingerprint) "
                              "VALUES (?1, ?2, ?3)"},
        {&cat->remove_imported_, "DELETE FROM imported WHERE kind = ?1 AND id = ?2"},
    };
    // A table or column that is missing although the version is right shows up here, at start, and
    // not at the first write.
    for (auto &s : statements) {
      if (!s.stmt->prepare (cat->db_, s.sql, &why)) {
        *error = path + " is damaged or not a catalogue of this schema (" + why + "); " +
                 left_alone (path);
        return nullptr;
      }
    }
  }
  // Set only when everything above has succeeded; without it the destructor does not fold the log
  // back.
  cat->ready_ = true;
  // A small file is usually checked within the half second, so damage is known before the first
  // use. For a larger one the result of the wait is ignored and damage found later is acted on by
  // the next call that takes the lock.
  if (check) {
    cat->start_check ();
    cat->wait_checked (kStartCheckMs);
  }
  return cat;
}

void
Catalogue::start_check ()
{
  // The check has a connection of its own, so it neither blocks db_ nor shares it with another
  // thread.
  if (sqlite3_open_v2 (path_.c_str (), &checker_db_,
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                       nullptr) != SQLITE_OK) {
    sqlite3_close (checker_db_);
    checker_db_ = nullptr;
    std::lock_guard<std::mutex> lock (checked_mutex_);
    // Without a connection there will be no check. Marking it as done keeps waiters from sitting
    // out their timeout; nothing is recorded as damage.
    checked_ = true;
    return;
  }
  sqlite3_busy_timeout (checker_db_, 5000);
  set_cache (checker_db_, kReaderCacheKiB);
  checker_ = std::thread ([this] {
    /* The quick form: every page and record looked at, the indexes not
     * compared with their tables row by row (that takes far longer). */
    std::vector<std::string> problems;
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2 (checker_db_, "PRAGMA quick_check(20)", -1, &stmt, nullptr);
    // rc is put back to SQLITE_OK after each row to keep the loop going. It ends with SQLITE_DONE
    // after the last row or with the error that stopped it; if preparing failed, the loop is
    // skipped and that error remains.
    while (rc == SQLITE_OK && (rc = sqlite3_step (stmt)) == SQLITE_ROW) {
      std::string line = text_column (stmt, 0);
      if (line != "ok")
        problems.push_back (line);
      rc = SQLITE_OK;
    }
    // Problems listed by SQLite count only when the check ran to its end. An error that itself
    // means damage is noted directly; another one, such as the interrupt sent by the destructor,
    // says nothing about the file.
    if (!damage_->note (rc, checker_db_, "checking it") && rc == SQLITE_DONE)
      damage_->note_problems (problems);
    sqlite3_finalize (stmt);
    std::lock_guard<std::mutex> lock (checked_mutex_);
    checked_ = true;
    checked_cond_.notify_all ();
  });
}

bool
Catalogue::wait_checked (gint64 timeout_ms)
{
  std::unique_lock<std::mutex> lock (checked_mutex_);
  // True when the check has ended or no check thread exists, false when the time ran out first.
  // The condition is tested before waiting, so a check that is already over costs no delay.
  return checked_cond_.wait_for (lock, std::chrono::milliseconds (timeout_ms),
                                 [this] { return checked_ || !checker_.joinable (); });
}

/* The writer's lock, and the seal of a catalogue found damaged. */
class Catalogue::Guard {
public:
  // The checker or a reader may find damage on another thread, but only the holder of this lock
  // may touch db_. The seal is therefore put on here, at the start of the next call, and not where
  // the damage was found.
  explicit Guard (Catalogue &catalogue) : lock_ (catalogue.mutex_) { catalogue.seal_if_damaged (); }

private:
  // Recursive, because methods nest: put_upstream_song() holds a Batch while put_song() and
  // put_upstream() each take a Guard on the same thread.
  std::lock_guard<std::recursive_mutex> lock_;
};

void
Catalogue::seal_if_damaged ()
{
  // Needs the lock held by the caller. It acts once, and only for a writer; a read-only connection
  // has nothing to seal.
  if (sealed_ || !damage_->damaged () || !db_ || mode_ != Mode::kWrite)
    return;
  sealed_ = true;
  /* What a batch under way holds is dropped, and no write reaches the
   * file from here on. */
  if (!sqlite3_get_autocommit (db_))
    exec ("ROLLBACK");
  // Reading goes on as before, while each later write fails in SQLite. Those failures, and the
  // COMMIT of a batch dropped above, are kept quiet by note_error().
  exec ("PRAGMA query_only = ON");
}

Catalogue::~Catalogue ()
{
  // Makes a check under way return soon, so the join does not wait for a large file to be read
  // through. The thread uses members of this object and must have ended before they go.
  if (checker_db_)
    sqlite3_interrupt (checker_db_);
  if (checker_.joinable ())
    checker_.join ();
  sqlite3_close (checker_db_);
  // All statements of db_ must be gone before it is closed below. A statement added to the class
  // belongs in this list too.
  for (Statement *s : {&put_song_, &remove_song_, &remove_songs_below_, &files_in_, &file_stamp_,
                       &put_file_, &remove_file_, &folders_below_, &remove_files_below_,
                       &add_pixel_, &read_pixels_, &put_imported_, &remove_imported_})
    s->finalize ();
  if (db_) {
    /* A clean stop folds the write-ahead log back into the file. */
    if (mode_ == Mode::kWrite && ready_ && !damage_->damaged ())
      sqlite3_wal_checkpoint_v2 (db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_close (db_);
  }
  /* Closed last: closing a descriptor of the file drops the locks SQLite
   * holds on it through others. */
  if (lock_fd_ >= 0)
    close (lock_fd_);
}

std::unique_ptr<CatalogueReader>
Catalogue::open_reader (std::string *error)
{
  // The reader has its own connection and shares the damage record, so what it finds reaches the
  // writer and is reported once for both. The shared pointer keeps the record alive if the reader
  // outlasts the catalogue. Each reader belongs to one thread at a time, as its connection has no
  // lock of its own.
  std::unique_ptr<CatalogueReader> reader (new CatalogueReader ());
  reader->damage_ = damage_;
  if (sqlite3_open_v2 (path_.c_str (), &reader->db_,
                       SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                       nullptr) != SQLITE_OK) {
    *error = path_ + ": " + (reader->db_ ? sqlite3_errmsg (reader->db_) : "cannot open");
    return nullptr;
  }
  sqlite3_busy_timeout (reader->db_, 5000);
  set_cache (reader->db_, kReaderCacheKiB);
  std::string why;
  // The fixed order by priority, kind and source gives choose_version() the same list each time,
  // so equal queries do not depend on how the rows happen to lie in the file.
  if (!reader->find_.prepare (reader->db_,
                              "SELECT artist, title, album, length_ms, synced, lines, encoding, "
                              "priority FROM songs WHERE artist_key = ?1 AND title_key = ?2 "
                              "ORDER BY priority, kind, source",
                              &why) ||
      !reader->pixels_.prepare (reader->db_, "SELECT name, count FROM pixels", &why)) {
    *error = path_ + ": " + why;
    return nullptr;
  }
  return reader;
}

bool
Catalogue::exec (const char *sql, std::string *error)
{
  // SQLite allocates the message and it must be freed here. It may stay null, for instance without
  // memory, and then the connection's own text is used.
  char *message = nullptr;
  if (sqlite3_exec (db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    if (error)
      *error = message ? message : sqlite3_errmsg (db_);
    sqlite3_free (message);
    return false;
  }
  return true;
}

void
Catalogue::note_error (const char *what)
{
  /* Damage is said once, by itself; the writes refused after it are not
   * errors of their own. */
  if (damage_->note (sqlite3_errcode (db_), db_, what) || damage_->damaged ())
    return;
  // The first error is kept until take_error() fetches it, as later ones are often its
  // consequences. The text comes from the connection's latest call, so this method must run before
  // anything else is done on db_.
  if (error_.empty ())
    error_ = std::string (what) + ": " + sqlite3_errmsg (db_);
}

std::string
Catalogue::take_error ()
{
  Guard lock (*this);
  std::string out;
  // Fetching also clears, so each error is handed out once.
  out.swap (error_);
  return out;
}

Catalogue::Batch::Batch (Catalogue &catalogue) : catalogue_ (catalogue), lock_ (catalogue.mutex_)
{
  // The lock is held for the life of the batch, so writes of other threads wait and cannot slip
  // into its transaction. Batches may nest on one thread: only the one that raises the depth from
  // 0 to 1 begins a transaction, and only the one that brings it back to 0 commits.
  catalogue_.seal_if_damaged ();
  if (catalogue_.batch_depth_++ == 0 && !catalogue_.exec ("BEGIN IMMEDIATE"))
    catalogue_.note_error ("cannot begin writing");
}

Catalogue::Batch::~Batch ()
{
  // A failed COMMIT can leave the transaction open. It is rolled back so that the next batch can
  // begin; the error is noted first, while the connection still holds its text.
  if (--catalogue_.batch_depth_ == 0 && !catalogue_.exec ("COMMIT")) {
    catalogue_.note_error ("cannot write");
    catalogue_.exec ("ROLLBACK");
  }
}

namespace {

/* Runs a prepared write to its end and resets it. */
bool
run (Statement &stmt)
{
  // For a write, SQLITE_DONE is the only success. The reset comes before the answer, so the
  // statement is ready for its next use after a failure as well.
  int rc = sqlite3_step (stmt.get ());
  stmt.reset ();
  return rc == SQLITE_DONE;
}

} // namespace

void
Catalogue::put_song (const std::string &kind, const std::string &source, int priority,
                     const LyricFile &file)
{
  Guard lock (*this);
  // One row exists for each pair of kind and source. Storing the pair again updates that row and
  // keeps its id. The numbers bound below must follow the parameters of the statement in open().
  sqlite3_stmt *s = put_song_.get ();
  bind_text (s, 1, kind);
  bind_text (s, 2, source);
  sqlite3_bind_int (s, 3, priority);
  bind_text (s, 4, file.artist);
  bind_text (s, 5, file.title);
  bind_text (s, 6, file.album);
  // Every write computes the keys from the names beside them, so names and keys in a row always
  // agree. A change in fold_name() needs a schema step that folds the stored keys again, as step 4
  // does.
  bind_text (s, 7, fold_name (file.artist));
  bind_text (s, 8, fold_name (file.title));
  bind_text (s, 9, fold_name (file.album));
  sqlite3_bind_int (s, 10, file.length_ms);
  sqlite3_bind_int (s, 11, file.synced ? 1 : 0);
  sqlite3_bind_int (s, 12, static_cast<int> (file.lines.size ()));
  bind_text (s, 13, encode_lines (file.lines));
  bind_text (s, 14, file.encoding);
  if (!run (put_song_))
    note_error ("cannot store a song");
}

void
Catalogue::remove_song (const std::string &kind, const std::string &source)
{
  Guard lock (*this);
  bind_text (remove_song_.get (), 1, kind);
  bind_text (remove_song_.get (), 2, source);
  // Removing a song that is not there changes no row and is still a success.
  if (!run (remove_song_))
    note_error ("cannot remove a song");
}

void
Catalogue::remove_songs_below (const std::string &kind, const std::string &prefix)
{
  Guard lock (*this);
  // Removes the song whose source is the prefix itself as well as all below it, so one call serves
  // a single file and a folder alike.
  bind_text (remove_songs_below_.get (), 1, kind);
  bind_text (remove_songs_below_.get (), 2, prefix);
  bind_text (remove_songs_below_.get (), 3, below_end (prefix));
  if (!run (remove_songs_below_))
    note_error ("cannot remove songs");
}

bool
Catalogue::has_songs_below (const std::string &kind, const std::string &prefix)
{
  Guard lock (*this);
  sqlite3_stmt *stmt = nullptr;
  bool found = false;
  // Stops at the first match. A query that fails gives false, the same answer as no songs.
  if (sqlite3_prepare_v2 (db_,
                          "SELECT 1 FROM songs WHERE kind = ?1 AND (source = ?2 OR "
                          "(source > ?2 || '/' AND source < ?3)) LIMIT 1",
                          -1, &stmt, nullptr) == SQLITE_OK) {
    bind_text (stmt, 1, kind);
    bind_text (stmt, 2, prefix);
    bind_text (stmt, 3, below_end (prefix));
    found = sqlite3_step (stmt) == SQLITE_ROW;
  }
  sqlite3_finalize (stmt);
  return found;
}

bool
Catalogue::has_files_below (const std::string &prefix, const std::vector<std::string> &suffixes)
{
  Guard lock (*this);
  sqlite3_stmt *stmt = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2 (db_,
                          "SELECT name FROM files WHERE dir = ?1 OR (dir > ?1 || '/' AND "
                          "dir < ?2)",
                          -1, &stmt, nullptr) == SQLITE_OK) {
    bind_text (stmt, 1, prefix);
    bind_text (stmt, 2, below_end (prefix));
    // Suffixes are compared here and not in SQL, and the loop ends at the first name that fits.
    // The prefix folder itself is included.
    while (!found && sqlite3_step (stmt) == SQLITE_ROW)
      found = has_suffix (text_column (stmt, 0), suffixes);
  }
  sqlite3_finalize (stmt);
  return found;
}

void
Catalogue::put_upstream_song (const std::string &key, gint64 id, const LyricFile &file,
                              gint64 fetched_us)
{
  // Song and answer go into one transaction, so no reader sees a record whose song is not stored
  // yet. The song's source is the id in decimal: 1234 becomes "1234".
  Batch batch (*this);
  put_song (kUpstreamSongs, std::to_string (id), kUpstreamPriority, file);
  put_upstream (key, fetched_us, &id);
}

void
Catalogue::put_upstream_miss (const std::string &key, gint64 asked_us)
{
  put_upstream (key, asked_us, nullptr);
}

void
Catalogue::put_upstream (const std::string &key, gint64 at_us, const gint64 *id)
{
  Guard lock (*this);
  sqlite3_stmt *stmt = nullptr;
  // One answer is kept per key: a later one takes the place of the earlier, also when a miss
  // follows a record.
  if (sqlite3_prepare_v2 (db_, "INSERT OR REPLACE INTO upstream (song_key, asked_us, record) "
                               "VALUES (?1, ?2, ?3)",
                          -1, &stmt, nullptr) == SQLITE_OK) {
    bind_text (stmt, 1, key);
    sqlite3_bind_int64 (stmt, 2, at_us);
    // A parameter that is not bound is NULL, and a NULL record is what marks a miss.
    if (id)
      sqlite3_bind_int64 (stmt, 3, *id);
    if (sqlite3_step (stmt) != SQLITE_DONE)
      note_error ("cannot store an upstream answer");
  } else {
    note_error ("cannot store an upstream answer");
  }
  sqlite3_finalize (stmt);
}

std::vector<std::pair<std::string, gint64>>
Catalogue::upstream_misses (gint64 since_us, size_t limit)
{
  Guard lock (*this);
  std::vector<std::pair<std::string, gint64>> out;
  sqlite3_stmt *stmt = nullptr;
  // Newest first, so the limit cuts off the oldest misses. since_us itself is still included.
  if (sqlite3_prepare_v2 (db_, "SELECT song_key, asked_us FROM upstream WHERE record IS NULL "
                               "AND asked_us >= ?1 ORDER BY asked_us DESC LIMIT ?2",
                          -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64 (stmt, 1, since_us);
    sqlite3_bind_int64 (stmt, 2, static_cast<sqlite3_int64> (limit));
    while (sqlite3_step (stmt) == SQLITE_ROW)
      out.emplace_back (text_column (stmt, 0), sqlite3_column_int64 (stmt, 1));
  }
  sqlite3_finalize (stmt);
  return out;
}

Catalogue::UpstreamCounts
Catalogue::upstream_counts ()
{
  Guard lock (*this);
  UpstreamCounts out;
  sqlite3_stmt *stmt = nullptr;
  // count(record) skips NULLs: of 5 rows with 3 records it gives 3, and the difference gives 2
  // misses. On an empty table min and max are NULL, which coalesce turns into 0.
  if (sqlite3_prepare_v2 (db_, "SELECT count(record), count(*) - count(record), "
                               "coalesce(min(asked_us), 0), coalesce(max(asked_us), 0) "
                               "FROM upstream",
                          -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step (stmt) == SQLITE_ROW) {
    out.songs = sqlite3_column_int64 (stmt, 0);
    out.misses = sqlite3_column_int64 (stmt, 1);
    out.first_us = sqlite3_column_int64 (stmt, 2);
    out.last_us = sqlite3_column_int64 (stmt, 3);
  }
  sqlite3_finalize (stmt);
  return out;
}

std::vector<std::pair<gint64, guint64>>
Catalogue::imported (const std::string &kind)
{
  Guard lock (*this);
  std::vector<std::pair<gint64, guint64>> out;
  sqlite3_stmt *stmt = nullptr;
  // In rising order of id, so a caller can walk the list beside another one sorted the same way.
  if (sqlite3_prepare_v2 (db_, "SELECT id, fingerprint FROM imported WHERE kind = ?1 ORDER BY id",
                          -1, &stmt, nullptr) == SQLITE_OK) {
    bind_text (stmt, 1, kind);
    while (sqlite3_step (stmt) == SQLITE_ROW)
      out.emplace_back (sqlite3_column_int64 (stmt, 0),
                        static_cast<guint64> (sqlite3_column_int64 (stmt, 1)));
  }
  sqlite3_finalize (stmt);
  return out;
}

void
Catalogue::put_imported (const std::string &kind, gint64 id, guint64 fingerprint)
{
  Guard lock (*this);
  bind_text (put_imported_.get (), 1, kind);
  sqlite3_bind_int64 (put_imported_.get (), 2, id);
  // SQLite's integers are signed, so a fingerprint with its top bit set is stored as a negative
  // number; the cast in imported() gives back the same 64 bits. All bits set is stored as -1, for
  // example.
  sqlite3_bind_int64 (put_imported_.get (), 3, static_cast<sqlite3_int64> (fingerprint));
  if (!run (put_imported_))
    note_error ("cannot store an imported track");
}

void
Catalogue::remove_imported (const std::string &kind, gint64 id)
{
  Guard lock (*this);
  bind_text (remove_imported_.get (), 1, kind);
  sqlite3_bind_int64 (remove_imported_.get (), 2, id);
  if (!run (remove_imported_))
    note_error ("cannot remove an imported track");
}

std::map<std::string, FileStamp>
Catalogue::files_in (const std::string &dir)
{
  Guard lock (*this);
  std::map<std::string, FileStamp> out;
  sqlite3_stmt *s = files_in_.get ();
  bind_text (s, 1, dir);
  // Only files directly in dir, not in folders below it. The two numbers are the time and the
  // size, in the order of the FileStamp fields.
  while (sqlite3_step (s) == SQLITE_ROW)
    out[text_column (s, 0)] = {sqlite3_column_int64 (s, 1), sqlite3_column_int64 (s, 2)};
  files_in_.reset ();
  return out;
}

std::optional<FileStamp>
Catalogue::file_stamp (const std::string &dir, const std::string &name)
{
  Guard lock (*this);
  sqlite3_stmt *s = file_stamp_.get ();
  bind_text (s, 1, dir);
  bind_text (s, 2, name);
  std::optional<FileStamp> out;
  // Empty when the file has not been recorded; a failed read looks the same.
  if (sqlite3_step (s) == SQLITE_ROW)
    out = FileStamp{sqlite3_column_int64 (s, 0), sqlite3_column_int64 (s, 1)};
  file_stamp_.reset ();
  return out;
}

void
Catalogue::put_file (const std::string &dir, const std::string &name, const FileStamp &stamp)
{
  Guard lock (*this);
  sqlite3_stmt *s = put_file_.get ();
  bind_text (s, 1, dir);
  bind_text (s, 2, name);
  sqlite3_bind_int64 (s, 3, stamp.mtime_us);
  sqlite3_bind_int64 (s, 4, stamp.size);
  if (!run (put_file_))
    note_error ("cannot store a file");
}

void
Catalogue::remove_file (const std::string &dir, const std::string &name)
{
  Guard lock (*this);
  bind_text (remove_file_.get (), 1, dir);
  bind_text (remove_file_.get (), 2, name);
  if (!run (remove_file_))
    note_error ("cannot remove a file");
}

std::vector<std::string>
Catalogue::folders_below (const std::string &dir)
{
  Guard lock (*this);
  std::vector<std::string> out;
  sqlite3_stmt *s = folders_below_.get ();
  bind_text (s, 1, dir);
  bind_text (s, 2, below_end (dir));
  // Folders are known only through their files: one that holds no recorded file does not appear,
  // even when folders below it do. dir itself is listed when it has files. The order is not fixed.
  while (sqlite3_step (s) == SQLITE_ROW)
    out.push_back (text_column (s, 0));
  folders_below_.reset ();
  return out;
}

void
Catalogue::remove_files_below (const std::string &dir)
{
  Guard lock (*this);
  // Drops only the records of files; the songs read from them are removed by remove_songs_below().
  bind_text (remove_files_below_.get (), 1, dir);
  bind_text (remove_files_below_.get (), 2, below_end (dir));
  if (!run (remove_files_below_))
    note_error ("cannot remove files");
}

bool
Catalogue::add_pixel_counts (const std::map<std::string, guint64> &counts)
{
  if (counts.empty ())
    return true;
  Guard lock (*this);
  /* All or none, in a transaction of its own: counts that could not be
   * written stay with the caller. */
  bool ok = batch_depth_ == 0 && exec ("BEGIN IMMEDIATE");
  // Each count is added to the stored one: 7 stored and 3 given make 10, and a new name starts at
  // its given count. The loop stops at the first failure. Inside a Batch it does not run at all,
  // since SQLite cannot begin a transaction within another.
  for (auto it = counts.begin (); ok && it != counts.end (); ++it) {
    bind_text (add_pixel_.get (), 1, it->first);
    sqlite3_bind_int64 (add_pixel_.get (), 2, static_cast<sqlite3_int64> (it->second));
    ok = run (add_pixel_);
  }
  if (ok)
    ok = exec ("COMMIT");
  // The error is noted before the rollback, which would replace the connection's last error. After
  // false the caller still owns the counts and may offer them again; after true it must drop them,
  // or they would be added twice.
  if (!ok) {
    note_error ("cannot store pixel counts");
    if (batch_depth_ == 0)
      exec ("ROLLBACK");
  }
  return ok;
}

std::vector<std::string>
Catalogue::library_folders ()
{
  Guard lock (*this);
  std::vector<std::string> out;
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2 (db_, "SELECT path FROM libraries ORDER BY path", -1, &stmt, nullptr) ==
      SQLITE_OK)
    while (sqlite3_step (stmt) == SQLITE_ROW)
      out.push_back (text_column (stmt, 0));
  sqlite3_finalize (stmt);
  return out;
}

void
Catalogue::set_library_folder (const std::string &path, bool known)
{
  Guard lock (*this);
  sqlite3_stmt *stmt = nullptr;
  // Both forms may be repeated: adding a known folder or removing an unknown one changes nothing
  // and is no error.
  const char *sql = known ? "INSERT OR IGNORE INTO libraries (path) VALUES (?1)"
                          : "DELETE FROM libraries WHERE path = ?1";
  if (sqlite3_prepare_v2 (db_, sql, -1, &stmt, nullptr) == SQLITE_OK) {
    bind_text (stmt, 1, path);
    if (sqlite3_step (stmt) != SQLITE_DONE)
      note_error ("cannot store a library folder");
  }
  sqlite3_finalize (stmt);
}

std::map<std::string, guint64>
Catalogue::pixel_counts ()
{
  Guard lock (*this);
  std::map<std::string, guint64> out;
  sqlite3_stmt *stmt = read_pixels_.get ();
  while (sqlite3_step (stmt) == SQLITE_ROW)
    out[text_column (stmt, 0)] = static_cast<guint64> (sqlite3_column_int64 (stmt, 1));
  read_pixels_.reset ();
  return out;
}

gint64
Catalogue::song_count ()
{
  Guard lock (*this);
  sqlite3_stmt *stmt = nullptr;
  // -1 means that the count could not be read, which an empty catalogue's 0 does not. The failure
  // is checked for damage, so this call too can lead to the seal.
  gint64 n = -1;
  int rc = sqlite3_prepare_v2 (db_, "SELECT count(*) FROM songs", -1, &stmt, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step (stmt)) == SQLITE_ROW)
    n = sqlite3_column_int64 (stmt, 0);
  else
    damage_->note (rc, db_, "counting its songs");
  sqlite3_finalize (stmt);
  return n;
}

Catalogue::Summary
Catalogue::summary ()
{
  Guard lock (*this);
  Summary out;
  // Each number is fetched by itself and is -1 when its query fails, so one unreadable table does
  // not hide the others. The lock held throughout keeps writes of this object from falling between
  // the queries.
  auto one = [this] (const char *sql) -> gint64 {
    sqlite3_stmt *stmt = nullptr;
    gint64 v = -1;
    if (sqlite3_prepare_v2 (db_, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step (stmt) == SQLITE_ROW)
      v = sqlite3_column_int64 (stmt, 0);
    sqlite3_finalize (stmt);
    return v;
  };
  out.songs = one ("SELECT count(*) FROM songs");
  out.synced = one ("SELECT count(*) FROM songs WHERE synced");
  out.files = one ("SELECT count(*) FROM files");
  out.folders = one ("SELECT count(DISTINCT dir) FROM files");
  out.pixels = one ("SELECT count(*) FROM pixels");
  // Counts the pairs of artist and title that have several versions, not the versions: three songs
  // under one pair and one under another give 1.
  out.with_versions = one ("SELECT count(*) FROM (SELECT 1 FROM songs GROUP BY artist_key, "
                           "title_key HAVING count(*) > 1)");
  sqlite3_stmt *stmt = nullptr;
  if (sqlite3_prepare_v2 (db_, "SELECT kind, count(*) FROM songs GROUP BY kind", -1, &stmt,
                          nullptr) == SQLITE_OK)
    while (sqlite3_step (stmt) == SQLITE_ROW)
      out.songs_by_kind[text_column (stmt, 0)] = sqlite3_column_int64 (stmt, 1);
  sqlite3_finalize (stmt);
  return out;
}

std::vector<std::string>
Catalogue::integrity_problems ()
{
  Guard lock (*this);
  std::vector<std::string> out;
  sqlite3_stmt *stmt = nullptr;
  // The thorough form also compares the indexes with their tables, unlike the check at start. It
  // runs on db_ with the lock held, so every other call on this catalogue waits until it is done.
  // At most 20 problems are listed.
  int rc = sqlite3_prepare_v2 (db_, "PRAGMA integrity_check(20)", -1, &stmt, nullptr);
  while (rc == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW) {
    std::string line = text_column (stmt, 0);
    // A check that finds nothing answers with the single row "ok", which is left out of the list.
    if (line != "ok")
      out.push_back (line);
  }
  if (rc != SQLITE_OK)
    out.push_back (sqlite3_errmsg (db_));
  sqlite3_finalize (stmt);
  return out;
}

} // namespace cantilo::server
