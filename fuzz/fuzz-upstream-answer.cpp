/* An answer of the online lyrics database (/api/get or /api/search), any
 * bytes, read for a query as the service reads it: the record chosen and
 * its conversion to a song. An answer is malformed with a reason, or
 * gives a record or none; a record taken names the query's artist and
 * title as the catalogue folds them, and its song keeps every promise of
 * a kept song (fuzz-song-check.h), or is an instrumental one without
 * lines; the same answer gives the same choice again.
 *
 * The input: a flags byte (an answer of /api/search, a duration in the
 * query), the query's artist, title and album, its duration, a lyrics
 * text with a count of lines to make of it (Input::lines), and then the
 * answer's bytes, in which each "$LINES" stands for those lines written as
 * a JSON string's content (up to the 4 MiB the service reads of an
 * answer), so that a short input can carry a song of thousands of lines. */
#include <cstdint>
#include <string>

#include "fuzz-check.h"
#include "fuzz-song-check.h"
#include "song-matcher.h"
#include "upstream-record.h"

namespace {

using cantilo::server::UpstreamChoice;
using cantilo::server::UpstreamPick;

constexpr size_t kMaxBody = 4 * 1024 * 1024;

/* text as the content of a JSON string. */
std::string
json_escaped (const std::string &text)
{
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char> (c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char escape[8];
      g_snprintf (escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char> (c);
    }
  }
  return out;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  cantilo_fuzz::Input in (data, size);
  const uint8_t flags = in.byte ();
  const bool as_list = flags & 1;
  cantilo::server::SongQuery query;
  query.artist = in.text ();
  query.title = in.text ();
  query.album = in.text ();
  const uint16_t duration = in.u16 ();
  if (flags & 2)
    query.duration_s = duration;
  const std::string lines = json_escaped (in.lines ());
  std::string body = in.rest ();
  /* No larger than the service takes an answer. */
  for (size_t at = body.find ("$LINES");
       at != std::string::npos && body.size () + lines.size () <= kMaxBody;
       at = body.find ("$LINES", at + lines.size ()))
    body.replace (at, 6, lines);

  const UpstreamChoice choice =
      cantilo::server::upstream_choose (body.data (), body.size (), as_list, query);
  FUZZ_CHECK (choice.pick == UpstreamPick::kTaken || choice.pick == UpstreamPick::kNone ||
              choice.pick == UpstreamPick::kMalformed);
  FUZZ_CHECK ((choice.pick == UpstreamPick::kMalformed) == !choice.why.empty ());
  if (choice.pick == UpstreamPick::kMalformed)
    FUZZ_CHECK (choice.records == 0);
  else if (!as_list)
    FUZZ_CHECK (choice.records == 1);
  if (choice.pick != UpstreamPick::kTaken) {
    FUZZ_CHECK (choice.song.lines.empty () && choice.song.artist.empty ());
    return 0;
  }

  FUZZ_CHECK (choice.records >= 1);
  const cantilo::server::LyricFile &song = choice.song;
  const std::string artist = cantilo::server::fold_name (query.artist);
  const std::string title = cantilo::server::fold_name (query.title);
  FUZZ_CHECK (!artist.empty () && !title.empty ());
  FUZZ_CHECK (cantilo::server::fold_name (song.artist) == artist);
  FUZZ_CHECK (cantilo::server::fold_name (song.title) == title);
  FUZZ_CHECK (song.problems.empty ());
  if (choice.instrumental) {
    FUZZ_CHECK (song.lines.empty () && !song.synced);
    for (const std::string *name : {&song.artist, &song.title, &song.album})
      FUZZ_CHECK (cantilo_fuzz::is_clean_text (*name));
    FUZZ_CHECK (song.length_ms >= 0);
  } else {
    cantilo_fuzz::check_song (song);
  }

  const UpstreamChoice again =
      cantilo::server::upstream_choose (body.data (), body.size (), as_list, query);
  FUZZ_CHECK (again.pick == choice.pick && again.id == choice.id &&
              again.instrumental == choice.instrumental &&
              again.song.lines.size () == song.lines.size ());
  return 0;
}
