/* The library folders feeding the catalogue.
 *
 * Every .lrc and .txt file
 * below the folders becomes a song of kind "folder" whose source is the
 * file's path. A file is read when it is new or its modification time or
 * size changed, and never otherwise; files removed, and folders no longer
 * given, are forgotten.
 *
 * index() walks the folders on the calling thread; watch() then keeps the
 * catalogue current from the folders' changes on a thread of its own,
 * after looking over the folders once in the background when asked to
 * (a start with an existing catalogue). Folders are opened once and read
 * relative to the opened folder without following links. */
#ifndef CANTILO_SERVICE_LIBRARY_FEED_H
#define CANTILO_SERVICE_LIBRARY_FEED_H

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "folder-scan.h"
#include "folder-watch.h"

namespace cantilo::server {

class LibraryFeed {
public:
  /* report receives one line per file read with problems or skipped, and
   * the watching's notes; it is called on the thread doing the work. */
  using Reporter = std::function<void (const std::string &)>;
  /* progress is called after every file looked at during index(). */
  struct Progress {
    gint64 files_seen = 0, files_read = 0, songs = 0;
  };

  /* folders are library folders (lyric files); music_folders are music
   * folders, whose audio files are the songs, with the lyrics in a lyric
   * file of the same name beside them or inside them (music-reader.h). A
   * folder is of one kind at a time: given as the other kind, it is read
   * again from the start. */
  LibraryFeed (Catalogue &catalogue, std::vector<std::string> folders, Reporter report,
               FolderWatcher::Settings watch_settings = {},
               std::vector<std::string> music_folders = {});
  ~LibraryFeed ();
  LibraryFeed (const LibraryFeed &) = delete;
  LibraryFeed &operator= (const LibraryFeed &) = delete;

  /* Opens the folders (a folder that cannot be opened is reported and
   * passed over; false then, with the first one in *error) and, with
   * forget_others, forgets the songs of folders the catalogue holds but
   * that are not given. */
  bool open (std::string *error, bool forget_others = true);

  /* Brings the catalogue up to date with the folders, on this thread. */
  void index (const std::function<void (const Progress &)> &progress = nullptr);

  /* Starts keeping the catalogue current; with check_first the folders
   * are first looked over (as index() does) on the watching thread. */
  void watch (bool check_first);
  /* Waits until the first look-over of watch() is done; true when it is. */
  bool wait_checked (gint64 timeout_ms);

  /* Once *stop is set (from any thread, a signal handler too), index()
   * and the look-over stop at the next file: what they stored stays, and
   * what they had not looked at yet is looked at the next time. The feed
   * stops so by itself when it is destroyed. */
  void stop_when (const std::atomic<bool> *stop) { stop_ = stop; }

  /* Counts of files looked at and read since the feed was made. */
  gint64 files_read () const { return files_read_.load (); }
  gint64 changes_applied () const { return changes_.load (); }
  gint64 songs_stored () const { return songs_.load (); }
  size_t watch_count () const { return watcher_.watch_count (); }

private:
  struct Root {
    std::string path; /* absolute, as the catalogue knows it */
    Folder folder;
    bool music = false; /* a music folder */
  };

  std::string dir_of (size_t root, const std::string &relative) const;
  void check_tree (size_t root, const std::string &relative, Progress *progress,
                   const std::function<void (const Progress &)> &on_progress);
  void check_file (size_t root, const std::string &relative);
  void store_file (size_t root, const std::string &relative, const FolderEntry &entry);
  void forget_file (size_t root, const std::string &relative);
  void store_music (size_t root, const FolderEntry &audio, const FolderEntry *beside);
  void check_music_folder (size_t root, const std::string &dir_relative,
                           std::vector<FolderEntry> &files, Progress *progress,
                           const std::function<void (const Progress &)> &on_progress,
                           const std::string *only_stem = nullptr);
  void check_music_file (size_t root, const std::string &relative);
  void forget_tree (size_t root, const std::string &relative);
  void apply (const std::vector<FolderWatcher::Change> &changes);
  bool stopped () const;
  void write_step ();
  void commit ();

  Catalogue &catalogue_;
  std::vector<std::string> given_, given_music_;
  std::vector<std::unique_ptr<Root>> roots_;
  Reporter report_;
  FolderWatcher watcher_;
  std::unique_ptr<Catalogue::Batch> batch_;
  int batch_writes_ = 0;
  gint64 batch_started_ = 0;
  std::atomic<gint64> files_read_{0};
  std::atomic<gint64> changes_{0};
  std::atomic<gint64> songs_{0};
  const std::atomic<bool> *stop_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex checked_mutex_;
  std::condition_variable checked_cond_;
  bool checked_ = false;
};

} // namespace cantilo::server

#endif
