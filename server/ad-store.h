/* The ads folder. Each ad is one key file NAME.ad in the folder:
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
 * requests of each. The folder is looked at again on every ads request,
 * so ads can be added, changed and removed while the service runs. */
#ifndef CANTILO_SERVICE_AD_STORE_H
#define CANTILO_SERVICE_AD_STORE_H

#include <glib.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cantilo::server {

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
 * value is malformed. */
bool read_ad_file (const std::string &bytes, const std::string &name, const std::string &folder,
                   AdEntry *out, std::string *error);

class AdStore {
public:
  using Reporter = std::function<void (const std::string &)>;
  /* An empty root is a store without ads. */
  AdStore (std::string root, Reporter report);

  /* Looks at the folder again: reads new and changed ad files, forgets
   * removed ones. */
  void refresh ();

  /* The next ad in turn (ads in file name order, one after the other), or
   * NULL when there is none. Valid until the next refresh. */
  const AdEntry *next ();

  /* The path of the picture called name, when an ad names it. */
  bool picture_path (const std::string &name, std::string *path) const;

  /* Counts one request of the pixel called name; false when no ad names it. */
  bool count_pixel (const std::string &name);

  /* Every pixel name that an ad names or that was counted, with its count,
   * in name order. */
  std::vector<std::pair<std::string, guint64>> pixel_counts () const;

  size_t ad_count () const { return ads_.size (); }

private:
  struct FileState {
    gint64 mtime_us = 0;
    gint64 size = -1;
    bool usable = false;
    AdEntry ad;
  };

  std::string root_;
  Reporter report_;
  std::map<std::string, FileState> files_; /* by file name */
  std::vector<const AdEntry *> ads_;       /* the usable ones, in file name order */
  std::map<std::string, guint64> counts_;
  guint64 turn_ = 0;
};

} // namespace cantilo::server

#endif
