/* Queries in, XML documents out. */
#include "service-answers.h"

#include <cstring>

#include "cantilo-gutils.h"
#include "log-guard.h"
#include "timing-encoder.h"

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;

// Reads query strings into checked fields and writes lyrics and ads as XML text. The two read
// functions share parse_query, which splits the raw text at '&' and '=' before decoding each side,
// and they add the rules of their own fields; the first failure ends the reading with a reason for
// the client. The two answer functions build their documents by appending to a string, with free
// text passed through xml_text. No state is kept between calls, so worker threads can run them
// side by side.
bool
decode_component (const std::string &in, std::string *out, std::string *error)
{
  std::string spaced = in;
  // Done before the percent-decoding, so that an escaped plus survives: "a+b%2Bc" becomes "a b+c".
  for (char &c : spaced)
    if (c == '+')
      c = ' ';
  /* NULL for a '%' without two hexadecimal digits and for "%00". */
  GCharPtr decoded (g_uri_unescape_string (spaced.c_str (), nullptr));
  if (!decoded) {
    *error = "bad percent escape";
    return false;
  }
  // The escapes can spell any bytes, so the check has to come after decoding; "%FF" decodes well
  // but is refused here.
  if (!g_utf8_validate (decoded.get (), -1, nullptr)) {
    *error = "a query field is not UTF-8";
    return false;
  }
  *out = decoded.get ();
  return true;
}

} // namespace

bool
parse_query (const char *query, std::map<std::string, std::string> *fields, std::string *error,
             gsize max_length)
{
  // Cleared first, so old fields never mix with new ones; after a failure the map may still hold
  // the fields read before the bad one.
  fields->clear ();
  if (!query)
    return true;
  const char *p = query;
  while (*p) {
    const char *amp = strchr (p, '&');
    std::string piece = amp ? std::string (p, static_cast<size_t> (amp - p)) : std::string (p);
    // Without a further '&' this lands on the closing NUL and ends the loop.
    p = amp ? amp + 1 : p + piece.size ();
    if (piece.empty ())
      continue;
    /* The limit is on the text a field carries, not on its escaped form:
     * a title of non-ASCII letters is three times longer escaped. An
     * escaped name or value is never longer than three bytes a byte, so
     * one longer than that is refused before it is decoded. */
    const std::string too_long =
        "a query field is longer than " + std::to_string (max_length) + " bytes";
    // Only the first '=' splits: "a=b=c" is the name "a" with the value "b=c", and a piece without
    // any is a name with an empty value.
    size_t eq = piece.find ('=');
    size_t escaped_name = eq == std::string::npos ? piece.size () : eq;
    size_t escaped_value = eq == std::string::npos ? 0 : piece.size () - eq - 1;
    // With the limit at 1024, up to 3072 escaped bytes go on to be decoded, and the exact check on
    // the decoded sizes follows below.
    if (escaped_name > 3 * max_length || escaped_value > 3 * max_length) {
      *error = too_long;
      return false;
    }
    std::string name, value;
    if (!decode_component (piece.substr (0, eq), &name, error) ||
        (eq != std::string::npos && !decode_component (piece.substr (eq + 1), &value, error)))
      return false;
    if (name.size () > max_length || value.size () > max_length) {
      *error = too_long;
      return false;
    }
    // Names are compared decoded, so "title" and "%74itle" count as the same field and the second
    // is refused.
    if (!fields->emplace (name, value).second) {
      *error = "field " + log_quoted (name) + " given twice";
      return false;
    }
  }
  return true;
}

bool
read_lyrics_query (const char *query, SongQuery *out, std::string *error)
{
  std::map<std::string, std::string> fields;
  if (!parse_query (query, &fields, error)) {
    *error = "malformed query: " + *error;
    return false;
  }
  *out = SongQuery ();
  // Indexing the map adds an empty string for an absent field, so absent and empty are treated
  // alike below.
  out->artist = fields["artist"];
  out->title = fields["title"];
  out->album = fields["album"];
  if (out->artist.empty () || out->title.empty ()) {
    *error = "artist and title are required";
    return false;
  }
  /* The applet does not send the duration; other clients may, to help
   * choose between versions of a song. */
  auto duration = fields.find ("duration");
  // Looked up with find, unlike the fields above, because here absent is fine but "duration=" is
  // an error.
  if (duration != fields.end ()) {
    gchar *end = nullptr;
    gint64 seconds = g_ascii_strtoll (duration->second.c_str (), &end, 10);
    // The end pointer catches trailing text such as "215s". A number too big for 64 bits is
    // clamped by the parser and fails the range, which also makes the narrowing to 32 bits below
    // lossless.
    if (duration->second.empty () || *end != '\0' || seconds < 0 || seconds > 86400) {
      *error = "duration must be whole seconds, 0 to 86400";
      return false;
    }
    out->duration_s = static_cast<gint32> (seconds);
  }
  return true;
}

bool
read_ads_query (const char *query, int max_ads, gint64 *num, std::string *error)
{
  std::map<std::string, std::string> fields;
  if (!parse_query (query, &fields, error)) {
    *error = "malformed query: " + *error;
    return false;
  }
  *num = 1;
  auto n = fields.find ("num");
  if (n != fields.end ()) {
    gchar *end = nullptr;
    *num = g_ascii_strtoll (n->second.c_str (), &end, 10);
    if (n->second.empty () || *end != '\0' || *num < 1 || *num > max_ads) {
      *error = "num must be a whole number, 1 to " + std::to_string (max_ads);
      return false;
    }
  }
  // The values are checked and then dropped; they do not affect the choice of ads. g_ascii_strtod
  // takes a dot as the decimal point whatever the locale.
  for (const char *key : {"latitude", "longitude"}) {
    auto it = fields.find (key);
    if (it == fields.end ())
      continue;
    gchar *end = nullptr;
    g_ascii_strtod (it->second.c_str (), &end);
    if (it->second.empty () || *end != '\0') {
      *error = std::string (key) + " must be a number";
      return false;
    }
  }
  return true;
}

// Copies plain runs whole and handles the remaining characters one by one. Bytes that are not
// valid UTF-8 are dropped, so the document stays well-formed even when a file's text is damaged.
std::string
xml_text (const std::string &text)
{
  std::string out;
  out.reserve (text.size ());
  const char *p = text.c_str ();
  const char *end = p + text.size ();
  while (p < end) {
    /* Most text is plain ASCII that goes out as it is: a run of it is
     * copied at once. */
    const char *plain = p;
    while (p < end && static_cast<unsigned char> (*p) >= 0x20 &&
           static_cast<unsigned char> (*p) < 0x80 && *p != '&' && *p != '<' && *p != '>' &&
           *p != '"' && *p != '\'')
      p++;
    if (p > plain)
      out.append (plain, static_cast<size_t> (p - plain));
    if (p == end)
      break;
    gunichar c = g_utf8_get_char_validated (p, end - p);
    if (c == static_cast<gunichar> (-1) || c == static_cast<gunichar> (-2)) {
      // Steps over one byte only, so that a valid character right after a broken one is still
      // found.
      p++;
      continue;
    }
    const char *next = g_utf8_next_char (p);
    bool allowed = c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
                   (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
    // Forbidden characters are mapped to 0 and so share the case that writes nothing.
    switch (allowed ? c : 0) {
    case 0:
      break;
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '"': out += "&quot;"; break;
    case '\'': out += "&apos;"; break;
    // Tab and line breaks are written as references because an XML parser turns literal ones in an
    // attribute value into spaces.
    case '\t': out += "&#9;"; break;
    case '\n': out += "&#10;"; break;
    case '\r': out += "&#13;"; break;
    default: out.append (p, static_cast<size_t> (next - p));
    }
    p = next;
  }
  return out;
}

std::string
lyrics_answer (const LyricFile *file, guint32 seed)
{
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (!file)
    return out + "<answer/>\n";
  out += "<answer>\n  <lyric artist=\"" + xml_text (file->artist) + "\" title=\"" +
         xml_text (file->title) + "\"";
  if (!file->album.empty ())
    out += " album=\"" + xml_text (file->album) + "\"";
  // Whole seconds, rounded down: 215999 ms gives "215". An unknown length of 0 leaves the
  // attribute out.
  if (file->length_ms > 0)
    out += " length=\"" + std::to_string (file->length_ms / 1000) + "\"";
  out += file->synced ? " synced=\"1\">\n" : " synced=\"0\">\n";
  guint32 line_seed = seed;
  for (const LyricLine &line : file->lines) {
    out += "    <line";
    if (file->synced)
      out += " timing=\"" + encode_timing_seeded (line.time_ms, line_seed) + "\"";
    out += ">" + xml_text (line.text) + "</line>\n";
    // A linear congruential step gives each line its own seed, wrapping at 32 bits by unsigned
    // arithmetic. From seed 0 the second line gets 1013904223; the same starting seed repeats the
    // same sequence.
    line_seed = line_seed * 1664525u + 1013904223u;
  }
  return out + "  </lyric>\n</answer>\n";
}

std::string
ads_answer (const std::vector<const AdEntry *> &ads, const std::string &base_url)
{
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (ads.empty ())
    return out + "<ads/>\n";
  out += "<ads>\n";
  for (const AdEntry *ad : ads) {
    out += "  <ad";
    if (!ad->provider.empty ())
      out += " ad_provider=\"" + xml_text (ad->provider) + "\"";
    out += ">\n";
    if (!ad->url.empty ())
      out += "    <url>" + xml_text (ad->url) + "</url>\n";
    if (!ad->text.empty ())
      out += "    <text>" + xml_text (ad->text) + "</text>\n";
    if (!ad->image.empty ()) {
      // Escapes everything but unreserved ASCII, so "a b&c.png" becomes "a%20b%26c.png"; the
      // result has no character that XML would need escaped.
      GCharPtr name (g_uri_escape_string (ad->image.c_str (), nullptr, FALSE));
      out += "    <image width=\"" + std::to_string (ad->width) + "\" height=\"" +
             std::to_string (ad->height) + "\">" + xml_text (base_url) + "/ads/images/" +
             name.get () + "</image>\n";
    }
    // An ad without pixels gets no pixels element at all, rather than an empty one.
    if (!ad->pixels.empty ()) {
      out += "    <pixels>\n";
      for (const std::string &pixel : ad->pixels)
        out += "      <tracking_pixel>" + xml_text (base_url) + "/pixel/" + pixel +
               "</tracking_pixel>\n";
      out += "    </pixels>\n";
    }
    out += "  </ad>\n";
  }
  return out + "</ads>\n";
}

} // namespace cantilo::server
