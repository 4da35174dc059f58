/*
 * Routes GLib's default log handler into the innermost living recorder. Constructors and
 * destructors keep the recorders as a chain through outer_, and only the outermost one installs
 * and restores the handler. The handler takes current_mutex first and the recorder's own mutex
 * second, while readers take only the latter.
 */
#include "log-recorder.h"

namespace cantilo_test {

namespace {

/* The recorder that receives messages now; guarded by current_mutex. */
std::mutex current_mutex;
LogRecorder *current;

} // namespace

LogRecorder::LogRecorder ()
{
  std::lock_guard<std::mutex> lock (current_mutex);
  outer_ = current;
  current = this;
  if (!outer_)
    previous_ = g_log_set_default_handler (&LogRecorder::handler, nullptr);
}

LogRecorder::~LogRecorder ()
{
  std::lock_guard<std::mutex> lock (current_mutex);
  // Recorders must end in the reverse order of their creation, or current would point to the wrong
  // one.
  current = outer_;
  if (!outer_)
    g_log_set_default_handler (previous_, nullptr);
}

void
LogRecorder::handler (const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
  if (level & G_LOG_LEVEL_DEBUG)
    return;
  // Held until the record is stored, so the recorder cannot be destroyed meanwhile: its destructor
  // needs this mutex too.
  std::lock_guard<std::mutex> lock (current_mutex);
  if (!current)
    return;
  std::lock_guard<std::mutex> records_lock (current->mutex_);
  current->records_.push_back (
      {domain ? domain : "", static_cast<GLogLevelFlags> (level & G_LOG_LEVEL_MASK),
       message ? message : ""});
}

std::vector<LogRecord>
LogRecorder::records () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return records_;
}

std::vector<std::string>
LogRecorder::messages () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  std::vector<std::string> texts;
  for (const LogRecord &r : records_)
    texts.push_back (r.message);
  return texts;
}

void
LogRecorder::clear ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  records_.clear ();
}

std::string
LogRecorder::assertion (const std::string &function, const std::string &expression)
{
  return function + ": assertion '" + expression + "' failed";
}

} // namespace cantilo_test
