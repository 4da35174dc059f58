/* ConIcConnection: asks the platform for a network connection and hears
 * about it with the signal
 *
 *   void connection_event (ConIcConnection *connection,
 *                          ConIcConnectionEvent *event, gpointer user_data);
 *
 * An object hears the answer to each of its own connect requests, and the
 * loss (disconnecting, disconnected) of the connection its last answer
 * reported connected. Other changes of the platform's connection reach it
 * only while its boolean property "automatic-connection-events" (read and
 * write, default FALSE) is TRUE; then it hears every one, the network
 * coming up included. "connection-event" is always emitted on the main
 * loop. */
#ifndef CONIC_CONNECTION_H
#define CONIC_CONNECTION_H

#include <glib-object.h>
#include <conicconnectionevent.h>

G_BEGIN_DECLS

#define CON_IC_TYPE_CONNECTION (con_ic_connection_get_type ())
#define CON_IC_CONNECTION(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), CON_IC_TYPE_CONNECTION, ConIcConnection))
#define CON_IC_IS_CONNECTION(obj) \
  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), CON_IC_TYPE_CONNECTION))

typedef enum {
  CON_IC_CONNECT_FLAG_NONE = 0,
  /* The request was made by the program, not by the user. */
  CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED = 1
} ConIcConnectFlags;

typedef struct _ConIcConnection ConIcConnection;
typedef struct _ConIcConnectionClass ConIcConnectionClass;

struct _ConIcConnection {
  GObject parent_instance;
};

struct _ConIcConnectionClass {
  GObjectClass parent_class;
  void (*connection_event) (ConIcConnection *connection, ConIcConnectionEvent *event);
};

GType con_ic_connection_get_type (void);

/* A new connection object, or NULL. */
ConIcConnection *con_ic_connection_new (void);

/* Asks for a network connection. The answer arrives later, from the main
 * loop, as a "connection-event": connected when a connection exists or
 * could be made, disconnected otherwise. A request flagged
 * CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED brings up no connection: it
 * is answered disconnected unless one exists already. Returns TRUE when
 * the request was accepted. */
gboolean con_ic_connection_connect (ConIcConnection *connection, ConIcConnectFlags flags);

/* Withdraws this object's connection request. Returns TRUE when accepted. */
gboolean con_ic_connection_disconnect (ConIcConnection *connection);

G_END_DECLS

#endif
