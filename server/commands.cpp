/* The catalogue's subcommands: import, check, import-lrclib and counts. */
#include "commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cantilo-gutils.h"
#include "catalogue.h"
#include "counts-file.h"
#include "library-feed.h"
#include "log-guard.h"
#include "lrclib-import.h"
#include "music-reader.h"
#include "lrclib-reader.h"

namespace cantilo::server {

namespace {

/* A line of a command's output, through the log guard. */
void
print_line (FILE *to, const std::string &line)
{
  fprintf (to, "%s\n", log_line (line).c_str ());
  // Output to a pipe or file is buffered in blocks, so without the flush progress lines would
  // arrive late and in bursts.
  fflush (to);
}

/* "12 s" or "3 min", for the estimates of the progress lines. */
std::string
seconds_text (double s)
{
  // Adding 0.5 before the cut to int rounds to the nearest: 89.6 gives "90 s", 90 gives "2 min"
  // and 150 gives "3 min".
  if (s < 90)
    return std::to_string (static_cast<int> (s + 0.5)) + " s";
  return std::to_string (static_cast<int> (s / 60 + 0.5)) + " min";
}

int
import (const std::string &catalogue_path, const std::vector<std::string> &folders)
{
  if (folders.empty ()) {
    fprintf (stderr, "cantilo-service import: name at least one folder (see --help)\n");
    // The commands return 2 for a wrong command line and 1 for work that failed.
    return 2;
  }
  // Every folder is checked before the catalogue is opened for writing, so one mistyped name stops
  // the import before anything is imported.
  for (const std::string &folder : folders) {
    if (!g_file_test (folder.c_str (), G_FILE_TEST_IS_DIR)) {
      fprintf (stderr, "cantilo-service import: %s: %s\n", log_text (folder).c_str (),
               g_file_test (folder.c_str (), G_FILE_TEST_EXISTS) ? "not a folder"
                                                                  : "no such folder");
      return 1;
    }
  }
  std::string error;
  std::unique_ptr<Catalogue> catalogue =
      Catalogue::open (catalogue_path, Catalogue::Mode::kWrite, &error);
  if (!catalogue) {
    fprintf (stderr, "cantilo-service import: %s\n", error.c_str ());
    return 1;
  }
  catalogue->set_damage_report (
      [] (const std::string &line) { fprintf (stderr, "cantilo-service import: %s\n", line.c_str ()); });
  // Returns without a message of its own: lines about damage are printed by the callback set just
  // before, which is why that has to be set first.
  if (catalogue->damaged ())
    return 1;
  // Declared before feed because the feed's callback holds a reference to it. A line that begins
  // with "catalogue: " sets it, and the final check turns that into a failing exit status.
  bool write_failed = false;
  LibraryFeed feed (*catalogue, folders,
                    [&write_failed] (const std::string &line) {
                      /* A write that failed is said by the feed as it happens. */
                      if (line.rfind ("catalogue: ", 0) == 0)
                        write_failed = true;
                      print_line (stdout, line);
                    });
  if (!feed.open (&error, false)) {
    fprintf (stderr, "cantilo-service import: %s\n", error.c_str ());
    return 1;
  }

  /* The files to look at, counted first (names only) for the estimate. */
  gint64 total = 0;
  // Uses the same walk for each folder but only adds up the number of files. A folder that cannot
  // be opened adds nothing here and does not stop the import; the total serves the progress lines
  // only.
  for (const std::string &folder : folders) {
    Folder f;
    if (f.open (folder, &error))
      f.walk ("", {".lrc", ".txt"}, true, nullptr,
              [&total] (const std::string &, int, std::vector<FolderEntry> &files) {
                total += static_cast<gint64> (files.size ());
              });
  }
  print_line (stdout, "import: " + std::to_string (total) + " lyric files in " +
                          std::to_string (folders.size ()) + " folder(s) into " +
                          catalogue_path);

  // Monotonic time, so that a change of the system clock during a long import cannot upset the
  // rate or the once-a-second interval.
  gint64 start = g_get_monotonic_time ();
  gint64 last = start;
  auto line = [&] (const LibraryFeed::Progress &p, gint64 now) {
    double elapsed = static_cast<double> (now - start) / G_USEC_PER_SEC;
    // A rate of 0 when no time has passed also keeps the estimate below from dividing by zero.
    double rate = elapsed > 0 ? static_cast<double> (p.files_seen) / elapsed : 0;
    std::string text = "import: " + std::to_string (p.files_seen) + " of " +
                       std::to_string (total) + " files looked at, " +
                       std::to_string (p.files_read) + " read, " + std::to_string (p.songs) +
                       " songs, " + std::to_string (static_cast<gint64> (rate)) + " files/s";
    // The files were counted before indexing began and may have grown in number since; the
    // comparison with total keeps the time to go from turning negative. With 300 of 1200 files
    // seen in 10 s the rate is 30, and 900 / 30 gives "about 30 s to go".
    if (rate > 0 && p.files_seen < total)
      text += ", about " + seconds_text (static_cast<double> (total - p.files_seen) / rate) +
              " to go";
    return text;
  };
  // Keeps the latest progress even when its line is held back by the one-second interval, so the
  // closing line shows the end figures. It stays at its defaults if no progress is ever reported.
  LibraryFeed::Progress final;
  feed.index ([&] (const LibraryFeed::Progress &p) {
    final = p;
    gint64 now = g_get_monotonic_time ();
    if (now - last >= G_USEC_PER_SEC) {
      last = now;
      print_line (stdout, line (p, now));
    }
  });
  std::string write_error = catalogue->take_error ();
  // Damage is looked at before write errors, so that a damaged catalogue does not get the general
  // write message on top.
  if (catalogue->damaged ())
    return 1;
  // Failures come by two ways, the feed's own lines and the error the catalogue holds; either is
  // enough to fail the command. The flag alone brings no text, hence the optional ": " in the
  // message.
  if (write_failed || !write_error.empty ()) {
    fprintf (stderr, "cantilo-service import: the catalogue could not be written%s%s\n",
             write_error.empty () ? "" : ": ", write_error.c_str ());
    return 1;
  }
  gint64 now = g_get_monotonic_time ();
  Catalogue::Summary summary = catalogue->summary ();
  print_line (stdout, line (final, now) + "; done in " +
                          seconds_text (static_cast<double> (now - start) / G_USEC_PER_SEC) +
                          ", the catalogue holds " + std::to_string (summary.songs) + " songs");
  return 0;
}

/* Whether the catalogue knows folder as a music folder: its songs are of
 * audio files, or (none with lyrics) audio files are among its files. */
bool
is_music_folder (Catalogue &catalogue, const std::string &folder)
{
  // The order decides mixed folders: songs from audio files make it a music folder even when it
  // holds lyric files too. Files are looked at only if neither kind has songs there.
  if (catalogue.has_songs_below (kMusicSongs, folder))
    return true;
  if (catalogue.has_songs_below (kFolderSongs, folder))
    return false;
  return catalogue.has_files_below (folder, music_suffixes ());
}

int
check (const std::string &catalogue_path)
{
  // Tested first so that a wrong path gets a plain message instead of whatever opening the
  // database would report.
  if (!g_file_test (catalogue_path.c_str (), G_FILE_TEST_EXISTS)) {
    fprintf (stderr, "cantilo-service check: %s: no such catalogue\n",
             log_text (catalogue_path).c_str ());
    return 1;
  }
  std::string error;
  std::unique_ptr<Catalogue> catalogue =
      Catalogue::open (catalogue_path, Catalogue::Mode::kReadOnly, &error, false);
  if (!catalogue) {
    fprintf (stderr, "cantilo-service check: %s\n", error.c_str ());
    return 1;
  }
  struct stat st;
  // A failed stat shows as 0.0 MiB and does not end the check, since the size is only information.
  gint64 bytes = stat (catalogue_path.c_str (), &st) == 0 ? st.st_size : 0;
  Catalogue::Summary s = catalogue->summary ();
  printf ("catalogue: %s, schema %d, %.1f MiB\n", catalogue_path.c_str (),
          Catalogue::schema_version (), static_cast<double> (bytes) / (1024.0 * 1024.0));
  printf ("songs: %" G_GINT64_FORMAT " (%" G_GINT64_FORMAT " synced)", s.songs, s.synced);
  for (const auto &[kind, n] : s.songs_by_kind)
    printf (", %" G_GINT64_FORMAT " of kind %s", n, kind.c_str ());
  printf ("\nversions: %" G_GINT64_FORMAT " songs held in more than one version\n",
          s.with_versions);
  printf ("files: %" G_GINT64_FORMAT " in %" G_GINT64_FORMAT " folders\n", s.files, s.folders);
  for (const std::string &folder : catalogue->library_folders ())
    printf ("%s folder: %s\n", is_music_folder (*catalogue, folder) ? "music" : "library",
            log_text (folder, 4096).c_str ());
  printf ("pixels: %" G_GINT64_FORMAT " counted\n", s.pixels);
  Catalogue::UpstreamCounts up = catalogue->upstream_counts ();
  printf ("upstream: %" G_GINT64_FORMAT " songs kept, %" G_GINT64_FORMAT " misses remembered",
          up.songs, up.misses);
  // The time span is printed only when there is one; otherwise the zero values would show as dates
  // in 1970. The stored times are microseconds, while GLib wants seconds.
  if (up.last_us > 0) {
    GDateTime *first = g_date_time_new_from_unix_utc (up.first_us / G_USEC_PER_SEC);
    GDateTime *last = g_date_time_new_from_unix_utc (up.last_us / G_USEC_PER_SEC);
    cantilo::GCharPtr from (g_date_time_format (first, "%Y-%m-%d %H:%M:%S"));
    cantilo::GCharPtr to (g_date_time_format (last, "%Y-%m-%d %H:%M:%S"));
    printf (", asked from %s to %s UTC", from.get (), to.get ());
    // GDateTime is reference counted and released by hand here, while the two formatted strings
    // are freed by their GCharPtr.
    g_date_time_unref (first);
    g_date_time_unref (last);
  }
  printf ("\n");
  // The exit status follows from this list: 0 when it is empty, 1 when there is at least one
  // problem, so a script can rely on it without reading the output.
  std::vector<std::string> problems = catalogue->integrity_problems ();
  if (problems.empty ()) {
    printf ("problems: none\n");
    return 0;
  }
  for (const std::string &p : problems)
    printf ("problem: %s\n", log_text (p).c_str ());
  return 1;
}

std::string
n (gint64 v)
{
  return std::to_string (v);
}

int
import_lrclib_command (const std::string &catalogue_path, const std::vector<std::string> &args)
{
  if (args.size () != 1) {
    fprintf (stderr, "cantilo-service import-lrclib: name one lyrics database file (see "
                     "--help)\n");
    return 2;
  }
  std::string error;
  // The source is opened before the catalogue, so a wrong or unreadable file ends the command
  // before the catalogue is opened for writing.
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
  catalogue->set_damage_report ([] (const std::string &line) {
    fprintf (stderr, "cantilo-service import-lrclib: %s\n", line.c_str ());
  });
  if (catalogue->damaged ())
    return 1;
  gint64 start = g_get_monotonic_time ();
  // Takes start by value and reads the clock at each call, so the rate is the average since the
  // beginning, not that of the last interval.
  auto rate_of = [start] (const LrclibImport &s) {
    double elapsed = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
    return elapsed > 0 ? static_cast<double> (s.tracks) / elapsed : 0.0;
  };
  print_line (stdout, "import-lrclib: " + n (reader->track_count ()) + " tracks in " +
                          args[0] + " into " + catalogue_path);
  // Filled by import_lrclib and read again for the closing line, so it has to outlive the call.
  LrclibImport stats;
  bool ok = import_lrclib (
      *catalogue, *reader, &stats,
      [&] (const LrclibImport &s) {
        double rate = rate_of (s);
        std::string line = "import-lrclib: " + n (s.tracks) + " of " + n (s.total) +
                           " tracks, " + n (static_cast<gint64> (rate)) + " tracks/s";
        // Skips the estimate while no rate is known and once all tracks are done. With 50000 of
        // 200000 tracks after 25 s the rate is 2000, and 150000 / 2000 gives "about 75 s to go".
        if (rate > 0 && s.tracks < s.total)
          line += ", about " + seconds_text (static_cast<double> (s.total - s.tracks) / rate) +
                  " to go";
        print_line (stdout, line);
      },
      [] (const std::string &line) { print_line (stdout, line); }, &error);
  // Comes before the test of ok, so that an import which failed through damage does not print a
  // second, less exact message.
  if (catalogue->damaged ())
    return 1;
  if (!ok) {
    fprintf (stderr, "cantilo-service import-lrclib: %s\n", log_text (error).c_str ());
    return 1;
  }
  double seconds = static_cast<double> (g_get_monotonic_time () - start) / G_USEC_PER_SEC;
  Catalogue::Summary summary = catalogue->summary ();
  struct stat st;
  // Measured after the import, so it shows the size the catalogue file has then; a failed stat
  // gives 0 and does not turn a finished import into an error.
  double mib = stat (catalogue_path.c_str (), &st) == 0
                   ? static_cast<double> (st.st_size) / (1024.0 * 1024.0)
                   : 0;
  char size[32];
  snprintf (size, sizeof size, "%.0f MiB", mib);
  // The rate here is guarded by a minimum of a thousandth of a second instead of a test for zero:
  // 500 tracks in no measurable time print as 500000 tracks/s.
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
  // Without arguments the usage is an error, on stderr with status 2; asked for with --help it is
  // the result, on stdout with status 0.
  if (args.empty () || args[0] == "--help" || args[0] == "-h") {
    fprintf (args.empty () ? stderr : stdout,
             "Usage: cantilo-service counts FILE...\n\n"
             "Prints the tracking-pixel counts of the counts files (--counts) of several\n"
             "services summed, NAME COUNT per line in name order.\n");
    return args.empty () ? 2 : 0;
  }
  // An ordered map, which is what gives the output its name order.
  std::map<std::string, guint64> sum;
  std::string error;
  // The sum is complete before the first line is printed, so a failure leaves no partial list on
  // stdout.
  if (!CountsFile::sum (args, &sum, &error)) {
    fprintf (stderr, "cantilo-service counts: %s\n", log_text (error).c_str ());
    return 1;
  }
  // The cast matches %llu on every platform, as guint64 is unsigned long on some and unsigned long
  // long on others.
  for (const auto &[name, count] : sum)
    printf ("%s %llu\n", log_text (name).c_str (), static_cast<unsigned long long> (count));
  return 0;
}

} // namespace

bool
is_command (const char *word)
{
  // run_command must know the same words: it tests for three of them and takes anything else as
  // check, so a word added only here would run the check.
  return strcmp (word, "import") == 0 || strcmp (word, "check") == 0 ||
         strcmp (word, "import-lrclib") == 0 || strcmp (word, "counts") == 0;
}

int
run_command (int argc, char **argv)
{
  // Needs argv[1], so the caller has to make sure there is a word, normally one that is_command
  // accepts.
  std::string command = argv[1];
  // Leaves before the option parser is set up, so counts sees its arguments raw: it handles --help
  // itself, and --catalogue would be taken as a file name.
  if (command == "counts")
    return counts_command (std::vector<std::string> (argv + 2, argv + argc));
  gchar *catalogue_arg = nullptr;
  GOptionEntry entries[] = {
      {"catalogue", 'c', 0, G_OPTION_ARG_FILENAME, &catalogue_arg,
       "The catalogue file (cantilo/catalogue.sqlite3 in the user's data folder)", "FILE"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  bool importing = command == "import";
  bool importing_lrclib = command == "import-lrclib";
  GOptionContext *context = g_option_context_new (
      importing          ? "import DIR... - read lyric folders into the catalogue"
      : importing_lrclib ? "import-lrclib FILE - read a lyrics database of the LRCLIB kind "
                           "into the catalogue"
                         : "check - report the catalogue's songs, versions and problems");
  g_option_context_add_main_entries (context, entries, nullptr);
  /* The word itself is not an argument of the command. */
  std::vector<char *> args (argv, argv + argc);
  // The program name stays in front because GLib skips the first element as such. Only the copied
  // vector changes; argv keeps its order.
  args.erase (args.begin () + 1);
  int n = static_cast<int> (args.size ());
  char **v = args.data ();
  GErrorOut err;
  // Removes the options it knows and updates n and v to what is left. For --help GLib prints the
  // text and exits the process here.
  gboolean parsed = g_option_context_parse (context, &n, &v, err.out ());
  // Freed before the result is looked at, so the error path needs no release of its own.
  g_option_context_free (context);
  if (!parsed) {
    fprintf (stderr, "cantilo-service %s: %s (see --help)\n", command.c_str (),
             err.get ()->message);
    return 2;
  }
  // An empty --catalogue value counts as not given and selects the default path. The text is
  // copied into the string, which is why the GLib copy can be freed right after.
  std::string catalogue = catalogue_arg && *catalogue_arg ? catalogue_arg
                                                         : Catalogue::default_path ();
  g_free (catalogue_arg);
  // v[0] is still the program name, so the command's own arguments start at v + 1.
  std::vector<std::string> rest (v + 1, v + n);
  if (importing)
    return import (catalogue, rest);
  if (importing_lrclib)
    return import_lrclib_command (catalogue, rest);
  // check takes no arguments, and refusing them keeps a path given without --catalogue from being
  // ignored while the default catalogue is checked instead.
  if (!rest.empty ()) {
    fprintf (stderr, "cantilo-service check: unexpected argument \"%s\" (see --help)\n",
             log_text (rest.front ()).c_str ());
    return 2;
  }
  return check (catalogue);
}

} // namespace cantilo::server
