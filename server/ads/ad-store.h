/* The ads folder: its ads, their turn, and the pictures they name.
 *
 * Each ad is one key file NAME.ad in the folder:
 *
 *   [Ad]
 *   Text=Fresh bread every morning      text of a text ad
 *   Image=lantern.png                   picture in the same folder (image ad)
 *   Width=296                           picture size; read from a PNG's
 *   Height=42                           header when not given
 *   Url=http://example.org/             link opened when the ad is tapped
 *   Provider=sample                     sent as the ad's provider
 *   Pixels=lantern-shown;lantern-tap    names of its tracking pixels
 *
 * An ad needs a text or a picture; with both it is an image ad. Pixel
 * names are letters, digits, '-', '_' and '.'; the service counts the
 * requests of each. The folder is opened once and read relative to it
 * without following links; once watched, a change in it is picked up
 * within a second, so ads can be added, changed and removed while the
 * service runs. An ad is read again when its file changes, and when the
 * picture it names appears, changes or goes. Every operation is
 * thread-safe. */
#ifndef CANTILO_SERVICE_AD_STORE_H
#define CANTILO_SERVICE_AD_STORE_H

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "folder-scan.h"
#include "folder-watch.h"
#include "pixel-counts.h"

namespace cantilo::server {

class CountStore;

struct AdEntry {
  std::string name; /* file name without ".ad" */
  std::string text, image, url, provider;
  gint width = 0, height = 0;
  std::vector<std::string> pixels;
};

/* The size of a PNG picture from its header; false when bytes are no PNG. */
bool png_size (const std::string &bytes, gint *width, gint *height);

/* Reads one ad file. Pictures are looked up in folder. False, with the
 * reason in *error, when the ad has neither text nor a usable picture or a
 * value is malformed. With picture, the picture the ad names is given as
 * it was just before it was read: its name, modification time and size (a
 * size of -1 when it was missing; no name when the ad names none). */
bool read_ad_file (const std::string &bytes, const std::string &name, const Folder &folder,
                   AdEntry *out, std::string *error, FolderEntry *picture = nullptr);
bool read_ad_file (const std::string &bytes, const std::string &name, const std::string &folder,
                   AdEntry *out, std::string *error);

class AdStore {
public:
  using Reporter = std::function<void (const std::string &)>;
  /* An empty root is a store without ads. Pixel counts are written to
   * counts (the catalogue or a counts file) when one is given, and kept in
   * memory otherwise. */
  AdStore (std::string root, Reporter report, CountStore *counts = nullptr);
  ~AdStore ();

  /* Looks at the folder again: reads new and changed ad files, forgets
   * removed ones. The first call opens the folder. */
  void refresh ();

  /* Keeps the ads current from the folder's changes, on a thread of its
   * own; report is then called on that thread. */
  void watch (FolderWatcher::Settings settings = {});

  /* The next ad in turn (ads in file name order, one after the other), or
   * nothing when there is none. */
  std::optional<AdEntry> next ();
  /* The next n ads in turn (fewer when there are fewer ads). */
  std::vector<AdEntry> next_ads (size_t n);

  /* The bytes of the picture called name, when an ad names it; false with
   * *error otherwise (empty when no ad names it). */
  bool picture (const std::string &name, gsize max_size, std::string *bytes,
                std::string *error) const;

  /* Counts one request of the pixel called name; false when no ad names it. */
  bool count_pixel (const std::string &name);

  /* Every pixel name that an ad names or that was counted, with its count,
   * in name order. */
  std::vector<std::pair<std::string, guint64>> pixel_counts ();
  /* Writes the counts not yet written. */
  void flush_counts () { counts_.flush (); }

  size_t ad_count () const;
  /* How many times the folder was looked at. */
  size_t looks () const;

private:
  struct FileState {
    gint64 mtime_us = 0;
    gint64 size = -1;
    FolderEntry picture; /* the picture it names, as read */
    bool usable = false;
    AdEntry ad;
  };

  void refresh_locked ();
  /* Whether the picture of state is still as it was when it was read. */
  bool picture_unchanged (const FileState &state) const;

  std::string root_;
  Reporter report_;
  mutable std::mutex mutex_;
  Folder folder_;
  bool tried_open_ = false;
  std::map<std::string, FileState> files_; /* by file name */
  std::vector<const AdEntry *> ads_;       /* the usable ones, in file name order */
  guint64 turn_ = 0;
  size_t looks_ = 0;
  PixelCounts counts_;
  std::unique_ptr<FolderWatcher> watcher_;
};

} // namespace cantilo::server

#endif
