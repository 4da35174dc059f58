/* The one guard for text from outside on its way into the service's log.
 *
 * That text is request paths, query fields, methods, file names and whatever a lyric or
 * ad file holds. Whoever reads the log (a terminal tailing it, a log
 * viewer) must see one line per event with nothing in it that moves the
 * cursor, clears the screen, reorders the text or starts a line of its
 * own. */
#ifndef CANTILO_SERVICE_LOG_GUARD_H
#define CANTILO_SERVICE_LOG_GUARD_H

#include <glib.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cantilo::server {

/* The longest piece of outside text one log entry carries by default. */
constexpr size_t kLogTextLimit = 200;

/* text made safe for one log line: every C0 control (newline, ESC, ...),
 * DEL, the C1 controls U+0080 to U+009F, the line and paragraph
 * separators and the bidirectional marks, embeddings, overrides and
 * isolates are written as escapes ("\n", "\x1b", "\u202e"), a byte that is
 * no UTF-8 as "\xNN", and a backslash as "\\", so that no escape can be
 * mistaken for text. At most max_bytes of text are kept (never cutting a
 * character); a longer one ends in "...". */
std::string log_text (std::string_view text, size_t max_bytes = kLogTextLimit);

/* log_text between double quotes, with a double quote inside written as
 * "\"", so that a value cannot close its quotes and forge the fields after
 * it. */
std::string log_quoted (std::string_view text, size_t max_bytes = kLogTextLimit);

/* The last line of defence before a line is written: log_text without the
 * backslash escape (the line's own parts are escaped already) and with a
 * limit fit for a whole line. */
std::string log_line (std::string_view line);

/* The problems found in one file, as at most max_lines report lines
 * "PREFIX: PROBLEM" and, when there were more, one line saying how many
 * were left out, so that one bad file cannot fill the log. */
constexpr size_t kProblemsPerFile = 5;
void report_problems (const std::function<void (const std::string &)> &report,
                      const std::string &prefix, const std::vector<std::string> &problems,
                      size_t max_lines = kProblemsPerFile);

} // namespace cantilo::server

#endif
