/* Music folders feeding the catalogue: audio files with the lyrics beside
 * or inside them found by their tags, a lyric file beside an audio file
 * added and removed while the folder is watched, a retagged and a removed
 * audio file, a start that reads no unchanged file, and the order of
 * sources against a library folder's song of the same name. */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/xiphcomment.h>

#include "audio-fixtures.h"
#include "catalogue.h"
#include "library-feed.h"
#include "lyric-lines.h"
#include "service-test-folder.h"

using cantilo::server::Catalogue;
using cantilo::server::CatalogueReader;
using cantilo::server::LibraryFeed;
using cantilo::server::LyricFile;
using cantilo::server::SongQuery;
using cantilo_test::Lines;
using cantilo_test::lines_of;
using cantilo_test::TestFolder;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kSeenWithinMs = 5000; /* the sanitizers slow everything down */
#else
constexpr int kSeenWithinMs = 1000;
#endif

TagLib::String
u (const char *utf8)
{
  return TagLib::String (utf8, TagLib::String::UTF8);
}

/* A FLAC file tagged artist, title and album, with lrc in LYRICS (none
 * when empty). */
void
flac (const std::string &path, const char *artist, const char *title, const char *album,
      const char *lrc)
{
  std::string error;
  ASSERT_TRUE (cantilo_test::make_audio_file (path, 2.0, &error)) << error;
  TagLib::FLAC::File f (path.c_str ());
  TagLib::Ogg::XiphComment *x = f.xiphComment (true);
  x->setArtist (u (artist));
  x->setTitle (u (title));
  x->setAlbum (u (album));
  if (*lrc)
    x->addField ("LYRICS", u (lrc));
  ASSERT_TRUE (f.save ());
}

class MusicFeedTest : public ::testing::Test {
protected:
  void open (bool watch)
  {
    std::string error;
    catalogue = Catalogue::open (store.path () + "/catalogue.sqlite3", Catalogue::Mode::kWrite,
                                 &error);
    ASSERT_TRUE (catalogue) << error;
    reader = catalogue->open_reader (&error);
    ASSERT_TRUE (reader) << error;
    bool first = catalogue->was_empty ();
    feed = std::make_unique<LibraryFeed> (
        *catalogue, std::vector<std::string>{library.path ()},
        [this] (const std::string &line) {
          std::lock_guard<std::mutex> lock (mutex);
          reports.push_back (line);
          if (!stop_at.empty () && line.find (stop_at) != std::string::npos)
            stop = true;
        },
        cantilo::server::FolderWatcher::Settings (), std::vector<std::string>{music.path ()});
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

  std::optional<LyricFile> find (const char *artist, const char *title)
  {
    SongQuery q;
    q.artist = artist;
    q.title = title;
    return reader->find (q);
  }

  std::string first_line (const char *artist, const char *title)
  {
    auto f = find (artist, title);
    return f && !f->lines.empty () ? f->lines.front ().text : "<none>";
  }

  /* Waits (up to kSeenWithinMs) for the song's first line to be expected. */
  std::string wait_for (const char *artist, const char *title, const std::string &expected)
  {
    auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (kSeenWithinMs);
    std::string now;
    while ((now = first_line (artist, title)) != expected &&
           std::chrono::steady_clock::now () < end)
      std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return now;
  }

  bool reported (const std::string &part)
  {
    std::lock_guard<std::mutex> lock (mutex);
    for (const std::string &r : reports)
      if (r.find (part) != std::string::npos)
        return true;
    return false;
  }

  TestFolder store, music, library;
  /* Set when a report holds stop_at: the feed then stops. */
  std::string stop_at;
  std::atomic<bool> stop{false};
  std::unique_ptr<Catalogue> catalogue;
  std::unique_ptr<CatalogueReader> reader;
  std::unique_ptr<LibraryFeed> feed;
  std::mutex mutex;
  std::vector<std::string> reports;
};

const char *kInside = "[00:01.00]Inside the file\n[00:02.00]Still inside\n";

} // namespace

TEST_F (MusicFeedTest, FindsAudioFilesByTheirTagsWithTheLyricsBesideOrInside)
{
  flac (music.path () + "/Lanterns/01 - Harbour Lights.flac", "The Paper Lanterns",
        "Harbour Lights", "Night Ferry", kInside);
  music.write ("Lanterns/01 - Harbour Lights.lrc", "[00:04.00]Beside the file\n");
  flac (music.path () + "/Lanterns/02 - Open Sea.flac", "The Paper Lanterns", "Open Sea", "",
        kInside);
  flac (music.path () + "/no lyrics.flac", "Ada Lumen", "Silence", "", "");
  music.write ("notes.txt", "Ripped in 2009\n");
  music.write ("Ada Lumen - Broken.mp3", "no MPEG frames");
  open (false);

  auto harbour = find ("the paper lanterns", "harbour lights");
  ASSERT_TRUE (harbour);
  EXPECT_EQ (lines_of (*harbour), (Lines{{4000, "Beside the file"}}));
  EXPECT_EQ (harbour->album, "Night Ferry");
  EXPECT_NEAR (harbour->length_ms, 2000, 100);
  auto sea = find ("The Paper Lanterns", "Open Sea");
  ASSERT_TRUE (sea);
  EXPECT_EQ (lines_of (*sea), (Lines{{1000, "Inside the file"}, {2000, "Still inside"}}));
  EXPECT_FALSE (find ("Ada Lumen", "Silence"));
  EXPECT_EQ (catalogue->summary ().songs_by_kind["music"], 2);
  EXPECT_TRUE (reported ("music: skipping no lyrics.flac: no lyrics in the file or beside it"));
  EXPECT_TRUE (reported ("music: skipping Ada Lumen - Broken.mp3: not an audio file"));
  EXPECT_FALSE (reported ("notes.txt"));

  /* A start with the catalogue reads no unchanged file. */
  close ();
  open (false);
  EXPECT_EQ (feed->files_read (), 0);
  EXPECT_EQ (first_line ("The Paper Lanterns", "Harbour Lights"), "Beside the file");
}

TEST_F (MusicFeedTest, FollowsTheFilesBesideAndTheAudioWhileWatched)
{
  std::string audio = music.path () + "/01 - Harbour Lights.flac";
  flac (audio, "The Paper Lanterns", "Harbour Lights", "Night Ferry", kInside);
  open (true);
  EXPECT_EQ (first_line ("The Paper Lanterns", "Harbour Lights"), "Inside the file");

  music.write ("01 - Harbour Lights.lrc", "[00:04.00]Beside the file\n");
  EXPECT_EQ (wait_for ("The Paper Lanterns", "Harbour Lights", "Beside the file"),
             "Beside the file");
  music.remove ("01 - Harbour Lights.lrc");
  EXPECT_EQ (wait_for ("The Paper Lanterns", "Harbour Lights", "Inside the file"),
             "Inside the file");

  /* Retagged: found under its new title, no longer under the old one. */
  {
    TagLib::FLAC::File f (audio.c_str ());
    f.xiphComment ()->setTitle (u ("Harbour Lights (Reprise)"));
    ASSERT_TRUE (f.save ());
  }
  EXPECT_EQ (wait_for ("The Paper Lanterns", "Harbour Lights (Reprise)", "Inside the file"),
             "Inside the file");
  EXPECT_FALSE (find ("The Paper Lanterns", "Harbour Lights"));

  music.remove ("01 - Harbour Lights.flac");
  EXPECT_EQ (wait_for ("The Paper Lanterns", "Harbour Lights (Reprise)", "<none>"), "<none>");
}

TEST_F (MusicFeedTest, TheMusicFolderComesBeforeALibraryFolder)
{
  /* The library's version is synced too, and of the same album. */
  library.write ("The Paper Lanterns - Harbour Lights.lrc",
                 "[al:Night Ferry]\n[00:01.00]From the library\n");
  std::string audio = music.path () + "/Harbour Lights.flac";
  flac (audio, "The Paper Lanterns", "Harbour Lights", "Night Ferry", kInside);
  open (true);
  EXPECT_EQ (first_line ("The Paper Lanterns", "Harbour Lights"), "Inside the file");
  music.remove ("Harbour Lights.flac");
  EXPECT_EQ (wait_for ("The Paper Lanterns", "Harbour Lights", "From the library"),
             "From the library");
}

/* A look-over stopped before the audio file beside a changed lyric file
 * was read again leaves that lyric file changed for the next start. */
TEST_F (MusicFeedTest, AStoppedLookOverLeavesChangedLyricsForTheNextStart)
{
  std::string error;
  ASSERT_TRUE (cantilo_test::make_audio_file (music.path () + "/b.mp3", 1.0, &error)) << error;
  music.write ("b.lrc", "[ar:Ada Lumen]\n[ti:Glass Tide]\n[00:01.00]first\n");
  open (true);
  EXPECT_EQ (first_line ("Ada Lumen", "Glass Tide"), "first");
  close ();

  music.write ("b.lrc", "[ar:Ada Lumen]\n[ti:Glass Tide]\n[00:01.00]second\n");
  music.write ("a.mp3", "not audio at all");
  stop_at = "skipping a.mp3";
  open (true);
  EXPECT_EQ (first_line ("Ada Lumen", "Glass Tide"), "first");
  close ();

  stop_at.clear ();
  stop = false;
  open (true);
  EXPECT_EQ (first_line ("Ada Lumen", "Glass Tide"), "second");
}
