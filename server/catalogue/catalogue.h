/* The catalogue: the SQLite file of songs, folder files and pixel counts.
 *
 * One file holds every song the service can answer with, the stamps of the
 * folder files they were read from, and the tracking-pixel counts.
 *
 * Songs are kept with their folded artist, title and album keys and found
 * through an index on (artist key, title key), so a lookup is an index seek
 * whatever the size of the catalogue. Each song comes from a source: a
 * kind ("folder" for a lyric file of a library folder) and a name unique
 * within that kind (the file's path), with a priority that orders versions
 * which the query cannot tell apart.
 *
 * One service writes to a catalogue; it holds a lock on the file for as
 * long as it has it open, and a second one is refused. Lookups read
 * through readers of their own (one per thread), which a writer never
 * blocks (the file is in write-ahead-log mode). A file that is not a
 * catalogue, or is damaged, is refused and never written to. */
#ifndef CANTILO_SERVICE_CATALOGUE_H
#define CANTILO_SERVICE_CATALOGUE_H

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "count-store.h"
#include "lrc-reader.h"
#include "song-matcher.h"

typedef struct sqlite3 sqlite3;
typedef struct sqlite3_stmt sqlite3_stmt;

namespace cantilo::server {

/* The kinds of songs: read from a file of a library folder, from an audio
 * file of a music folder (or the lyric file beside it), and imported from
 * a lyrics database. */
constexpr const char *kFolderSongs = "folder";
constexpr const char *kMusicSongs = "music";
constexpr const char *kImportedSongs = "lrclib";
/* Songs asked one at a time of an online lyrics database (--upstream). */
constexpr const char *kUpstreamSongs = "upstream";

/* The priorities of songs by where their lyrics come from, first the
 * lowest: when one song has lyrics from several places, a lyric file
 * beside its audio file comes before the lyrics inside an audio file,
 * those before a library folder's file, and that before an imported
 * database. */
enum SongPriority {
  kBesideAudioPriority = 0,
  kInsideAudioPriority = 1,
  kFolderPriority = 2,
  kImportedPriority = 3,
  kUpstreamPriority = 4, /* asked of an online database: after everything else */
};

/* When a file was last seen as it is: its modification time and size. */
struct FileStamp {
  gint64 mtime_us = 0;
  gint64 size = -1;
  bool operator== (const FileStamp &o) const { return mtime_us == o.mtime_us && size == o.size; }
};

/* One prepared statement, finalised with its owner. */
class Statement {
public:
  Statement () = default;
  ~Statement ();
  Statement (const Statement &) = delete;
  Statement &operator= (const Statement &) = delete;
  bool prepare (sqlite3 *db, const char *sql, std::string *error);
  sqlite3_stmt *get () const { return stmt_; }
  /* Resets it for the next use (bindings cleared). */
  void reset ();
  void finalize ();

private:
  sqlite3_stmt *stmt_ = nullptr;
};

/* What a catalogue and its readers know of damage to the file: once
 * SQLite has found it damaged (its own check at the start, or any
 * statement failing with SQLITE_CORRUPT or SQLITE_NOTADB), nothing is
 * written to it again, and the one line that says so is given to the
 * report. Shared by the catalogue and its readers, on any thread. */
class CatalogueDamage {
public:
  explicit CatalogueDamage (std::string path) : path_ (std::move (path)) {}
  /* Whether rc (of a statement on db) says the file is damaged; if so,
   * and it was not yet known, it is noted with what was being done. */
  bool note (int rc, sqlite3 *db, const std::string &doing);
  /* Notes the problems SQLite's own check found. */
  void note_problems (const std::vector<std::string> &problems);
  bool damaged () const { return damaged_.load (); }
  /* Where the line is said (once, when the damage is found; at once when
   * it is known already). */
  void set_report (std::function<void (const std::string &)> report);

private:
  void found (const std::string &why);
  const std::string path_;
  std::atomic<bool> damaged_{false};
  std::mutex mutex_; /* guards the rest */
  std::string line_;
  std::function<void (const std::string &)> report_;
};

/* A reader of the catalogue with its own read-only connection. One reader
 * serves one thread at a time. */
class CatalogueReader {
public:
  ~CatalogueReader ();
  CatalogueReader (const CatalogueReader &) = delete;
  CatalogueReader &operator= (const CatalogueReader &) = delete;

  /* The best version of the song the query names (the choice of
   * choose_version, versions in order of priority, kind and source), or
   * nothing. A copy: it stays valid whatever the catalogue does next. */
  std::optional<LyricFile> find (const SongQuery &query, std::string *error = nullptr);

  /* The tracking-pixel counts as written, by name. */
  std::map<std::string, guint64> pixel_counts ();

private:
  friend class Catalogue;
  CatalogueReader () = default;
  std::shared_ptr<CatalogueDamage> damage_;
  sqlite3 *db_ = nullptr;
  Statement find_;
  Statement pixels_;
};

class Catalogue final : public CountStore {
public:
  enum class Mode { kWrite, kReadOnly };

  /* Opens the catalogue at path, making it (and its folder) when there is
   * none. In kWrite mode the schema is made or brought up to date and the
   * file is locked against a second writer. Nothing, with a reason that
   * names the file in *error, when it is in use by another writer, is not
   * a catalogue, is damaged or is of a newer schema. With check, SQLite's
   * check of the whole file is begun (see damaged). */
  static std::unique_ptr<Catalogue> open (const std::string &path, Mode mode,
                                          std::string *error, bool check = true);

  /* "cantilo/catalogue.sqlite3" in the user's data folder ($XDG_DATA_HOME,
   * else ~/.local/share). */
  static std::string default_path ();

  /* The schema version this program writes. */
  static int schema_version ();

  ~Catalogue () override;
  Catalogue (const Catalogue &) = delete;
  Catalogue &operator= (const Catalogue &) = delete;

  const std::string &path () const { return path_; }
  /* Whether the catalogue held no songs and no files when it was opened. */
  bool was_empty () const { return was_empty_; }

  /* A reader of its own; nothing, with *error, when the file cannot be
   * opened again. */
  std::unique_ptr<CatalogueReader> open_reader (std::string *error);

  /* Every write below may be called from any thread; writes are
   * serialised on the one writing connection. A Batch makes the writes of
   * its lifetime one transaction (one commit, far fewer disk flushes);
   * without one every write is its own. */
  class Batch {
  public:
    explicit Batch (Catalogue &catalogue);
    ~Batch ();
    Batch (const Batch &) = delete;
    Batch &operator= (const Batch &) = delete;

  private:
    Catalogue &catalogue_;
    std::unique_lock<std::recursive_mutex> lock_;
  };

  /* Songs by source: put replaces the song of (kind, source). */
  void put_song (const std::string &kind, const std::string &source, int priority,
                 const LyricFile &file);
  void remove_song (const std::string &kind, const std::string &source);
  /* Removes the songs of kind whose source is prefix or starts with
   * prefix + "/". */
  void remove_songs_below (const std::string &kind, const std::string &prefix);
  /* Whether there are songs of kind whose source is prefix or below it. */
  bool has_songs_below (const std::string &kind, const std::string &prefix);
  /* Whether a file known in the folder prefix or below it has a name
   * ending, without regard to case, in one of suffixes. Read-only too. */
  bool has_files_below (const std::string &prefix, const std::vector<std::string> &suffixes);

  /* The tracks imported from a lyrics database as kind, by id with the
   * digest of what was imported, in id order; and keeping or forgetting
   * one. */
  std::vector<std::pair<gint64, guint64>> imported (const std::string &kind);
  void put_imported (const std::string &kind, gint64 id, guint64 fingerprint);
  void remove_imported (const std::string &kind, gint64 id);

  /* What an online lyrics database answered, under the song's key
   * (song_key): a record taken is stored as a song of kind upstream
   * (source: the record's id) with the time it was fetched, a miss with
   * the time it was asked; either replaces what the key held. */
  void put_upstream_song (const std::string &key, gint64 id, const LyricFile &file,
                          gint64 fetched_us);
  void put_upstream_miss (const std::string &key, gint64 asked_us);
  /* The misses asked at since_us or later, the latest first, at most
   * limit of them: (key, time asked). */
  std::vector<std::pair<std::string, gint64>> upstream_misses (gint64 since_us, size_t limit);
  struct UpstreamCounts {
    gint64 songs = 0, misses = 0;
    gint64 first_us = 0, last_us = 0; /* the first and the latest asked, 0 when none */
  };
  UpstreamCounts upstream_counts ();

  /* The stamps of the files seen in the folder dir (an absolute path),
   * by name; a file that is no usable song has a stamp too, so that it is
   * not read again while unchanged. */
  std::map<std::string, FileStamp> files_in (const std::string &dir);
  std::optional<FileStamp> file_stamp (const std::string &dir, const std::string &name);
  void put_file (const std::string &dir, const std::string &name, const FileStamp &stamp);
  void remove_file (const std::string &dir, const std::string &name);
  /* The folders at or below dir with files in the catalogue. */
  std::vector<std::string> folders_below (const std::string &dir);
  /* Forgets the files (not the songs) of dir and every folder below it. */
  void remove_files_below (const std::string &dir);

  /* The library folders whose files the catalogue holds (absolute paths),
   * and marking one as held or no longer held. */
  std::vector<std::string> library_folders ();
  void set_library_folder (const std::string &path, bool known);

  /* Adds counts to the tracking-pixel counts, in one transaction. */
  bool add_pixel_counts (const std::map<std::string, guint64> &counts) override;
  std::map<std::string, guint64> pixel_counts () override;

  struct Summary {
    gint64 songs = 0, synced = 0, files = 0, folders = 0, pixels = 0;
    gint64 with_versions = 0; /* songs (artist and title) held in more than one version */
    std::map<std::string, gint64> songs_by_kind;
  };
  Summary summary ();
  /* The number of songs; -1 when they cannot be counted (never 0 for a
   * count that failed). */
  gint64 song_count ();
  /* Whether the file was found damaged: it is then no longer written
   * (every write is refused and dropped), the log says so once through
   * the report given here, and the songs still readable are served. The
   * start looks at the whole file with SQLite's own check on a thread of
   * its own, waiting for it up to a fraction of a second. */
  bool damaged () const { return damage_->damaged (); }
  void set_damage_report (std::function<void (const std::string &)> report)
  {
    damage_->set_report (std::move (report));
  }
  /* Waits up to timeout_ms for the check begun at the start; true when
   * it is done. */
  bool wait_checked (gint64 timeout_ms);
  /* SQLite's own check of the whole file: "ok" or the problems found. */
  std::vector<std::string> integrity_problems ();

  /* The first write error since the last call, or empty. Writes that fail
   * (a full disk) are reported here instead of being thrown. */
  std::string take_error ();

private:
  Catalogue () = default;
  bool exec (const char *sql, std::string *error = nullptr);
  void note_error (const char *what);
  /* Once the file is known damaged, the writing connection takes no more
   * writes (what a batch under way holds is dropped). Under mutex_. */
  void seal_if_damaged ();
  void start_check ();
  class Guard;
  void put_upstream (const std::string &key, gint64 at_us, const gint64 *id);

  std::string path_;
  Mode mode_ = Mode::kWrite;
  int lock_fd_ = -1;
  sqlite3 *db_ = nullptr;
  bool was_empty_ = false;
  bool ready_ = false; /* opened, checked and brought up to date */
  std::recursive_mutex mutex_;
  std::shared_ptr<CatalogueDamage> damage_;
  bool sealed_ = false;
  /* The check of the whole file at the start, on a connection of its own. */
  std::thread checker_;
  sqlite3 *checker_db_ = nullptr;
  std::mutex checked_mutex_;
  std::condition_variable checked_cond_;
  bool checked_ = false;
  int batch_depth_ = 0;
  std::string error_;
  Statement put_song_, remove_song_, remove_songs_below_, files_in_, file_stamp_, put_file_,
      remove_file_, folders_below_, remove_files_below_, add_pixel_, read_pixels_, put_imported_,
      remove_imported_;
};

/* A song's lines in the catalogue's text form, "TIME\tTEXT\n" per line,
 * and back (texts hold no control characters, so neither tab nor newline). */
std::string encode_lines (const std::vector<LyricLine> &lines);
std::vector<LyricLine> decode_lines (const char *text, size_t length);

} // namespace cantilo::server

#endif
