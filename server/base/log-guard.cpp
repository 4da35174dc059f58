/* Escaping outside text for the log. */
#include "log-guard.h"

#include <cstdio>

namespace cantilo::server {

namespace {

// Rewrites text piece by piece through escape(), which log_text(), log_quoted() and log_line()
// call with different limits and switches. Limits count bytes of the input, not of the escaped
// result: an ESC byte counts as one and is written as four characters.
constexpr size_t kLineLimit = 4096;

/* Characters that are printable in the sense of Unicode but still change
 * how a line is shown: line and paragraph separators, the Arabic letter
 * mark, and the bidirectional marks, embeddings, overrides and isolates. */
bool
reorders_or_breaks (gunichar c)
{
  return c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string
escape (std::string_view text, size_t max_bytes, bool backslash, bool quote)
{
  std::string out;
  out.reserve (text.size () < max_bytes ? text.size () : max_bytes);
  const char *p = text.data ();
  const char *end = p + text.size ();
  size_t kept = 0;
  char buf[16];
  while (p < end) {
    // GLib answers -1 for an invalid sequence and -2 for one cut off by the end. Both are taken as
    // a single byte, so reading resumes at the very next one.
    gunichar c = g_utf8_get_char_validated (p, end - p);
    size_t length = 1;
    if (c != static_cast<gunichar> (-1) && c != static_cast<gunichar> (-2))
      length = static_cast<size_t> (g_utf8_next_char (p) - p);
    // Tested before the character is written, so none is split: with a limit of 4, "abc" followed
    // by a two-byte letter becomes "abc...".
    if (kept + length > max_bytes) {
      out += "...";
      break;
    }
    kept += length;
    if (c == static_cast<gunichar> (-1) || c == static_cast<gunichar> (-2) || c == 0) {
      /* A byte that starts no valid character, or NUL. */
      snprintf (buf, sizeof buf, "\\x%02x", static_cast<unsigned char> (*p));
      out += buf;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      snprintf (buf, sizeof buf, "\\x%02x", static_cast<unsigned> (c));
      out += buf;
    } else if ((c >= 0x80 && c <= 0x9f) || reorders_or_breaks (c)) {
      snprintf (buf, sizeof buf, "\\u%04x", static_cast<unsigned> (c));
      out += buf;
    } else if (c == '\\' && backslash) {
      out += "\\\\";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out.append (p, length);
    }
    p += length;
  }
  return out;
}

} // namespace

std::string
log_text (std::string_view text, size_t max_bytes)
{
  return escape (text, max_bytes, true, false);
}

std::string
log_quoted (std::string_view text, size_t max_bytes)
{
  return "\"" + escape (text, max_bytes, true, true) + "\"";
}

std::string
log_line (std::string_view line)
{
  // Doubling backslashes here would turn an escape already written as \n into \\n.
  return escape (line, kLineLimit, false, false);
}

void
report_problems (const std::function<void (const std::string &)> &report,
                 const std::string &prefix, const std::vector<std::string> &problems,
                 size_t max_lines)
{
  // With 8 problems and max_lines 5, five are reported, then one line says 3 more.
  size_t shown = problems.size () <= max_lines ? problems.size () : max_lines;
  for (size_t i = 0; i < shown; i++)
    report (prefix + ": " + problems[i]);
  if (shown < problems.size ())
    report (prefix + ": and " + std::to_string (problems.size () - shown) +
            " more problems not listed");
}

} // namespace cantilo::server
