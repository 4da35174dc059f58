/* Reading the services' XML answers into songs and ads, from byte buffers,
 * hostile documents included. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "agent-test-util.h"
#include "log-recorder.h"

namespace {

using namespace agent_test;
using Lines = std::vector<std::pair<gint32, std::string>>;

// Outcome of one parse; song owns what the parser handed out and is null when it reported failure.
struct Parsed {
  gint result;
  SongPtr song;
};

// Runs the parser on the first length bytes of body, which may be fewer than body holds but must
// not be more. An empty input still gets a one-byte allocation, so the parser sees a valid pointer
// with length 0 rather than null.
Parsed
parse_lyrics (const std::string &body, gsize length, const MetaData *meta)
{
  /* A private copy of exactly the bytes given, so that reading one byte
   * too many is seen by the sanitizer. */
  std::unique_ptr<char[]> copy (new char[length ? length : 1]);
  memcpy (copy.get (), body.data (), length);
  // A marker that is neither null nor a real song: a parser that fails without setting the result
  // to null would leave it here, and the tests that expect a null song would notice.
  CantiloSong *song = reinterpret_cast<CantiloSong *> (0x1);
  gint result = cantilo_agent_parse_lyrics (copy.get (), length, meta, &song);
  return {result, SongPtr (song)};
}

// Parses the whole body for a 240 second track; the classification tests depend on that duration.
Parsed
parse_lyrics (const std::string &body)
{
  MetaPtr meta = make_meta ("Album", "Artist", "Title", 240);
  return parse_lyrics (body, body.size (), meta.get ());
}

// Unlike a song, the ad is created by the caller and filled in by the parser, so it exists
// whatever the result.
struct ParsedAd {
  gint result;
  AdPtr ad;
};

ParsedAd
parse_ads (const std::string &body)
{
  // An exact-size copy, for the same reason as with lyrics.
  std::unique_ptr<char[]> copy (new char[body.size () ? body.size () : 1]);
  memcpy (copy.get (), body.data (), body.size ());
  AdPtr ad (cantilo_ad_new ());
  gint result = cantilo_agent_parse_ads (copy.get (), body.size (), ad.get ());
  return {result, std::move (ad)};
}

// Wraps the given elements in the declaration and the root element that a lyrics document needs.
std::string
answer (const std::string &inner)
{
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer>" + inner + "</answer>";
}

std::string
repeat (const std::string &s, size_t n)
{
  std::string out;
  // Reserves the full size at once, as some callers ask for 200000 copies.
  out.reserve (s.size () * n);
  for (size_t i = 0; i < n; i++)
    out += s;
  return out;
}

/* Collects what is written to the standard error stream while alive. */
class StderrCapture {
public:
  // Works on the descriptor, not on the stdio stream, so text written by C libraries is caught
  // too. Pending output is flushed first so that it goes to the old destination and not into the
  // capture.
  StderrCapture ()
  {
    fflush (stderr);
    file_ = tmpfile ();
    saved_ = dup (STDERR_FILENO);
    dup2 (fileno (file_), STDERR_FILENO);
  }
  // Must be called exactly once: it puts the old descriptor back and closes both the saved copy
  // and the temporary file. The flush comes before the switch back, or buffered text would miss
  // the capture.
  std::string finish ()
  {
    fflush (stderr);
    dup2 (saved_, STDERR_FILENO);
    close (saved_);
    std::string out;
    // The redirected descriptor shares its file position with file_, so after the writes it stands
    // at the end and reading has to start over from the beginning.
    rewind (file_);
    char buf[512];
    size_t n;
    while ((n = fread (buf, 1, sizeof buf, file_)) > 0)
      out.append (buf, n);
    fclose (file_);
    return out;
  }

private:
  FILE *file_;
  int saved_;
};

/* ---- lyrics ---- */

TEST (ParseLyrics, LinesOfEveryLyricInDocumentOrder)
{
  // A timing that starts with 0 is plain milliseconds after that digit: 04000 is 4000 and 012000
  // is 12000. Lines of both lyric elements end up in one list.
  Parsed p = parse_lyrics (answer (
      "<lyric><line timing=\"04000\">One</line><line timing=\"08000\">Two</line></lyric>"
      "<lyric><line timing=\"012000\">Three</line><line timing=\"016000\">Four</line></lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  ASSERT_NE (p.song, nullptr);
  EXPECT_EQ (lines_of (p.song.get ()),
             (Lines{{4000, "One"}, {8000, "Two"}, {12000, "Three"}, {16000, "Four"}}));
  EXPECT_EQ (p.song->line_count, 4);
  EXPECT_TRUE (p.song->synced);
  EXPECT_FALSE (p.song->manual);
  EXPECT_FALSE (p.song->fragment);
  // The song carries metadata equal to what the caller passed in, not something read from the
  // answer.
  ASSERT_NE (p.song->meta_data, nullptr);
  EXPECT_STREQ (p.song->meta_data->artist, "Artist");
  EXPECT_STREQ (p.song->meta_data->title, "Title");
  EXPECT_EQ (p.song->meta_data->duration, 240);
}

/* An encoded timing of exactly n bytes (n >= 12) for 12340 ms: the digit
 * 3, zeros and 37020, three bytes that are dropped, and three zeros that
 * lead the number. */
std::string
timing_of_length (size_t n)
{
  // The fixed parts take 1 + 5 + 3 + 3 = 12 bytes, so n = 31 adds 19 zeros. A smaller n would wrap
  // the unsigned subtraction.
  return "3" + std::string (n - 12, '0') + "37020" + "555" + "000";
}

// The first digit of a timing says how many bytes at the end lead the number and how many before
// them are dropped, and it divides the result. In 320555073, 073 read backwards and then 20 give
// 37020, and 37020 / 3 = 12340. In 1234596, 6 comes first, 9 is dropped and 2345 follows: 62345. A
// missing or empty value, a first character that is no digit, and 5123, too short for its leading
// 5, all give 0.
TEST (ParseLyrics, EncodedTimingsAndMissingOnes)
{
  Parsed p = parse_lyrics (answer ("<lyric>"
                                   "<line timing=\"320555073\">a</line>"
                                   "<line timing=\"1234596\">b</line>"
                                   "<line timing=\"\">c</line>"
                                   "<line>d</line>"
                                   "<line timing=\"x12\">e</line>"
                                   "<line timing=\"5123\">f</line>"
                                   /* Long values, of 31, 32 and 33 bytes,
                                    * decoded whole like short ones. */
                                   "<line timing=\"" + timing_of_length (31) + "\">g</line>"
                                   "<line timing=\"" + timing_of_length (32) + "\">h</line>"
                                   "<line timing=\"" + timing_of_length (33) + "\">i</line>"
                                   "</lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines_of (p.song.get ()),
             (Lines{{12340, "a"}, {62345, "b"}, {0, "c"}, {0, "d"}, {0, "e"}, {0, "f"},
                    {12340, "g"}, {12340, "h"}, {12340, "i"}}));
}

// Covers the flags derived from the timings: synced when lines carry times, manual for lines
// without any, and fragment when times do not fit the track.
TEST (ParseLyrics, ClassifiesTheSong)
{
  /* Four lines without timing: stepped by hand. */
  Parsed untimed = parse_lyrics (answer (
      "<lyric><line>a</line><line timing=\"\">b</line><line>c</line><line>d</line></lyric>"));
  ASSERT_EQ (untimed.result, CANTILO_AGENT_OK);
  EXPECT_EQ (untimed.song->line_count, 4);
  EXPECT_FALSE (untimed.song->synced);
  EXPECT_TRUE (untimed.song->manual);

  /* Timings past the end of a 240 s track: a fragment. */
  Parsed fragment = parse_lyrics (answer (
      "<lyric><line timing=\"0100000\">a</line><line timing=\"0250000\">b</line>"
      "<line>end</line></lyric>"));
  ASSERT_EQ (fragment.result, CANTILO_AGENT_OK);
  // The second line is at 250000 ms, past the 240000 ms of the track. The last line has no timing
  // and does not stop the song from counting as synced.
  EXPECT_TRUE (fragment.song->synced);
  EXPECT_TRUE (fragment.song->fragment);
}

// Newlines are removed, not turned into spaces, so "first\nsecond" becomes "firstsecond". Spaces
// at both ends go, text inside nested markup is joined in order, and entities and CDATA come out
// as plain characters. The last line holds a zero width space, U+200B, which is dropped; an empty
// element still yields a line with empty text.
TEST (ParseLyrics, TextContentIsJoinedAndNormalised)
{
  Parsed p = parse_lyrics (answer (
      "<lyric>"
      "<line> first\nsecond  </line>"
      "<line>Hel<b>lo</b> <i>W<u>o</u></i>rld</line>"
      "<line>A &amp; B &lt;&#233;&gt;</line>"
      "<line><![CDATA[ <raw> & ]]></line>"
      "<line/>"
      "<line>x\xe2\x80\x8by</line>"
      "</lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines_of (p.song.get ()),
             (Lines{{0, "firstsecond"},
                    {0, "Hello World"},
                    {0, "A & B <\xc3\xa9>"},
                    {0, "<raw> &"},
                    {0, ""},
                    {0, "xy"}}));
}

// A line counts only as a direct child of a lyric that is itself a direct child of the root. Lines
// below other or nested are passed over, as are comments, processing instructions, loose text and
// unknown attributes.
TEST (ParseLyrics, OtherNodesArePassedOver)
{
  Parsed p = parse_lyrics (answer (
      "\n  <!-- note -->text<other><line>no</line></other>"
      "<lyric>between<line timing=\"01000\" extra=\"1\">yes</line><!-- c --><row>no</row>"
      "<?pi data?><line>too</line></lyric>"
      "<lyric><nested><line>no</line></nested></lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines_of (p.song.get ()), (Lines{{1000, "yes"}, {0, "too"}}));
  EXPECT_EQ (p.song->line_count, 2);
}

// A well-formed answer without lines is a success with an empty song, which callers can tell apart
// from a failure, where there is no song.
TEST (ParseLyrics, AnswersWithoutLines)
{
  for (const std::string inner : {"", "<lyric/>", "<lyric>text only</lyric><lyric></lyric>"}) {
    SCOPED_TRACE (inner);
    Parsed p = parse_lyrics (answer (inner));
    ASSERT_EQ (p.result, CANTILO_AGENT_OK);
    ASSERT_NE (p.song, nullptr);
    EXPECT_EQ (p.song->lines, nullptr);
    EXPECT_EQ (p.song->line_count, 0);
    EXPECT_FALSE (p.song->synced);
  }
}

// Each body must fail and leave the song null. Some are not well-formed, some have the wrong root,
// whose name is case-sensitive, and some are well-formed but carry a document type declaration.
TEST (ParseLyrics, BodiesThatAreNotLyricsDocuments)
{
  // The two bodies with embedded null bytes are given explicit lengths, 18 and 8, because a plain
  // C string would end at the first null.
  const std::string bodies[] = {
      "",
      "lyrics",
      "<ads><ad/></ads>",
      "<Answer><lyric><line>a</line></lyric></Answer>",
      "<answer><lyric><line>a</line></lyric>",          /* cut off */
      "<answer><lyric></answer>",                        /* mismatched */
      "<answer/><answer/>",
      std::string ("<answer>\0</answer>", 18),
      std::string ("\xff\xfe<\0a\0n\0", 8),
      "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><answer/>",
      /* A document type declaration is refused before its subset is read. */
      "<!DOCTYPE answer><answer><lyric><line>a</line></lyric></answer>",
      "<!DOCTYPE answer SYSTEM \"http://127.0.0.1:1/x.dtd\"><answer/>",
      "<!DOCTYPE answer [<!ENTITY e \"x\">]><answer><lyric><line>&e;</line></lyric></answer>",
      "<!DOCTYPE answer [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
      "<answer><lyric><line>&e;</line></lyric></answer>",
      "<answer><lyric><line>&undefined;</line></lyric></answer>",
  };
  for (const std::string &body : bodies) {
    SCOPED_TRACE (body);
    Parsed p = parse_lyrics (body);
    EXPECT_EQ (p.result, CANTILO_AGENT_FAILED);
    EXPECT_EQ (p.song, nullptr);
  }
}

TEST (ParseLyrics, ReadsExactlyTheGivenBytes)
{
  // The same document is used for both halves: once with extra bytes behind it, once with its end
  // missing.
  std::string doc = answer ("<lyric><line>a</line></lyric>");
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);

  /* Bytes after the given length are not part of the document. */
  std::string with_junk = doc + "<junk>";
  // A second element after the root would make the document malformed, so success here shows that
  // the length given is respected.
  Parsed p = parse_lyrics (with_junk, doc.size (), meta.get ());
  EXPECT_EQ (p.result, CANTILO_AGENT_OK);

  /* A length short of the document cuts it off. */
  Parsed cut = parse_lyrics (doc, doc.size () - 3, meta.get ());
  // Without its last three bytes the document ends in "</answ", so the root is left open.
  EXPECT_EQ (cut.result, CANTILO_AGENT_FAILED);
  EXPECT_EQ (cut.song, nullptr);
}

// The length is G_MAXINT + 1, which does not fit the int that libxml2's memory parsers take. The
// buffer is only a few bytes long, so the call has to refuse the length before reading that far.
TEST (ParseLyrics, RefusesLengthsBeyondTheParser)
{
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  const char body[] = "<answer/>";
  CantiloSong *song = nullptr;
  // The cast comes before the addition, which would otherwise overflow int.
  EXPECT_EQ (cantilo_agent_parse_lyrics (body, static_cast<gsize> (G_MAXINT) + 1, meta.get (),
                                         &song),
             CANTILO_AGENT_FAILED);
  EXPECT_EQ (song, nullptr);
}

// Leaves out one argument at a time: the body, the metadata, then the place for the result. The 9
// is the exact length of "<answer/>", so the last two calls fail for the missing pointer and not
// for the document.
TEST (ParseLyrics, MissingPieces)
{
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  CantiloSong *song = nullptr;
  EXPECT_EQ (cantilo_agent_parse_lyrics (nullptr, 0, meta.get (), &song), CANTILO_AGENT_FAILED);
  EXPECT_EQ (song, nullptr);
  EXPECT_EQ (cantilo_agent_parse_lyrics ("<answer/>", 9, nullptr, &song), CANTILO_AGENT_FAILED);
  EXPECT_EQ (song, nullptr);
  EXPECT_EQ (cantilo_agent_parse_lyrics ("<answer/>", 9, meta.get (), nullptr),
             CANTILO_AGENT_FAILED);
}

TEST (ParseLyrics, LibxmlPrintsNothing)
{
  // Two channels are watched: the recorder for logged messages and the capture for anything
  // written straight to standard error.
  cantilo_test::LogRecorder log;
  StderrCapture capture;
  // The results are ignored, as other tests check them. Each body provokes a different parser
  // error: a cut-off document, a declared entity, an undefined entity, an unknown encoding and
  // mismatched tags.
  parse_lyrics ("<answer><lyric>");
  parse_lyrics ("<!DOCTYPE answer [<!ENTITY e \"x\">]><answer>&e;</answer>");
  parse_lyrics ("<answer>&nope;</answer>");
  parse_lyrics ("<?xml version=\"1.0\" encoding=\"x-none\"?><answer/>");
  parse_ads ("<ads><ad></ads>");
  EXPECT_EQ (capture.finish (), "");
  EXPECT_TRUE (log.messages ().empty ());
}

/* ---- hostile documents ---- */

TEST (HostileDocuments, DeepNesting)
{
  // Far beyond the nesting libxml2 accepts by default, so parsing must end in an ordinary failure
  // rather than exhaust the stack.
  const size_t depth = 5000;
  Parsed lyric_deep = parse_lyrics (answer (repeat ("<lyric>", depth) + "<line>a</line>" +
                                            repeat ("</lyric>", depth)));
  EXPECT_EQ (lyric_deep.result, CANTILO_AGENT_FAILED);

  // The same depth inside a line, where nested text would have to be joined.
  Parsed line_deep = parse_lyrics (answer ("<lyric><line>" + repeat ("<b>", depth) + "x" +
                                           repeat ("</b>", depth) + "</line></lyric>"));
  EXPECT_EQ (line_deep.result, CANTILO_AGENT_FAILED);

  /* Within the parser's depth limit, nested text is joined. */
  Parsed fits = parse_lyrics (answer ("<lyric><line>" + repeat ("<b>x", 200) +
                                      repeat ("</b>", 200) + "</line></lyric>"));
  // 200 nested elements plus answer, lyric and line make 203 levels; each level adds one x to the
  // text.
  ASSERT_EQ (fits.result, CANTILO_AGENT_OK);
  EXPECT_EQ (lines_of (fits.song.get ()), (Lines{{0, std::string (200, 'x')}}));

  // Ads documents are held to the same depth limit.
  ParsedAd ad = parse_ads ("<ads><ad>" + repeat ("<pixels>", depth) + repeat ("</pixels>", depth) +
                           "</ad></ads>");
  EXPECT_EQ (ad.result, CANTILO_AGENT_FAILED);
}

TEST (HostileDocuments, HugeAttributesAndTexts)
{
  // 4 MiB of the digit 7, below the 10 million bytes libxml2 allows for one text by default, so
  // the document itself is accepted and the handling of its values is what gets tested.
  const std::string huge (4 << 20, '7');
  Parsed p = parse_lyrics (answer ("<lyric><line timing=\"1" + huge + "\" other=\"" + huge +
                                   "\">" + huge + "</line></lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  ASSERT_EQ (p.song->line_count, 1);
  auto lines = lines_of (p.song.get ());
  // A timing too large to represent becomes 0, whereas the picture sizes below are clamped to the
  // largest gint32.
  EXPECT_EQ (lines[0].first, 0);
  /* The line keeps what a label can show of it. */
  EXPECT_EQ (lines[0].second, huge.substr (0, CANTILO_AGENT_MAX_TEXT_CHARS));

  ParsedAd ad = parse_ads ("<ads><ad ad_provider=\"" + huge + "\"><image width=\"" + huge +
                           "\" height=\"" + huge + "\">" + huge + "</image></ad></ads>");
  ASSERT_EQ (ad.result, CANTILO_AGENT_OK);
  // Provider and image address are kept in full; the length limit checked above is for the text of
  // a line.
  EXPECT_EQ (ad.ad->ad_provider, huge);
  EXPECT_EQ (ad.ad->image_url, huge);
  EXPECT_EQ (ad.ad->width, G_MAXINT32);
  EXPECT_EQ (ad.ad->height, G_MAXINT32);
}

// Each entity holds ten references to the one before, so l9 would expand to a billion copies of
// "lol", about 3 GB. The document must be refused without expanding it, both in an attribute and
// in text.
TEST (HostileDocuments, EntityExpansionIsRefused)
{
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE answer [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i <= 9; i++)
    laughs += "<!ENTITY l" + std::to_string (i) + " \"" +
              repeat ("&l" + std::to_string (i - 1) + ";", 10) + "\">\n";
  laughs += "]>\n<answer><lyric><line timing=\"&l9;\">&l9;</line></lyric></answer>";
  Parsed p = parse_lyrics (laughs);
  EXPECT_EQ (p.result, CANTILO_AGENT_FAILED);
  EXPECT_EQ (p.song, nullptr);

  // Reuses the declarations up to the end of the subset and puts an ads document behind them.
  std::string ad_laughs = laughs.substr (0, laughs.find ("]>")) +
                          "]>\n<ads><ad ad_provider=\"&l9;\"><text>&l9;</text></ad></ads>";
  // The declared root name is changed to match; 14 is the length of "DOCTYPE answer".
  ad_laughs.replace (ad_laughs.find ("DOCTYPE answer"), 14, "DOCTYPE ads");
  EXPECT_EQ (parse_ads (ad_laughs).result, CANTILO_AGENT_FAILED);
}

TEST (HostileDocuments, BinaryGarbage)
{
  /* A fixed pseudo-random byte stream, and the same after an XML start. */
  std::string garbage (64 * 1024, '\0');
  // A 32-bit xorshift generator. The fixed start value makes the bytes the same in every run, and
  // it must not be zero, since zero would stay zero.
  guint32 x = 2463534242u;
  for (char &c : garbage) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char> (x & 0xff);
  }
  EXPECT_EQ (parse_lyrics (garbage).result, CANTILO_AGENT_FAILED);
  // With a valid opening in front, the parser has already built elements when it meets the
  // garbage, so this path must also release a partial result.
  EXPECT_EQ (parse_lyrics ("<answer><lyric><line>" + garbage).result, CANTILO_AGENT_FAILED);
  EXPECT_EQ (parse_ads (garbage).result, CANTILO_AGENT_FAILED);
  EXPECT_EQ (parse_ads ("<ads><ad><text>" + garbage).result, CANTILO_AGENT_FAILED);
}

// Checks that the stored count agrees with the real length of a very long list, and that lines
// without timing make the song manual at this size too.
TEST (HostileDocuments, ManyLines)
{
  const size_t n = 200000;
  Parsed p = parse_lyrics (answer ("<lyric>" + repeat ("<line/>", n) + "</lyric>"));
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  EXPECT_EQ (p.song->line_count, static_cast<gint32> (n));
  EXPECT_EQ (g_list_length (p.song->lines), n);
  EXPECT_FALSE (p.song->synced);
  EXPECT_TRUE (p.song->manual);
}

/* An ad keeps its first 20 tracking pixels, counted across its pixels
 * elements, in document order. */
TEST (HostileDocuments, ManyPixelsKeepTheFirstTwenty)
{
  // The limit has to hold however many follow. Here the first pixels element gives one entry and
  // the second 100000.
  const size_t n = 100000;
  std::string pixels;
  for (size_t i = 0; i < n; i++)
    pixels += "<tracking_pixel>p" + std::to_string (i) + "</tracking_pixel>";
  ParsedAd ad = parse_ads ("<ads><ad><text>t</text><pixels><tracking_pixel>first</tracking_pixel>"
                           "</pixels><pixels>" + pixels + "</pixels></ad></ads>");
  ASSERT_EQ (ad.result, CANTILO_AGENT_OK);
  // One from the first element and p0 to p18 from the second make 20; a limit applied to each
  // element separately would give 21.
  std::vector<std::string> expected = {"first"};
  for (size_t i = 0; i < 19; i++)
    expected.push_back ("p" + std::to_string (i));
  EXPECT_EQ (pixels_of (ad.ad.get ()), expected);
}

// Tries each proper prefix, from no bytes up to the document without its final ">". The loops stop
// before the full length, because the complete documents are valid. No prefix may yield a partial
// song.
TEST (HostileDocuments, TruncatedAtEveryByte)
{
  const std::string lyrics = answer (
      "<lyric><line timing=\"320555073\">One &amp; two</line><line>x</line></lyric>");
  MetaPtr meta = make_meta (nullptr, "A", "T", 0);
  for (size_t len = 0; len < lyrics.size (); len++) {
    Parsed p = parse_lyrics (lyrics, len, meta.get ());
    // The length in the message tells which cut failed, since the loop goes on after a failure.
    EXPECT_EQ (p.result, CANTILO_AGENT_FAILED) << "length " << len;
    EXPECT_EQ (p.song, nullptr);
  }
  const std::string ads = "<ads><ad ad_provider=\"p\"><url>u</url><image width=\"2\" "
                          "height=\"3\">i</image><pixels><tracking_pixel>t</tracking_pixel>"
                          "</pixels></ad></ads>";
  for (size_t len = 0; len < ads.size (); len++)
    EXPECT_EQ (parse_ads (ads.substr (0, len)).result, CANTILO_AGENT_FAILED) << "length " << len;
}

/* ---- ads ---- */

TEST (ParseAds, FirstAdWithAllItsParts)
{
  // Mixes the known parts with loose text, comments and unknown elements, and adds a second ad
  // whose values must not appear in the result.
  ParsedAd p = parse_ads (
      "<?xml version=\"1.0\"?><ads>text<!-- c --><other/>"
      "<ad ad_provider=\"prov\">"
      "<url> http://ads.example/click?id=1 </url>"
      "<image width=\"296\" height=\"42\">http://ads.example/a.png</image>"
      "<text>  Buy\nnow  </text>"
      "<pixels><tracking_pixel>http://p/1</tracking_pixel>ignored<other>x</other>"
      "<tracking_pixel>http://p/2</tracking_pixel></pixels>"
      "<unknown>x</unknown>"
      "<pixels><tracking_pixel>http://p/3</tracking_pixel>"
      "<tracking_pixel>http://p/4</tracking_pixel></pixels>"
      "</ad>"
      "<ad ad_provider=\"second\"><url>no</url><text>no</text>"
      "<pixels><tracking_pixel>no</tracking_pixel></pixels></ad>"
      "</ads>");
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  const CantiloAd *ad = p.ad.get ();
  EXPECT_STREQ (ad->ad_provider, "prov");
  EXPECT_STREQ (ad->url, " http://ads.example/click?id=1 "); /* unchanged */
  EXPECT_STREQ (ad->image_url, "http://ads.example/a.png");
  // The text is cleaned like a lyric line, newline removed and ends trimmed, while the click
  // address above keeps its spaces.
  EXPECT_STREQ (ad->text, "Buynow");
  EXPECT_EQ (ad->width, 296);
  EXPECT_EQ (ad->height, 42);
  // Pixels from both pixels elements form one list in document order; the loose text and the other
  // element between them add nothing.
  EXPECT_EQ (pixels_of (ad),
             (std::vector<std::string>{"http://p/1", "http://p/2", "http://p/3", "http://p/4"}));
  // Parsing records where the picture is but no local file for it.
  EXPECT_EQ (ad->image_file, nullptr);
}

// Repeated elements overwrite the value read before, unlike pixels, which accumulate. An attribute
// that is absent leaves its field null.
TEST (ParseAds, LaterElementsReplaceEarlierOnes)
{
  ParsedAd p = parse_ads ("<ads><ad><url>u1</url><text>t1</text><image width=\"1\" "
                          "height=\"2\">i1</image><url>u2</url><text>t2</text>"
                          "<image>i2</image></ad></ads>");
  ASSERT_EQ (p.result, CANTILO_AGENT_OK);
  EXPECT_EQ (p.ad->ad_provider, nullptr);
  EXPECT_STREQ (p.ad->url, "u2");
  EXPECT_STREQ (p.ad->text, "t2");
  EXPECT_STREQ (p.ad->image_url, "i2");
  /* The second image has no height, so the sizes of the first stay. */
  EXPECT_EQ (p.ad->width, 1);
  EXPECT_EQ (p.ad->height, 2);
}

// Numbers are read from the start of the value: leading space and a sign are accepted, "42px"
// gives 42 and "abc" gives 0. Values out of range are clamped to the gint32 limits. 4294967297 is
// 2^32 + 1, which would come out as 1 if it were merely cut to 32 bits.
TEST (ParseAds, PictureSizes)
{
  struct Case {
    const char *attributes;
    gint32 width;
    gint32 height;
  } cases[] = {
      {"width=\"296\" height=\"42\"", 296, 42},
      {"width=\"296\"", 0, 0},      /* read only when height is there */
      {"height=\"42\"", 0, 42},
      {"width=\"abc\" height=\"42px\"", 0, 42},
      {"width=\" 12\" height=\"+7\"", 12, 7},
      {"width=\"-5\" height=\"0\"", -5, 0},
      {"width=\"99999999999999999999\" height=\"4294967297\"", G_MAXINT32, G_MAXINT32},
      {"width=\"-99999999999\" height=\"1\"", G_MININT32, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.attributes);
    ParsedAd p = parse_ads (std::string ("<ads><ad><image ") + c.attributes +
                            ">http://x/i.png</image></ad></ads>");
    ASSERT_EQ (p.result, CANTILO_AGENT_OK);
    EXPECT_EQ (p.ad->width, c.width);
    EXPECT_EQ (p.ad->height, c.height);
  }
}

// An ad counts only as a direct child of the root and by its exact name, so adx and the ad inside
// other are passed over. The result is still a success, with the ad left as it was created.
TEST (ParseAds, AnswersWithoutAnAd)
{
  for (const char *body : {"<ads/>", "<ads>text<!-- c --><adx/><other><ad/></other></ads>"}) {
    SCOPED_TRACE (body);
    ParsedAd p = parse_ads (body);
    ASSERT_EQ (p.result, CANTILO_AGENT_OK);
    EXPECT_EQ (cantilo_ad_get_type (p.ad.get ()), CANTILO_AD_TYPE_NONE);
    EXPECT_EQ (p.ad->url, nullptr);
    EXPECT_EQ (p.ad->pixels, nullptr);
  }
}

// The counterpart of the lyrics test: empty input, plain text, a wrong or differently cased root,
// mismatched tags and a document type declaration all fail.
TEST (ParseAds, BodiesThatAreNotAdsDocuments)
{
  for (const char *body : {"", "ads", "<answer><ad/></answer>", "<Ads/>", "<ads><ad></ads>",
                           "<!DOCTYPE ads><ads><ad><text>t</text></ad></ads>"}) {
    SCOPED_TRACE (body);
    EXPECT_EQ (parse_ads (body).result, CANTILO_AGENT_FAILED);
  }
}

} // namespace
