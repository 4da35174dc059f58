/* A service's own tracking-pixel counts in a small SQLite file. */
#include "counts-file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace cantilo::server {

namespace {

/* The mark of a counts file ("CtPx") and the version of its one table. */
constexpr int kApplicationId = 0x43745078;
// check_mark refuses a file with another version, so raising this number shuts out existing counts
// files unless they are converted.
constexpr int kSchemaVersion = 1;

/* One integer from a query of one row; SQLITE_OK in *rc when it ran. */
gint64
query_int (sqlite3 *db, const char *sql, int *rc)
{
  sqlite3_stmt *stmt = nullptr;
  gint64 value = 0;
  *rc = sqlite3_prepare_v2 (db, sql, -1, &stmt, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step (stmt);
    // A query without a row ends in SQLITE_DONE, which stays in *rc and counts as a failure for
    // the caller.
    if (*rc == SQLITE_ROW) {
      value = sqlite3_column_int64 (stmt, 0);
      *rc = SQLITE_OK;
    }
  }
  sqlite3_finalize (stmt);
  return value;
}

/* Whether db is a counts file (fresh: an empty database, which may become
 * one); the reason naming path in *error otherwise. */
bool
check_mark (sqlite3 *db, const std::string &path, bool *fresh, std::string *error)
{
  int rc;
  // SQLite does not read the file when opening it, so this first query is where a file that is no
  // database fails. The later queries are skipped after a failure, which keeps the first code in
  // rc.
  gint64 tables = query_int (db, "SELECT count(*) FROM sqlite_schema", &rc);
  gint64 id = rc == SQLITE_OK ? query_int (db, "PRAGMA application_id", &rc) : 0;
  gint64 version = rc == SQLITE_OK ? query_int (db, "PRAGMA user_version", &rc) : 0;
  if (rc != SQLITE_OK) {
    *error = path + " is not a counts file (" + sqlite3_errmsg (db) + "); it is left as it is";
    return false;
  }
  *fresh = tables == 0 && id == 0;
  // A new zero-length file has no tables and id 0, so it is fresh. A database with tables but id 0
  // belongs to something else and is refused before anything is written to it.
  if (!*fresh && (id != kApplicationId || version != kSchemaVersion)) {
    *error = path + " is not a cantilo-service counts file; it is left as it is";
    return false;
  }
  return true;
}

bool
read_counts (sqlite3 *db, std::map<std::string, guint64> *out, std::string *error)
{
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v2 (db, "SELECT name, count FROM pixel_counts", -1, &stmt, nullptr);
  // rc goes back to SQLITE_OK after each row to keep the loop going, so it ends as SQLITE_DONE or
  // as an error; a failed prepare skips the loop. Counts are added to *out, which lets sum gather
  // several files: 5 and 7 for one name give 12.
  while (rc == SQLITE_OK && (rc = sqlite3_step (stmt)) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text (stmt, 0);
    if (name)
      (*out)[reinterpret_cast<const char *> (name)] +=
          static_cast<guint64> (sqlite3_column_int64 (stmt, 1));
    rc = SQLITE_OK;
  }
  bool ok = rc == SQLITE_DONE;
  if (!ok && error)
    *error = sqlite3_errmsg (db);
  sqlite3_finalize (stmt);
  return ok;
}

} // namespace

std::unique_ptr<CountsFile>
CountsFile::open (const std::string &path, std::string *error)
{
  // The constructor is private, out of reach of std::make_unique. On the failed returns below, the
  // destructor closes whatever was opened so far.
  std::unique_ptr<CountsFile> file (new CountsFile ());
  file->path_ = path;
  /* The lock is held on the file itself for as long as it is open, and
   * released by the system however the service ends. */
  file->lock_fd_ = ::open (path.c_str (), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (file->lock_fd_ < 0) {
    *error = path + ": " + g_strerror (errno);
    return nullptr;
  }
  // fstat looks at the file that was opened, whatever path may name by now.
  struct stat st;
  if (fstat (file->lock_fd_, &st) != 0 || !S_ISREG (st.st_mode)) {
    *error = path + " is not a regular file";
    return nullptr;
  }
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting. The lock comes
  // before SQLite opens the file, so a second service is turned away before it touches the
  // database.
  if (flock (file->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? path + " is in use by another cantilo-service; each one "
                                           "needs a counts file of its own"
                                  : path + ": cannot lock: " + g_strerror (errno);
    return nullptr;
  }
  // There is no SQLITE_OPEN_CREATE, since the open above has already made the file. db_ can be set
  // even on failure; it then supplies the message and is closed by the destructor.
  if (sqlite3_open_v2 (path.c_str (), &file->db_,
                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
    *error = path + ": " + (file->db_ ? sqlite3_errmsg (file->db_) : "cannot open");
    return nullptr;
  }
  // Set before the first query, so that check_mark too waits up to 5 seconds for a busy database.
  sqlite3_busy_timeout (file->db_, 5000);
  bool fresh = false;
  if (!check_mark (file->db_, path, &fresh, error))
    return nullptr;
  std::string sql = "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;";
  if (fresh)
    sql += "BEGIN IMMEDIATE;"
           "CREATE TABLE pixel_counts (name TEXT PRIMARY KEY, count INTEGER NOT NULL);"
           "PRAGMA application_id = " + std::to_string (kApplicationId) + ";"
           "PRAGMA user_version = " + std::to_string (kSchemaVersion) + ";COMMIT;";
  char *why = nullptr;
  if (sqlite3_exec (file->db_, sql.c_str (), nullptr, nullptr, &why) != SQLITE_OK) {
    *error = path + ": " + (why ? why : "cannot write");
    sqlite3_free (why);
    // sqlite3_exec stops at the first failing statement and may leave the transaction open. With
    // none open, ROLLBACK merely fails, and that result is ignored.
    sqlite3_exec (file->db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return nullptr;
  }
  return file;
}

CountsFile::~CountsFile ()
{
  // The database is closed before the lock is given up, so another service cannot take the file
  // while this one is still finishing. Closing a descriptor also drops the process's POSIX locks
  // on that file, which SQLite uses.
  sqlite3_close (db_);
  if (lock_fd_ >= 0)
    close (lock_fd_);
}

bool
CountsFile::add (const std::map<std::string, guint64> &counts, std::string *error)
{
  if (counts.empty ())
    return true;
  sqlite3_stmt *stmt = nullptr;
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the batch.
  int rc = sqlite3_exec (db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_prepare_v2 (db_,
                             "INSERT INTO pixel_counts (name, count) VALUES (?1, ?2)"
                             " ON CONFLICT (name) DO UPDATE SET count = count + excluded.count",
                             -1, &stmt, nullptr);
  // A new name gets a row; for a known one the count grows, so 3 added to a stored 10 gives 13.
  // The first failure ends the loop.
  for (auto it = counts.begin (); rc == SQLITE_OK && it != counts.end (); ++it) {
    // SQLITE_STATIC makes no copy: the key in counts must stay alive until the statement is done
    // with it, as it does here.
    sqlite3_bind_text (stmt, 1, it->first.c_str (), -1, SQLITE_STATIC);
    sqlite3_bind_int64 (stmt, 2, static_cast<sqlite3_int64> (it->second));
    rc = sqlite3_step (stmt) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_reset (stmt);
  }
  sqlite3_finalize (stmt);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec (db_, "COMMIT", nullptr, nullptr, nullptr);
  // The message is read before ROLLBACK can replace it. Undoing the whole batch matters to
  // PixelCounts, which keeps its pending counts after a failure and sends them again; rows left
  // behind would be counted twice.
  if (rc != SQLITE_OK) {
    *error = path_ + ": " + sqlite3_errmsg (db_);
    sqlite3_exec (db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

bool
CountsFile::add_pixel_counts (const std::map<std::string, guint64> &counts)
{
  std::string why;
  if (add (counts, &why))
    return true;
  // A later failure does not replace the first one until take_error has emptied error_.
  if (error_.empty ())
    error_ = why;
  return false;
}

std::string
CountsFile::take_error ()
{
  std::string out;
  out.swap (error_);
  return out;
}

std::map<std::string, guint64>
CountsFile::pixel_counts ()
{
  std::map<std::string, guint64> out;
  // With no error string passed, a failed read goes unreported and the result holds the rows read
  // before it.
  read_counts (db_, &out, nullptr);
  return out;
}

bool
CountsFile::sum (const std::vector<std::string> &paths, std::map<std::string, guint64> *out,
                 std::string *error)
{
  // No paths give true and an empty map. After a failure *out still holds what was summed so far,
  // and a path listed twice is counted twice.
  out->clear ();
  for (const std::string &path : paths) {
    if (!g_file_test (path.c_str (), G_FILE_TEST_IS_REGULAR)) {
      *error = path + ": no such file";
      return false;
    }
    sqlite3 *db = nullptr;
    // open accepts a fresh database because it can make the table; here, read-only, it is refused.
    bool fresh = false, ok = false;
    std::string why;
    if (sqlite3_open_v2 (path.c_str (), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      *error = path + ": " + (db ? sqlite3_errmsg (db) : "cannot open");
    } else if (sqlite3_busy_timeout (db, 5000), !check_mark (db, path, &fresh, error)) {
      /* *error says why */
    } else if (fresh) {
      *error = path + " is not a cantilo-service counts file; it is left as it is";
    } else if (!read_counts (db, out, &why)) {
      *error = path + ": " + why;
    } else {
      ok = true;
    }
    // Reached on success and failure alike; the messages above were copied into *error before the
    // handle that owns their text goes.
    sqlite3_close (db);
    if (!ok)
      return false;
  }
  return true;
}

} // namespace cantilo::server
