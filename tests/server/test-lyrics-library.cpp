/* The library folder: songs found by their folded names, bad files
 * reported by name and skipped, links not followed, and files added,
 * changed and removed while it runs. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lyrics-library.h"
#include "service-test-folder.h"

using cantilo::server::LyricFile;
using cantilo::server::LyricsLibrary;
using cantilo::server::SongQuery;
using cantilo_test::TestFolder;

namespace {

// The album is left empty by the tests that look a song up by artist and title alone.
SongQuery
query (const char *artist, const char *title, const char *album = "")
{
  SongQuery q;
  q.artist = artist;
  q.title = title;
  q.album = album;
  return q;
}

std::string
first_line (const LyricFile *file)
{
  return file && !file->lines.empty () ? file->lines.front ().text : "<none>";
}

// Each test gets its own empty folder, a second one outside it as a target for links, and a
// library whose reports are collected in order. Nothing is read until a test calls refresh() or
// find().
class LyricsLibraryTest : public ::testing::Test {
protected:
  LyricsLibraryTest ()
      : library (folder.path (), [this] (const std::string &line) { reports.push_back (line); })
  {
  }
  TestFolder folder;
  TestFolder outside;
  std::vector<std::string> reports;
  // Must stay the last member. Members are built in the order they are declared, and the library
  // needs the folder's path and a report function that writes to reports; being destroyed first,
  // it cannot report into a vector that is gone.
  LyricsLibrary library;
};

} // namespace

TEST_F (LyricsLibraryTest, FindsSongsBelowTheFolderAndSkipsBadFilesByName)
{
  // The artist and title come from the file name and only the album from a tag. The next file has
  // the same names once case and the doubled space are folded, so the album has to decide between
  // them.
  folder.write ("Ada Lumen - Glass Tide.lrc",
                "[al:Shore]\n[00:01.00]studio\n");
  folder.write ("live/glass.lrc", "[ar:ADA LUMEN]\n[ti:glass  tide]\n[al:Live]\n[00:01.00]live\n");
  // The bytes are UTF-8 for an accented capital and small e. The lookup with "elodie mare" finds
  // the song only if folding drops accents as well as case.
  folder.write ("\xc3\x89lodie Mar\xc3\xa9 - Sea & Salt.txt", "salt line\n");
  folder.write ("broken.lrc", "[00:01.00]no names anywhere\n");
  // A bad time tag is reported but does not cost the file its place: this is one of the four songs
  // counted below.
  folder.write ("warns.lrc", "[ar:W]\n[ti:W]\n[00:6x]odd\n[00:01.00]w\n");
  folder.write ("notes.md", "not a lyric file\n");
  folder.write (".hidden - file.lrc", "[00:01.00]hidden\n");
  outside.write ("Out - Side.lrc", "[00:01.00]outside\n");
  folder.link ("Out - Side.lrc", outside.path () + "/Out - Side.lrc");
  // A link to a whole folder, besides the link to a single file above; neither may bring in the
  // song outside.
  folder.link ("elsewhere", outside.path ());

  library.refresh ();
  // The two versions of Glass Tide, the salt line and the file with the warning.
  EXPECT_EQ (library.song_count (), 4u);
  EXPECT_EQ (first_line (library.find (query ("ada lumen", "Glass Tide", "shore"))), "studio");
  EXPECT_EQ (first_line (library.find (query ("Ada  Lumen", "GLASS TIDE", "live"))), "live");
  EXPECT_EQ (first_line (library.find (query ("elodie mare", "sea & salt"))), "salt line");
  EXPECT_EQ (library.find (query ("Out", "Side")), nullptr);
  EXPECT_EQ (library.find (query ("hidden", "file")), nullptr);
  // The whole list is compared, so the .md file, the hidden file and the links must be passed over
  // without a word.
  EXPECT_EQ (reports,
             (std::vector<std::string>{
                 "library: skipping broken.lrc: no artist and title (no tags, and the file "
                 "name is not \"Artist - Title\")",
                 "library: warns.lrc: line 3: bad time tag [00:6x]"}));

  /* Misses look at the folder again, but unchanged files are not read and
   * reported again. */
  reports.clear ();
  EXPECT_EQ (library.find (query ("nobody", "nothing")), nullptr);
  EXPECT_TRUE (reports.empty ());
}

TEST_F (LyricsLibraryTest, PicksUpFilesAddedChangedAndRemovedWhileRunning)
{
  library.refresh ();
  EXPECT_EQ (library.find (query ("Ada", "New")), nullptr);

  /* Added: the miss looks again and finds it. */
  folder.write ("Ada - New.lrc", "[00:01.00]first take\n");
  EXPECT_EQ (first_line (library.find (query ("Ada", "New"))), "first take");

  /* Changed: the hit notices and reads the file again. */
  folder.write ("Ada - New.lrc", "[00:01.00]second, longer take\n");
  // The new text also differs in size, so noticing it need not rest on the modification time
  // alone.
  EXPECT_EQ (first_line (library.find (query ("Ada", "New"))), "second, longer take");

  /* Turned into a link to a file outside: no longer served. */
  outside.write ("elsewhere.lrc", "[ar:Ada]\n[ti:New]\n[00:01.00]outside\n");
  folder.remove ("Ada - New.lrc");
  folder.link ("Ada - New.lrc", outside.path () + "/elsewhere.lrc");
  EXPECT_EQ (library.find (query ("Ada", "New")), nullptr);

  /* Removed. */
  folder.remove ("Ada - New.lrc");
  EXPECT_EQ (library.find (query ("Ada", "New")), nullptr);
  EXPECT_EQ (library.song_count (), 0u);
}

TEST (LyricsLibrary, WithoutAFolderHasNoSongs)
{
  LyricsLibrary empty ("", [] (const std::string &) {});
  empty.refresh ();
  EXPECT_EQ (empty.find (query ("A", "T")), nullptr);

  std::vector<std::string> reports;
  LyricsLibrary missing ("/nonexistent/cantilo-library",
                         [&] (const std::string &line) { reports.push_back (line); });
  missing.refresh ();
  ASSERT_EQ (reports.size (), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The system's own wording of the reason after it is left open.
  EXPECT_EQ (reports[0].rfind ("library: cannot read /nonexistent/cantilo-library: ", 0), 0u);
}
