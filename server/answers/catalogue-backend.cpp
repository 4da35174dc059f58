/* The catalogue behind the service. */
#include "catalogue-backend.h"

#include <glib/gstdio.h>

#include "ad-store.h"
#include "cantilo-gutils.h"
#include "catalogue.h"
#include "counts-file.h"
#include "library-feed.h"

namespace cantilo::server {

namespace {

// Opens the catalogue, lets the library folders feed it, and gives worker threads readers over it,
// while ads and pixel counts go through one shared AdStore. prepare builds the parts in order of
// need: catalogue, optional counts file, folder feed, ads, optional upstream. open_lookups then
// joins a new reader with borrowed references to the shared parts, so it needs a successful
// prepare, and a Lookups must be gone before the backend is. The destructor takes the parts down
// in the opposite sense, users before what they use.
class CatalogueBackend final : public Backend {
public:
  CatalogueBackend (ServiceStore store, std::function<void (const std::string &)> report)
      : store_ (std::move (store)), report_ (std::move (report))
  {
  }

  // The order matters: the upstream, the feed and the ads were handed the catalogue or the counts
  // file without owning it, so they go before it does.
  ~CatalogueBackend () override
  {
    upstream_.reset (); /* answers whoever still waits on it */
    feed_.reset ();
    ads_.reset (); /* writes the pixel counts not yet written */
    if (counts_file_) {
      // Asked after the ads are gone, because their last write may be the one that fails.
      std::string why = counts_file_->take_error ();
      if (!why.empty ())
        report_ ("counts: " + why);
    }
    counts_file_.reset ();
    catalogue_.reset ();
    if (!own_folder_.empty ()) {
      // SQLite can leave -wal and -shm files beside the database, and g_rmdir removes only an
      // empty folder, so these go first. A catalogue named in the settings stays, as own_folder_
      // is then empty.
      for (const char *suffix : {"", "-wal", "-shm"})
        g_remove ((own_folder_ + "/catalogue.sqlite3" + suffix).c_str ());
      g_rmdir (own_folder_.c_str ());
    }
  }

  bool prepare (std::string *error) override
  {
    if (catalogue_)
      return true;
    std::string path = store_.catalogue;
    if (path.empty ()) {
      cantilo::GErrorOut err;
      cantilo::GCharPtr dir (g_dir_make_tmp ("cantilo-catalogue-XXXXXX", err.out ()));
      if (!dir) {
        *error = std::string ("cannot make a folder for the catalogue: ") + err.get ()->message;
        return false;
      }
      // Remembered before the catalogue is opened, so that the destructor removes the folder even
      // when the opening fails.
      own_folder_ = dir.get ();
      path = own_folder_ + "/catalogue.sqlite3";
    }
    catalogue_ = Catalogue::open (
        path, store_.read_only ? Catalogue::Mode::kReadOnly : Catalogue::Mode::kWrite, error);
    if (!catalogue_)
      return false;
    catalogue_->set_damage_report (report_);
    // The pixel counts go to the catalogue by default, and nowhere on disk when it is read-only. A
    // counts file, when named, takes over in both cases.
    CountStore *counts = store_.read_only ? nullptr : catalogue_.get ();
    if (!store_.counts.empty ()) {
      counts_file_ = CountsFile::open (store_.counts, error);
      if (!counts_file_)
        return false;
      counts = counts_file_.get ();
    }

    /* A first start reads the folders before answering; a later one
     * answers from the catalogue at once and looks the folders over in
     * the background. */
    /* A damaged catalogue is served as it is: nothing feeds it. */
    if (!store_.read_only && !catalogue_->damaged ()) {
      // Read before the feed is made, since indexing fills the catalogue and the answer would
      // change.
      bool first_start = catalogue_->was_empty ();
      feed_ = std::make_unique<LibraryFeed> (*catalogue_, store_.libraries, report_,
                                             store_.watch, store_.music);
      feed_->stop_when (store_.stop);
      feed_->open (nullptr);
      if (first_start)
        feed_->index ();
      // True asks for the background look-over as well; after a first start index has just read
      // the folders, so it is left out.
      feed_->watch (!first_start);
    }

    // Made even when the ads path is empty, because each Reading holds a reference to it.
    ads_ = std::make_unique<AdStore> (store_.ads, report_, counts);
    ads_->watch (store_.watch);

    if (!store_.upstream.url.empty ()) {
      upstream_ = std::make_unique<Upstream> (
          store_.upstream, store_.read_only ? nullptr : catalogue_.get (), report_);
      Upstream::Counts kept = upstream_->counts ();
      report_ ("upstream: asking " + upstream_->shown_url () +
               " for the songs the catalogue lacks; kept from it: " +
               std::to_string (kept.songs) + " songs, " + std::to_string (kept.misses) +
               " misses" + (store_.read_only ? " (in memory)" : ""));
    }
    return true;
  }

  void stop_waiting () override
  {
    // Stopped but not freed here: Readings keep the plain pointer, and the object itself goes in
    // the destructor.
    if (upstream_)
      upstream_->stop ();
  }

  std::unique_ptr<Lookups> open_lookups () override
  {
    std::string error;
    std::unique_ptr<CatalogueReader> reader = catalogue_->open_reader (&error);
    if (!reader) {
      report_ ("catalogue: " + error);
      return nullptr;
    }
    // The reader belongs to the new Reading; the ads, the report and the upstream are only lent,
    // and the upstream may be null.
    return std::make_unique<Reading> (std::move (reader), *ads_, report_, upstream_.get ());
  }

  gint64 song_count () override { return catalogue_ ? catalogue_->song_count () : -1; }

  size_t ad_count () override { return ads_ ? ads_->ad_count () : 0; }

private:
  /* One worker thread's lookups: its own reader of the catalogue, and the
   * ads, which are thread-safe. */
  class Reading final : public Lookups {
  public:
    Reading (std::unique_ptr<CatalogueReader> reader, AdStore &ads,
             std::function<void (const std::string &)> &report, Upstream *upstream)
        : reader_ (std::move (reader)), ads_ (ads), report_ (report), upstream_ (upstream)
    {
    }

    std::optional<LyricFile> find_song (const SongQuery &query) override
    {
      std::string error;
      // A failed read is told to the log only; the caller sees a file or none, not the error.
      std::optional<LyricFile> file = reader_->find (query, &error);
      if (!error.empty ())
        report_ ("catalogue: " + error);
      return file;
    }

    std::vector<AdEntry> next_ads (size_t n) override { return ads_.next_ads (n); }

    bool picture (const std::string &name, gsize max_size, std::string *bytes,
                  std::string *error) override
    {
      return ads_.picture (name, max_size, bytes, error);
    }

    bool count_pixel (const std::string &name) override { return ads_.count_pixel (name); }

    std::vector<std::pair<std::string, guint64>> pixel_counts () override
    {
      return ads_.pixel_counts ();
    }

    bool ask_upstream (const SongQuery &query, Upstream::Done done) override
    {
      if (!upstream_)
        return false;
      upstream_->ask (query, std::move (done));
      return true;
    }

  private:
    std::unique_ptr<CatalogueReader> reader_;
    AdStore &ads_;
    std::function<void (const std::string &)> &report_;
    Upstream *upstream_;
  };

  ServiceStore store_;
  std::function<void (const std::string &)> report_;
  std::string own_folder_;
  std::unique_ptr<Catalogue> catalogue_;
  std::unique_ptr<CountsFile> counts_file_;
  std::unique_ptr<LibraryFeed> feed_;
  std::unique_ptr<AdStore> ads_;
  std::unique_ptr<Upstream> upstream_;
};

} // namespace

// Nothing is opened here, so this cannot report a bad path; prepare does that.
std::unique_ptr<Backend>
catalogue_backend (ServiceStore store, std::function<void (const std::string &)> report)
{
  return std::make_unique<CatalogueBackend> (std::move (store), std::move (report));
}

} // namespace cantilo::server
