/* The library folders feeding the catalogue: songs found by their folded
 * names, bad files reported by name and skipped, links not followed;
 * files added, changed, renamed and removed while it watches, each seen
 * within a second without looking over the folder again; a start with an
 * existing catalogue that reads no unchanged file; folders beyond the
 * watch limit; and a folder swapped for a link while it watches. */
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue.h"
#include "library-feed.h"
#include "service-test-folder.h"

using cantilo::server::Catalogue;
using cantilo::server::CatalogueReader;
using cantilo::server::FolderWatcher;
using cantilo::server::LibraryFeed;
using cantilo::server::LyricFile;
using cantilo::server::SongQuery;
using cantilo_test::TestFolder;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSeenWithinMs = 5000; /* the sanitizers slow everything down */
#else
constexpr int kSeenWithinMs = 1000;
#endif

SongQuery
query (const char *artist, const char *title, const char *album = "")
{
  SongQuery q;
  q.artist = artist;
  q.title = title;
  q.album = album;
  return q;
}

/* Rewrites the file at path with bytes of the same length as it holds,
 * and gives it a modification time of its own (the clock's granularity
 * could give two quick writes the same one). */
void
rewrite_same_size (const std::string &path, const std::string &bytes, time_t mtime)
{
  gchar *old = nullptr;
  gsize length = 0;
  ASSERT_TRUE (g_file_get_contents (path.c_str (), &old, &length, nullptr));
  g_free (old);
  ASSERT_EQ (length, bytes.size ());
  int fd = ::open (path.c_str (), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE (fd, 0);
  ASSERT_EQ (write (fd, bytes.data (), bytes.size ()), static_cast<ssize_t> (bytes.size ()));
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  ASSERT_EQ (futimens (fd, times), 0);
  ::close (fd);
}

std::string
first_line (const std::optional<LyricFile> &file)
{
  return file && !file->lines.empty () ? file->lines.front ().text : "<none>";
}

/* A catalogue in a folder of its own, a library folder, and a feed. */
class LibraryFeedTest : public ::testing::Test {
protected:
  void open (bool watch, FolderWatcher::Settings settings = {},
             std::vector<std::string> folders = {})
  {
    std::string error;
    catalogue = Catalogue::open (store.path () + "/catalogue.sqlite3",
                                 Catalogue::Mode::kWrite, &error);
    ASSERT_TRUE (catalogue) << error;
    reader = catalogue->open_reader (&error);
    ASSERT_TRUE (reader) << error;
    if (folders.empty ())
      folders = {folder.path ()};
    bool first = catalogue->was_empty ();
    feed = std::make_unique<LibraryFeed> (*catalogue, folders, [this] (const std::string &line) {
      std::lock_guard<std::mutex> lock (mutex);
      reports.push_back (line);
      if (!stop_at.empty () && line.find (stop_at) != std::string::npos)
        stop = true;
    }, settings);
    feed->stop_when (&stop);
    feed->open (nullptr);
    if (first)
      feed->index ();
    if (watch) {
      feed->watch (!first);
      ASSERT_TRUE (feed->wait_checked (10000));
    }
  }

  void close ()
  {
    feed.reset ();
    reader.reset ();
    catalogue.reset ();
  }

  std::optional<LyricFile> find (const char *artist, const char *title, const char *album = "")
  {
    return reader->find (query (artist, title, album));
  }

  /* Waits (up to kSeenWithinMs) until the first line of the song is
   * expected; returns what it was at the end. */
  std::string wait_for (const char *artist, const char *title, const std::string &expected,
                        int within_ms = kSeenWithinMs)
  {
    auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (within_ms);
    std::string now;
    while ((now = first_line (find (artist, title))) != expected &&
           std::chrono::steady_clock::now () < end)
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return now;
  }

  /* The reports so far, but for the line that closes a look-over. */
  std::vector<std::string> take_reports ()
  {
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<std::string> out;
    for (std::string &line : reports)
      if (line.rfind ("library: looked over ", 0) != 0)
        out.push_back (std::move (line));
    reports.clear ();
    return out;
  }

  TestFolder store, folder, outside;
  std::mutex mutex;
  std::vector<std::string> reports;
  /* Set when a report holds stop_at: the feed then stops. */
  std::string stop_at;
  std::atomic<bool> stop{false};
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<CatalogueReader> reader;
  std::unique_ptr<LibraryFeed> feed;
};

} // namespace

TEST_F (LibraryFeedTest, FindsSongsBelowTheFoldersAndSkipsBadFilesByName)
{
  TestFolder second;
  folder.write ("Ada Lumen - Glass Tide.lrc", "[al:Shore]\n[00:01.00]studio\n");
  folder.write ("live/glass.lrc", "[ar:ADA LUMEN]\n[ti:glass  tide]\n[al:Live]\n[00:01.00]live\n");
  folder.write ("\xc3\x89lodie Mar\xc3\xa9 - Sea & Salt.txt", "salt line\n");
  folder.write ("broken.lrc", "[00:01.00]no names anywhere\n");
  folder.write ("warns.lrc", "[ar:W]\n[ti:W]\n[00:6x]odd\n[00:01.00]w\n");
  folder.write ("notes.md", "not a lyric file\n");
  folder.write (".hidden - file.lrc", "[00:01.00]hidden\n");
  folder.write (".hidden/Hid - Den.lrc", "[00:01.00]hidden folder\n");
  outside.write ("Out - Side.lrc", "[00:01.00]outside\n");
  outside.write ("deeper/Far - Away.lrc", "[00:01.00]outside too\n");
  folder.link ("Out - Side.lrc", outside.path () + "/Out - Side.lrc");
  folder.link ("elsewhere", outside.path () + "/deeper");
  second.write ("Kettle - Quiet.txt", "from the second folder\n");
  open (false, {}, {folder.path (), second.path ()});

  EXPECT_EQ (catalogue->summary ().songs, 5);
  EXPECT_EQ (first_line (find ("ada lumen", "Glass Tide", "shore")), "studio");
  EXPECT_EQ (first_line (find ("Ada  Lumen", "GLASS TIDE", "live")), "live");
  EXPECT_EQ (first_line (find ("elodie mare", "sea & salt")), "salt line");
  EXPECT_EQ (first_line (find ("kettle", "quiet")), "from the second folder");
  for (auto [artist, title] : {std::pair ("Out", "Side"), std::pair ("Far", "Away"),
                               std::pair ("hidden", "file"), std::pair ("Hid", "Den")})
    EXPECT_FALSE (find (artist, title)) << artist;
  EXPECT_EQ (take_reports (),
             (std::vector<std::string>{
                 "library: skipping broken.lrc: no artist and title (no tags, and the file "
                 "name is not \"Artist - Title\")",
                 "library: warns.lrc: line 3: bad time tag [00:6x]"}));

  /* A miss reads nothing. */
  gint64 read = feed->files_read ();
  EXPECT_FALSE (find ("nobody", "nothing"));
  EXPECT_EQ (feed->files_read (), read);

  /* The second folder no longer given: its songs are forgotten, the
   * first folder's are kept without being read again. */
  close ();
  open (false, {}, {folder.path ()});
  EXPECT_FALSE (find ("kettle", "quiet"));
  EXPECT_EQ (first_line (find ("ada lumen", "Glass Tide", "shore")), "studio");
}

/* A stop ends the first reading and the look-over at the next file: what
 * was stored stays, nothing that was not looked at is forgotten, and the
 * rest is read at the next start. Files are read in name order, the
 * folder's own before the folders below it. */
TEST_F (LibraryFeedTest, AStopEndsTheReadingAtTheNextFile)
{
  auto name = [] (char artist, int i) {
    return std::string (1, artist) + " - Song " + std::to_string (i) + ".lrc";
  };
  auto song = [] (const char *text) { return std::string ("[00:01.00]") + text + "\n"; };
  folder.write ("0.lrc", song ("no names"));
  for (int i = 1; i <= 5; i++) {
    folder.write (name ('A', i), song ("a"));
    folder.write (name ('C', i), song ("c"));
  }
  folder.write ("B.lrc", song ("no names either"));
  folder.write ("z/Z - Song.lrc", song ("z"));
  auto last_report = [this] {
    std::lock_guard<std::mutex> lock (mutex);
    return reports.empty () ? std::string () : reports.back ();
  };

  /* A first start stopped on B.lrc: the A songs are in, nothing else. */
  stop_at = "skipping B.lrc";
  open (true);
  EXPECT_EQ (feed->files_read (), 7);
  EXPECT_EQ (last_report (), "library: stopped reading the folders after 7 files; the rest is "
                             "read at the next start");
  EXPECT_EQ (first_line (find ("A", "Song 5")), "a");
  EXPECT_FALSE (find ("C", "Song 1"));
  EXPECT_FALSE (find ("Z", "Song"));
  close ();

  /* The next start looks over the rest. */
  stop_at.clear ();
  stop = false;
  open (true);
  EXPECT_EQ (feed->files_read (), 6);
  EXPECT_EQ (first_line (find ("C", "Song 5")), "c");
  EXPECT_EQ (first_line (find ("Z", "Song")), "z");
  close ();

  /* A look-over stopped on Bb.lrc: the changed C songs are neither read
   * nor forgotten, nor is the folder below it that it never reached. */
  for (int i = 1; i <= 5; i++)
    folder.write (name ('C', i), song ("c again"));
  folder.write ("Bb.lrc", song ("no names at all"));
  stop_at = "skipping Bb.lrc";
  stop = false;
  open (true);
  EXPECT_EQ (feed->files_read (), 1);
  EXPECT_EQ (last_report ().rfind ("library: stopped looking over the folders after 8 files in ",
                                   0),
             0u)
      << last_report ();
  EXPECT_EQ (first_line (find ("C", "Song 1")), "c");
  EXPECT_EQ (first_line (find ("Z", "Song")), "z");
  close ();

  stop_at.clear ();
  stop = false;
  open (true);
  EXPECT_EQ (feed->files_read (), 5);
  EXPECT_EQ (first_line (find ("C", "Song 1")), "c again");
  EXPECT_EQ (first_line (find ("Z", "Song")), "z");
}

TEST_F (LibraryFeedTest, SeesFilesAddedChangedRenamedAndRemovedWithinASecond)
{
  folder.write ("Ada - Old.lrc", "[00:01.00]old\n");
  folder.write ("sub/Ada - Deep.lrc", "[00:01.00]deep\n");
  open (true);
  take_reports ();
  gint64 read = feed->files_read ();

  /* Each change reads the one file it touches and nothing else. */
  folder.write ("Ada - New.lrc", "[00:01.00]first take\n");
  EXPECT_EQ (wait_for ("Ada", "New", "first take"), "first take");
  EXPECT_EQ (feed->files_read (), read + 1);

  folder.write ("Ada - New.lrc", "[00:01.00]second, longer take\n");
  EXPECT_EQ (wait_for ("Ada", "New", "second, longer take"), "second, longer take");

  /* Written in place, through an open file, not replaced. */
  {
    int fd = ::open ((folder.path () + "/Ada - New.lrc").c_str (), O_WRONLY | O_TRUNC);
    ASSERT_GE (fd, 0);
    const char text[] = "[00:01.00]third\n";
    ASSERT_EQ (write (fd, text, sizeof text - 1), static_cast<ssize_t> (sizeof text - 1));
    ::close (fd);
  }
  EXPECT_EQ (wait_for ("Ada", "New", "third"), "third");
  /* Rewritten with the same size: its time tells. */
  rewrite_same_size (folder.path () + "/Ada - New.lrc", "[00:01.00]THIRD\n", 1700000000);
  EXPECT_EQ (wait_for ("Ada", "New", "THIRD"), "THIRD");

  ASSERT_EQ (rename ((folder.path () + "/Ada - Old.lrc").c_str (),
                     (folder.path () + "/Ada - Renamed.lrc").c_str ()),
             0);
  EXPECT_EQ (wait_for ("Ada", "Renamed", "old"), "old");
  EXPECT_EQ (wait_for ("Ada", "Old", "<none>"), "<none>");

  folder.remove ("Ada - New.lrc");
  EXPECT_EQ (wait_for ("Ada", "New", "<none>"), "<none>");

  /* A folder made, renamed and removed. */
  folder.write ("made/later/Ada - Later.lrc", "[00:01.00]later\n");
  EXPECT_EQ (wait_for ("Ada", "Later", "later"), "later");
  ASSERT_EQ (rename ((folder.path () + "/sub").c_str (), (folder.path () + "/moved").c_str ()), 0);
  folder.write ("moved/Ada - Moved.lrc", "[00:01.00]moved\n");
  EXPECT_EQ (wait_for ("Ada", "Moved", "moved"), "moved");
  EXPECT_EQ (first_line (find ("Ada", "Deep")), "deep");
  folder.remove ("moved/Ada - Deep.lrc");
  folder.remove ("moved/Ada - Moved.lrc");
  g_rmdir ((folder.path () + "/moved").c_str ());
  EXPECT_EQ (wait_for ("Ada", "Moved", "<none>"), "<none>");
  EXPECT_EQ (wait_for ("Ada", "Deep", "<none>"), "<none>");

  /* A file turned into a link to one outside: no longer served. */
  outside.write ("elsewhere.lrc", "[ar:Ada]\n[ti:Renamed]\n[00:01.00]outside\n");
  folder.remove ("Ada - Renamed.lrc");
  folder.link ("Ada - Renamed.lrc", outside.path () + "/elsewhere.lrc");
  EXPECT_EQ (wait_for ("Ada", "Renamed", "<none>"), "<none>");
  EXPECT_EQ (catalogue->summary ().songs, 1); /* Ada - Later */
  EXPECT_TRUE (take_reports ().empty ());
}

TEST_F (LibraryFeedTest, AStartWithACatalogueReadsOnlyWhatChanged)
{
  folder.write ("A - Same.lrc", "[00:01.00]same\n");
  folder.write ("sub/A - Also Same.lrc", "[00:01.00]also same\n");
  folder.write ("A - Changed.lrc", "[00:01.00]before\n");
  folder.write ("A - Same Size.lrc", "[00:01.00]after\n");
  folder.write ("A - Gone.lrc", "[00:01.00]gone\n");
  folder.write ("gone/A - Gone Too.lrc", "[00:01.00]gone too\n");
  folder.write ("bad.lrc", "[00:01.00]no names\n");
  open (false);
  EXPECT_EQ (feed->files_read (), 7);
  EXPECT_EQ (take_reports ().size (), 1u);
  close ();

  folder.write ("A - Changed.lrc", "[00:01.00]after, longer\n");
  rewrite_same_size (folder.path () + "/A - Same Size.lrc", "[00:01.00]AFTER\n", 1700000000);
  folder.write ("A - New.lrc", "[00:01.00]new\n");
  folder.remove ("A - Gone.lrc");
  folder.remove ("gone/A - Gone Too.lrc");

  open (true);
  /* The changed files and the new one; neither the unchanged songs nor
   * the bad file (not reported again). */
  EXPECT_EQ (feed->files_read (), 3);
  {
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_NE (std::find_if (reports.begin (), reports.end (),
                             [] (const std::string &l) {
                               return l.rfind ("library: looked over 6 files in ", 0) == 0 &&
                                      g_str_has_suffix (l.c_str (), " s, 3 of them read");
                             }),
               reports.end ());
  }
  EXPECT_TRUE (take_reports ().empty ());
  EXPECT_EQ (first_line (find ("A", "Same")), "same");
  EXPECT_EQ (first_line (find ("A", "Also Same")), "also same");
  EXPECT_EQ (first_line (find ("A", "Changed")), "after, longer");
  EXPECT_EQ (first_line (find ("A", "Same Size")), "AFTER");
  EXPECT_EQ (first_line (find ("A", "New")), "new");
  EXPECT_FALSE (find ("A", "Gone"));
  EXPECT_FALSE (find ("A", "Gone Too"));
  EXPECT_EQ (catalogue->summary ().songs, 5);
}

TEST_F (LibraryFeedTest, FoldersBeyondTheWatchLimitAreLookedAtNowAndThen)
{
  folder.write ("A - Top.lrc", "[00:01.00]top\n");
  folder.write ("sub/A - Deep.lrc", "[00:01.00]deep\n");
  FolderWatcher::Settings settings;
  settings.max_watches = 1;
  settings.fallback_ms = 300;
  open (true, settings);
  EXPECT_EQ (feed->watch_count (), 1u);

  folder.write ("sub/A - Deep.lrc", "[00:01.00]deeper\n");
  EXPECT_EQ (wait_for ("A", "Deep", "deeper"), "deeper");
  std::vector<std::string> said = take_reports ();
  ASSERT_EQ (said.size (), 1u);
  EXPECT_EQ (said[0].rfind ("library: cannot watch 1 folder(s) (the system's limit of inotify "
                            "watches (fs.inotify.max_user_watches = ",
                            0),
             0u)
      << said[0];
  /* The watched folder is still seen at once. */
  folder.write ("A - Top.lrc", "[00:01.00]on top\n");
  EXPECT_EQ (wait_for ("A", "Top", "on top"), "on top");
}

TEST_F (LibraryFeedTest, AFolderSwappedForALinkNeverLeadsOutside)
{
  /* The outside holds a song the library must never serve. */
  outside.write ("Evil - Song.lrc", "[00:01.00]outside\n");
  folder.write ("sub/Good - Song.lrc", "[00:01.00]inside\n");
  folder.link ("swap", outside.path ());
  open (true);

  /* Exchanges the folder sub with the link, back and forth, while files
   * change in both places so that the feed keeps looking. */
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper ([&] {
    std::string sub = folder.path () + "/sub", link = folder.path () + "/swap";
    for (int i = 0; !stop.load (); i++) {
      renameat2 (AT_FDCWD, sub.c_str (), AT_FDCWD, link.c_str (), RENAME_EXCHANGE);
      folder.write ("touch/Touch - " + std::to_string (i % 5) + ".lrc", "[00:01.00]t\n");
      outside.write ("Evil - Song.lrc", "[00:01.00]outside " + std::to_string (i) + "\n");
      swaps++;
      std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
  });
  /* At least two seconds and at least 200 exchanges, however busy the
   * machine is (bounded all the same). */
  auto start = std::chrono::steady_clock::now ();
  auto end = start + std::chrono::seconds (2), give_up = start + std::chrono::seconds (30);
  int outside_answers = 0;
  while ((std::chrono::steady_clock::now () < end || swaps.load () < 200) &&
         std::chrono::steady_clock::now () < give_up) {
    if (find ("Evil", "Song"))
      outside_answers++;
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
  }
  stop = true;
  swapper.join ();
  EXPECT_GE (swaps.load (), 200);
  EXPECT_EQ (outside_answers, 0);
  /* The library's own song is served under whichever name it has now,
   * once the feed has worked through the storm of changes. */
  EXPECT_EQ (wait_for ("Good", "Song", "inside", 5 * kSeenWithinMs), "inside");
  EXPECT_FALSE (find ("Evil", "Song"));
}

TEST_F (LibraryFeedTest, AMissingFolderIsReportedAndItsSongsKept)
{
  folder.write ("A - Kept.lrc", "[00:01.00]kept\n");
  open (false);
  close ();
  std::string moved = folder.path () + ".away";
  ASSERT_EQ (rename (folder.path ().c_str (), moved.c_str ()), 0);
  take_reports ();
  std::string error;
  catalogue = Catalogue::open (store.path () + "/catalogue.sqlite3", Catalogue::Mode::kWrite,
                               &error);
  ASSERT_TRUE (catalogue) << error;
  LibraryFeed missing (*catalogue, {folder.path ()}, [this] (const std::string &line) {
    reports.push_back (line);
  });
  EXPECT_FALSE (missing.open (&error));
  ASSERT_EQ (reports.size (), 1u);
  EXPECT_EQ (reports[0].rfind ("library: cannot read " + folder.path () + ": ", 0), 0u)
      << reports[0];
  missing.index ();
  reader = catalogue->open_reader (&error);
  EXPECT_EQ (first_line (find ("A", "Kept")), "kept");
  rename (moved.c_str (), folder.path ().c_str ());
}

TEST_F (LibraryFeedTest, FilesThatWouldExplodeAreReportedOnceAndTheRestServed)
{
  std::string tags (6 * 87000, ' ');
  for (size_t i = 0; i < 87000; i++)
    tags.replace (i * 6, 6, "[0:00]");
  folder.write ("Bomb - One.lrc", tags + std::string (512 * 1024, 'x') + "\n");
  folder.write ("Bomb - Two.lrc", tags.substr (0, 6000) + std::string (1018 * 1024 - 6000, '<'));
  folder.write ("Bomb - Three.lrc", tags.substr (0, 1800) + std::string (1024 * 1024 - 2000, 'y'));
  folder.write ("Calm - Song.lrc", "[00:01.00]calm\n");
  open (true);
  EXPECT_EQ (first_line (find ("Calm", "Song")), "calm");
  EXPECT_EQ (catalogue->summary ().songs, 1);
  std::vector<std::string> said = take_reports ();
  EXPECT_EQ (said, (std::vector<std::string>{
                       "library: skipping Bomb - One.lrc: a line longer than 1000 bytes",
                       "library: skipping Bomb - Three.lrc: a line longer than 1000 bytes",
                       "library: skipping Bomb - Two.lrc: a line longer than 1000 bytes"}));

  /* Unchanged, they are not read or reported again. */
  close ();
  open (true);
  EXPECT_EQ (feed->files_read (), 0);
  EXPECT_TRUE (take_reports ().empty ());
}
