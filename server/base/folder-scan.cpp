/* Listing and reading a served folder's files relative to the opened folder. */
#include "folder-scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace cantilo::server {

namespace {

/* Deep trees are not a library layout; the bound keeps a folder loop made
 * some other way (a bind mount) from recursing for ever. */
constexpr int kMaxDepth = 16;

// Whole microseconds, with the rest of the nanoseconds cut off: 12 s and 3456 ns give 12000003.
gint64
mtime_us_of (const struct stat &st)
{
  return static_cast<gint64> (st.st_mtim.tv_sec) * G_USEC_PER_SEC + st.st_mtim.tv_nsec / 1000;
}

// The root is the empty path, so its entries get no leading slash. With one, open_folder would see
// an empty first name and refuse the path.
std::string
join (const std::string &relative, const std::string &name)
{
  return relative.empty () ? name : relative + "/" + name;
}

/* Splits "a/b/c" into its folder "a/b" and its name "c". */
void
split_last (const std::string &relative, std::string *folder, std::string *name)
{
  // A path without a slash lies directly in the root, which open_folder takes as "".
  size_t slash = relative.rfind ('/');
  if (slash == std::string::npos) {
    folder->clear ();
    *name = relative;
  } else {
    *folder = relative.substr (0, slash);
    *name = relative.substr (slash + 1);
  }
}

} // namespace

// Refusing a leading dot keeps ".." from climbing out of the folder. A NUL is refused because
// c_str () would end there, and the system would open a shorter name than the one checked.
bool
is_plain_name (const std::string &name)
{
  return !name.empty () && name[0] != '.' && name.find ('/') == std::string::npos &&
         name.find ('\0') == std::string::npos;
}

bool
has_suffix (const std::string &name, const std::vector<std::string> &suffixes)
{
  // The length test comes first because the subtraction below would wrap for a name shorter than
  // the suffix. "SONG.LRC" against ".lrc" is compared from byte 8 - 4 = 4 and matches. An empty
  // suffix matches any name, an empty list none.
  for (const std::string &s : suffixes) {
    if (name.size () >= s.size () &&
        g_ascii_strcasecmp (name.c_str () + name.size () - s.size (), s.c_str ()) == 0)
      return true;
  }
  return false;
}

Folder::~Folder ()
{
  if (fd_ >= 0)
    close (fd_);
}

bool
Folder::open (const std::string &path, std::string *error)
{
  int fd = ::open (path.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + g_strerror (errno);
    return false;
  }
  // The earlier descriptor is given up only once the new folder is open, so a failed open leaves
  // the object as it was.
  if (fd_ >= 0)
    close (fd_);
  fd_ = fd;
  path_ = path;
  return true;
}

int
Folder::open_folder (const std::string &relative) const
{
  // Callers build their message from errno, so it is set here although no system call failed.
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  // Opening "." gives a descriptor apart from fd_, with a read position of its own. The loop and
  // the caller can close it, and several listings of the root do not disturb each other.
  int fd = openat (fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (fd >= 0 && start < relative.size ()) {
    size_t slash = relative.find ('/', start);
    if (slash == std::string::npos)
      slash = relative.size ();
    std::string name = relative.substr (start, slash - start);
    start = slash + 1;
    // An empty part is refused too: in "a//b" the second name runs from 2 to 2.
    if (!is_plain_name (name)) {
      close (fd);
      errno = ENOENT;
      return -1;
    }
    // O_NOFOLLOW covers just the last component of a path, hence one openat per name. The parent
    // is closed at each step, so at most two descriptors are open here, and errno is kept across
    // that close for the caller.
    int next = openat (fd, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    close (fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

void
Folder::walk (const std::string &relative, const std::vector<std::string> &suffixes,
              bool recursive, std::string *error, const FolderSeen &on_folder,
              const std::function<void (const std::string &relative, int fd)> &on_open,
              const std::function<bool ()> &stopped) const
{
  /* Folders still to list, opened again from the root when their turn
   * comes, so that a wide tree does not hold a descriptor per folder. */
  struct Pending {
    std::string relative;
    int depth;
  };
  // Used as a stack, so the folder queued last is listed next and folders come in no sorted order.
  std::vector<Pending> todo;
  todo.push_back ({relative, 0});
  while (!todo.empty () && !(stopped && stopped ())) {
    Pending here = std::move (todo.back ());
    todo.pop_back ();
    int fd = open_folder (here.relative);
    if (fd < 0) {
      // The first failure is kept only if the caller passes an empty string. The walk goes on with
      // the other folders either way.
      if (error && error->empty ())
        *error = join (path_, here.relative) + ": " + g_strerror (errno);
      continue;
    }
    // This comes before the listing so that a watch set in on_open also covers files that appear
    // while the folder is being read.
    if (on_open)
      on_open (here.relative, fd);
    // On success the DIR owns fd and closedir closes it; on failure fd is still ours to close.
    DIR *dir = fdopendir (fd);
    if (!dir) {
      if (error && error->empty ())
        *error = join (path_, here.relative) + ": " + g_strerror (errno);
      close (fd);
      continue;
    }
    int dfd = dirfd (dir);
    std::vector<FolderEntry> out;
    while (struct dirent *d = readdir (dir)) {
      std::string name = d->d_name;
      if (!is_plain_name (name))
        continue;
      /* A name that is neither a folder nor a matching file is never
       * looked at further. */
      bool maybe_folder = d->d_type == DT_DIR || d->d_type == DT_UNKNOWN;
      // DT_UNKNOWN counts as a possible folder because some file systems do not fill in the type.
      // fstatat below then decides.
      if (!(recursive && maybe_folder) && !has_suffix (name, suffixes))
        continue;
      struct stat st;
      // An entry removed since readdir returned it fails here and is simply left out.
      if (fstatat (dfd, name.c_str (), &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      std::string rel = join (here.relative, name);
      // The starting folder has depth 0. Folders at depth 16 are still listed, but their
      // subfolders are not queued. A folder whose name ends in a suffix is handled here and not
      // taken for a file.
      if (S_ISDIR (st.st_mode)) {
        if (recursive && here.depth < kMaxDepth)
          todo.push_back ({rel, here.depth + 1});
      } else if (S_ISREG (st.st_mode) && has_suffix (name, suffixes)) {
        out.push_back ({rel, mtime_us_of (st), static_cast<gint64> (st.st_size)});
      }
    }
    std::sort (out.begin (), out.end (), [] (const FolderEntry &a, const FolderEntry &b) {
      return a.relative < b.relative;
    });
    on_folder (here.relative, dfd, out);
    closedir (dir);
  }
}

std::vector<FolderEntry>
Folder::scan (const std::string &relative, const std::vector<std::string> &suffixes,
              bool recursive, std::string *error) const
{
  std::vector<FolderEntry> out;
  // walk hands its list over by non-const reference, so the entries can be moved out of it.
  walk (relative, suffixes, recursive, error,
        [&out] (const std::string &, int, std::vector<FolderEntry> &files) {
          for (FolderEntry &f : files)
            out.push_back (std::move (f));
        });
  // Each folder's files arrive sorted, but the folders come in stack order, so the joined list is
  // sorted again.
  std::sort (out.begin (), out.end (),
             [] (const FolderEntry &a, const FolderEntry &b) { return a.relative < b.relative; });
  return out;
}

bool
Folder::stat_file (const std::string &relative, FolderEntry *out) const
{
  std::string folder, name;
  split_last (relative, &folder, &name);
  if (!is_plain_name (name))
    return false;
  int dfd = open_folder (folder);
  if (dfd < 0)
    return false;
  struct stat st;
  // A link is described itself and so fails S_ISREG. *out is written only on success.
  bool ok = fstatat (dfd, name.c_str (), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (st.st_mode);
  close (dfd);
  if (ok) {
    out->relative = relative;
    out->mtime_us = mtime_us_of (st);
    out->size = st.st_size;
  }
  return ok;
}

namespace {

/* Reads the open file fd (closed here) as read_file does. */
bool
read_open_file (int fd, gsize max_size, std::string *contents, std::string *error)
{
  struct stat st;
  bool ok = false;
  if (fstat (fd, &st) != 0) {
    *error = g_strerror (errno);
  } else if (!S_ISREG (st.st_mode)) {
    *error = "not a regular file";
  } else if (static_cast<guint64> (st.st_size) > max_size) {
    *error = "larger than " + std::to_string (max_size) + " bytes";
  } else {
    contents->clear ();
    // The size is just a hint for the memory; the loop reads to the end of the file whatever fstat
    // said.
    contents->reserve (static_cast<size_t> (st.st_size));
    char buf[16384];
    ok = true;
    for (;;) {
      ssize_t n = read (fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0) {
        *error = g_strerror (errno);
        ok = false;
        break;
      }
      if (n == 0)
        break;
      contents->append (buf, static_cast<size_t> (n));
      // Checked again because the file can grow after fstat. On this failure, as on a read error,
      // *contents keeps what was read so far.
      if (contents->size () > max_size) {
        *error = "larger than " + std::to_string (max_size) + " bytes";
        ok = false;
        break;
      }
    }
  }
  close (fd);
  return ok;
}

} // namespace

bool
read_regular_file (const std::string &path, gsize max_size, std::string *contents,
                   std::string *error)
{
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; read_open_file then
  // rejects it as not regular.
  int fd = ::open (path.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno == ELOOP ? "is a symbolic link" : g_strerror (errno);
    return false;
  }
  return read_open_file (fd, max_size, contents, error);
}

int
Folder::open_file (const std::string &relative, std::string *error, bool *unreached) const
{
  if (unreached)
    *unreached = false;
  std::string folder, name;
  split_last (relative, &folder, &name);
  // A malformed name is the caller's mistake and no sign of a changed folder, so *unreached stays
  // false.
  if (!is_plain_name (name)) {
    *error = "not a plain file name";
    return -1;
  }
  int dfd = open_folder (folder);
  if (dfd < 0) {
    int saved = errno;
    // These three errors mean the path no longer leads there. Others, such as a lack of permission
    // or of descriptors, leave *unreached false.
    if (unreached)
      *unreached = saved == ENOENT || saved == ELOOP || saved == ENOTDIR;
    *error = saved == ELOOP || saved == ENOTDIR ? "a folder on its way is a symbolic link"
                                                : g_strerror (saved);
    return -1;
  }
  int fd = openat (dfd, name.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  int saved = errno;
  close (dfd);
  if (fd < 0) {
    if (unreached)
      *unreached = saved == ENOENT || saved == ELOOP || saved == ENOTDIR;
    *error = saved == ELOOP ? "is a symbolic link" : g_strerror (saved);
    return -1;
  }
  struct stat st;
  // The check is made on the open descriptor, so it describes the very file that is returned, even
  // if the name is replaced meanwhile.
  if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode)) {
    close (fd);
    *error = "not a regular file";
    return -1;
  }
  return fd;
}

bool
Folder::read_file (const std::string &relative, gsize max_size, std::string *contents,
                   std::string *error, bool *unreached) const
{
  int fd = open_file (relative, error, unreached);
  // read_open_file closes fd on success and failure alike, so nothing is left to close here.
  return fd >= 0 && read_open_file (fd, max_size, contents, error);
}

} // namespace cantilo::server
