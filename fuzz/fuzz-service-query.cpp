/* The reference service's reading of the lyrics and ads queries, on any
 * query string (up to a NUL byte, as a request target reaches it): the
 * fields it reads are those of a plain reading of the same rules, written
 * here byte by byte; a lyrics query it takes names an artist and a title
 * and a duration within its range, an ads query a count within its range;
 * and the artist, title and album of a lyrics query fold to names that
 * fold to themselves again, so that the key a query is looked up under is
 * the key it would be stored under. */
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "fuzz-check.h"
#include "service-answers.h"
#include "song-matcher.h"

namespace {

using cantilo::server::fold_name;

constexpr size_t kMaxField = 1024;

int
hex_value (char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

/* '+' is a space, "%XY" the byte XY (not 0); anything else as it is. */
bool
decode (const std::string &in, std::string *out)
{
  out->clear ();
  for (size_t i = 0; i < in.size (); i++) {
    if (in[i] == '+') {
      *out += ' ';
    } else if (in[i] == '%') {
      if (i + 2 >= in.size ())
        return false;
      int hi = hex_value (in[i + 1]), lo = hex_value (in[i + 2]);
      if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
        return false;
      *out += static_cast<char> (hi * 16 + lo);
      i += 2;
    } else {
      *out += in[i];
    }
  }
  return g_utf8_validate (out->data (), static_cast<gssize> (out->size ()), nullptr);
}

/* The fields of query, or false: pieces between '&', empty ones passed
 * over, the name up to the first '=', each decoded to UTF-8 of at most
 * kMaxField bytes, no name twice. */
bool
expected_fields (const std::string &query, std::map<std::string, std::string> *fields)
{
  fields->clear ();
  size_t start = 0;
  while (start <= query.size ()) {
    size_t amp = query.find ('&', start);
    if (amp == std::string::npos)
      amp = query.size ();
    const std::string piece = query.substr (start, amp - start);
    start = amp + 1;
    if (piece.empty ())
      continue;
    const size_t eq = piece.find ('=');
    std::string name, value;
    if (!decode (piece.substr (0, eq), &name) ||
        (eq != std::string::npos && !decode (piece.substr (eq + 1), &value)))
      return false;
    if (name.size () > kMaxField || value.size () > kMaxField)
      return false;
    if (!fields->emplace (name, value).second)
      return false;
  }
  return true;
}

/* A folded name: UTF-8, no combining mark, no white space but single
 * spaces between words, and the same when folded again. */
void
check_folded (const std::string &name)
{
  const std::string folded = fold_name (name);
  FUZZ_CHECK (g_utf8_validate (folded.data (), static_cast<gssize> (folded.size ()), nullptr));
  FUZZ_CHECK (folded.empty () || (folded.front () != ' ' && folded.back () != ' '));
  FUZZ_CHECK (folded.find ("  ") == std::string::npos);
  bool any_alnum = false;
  for (const char *p = name.c_str (); *p; p = g_utf8_next_char (p))
    any_alnum = any_alnum || g_unichar_isalnum (g_utf8_get_char (p));
  FUZZ_CHECK (!any_alnum || !folded.empty ());
  for (const char *p = folded.c_str (); *p; p = g_utf8_next_char (p)) {
    const gunichar c = g_utf8_get_char (p);
    FUZZ_CHECK (!g_unichar_ismark (c));
    FUZZ_CHECK (c == ' ' || !(g_unichar_isspace (c) ||
                             g_unichar_type (c) == G_UNICODE_SPACE_SEPARATOR));
  }
  FUZZ_CHECK (fold_name (folded) == folded);
}

bool
all_digits (const std::string &s, size_t max)
{
  if (s.empty () || s.size () > max)
    return false;
  for (char c : s)
    if (!g_ascii_isdigit (c))
      return false;
  return true;
}

void
check_lyrics_query (const char *query, bool fields_ok,
                    const std::map<std::string, std::string> &fields)
{
  cantilo::server::SongQuery song;
  std::string error;
  const bool read = cantilo::server::read_lyrics_query (query, &song, &error);
  FUZZ_CHECK (read == error.empty ());
  if (!fields_ok) {
    FUZZ_CHECK (!read);
    return;
  }
  auto field = [&fields] (const char *name) {
    auto it = fields.find (name);
    return it == fields.end () ? std::string () : it->second;
  };
  const bool named = !field ("artist").empty () && !field ("title").empty ();
  auto duration = fields.find ("duration");
  const bool plain_duration = duration == fields.end () ||
                              (all_digits (duration->second, 5) &&
                               std::stol (duration->second) <= 86400);
  if (named && plain_duration)
    FUZZ_CHECK (read);
  if (!named)
    FUZZ_CHECK (!read);
  if (!read)
    return;

  FUZZ_CHECK (song.artist == field ("artist") && song.title == field ("title"));
  FUZZ_CHECK (song.album == field ("album"));
  FUZZ_CHECK (song.duration_s >= 0 && song.duration_s <= 86400);
  if (duration == fields.end ())
    FUZZ_CHECK (song.duration_s == 0);
  else if (plain_duration)
    FUZZ_CHECK (song.duration_s == std::stol (duration->second));

  for (const std::string *name : {&song.artist, &song.title, &song.album})
    check_folded (*name);
  const std::string key = cantilo::server::song_key (song.artist, song.title);
  FUZZ_CHECK (cantilo::server::song_key (fold_name (song.artist), fold_name (song.title)) == key);
}

void
check_ads_query (const char *query, bool fields_ok,
                 const std::map<std::string, std::string> &fields)
{
  gint64 num = -1;
  std::string error;
  const bool read = cantilo::server::read_ads_query (query, 10, &num, &error);
  FUZZ_CHECK (read == error.empty ());
  if (!fields_ok) {
    FUZZ_CHECK (!read);
    return;
  }
  auto n = fields.find ("num");
  const bool plain_num = n == fields.end () || (all_digits (n->second, 2) &&
                                                std::stol (n->second) >= 1 &&
                                                std::stol (n->second) <= 10);
  const bool no_place = !fields.count ("latitude") && !fields.count ("longitude");
  if (plain_num && no_place)
    FUZZ_CHECK (read);
  if (!read)
    return;
  FUZZ_CHECK (num >= 1 && num <= 10);
  if (n == fields.end ())
    FUZZ_CHECK (num == 1);
  else if (plain_num)
    FUZZ_CHECK (num == std::stol (n->second));
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string query (reinterpret_cast<const char *> (data),
                           strnlen (reinterpret_cast<const char *> (data), size));

  std::map<std::string, std::string> want;
  const bool want_ok = expected_fields (query, &want);
  std::map<std::string, std::string> fields;
  std::string error;
  const bool read = cantilo::server::parse_query (query.c_str (), &fields, &error);
  FUZZ_CHECK (read == want_ok);
  FUZZ_CHECK (read == error.empty ());
  if (read)
    FUZZ_CHECK (fields == want);

  check_lyrics_query (query.c_str (), read, fields);
  check_ads_query (query.c_str (), read, fields);
  return 0;
}
