/* Records of the online lyrics database, and the one that answers. */
#include "upstream-record.h"

#include <json-glib/json-glib.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

#include "cantilo-gutils.h"
#include "lrclib-reader.h"

namespace cantilo::server {

namespace {

/* A string field: absent or null gives *out empty and true; a string that
 * is UTF-8 gives it; anything else is false. */
bool
string_field (JsonObject *object, const char *name, std::string *out, bool *present = nullptr)
{
  out->clear ();
  if (present)
    *present = false;
  JsonNode *node = json_object_get_member (object, name);
  if (!node || JSON_NODE_HOLDS_NULL (node))
    return true;
  if (!JSON_NODE_HOLDS_VALUE (node) || json_node_get_value_type (node) != G_TYPE_STRING)
    return false;
  const char *text = json_node_get_string (node);
  if (!text || !g_utf8_validate (text, -1, nullptr))
    return false;
  *out = text;
  if (present)
    *present = true;
  return true;
}

/* One record as a track of the kind the database's dump holds, so that it
 * becomes a song the way an imported one does. False when a field has the
 * wrong type. */
bool
read_record (JsonNode *node, LrclibTrack *track)
{
  if (!JSON_NODE_HOLDS_OBJECT (node))
    return false;
  JsonObject *object = json_node_get_object (node);

  JsonNode *id = json_object_get_member (object, "id");
  if (!id || !JSON_NODE_HOLDS_VALUE (id) || json_node_get_value_type (id) != G_TYPE_INT64)
    return false;
  track->id = json_node_get_int (id);

  if (!string_field (object, "trackName", &track->name) ||
      !string_field (object, "artistName", &track->artist_name) ||
      !string_field (object, "albumName", &track->album_name) ||
      !string_field (object, "plainLyrics", &track->plain_lyrics) ||
      !string_field (object, "syncedLyrics", &track->synced_lyrics))
    return false;

  track->duration_s = 0;
  JsonNode *duration = json_object_get_member (object, "duration");
  if (duration && !JSON_NODE_HOLDS_NULL (duration)) {
    if (!JSON_NODE_HOLDS_VALUE (duration))
      return false;
    GType type = json_node_get_value_type (duration);
    if (type == G_TYPE_INT64)
      track->duration_s = static_cast<double> (json_node_get_int (duration));
    else if (type == G_TYPE_DOUBLE)
      track->duration_s = json_node_get_double (duration);
    else
      return false;
    if (!std::isfinite (track->duration_s))
      track->duration_s = 0;
  }

  track->instrumental = false;
  JsonNode *instrumental = json_object_get_member (object, "instrumental");
  if (instrumental && !JSON_NODE_HOLDS_NULL (instrumental)) {
    if (!JSON_NODE_HOLDS_VALUE (instrumental) ||
        json_node_get_value_type (instrumental) != G_TYPE_BOOLEAN)
      return false;
    track->instrumental = json_node_get_boolean (instrumental);
  }
  track->has_lyrics_row = true;
  return true;
}

/* Whether length bytes hold one JSON object or array and nothing after
 * it but white space (a byte-order mark may come first). The JSON parser
 * takes a second value straight after the first ("{}{}", "4[]") as the
 * document without a word, and never frees the first: such an answer is
 * refused before the parser sees it. Strings are those of JSON, in double
 * quotes with backslash escapes; the parser also knows single-quoted
 * strings and comments, which no JSON answer holds and which would end
 * its strings elsewhere than here, so those are refused too, and so is
 * an escape that is none of JSON's or a surrogate escape without its
 * other half (on "\ud800\u0041" the parser loses the string it read). */
bool
one_value (const char *body, size_t length)
{
  /* The code unit of the escape "\uXXXX" at p, or -1 when there is none. */
  auto unit = [] (const char *p, const char *end) -> long {
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u')
      return -1;
    long v = 0;
    for (int k = 2; k < 6; k++) {
      const int d = g_ascii_xdigit_value (p[k]);
      if (d < 0)
        return -1;
      v = v * 16 + d;
    }
    return v;
  };
  auto blank = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = length >= 3 && memcmp (body, "\xef\xbb\xbf", 3) == 0 ? 3 : 0;
  while (i < length && blank (body[i]))
    i++;
  if (i == length || (body[i] != '{' && body[i] != '['))
    return false;
  size_t depth = 0;
  bool in_string = false;
  for (; i < length; i++) {
    const char c = body[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
      } else if (c == '\\') {
        if (i + 1 < length && strchr ("\"\\/bfnrt", body[i + 1]) && body[i + 1] != '\0') {
          i++;
          continue;
        }
        const long u = unit (body + i, body + length);
        if (u < 0 || (u >= 0xdc00 && u <= 0xdfff))
          return false;
        if (u >= 0xd800 && u <= 0xdbff) {
          const long low = unit (body + i + 6, body + length);
          if (low < 0xdc00 || low > 0xdfff)
            return false;
          i += 6;
        }
        i += 5;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\'' || c == '/') {
      return false;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      i++;
      break;
    }
  }
  if (depth != 0 || in_string)
    return false;
  while (i < length && blank (body[i]))
    i++;
  return i == length;
}

/* A record that answers the query, with the ranks it is chosen by. */
struct Candidate {
  gint64 id = 0;
  bool instrumental = false;
  LyricFile song;
  std::tuple<int, gint64, int> rank;
};

} // namespace

UpstreamChoice
upstream_choose (const char *body, size_t length, bool as_list, const SongQuery &query)
{
  UpstreamChoice out;
  if (length > static_cast<size_t> (G_MAXSSIZE)) {
    out.pick = UpstreamPick::kMalformed;
    out.why = "too long";
    return out;
  }
  if (!body || !one_value (body, length)) {
    out.pick = UpstreamPick::kMalformed;
    out.why = "not one JSON object or array";
    return out;
  }
  cantilo::GRefPtr<JsonParser> parser = cantilo::GRefPtr<JsonParser>::adopt (json_parser_new ());
  cantilo::GErrorOut err;
  if (!json_parser_load_from_data (parser.get (), body ? body : "", static_cast<gssize> (length),
                                   err.out ())) {
    out.pick = UpstreamPick::kMalformed;
    out.why = std::string ("not JSON: ") + (err.get () ? err.get ()->message : "no data");
    return out;
  }
  JsonNode *root = json_parser_get_root (parser.get ());
  std::vector<JsonNode *> records;
  if (as_list) {
    if (!root || !JSON_NODE_HOLDS_ARRAY (root)) {
      out.pick = UpstreamPick::kMalformed;
      out.why = "not an array of records";
      return out;
    }
    JsonArray *array = json_node_get_array (root);
    guint n = json_array_get_length (array);
    for (guint i = 0; i < n; i++)
      records.push_back (json_array_get_element (array, i));
  } else {
    if (!root || !JSON_NODE_HOLDS_OBJECT (root)) {
      out.pick = UpstreamPick::kMalformed;
      out.why = "not a record";
      return out;
    }
    records.push_back (root);
  }
  out.records = records.size ();

  const std::string artist = fold_name (query.artist);
  const std::string title = fold_name (query.title);
  const std::string album = fold_name (query.album);
  if (artist.empty () || title.empty ())
    return out;

  bool have_best = false;
  Candidate best;
  for (JsonNode *node : records) {
    LrclibTrack track;
    if (!read_record (node, &track))
      continue;
    Candidate c;
    c.id = track.id;
    LrclibSongKind kind = lrclib_song (track, &c.song);
    if (kind == LrclibSongKind::kNone)
      continue;
    if (kind == LrclibSongKind::kInstrumental) {
      /* A song whose answer has no lines: known, and without words. */
      c.instrumental = true;
      c.song = LyricFile ();
      c.song.artist = clean_lyric_text (track.artist_name);
      c.song.title = clean_lyric_text (track.name);
      c.song.album = clean_lyric_text (track.album_name);
      if (track.duration_s > 0 && track.duration_s < G_MAXINT32 / 1000.0)
        c.song.length_ms = static_cast<gint32> (std::lround (track.duration_s * 1000));
      c.song.encoding = "UTF-8";
    }
    if (fold_name (c.song.artist) != artist || fold_name (c.song.title) != title)
      continue;
    std::string bounds;
    if (!within_song_bounds (c.song, &bounds))
      continue;

    int album_rank = 0;
    if (!album.empty ())
      album_rank = c.song.album.empty () ? 1 : fold_name (c.song.album) == album ? 0 : 2;
    gint64 distance = 0;
    if (query.duration_s > 0)
      distance = c.song.length_ms > 0
                     ? std::llabs (static_cast<gint64> (c.song.length_ms) -
                                   static_cast<gint64> (query.duration_s) * 1000)
                     : G_MAXINT64;
    int lyrics_rank = c.instrumental ? 2 : c.song.synced ? 0 : 1;
    c.rank = std::make_tuple (album_rank, distance, lyrics_rank);
    if (!have_best || c.rank < best.rank) {
      best = std::move (c);
      have_best = true;
    }
  }
  if (!have_best)
    return out;
  out.pick = UpstreamPick::kTaken;
  out.id = best.id;
  out.instrumental = best.instrumental;
  out.song = std::move (best.song);
  out.song.problems.clear ();
  return out;
}

} // namespace cantilo::server
