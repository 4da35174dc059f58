/* Pausing display blanking. On this machine the desktop session's screen
 * saver does the blanking, so each pause is passed on to it as user
 * activity over the session bus: asynchronously, so the caller never
 * waits, and only when a session bus is there, so that no bus is started
 * for it. */
#include "osso-private.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

namespace {

guint pending_requests;

void
on_reply (GObject *source, GAsyncResult *result, gpointer)
{
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (reply)
    g_variant_unref (reply);
  else {
    /* No screen saver in this session: nothing blanks, nothing to pause. */
    g_debug ("blanking pause not taken: %s", error->message);
    g_error_free (error);
  }
  pending_requests--;
}

void
on_bus (GObject *, GAsyncResult *result, gpointer)
{
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_finish (result, &error);
  if (!bus) {
    g_debug ("no session bus for the blanking pause: %s", error->message);
    g_error_free (error);
    pending_requests--;
    return;
  }
  g_dbus_connection_call (bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          "org.freedesktop.ScreenSaver", "SimulateUserActivity", nullptr,
                          nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_reply,
                          nullptr);
  g_object_unref (bus);
}

} // namespace

namespace osso {

/* GDBus would otherwise try to launch a bus of its own. */
bool
session_bus_present ()
{
  const gchar *address = g_getenv ("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const gchar *runtime_dir = g_getenv ("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir)
    return false;
  gchar *path = g_build_filename (runtime_dir, "bus", NULL);
  GStatBuf buf;
  bool present = g_stat (path, &buf) == 0 && S_ISSOCK (buf.st_mode);
  g_free (path);
  return present;
}

} // namespace osso

extern "C" {

OSSO_EXPORT osso_return_t
osso_display_blanking_pause (osso_context_t *osso)
{
  if (!osso)
    return OSSO_INVALID;
  osso::state ().blanking_pauses++;
  if (osso::session_bus_present ()) {
    osso::state ().blanking_requests_sent++;
    pending_requests++;
    g_bus_get (G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
  }
  return OSSO_OK;
}

OSSO_EXPORT guint
osso_control_get_pending_blanking_requests (void)
{
  return pending_requests;
}

} // extern "C"
