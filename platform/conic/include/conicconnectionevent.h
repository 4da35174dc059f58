/* ConIcConnectionEvent: one connectivity change, carried by the
 * "connection-event" signal of ConIcConnection. */
#ifndef CONIC_CONNECTION_EVENT_H
#define CONIC_CONNECTION_EVENT_H

#include <glib-object.h>

/* Declares the GObject type that carries one status from whoever emits "connection-event" to the
   handlers. The status goes in at construction and comes back through the getter, and all handlers
   of one emission get the same object. */
G_BEGIN_DECLS

#define CON_IC_TYPE_CONNECTION_EVENT (con_ic_connection_event_get_type ())
#define CON_IC_CONNECTION_EVENT(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), CON_IC_TYPE_CONNECTION_EVENT, ConIcConnectionEvent))
#define CON_IC_IS_CONNECTION_EVENT(obj) \
  (G_TYPE_CHECK_INSTANCE_TYPE ((obj), CON_IC_TYPE_CONNECTION_EVENT))

typedef enum {
  /* These numbers are compiled into callers and also pass through the "status" int property, so
     existing values must stay as they are. */
  CON_IC_STATUS_CONNECTED = 0,
  CON_IC_STATUS_DISCONNECTED = 1,
  CON_IC_STATUS_DISCONNECTING = 2,
  CON_IC_STATUS_NETWORK_UP = 3
} ConIcConnectionStatus;

typedef struct _ConIcConnectionEvent ConIcConnectionEvent;
typedef struct _ConIcConnectionEventClass ConIcConnectionEventClass;

struct _ConIcConnectionEvent {
  GObject parent_instance;
};

struct _ConIcConnectionEventClass {
  GObjectClass parent_class;
};

GType con_ic_connection_event_get_type (void);

/* The status this event reports. */
ConIcConnectionStatus con_ic_connection_event_get_status (ConIcConnectionEvent *event);

G_END_DECLS

#endif
