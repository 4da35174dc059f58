/* A lyrics database into the catalogue, and the sum of counts files. */
#include "lrclib-import.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "catalogue.h"
#include "commands.h"
#include "counts-file.h"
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

// Reads the tracks once, compares each with the fingerprint stored for its id and writes only what
// is new or changed, then removes the ids that never turned up. *stats is filled only on success.
// After a failure the batches already committed stay, and as they hold their tracks' fingerprints,
// a new run counts those tracks as unchanged if they still are. progress may be empty.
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
  // Called once before the writes of each track, so it counts tracks rather than single catalogue
  // calls, and a song and its fingerprint land in the same batch. The first call opens a batch;
  // the 5001st closes it and opens the next.
  auto write = [&] () -> bool {
    if (batch && writes >= kBatchWrites) {
      // The batch has to end before the error is asked for, so that a commit that fails is noticed
      // here too.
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
    // The binary search needs known sorted by id. The 0 is only filler, as the comparison looks at
    // the id alone. With known ids 3, 7 and 9, track 8 lands on 9, fails the equality test below
    // and counts as added.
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
        if (!song.problems.empty () && ++s.with_problems <= kTracksReported)
          report_problems (report,
                           "import-lrclib: track " + source + " (" + song.artist + " - " +
                               song.title + ")",
                           song.problems, 3);
      } else {
        (kind == LrclibSongKind::kInstrumental ? s.instrumental : s.without)++;
        // The track may have had lyrics at an earlier import; without this its old song would stay
        // in the catalogue.
        if (was_known)
          catalogue.remove_song (kImportedSongs, source);
      }
      // Recorded for tracks without lyrics too, so that the next import passes over them as
      // unchanged.
      catalogue.put_imported (kImportedSongs, track.id, track.fingerprint);
    }
    gint64 now = g_get_monotonic_time ();
    if (progress && now - last_progress >= G_USEC_PER_SEC) {
      last_progress = now;
      progress (s);
    }
  }
  // The loop also ends on a read error. This return must come before the removals: tracks not
  // reached are still unmarked in met and would be deleted as if the database had dropped them.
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
  batch.reset ();
  std::string why = catalogue.take_error ();
  if (!why.empty ()) {
    *error = catalogue.path () + ": " + why;
    return false;
  }
  // With seven such tracks, five are named above and this line gives the 7; with five or fewer,
  // each has been named already.
  if (s.with_problems > kTracksReported)
    report ("import-lrclib: " + n (s.with_problems) +
            " tracks in all had lines of their LRC text skipped");
  *stats = s;
  return true;
}

// Returns the exit status: 2 for wrong usage, 1 when opening or importing fails, 0 when done. The
// database is opened first, so a bad path ends the command before the catalogue is opened for
// writing.
int
import_lrclib_command (const std::string &catalogue_path, const std::vector<std::string> &args)
{
  if (args.size () != 1) {
    fprintf (stderr, "cantilo-service import-lrclib: name one lyrics database file (see "
                     "--help)\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<LrclibReader> reader = LrclibReader::open (args[0], &error);
  if (!reader) {
    fprintf (stderr, "cantilo-service import-lrclib: %s\n", log_text (error).c_str ());
    return 1;
  }
  std::unique_ptr<Catalogue> catalogue =
      Catalogue::open (catalogue_path, Catalogue::Mode::kWrite, &error);
  if (!catalogue) {
    fprintf (stderr, "cantilo-service import-lrclib: %s\n", error.c_str ());
    return 1;
  }
  gint64 start = g_get_monotonic_time ();
  // The average since the start, unchanged tracks included. It is 0 while no time has passed,
  // which the progress line tests before dividing by it.
  auto rate_of = [start] (const LrclibImport &s) {
    double elapsed = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
    return elapsed > 0 ? static_cast<double> (s.tracks) / elapsed : 0.0;
  };
  print_line (stdout, "import-lrclib: " + n (reader->track_count ()) + " tracks in " +
                          args[0] + " into " + catalogue_path);
  LrclibImport stats;
  bool ok = import_lrclib (
      *catalogue, *reader, &stats,
      [&] (const LrclibImport &s) {
        double rate = rate_of (s);
        std::string line = "import-lrclib: " + n (s.tracks) + " of " + n (s.total) +
                           " tracks, " + n (static_cast<gint64> (rate)) + " tracks/s";
        // With 25000 of 100000 tracks done at 5000 a second, 75000 remain, so about 15 seconds to
        // go.
        if (rate > 0 && s.tracks < s.total)
          line += ", about " + seconds_text (static_cast<double> (s.total - s.tracks) / rate) +
                  " to go";
        print_line (stdout, line);
      },
      [] (const std::string &line) { print_line (stdout, line); }, &error);
  if (!ok) {
    fprintf (stderr, "cantilo-service import-lrclib: %s\n", log_text (error).c_str ());
    return 1;
  }
  double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  Catalogue::Summary summary = catalogue->summary ();
  struct stat st;
  // The size is only for the closing line: if the file can't be examined it shows 0 MiB, and the
  // finished import still counts as a success.
  double mib = stat (catalogue_path.c_str (), &st) == 0
                   ? static_cast<double> (st.st_size) / (1024.0 * 1024.0)
                   : 0;
  char size[32];
  snprintf (size, sizeof size, "%.0f MiB", mib);
  print_line (stdout, "import-lrclib: " + n (stats.tracks) + " tracks in " +
                          seconds_text (seconds) + " (" +
                          n (static_cast<gint64> (stats.tracks / std::max (seconds, 1e-3))) +
                          " tracks/s): " + n (stats.added) + " added, " + n (stats.changed) +
                          " changed, " + n (stats.unchanged) + " unchanged, " +
                          n (stats.removed) + " removed; of those written " +
                          n (stats.synced) + " synced, " + n (stats.unsynced) + " unsynced, " +
                          n (stats.instrumental) + " instrumental, " + n (stats.without) +
                          " without lyrics; the catalogue holds " + n (summary.songs) +
                          " songs in " + size);
  return 0;
}

int
counts_command (const std::vector<std::string> &args)
{
  // Asking for help prints to stdout and succeeds; naming no file prints the same text to stderr
  // and returns 2.
  if (args.empty () || args[0] == "--help" || args[0] == "-h") {
    fprintf (args.empty () ? stderr : stdout,
             "Usage: cantilo-service counts FILE...\n\n"
             "Prints the tracking-pixel counts of the counts files (--counts) of several\n"
             "services summed, NAME COUNT per line in name order.\n");
    return args.empty () ? 2 : 0;
  }
  std::map<std::string, guint64> sum;
  std::string error;
  if (!CountsFile::sum (args, &sum, &error)) {
    fprintf (stderr, "cantilo-service counts: %s\n", log_text (error).c_str ());
    return 1;
  }
  for (const auto &[name, count] : sum)
    printf ("%s %llu\n", log_text (name).c_str (), static_cast<unsigned long long> (count));
  return 0;
}

} // namespace cantilo::server
