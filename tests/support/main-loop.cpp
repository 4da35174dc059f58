#include "main-loop.h"

#include <glib.h>

namespace cantilo_test {

bool
run_main_loop_until (const std::function<bool ()> &done, int timeout_ms)
{
  const gint64 deadline = g_get_monotonic_time () + static_cast<gint64> (timeout_ms) * 1000;
  /* Wakes the loop now and then so that done() is seen even when it turns
   * true on another thread without any source becoming ready. */
  GSource *tick = g_timeout_source_new (2);
  g_source_set_callback (tick, [] (gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr,
                         nullptr);
  g_source_attach (tick, nullptr);

  bool result;
  while (!(result = done ()) && g_get_monotonic_time () < deadline)
    g_main_context_iteration (nullptr, TRUE);

  g_source_destroy (tick);
  g_source_unref (tick);
  return result;
}

void
run_main_loop_pending ()
{
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
}

} // namespace cantilo_test
