/* Watching folders for changes with inotify, on a thread of its own.
 *
 * Each watched folder costs one inotify watch (files are not watched one
 * by one), added on the folder's open descriptor, so a watch is always on
 * the folder that was opened, never on whatever a path names later.
 * Changes are gathered for a moment (a file being written sends many) and
 * handed over in one batch, within a fraction of a second.
 *
 * When the system's limit of watches is reached, the folders left over are
 * looked at every fallback interval instead (and the user is told once). */
#ifndef CANTILO_SERVICE_FOLDER_WATCH_H
#define CANTILO_SERVICE_FOLDER_WATCH_H

#include <glib.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace cantilo::server {

class FolderWatcher {
public:
  /* A changed name: root is the index the caller gave the watched tree,
   * relative the name's path below it; folder when it is (or was) a
   * folder. */
  struct Change {
    size_t root = 0;
    std::string relative;
    bool folder = false;
    bool operator< (const Change &o) const
    {
      return std::tie (root, relative, folder) < std::tie (o.root, o.relative, o.folder);
    }
  };

  struct Handlers {
    /* A batch of changes, in name order. */
    std::function<void (const std::vector<Change> &)> changed;
    /* Events were lost (the kernel's queue overflowed): every watched
     * tree must be looked at again. */
    std::function<void ()> lost;
    /* The folders that have no watch, to be looked at now (every fallback
     * interval while there are any). */
    std::function<void (const std::vector<std::pair<size_t, std::string>> &)> unwatched;
    /* A line for the log (limit reached, or every folder watched again). */
    std::function<void (const std::string &)> report;
  };

  struct Settings {
    gint64 settle_ms = 100;      /* quiet time before a batch is handed over */
    gint64 longest_ms = 400;     /* a batch never waits longer than this */
    gint64 fallback_ms = 30000;  /* interval for the folders without a watch */
    size_t max_watches = 0;      /* 0: as many as the system allows */
  };

  FolderWatcher (Handlers handlers, Settings settings);
  ~FolderWatcher ();
  FolderWatcher (const FolderWatcher &) = delete;
  FolderWatcher &operator= (const FolderWatcher &) = delete;

  /* Whether inotify is available at all. */
  bool ok () const { return fd_ >= 0; }

  /* Watches the folder open at fd, known as (root, relative). Thread-safe.
   * False when no watch can be had; the folder is then looked at through
   * the fallback. */
  bool watch (size_t root, const std::string &relative, int fd);

  /* Stops watching (root, relative) and every folder below it. */
  void forget (size_t root, const std::string &relative);

  /* Starts the thread; handlers are called on it, first on_start. */
  void start (std::function<void ()> on_start = nullptr);
  /* Stops the thread (the handler running is finished first). */
  void stop ();

  size_t watch_count () const;
  size_t unwatched_count () const;

private:
  void run (std::function<void ()> on_start);
  void read_events (std::set<Change> *pending, bool *lost);
  void report_watch_state ();

  Handlers handlers_;
  Settings settings_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<int, std::pair<size_t, std::string>> folders_;           /* by watch */
  std::map<std::pair<size_t, std::string>, int> watches_;            /* by folder */
  std::set<std::pair<size_t, std::string>> unwatched_;
  bool limit_reported_ = false;
  std::string limit_reason_;
};

} // namespace cantilo::server

#endif
