/* The display following the session's screen saver: while it is active the
 * screen is blanked, so the display counts as off, and as on again once it
 * is not. The state is asked once and then followed through the screen
 * saver's ActiveChanged signal; everything arrives on the main loop. */
#include "osso-private.h"

#include <gio/gio.h>

namespace {

const char SCREEN_SAVER[] = "org.freedesktop.ScreenSaver";
const char SCREEN_SAVER_PATH[] = "/org/freedesktop/ScreenSaver";

struct Follower {
  bool on = false;
  GCancellable *cancellable = nullptr; /* of this round of following */
  GDBusConnection *bus = nullptr;
  guint subscription = 0;
  bool changed_since_asked = false;
};

Follower follower;

void
apply (gboolean active)
{
  osso::display_changes_to (active ? OSSO_DISPLAY_OFF : OSSO_DISPLAY_ON);
}

void
on_active_changed (GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                   GVariant *parameters, gpointer)
{
  if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(b)")))
    return;
  gboolean active = FALSE;
  g_variant_get (parameters, "(b)", &active);
  follower.changed_since_asked = true;
  apply (active);
}

void
on_get_active (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *cancellable = static_cast<GCancellable *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  bool current = !g_cancellable_is_cancelled (cancellable);
  g_object_unref (cancellable);
  if (!reply) {
    if (current)
      g_debug ("no screen saver to follow: %s", error->message);
    g_error_free (error);
    return;
  }
  gboolean active = FALSE;
  g_variant_get (reply, "(b)", &active);
  g_variant_unref (reply);
  /* A change signalled after the question is newer than this answer. */
  if (current && !follower.changed_since_asked)
    apply (active);
}

void
on_bus (GObject *, GAsyncResult *result, gpointer data)
{
  auto *cancellable = static_cast<GCancellable *> (data);
  GError *error = nullptr;
  GDBusConnection *bus = g_bus_get_finish (result, &error);
  if (g_cancellable_is_cancelled (cancellable)) {
    g_clear_object (&bus);
    g_clear_error (&error);
    g_object_unref (cancellable);
    return;
  }
  if (!bus) {
    g_debug ("no session bus for the screen saver: %s", error->message);
    g_error_free (error);
    g_object_unref (cancellable);
    return;
  }
  follower.bus = bus;
  /* Subscribed before asking, so that no change falls between the two. */
  follower.subscription = g_dbus_connection_signal_subscribe (
      bus, SCREEN_SAVER, SCREEN_SAVER, "ActiveChanged", SCREEN_SAVER_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed, nullptr, nullptr);
  follower.changed_since_asked = false;
  g_dbus_connection_call (bus, SCREEN_SAVER, SCREEN_SAVER_PATH, SCREEN_SAVER, "GetActive",
                          nullptr, G_VARIANT_TYPE ("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                          cancellable, on_get_active, cancellable); /* takes the reference */
}

} // namespace

namespace osso {

void
stop_following_screen_saver ()
{
  if (!follower.on)
    return;
  g_cancellable_cancel (follower.cancellable);
  g_object_unref (follower.cancellable);
  if (follower.bus) {
    g_dbus_connection_signal_unsubscribe (follower.bus, follower.subscription);
    g_object_unref (follower.bus);
  }
  follower = Follower{};
}

} // namespace osso

extern "C" {

OSSO_EXPORT void
osso_control_follow_screen_saver (gboolean follow)
{
  if (!follow) {
    osso::stop_following_screen_saver ();
    return;
  }
  if (follower.on)
    return;
  follower.on = true;
  follower.cancellable = g_cancellable_new ();
  if (osso::session_bus_present ())
    g_bus_get (G_BUS_TYPE_SESSION, follower.cancellable, on_bus,
               g_object_ref (follower.cancellable));
}

OSSO_EXPORT gboolean
osso_control_get_follow_screen_saver (void)
{
  return follower.on ? TRUE : FALSE;
}

} // extern "C"
