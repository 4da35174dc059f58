/* Control of the libosso stand-in, for tests and hosts; the module never
 * includes this. Call everything here from the main thread.
 *
 * Initial state, and what osso_control_reset sets: contexts are given,
 * the display is on, all counters are 0, there is no last application or
 * version, and the browser only records the addresses it is asked to open
 * and launches nothing. A host that wants real browser windows turns
 * launching on with osso_control_set_browser_launch. */
#ifndef OSSO_CONTROL_H
#define OSSO_CONTROL_H

#include <libosso.h>

G_BEGIN_DECLS

/* Back to the initial state above. Live contexts, their callbacks and
 * display events already on their way are not touched. */
void osso_control_reset (void);

/* While TRUE, osso_initialize returns NULL, as when the platform refuses a
 * context. */
void osso_control_set_initialize_fails (gboolean fails);

/* The display changes to state: every context with a display callback gets
 * the event later from its main loop, never inside this call. Each call is
 * one event, also when the state does not change. */
void osso_control_set_display_state (osso_display_state_t state);
/* The last state set (OSSO_DISPLAY_ON initially). */
osso_display_state_t osso_control_get_display_state (void);
/* While TRUE, the display follows the session's screen saver
 * (org.freedesktop.ScreenSaver on the session bus): its state is asked
 * once with GetActive, then each ActiveChanged signal is a change; active
 * is OSSO_DISPLAY_OFF and inactive OSSO_DISPLAY_ON, each delivered as
 * osso_control_set_display_state delivers. Without a session bus, or
 * without a screen saver on it, nothing changes. FALSE (the initial state)
 * stops following; an answer still on its way is then dropped. */
void osso_control_follow_screen_saver (gboolean follow);
gboolean osso_control_get_follow_screen_saver (void);

/* Display events scheduled and not yet delivered or dropped. */
guint osso_control_get_pending_display_events (void);

/* Contexts initialised and not yet deinitialised. */
guint osso_control_get_live_contexts (void);
/* Names given to the last osso_initialize since the reset, successful or
 * not; NULL when there was none (borrowed). */
const gchar *osso_control_get_last_application (void);
const gchar *osso_control_get_last_version (void);

/* osso_display_blanking_pause calls accepted (with a context). */
guint osso_control_get_blanking_pauses (void);
/* Of those, the ones passed on to the desktop session over the session bus
 * (org.freedesktop.ScreenSaver SimulateUserActivity, asynchronously); none
 * are when there is no session bus. */
guint osso_control_get_blanking_requests_sent (void);
/* Requests passed on whose answer has not come back yet (not cleared by
 * reset). */
guint osso_control_get_pending_blanking_requests (void);

/* Browser: whether accepted addresses are launched with the desktop's
 * default web browser (TRUE) or only recorded (FALSE, the initial state). */
void osso_control_set_browser_launch (gboolean launch);
gboolean osso_control_get_browser_launch (void);
/* Addresses the browser accepted since the reset, as they are (or would
 * be) launched, with the http default applied. */
guint osso_control_get_browser_count (void);
/* The index-th of them, from 0; NULL past the end (borrowed, valid until
 * the next reset). */
const gchar *osso_control_get_browser_address (guint index);
/* Addresses the browser refused since the reset. */
guint osso_control_get_browser_refused (void);

G_END_DECLS

#endif
