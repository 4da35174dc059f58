/* Control of the connectivity stand-in, for tests and hosts; the module never
 * includes this. The test backend, in use unless the real one is chosen,
 * answers connect requests from a settable online state, and lets a test
 * emit connectivity events as the platform would. Call everything here from
 * the main thread. */
#ifndef CONIC_CONTROL_H
#define CONIC_CONTROL_H

#include <conic.h>

G_BEGIN_DECLS

/* Back to the initial state of the test backend: online, new objects
 * given, all counters 0. Pending answers, live connections and the choice
 * of backend are not touched. */
void conic_control_reset (void);

/* Whether connect requests are answered connected (TRUE, the initial state)
 * or disconnected. The state is read when an answer is delivered. */
void conic_control_set_online (gboolean online);
gboolean conic_control_get_online (void);

/* While TRUE, con_ic_connection_new returns NULL, as when the platform
 * cannot give a connection object. Reset clears it. */
void conic_control_set_refuse_new (gboolean refuse);

/* Whether connect requests are answered connected is the whole of the test
 * backend's network: online means a connection exists; offline, none
 * exists and none is brought up, whatever the request's flags.
 *
 * conic_control_emit emits "connection-event" with an event of this status
 * on connection, whatever it listens for. conic_control_emit_all is a
 * change of the platform's connection: it reaches the live connection
 * objects that hear such a change (see <conicconnection.h>: those with
 * "automatic-connection-events", and for a loss those that follow a
 * connection). Both emit at once and on the calling thread, as a platform
 * change arriving on the main loop. */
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

/* The real backend, answering from the machine's connectivity: connected
 * while GIO's network monitor has a network and the service host
 * ("host[:port]", port 80 when none is given) can be reached, which means
 * the monitor finds a route to it and a TCP connection to it is accepted.
 * Each connect request is answered from the main loop after a fresh check;
 * after each change the monitor reports the host is checked again, and
 * when the state changes the connections that hear changes get
 * "connection-event" (connected or disconnected), as from
 * conic_control_emit_all. The connect counters above count only the
 * test backend's requests.
 *
 * FALSE, with the backend unchanged, when service_host cannot be read as
 * "host[:port]". NULL goes back to the test backend; a check on its way
 * still answers the requests waiting for it. Calling it again with another
 * host checks the new host at once. */
gboolean conic_control_use_real_network (const gchar *service_host);

/* Whether the real backend is finding out if the service host can be
 * reached (FALSE when it is not in use and nothing is left of it). */
gboolean conic_control_get_network_check_pending (void);

G_END_DECLS

#endif
