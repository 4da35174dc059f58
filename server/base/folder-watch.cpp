/* Folder watching on inotify. */
#include "folder-watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cantilo::server {

namespace {

// IN_ONLYDIR makes adding a watch fail on anything but a folder. IN_EXCL_UNLINK ends events for
// files already unlinked but still held open.
constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR | IN_EXCL_UNLINK;

// The slash test keeps siblings apart: for the folder "a/b", "a/b/c" is below it but "a/bc" is
// not. An empty folder is the root and holds everything.
bool
is_below (const std::string &relative, const std::string &folder)
{
  return folder.empty () || relative == folder ||
         (relative.size () > folder.size () && relative.compare (0, folder.size (), folder) == 0 &&
          relative[folder.size ()] == '/');
}

std::string
system_limit ()
{
  // If the file cannot be read, text stays null, which g_free accepts, and "?" goes into the
  // message.
  gchar *text = nullptr;
  std::string out = "?";
  if (g_file_get_contents ("/proc/sys/fs/inotify/max_user_watches", &text, nullptr, nullptr))
    out = g_strstrip (text);
  g_free (text);
  return out;
}

} // namespace

FolderWatcher::FolderWatcher (Handlers handlers, Settings settings)
    : handlers_ (std::move (handlers)), settings_ (settings)
{
  // A failure here leaves fd_ at -1. watch () then records each folder as unwatched, and run ()
  // serves them by the periodic fallback.
  fd_ = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
  if (pipe2 (wake_, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_[0] = wake_[1] = -1;
}

FolderWatcher::~FolderWatcher ()
{
  // The thread must have ended before the descriptors it polls are closed.
  stop ();
  if (fd_ >= 0)
    close (fd_);
  for (int fd : wake_)
    if (fd >= 0)
      close (fd);
}

// Keeps two maps that mirror each other, watches_ from folder to watch descriptor and folders_
// back again, and puts a folder that gets no watch into unwatched_. Both maps and the set are
// guarded by mutex_, since the thread reads them too.
bool
FolderWatcher::watch (size_t root, const std::string &relative, int fd)
{
  std::lock_guard<std::mutex> lock (mutex_);
  auto key = std::make_pair (root, relative);
  int wd = -1;
  int error = 0;
  // A max_watches of 0 sets no limit of its own. At the limit a folder already in watches_ may
  // still be renewed, as it takes no new place.
  if (fd_ < 0) {
    error = ENOSYS;
  } else if (settings_.max_watches && watches_.size () >= settings_.max_watches &&
             !watches_.count (key)) {
    error = ENOSPC;
  } else {
    /* The descriptor's own entry in /proc names the very folder opened. */
    std::string self = "/proc/self/fd/" + std::to_string (fd);
    wd = inotify_add_watch (fd_, self.c_str (), kMask);
    error = errno;
  }
  if (wd < 0) {
    unwatched_.insert (key);
    // The first reason is kept until report_watch_state clears it, once no folder is left
    // unwatched.
    if (limit_reason_.empty ())
      limit_reason_ = error == ENOSPC ? "the system's limit of inotify watches "
                                        "(fs.inotify.max_user_watches = " + system_limit () +
                                            ") is reached"
                                      : g_strerror (error);
    return false;
  }
  unwatched_.erase (key);
  // Another folder now stands under this name. Events still arriving for the old descriptor find
  // no entry in folders_ and are dropped.
  auto old = watches_.find (key);
  if (old != watches_.end () && old->second != wd)
    folders_.erase (old->second);
  /* The same folder seen under a new name (it was moved) keeps its watch. */
  auto known = folders_.find (wd);
  // inotify returns the same descriptor for a folder it already watches, so the old name must go
  // or two names would share one watch.
  if (known != folders_.end () && known->second != key)
    watches_.erase (known->second);
  folders_[wd] = key;
  watches_[key] = wd;
  return true;
}

void
FolderWatcher::forget (size_t root, const std::string &relative)
{
  std::lock_guard<std::mutex> lock (mutex_);
  for (auto it = watches_.begin (); it != watches_.end ();) {
    if (it->first.first == root && is_below (it->first.second, relative)) {
      // Removing a watch queues an IN_IGNORED event; with the entry gone from folders_,
      // read_events passes over it.
      inotify_rm_watch (fd_, it->second);
      folders_.erase (it->second);
      it = watches_.erase (it);
    } else {
      ++it;
    }
  }
  for (auto it = unwatched_.begin (); it != unwatched_.end ();)
    it = it->first == root && is_below (it->second, relative) ? unwatched_.erase (it) : ++it;
}

size_t
FolderWatcher::watch_count () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return watches_.size ();
}

size_t
FolderWatcher::unwatched_count () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return unwatched_.size ();
}

void
FolderWatcher::start (std::function<void ()> on_start)
{
  if (thread_.joinable ())
    return;
  thread_ = std::thread ([this, on_start] { run (on_start); });
}

void
FolderWatcher::stop ()
{
  if (!thread_.joinable ())
    return;
  char byte = 1;
  // The byte makes the pipe readable and so wakes the poll in run (), which may be waiting without
  // a timeout.
  while (write (wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join ();
}

void
FolderWatcher::report_watch_state ()
{
  std::string line;
  {
    // The line is built under the lock but reported after it is released, so the handler may call
    // back into the watcher. limit_reported_ gives one line when folders become unwatched and one
    // when none is left, not one per round.
    std::lock_guard<std::mutex> lock (mutex_);
    if (!unwatched_.empty () && !limit_reported_) {
      limit_reported_ = true;
      line = "cannot watch " + std::to_string (unwatched_.size ()) + " folder(s) (" +
             limit_reason_ + "); changes in them are seen within " +
             std::to_string (settings_.fallback_ms / 1000) +
             " s instead of at once. Raising fs.inotify.max_user_watches lets every folder "
             "be watched.";
    } else if (unwatched_.empty () && limit_reported_) {
      limit_reported_ = false;
      limit_reason_.clear ();
      line = "every folder is watched again";
    }
  }
  if (!line.empty () && handlers_.report)
    handlers_.report (line);
}

void
FolderWatcher::read_events (std::set<Change> *pending, bool *lost)
{
  alignas (struct inotify_event) char buf[65536];
  // The descriptor does not block, so the queue is emptied until read fails with EAGAIN.
  for (;;) {
    ssize_t n = read (fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    std::lock_guard<std::mutex> lock (mutex_);
    for (char *p = buf; p < buf + n;) {
      auto *event = reinterpret_cast<struct inotify_event *> (p);
      // Events vary in length: len counts the name with its NUL padding and is 0 when there is no
      // name.
      p += sizeof (struct inotify_event) + event->len;
      // The kernel dropped events, so the list is incomplete. This event belongs to no folder and
      // must be caught before the lookup.
      if (event->mask & IN_Q_OVERFLOW) {
        *lost = true;
        continue;
      }
      auto folder = folders_.find (event->wd);
      if (folder == folders_.end ())
        continue;
      const auto [root, dir] = folder->second;
      // The kernel has already removed this watch, for instance because the folder was deleted, so
      // only the maps need clearing.
      if (event->mask & IN_IGNORED) {
        watches_.erase (folder->second);
        folders_.erase (folder);
        continue;
      }
      if (event->len == 0) {
        /* The folder itself was removed or moved: look at it again. */
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
          pending->insert ({root, dir, true});
        continue;
      }
      std::string name = event->name;
      // Equal changes merge in the set, so many writes to one file make one entry.
      pending->insert ({root, dir.empty () ? name : dir + "/" + name,
                        (event->mask & IN_ISDIR) != 0});
    }
  }
}

void
FolderWatcher::run (std::function<void ()> on_start)
{
  // Runs on the watcher's thread, so folders it could not watch are already in the first report.
  if (on_start)
    on_start ();
  report_watch_state ();

  std::set<Change> pending;
  bool lost = false;
  gint64 first = 0, last = 0;
  gint64 next_fallback = g_get_monotonic_time () / 1000 + settings_.fallback_ms;
  for (;;) {
    gint64 now = g_get_monotonic_time () / 1000;
    int timeout = -1;
    // A batch is due once things are quiet for settle_ms, but no later than longest_ms after its
    // first change. With 200 and 1000, a first change at 0 and a last at 900 give min (1100, 1000)
    // = 1000.
    if (!pending.empty () || lost)
      timeout = static_cast<int> (
          std::max<gint64> (0, std::min (last + settings_.settle_ms, first + settings_.longest_ms) - now));
    if (unwatched_count () > 0) {
      int until = static_cast<int> (std::max<gint64> (0, next_fallback - now));
      timeout = timeout < 0 ? until : std::min (timeout, until);
    }
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = poll (fds, 2, timeout); /* a missing inotify (-1) is passed over */
    if (n < 0 && errno != EINTR)
      break;
    // Looked at before the events, so a stop ends the loop without delivering what is pending.
    if (fds[1].revents & POLLIN)
      break;
    now = g_get_monotonic_time () / 1000;
    if (fd_ >= 0 && (fds[0].revents & POLLIN)) {
      bool was_empty = pending.empty () && !lost;
      read_events (&pending, &lost);
      if (was_empty && (!pending.empty () || lost))
        first = now;
      last = now;
    }
    if ((!pending.empty () || lost) &&
        (now >= last + settings_.settle_ms || now >= first + settings_.longest_ms)) {
      // After a loss the pending changes are only part of the story, so they are dropped and the
      // lost handler is called instead.
      if (lost) {
        lost = false;
        pending.clear ();
        if (handlers_.lost)
          handlers_.lost ();
      } else {
        // Handlers run without mutex_ held, so they may call watch () and forget ().
        std::vector<Change> batch (pending.begin (), pending.end ());
        pending.clear ();
        if (handlers_.changed)
          handlers_.changed (batch);
      }
      report_watch_state ();
    }
    if (unwatched_count () > 0 && now >= next_fallback) {
      std::vector<std::pair<size_t, std::string>> folders;
      {
        std::lock_guard<std::mutex> lock (mutex_);
        folders.assign (unwatched_.begin (), unwatched_.end ());
      }
      if (handlers_.unwatched)
        handlers_.unwatched (folders);
      report_watch_state ();
      // Counted from the end of the handler, so a slow one does not make the next round due at
      // once.
      next_fallback = g_get_monotonic_time () / 1000 + settings_.fallback_ms;
    } else if (unwatched_count () == 0) {
      // While everything is watched the deadline moves along, so a folder that later fails waits a
      // full interval.
      next_fallback = now + settings_.fallback_ms;
    }
  }
}

} // namespace cantilo::server
