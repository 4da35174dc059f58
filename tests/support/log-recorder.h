/* Records the GLib messages logged while it is alive (through the default
 * log handler, from any thread), so a test can assert their exact text or
 * that there were none. Debug messages are not recorded. Recorders nest:
 * the innermost one records, and the handler that was installed before the
 * outermost one comes back when it goes. */
#ifndef CANTILO_TEST_SUPPORT_LOG_RECORDER_H
#define CANTILO_TEST_SUPPORT_LOG_RECORDER_H

#include <glib.h>
#include <mutex>
#include <string>
#include <vector>

namespace cantilo_test {

struct LogRecord {
  std::string domain; /* "" for none */
  GLogLevelFlags level;
  std::string message;
};

class LogRecorder {
public:
  LogRecorder ();
  ~LogRecorder ();
  LogRecorder (const LogRecorder &) = delete;
  LogRecorder &operator= (const LogRecorder &) = delete;

  std::vector<LogRecord> records () const;
  /* The message texts alone, in the order logged. */
  std::vector<std::string> messages () const;
  void clear ();

  /* The text of a failed caller-mistake check:
   * "function: assertion 'expression' failed". */
  static std::string assertion (const std::string &function, const std::string &expression);

private:
  static void handler (const gchar *domain, GLogLevelFlags level, const gchar *message,
                       gpointer);

  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  LogRecorder *outer_ = nullptr;
  GLogFunc previous_ = nullptr;
};

} // namespace cantilo_test

#endif
