/* The ads folder, the turn of the ads and the tracking-pixel counts. */
#include "ad-store.h"

#include <unistd.h>

#include <algorithm>

#include "cantilo-gutils.h"
#include "folder-scan.h"

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;
using cantilo::GErrorOut;
using cantilo::GUniquePtr;

// Both limits go to Folder::read_file: kMaxAdFile for the ad files a refresh reads, kMaxPicture
// for the pictures they name. AdStore::picture takes its limit from the caller instead.
constexpr gsize kMaxAdFile = 64 * 1024;
constexpr gsize kMaxPicture = 1024 * 1024;
constexpr const char *kGroup = "Ad";

// g_key_file_new hands over one reference, so this unref frees the key file on whichever return
// read_ad_file takes.
struct KeyFileDeleter {
  void operator() (GKeyFile *k) const { g_key_file_unref (k); }
};

// An absent key and a value GLib cannot decode both come back as NULL and become an empty string.
// A caller that must tell an absent key from an empty one asks g_key_file_has_key first, as
// get_size does.
std::string
get_string (GKeyFile *keys, const char *key)
{
  GCharPtr value (g_key_file_get_string (keys, kGroup, key, nullptr));
  return value ? std::string (g_strstrip (value.get ())) : std::string ();
}

bool
is_pixel_name (const std::string &name)
{
  // The empty test guards name[0]. Refusing a leading dot also rules out "." and "..".
  return !name.empty () && name[0] != '.' &&
         std::all_of (name.begin (), name.end (), [] (char c) {
           return g_ascii_isalnum (c) || c == '-' || c == '_' || c == '.';
         });
}

/* Width or Height: a whole number of pixels, 1 to 10000. */
bool
get_size (GKeyFile *keys, const char *key, gint *value, std::string *error)
{
  // An absent key leaves *value alone, at the 0 that means "not given" to read_ad_file; a bare
  // "Width=" is an error instead.
  if (!g_key_file_has_key (keys, kGroup, key, nullptr))
    return true;
  std::string text = get_string (keys, key);
  gchar *end = nullptr;
  gint64 v = g_ascii_strtoll (text.c_str (), &end, 10);
  // end stops at the first character that is no digit, so "42px" is refused at the 'p'. A number
  // too large for 64 bits is clamped by g_ascii_strtoll and fails the upper limit.
  if (text.empty () || *end != '\0' || v < 1 || v > 10000) {
    *error = std::string (key) + " is not a size in pixels: \"" + text + "\"";
    return false;
  }
  *value = static_cast<gint> (v);
  return true;
}

} // namespace

bool
png_size (const std::string &bytes, gint *width, gint *height)
{
  /* The signature, then the IHDR chunk: length, type, width, height. */
  static const char signature[] = "\x89PNG\r\n\x1a\n";
  // 24 bytes reach to the end of the height: 8 of signature, 4 of length, 4 of type, 4 of width
  // and 4 of height. be32 relies on this check when it indexes bytes 16 to 23.
  if (bytes.size () < 24 || bytes.compare (0, 8, signature, 8) != 0 ||
      bytes.compare (12, 4, "IHDR") != 0)
    return false;
  // Big-endian: 00 00 01 28 gives 256 + 40 = 296. The cast to guchar matters where char is signed:
  // a byte of 0x80 or more would be sign-extended and set the higher bits too.
  auto be32 = [&bytes] (size_t at) {
    return (static_cast<guint32> (static_cast<guchar> (bytes[at])) << 24) |
           (static_cast<guint32> (static_cast<guchar> (bytes[at + 1])) << 16) |
           (static_cast<guint32> (static_cast<guchar> (bytes[at + 2])) << 8) |
           static_cast<guint32> (static_cast<guchar> (bytes[at + 3]));
  };
  guint32 w = be32 (16), h = be32 (20);
  // A larger value would not fit the gint results, which are left untouched on failure.
  if (w == 0 || h == 0 || w > G_MAXINT32 || h > G_MAXINT32)
    return false;
  *width = static_cast<gint> (w);
  *height = static_cast<gint> (h);
  return true;
}

bool
read_ad_file (const std::string &bytes, const std::string &name, const std::string &folder,
              AdEntry *out, std::string *error)
{
  Folder opened;
  std::string why;
  if (!opened.open (folder, &why)) {
    *error = why;
    return false;
  }
  return read_ad_file (bytes, name, opened, out, error);
}

bool
read_ad_file (const std::string &bytes, const std::string &name, const Folder &folder,
              AdEntry *out, std::string *error, FolderEntry *picture_seen)
{
  *out = AdEntry ();
  out->name = name;
  std::unique_ptr<GKeyFile, KeyFileDeleter> keys (g_key_file_new ());
  GErrorOut err;
  if (!g_key_file_load_from_data (keys.get (), bytes.data (), bytes.size (), G_KEY_FILE_NONE,
                                  err.out ())) {
    *error = err.get ()->message;
    return false;
  }
  if (!g_key_file_has_group (keys.get (), kGroup)) {
    *error = "no [Ad] group";
    return false;
  }
  out->text = get_string (keys.get (), "Text");
  out->image = get_string (keys.get (), "Image");
  out->url = get_string (keys.get (), "Url");
  out->provider = get_string (keys.get (), "Provider");

  gsize n = 0;
  GUniquePtr<char *> pixels (
      g_key_file_get_string_list (keys.get (), kGroup, "Pixels", &n, nullptr));
  // Empty entries, as in "a;;b", are skipped, but one malformed name refuses the whole ad. Entries
  // are not stripped as get_string strips its values.
  for (gsize i = 0; pixels && i < n; i++) {
    std::string pixel = pixels.get ()[i];
    if (pixel.empty ())
      continue;
    if (!is_pixel_name (pixel)) {
      *error = "bad pixel name \"" + pixel + "\"";
      return false;
    }
    out->pixels.push_back (pixel);
  }

  if (!get_size (keys.get (), "Width", &out->width, error) ||
      !get_size (keys.get (), "Height", &out->height, error))
    return false;

  if (!out->image.empty ()) {
    if (!is_plain_name (out->image)) {
      *error = "Image must be a file name in the ads folder: \"" + out->image + "\"";
      return false;
    }
    // The state is taken before the bytes are read. If the picture changes in between, the older
    // time or size is on record, so the next refresh sees a difference and reads the ad again. The
    // other order could pair old bytes with the new state.
    if (picture_seen) {
      if (!folder.stat_file (out->image, picture_seen))
        *picture_seen = FolderEntry{std::string (), 0, -1};
      // Set after a failed stat too, because picture_unchanged needs the name to notice a missing
      // picture that appears later.
      picture_seen->relative = out->image;
    }
    std::string picture, why;
    if (!folder.read_file (out->image, kMaxPicture, &picture, &why)) {
      *error = "picture " + out->image + ": " + why;
      return false;
    }
    if (picture.empty ()) {
      *error = "picture " + out->image + " is empty";
      return false;
    }
    // 0 means not given here, as get_size refuses it. Each side is filled in separately: Width=200
    // alone with a 296 x 42 PNG gives 200 x 42. With both sides given the bytes need not be a PNG.
    if (out->width == 0 || out->height == 0) {
      gint w, h;
      if (!png_size (picture, &w, &h)) {
        *error = "Width and Height are needed for a picture that is not a PNG";
        return false;
      }
      if (out->width == 0)
        out->width = w;
      if (out->height == 0)
        out->height = h;
    }
  } else if (out->text.empty ()) {
    *error = "neither Text nor Image";
    return false;
  }
  return true;
}

// counts is not owned and must outlive the store, because destroying counts_ writes the pending
// counts to it. The folder is not touched before the first look.
AdStore::AdStore (std::string root, Reporter report, CountStore *counts)
    : root_ (std::move (root)), report_ (std::move (report)), counts_ (counts)
{
}

AdStore::~AdStore ()
{
  // The handlers capture this and call refresh, so the watcher has to go before the members they
  // use.
  watcher_.reset ();
}

void
AdStore::refresh ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  refresh_locked ();
}

void
AdStore::watch (FolderWatcher::Settings settings)
{
  if (root_.empty () || watcher_)
    return;
  FolderWatcher::Handlers handlers;
  /* Any change of a name in the folder (an ad or one of its pictures):
   * the folder is looked at again, which reads only what changed. */
  handlers.changed = [this] (const std::vector<FolderWatcher::Change> &) { refresh (); };
  handlers.lost = [this] { refresh (); };
  handlers.unwatched = [this] (const std::vector<std::pair<size_t, std::string>> &) {
    refresh ();
  };
  handlers.report = [this] (const std::string &line) { report_ ("ads: " + line); };
  watcher_ = std::make_unique<FolderWatcher> (std::move (handlers), settings);
  {
    // The first look opens folder_, which supplies the descriptor to watch. The lock ends before
    // the last refresh below, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock (mutex_);
    if (!tried_open_)
      refresh_locked ();
    if (folder_.is_open ()) {
      int fd = folder_.open_folder ("");
      if (fd >= 0) {
        watcher_->watch (0, std::string (), fd);
        close (fd);
      }
    }
  }
  watcher_->start ();
  /* A change between the first look and the watch is not missed. */
  refresh ();
}

void
AdStore::refresh_locked ()
{
  if (root_.empty ())
    return;
  // Opening is tried once. After a failure, later calls return at the is_open test, with no second
  // report and without counting in looks_.
  if (!tried_open_) {
    tried_open_ = true;
    std::string why;
    if (!folder_.open (root_, &why)) {
      report_ ("ads: cannot read " + why);
      return;
    }
  }
  if (!folder_.is_open ())
    return;
  looks_++;
  std::string error;
  std::vector<FolderEntry> found = folder_.scan ("", {".ad"}, false, &error);
  if (!error.empty ())
    report_ ("ads: cannot read " + error);

  std::map<std::string, FileState> next;
  for (FolderEntry &f : found) {
    auto old = files_.find (f.relative);
    // An unchanged entry is moved over as it is, unusable ones included, so a broken ad is
    // reported when it is read and not again at each look. Files the scan did not find are not
    // carried into next and are thereby forgotten.
    if (old != files_.end () && old->second.mtime_us == f.mtime_us &&
        old->second.size == f.size && picture_unchanged (old->second)) {
      next.emplace (f.relative, std::move (old->second));
      continue;
    }
    FileState state;
    state.mtime_us = f.mtime_us;
    state.size = f.size;
    std::string bytes, why;
    // Cuts the three characters of ".ad": "bread.ad" becomes "bread".
    std::string name = f.relative.substr (0, f.relative.size () - 3);
    GCharPtr shown (g_filename_display_name (f.relative.c_str ()));
    if (!folder_.read_file (f.relative, kMaxAdFile, &bytes, &why) ||
        !read_ad_file (bytes, name, folder_, &state.ad, &why, &state.picture)) {
      report_ (std::string ("ads: skipping ") + shown.get () + ": " + why);
    } else {
      state.usable = true;
      if (!state.ad.image.empty () && (state.ad.width > 296 || state.ad.height > 42))
        report_ (std::string ("ads: ") + shown.get () + ": the picture is larger than the "
                 "applet's 296 x 42 ad line; the applet will not show it");
    }
    next.emplace (f.relative, std::move (state));
  }
  files_ = std::move (next);

  // ads_ points into the nodes of files_, so it must be rebuilt under the same lock whenever
  // files_ is replaced.
  ads_.clear ();
  for (const auto &file : files_)
    if (file.second.usable)
      ads_.push_back (&file.second.ad);
}

bool
AdStore::picture_unchanged (const FileState &state) const
{
  // No name means that the ad names no picture or was refused before its picture was looked at;
  // then a change of the ad file alone decides.
  if (state.picture.relative.empty ())
    return true;
  FolderEntry now;
  // A picture that is still missing counts as unchanged if it was missing before, which the size
  // of -1 records.
  if (!folder_.stat_file (state.picture.relative, &now))
    return state.picture.size < 0;
  return now.mtime_us == state.picture.mtime_us && now.size == state.picture.size;
}

std::optional<AdEntry>
AdStore::next ()
{
  std::vector<AdEntry> one = next_ads (1);
  if (one.empty ())
    return std::nullopt;
  return std::move (one.front ());
}

std::vector<AdEntry>
AdStore::next_ads (size_t n)
{
  std::lock_guard<std::mutex> lock (mutex_);
  std::vector<AdEntry> out;
  // Stopping at ads_.size () keeps an ad from coming twice in one call and an empty store from a
  // modulo by 0. With 3 ads and turn_ at 4, n = 2 gives the ads at 1 and 2 and leaves turn_ at 6.
  // Copies are returned because a refresh invalidates the pointers.
  for (size_t i = 0; i < n && i < ads_.size (); i++)
    out.push_back (*ads_[turn_++ % ads_.size ()]);
  return out;
}

bool
AdStore::picture (const std::string &name, gsize max_size, std::string *bytes,
                  std::string *error) const
{
  std::lock_guard<std::mutex> lock (mutex_);
  // Cleared first, so that an empty *error tells "no ad names it" from a failed read. A requested
  // name reaches read_file only if it equals the image of a usable ad, which has passed
  // is_plain_name.
  error->clear ();
  for (const AdEntry *ad : ads_)
    if (!ad->image.empty () && ad->image == name)
      return folder_.read_file (name, max_size, bytes, error);
  return false;
}

bool
AdStore::count_pixel (const std::string &name)
{
  {
    // Released before counts_.add, which can wait while PixelCounts writes to its store under its
    // own mutex; handing out ads does not wait with it.
    std::lock_guard<std::mutex> lock (mutex_);
    bool named = false;
    for (const AdEntry *ad : ads_)
      named = named ||
              std::find (ad->pixels.begin (), ad->pixels.end (), name) != ad->pixels.end ();
    if (!named)
      return false;
  }
  counts_.add (name);
  return true;
}

std::vector<std::pair<std::string, guint64>>
AdStore::pixel_counts ()
{
  std::map<std::string, guint64> counts = counts_.counts ();
  {
    std::lock_guard<std::mutex> lock (mutex_);
    // emplace leaves a count that is already there alone, so this just adds the named pixels
    // without requests, at 0.
    for (const AdEntry *ad : ads_)
      for (const std::string &pixel : ad->pixels)
        counts.emplace (pixel, 0);
  }
  return {counts.begin (), counts.end ()};
}

size_t
AdStore::looks () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return looks_;
}

size_t
AdStore::ad_count () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return ads_.size ();
}

} // namespace cantilo::server
