/* What every song the reference service keeps promises, whatever it was
 * read from: names and lines of clean text, synced lines in time order,
 * and a song within the bounds, here counted on the answer the service
 * would make of it. Also a small reader of a fuzzer's bytes as the parts
 * of a structured input. */
#ifndef CANTILO_FUZZ_SONG_CHECK_H
#define CANTILO_FUZZ_SONG_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "fuzz-check.h"
#include "lrc-reader.h"
#include "service-answers.h"

namespace cantilo_fuzz {

/* Valid UTF-8 without control characters (C0, DEL, C1) or the two
 * non-characters U+FFFE and U+FFFF, and no space at either end. */
inline bool
is_clean_text (const std::string &text)
{
  if (!g_utf8_validate (text.data (), static_cast<gssize> (text.size ()), NULL))
    return false;
  for (const char *p = text.c_str (); *p; p = g_utf8_next_char (p)) {
    const gunichar c = g_utf8_get_char (p);
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0xfffe || c == 0xffff)
      return false;
  }
  return text.size () == strlen (text.c_str ()) &&
         (text.empty () || (text.front () != ' ' && text.back () != ' '));
}

/* A song as the catalogue takes it: named, with clean names and lines,
 * synced lines in order of their times (all 0 when unsynced), at most
 * kMaxSongLines lines of at most kMaxLineBytes each, and an answer whose
 * lines take at most kMaxAnswerBytes. */
inline void
check_song (const cantilo::server::LyricFile &song)
{
  using namespace cantilo::server;
  FUZZ_CHECK (!song.artist.empty () && !song.title.empty ());
  for (const std::string *name : {&song.artist, &song.title, &song.album})
    FUZZ_CHECK (is_clean_text (*name));
  FUZZ_CHECK (song.length_ms >= 0);
  FUZZ_CHECK (!song.lines.empty ());
  FUZZ_CHECK (song.lines.size () <= kMaxSongLines);
  gint32 previous = 0;
  for (const LyricLine &line : song.lines) {
    FUZZ_CHECK (is_clean_text (line.text));
    FUZZ_CHECK (line.text.size () <= kMaxLineBytes);
    if (song.synced) {
      FUZZ_CHECK (line.time_ms >= previous);
      previous = line.time_ms;
    } else {
      FUZZ_CHECK (line.time_ms == 0);
    }
  }
  std::string error;
  FUZZ_CHECK (within_song_bounds (song, &error));

  /* The answer the service makes of it, less the same answer without its
   * lines: what the lines take. */
  LyricFile names = song;
  names.lines.clear ();
  const size_t whole = lyrics_answer (&song, 0x5eed).size ();
  const size_t bare = lyrics_answer (&names, 0x5eed).size ();
  FUZZ_CHECK (whole - bare <= kMaxAnswerBytes);
}

/* The bytes of a fuzzer's input read one part at a time; past the end,
 * every number is 0 and every text empty. */
class Input {
public:
  Input (const uint8_t *data, size_t size) : p_ (data), end_ (data + size) {}

  bool empty () const { return p_ == end_; }

  uint8_t byte () { return p_ < end_ ? *p_++ : 0; }

  uint16_t u16 ()
  {
    const uint16_t hi = byte ();
    return static_cast<uint16_t> (hi << 8 | byte ());
  }

  uint32_t u32 ()
  {
    const uint32_t hi = u16 ();
    return hi << 16 | u16 ();
  }

  /* A length (one byte, or two when the first has its top bit set) and
   * that many bytes, or what is left. */
  std::string text ()
  {
    size_t n = byte ();
    if (n & 0x80)
      n = (n & 0x7f) << 8 | byte ();
    n = std::min (n, static_cast<size_t> (end_ - p_));
    std::string out (reinterpret_cast<const char *> (p_), n);
    p_ += n;
    return out;
  }

  /* How many times a part is given: once, unless the byte read is 0xf0
   * or more, then 1 to 8192 from the two bytes after it. Most inputs stay
   * small and quick; a few make songs beyond every bound. */
  size_t count ()
  {
    if (byte () < 0xf0)
      return 1;
    return 1 + u16 () % 8192;
  }

  /* A text, given count () times, one a line: how a short input makes a
   * song of thousands of lines. All the lines of one input together stay
   * within a budget a little beyond the largest song the service keeps,
   * so that each input is quick. */
  std::string lines ()
  {
    const std::string line = text ();
    const size_t n = count ();
    std::string out;
    for (size_t i = 0; i < n && out.size () + line.size () + 1 <= budget_; i++) {
      if (i)
        out += '\n';
      out += line;
    }
    budget_ -= std::min (budget_, out.size ());
    return out;
  }

  /* Takes n items of some size from the same budget; false when it has
   * not that much left. */
  bool spend (size_t n)
  {
    if (n > budget_)
      return false;
    budget_ -= n;
    return true;
  }

  /* What is left. */
  std::string rest ()
  {
    std::string out (reinterpret_cast<const char *> (p_), static_cast<size_t> (end_ - p_));
    p_ = end_;
    return out;
  }

private:
  const uint8_t *p_;
  const uint8_t *end_;
  size_t budget_ = 320u << 10;
};

} // namespace cantilo_fuzz

#endif
