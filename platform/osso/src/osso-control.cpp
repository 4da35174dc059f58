/* The control header: the platform's side of contexts, display, blanking
 * and browser, for tests and hosts. */
#include "osso-private.h"

namespace osso {

// The static is built on the first call, so other units can use it without depending on the order
// of static initialisation.
State &
state ()
{
  static State s;
  return s;
}

void
display_changes_to (osso_display_state_t display_state)
{
  // Stored before scheduling, so a context without a callback, which gets no event, still learns
  // this state when it registers one.
  state ().display_state = display_state;
  // Scheduling only queues an idle source; no callback runs here to alter the list being walked.
  for (osso_context_t *osso : live_contexts ())
    if (osso->display_cb)
      schedule_display_event (osso, display_state);
}

} // namespace osso

extern "C" {

OSSO_EXPORT void
osso_control_reset (void)
{
  // The display returns to on without an event being scheduled.
  osso::state () = osso::State{};
  // The follower lives outside State, so the assignment above does not stop it.
  osso::stop_following_screen_saver ();
}

OSSO_EXPORT void
osso_control_set_initialize_fails (gboolean fails)
{
  osso::state ().initialize_fails = fails ? TRUE : FALSE;
}

OSSO_EXPORT void
osso_control_set_display_state (osso_display_state_t display_state)
{
  osso::display_changes_to (display_state);
}

OSSO_EXPORT osso_display_state_t
osso_control_get_display_state (void)
{
  return osso::state ().display_state;
}

OSSO_EXPORT guint
osso_control_get_pending_display_events (void)
{
  guint n = 0;
  // Two contexts with callbacks and two undelivered changes give 4; an event leaves its list just
  // before its callback runs.
  for (osso_context_t *osso : osso::live_contexts ())
    n += static_cast<guint> (osso->pending_display_events.size ());
  return n;
}

OSSO_EXPORT guint
osso_control_get_live_contexts (void)
{
  return static_cast<guint> (osso::live_contexts ().size ());
}

OSSO_EXPORT const gchar *
osso_control_get_last_application (void)
{
  const osso::State &s = osso::state ();
  // The flag tells no call yet from a call with an empty name.
  return s.have_last_names ? s.last_application.c_str () : NULL;
}

OSSO_EXPORT const gchar *
osso_control_get_last_version (void)
{
  const osso::State &s = osso::state ();
  return s.have_last_names ? s.last_version.c_str () : NULL;
}

OSSO_EXPORT guint
osso_control_get_blanking_pauses (void)
{
  return osso::state ().blanking_pauses;
}

OSSO_EXPORT guint
osso_control_get_blanking_requests_sent (void)
{
  return osso::state ().blanking_requests_sent;
}

OSSO_EXPORT void
osso_control_set_browser_launch (gboolean launch)
{
  // Read at each open, so only later addresses are affected; they are recorded either way.
  osso::state ().browser_launch = launch ? TRUE : FALSE;
}

OSSO_EXPORT gboolean
osso_control_get_browser_launch (void)
{
  return osso::state ().browser_launch;
}

OSSO_EXPORT guint
osso_control_get_browser_count (void)
{
  return static_cast<guint> (osso::state ().browser_addresses.size ());
}

OSSO_EXPORT const gchar *
osso_control_get_browser_address (guint index)
{
  const auto &addresses = osso::state ().browser_addresses;
  return index < addresses.size () ? addresses[index].c_str () : NULL;
}

OSSO_EXPORT guint
osso_control_get_browser_refused (void)
{
  // Also counts calls whose arguments do not fit, such as none at all.
  return osso::state ().browser_refused;
}

} // extern "C"
