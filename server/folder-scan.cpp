/* Listing and reading the files of the library and ads folders. */
#include "folder-scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gio/gio.h>

#include "cantilo-gutils.h"

namespace cantilo::server {

namespace {

// Compares only the tail of the name, without regard to ASCII case: for "Song.LRC" and ".lrc" the
// comparison starts at 8 - 4 = 4. The size test comes first because a suffix longer than the name
// would put the pointer before its start. An empty list matches nothing.
bool
has_suffix (const std::string &name, const std::vector<std::string> &suffixes)
{
  for (const std::string &s : suffixes) {
    if (name.size () >= s.size () &&
        g_ascii_strcasecmp (name.c_str () + name.size () - s.size (), s.c_str ()) == 0)
      return true;
  }
  return false;
}

// Appends the matches of one folder to out, unsorted, and calls itself for sub-folders with depth
// + 1. relative is empty for root itself, which keeps a leading "/" out of the entries' relative
// paths.
void
scan_into (const std::string &root, const std::string &relative,
           const std::vector<std::string> &suffixes, bool recursive,
           std::vector<FolderEntry> *out, std::string *error, int depth)
{
  /* Deep trees are not a library layout; the bound keeps a folder loop
   * made some other way (a bind mount) from recursing for ever. */
  if (depth > 16)
    return;

  std::string dir = relative.empty () ? root : root + "/" + relative;
  auto file = GRefPtr<GFile>::adopt (g_file_new_for_path (dir.c_str ()));
  GErrorOut err;
  // With NOFOLLOW a link is reported as a link, not as its target, so it fails both type tests
  // below.
  auto enumerator = GRefPtr<GFileEnumerator>::adopt (g_file_enumerate_children (
      file.get (),
      G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE ","
      G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_TIME_MODIFIED ","
      G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC,
      G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, err.out ()));
  if (!enumerator) {
    // An empty string means nothing was reported yet, so the caller has to pass one in to learn of
    // a failure.
    if (error && error->empty ())
      *error = dir + ": " + err.get ()->message;
    return;
  }

  for (;;) {
    GErrorOut next_err;
    auto info = GRefPtr<GFileInfo>::adopt (
        g_file_enumerator_next_file (enumerator.get (), nullptr, next_err.out ()));
    if (!info)
      break;
    const char *name = g_file_info_get_name (info.get ());
    if (!name || !is_plain_name (name))
      continue;
    std::string rel = relative.empty () ? std::string (name) : relative + "/" + name;
    GFileType type = g_file_info_get_file_type (info.get ());
    if (type == G_FILE_TYPE_DIRECTORY) {
      if (recursive)
        scan_into (root, rel, suffixes, recursive, out, error, depth + 1);
      continue;
    }
    if (type != G_FILE_TYPE_REGULAR || !has_suffix (name, suffixes))
      continue;
    FolderEntry entry;
    entry.relative = rel;
    entry.path = root + "/" + rel;
    entry.size = g_file_info_get_size (info.get ());
    // Seconds are widened to 64 bits before scaling, then the microsecond part is added: 12 s and
    // 345678 us give 12345678.
    entry.mtime_us =
        static_cast<gint64> (g_file_info_get_attribute_uint64 (info.get (),
                                                               G_FILE_ATTRIBUTE_TIME_MODIFIED)) *
            G_USEC_PER_SEC +
        g_file_info_get_attribute_uint32 (info.get (), G_FILE_ATTRIBUTE_TIME_MODIFIED_USEC);
    out->push_back (std::move (entry));
  }
}

} // namespace

std::vector<FolderEntry>
scan_folder (const std::string &root, const std::vector<std::string> &suffixes, bool recursive,
             std::string *error)
{
  std::vector<FolderEntry> out;
  scan_into (root, std::string (), suffixes, recursive, &out, error, 0);
  // Enumeration order is not defined, so sorting makes the result repeatable. The order is
  // bytewise: "B.lrc" comes before "a.lrc".
  std::sort (out.begin (), out.end (), [] (const FolderEntry &a, const FolderEntry &b) {
    return a.relative < b.relative;
  });
  return out;
}

bool
read_regular_file (const std::string &path, gsize max_size, std::string *contents,
                   std::string *error)
{
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type test below then
  // rejects it.
  int fd = open (path.c_str (), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno == ELOOP ? "is a symbolic link" : g_strerror (errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  // Asking the descriptor, not the path, ensures that the file tested is the one read, even if the
  // path is replaced meanwhile.
  if (fstat (fd, &st) != 0) {
    *error = g_strerror (errno);
  } else if (!S_ISREG (st.st_mode)) {
    *error = "not a regular file";
  } else if (static_cast<guint64> (st.st_size) > max_size) {
    *error = "larger than " + std::to_string (max_size) + " bytes";
  } else {
    // Earlier failures leave *contents untouched; a failure inside the loop leaves the bytes read
    // so far.
    contents->clear ();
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
      // The file may grow after fstat, so the limit is tested again after each block; exactly
      // max_size bytes still pass.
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

// A NUL inside the string would cut the name short in calls taking a C string.
bool
is_plain_name (const std::string &name)
{
  return !name.empty () && name[0] != '.' && name.find ('/') == std::string::npos &&
         name.find ('\0') == std::string::npos;
}

} // namespace cantilo::server
