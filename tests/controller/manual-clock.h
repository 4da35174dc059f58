/* A manual clock behind the controller's main-loop seam: timeouts and idle
 * callbacks are recorded instead of being handed to GLib, and a test fires
 * them when it chooses, so a 120 s timer costs no time at all. Sources may
 * be added from any thread; they run on the thread that fires them. */
#ifndef CONTROLLER_TEST_MANUAL_CLOCK_H
#define CONTROLLER_TEST_MANUAL_CLOCK_H

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

namespace controller_test {

struct ClockAccess;

struct ClockSource {
  guint id;
  bool idle;
  guint interval_ms; /* 0 for an idle */
  GSourceFunc func;
  gpointer data;
  gint64 due_ms;     /* clock time at which a timeout is due */
};

class ManualClock {
public:
  /* Installs this clock behind the controller's seam (one at a time). */
  ManualClock ();
  ~ManualClock ();
  ManualClock (const ManualClock &) = delete;
  ManualClock &operator= (const ManualClock &) = delete;

  gint64 now () const;

  std::vector<ClockSource> timeouts () const; /* pending, in the order added */
  std::vector<ClockSource> idles () const;    /* pending, in the order added */
  /* Pending timeouts with this callback. */
  std::vector<ClockSource> timeouts_of (GSourceFunc func) const;
  /* Every timeout added so far, pending or not, in order. */
  std::vector<ClockSource> armed () const;
  void clear_armed ();
  /* Callbacks run so far (timeouts and idles). */
  guint dispatched () const;

  /* Runs pending idles, also those added while running, until none is
   * left; returns how many ran. */
  guint run_idles ();
  /* Fires the one pending timeout with this callback; false when there is
   * not exactly one. */
  bool fire (GSourceFunc func);
  /* Moves the clock on by ms, firing each timeout as it falls due (in due
   * order) and running the idles after each; returns the timeouts fired. */
  guint advance (gint64 ms);
  /* Moves the clock on by ms without firing anything, as a main loop busy
   * elsewhere would: what falls due meanwhile fires late. */
  void pass (gint64 ms);

  /* Mistakes seen: an unknown source removed, a callback that asked to
   * run again. */
  std::vector<std::string> errors () const;

private:
  friend struct ClockAccess;
  bool dispatch (const ClockSource &source);

  mutable std::mutex mutex_;
  std::vector<ClockSource> pending_;
  std::vector<ClockSource> armed_;
  std::vector<std::string> errors_;
  guint next_id_ = 1;
  guint dispatched_ = 0;
  gint64 now_ = 0;
};

} // namespace controller_test

#endif
