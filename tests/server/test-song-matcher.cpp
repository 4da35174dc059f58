/* Matching names without regard to case, accents and spaces, and choosing
 * between versions of one song by album and duration. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "song-matcher.h"

using cantilo::server::choose_version;
using cantilo::server::fold_name;
using cantilo::server::LyricFile;
using cantilo::server::song_key;
using cantilo::server::SongQuery;

TEST (SongMatcher, FoldsCaseAccentsAndSpaces)
{
  const struct {
    const char *name, *folded;
  } cases[] = {
      {"  The   Paper\tLanterns ", "the paper lanterns"},
      {"\xc3\x89lodie Mar\xc3\xa9", "elodie mare"},         /* Élodie Maré, composed */
      {"E\xcc\x81lodie Mare\xcc\x81", "elodie mare"},       /* the same, decomposed */
      {"STRA\xc3\x9f" "E", "strasse"},                      /* ß folds to ss */
      {"\xef\xac\x81re", "fire"},                           /* the fi ligature */
      {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3", "abc"},     /* full-width letters */
      {"a\xc2\xa0" "b\xe3\x80\x80" "c", "a b c"},            /* no-break and ideographic spaces */
      {"\xc3\x85ngstr\xc3\xb6m & Co.", "angstrom & co."},   /* punctuation stays */
      {"   ", ""},
      /* Compatibility characters that decompose to capitals, and have no
       * case of their own, fold with their decomposition: the numero
       * sign, mathematical bold letters, a black-letter capital. */
      {"Symphony \xe2\x84\x96 5", "symphony no 5"},
      {"\xf0\x9d\x90\x80\xf0\x9d\x90\x9d\xf0\x9d\x90\x9a \xf0\x9d\x90\x8b\xf0\x9d\x90\xae"
       "\xf0\x9d\x90\xa6\xf0\x9d\x90\x9e\xf0\x9d\x90\xa7",
       "ada lumen"},
      {"\xe2\x84\x8c" "arbour", "harbour"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    EXPECT_EQ (fold_name (c.name), c.folded);
  }
  EXPECT_EQ (song_key ("\xc3\x89lodie  MAR\xc3\x89", "Sea & Salt"),
             song_key ("elodie mare", " sea &  salt "));
  EXPECT_NE (song_key ("Ada", "Glass Tide"), song_key ("Ada Glass", "Tide"));
  EXPECT_EQ (song_key ("Bach", "Symphony \xe2\x84\x96 5"), song_key ("bach", "Symphony No 5"));
}

TEST (SongMatcher, ChoosesTheVersionByAlbumThenDurationThenSync)
{
  LyricFile plain, studio, live;
  plain.title = studio.title = live.title = "Harbour Lights";
  plain.synced = false; /* no album, no length */
  studio.album = "Night Ferry";
  studio.length_ms = 185000;
  studio.synced = true;
  live.album = "Live at the Pier";
  live.length_ms = 212000;
  live.synced = true;
  const std::vector<const LyricFile *> versions = {&plain, &live, &studio};

  const struct {
    const char *what;
    const char *album;
    gint32 duration_s;
    const LyricFile *chosen;
  } cases[] = {
      {"the album names the studio version", "night  ferry", 0, &studio},
      {"the album names the live version, folded", "LIVE AT THE PIER", 185, &live},
      {"no album: the nearest length", "", 210, &live},
      {"no album: the nearest length, the other way", "", 180, &studio},
      {"an unknown album: one without album before another album", "Greatest Hits", 185, &plain},
      {"nothing to go by: the first synced one", "", 0, &live},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    SongQuery query;
    query.album = c.album;
    query.duration_s = c.duration_s;
    EXPECT_EQ (choose_version (versions, query), c.chosen);
  }
  EXPECT_EQ (choose_version ({}, SongQuery ()), nullptr);

  /* With a duration, a version of unknown length comes after any known one. */
  SongQuery query;
  query.duration_s = 999;
  EXPECT_EQ (choose_version ({&plain, &studio}, query), &studio);
}

TEST (SongMatcher, WhereTheLyricsComeFromComesRightAfterTheAlbum)
{
  /* An unsynced song in the user's music folder (priority 1), a synced
   * one of the same length from the imported database (3), and a live
   * version from the database. */
  LyricFile music, imported, live;
  music.album = imported.album = "Night Ferry";
  music.length_ms = 200000;
  music.synced = false;
  imported.length_ms = 185000;
  imported.synced = true;
  live.album = "Live at the Pier";
  live.synced = true;
  const std::vector<const LyricFile *> versions = {&imported, &live, &music};
  const std::vector<int> priorities = {3, 3, 1};

  const struct {
    const char *what;
    const char *album;
    gint32 duration_s;
    const LyricFile *chosen;
  } cases[] = {
      {"the album matches both: the music folder's, unsynced and farther in length",
       "Night Ferry", 185, &music},
      {"no album: the music folder's", "", 185, &music},
      {"the album names the live version: it, though it comes last", "Live at the Pier", 0,
       &live},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    SongQuery query;
    query.album = c.album;
    query.duration_s = c.duration_s;
    EXPECT_EQ (choose_version (versions, query, priorities), c.chosen);
  }
}
