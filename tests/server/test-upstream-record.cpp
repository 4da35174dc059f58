/* The choice of the record that answers a query among an upstream's
 * answer: only a record of the query's artist and title as the catalogue
 * folds them, the query's album first, synced before plain before an
 * instrumental mark; malformed answers and records told apart. */
#include <gtest/gtest.h>

#include <string>

#include "upstream-record.h"

using cantilo::server::SongQuery;
using cantilo::server::upstream_choose;
using cantilo::server::UpstreamChoice;
using cantilo::server::UpstreamPick;

namespace {

SongQuery
query (const std::string &artist, const std::string &title, const std::string &album = "",
       gint32 duration = 0)
{
  SongQuery q;
  q.artist = artist;
  q.title = title;
  q.album = album;
  q.duration_s = duration;
  return q;
}

UpstreamChoice
choose (const std::string &json, const SongQuery &q, bool as_list = true)
{
  return upstream_choose (json.data (), json.size (), as_list, q);
}

const char *const kSynced = R"({"id": 11, "trackName": "Harbour Lights", "artistName": "The Paper Lanterns",
  "albumName": "Pier", "duration": 185.4, "instrumental": false,
  "plainLyrics": "first\nsecond", "syncedLyrics": "[00:01.00]first\n[00:04.50]second\n"})";
const char *const kPlain = R"({"id": 12, "trackName": "Harbour Lights", "artistName": "The Paper Lanterns",
  "albumName": "Pier", "duration": 185, "instrumental": false,
  "plainLyrics": "only plain\nlines here", "syncedLyrics": null})";
const char *const kInstrumental = R"({"id": 13, "trackName": "Harbour Lights", "artistName": "The Paper Lanterns",
  "albumName": "Pier", "duration": 185, "instrumental": true, "plainLyrics": null, "syncedLyrics": null})";

TEST (UpstreamRecord, EachKindOfRecordBecomesItsSong)
{
  SongQuery q = query ("the paper LANTERNS", "harbour  lights");
  UpstreamChoice synced = choose (kSynced, q, false);
  ASSERT_EQ (synced.pick, UpstreamPick::kTaken);
  EXPECT_EQ (synced.id, 11);
  EXPECT_TRUE (synced.song.synced);
  ASSERT_EQ (synced.song.lines.size (), 2u);
  EXPECT_EQ (synced.song.lines[1].time_ms, 4500);
  EXPECT_EQ (synced.song.lines[1].text, "second");
  EXPECT_EQ (synced.song.artist, "The Paper Lanterns");
  EXPECT_EQ (synced.song.album, "Pier");
  EXPECT_EQ (synced.song.length_ms, 185400);

  UpstreamChoice plain = choose (kPlain, q, false);
  ASSERT_EQ (plain.pick, UpstreamPick::kTaken);
  EXPECT_FALSE (plain.song.synced);
  ASSERT_EQ (plain.song.lines.size (), 2u);
  EXPECT_EQ (plain.song.lines[0].text, "only plain");

  UpstreamChoice instrumental = choose (kInstrumental, q, false);
  ASSERT_EQ (instrumental.pick, UpstreamPick::kTaken);
  EXPECT_TRUE (instrumental.instrumental);
  EXPECT_TRUE (instrumental.song.lines.empty ());
  EXPECT_EQ (instrumental.song.title, "Harbour Lights");
}

TEST (UpstreamRecord, TakesOnlyTheQuerysArtistAndTitleAsFolded)
{
  const std::string others = R"([
    {"id": 1, "trackName": "Harbour Lights - Remix", "artistName": "The Paper Lanterns",
     "albumName": "X", "duration": 1, "instrumental": false, "plainLyrics": "a", "syncedLyrics": null},
    {"id": 2, "trackName": "Harbour Lights", "artistName": "Paper Lanterns",
     "albumName": "X", "duration": 1, "instrumental": false, "plainLyrics": "b", "syncedLyrics": null},
    {"id": 3, "trackName": "Other Song", "artistName": "The Paper Lanterns",
     "albumName": "X", "duration": 1, "instrumental": false, "plainLyrics": "c", "syncedLyrics": null}])";
  UpstreamChoice none = choose (others, query ("The Paper Lanterns", "Harbour Lights"));
  EXPECT_EQ (none.pick, UpstreamPick::kNone);
  EXPECT_EQ (none.records, 3u);

  const std::string accented = R"([{"id": 5, "trackName": "Sea  &  Salt", "artistName": "ÉLODIE MARÉ",
    "albumName": null, "instrumental": false, "plainLyrics": "wave", "syncedLyrics": null}])";
  UpstreamChoice folded = choose (accented, query ("elodie mare", "sea & salt"));
  ASSERT_EQ (folded.pick, UpstreamPick::kTaken);
  EXPECT_EQ (folded.id, 5);
  EXPECT_EQ (folded.song.album, "");
  EXPECT_EQ (folded.song.length_ms, 0);
}

TEST (UpstreamRecord, PrefersTheQuerysAlbumThenSyncedThenPlainThenInstrumental)
{
  auto record = [] (int id, const char *album, const char *kind) {
    std::string lyrics = std::string (kind) == "synced"
                             ? R"("plainLyrics": "p", "syncedLyrics": "[00:01.00]s\n")"
                         : std::string (kind) == "plain" ? R"("plainLyrics": "p", "syncedLyrics": null)"
                                                         : R"("plainLyrics": null, "syncedLyrics": null)";
    return "{\"id\": " + std::to_string (id) +
           ", \"trackName\": \"T\", \"artistName\": \"A\", \"albumName\": \"" + album +
           "\", \"duration\": 100, \"instrumental\": " +
           (std::string (kind) == "instrumental" ? "true" : "false") + ", " + lyrics + "}";
  };
  const struct {
    std::string records;
    SongQuery q;
    gint64 taken;
  } cases[] = {
      /* The album first, even over synced lyrics of another album. */
      {record (1, "Other", "synced") + "," + record (2, "Live", "plain"), query ("A", "T", "live"), 2},
      /* Without an album in the query: synced, then plain, then instrumental. */
      {record (1, "X", "instrumental") + "," + record (2, "Y", "plain") + "," +
           record (3, "Z", "synced"),
       query ("A", "T"), 3},
      {record (1, "X", "instrumental") + "," + record (2, "Y", "plain"), query ("A", "T"), 2},
      /* Equal in everything: the first. */
      {record (7, "X", "plain") + "," + record (8, "X", "plain"), query ("A", "T", "x"), 7},
  };
  for (const auto &c : cases) {
    UpstreamChoice out = choose ("[" + c.records + "]", c.q);
    ASSERT_EQ (out.pick, UpstreamPick::kTaken) << c.records;
    EXPECT_EQ (out.id, c.taken) << c.records;
  }
}

TEST (UpstreamRecord, MalformedAnswersAndRecordsThatCannotBeRead)
{
  const struct {
    const char *body;
    bool as_list;
  } malformed[] = {
      {"", true},
      {"[{\"id\": 1, \"trackName\": \"", true},
      {"<html>502 Bad Gateway</html>", true},
      {"{\"id\": 1}", true}, /* a record where a list was asked for */
      {"[]", false},         /* a list where a record was asked for */
      {"\"text\"", false},
      {"[1, 2", true},
  };
  for (const auto &m : malformed) {
    UpstreamChoice out = choose (m.body, query ("A", "T"), m.as_list);
    EXPECT_EQ (out.pick, UpstreamPick::kMalformed) << m.body;
    EXPECT_FALSE (out.why.empty ()) << m.body;
  }

  /* Records with a field of the wrong type, or nothing to show, are passed
   * over; the sound one among them is taken. */
  const std::string mixed = R"([
    {"id": "1", "trackName": "T", "artistName": "A", "plainLyrics": "id as text"},
    {"id": 2, "trackName": 5, "artistName": "A", "plainLyrics": "title a number"},
    {"id": 3, "trackName": "T", "artistName": "A", "duration": "long", "plainLyrics": "bad duration"},
    {"id": 4, "trackName": "T", "artistName": "A", "instrumental": "no", "plainLyrics": "bad flag"},
    {"id": 5, "trackName": "T", "artistName": "A", "plainLyrics": null, "syncedLyrics": null},
    {"id": 6, "trackName": "T", "artistName": "A", "plainLyrics": ["a"]},
    7, null, "x",
    {"id": 8, "trackName": "T", "artistName": "A", "plainLyrics": "the sound one"}])";
  UpstreamChoice out = choose (mixed, query ("A", "T"));
  ASSERT_EQ (out.pick, UpstreamPick::kTaken);
  EXPECT_EQ (out.id, 8);
  EXPECT_EQ (out.records, 10u);
}

/* The JSON parser would take the value after the first as the answer,
 * and lose the first: an answer is one object or array, and anything after
 * it but white space makes it malformed. */
TEST (UpstreamRecord, AnAnswerOfMoreThanOneValueIsMalformed)
{
  const std::string record = kSynced;
  const struct {
    std::string body;
    bool as_list;
  } malformed[] = {
      {record + record, false},
      {"{}" + record, false},
      {"[]" + record, false},
      {"4" + record, false},
      {"null[" + record + "]", true},
      {"[" + record + "]{}", true},
      {"[" + record + "] []", true},
      {"{'id': 11}", false}, /* single quotes are no JSON */
      {"/* a comment */" + record, false},
      /* Escapes JSON has not, and surrogates without their other half. */
      {R"({"id": 1, "trackName": "\x41"})", false},
      {R"({"id": 1, "trackName": "\u12"})", false},
      {R"({"id": 1, "trackName": "\ud800\u0041"})", false},
      {R"({"id": 1, "trackName": "\ud800"})", false},
      {R"({"id": 1, "trackName": "\udc00\ud800"})", false},
  };
  for (const auto &m : malformed) {
    UpstreamChoice out = choose (m.body, query ("The Paper Lanterns", "Harbour Lights"), m.as_list);
    EXPECT_EQ (out.pick, UpstreamPick::kMalformed) << m.body;
    EXPECT_FALSE (out.why.empty ()) << m.body;
  }

  /* White space around the one value, a byte-order mark before it, and
   * brackets and quotes inside its strings are no second value. */
  const std::string quoted = R"({"id": 14, "trackName": "Harbour Lights", "artistName": "The Paper Lanterns",
    "plainLyrics": "a \"quoted\" [line] {1}\\\nand 'another' \ud83c\udfb5 \u00e9\/\b\f\r\t"})";
  for (const std::string &body : {"\n " + record + " \r\n\t", "\xef\xbb\xbf" + record, quoted}) {
    UpstreamChoice out = choose (body, query ("The Paper Lanterns", "Harbour Lights"), false);
    EXPECT_EQ (out.pick, UpstreamPick::kTaken) << body << ": " << out.why;
  }
}

TEST (UpstreamRecord, ARecordBeyondTheBoundsOfASongIsNotTaken)
{
  std::string lines;
  for (int i = 0; i < 5001; i++)
    lines += "line " + std::to_string (i) + "\\n";
  const std::string body = "[{\"id\": 1, \"trackName\": \"T\", \"artistName\": \"A\", \"plainLyrics\": \"" +
                           lines + "\"}, {\"id\": 2, \"trackName\": \"T\", \"artistName\": \"A\", " +
                           "\"plainLyrics\": \"" + std::string (1001, 'x') + "\"}]";
  EXPECT_EQ (choose (body, query ("A", "T")).pick, UpstreamPick::kNone);
}

} // namespace
