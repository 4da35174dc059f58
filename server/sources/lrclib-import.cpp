/* A lyrics database into the catalogue. */
#include "lrclib-import.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "log-guard.h"
#include "lrclib-reader.h"

namespace cantilo::server {

namespace {

/* Writes are committed in batches of this many. */
constexpr int kBatchWrites = 5000;
/* Tracks with problems named one by one; the rest are only counted. */
constexpr gint64 kTracksReported = 5;

std::string
n (gint64 v)
{
  return std::to_string (v);
}

} // namespace

// Makes one pass over the reader and compares each track's fingerprint with the one recorded for
// its id, then removes the recorded ids the pass never met. *stats is filled only on success;
// *error is set on each return of false.
bool
import_lrclib (Catalogue &catalogue, LrclibReader &reader, LrclibImport *stats,
               const std::function<void (const LrclibImport &)> &progress,
               const std::function<void (const std::string &)> &report, std::string *error)
{
  LrclibImport s;
  s.total = reader.track_count ();

  /* What an earlier import left, by id, and which of it this one meets. */
  std::vector<std::pair<gint64, guint64>> known = catalogue.imported (kImportedSongs);
  std::vector<bool> met (known.size (), false);

  std::unique_ptr<Catalogue::Batch> batch;
  int writes = 0;
  // Called once before the writes of each track, so a track's song and fingerprint land in the
  // same batch. With batches of 5000, call 5001 ends the first batch, checks it for errors and
  // opens the next.
  auto write = [&] () -> bool {
    if (batch && writes >= kBatchWrites) {
      batch.reset ();
      std::string why = catalogue.take_error ();
      if (!why.empty ()) {
        *error = catalogue.path () + ": " + why;
        return false;
      }
    }
    if (!batch) {
      batch = std::make_unique<Catalogue::Batch> (catalogue);
      writes = 0;
    }
    writes++;
    return true;
  };

  gint64 last_progress = g_get_monotonic_time ();
  LrclibTrack track;
  std::string read_error;
  while (reader.next (&track, &read_error)) {
    s.tracks++;
    // The search relies on known being in ascending id order. Only the ids are compared; the 0
    // just fills the pair.
    auto k = std::lower_bound (known.begin (), known.end (), std::make_pair (track.id, guint64 (0)),
                               [] (const auto &a, const auto &b) { return a.first < b.first; });
    bool was_known = k != known.end () && k->first == track.id;
    if (was_known)
      met[static_cast<size_t> (k - known.begin ())] = true;
    if (was_known && k->second == track.fingerprint) {
      s.unchanged++;
    } else {
      (was_known ? s.changed : s.added)++;
      LyricFile song;
      LrclibSongKind kind = lrclib_song (track, &song);
      std::string source = std::to_string (track.id);
      if (!write ())
        return false;
      if (kind == LrclibSongKind::kSynced || kind == LrclibSongKind::kUnsynced) {
        (kind == LrclibSongKind::kSynced ? s.synced : s.unsynced)++;
        catalogue.put_song (kImportedSongs, source, kImportedPriority, song);
        // The counter goes up only for tracks with problems: the fifth is still reported, the
        // sixth makes 6 <= 5 false and is only counted.
        if (!song.problems.empty () && ++s.with_problems <= kTracksReported)
          report_problems (report,
                           "import-lrclib: track " + source + " (" + song.artist + " - " +
                               song.title + ")",
                           song.problems, 3);
      } else {
        (kind == LrclibSongKind::kInstrumental ? s.instrumental : s.without)++;
        // A track that had lyrics before and has none now must lose its old song.
        if (was_known)
          catalogue.remove_song (kImportedSongs, source);
      }
      // Recorded for tracks that give no song too, so the next import finds them unchanged and
      // skips them.
      catalogue.put_imported (kImportedSongs, track.id, track.fingerprint);
    }
    gint64 now = g_get_monotonic_time ();
    if (progress && now - last_progress >= G_USEC_PER_SEC) {
      last_progress = now;
      progress (s);
    }
  }
  // next() returns false both at the end and on failure. A failure has to leave here, before the
  // removal below, or every track not yet read would count as gone.
  if (!read_error.empty ()) {
    batch.reset ();
    *error = read_error;
    return false;
  }

  /* Tracks the database no longer holds. */
  for (size_t i = 0; i < known.size (); i++) {
    if (met[i])
      continue;
    if (!write ())
      return false;
    std::string source = std::to_string (known[i].first);
    catalogue.remove_song (kImportedSongs, source);
    catalogue.remove_imported (kImportedSongs, known[i].first);
    s.removed++;
  }
  // The last batch is seldom full, so write() has not checked it; it is ended and checked here.
  batch.reset ();
  std::string why = catalogue.take_error ();
  if (!why.empty ()) {
    *error = catalogue.path () + ": " + why;
    return false;
  }
  if (s.with_problems > kTracksReported)
    report ("import-lrclib: " + n (s.with_problems) +
            " tracks in all had lines of their LRC text skipped");
  *stats = s;
  return true;
}

} // namespace cantilo::server
