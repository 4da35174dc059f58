/* Records every GLib message logged while it is alive, so that a test can
 * assert the exact messages (or that there were none). */
#ifndef CANTILO_TEST_LOG_RECORDER_H
#define CANTILO_TEST_LOG_RECORDER_H

#include <glib.h>
#include <string>
#include <vector>

namespace cantilo_test {

class LogRecorder {
public:
  LogRecorder () { previous_ = g_log_set_default_handler (&LogRecorder::record, this); }
  ~LogRecorder () { g_log_set_default_handler (previous_, nullptr); }
  LogRecorder (const LogRecorder &) = delete;
  LogRecorder &operator= (const LogRecorder &) = delete;

  const std::vector<std::string> &messages () const { return messages_; }

private:
  static void record (const gchar *domain, GLogLevelFlags, const gchar *message, gpointer self)
  {
    static_cast<LogRecorder *> (self)->messages_.push_back (std::string (domain ? domain : "") +
                                                            ": " + message);
  }

  GLogFunc previous_;
  std::vector<std::string> messages_;
};

} // namespace cantilo_test

#endif
