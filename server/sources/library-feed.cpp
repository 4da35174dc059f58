/* The library folders into the catalogue. */
#include "library-feed.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include "cantilo-gutils.h"
#include "log-guard.h"
#include "music-reader.h"

namespace cantilo::server {

namespace {

/* A lyric file is a few kilobytes; anything much larger is no lyric file. */
constexpr gsize kMaxLyricFile = 1024 * 1024;
const std::vector<std::string> kLyricSuffixes = {".lrc", ".txt"};

/* What a music folder's walk lists: audio files and lyric files. */
const std::vector<std::string> &
music_folder_suffixes ()
{
  static const std::vector<std::string> all = [] {
    std::vector<std::string> s = music_suffixes ();
    s.insert (s.end (), kLyricSuffixes.begin (), kLyricSuffixes.end ());
    return s;
  }();
  return all;
}

/* The name without its last extension. */
std::string
stem_of (const std::string &name)
{
  size_t dot = name.rfind ('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
}

/* Writes are committed in batches of this many, or this often. */
constexpr int kBatchWrites = 2000;
constexpr gint64 kBatchUs = 200 * 1000;

std::string
display (const std::string &relative)
{
  cantilo::GCharPtr name (g_filename_display_name (relative.c_str ()));
  return name.get ();
}

std::string
base_name (const std::string &relative)
{
  size_t slash = relative.rfind ('/');
  return slash == std::string::npos ? relative : relative.substr (slash + 1);
}

/* Whether the file f is known with its stamp as it is now; its entry is
 * taken out of known, so that what is left there is gone. */
bool
take_known (std::map<std::string, FileStamp> *known, const FolderEntry &f)
{
  auto k = known->find (base_name (f.relative));
  if (k == known->end ())
    return false;
  bool unchanged = k->second == FileStamp{f.mtime_us, f.size};
  known->erase (k);
  return unchanged;
}

std::string
folder_part (const std::string &relative)
{
  size_t slash = relative.rfind ('/');
  return slash == std::string::npos ? std::string () : relative.substr (0, slash);
}

bool
plain_path (const std::string &relative)
{
  size_t start = 0;
  while (start <= relative.size ()) {
    size_t slash = relative.find ('/', start);
    if (slash == std::string::npos)
      slash = relative.size ();
    if (!is_plain_name (relative.substr (start, slash - start)))
      return false;
    start = slash + 1;
  }
  return true;
}

std::string
absolute (const std::string &path)
{
  char *real = realpath (path.c_str (), nullptr);
  if (!real)
    return std::string ();
  std::string out = real;
  free (real);
  return out;
}

} // namespace

LibraryFeed::LibraryFeed (Catalogue &catalogue, std::vector<std::string> folders,
                          Reporter report, FolderWatcher::Settings watch_settings,
                          std::vector<std::string> music_folders)
    : catalogue_ (catalogue), given_ (std::move (folders)),
      given_music_ (std::move (music_folders)), report_ (std::move (report)),
      watcher_ (
          FolderWatcher::Handlers{
              [this] (const std::vector<FolderWatcher::Change> &changes) { apply (changes); },
              [this] {
                for (size_t i = 0; i < roots_.size () && !stopped (); i++)
                  check_tree (i, std::string (), nullptr, nullptr);
                commit ();
              },
              [this] (const std::vector<std::pair<size_t, std::string>> &folders) {
                for (const auto &[root, relative] : folders)
                  check_tree (root, relative, nullptr, nullptr);
                commit ();
              },
              [this] (const std::string &line) { report_ ("library: " + line); }},
          watch_settings)
{
}

LibraryFeed::~LibraryFeed ()
{
  /* A look-over under way ends at the next file instead of being waited
   * for to its end. */
  stopping_ = true;
  watcher_.stop ();
  batch_.reset ();
}

bool
LibraryFeed::open (std::string *error, bool forget_others)
{
  bool ok = true;
  std::set<std::string> opened;
  std::vector<std::pair<std::string, bool>> all;
  for (const std::string &given : given_)
    all.emplace_back (given, false);
  for (const std::string &given : given_music_)
    all.emplace_back (given, true);
  for (const auto &[given, music] : all) {
    if (given.empty ())
      continue;
    auto root = std::make_unique<Root> ();
    root->music = music;
    root->path = absolute (given);
    std::string why;
    if (root->path.empty () || !root->folder.open (root->path, &why)) {
      if (why.empty ())
        why = given + ": " + g_strerror (errno);
      report_ ("library: cannot read " + display (why));
      if (ok && error)
        *error = why;
      ok = false;
      /* Its songs are kept: a folder missing for a while (not mounted) is
       * not a folder emptied. */
      opened.insert (root->path.empty () ? given : root->path);
      continue;
    }
    opened.insert (root->path);
    roots_.push_back (std::move (root));
  }
  {
    Catalogue::Batch batch (catalogue_);
    for (const std::string &known : catalogue_.library_folders ()) {
      if (!forget_others || opened.count (known))
        continue;
      catalogue_.remove_songs_below (kFolderSongs, known);
      catalogue_.remove_songs_below (kMusicSongs, known);
      catalogue_.remove_files_below (known);
      catalogue_.set_library_folder (known, false);
    }
    /* A folder that was of the other kind is read again from the start. */
    for (const auto &root : roots_) {
      const char *other = root->music ? kFolderSongs : kMusicSongs;
      if (catalogue_.has_songs_below (other, root->path)) {
        catalogue_.remove_songs_below (other, root->path);
        catalogue_.remove_files_below (root->path);
      }
    }
    for (const auto &root : roots_)
      catalogue_.set_library_folder (root->path, true);
  }
  return ok;
}

bool
LibraryFeed::stopped () const
{
  return stopping_.load () || (stop_ && stop_->load ());
}

std::string
LibraryFeed::dir_of (size_t root, const std::string &relative) const
{
  const std::string &base = roots_[root]->path;
  return relative.empty () ? base : base + "/" + relative;
}

void
LibraryFeed::commit ()
{
  batch_.reset ();
  /* A write that failed (a full disk) is said once per batch; the files
   * are looked at again at the next change or start. */
  std::string error = catalogue_.take_error ();
  if (!error.empty ())
    report_ ("catalogue: " + error);
}

void
LibraryFeed::write_step ()
{
  gint64 now = g_get_monotonic_time ();
  if (batch_ && (batch_writes_ >= kBatchWrites || now - batch_started_ > kBatchUs))
    commit ();
  if (!batch_) {
    batch_ = std::make_unique<Catalogue::Batch> (catalogue_);
    batch_writes_ = 0;
    batch_started_ = now;
  }
  batch_writes_++;
}

void
LibraryFeed::store_file (size_t root, const std::string &relative, const FolderEntry &entry)
{
  write_step ();
  files_read_++;
  std::string bytes, why;
  LyricFile file;
  std::string source = dir_of (root, relative);
  std::string name = log_text (display (relative));
  bool unreached = false;
  bool read = roots_[root]->folder.read_file (relative, kMaxLyricFile, &bytes, &why, &unreached);
  if (unreached) {
    /* Gone since it was listed, or a folder on its way was swapped for a
     * link meanwhile: it is not stamped as seen, so that the next look at
     * it (the change that did it is on its way) reads it again. */
    catalogue_.remove_song (kFolderSongs, source);
    catalogue_.remove_file (dir_of (root, folder_part (relative)), base_name (relative));
    changes_++;
    return;
  }
  if (!read || !read_lyric_file (bytes, relative, &file, &why)) {
    report_ ("library: skipping " + name + ": " + why);
    catalogue_.remove_song (kFolderSongs, source);
  } else {
    report_problems (report_, "library: " + name, file.problems);
    catalogue_.put_song (kFolderSongs, source, kFolderPriority, file);
    songs_++;
  }
  catalogue_.put_file (dir_of (root, folder_part (relative)), base_name (relative),
                       {entry.mtime_us, entry.size});
  changes_++;
}

void
LibraryFeed::forget_file (size_t root, const std::string &relative)
{
  std::string dir = dir_of (root, folder_part (relative));
  if (!catalogue_.file_stamp (dir, base_name (relative)))
    return;
  write_step ();
  catalogue_.remove_song (roots_[root]->music ? kMusicSongs : kFolderSongs,
                          dir_of (root, relative));
  catalogue_.remove_file (dir, base_name (relative));
  changes_++;
}

void
LibraryFeed::forget_tree (size_t root, const std::string &relative)
{
  watcher_.forget (root, relative);
  write_step ();
  std::string dir = dir_of (root, relative);
  catalogue_.remove_songs_below (roots_[root]->music ? kMusicSongs : kFolderSongs, dir);
  catalogue_.remove_files_below (dir);
  changes_++;
}

void
LibraryFeed::check_tree (size_t root, const std::string &relative, Progress *progress,
                         const std::function<void (const Progress &)> &on_progress)
{
  std::set<std::string> seen;
  std::string error;
  bool music = roots_[root]->music;
  roots_[root]->folder.walk (
      relative, music ? music_folder_suffixes () : kLyricSuffixes, true, &error,
      [&] (const std::string &dir_relative, int, std::vector<FolderEntry> &files) {
        std::string dir = dir_of (root, dir_relative);
        seen.insert (dir);
        if (music) {
          check_music_folder (root, dir_relative, files, progress, on_progress);
          return;
        }
        std::map<std::string, FileStamp> known = catalogue_.files_in (dir);
        for (const FolderEntry &f : files) {
          /* Stopped, the files not looked at yet are neither read nor
           * forgotten. */
          if (stopped ())
            return;
          bool unchanged = take_known (&known, f);
          if (progress)
            progress->files_seen++;
          if (!unchanged)
            store_file (root, f.relative, f);
          if (progress) {
            progress->files_read = files_read_.load ();
            progress->songs = songs_.load ();
          }
          if (on_progress && progress)
            on_progress (*progress);
        }
        for (const auto &gone : known) {
          std::string rel = dir_relative.empty () ? gone.first : dir_relative + "/" + gone.first;
          forget_file (root, rel);
        }
      },
      [&] (const std::string &dir_relative, int fd) { watcher_.watch (root, dir_relative, fd); },
      [this] { return stopped (); });
  if (!error.empty ())
    report_ ("library: cannot read " + display (error));
  /* The folders a stopped walk did not reach are not gone. */
  if (stopped ())
    return;
  for (const std::string &dir : catalogue_.folders_below (dir_of (root, relative))) {
    if (seen.count (dir))
      continue;
    for (const auto &gone : catalogue_.files_in (dir)) {
      write_step ();
      catalogue_.remove_song (music ? kMusicSongs : kFolderSongs, dir + "/" + gone.first);
      catalogue_.remove_file (dir, gone.first);
      changes_++;
    }
  }
}

void
LibraryFeed::check_file (size_t root, const std::string &relative)
{
  if (roots_[root]->music) {
    check_music_file (root, relative);
    return;
  }
  if (!has_suffix (relative, kLyricSuffixes))
    return;
  FolderEntry entry;
  if (!plain_path (relative) || !roots_[root]->folder.stat_file (relative, &entry)) {
    forget_file (root, relative);
    return;
  }
  std::optional<FileStamp> known =
      catalogue_.file_stamp (dir_of (root, folder_part (relative)), base_name (relative));
  if (!known || !(*known == FileStamp{entry.mtime_us, entry.size}))
    store_file (root, relative, entry);
}

void
LibraryFeed::store_music (size_t root, const FolderEntry &audio, const FolderEntry *beside)
{
  write_step ();
  files_read_++;
  const Folder &folder = roots_[root]->folder;
  MusicParts parts;
  parts.audio_name = base_name (audio.relative);
  bool unreached = false;
  int fd = folder.open_file (audio.relative, &parts.audio_error, &unreached);
  if (unreached) {
    /* As for a lyric file: not stamped, read again at the next look. */
    catalogue_.remove_song (kMusicSongs, dir_of (root, audio.relative));
    catalogue_.remove_file (dir_of (root, folder_part (audio.relative)), parts.audio_name);
    changes_++;
    return;
  }
  if (fd >= 0)
    parts.audio_ok =
        read_audio_file (fd, parts.audio_name, &parts.audio, &parts.audio_where, &parts.audio_error);
  if (beside) {
    parts.beside_name = base_name (beside->relative);
    bool beside_unreached = false;
    parts.beside_read = folder.read_file (beside->relative, kMaxLyricFile, &parts.beside_bytes,
                                          &parts.beside_error, &beside_unreached);
    if (beside_unreached)
      catalogue_.remove_file (dir_of (root, folder_part (beside->relative)), parts.beside_name);
  }
  LyricFile song;
  std::string where, why;
  std::string source = dir_of (root, audio.relative);
  std::string name = log_text (display (audio.relative));
  if (!music_song (parts, &song, &where, &why)) {
    report_ ("music: skipping " + name + ": " + why);
    catalogue_.remove_song (kMusicSongs, source);
  } else {
    report_problems (report_, "music: " + name, song.problems);
    catalogue_.put_song (kMusicSongs, source,
                         where == parts.beside_name ? kBesideAudioPriority : kInsideAudioPriority,
                         song);
    songs_++;
  }
  catalogue_.put_file (dir_of (root, folder_part (audio.relative)), parts.audio_name,
                       {audio.mtime_us, audio.size});
  changes_++;
}

void
LibraryFeed::check_music_folder (size_t root, const std::string &dir_relative,
                                 std::vector<FolderEntry> &files, Progress *progress,
                                 const std::function<void (const Progress &)> &on_progress,
                                 const std::string *only_stem)
{
  std::string dir = dir_of (root, dir_relative);
  std::map<std::string, FileStamp> known = catalogue_.files_in (dir);
  /* Looking at the files of one name only, the others are left as known. */
  for (auto k = known.begin (); only_stem && k != known.end ();)
    k = stem_of (k->first) == *only_stem ? std::next (k) : known.erase (k);
  /* The names (up to their last dot) whose lyric file is new, changed or
   * gone: the audio files of those names are read again. */
  std::set<std::string> lyrics_changed;
  std::set<std::string> audio_changed;
  std::vector<std::pair<std::string, FileStamp>> lyric_stamps;
  for (const FolderEntry &f : files) {
    std::string name = base_name (f.relative);
    bool unchanged = take_known (&known, f);
    if (progress)
      progress->files_seen++;
    if (unchanged)
      continue;
    if (has_suffix (name, kLyricSuffixes)) {
      lyrics_changed.insert (stem_of (name));
      lyric_stamps.emplace_back (name, FileStamp{f.mtime_us, f.size});
    } else {
      audio_changed.insert (name);
    }
  }
  std::vector<std::string> gone_lyrics;
  for (const auto &gone : known) {
    std::string relative = dir_relative.empty () ? gone.first : dir_relative + "/" + gone.first;
    if (has_suffix (gone.first, kLyricSuffixes)) {
      lyrics_changed.insert (stem_of (gone.first));
      gone_lyrics.push_back (relative);
    } else {
      forget_file (root, relative);
    }
  }
  for (const MusicFiles &m : pair_music_files (files)) {
    std::string name = base_name (m.audio.relative);
    if (audio_changed.count (name) || lyrics_changed.count (stem_of (name))) {
      if (stopped ())
        return;
      store_music (root, m.audio, m.beside ? &*m.beside : nullptr);
    }
    if (progress) {
      progress->files_read = files_read_.load ();
      progress->songs = songs_.load ();
      if (on_progress)
        on_progress (*progress);
    }
  }
  /* The lyric files are taken as they are now only once the audio files
   * of their names are read again: stopped before, they are still seen
   * as changed the next time. */
  for (const auto &[name, stamp] : lyric_stamps) {
    write_step ();
    catalogue_.put_file (dir, name, stamp);
  }
  for (const std::string &relative : gone_lyrics)
    forget_file (root, relative);
}

void
LibraryFeed::check_music_file (size_t root, const std::string &relative)
{
  if (!has_suffix (relative, music_folder_suffixes ()))
    return;
  /* A change to one file of a name can change the song of every audio
   * file of that name: the folder's files of that name are looked at. */
  std::string dir_relative = folder_part (relative);
  std::string stem = stem_of (base_name (relative));
  if (!plain_path (relative)) {
    forget_file (root, relative);
    return;
  }
  std::vector<FolderEntry> listed =
      roots_[root]->folder.scan (dir_relative, music_folder_suffixes (), false, nullptr);
  std::vector<FolderEntry> same;
  for (FolderEntry &f : listed)
    if (stem_of (base_name (f.relative)) == stem)
      same.push_back (std::move (f));
  check_music_folder (root, dir_relative, same, nullptr, nullptr, &stem);
}

void
LibraryFeed::apply (const std::vector<FolderWatcher::Change> &changes)
{
  /* Folders gone first, so that one moved to a new name is forgotten
   * under its old name before it is read under the new one. */
  std::vector<const FolderWatcher::Change *> folders;
  for (const FolderWatcher::Change &c : changes) {
    if (!c.folder)
      continue;
    int fd = plain_path (c.relative) || c.relative.empty ()
                 ? roots_[c.root]->folder.open_folder (c.relative)
                 : -1;
    if (fd < 0) {
      forget_tree (c.root, c.relative);
    } else {
      close (fd);
      folders.push_back (&c);
    }
  }
  for (const FolderWatcher::Change *c : folders)
    check_tree (c->root, c->relative, nullptr, nullptr);
  for (const FolderWatcher::Change &c : changes)
    if (!c.folder && !stopped ())
      check_file (c.root, c.relative);
  commit ();
}

void
LibraryFeed::index (const std::function<void (const Progress &)> &progress)
{
  Progress p;
  for (size_t i = 0; i < roots_.size () && !stopped (); i++)
    check_tree (i, std::string (), &p, progress);
  commit ();
  if (stopped ())
    report_ ("library: stopped reading the folders after " + std::to_string (p.files_seen) +
             " files; the rest is read at the next start");
  if (progress)
    progress (p);
}

void
LibraryFeed::watch (bool check_first)
{
  watcher_.start ([this, check_first] {
    if (check_first) {
      gint64 start = g_get_monotonic_time ();
      gint64 read_before = files_read_.load ();
      Progress p;
      for (size_t i = 0; i < roots_.size () && !stopped (); i++)
        check_tree (i, std::string (), &p, nullptr);
      commit ();
      char seconds[32];
      g_snprintf (seconds, sizeof seconds, "%.1f",
                  static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC);
      std::string read = std::to_string (files_read_.load () - read_before) + " of them read";
      if (stopped ())
        report_ ("library: stopped looking over the folders after " +
                 std::to_string (p.files_seen) + " files in " + seconds + " s, " + read +
                 "; the rest is looked at the next start");
      else
        report_ ("library: looked over " + std::to_string (p.files_seen) + " files in " +
                 seconds + " s, " + read);
    }
    std::lock_guard<std::mutex> lock (checked_mutex_);
    checked_ = true;
    checked_cond_.notify_all ();
  });
}

bool
LibraryFeed::wait_checked (gint64 timeout_ms)
{
  std::unique_lock<std::mutex> lock (checked_mutex_);
  return checked_cond_.wait_for (lock, std::chrono::milliseconds (timeout_ms),
                                 [this] { return checked_; });
}

} // namespace cantilo::server
