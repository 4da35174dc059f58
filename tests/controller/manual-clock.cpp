/*
 * Stands in for the GLib main loop under the controller: sources added through the seam functions
 * are queued in the installed ManualClock and run when a test asks for it. Constructing a clock
 * installs it, and the seam functions reach its queue through ClockAccess. run_idles(), fire() and
 * advance() pick a source under the mutex, release the mutex and hand a copy to dispatch(), which
 * runs the callback and drops the source. Clock time moves only in fire(), pass() and advance().
 */
#include "manual-clock.h"

#include <algorithm>

#include "controller-loop.h"

namespace controller_test {

namespace {

ManualClock *installed;
std::mutex install_mutex;

ManualClock *
clock_in_use ()
{
  // The lock covers reading the pointer, not the clock behind it, so the clock must outlive the
  // threads that call the seam.
  std::lock_guard<std::mutex> lock (install_mutex);
  return installed;
}

} // namespace

/* The seam's calls land in the installed clock. They are friends in all
 * but name: they reach the clock through its private state below. */
struct ClockAccess {
  static guint add (ManualClock &c, bool idle, guint interval, GSourceFunc func, gpointer data)
  {
    std::lock_guard<std::mutex> lock (c.mutex_);
    // Ids start at 1. A timeout of 30000 ms added at clock time 5000 is due at 35000; an idle's
    // due time is not used.
    ClockSource s{c.next_id_++, idle, interval, func, data, c.now_ + interval};
    c.pending_.push_back (s);
    if (!idle)
      c.armed_.push_back (s);
    return s.id;
  }
  static void remove (ManualClock &c, guint id)
  {
    std::lock_guard<std::mutex> lock (c.mutex_);
    auto it = std::find_if (c.pending_.begin (), c.pending_.end (),
                            [id] (const ClockSource &s) { return s.id == id; });
    // A source that has already run counts as unknown too, since dispatch() drops it.
    if (it == c.pending_.end ())
      c.errors_.push_back ("removed unknown source " + std::to_string (id));
    else
      c.pending_.erase (it);
  }
  static void remove_idles (ManualClock &c, gpointer data)
  {
    std::lock_guard<std::mutex> lock (c.mutex_);
    c.pending_.erase (std::remove_if (c.pending_.begin (), c.pending_.end (),
                                      [data] (const ClockSource &s) {
                                        return s.idle && s.data == data;
                                      }),
                      c.pending_.end ());
  }
};

namespace {

guint
seam_add_timeout (guint interval_ms, GSourceFunc func, gpointer data)
{
  return ClockAccess::add (*clock_in_use (), false, interval_ms, func, data);
}

guint
seam_add_idle (GSourceFunc func, gpointer data)
{
  return ClockAccess::add (*clock_in_use (), true, 0, func, data);
}

void
seam_remove_source (guint id)
{
  ClockAccess::remove (*clock_in_use (), id);
}

void
seam_remove_idles_by_data (gpointer data)
{
  ClockAccess::remove_idles (*clock_in_use (), data);
}

gint64
seam_now_ms ()
{
  return clock_in_use ()->now ();
}

const cantilo::LoopFuncs seam = {seam_add_timeout, seam_add_idle, seam_remove_source,
                                 seam_remove_idles_by_data, seam_now_ms};

} // namespace

ManualClock::ManualClock ()
{
  {
    std::lock_guard<std::mutex> lock (install_mutex);
    installed = this;
  }
  // Set after the pointer, so the first call through the seam finds a clock; the destructor goes
  // the reverse way.
  cantilo::set_loop_funcs (&seam);
}

ManualClock::~ManualClock ()
{
  cantilo::set_loop_funcs (nullptr);
  std::lock_guard<std::mutex> lock (install_mutex);
  installed = nullptr;
}

gint64
ManualClock::now () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return now_;
}

std::vector<ClockSource>
ManualClock::timeouts () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  std::vector<ClockSource> out;
  for (const ClockSource &s : pending_)
    if (!s.idle)
      out.push_back (s);
  return out;
}

std::vector<ClockSource>
ManualClock::idles () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  std::vector<ClockSource> out;
  for (const ClockSource &s : pending_)
    if (s.idle)
      out.push_back (s);
  return out;
}

std::vector<ClockSource>
ManualClock::timeouts_of (GSourceFunc func) const
{
  std::vector<ClockSource> out;
  // timeouts() takes the mutex itself, and std::mutex is not recursive, so it must not be held
  // here.
  for (const ClockSource &s : timeouts ())
    if (s.func == func)
      out.push_back (s);
  return out;
}

std::vector<ClockSource>
ManualClock::armed () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return armed_;
}

void
ManualClock::clear_armed ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  armed_.clear ();
}

guint
ManualClock::dispatched () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return dispatched_;
}

std::vector<std::string>
ManualClock::errors () const
{
  std::lock_guard<std::mutex> lock (mutex_);
  return errors_;
}

/* Runs one source that is pending; it stays pending while its callback
 * runs (as a GLib source does), so the callback may remove it. */
bool
ManualClock::dispatch (const ClockSource &source)
{
  // Called without the mutex, because the callback may add or remove sources, which locks it.
  gboolean again = source.func (source.data);
  std::lock_guard<std::mutex> lock (mutex_);
  dispatched_++;
  if (again)
    errors_.push_back ("a callback asked to run again");
  // Matched by id, so nothing happens if the callback has removed its own source; one that asked
  // to run again is dropped as well.
  pending_.erase (std::remove_if (pending_.begin (), pending_.end (),
                                  [&] (const ClockSource &s) { return s.id == source.id; }),
                  pending_.end ());
  return true;
}

guint
ManualClock::run_idles ()
{
  guint ran = 0;
  for (;;) {
    ClockSource next;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      auto it = std::find_if (pending_.begin (), pending_.end (),
                              [] (const ClockSource &s) { return s.idle; });
      if (it == pending_.end ())
        return ran;
      next = *it;
    }
    dispatch (next);
    ran++;
  }
}

bool
ManualClock::fire (GSourceFunc func)
{
  std::vector<ClockSource> found = timeouts_of (func);
  if (found.size () != 1)
    return false;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    // A timeout due at 8000 moves a clock at 5000 to 8000; one due at 3000 leaves it at 5000.
    // Other timeouts due earlier stay pending.
    now_ = std::max (now_, found[0].due_ms);
  }
  dispatch (found[0]);
  return true;
}

void
ManualClock::pass (gint64 ms)
{
  std::lock_guard<std::mutex> lock (mutex_);
  now_ += ms;
}

guint
ManualClock::advance (gint64 ms)
{
  gint64 end;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    end = now_ + ms;
  }
  guint fired = 0;
  for (;;) {
    // Run before each choice, as an idle may add or remove a timeout; the last pass also covers
    // idles left by the last timeout.
    run_idles ();
    ClockSource next;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      auto due = pending_.end ();
      // The strict comparison keeps the first added of those due at the same time.
      for (auto it = pending_.begin (); it != pending_.end (); ++it)
        if (!it->idle && it->due_ms <= end && (due == pending_.end () || it->due_ms < due->due_ms))
          due = it;
      if (due == pending_.end ()) {
        now_ = end;
        return fired;
      }
      next = *due;
      // The callback sees its due time as now, so a timer that re-arms itself for 2000 ms fires at
      // 2000 and 4000 in advance(5000) from 0, which ends at 5000.
      now_ = next.due_ms;
    }
    dispatch (next);
    fired++;
  }
}

} // namespace controller_test
