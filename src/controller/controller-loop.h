/* The controller's one way to the main loop: every timer and idle callback
 * of the controller is added and removed through these calls, and the
 * lyric timing reads the loop's clock through them. They
 * forward to GLib's default main context unless a test has swapped in a
 * clock of its own. Timeouts and idles may be added from any thread; the
 * callbacks always run on the main loop. Not part of the module's
 * interface. */
#ifndef CANTILO_CONTROLLER_LOOP_H
#define CANTILO_CONTROLLER_LOOP_H

#include <glib.h>

namespace cantilo {

struct LoopFuncs {
  /* A one-shot timeout of interval_ms; its source id (never 0). */
  guint (*add_timeout) (guint interval_ms, GSourceFunc func, gpointer data);
  /* An idle callback; its source id (never 0). */
  guint (*add_idle) (GSourceFunc func, gpointer data);
  /* Removes a pending source by id. */
  void (*remove_source) (guint id);
  /* Removes every pending idle callback whose data is `data`. */
  void (*remove_idles_by_data) (gpointer data);
  /* The loop's monotonic clock, in milliseconds. */
  gint64 (*now_ms) ();
};

/* The calls in use; GLib's until set_loop_funcs is given others. */
const LoopFuncs &loop ();
/* NULL restores GLib's. Only while no controller is active. */
void set_loop_funcs (const LoopFuncs *funcs);

} // namespace cantilo

#endif
