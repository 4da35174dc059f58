/* Reading lyric files: a table of awkward LRC files (several tags on one
 * line, unsorted tags, every time form, offsets, byte-order marks, legacy
 * encodings, bad tags, empty lines), plain text files, and the files that
 * cannot be used at all. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lrc-reader.h"
#include "lyric-lines.h"
#include "service-answers.h"

using cantilo::server::LyricFile;
using cantilo::server::read_lyric_file;

namespace {

using cantilo_test::Lines;
using cantilo_test::lines_of;

// One input file and all that the reader must make of it. The problems are compared in full, so an
// extra note fails a case just as a missing one does.
struct Case {
  const char *what;
  const char *file_name;
  std::string bytes;
  const char *artist, *title, *album;
  // 0 when the file states no length or states one that cannot be read.
  gint32 length_ms;
  bool synced;
  // Pairs of start time in milliseconds and text, in the order the reader must give them. Unsynced
  // lines have time 0.
  Lines lines;
  std::vector<std::string> problems;
  const char *encoding;
};

// Converts UTF-8 text to UTF-16LE bytes. Naming the byte order in the target encoding means no
// byte-order mark is written, so the caller puts \xff\xfe in front itself.
std::string
utf16le (const char *utf8)
{
  gsize written = 0;
  gchar *bytes = g_convert (utf8, -1, "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
  // Every ASCII character has a zero byte in UTF-16, so the string must be built from the byte
  // count; as a C string it would end after the first character.
  std::string out (bytes, written);
  g_free (bytes);
  return out;
}

} // namespace

TEST (LyricFileReader, ReadsAwkwardFiles)
{
  // Times turn into milliseconds by their form: [00:05.5] is 5500, [1:02] is 62000 and [00:07:25]
  // is 7250, as the last two digits are hundredths. A length may be 3:05, giving 185000, or bare
  // seconds, where 200 gives 200000. A positive offset is subtracted: with +500, 1000 becomes 500,
  // and 200 would become -300 but stops at 0. Sorting is stable, so b1 stays before b2 at 2000.
  const Case cases[] = {
      {"several tags on a line, unsorted, every time form", "x.lrc",
       "[ar:Ada Lumen]\n[ti:Glass Tide]\n[al:Shore]\n[length:3:05]\n"
       "[00:20.00]second\n[00:05.5][00:30.123]first and third\n[1:02]fourth\n"
       "[00:07:25]colon before hundredths\n",
       "Ada Lumen", "Glass Tide", "Shore", 185000, true,
       {{5500, "first and third"}, {7250, "colon before hundredths"}, {20000, "second"},
        {30123, "first and third"}, {62000, "fourth"}},
       {}, "UTF-8"},
      {"equal times keep their file order", "x.lrc",
       "[ar:A]\n[ti:T]\n[00:02.00]b1\n[00:01.00]a\n[00:02.00]b2\n", "A", "T", "", 0, true,
       {{1000, "a"}, {2000, "b1"}, {2000, "b2"}}, {}, "UTF-8"},
      {"a positive offset starts lines earlier, never before 0", "x.lrc",
       "[ar:A]\n[ti:T]\n[offset:+500]\n[00:01.00]a\n[00:00.20]b\n", "A", "T", "", 0, true,
       {{0, "b"}, {500, "a"}}, {}, "UTF-8"},
      {"a negative offset starts them later; the tag may come last", "x.lrc",
       "[ar:A]\n[ti:T]\n[00:01.00]a\n[offset:-250]\n", "A", "T", "", 0, true, {{1250, "a"}}, {},
       "UTF-8"},
      {"byte-order mark and CR LF line ends", "x.lrc",
       "\xef\xbb\xbf[ar:\xc3\x84rzte Nord]\r\n[ti:\xc3\x9c" "ber]\r\n[00:01.00]gr\xc3\xbc\xc3\x9f" "e\r\n",
       "\xc3\x84rzte Nord", "\xc3\x9c" "ber", "", 0, true, {{1000, "gr\xc3\xbc\xc3\x9f" "e"}}, {},
       "UTF-8 with a byte-order mark"},
      {"Windows-1252 when the bytes are not UTF-8", "x.lrc",
       "[ar:Caf\xe9 Noir]\n[ti:R\xeave]\n[00:01.00]\x93Oui\x94 d\xe9j\xe0 \x80" "5\n",
       "Caf\xc3\xa9 Noir", "R\xc3\xaave", "", 0, true,
       {{1000, "\xe2\x80\x9cOui\xe2\x80\x9d d\xc3\xa9j\xc3\xa0 \xe2\x82\xac" "5"}}, {},
       "Windows-1252"},
      {"Latin-1 for bytes that Windows-1252 leaves undefined", "x.lrc",
       "[ar:A]\n[ti:T]\n[00:01.00]\x8d\xe9t\xe9\n", "A", "T", "", 0, true,
       {{1000, "\xc3\xa9t\xc3\xa9"}}, {}, "Latin-1"},
      {"UTF-16 with a byte-order mark", "x.lrc",
       "\xff\xfe" + utf16le ("[ar:A]\n[ti:T]\n[01:02]\xc3\xa9\n"),
       "A", "T", "", 0, true, {{62000, "\xc3\xa9"}}, {}, "UTF-16LE"},
      {"bad tags are noted and their lines skipped", "x.lrc",
       "[ar:A]\n[ti:T]\n[00:6x.00]bad digits\n[00:61.00]bad seconds\n[00:01.00]good\n"
       "[Chorus]\n[00:02.00 no end\n[00:03.00][al:late]id after time\n[00:04.1234]too fine\n",
       "A", "T", "", 0, true, {{1000, "good"}},
       {"line 3: bad time tag [00:6x.00]", "line 4: bad time tag [00:61.00]",
        "line 6: bad tag [Chorus]", "line 7: tag without ']'", "line 8: bad tag [al:late]",
        "line 9: bad time tag [00:04.1234]"},
       "UTF-8"},
      {"empty lines are passed over, a tag alone is an empty line", "x.lrc",
       "\n\n[ar:A]\n\n[ti:T]\n[00:01.00]one\n   \n[00:03.00]\n[00:05.00]  three  \n\n", "A",
       "T", "", 0, true, {{1000, "one"}, {3000, ""}, {5000, "three"}}, {}, "UTF-8"},
      {"word times, tabs and control characters leave the text", "x.lrc",
       "[ar:A]\n[ti:T]\n[00:01.00]<00:01.00>one <00:01.50>two\tthree\x01<b>\n", "A", "T", "", 0,
       true, {{1000, "one two three<b>"}}, {}, "UTF-8"},
      {"unknown tags pass; bad length and offset are noted", "x.lrc",
       "[ar:A]\n[ti:T]\n[by:someone]\n[re:tool]\n[length:soon]\n[offset:+x]\n[00:01.00]a\n",
       "A", "T", "", 0, true, {{1000, "a"}},
       {"line 5: bad length [length:soon]", "line 6: bad offset [offset:+x]"}, "UTF-8"},
      {"untimed text among timed lines is skipped", "x.lrc",
       "[ar:A]\n[ti:T]\ncredits line\n[00:01.00]a\n", "A", "T", "", 0, true, {{1000, "a"}},
       {"1 line(s) without a time tag skipped"}, "UTF-8"},
      {"no time tag at all: unsynced lines", "x.lrc", "[ar:A]\n[ti:T]\n[length:200]\nfirst\n\nsecond\n",
       "A", "T", "", 200000, false, {{0, "first"}, {0, "second"}}, {}, "UTF-8"},
      {"artist and title from the file name when the tags lack them", "lib/Some Band - Some Song.lrc",
       "[00:01.00]a\n", "Some Band", "Some Song", "", 0, true, {{1000, "a"}}, {}, "UTF-8"},
      {"plain text: names from the file, header lines, blank lines skipped",
       "Mira Holt - Kettle Song.txt",
       "Album: Small Rooms\nlength: 2:20\n\nThe kettle sings\n\nTime: for tea\n  \n",
       "Mira Holt", "Kettle Song", "Small Rooms", 140000, false,
       {{0, "The kettle sings"}, {0, "Time: for tea"}}, {}, "UTF-8"},
      {"plain text: header lines override the file name", "untitled.txt",
       "Artist: Ada Lumen\nTitle: Glass Tide\nLength: nine\n[00:01.00]not a tag here\n",
       "Ada Lumen", "Glass Tide", "", 0, false, {{0, "[00:01.00]not a tag here"}},
       {"line 3: bad length \"nine\""}, "UTF-8"},
      {"plain text in Windows-1252", "Ana - Caf\xe9.txt", "d\xe9j\xe0 vu\n", "Ana",
       "Caf\xc3\xa9", "", 0, false, {{0, "d\xc3\xa9j\xc3\xa0 vu"}}, {}, "Windows-1252"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    // A fresh result for each case, so that a field the reader leaves untouched cannot keep the
    // value of the case before.
    LyricFile file;
    std::string error;
    // A refused file ends the test here, because its fields would say nothing; the comparisons
    // below go on after a mismatch and show all wrong fields of a case at once.
    ASSERT_TRUE (read_lyric_file (c.bytes, c.file_name, &file, &error)) << error;
    EXPECT_EQ (file.artist, c.artist);
    EXPECT_EQ (file.title, c.title);
    EXPECT_EQ (file.album, c.album);
    EXPECT_EQ (file.length_ms, c.length_ms);
    EXPECT_EQ (file.synced, c.synced);
    EXPECT_EQ (lines_of (file), c.lines);
    EXPECT_EQ (file.problems, c.problems);
    EXPECT_EQ (file.encoding, c.encoding);
  }
}

TEST (LyricFileReader, RefusesFilesWithoutLinesOrNames)
{
  // The first three file names supply an artist and a title, so the missing lines are the sole
  // reason to refuse. Their content is nothing, a bad tag with its line, or a header with blank
  // lines, none of which counts as a lyric line. The last two have a usable line but no names:
  // "notes" has no separator, and " - T" has an empty artist.
  const struct {
    const char *file_name;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"A - T.lrc", "", "no lyric lines"},
      {"A - T.lrc", "[ar:A]\n[ti:T]\n[00:1x]bad\n\n", "no lyric lines"},
      {"A - T.txt", "Album: X\n\n\n", "no lyric lines"},
      {"notes.lrc", "[00:01.00]a\n",
       "no artist and title (no tags, and the file name is not \"Artist - Title\")"},
      {" - T.txt", "a\n",
       "no artist and title (no tags, and the file name is not \"Artist - Title\")"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.file_name);
    LyricFile file;
    std::string error;
    EXPECT_FALSE (read_lyric_file (c.bytes, c.file_name, &file, &error));
    EXPECT_EQ (error, c.error);
  }
}

namespace {

std::string
repeat (const std::string &s, size_t n)
{
  std::string out;
  // Reserving the full size first avoids repeated copying, as some cases here append 87000 times.
  out.reserve (s.size () * n);
  for (size_t i = 0; i < n; i++)
    out += s;
  return out;
}

} // namespace

TEST (LyricFileReader, RefusesFilesThatWouldExplode)
{
  /* Each under the 1 MiB file limit, each far more once read or answered. */
  const struct {
    // A tag of six bytes costs little in the file, but each tag makes a line with its own copy of
    // the text: 87000 tags before 512 KiB would need about 45 GB. The bounds on line length, line
    // count and answer size each stop a different shape. The size bound counts escaped text: 60
    // lines of 900 '&' are 54000 bytes, but 270000 once each is "&amp;", above 262144.
    const char *what;
    std::string bytes;
    const char *error;
  } cases[] = {
      {"87 000 tags before 512 KiB of text",
       repeat ("[0:00]", 87000) + std::string (512 * 1024, 'x') + "\n",
       "a line longer than 1000 bytes"},
      {"1000 tags before 1018 KiB of '<'",
       repeat ("[0:00]", 1000) + std::string (1018 * 1024 - 6000, '<') + "\n",
       "a line longer than 1000 bytes"},
      {"300 tags before nearly 1 MiB of text",
       repeat ("[0:00]", 300) + std::string (1024 * 1024 - 2000, 'y') + "\n",
       "a line longer than 1000 bytes"},
      {"87 000 tags before a one-letter text", repeat ("[0:00]", 87000) + "a\n",
       "more than 5000 lines"},
      {"300 tags before 900 bytes of '<'", repeat ("[0:00]", 300) + std::string (900, '<') + "\n",
       "its lyrics would make an answer larger than 256 KiB"},
      {"one line too long", "[00:01.00]" + std::string (1001, 'z') + "\n",
       "a line longer than 1000 bytes"},
      {"too many lines", repeat ("[00:01.00]a\n", 5001), "more than 5000 lines"},
      {"too many plain lines", repeat ("b\n", 5001), "more than 5000 lines"},
      {"many '&' in plain lines", repeat (std::string (900, '&') + "\n", 60),
       "its lyrics would make an answer larger than 256 KiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    // Keeps the cases meaningful: the refusal must come from what the file grows into and not from
    // its own size.
    ASSERT_LE (c.bytes.size (), 1024u * 1024u);
    LyricFile file;
    std::string error;
    // The content decides the extension, since tags are read in .lrc files and taken as plain
    // words in .txt files. Both names supply artist and title, so that a case cannot fail for lack
    // of them.
    const char *name = c.bytes[0] == '[' ? "A - T.lrc" : "A - T.txt";
    EXPECT_FALSE (read_lyric_file (c.bytes, name, &file, &error));
    EXPECT_EQ (error, c.error);
  }

  /* Right at the bounds a song is still read. */
  LyricFile file;
  std::string error;
  // Both bounds are inclusive: 5000 lines pass where 5001 failed above.
  EXPECT_TRUE (read_lyric_file (repeat ("[00:01.00]a\n", 5000), "A - T.lrc", &file, &error))
      << error;
  // The bound of 1000 bytes applies to the text without its time tag; with the tag this line has
  // 1010 bytes and is still read.
  EXPECT_TRUE (read_lyric_file ("[00:01.00]" + std::string (1000, 'z') + "\n", "A - T.lrc",
                                &file, &error))
      << error;
}

/* A song read within the bounds makes an answer whose lines take at most
 * kMaxAnswerBytes, whatever digits its timings are written with: late
 * times have the longest. */
TEST (LyricFileReader, KeepsTheAnswerOfASongWithinItsBound)
{
  // The two sizes lie on either side of the bound. With 5000 lines, 262144 bytes leave about 52
  // for each, which must hold the markup and the timings as well as the text: one letter fits,
  // twelve do not.
  const struct {
    size_t text_bytes;
    bool read;
  } cases[] = {{1, true}, {12, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE (c.text_bytes);
    // 35000 minutes are 2100000000 ms, a ten-digit time that still fits a signed 32-bit integer.
    const std::string bytes =
        repeat ("[35000:00.00]" + std::string (c.text_bytes, 't') + "\n",
                                    cantilo::server::kMaxSongLines);
    LyricFile file;
    std::string error;
    ASSERT_EQ (read_lyric_file (bytes, "A - T.lrc", &file, &error), c.read) << error;
    if (!c.read) {
      EXPECT_EQ (error, "its lyrics would make an answer larger than 256 KiB");
      // A refused file has no answer to measure.
      continue;
    }
    // The same song without its lines. Subtracting the size of its answer removes the names and
    // the frame, leaving the bytes that the lines take.
    LyricFile bare = file;
    bare.lines.clear ();
    // The answer depends on the seed, so the bound is tried with both ends of its range and two
    // values between them.
    for (guint32 seed : {0u, 1u, 0x5eedu, 0xffffffffu})
      EXPECT_LE (cantilo::server::lyrics_answer (&file, seed).size () -
                     cantilo::server::lyrics_answer (&bare, seed).size (),
                 cantilo::server::kMaxAnswerBytes);
  }
}
