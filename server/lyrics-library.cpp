/* The library folder and its songs. */
#include "lyrics-library.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "cantilo-gutils.h"
#include "folder-scan.h"
#include "log-guard.h"

namespace cantilo::server {

namespace {

/* A lyric file is a few kilobytes; anything much larger is no lyric file. */
constexpr gsize kMaxLyricFile = 1024 * 1024;

std::string
display (const std::string &relative)
{
  cantilo::GCharPtr name (g_filename_display_name (relative.c_str ()));
  return name.get ();
}

} // namespace

LyricsLibrary::LyricsLibrary (std::string root, Reporter report)
    : root_ (std::move (root)), report_ (std::move (report))
{
}

// Builds a new map from what the scan finds, so a file that is gone drops out simply by not being
// carried over. An empty root_ means no library, and entries_ stays as it is.
void
LyricsLibrary::refresh ()
{
  if (root_.empty ())
    return;
  std::string error;
  std::vector<FolderEntry> found = scan_folder (root_, {".lrc", ".txt"}, true, &error);
  if (!error.empty ())
    report_ ("library: cannot read " + display (error));

  std::map<std::string, Entry> next;
  for (FolderEntry &f : found) {
    auto old = entries_.find (f.relative);
    // Same time and size: the parsed song is moved across and the file is not read again.
    if (old != entries_.end () && old->second.mtime_us == f.mtime_us &&
        old->second.size == f.size) {
      next.emplace (f.relative, std::move (old->second));
      continue;
    }
    Entry entry;
    entry.mtime_us = f.mtime_us;
    entry.size = f.size;
    std::string bytes, why;
    std::string name = display (f.relative);
    if (!read_regular_file (f.path, kMaxLyricFile, &bytes, &why) ||
        !read_lyric_file (bytes, f.relative, &entry.file, &why)) {
      report_ ("library: skipping " + name + ": " + why);
    } else {
      report_problems (report_, "library: " + name, entry.file.problems);
      entry.usable = true;
      entry.key = song_key (entry.file.artist, entry.file.title);
    }
    // A file that could not be read or parsed is kept too, with usable unset, so that it is
    // reported once and not at each refresh until its time or size changes.
    next.emplace (f.relative, std::move (entry));
  }
  // Pointers handed out by find() earlier are invalid from here on, even for unchanged files, as
  // their entries were moved into new ones.
  entries_ = std::move (next);
}

const LyricFile *
LyricsLibrary::lookup (const SongQuery &query, std::string *relative)
{
  std::string key = song_key (query.artist, query.title);
  std::vector<const LyricFile *> candidates;
  std::vector<const std::string *> names;
  for (const auto &[rel, entry] : entries_) {
    if (entry.usable && entry.key == key) {
      candidates.push_back (&entry.file);
      names.push_back (&rel);
    }
  }
  const LyricFile *best = choose_version (candidates, query);
  // The chosen version is traced back to its path by address; *relative is left alone when nothing
  // matches.
  for (size_t i = 0; best && i < candidates.size (); i++)
    if (candidates[i] == best)
      *relative = *names[i];
  return best;
}

bool
LyricsLibrary::unchanged_on_disk (const std::string &relative) const
{
  // relative must be a key of entries_, as at() throws otherwise; find() passes the one lookup()
  // just gave.
  const Entry &entry = entries_.at (relative);
  struct stat st;
  std::string path = root_ + "/" + relative;
  // lstat does not follow links, so a symbolic link put in the file's place counts as a change.
  if (lstat (path.c_str (), &st) != 0 || !S_ISREG (st.st_mode))
    return false;
  gint64 mtime_us = static_cast<gint64> (st.st_mtim.tv_sec) * G_USEC_PER_SEC +
                    st.st_mtim.tv_nsec / 1000;
  return mtime_us == entry.mtime_us && st.st_size == entry.size;
}

// A hit costs one lstat, a miss a scan of the folder. The result is null if the second lookup
// fails too, and otherwise points into entries_, good only until the next refresh().
const LyricFile *
LyricsLibrary::find (const SongQuery &query)
{
  std::string relative;
  const LyricFile *file = lookup (query, &relative);
  if (file && unchanged_on_disk (relative))
    return file;
  /* A miss, or a song whose file changed: look at the folder again. */
  refresh ();
  return lookup (query, &relative);
}

size_t
LyricsLibrary::song_count () const
{
  size_t n = 0;
  for (const auto &entry : entries_)
    n += entry.second.usable ? 1 : 0;
  return n;
}

} // namespace cantilo::server
