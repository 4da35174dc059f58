/* LRC and plain text lyric files into LyricFile records. */
#include "lrc-reader.h"

#include <algorithm>
#include <cstring>

#include "cantilo-gutils.h"

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;

/* Convert with iconv through GLib; false when a byte has no character. */
bool
convert (const std::string &bytes, const char *from, std::string *out)
{
  // The converted length is kept because the result may hold NUL bytes, which a plain C string
  // copy would cut at. Nothing is written to out when the conversion fails, so a caller can go on
  // to try another encoding. An incomplete character at the end, such as half a UTF-16 unit,
  // counts as a failure too.
  gsize written = 0;
  GCharPtr utf8 (g_convert (bytes.data (), static_cast<gssize> (bytes.size ()), "UTF-8", from,
                            nullptr, &written, nullptr));
  if (!utf8)
    return false;
  out->assign (utf8.get (), written);
  return true;
}

bool
starts_with (const std::string &s, const char *prefix)
{
  // A string shorter than the prefix compares unequal, so short and empty input needs no length
  // test of its own.
  return s.compare (0, strlen (prefix), prefix) == 0;
}

/* Removes control characters (a tab becomes a space), the two
 * non-characters U+FFFE and U+FFFF, and the white space at both ends. */
std::string
clean_text (const std::string &in)
{
  std::string out;
  out.reserve (in.size ());
  const char *p = in.c_str ();
  const char *end = p + in.size ();
  while (p < end) {
    // The remaining length bounds the read, so a multi-byte character cut off at the end is
    // reported as invalid instead of being read past the string.
    gunichar c = g_utf8_get_char_validated (p, end - p);
    if (c == static_cast<gunichar> (-1) || c == static_cast<gunichar> (-2)) {
      p++; /* cannot happen after decoding; a NUL byte lands here */
      continue;
    }
    const char *next = g_utf8_next_char (p);
    if (c == '\t')
      out += ' ';
    else if (!(c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xfffe || c == 0xffff))
      out.append (p, static_cast<size_t> (next - p));
    p = next;
  }
  // Only plain spaces are looked for, since tabs have become spaces and line breaks are gone by
  // now. Other Unicode spaces, such as U+00A0, stay in the text. The search runs on the filtered
  // text, so a space that stood behind a removed control character is trimmed as well.
  size_t b = out.find_first_not_of (' ');
  if (b == std::string::npos)
    return std::string ();
  size_t e = out.find_last_not_of (' ');
  return out.substr (b, e - b + 1);
}

std::vector<std::string>
split_lines (const std::string &text)
{
  std::vector<std::string> lines;
  size_t start = 0;
  // The "<=" lets the empty piece after a final line break count as a line: "a\n" gives "a" and
  // "", and an empty text gives one empty line. When no break is left, start becomes size + 1 and
  // the loop ends.
  while (start <= text.size ()) {
    size_t nl = text.find ('\n', start);
    if (nl == std::string::npos)
      nl = text.size ();
    std::string line = text.substr (start, nl - start);
    // This handles files with CR LF line ends. A carriage return elsewhere does not split a line.
    if (!line.empty () && line.back () == '\r')
      line.pop_back ();
    lines.push_back (std::move (line));
    start = nl + 1;
  }
  return lines;
}

/* A run of 1 to max_digits ASCII digits at s[*pos]; advances *pos. */
bool
read_digits (const std::string &s, size_t *pos, size_t max_digits, gint64 *value,
             size_t *count = nullptr)
{
  size_t start = *pos;
  gint64 v = 0;
  while (*pos < s.size () && g_ascii_isdigit (s[*pos]) && *pos - start < max_digits) {
    v = v * 10 + (s[*pos] - '0');
    ++*pos;
  }
  // Fails on no digit at all and also on one digit too many, so "123" with a maximum of 2 is
  // refused, not read as 12 with a 3 left over. *pos has moved even then, but *value is set only
  // on success. The callers' maximum of 9 digits or fewer keeps the sum far from overflowing.
  if (*pos == start || (*pos < s.size () && g_ascii_isdigit (s[*pos])))
    return false;
  *value = v;
  if (count)
    *count = *pos - start;
  return true;
}

/* "mm:ss", "mm:ss.x", "mm:ss.xx", "mm:ss.xxx" (or ':' before the
 * fraction): the time in milliseconds, within 0 to G_MAXINT32. */
bool
parse_time (const std::string &s, gint64 *ms)
{
  size_t pos = 0;
  gint64 minutes, seconds, fraction = 0;
  size_t fraction_digits = 0;
  // The size test must come before s[pos++], which both checks the colon and steps over it. Five
  // digits allow long times, but the range check at the end decides what is accepted.
  if (!read_digits (s, &pos, 5, &minutes) || pos >= s.size () || s[pos++] != ':')
    return false;
  if (!read_digits (s, &pos, 2, &seconds) || seconds > 59)
    return false;
  if (pos < s.size ()) {
    if (s[pos] != '.' && s[pos] != ':')
      return false;
    pos++;
    if (!read_digits (s, &pos, 3, &fraction, &fraction_digits) || pos != s.size ())
      return false;
  }
  // Indexed by the number of fraction digits, so that ".5" is 500 ms, ".05" is 50 ms and ".005" is
  // 5 ms. Without a fraction the index is 0 and the fraction is 0 too. "01:02.34" gives (1 * 60 +
  // 2) * 1000 + 34 * 10 = 62340.
  static const gint64 scale[] = {0, 100, 10, 1};
  gint64 total = (minutes * 60 + seconds) * 1000 + fraction * scale[fraction_digits];
  // The sum is made in 64 bits so that it can be compared before it is narrowed. The latest time
  // accepted is 35791:23.647; "99999:00" has valid digits but is refused here.
  if (total > G_MAXINT32)
    return false;
  *ms = total;
  return true;
}

/* "[length:]": m:ss with an optional fraction, or whole seconds. */
bool
parse_length (const std::string &value, gint32 *ms)
{
  gint64 t;
  // A colon selects the clock form: "3:25" and "205" both give 205000. Six digits of seconds make
  // at most 999999000 ms, so both branches fit the gint32 and *ms is left alone on failure.
  if (value.find (':') != std::string::npos) {
    if (!parse_time (value, &t))
      return false;
  } else {
    size_t pos = 0;
    if (!read_digits (value, &pos, 6, &t) || pos != value.size ())
      return false;
    t *= 1000;
  }
  *ms = static_cast<gint32> (t);
  return true;
}

/* "[offset:]": a whole number of milliseconds with an optional sign. */
bool
parse_offset (const std::string &value, gint64 *offset)
{
  size_t pos = 0;
  bool negative = false;
  // The sign is consumed whether it is plus or minus, and a sign without digits then fails in
  // read_digits. On failure *offset keeps its value, so a bad tag does not undo an earlier good
  // one.
  if (pos < value.size () && (value[pos] == '+' || value[pos] == '-'))
    negative = value[pos++] == '-';
  gint64 v;
  if (!read_digits (value, &pos, 9, &v) || pos != value.size ())
    return false;
  *offset = negative ? -v : v;
  return true;
}

/* Removes word times "<mm:ss.xx>" from a line's text. */
std::string
strip_word_times (const std::string &text)
{
  std::string out;
  size_t pos = 0;
  while (pos < text.size ()) {
    size_t lt = text.find ('<', pos);
    if (lt == std::string::npos)
      break;
    /* A word time is short ("<mm:ss.xxx>"; minutes have up to five
     * digits): only a '>' that near can close one, so a text of many '<'
     * is not searched to its end again for each. */
    size_t gt = std::string::npos;
    // The longest word time, "<99999:59.999>", has its '>' 13 characters after the '<', which lies
    // inside this window.
    for (size_t k = lt + 1; k < text.size () && k <= lt + 14 && gt == std::string::npos; k++)
      if (text[k] == '>')
        gt = k;
    gint64 ignored;
    if (gt != std::string::npos &&
        parse_time (text.substr (lt + 1, gt - lt - 1), &ignored)) {
      out.append (text, pos, lt - pos);
      pos = gt + 1;
    } else {
      // Not a word time: the '<' is kept and the search resumes right behind it, not behind the
      // '>'. In "<<00:01.00>" the first '<' therefore stays as text and the word time that starts
      // at the second is still removed.
      out.append (text, pos, lt + 1 - pos);
      pos = lt + 1;
    }
  }
  out.append (text, pos, std::string::npos);
  return out;
}

std::string
trim (const std::string &s)
{
  // Needed for the pieces cut at a header's colon: clean_text has trimmed the whole line, but not
  // the ends that the cut makes.
  size_t b = s.find_first_not_of (" \t");
  if (b == std::string::npos)
    return std::string ();
  size_t e = s.find_last_not_of (" \t");
  return s.substr (b, e - b + 1);
}

std::string
base_name (const std::string &file_name)
{
  size_t slash = file_name.rfind ('/');
  return slash == std::string::npos ? file_name : file_name.substr (slash + 1);
}

/* The most bytes a line takes in a lyrics answer: its escaped text and
 * the element around it, '    <line timing="' and '">' before it and
 * '</line>' and a line break after it (28 bytes), with a timing at its
 * longest: a digit, the ten digits of a time multiplied by up to 9 (one
 * more), and up to nine filler digits (21 bytes). */
size_t
answer_bytes (const std::string &text)
{
  // A text of "A & B" counts 49 + 4 + 5 = 58 bytes. An empty text still costs 49, so lines without
  // words add to the answer's size too.
  size_t n = 28 + 21;
  for (char c : text)
    n += c == '&' ? 5 : c == '<' || c == '>' ? 4 : c == '"' || c == '\'' ? 6 : 1;
  return n;
}

bool
finish_names (const std::string &file_name, LyricFile *out, std::string *error)
{
  // The bounds come first, so an oversized song is refused for that reason even when its names are
  // missing as well.
  if (!within_song_bounds (*out, error))
    return false;
  // The file name only fills what is empty: a tag or header always wins, and a file with an artist
  // but no title takes just the title from its name.
  if (out->artist.empty () || out->title.empty ()) {
    std::string artist, title;
    if (names_from_file_name (file_name, &artist, &title)) {
      if (out->artist.empty ())
        out->artist = artist;
      if (out->title.empty ())
        out->title = title;
    }
  }
  if (out->artist.empty () || out->title.empty ()) {
    *error = "no artist and title (no tags, and the file name is not \"Artist - Title\")";
    return false;
  }
  if (out->lines.empty ()) {
    *error = "no lyric lines";
    return false;
  }
  return true;
}

bool
is_lrc_name (const std::string &file_name)
{
  size_t n = file_name.size ();
  return n >= 4 && g_ascii_strcasecmp (file_name.c_str () + n - 4, ".lrc") == 0;
}

std::string
line_note (size_t number, const std::string &what)
{
  return "line " + std::to_string (number) + ": " + what;
}

/* The lines and tags of an LRC text (UTF-8) into out. */
void
parse_lrc_text (const std::string &text, LyricFile *out)
{
  // Lines are appended to out and fields not found are left as they are, so out must be a fresh
  // LyricFile. Timed and untimed lines are gathered separately because only the end of the text
  // shows whether the song is synced.
  std::vector<std::string> lines = split_lines (text);

  // The time is 64 bits wide because subtracting a negative offset from a late time can pass the
  // gint32 range before it is clamped.
  struct Timed {
    gint64 time;
    size_t order;
    std::string text;
  };
  std::vector<Timed> timed;
  std::vector<std::string> untimed;
  // Applied only after the last line, so an offset tag works wherever it stands in the file; of
  // several valid ones the last counts.
  gint64 offset = 0;
  /* Text kept so far: past the bounds nothing more is kept (the song is
   * refused anyway), so that a text repeated by many time tags is never
   * copied without end. */
  size_t kept = 0;
  auto full = [&] {
    return timed.size () + untimed.size () > kMaxSongLines || kept > kMaxAnswerBytes;
  };

  for (size_t i = 0; i < lines.size (); i++) {
    const std::string &raw = lines[i];
    size_t number = i + 1;
    size_t pos = raw.find_first_not_of (" \t");
    if (pos == std::string::npos)
      continue; /* an empty line */

    std::vector<gint64> times;
    bool bad = false;
    bool id_tag = false;
    // Tags are read only while each directly follows the one before. The first character that is
    // not '[' starts the text, and brackets after that belong to the words.
    while (pos < raw.size () && raw[pos] == '[') {
      size_t close = raw.find (']', pos);
      if (close == std::string::npos) {
        out->problems.push_back (line_note (number, "tag without ']'"));
        bad = true;
        break;
      }
      std::string tag = raw.substr (pos + 1, close - pos - 1);
      gint64 t;
      // A leading digit decides which kind of tag this is, so "[1:6x]" is reported as a bad time
      // tag and not as an unknown name.
      if (!tag.empty () && g_ascii_isdigit (tag[0])) {
        if (!parse_time (tag, &t)) {
          out->problems.push_back (line_note (number, "bad time tag [" + tag + "]"));
          bad = true;
          break;
        }
        times.push_back (t);
      } else {
        size_t colon = tag.find (':');
        std::string name = colon == std::string::npos ? tag : tag.substr (0, colon);
        bool word = !name.empty () && std::all_of (name.begin (), name.end (), [] (char c) {
          return g_ascii_isalpha (c);
        });
        // An identity tag needs a name of ASCII letters, a colon, and no time tag before it.
        // "[Chorus]" fails for want of a colon, which drops the whole line and notes it.
        if (colon == std::string::npos || !word || !times.empty ()) {
          out->problems.push_back (line_note (number, "bad tag [" + tag + "]"));
          bad = true;
          break;
        }
        GCharPtr lower (g_ascii_strdown (name.c_str (), -1));
        std::string value = clean_text (tag.substr (colon + 1));
        std::string id = lower.get ();
        if (id == "ar") {
          out->artist = value;
        } else if (id == "ti") {
          out->title = value;
        } else if (id == "al") {
          out->album = value;
        } else if (id == "length") {
          if (!parse_length (value, &out->length_ms))
            out->problems.push_back (line_note (number, "bad length [" + tag + "]"));
        } else if (id == "offset") {
          if (!parse_offset (value, &offset))
            out->problems.push_back (line_note (number, "bad offset [" + tag + "]"));
        }
        // Set for unknown names too. A line with such a tag gives no lyric line, whatever text or
        // time tags follow it; a bad length or offset value is noted but does not change that.
        id_tag = true;
      }
      pos = close + 1;
    }
    if (bad || id_tag)
      continue;

    // Word times go first, so that the spaces they leave at the ends are trimmed: "<00:01.00>
    // Hel<00:01.50>lo" becomes "Hello".
    std::string words = clean_text (strip_word_times (raw.substr (pos)));
    if (times.empty ()) {
      if (!words.empty () && !full ()) {
        kept += answer_bytes (words);
        untimed.push_back (words);
      }
      continue;
    }
    // Each time tag gets its own copy of the words, so "[00:10.00][00:50.00]La" makes two lines.
    // Empty words are kept here, unlike in untimed lines: a bare time tag makes an empty line at
    // that time.
    for (gint64 t : times) {
      if (full ())
        break;
      kept += answer_bytes (words);
      timed.push_back ({t, timed.size (), words});
    }
  }

  // One time tag anywhere makes the song synced. Untimed lines have no place in the time order, so
  // they are dropped and only counted in problems.
  if (!timed.empty ()) {
    if (!untimed.empty ())
      out->problems.push_back (std::to_string (untimed.size ()) +
                               " line(s) without a time tag skipped");
    out->synced = true;
    // With an offset of 1500 a line at 1000 would start at -500 and is put at 0. Clamping comes
    // before sorting, so lines pushed to 0 tie and stay in file order.
    for (Timed &t : timed)
      t.time = std::clamp<gint64> (t.time - offset, 0, G_MAXINT32);
    std::stable_sort (timed.begin (), timed.end (),
                      [] (const Timed &a, const Timed &b) { return a.time < b.time; });
    for (Timed &t : timed)
      out->lines.push_back ({static_cast<gint32> (t.time), std::move (t.text)});
  } else {
    for (std::string &words : untimed)
      out->lines.push_back ({0, std::move (words)});
  }
}

/* The header lines and lyric lines of a plain text (UTF-8) into out. */
void
parse_plain_text (const std::string &text, LyricFile *out)
{
  std::vector<std::string> lines = split_lines (text);
  std::string artist, title;

  bool in_header = true;
  for (size_t i = 0; i < lines.size (); i++) {
    std::string line = clean_text (lines[i]);
    if (in_header) {
      // The first colon splits, so "Title: Part 2: Home" keeps "Part 2: Home" as its value.
      size_t colon = line.find (':');
      if (colon != std::string::npos) {
        GCharPtr lower (g_ascii_strdown (trim (line.substr (0, colon)).c_str (), -1));
        std::string key = lower.get ();
        std::string value = trim (line.substr (colon + 1));
        if (key == "artist" || key == "title" || key == "album" || key == "length") {
          if (key == "artist")
            artist = value;
          else if (key == "title")
            title = value;
          else if (key == "album")
            out->album = value;
          else if (!parse_length (value, &out->length_ms))
            out->problems.push_back (line_note (i + 1, "bad length \"" + value + "\""));
          continue;
        }
      }
      // The first line that is not a known header ends the header for good, and an empty line does
      // so too. That line itself goes on below as a lyric line, so "Note: slowly" at the top is
      // sung text.
      in_header = false;
    }
    // The "<=" lets one line more than the bound in. within_song_bounds then sees 5001 lines and
    // refuses the song, where stopping at 5000 would pass a shortened one as complete.
    if (!line.empty () && out->lines.size () <= kMaxSongLines)
      out->lines.push_back ({0, line});
  }
  out->artist = artist;
  out->title = title;
}

} // namespace

std::string
decode_lyric_bytes (const std::string &bytes, std::string *encoding)
{
  // The order of the tests matters: marks first, then strict UTF-8, and the 8-bit encodings last,
  // since those accept nearly any bytes and would turn valid UTF-8 into wrong letters.
  std::string out;
  if (starts_with (bytes, "\xef\xbb\xbf")) {
    *encoding = "UTF-8 with a byte-order mark";
    out = bytes.substr (3);
    if (!g_utf8_validate (out.data (), static_cast<gssize> (out.size ()), nullptr)) {
      GCharPtr valid (g_utf8_make_valid (out.data (), static_cast<gssize> (out.size ())));
      out = valid.get ();
    }
    return out;
  }
  // When the bytes after the mark are not valid UTF-16, the tests go on. 0xFF and 0xFE never occur
  // in UTF-8, so such a text ends in one of the 8-bit encodings.
  if (starts_with (bytes, "\xff\xfe") && convert (bytes.substr (2), "UTF-16LE", &out)) {
    *encoding = "UTF-16LE";
    return out;
  }
  if (starts_with (bytes, "\xfe\xff") && convert (bytes.substr (2), "UTF-16BE", &out)) {
    *encoding = "UTF-16BE";
    return out;
  }
  if (g_utf8_validate (bytes.data (), static_cast<gssize> (bytes.size ()), nullptr)) {
    *encoding = "UTF-8";
    return bytes;
  }
  if (convert (bytes, "WINDOWS-1252", &out)) {
    *encoding = "Windows-1252";
    return out;
  }
  /* Windows-1252 leaves five bytes undefined; Latin-1 takes every byte. */
  convert (bytes, "ISO-8859-1", &out);
  *encoding = "Latin-1";
  return out;
}

bool
names_from_file_name (const std::string &file_name, std::string *artist, std::string *title)
{
  std::string name = base_name (file_name);
  size_t dot = name.rfind ('.');
  if (dot != std::string::npos && dot > 0)
    name.erase (dot);
  std::string encoding;
  // A file name is bytes of unknown encoding just like a file's content, so it goes through the
  // same detection; which encoding it was does not matter here.
  std::string decoded = decode_lyric_bytes (name, &encoding);
  // "A - B - C.lrc" gives the artist "A" and the title "B - C". A hyphen without spaces around it,
  // as in "Jean-Luc", does not split.
  size_t sep = decoded.find (" - ");
  if (sep == std::string::npos)
    return false;
  std::string a = clean_text (decoded.substr (0, sep));
  std::string t = clean_text (decoded.substr (sep + 3));
  if (a.empty () || t.empty ())
    return false;
  *artist = a;
  *title = t;
  return true;
}

bool
within_song_bounds (const LyricFile &file, std::string *error)
{
  if (file.lines.size () > kMaxSongLines) {
    *error = "more than " + std::to_string (kMaxSongLines) + " lines";
    return false;
  }
  // The size of the whole answer is a bound of its own: 5000 lines cost 245000 bytes before any
  // text, which leaves 17144 of the 262144 for the words.
  size_t answer = 0;
  for (const LyricLine &line : file.lines) {
    if (line.text.size () > kMaxLineBytes) {
      *error = "a line longer than " + std::to_string (kMaxLineBytes) + " bytes";
      return false;
    }
    answer += answer_bytes (line.text);
  }
  if (answer > kMaxAnswerBytes) {
    *error = "its lyrics would make an answer larger than " +
             std::to_string (kMaxAnswerBytes / 1024) + " KiB";
    return false;
  }
  return true;
}

std::string
clean_lyric_text (const std::string &utf8)
{
  return clean_text (utf8);
}

bool
read_lrc (const std::string &bytes, const std::string &file_name, LyricFile *out,
          std::string *error)
{
  *out = LyricFile ();
  // On failure out still holds what was parsed, including encoding and problems, so the return
  // value alone tells whether it is a usable song.
  parse_lrc_text (decode_lyric_bytes (bytes, &out->encoding), out);
  return finish_names (file_name, out, error);
}

bool
read_plain_lyrics (const std::string &bytes, const std::string &file_name, LyricFile *out,
                   std::string *error)
{
  *out = LyricFile ();
  parse_plain_text (decode_lyric_bytes (bytes, &out->encoding), out);
  return finish_names (file_name, out, error);
}

bool
read_lyric_file_own_names (const std::string &bytes, const std::string &file_name,
                           LyricFile *out, std::string *error)
{
  *out = LyricFile ();
  std::string text = decode_lyric_bytes (bytes, &out->encoding);
  if (is_lrc_name (file_name))
    parse_lrc_text (text, out);
  else
    parse_plain_text (text, out);
  // The same checks as finish_names makes, without the ones for names, so an empty artist or title
  // is no error here.
  if (!within_song_bounds (*out, error))
    return false;
  if (out->lines.empty ()) {
    *error = "no lyric lines";
    return false;
  }
  return true;
}

bool
read_lyrics_text (const std::string &utf8, LyricFile *out)
{
  // Parsed into a separate record, because whether the text is LRC shows only afterwards. If it is
  // not, the tags and problems of this attempt are dropped with it, and a line such as "[ar:X]"
  // becomes a lyric line.
  LyricFile parsed;
  parse_lrc_text (utf8, &parsed);
  if (parsed.synced) {
    *out = std::move (parsed);
  } else {
    /* Not LRC: every line is a lyric line, a "[Chorus]" one too. */
    *out = LyricFile ();
    for (const std::string &line : split_lines (utf8)) {
      std::string words = clean_text (line);
      if (!words.empty ())
        out->lines.push_back ({0, std::move (words)});
    }
  }
  out->encoding = "UTF-8";
  std::string ignored;
  // A text beyond the bounds gives false just as an empty one does; the reason is not passed on.
  return !out->lines.empty () && within_song_bounds (*out, &ignored);
}

bool
read_lyric_file (const std::string &bytes, const std::string &file_name, LyricFile *out,
                 std::string *error)
{
  if (is_lrc_name (file_name))
    return read_lrc (bytes, file_name, out, error);
  return read_plain_lyrics (bytes, file_name, out, error);
}

} // namespace cantilo::server
