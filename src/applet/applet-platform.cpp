/* The applet's context with the platform services (libosso) and its
 * display events.
 *
 * The device's libosso talks to the session and the system bus inside
 * osso_initialize: it connects to each and asks for the application's
 * name, waiting for every answer on the calling thread, without end on a
 * bus that accepts the connection and never answers. And when the system
 * bus refuses the name, it hands back no context but leaves its message
 * handler on the process's shared session connection with the context it
 * has just freed, so that the next message on the session bus crashes the
 * desktop. The applet calls nothing on that failed context; what it must
 * not do is call osso_initialize where it will fail that way.
 *
 * So, built against that libosso, the applet first tries both buses on a
 * thread of its own, every step of it cancellable, and gives them a second:
 * only when both answered and the system bus granted the name is
 * osso_initialize called, on the main loop. Otherwise the applet runs
 * without platform services, as it does when osso_initialize fails, and
 * says once why. Built against the stand-in, which talks to no bus, the
 * context is made at once. */
#include "cantilo-applet-private.h"

#include <gio/gio.h>

namespace {

const gchar APPLICATION[] = "cantilo_applet";
const gchar VERSION[] = "1.0";
/* The bus name libosso asks for: its root and the application name. */
const gchar SERVICE[] = "com.nokia.cantilo_applet";

/* How long the buses have, in all, before the applet gives up on them,
 * and how long each call to a bus may take. */
const guint CHECK_DEADLINE_MS = 1000;
const gint CALL_TIMEOUT_MS = 1000;

#ifdef CANTILO_OSSO_TALKS_TO_BUSES
const bool OSSO_TALKS_TO_BUSES = true;
#else
const bool OSSO_TALKS_TO_BUSES = false;
#endif

/* One check of the buses, shared by its thread and the main loop. */
struct BusCheck {
  gint refs;
  GCancellable *cancellable;
  CantiloApplet *applet; /* NULL once the applet is gone or gave up */
  gchar *failure;        /* why the buses cannot serve, NULL when they can */
  guint deadline;        /* main-loop source id, 0 = none */
};

void
bus_check_unref (gpointer data)
{
  auto *check = static_cast<BusCheck *> (data);
  if (!g_atomic_int_dec_and_test (&check->refs))
    return;
  g_object_unref (check->cancellable);
  g_free (check->failure);
  g_free (check);
}

/* NULL when the bus answers (and, for the system bus, grants the name), or
 * why not, newly allocated. */
gchar *
try_bus (GBusType type, GCancellable *cancellable)
{
  const gchar *bus = type == G_BUS_TYPE_SYSTEM ? "system" : "session";
  GError *error = nullptr;
  gchar *address = g_dbus_address_get_for_bus_sync (type, cancellable, &error);
  GDBusConnection *connection = nullptr;
  if (address)
    connection = g_dbus_connection_new_for_address_sync (
        address,
        static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable, &error);
  g_free (address);
  if (!connection) {
    gchar *why = g_strdup_printf ("the %s bus cannot be reached (%s)", bus, error->message);
    g_error_free (error);
    return why;
  }
  gchar *why = nullptr;
  if (type == G_BUS_TYPE_SYSTEM) {
    /* Asked without queueing, so that a name another process holds is
     * simply answered "exists". */
    GVariant *reply = g_dbus_connection_call_sync (
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new ("(su)", SERVICE, 4u), G_VARIANT_TYPE ("(u)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, cancellable, &error);
    if (!reply) {
      why = g_strdup_printf ("the system bus refused the name %s (%s)", SERVICE, error->message);
      g_error_free (error);
    } else {
      g_variant_unref (reply);
    }
  }
  /* Closing gives the name back. */
  g_dbus_connection_close_sync (connection, nullptr, nullptr);
  g_object_unref (connection);
  return why;
}

void cantilo_applet_platform_ready (CantiloApplet *applet, const gchar *failure);

/* The main loop's hold on a check, which lasts while the check has an
 * applet: the applet forgets the check and the hold is dropped. */
CantiloApplet *
bus_check_release (BusCheck *check)
{
  CantiloApplet *applet = check->applet;
  if (!applet)
    return nullptr;
  check->applet = nullptr;
  if (check->deadline) {
    g_source_remove (check->deadline);
    check->deadline = 0;
  }
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
    priv->bus_check = nullptr;
  bus_check_unref (check);
  return applet;
}

/* The thread's answer, on the main loop. */
gboolean
bus_check_done (gpointer data)
{
  auto *check = static_cast<BusCheck *> (data);
  gchar *failure = g_strdup (check->failure);
  if (CantiloApplet *applet = bus_check_release (check))
    cantilo_applet_platform_ready (applet, failure);
  g_free (failure);
  return G_SOURCE_REMOVE;
}

gboolean
bus_check_too_slow (gpointer data)
{
  auto *check = static_cast<BusCheck *> (data);
  check->deadline = 0;
  g_cancellable_cancel (check->cancellable);
  if (CantiloApplet *applet = bus_check_release (check))
    cantilo_applet_platform_ready (applet, "the session or the system bus did not answer within a second");
  return G_SOURCE_REMOVE;
}

gpointer
bus_check_thread (gpointer data)
{
  auto *check = static_cast<BusCheck *> (data);
  gchar *failure = try_bus (G_BUS_TYPE_SESSION, check->cancellable);
  if (!failure)
    failure = try_bus (G_BUS_TYPE_SYSTEM, check->cancellable);
  check->failure = failure;
  /* The answer goes to the main loop, which owns everything else. */
  g_main_context_invoke_full (nullptr, G_PRIORITY_DEFAULT, bus_check_done, check,
                              bus_check_unref);
  return nullptr;
}

/* Makes the context and registers the display callback; with a failure
 * of the buses, says once what the applet goes without instead. */
void
cantilo_applet_platform_ready (CantiloApplet *applet, const gchar *failure)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || priv->disposed)
    return;
  if (failure) {
    g_message ("no platform services: %s; the applet runs without display events, display "
               "blanking pauses and the browser",
               failure);
    return;
  }
  /* A context that libosso cannot make leaves the applet the same way,
   * without a word of its own: libosso has said why. */
  priv->osso_context = osso_initialize (APPLICATION, VERSION, FALSE, NULL);
  if (!priv->osso_context)
    return;
  /* The platform calls the handler at once, inside the registration, with
   * the current display state. */
  osso_hw_set_display_event_cb (priv->osso_context, cantilo_applet_on_display_event, applet);
}

} // namespace

extern "C" {

void
cantilo_applet_start_platform (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  if (!OSSO_TALKS_TO_BUSES) {
    cantilo_applet_platform_ready (applet, nullptr);
    return;
  }
  auto *check = g_new0 (BusCheck, 1);
  check->refs = 2; /* the thread's and the main loop's */
  check->cancellable = g_cancellable_new ();
  check->applet = applet;
  check->deadline = g_timeout_add (CHECK_DEADLINE_MS, bus_check_too_slow, check);
  priv->bus_check = check;
  GError *error = nullptr;
  GThread *thread = g_thread_try_new ("cantilo-buses", bus_check_thread, check, &error);
  if (!thread) {
    gchar *failure = g_strdup_printf ("the buses cannot be tried (%s)", error->message);
    g_error_free (error);
    bus_check_unref (check); /* the thread's */
    bus_check_release (check);
    cantilo_applet_platform_ready (applet, failure);
    g_free (failure);
    return;
  }
  g_thread_unref (thread);
}

void
cantilo_applet_stop_platform (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  if (auto *check = static_cast<BusCheck *> (priv->bus_check)) {
    /* The thread ends at its next step; its answer finds no applet. */
    g_cancellable_cancel (check->cancellable);
    bus_check_release (check);
  }
  osso_deinitialize (priv->osso_context);
  priv->osso_context = nullptr;
}

} // extern "C"
