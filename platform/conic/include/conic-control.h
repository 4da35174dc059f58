/* Control of the connectivity stand-in, for tests and hosts; the module never
 * includes this. The test backend answers connect requests from a settable
 * online state, and lets a test emit connectivity events as the platform
 * would. Call everything here from the main thread. */
#ifndef CONIC_CONTROL_H
#define CONIC_CONTROL_H

#include <conic.h>

G_BEGIN_DECLS

/* Back to the initial state: online, new objects given, all counters 0. Pending answers and
 * live connections are not touched. */
void conic_control_reset (void);

/* Whether connect requests are answered connected (TRUE, the initial state)
 * or disconnected. The state is read when an answer is delivered. */
void conic_control_set_online (gboolean online);
gboolean conic_control_get_online (void);

/* While TRUE, con_ic_connection_new returns NULL, as when the platform
 * cannot give a connection object. Reset clears it. */
void conic_control_set_refuse_new (gboolean refuse);

/* Emits "connection-event" with an event of this status on connection, or
 * on every live connection object, at once and on the calling thread, as a
 * platform change arriving on the main loop. */
void conic_control_emit (ConIcConnection *connection, ConIcConnectionStatus status);
void conic_control_emit_all (ConIcConnectionStatus status);

/* A new event object of this status (one reference for the caller). */
ConIcConnectionEvent *conic_control_event_new (ConIcConnectionStatus status);

/* Requests seen since the last reset, over all connection objects. */
guint conic_control_get_connect_count (void);
guint conic_control_get_disconnect_count (void);
/* Flags of the last connect request; -1 when there was none. */
gint conic_control_get_last_connect_flags (void);

/* Connect answers scheduled but not yet delivered (or dropped). */
guint conic_control_get_pending_answers (void);

/* Connection objects alive now. */
guint conic_control_get_live_connections (void);

G_END_DECLS

#endif
