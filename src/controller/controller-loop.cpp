/* GLib's default main context behind the controller's loop calls. */
#include "controller-loop.h"

namespace cantilo {

namespace {

guint
glib_add_timeout (guint interval_ms, GSourceFunc func, gpointer data)
{
  return g_timeout_add (interval_ms, func, data);
}

guint
glib_add_idle (GSourceFunc func, gpointer data)
{
  return g_idle_add (func, data);
}

void
glib_remove_source (guint id)
{
  g_source_remove (id);
}

void
glib_remove_idles_by_data (gpointer data)
{
  /* Each call removes one idle source with this data. */
  while (g_idle_remove_by_data (data)) {
  }
}

/* The clock GLib's timeouts are measured against. */
gint64
glib_now_ms ()
{
  return g_get_monotonic_time () / 1000;
}

const LoopFuncs glib_funcs = {glib_add_timeout, glib_add_idle, glib_remove_source,
                              glib_remove_idles_by_data, glib_now_ms};

const LoopFuncs *current = &glib_funcs;

} // namespace

const LoopFuncs &
loop ()
{
  return *static_cast<const LoopFuncs *> (g_atomic_pointer_get (&current));
}

void
set_loop_funcs (const LoopFuncs *funcs)
{
  g_atomic_pointer_set (&current, funcs ? funcs : &glib_funcs);
}

} // namespace cantilo
