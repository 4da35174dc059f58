/* The application's link to the platform services: a context per
 * application, display-state events, pausing of display blanking, and
 * remote calls to platform services (the web browser among them).
 *
 * A null context is refused with OSSO_INVALID, without a message: an
 * application whose osso_initialize failed may pass its null context on.
 * Call everything from the main thread. */
#ifndef LIBOSSO_H
#define LIBOSSO_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct osso_af_context_t osso_context_t;

typedef enum {
  OSSO_OK = 0,
  OSSO_ERROR = -1,  /* the request could not be carried out */
  OSSO_INVALID = -2 /* a missing or malformed argument */
} osso_return_t;

/* The context of an application named application, version version
 * (both required). The name may hold only the letters a-z and "_" (it
 * becomes part of the application's bus names); any other name is refused
 * with NULL. activation is accepted and not used. Display events
 * are delivered from context, or from the default main context when
 * context is NULL. NULL when the platform refuses a context. */
osso_context_t *osso_initialize (const gchar *application, const gchar *version,
                                 gboolean activation, GMainContext *context);
/* Ends the context: pending display events are dropped, nothing more is
 * delivered. NULL is allowed and does nothing. */
void osso_deinitialize (osso_context_t *osso);

/* Display state. */
typedef enum {
  OSSO_DISPLAY_ON = 0,
  OSSO_DISPLAY_OFF = 1,
  OSSO_DISPLAY_DIMMED = 2
} osso_display_state_t;

typedef void osso_display_event_cb_f (osso_display_state_t state, gpointer data);

/* Calls cb with data once at once, inside this call, with the current
 * display state, and then on every later change of the state, from the
 * context's main loop. One callback per context: a new one replaces the
 * old. OSSO_INVALID for a null context or callback. */
osso_return_t osso_hw_set_display_event_cb (osso_context_t *osso, osso_display_event_cb_f *cb,
                                            gpointer data);

/* Asks the platform to postpone blanking the display for a while (about a
 * minute); call it again to keep the display lit longer. Never blocks. */
osso_return_t osso_display_blanking_pause (osso_context_t *osso);

/* Remote calls. Arguments and return values are typed as on D-Bus. */
#ifndef DBUS_TYPE_INVALID
#define DBUS_TYPE_INVALID ((int) '\0')
#endif
#ifndef DBUS_TYPE_BOOLEAN
#define DBUS_TYPE_BOOLEAN ((int) 'b')
#endif
#ifndef DBUS_TYPE_INT32
#define DBUS_TYPE_INT32 ((int) 'i')
#endif
#ifndef DBUS_TYPE_STRING
#define DBUS_TYPE_STRING ((int) 's')
#endif

typedef struct {
  int type; /* a DBUS_TYPE_ value; DBUS_TYPE_INVALID for no value */
  union {
    gboolean b;
    gint i;
    gchar *s;
  } value;
} osso_rpc_t;

/* Calls method of the service of application, with the arguments that
 * follow: pairs of a type and a value (DBUS_TYPE_STRING, const gchar *;
 * DBUS_TYPE_BOOLEAN, gboolean; DBUS_TYPE_INT32, gint), ended by
 * DBUS_TYPE_INVALID; argument_type is the type of the first pair. retval,
 * when not NULL, receives the return value (type DBUS_TYPE_INVALID for a
 * method that returns none); free it with osso_rpc_free_val.
 *
 * The browser service "osso_browser" has the method "open_new_window"
 * (address as a string, then optionally a boolean): it opens the address
 * with the desktop's default web browser. Only http and https addresses
 * are opened; an address without a scheme is taken as http
 * ("host/wiki/x" opens "http://host/wiki/x"). Any other scheme, or a
 * malformed address, is refused with OSSO_INVALID and opens nothing.
 *
 * Results: OSSO_OK; OSSO_INVALID for a null context, malformed arguments or
 * a refused address; OSSO_ERROR for an unknown service or method. */
osso_return_t osso_rpc_run_with_defaults (osso_context_t *osso, const gchar *application,
                                          const gchar *method, osso_rpc_t *retval,
                                          int argument_type, ...);

/* Frees what a return value owns (a string) and sets its type to
 * DBUS_TYPE_INVALID. NULL is allowed. */
void osso_rpc_free_val (osso_rpc_t *rpc);

G_END_DECLS

#endif
