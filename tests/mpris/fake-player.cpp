/* The tests' own MPRIS2 player (fake-player.h). */
#include "fake-player.h"

#include <utility>

namespace mpris_test {

namespace {

const char PATH[] = "/org/mpris/MediaPlayer2";

const char XML[] =
    "<node>"
    " <interface name='org.mpris.MediaPlayer2'>"
    "  <method name='Raise'/><method name='Quit'/>"
    "  <property name='Identity' type='s' access='read'/>"
    "  <property name='CanQuit' type='b' access='read'/>"
    "  <property name='CanRaise' type='b' access='read'/>"
    "  <property name='HasTrackList' type='b' access='read'/>"
    "  <property name='SupportedUriSchemes' type='as' access='read'/>"
    "  <property name='SupportedMimeTypes' type='as' access='read'/>"
    " </interface>"
    " <interface name='org.mpris.MediaPlayer2.Player'>"
    "  <method name='Next'/><method name='Previous'/><method name='Pause'/>"
    "  <method name='PlayPause'/><method name='Stop'/><method name='Play'/>"
    "  <method name='Seek'><arg direction='in' name='Offset' type='x'/></method>"
    "  <method name='SetPosition'><arg direction='in' name='TrackId' type='o'/>"
    "   <arg direction='in' name='Position' type='x'/></method>"
    "  <method name='OpenUri'><arg direction='in' name='Uri' type='s'/></method>"
    "  <signal name='Seeked'><arg name='Position' type='x'/></signal>"
    "  <property name='PlaybackStatus' type='s' access='read'/>"
    "  <property name='Rate' type='d' access='read'/>"
    "  <property name='Metadata' type='a{sv}' access='read'/>"
    "  <property name='Volume' type='d' access='read'/>"
    "  <property name='Position' type='x' access='read'/>"
    "  <property name='CanGoNext' type='b' access='read'/>"
    "  <property name='CanGoPrevious' type='b' access='read'/>"
    "  <property name='CanPlay' type='b' access='read'/>"
    "  <property name='CanPause' type='b' access='read'/>"
    "  <property name='CanSeek' type='b' access='read'/>"
    "  <property name='CanControl' type='b' access='read'/>"
    " </interface>"
    "</node>";

gint64
now_us ()
{
  return g_get_monotonic_time ();
}

} // namespace

FakePlayer::FakePlayer (const std::string &name, bool signals)
    : bus_name_ ("org.mpris.MediaPlayer2." + name), signals_ (signals)
{
  gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address)
    return;
  connection_ = g_dbus_connection_new_for_address_sync (
      address,
      GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free (address);
  if (!connection_)
    return;
  g_dbus_connection_set_exit_on_close (connection_, FALSE);

  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {nullptr}};
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml (XML, nullptr);
  for (int i = 0; i < 2; i++)
    objects_[i] = g_dbus_connection_register_object (connection_, PATH, node->interfaces[i],
                                                     &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref (node);

  /* DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: the primary owner now. */
  GVariant *reply = g_dbus_connection_call_sync (
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new ("(su)", bus_name_.c_str (), 4u), G_VARIANT_TYPE ("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (reply) {
    g_variant_get (reply, "(u)", &result);
    g_variant_unref (reply);
  }
  if (result != 1)
    vanish ();
}

FakePlayer::~FakePlayer ()
{
  vanish ();
}

void
FakePlayer::vanish ()
{
  if (!connection_)
    return;
  for (guint &id : objects_)
    if (id)
      g_dbus_connection_unregister_object (connection_, std::exchange (id, 0));
  g_dbus_connection_close_sync (connection_, nullptr, nullptr);
  g_clear_object (&connection_);
}

gint64
FakePlayer::position_us () const
{
  gint64 p = base_us_;
  if (status_ == "Playing" && clock_runs_)
    p += now_us () - since_us_;
  return p;
}

void
FakePlayer::freeze ()
{
  base_us_ = position_us ();
  since_us_ = now_us ();
}

void
FakePlayer::set_clock_runs (bool runs)
{
  freeze ();
  clock_runs_ = runs;
}

void
FakePlayer::set_status (const std::string &status)
{
  freeze ();
  if (status == "Stopped")
    base_us_ = 0;
  status_ = status;
  changed ({"PlaybackStatus"});
}

void
FakePlayer::set_track (const FakeTrack &track)
{
  track_ = track;
  base_us_ = 0;
  since_us_ = now_us ();
  changed ({"Metadata"});
}

void
FakePlayer::seek_to (gint64 position_us, bool announce)
{
  base_us_ = MAX (position_us, 0);
  since_us_ = now_us ();
  if (announce && signals_ && connection_)
    g_dbus_connection_emit_signal (connection_, nullptr, PATH, "org.mpris.MediaPlayer2.Player",
                                   "Seeked", g_variant_new ("(x)", base_us_), nullptr);
}

void
FakePlayer::announce_position ()
{
  changed ({"Position"});
}

GVariant *
FakePlayer::metadata () const
{
  GVariantBuilder b;
  g_variant_builder_init (&b, G_VARIANT_TYPE_VARDICT);
  if (!track_.trackid.empty ())
    g_variant_builder_add (&b, "{sv}", "mpris:trackid",
                           g_variant_new_object_path (track_.trackid.c_str ()));
  if (!track_.title.empty ())
    g_variant_builder_add (&b, "{sv}", "xesam:title", g_variant_new_string (track_.title.c_str ()));
  if (!track_.artists.empty ()) {
    std::vector<const gchar *> names;
    for (const std::string &a : track_.artists)
      names.push_back (a.c_str ());
    g_variant_builder_add (&b, "{sv}", "xesam:artist",
                           g_variant_new_strv (names.data (), gssize (names.size ())));
  }
  if (!track_.album.empty ())
    g_variant_builder_add (&b, "{sv}", "xesam:album", g_variant_new_string (track_.album.c_str ()));
  if (track_.length_us >= 0)
    g_variant_builder_add (&b, "{sv}", "mpris:length", g_variant_new_int64 (track_.length_us));
  return g_variant_builder_end (&b);
}

GVariant *
FakePlayer::property (const gchar *iface, const gchar *name)
{
  std::string n = name;
  if (g_str_equal (iface, "org.mpris.MediaPlayer2")) {
    if (n == "Identity")
      return g_variant_new_string ("Fake Player");
    if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes")
      return g_variant_new_strv (nullptr, 0);
    return g_variant_new_boolean (FALSE);
  }
  if (n == "PlaybackStatus")
    return g_variant_new_string (status_.c_str ());
  if (n == "Metadata")
    return metadata ();
  if (n == "Position")
    return g_variant_new_int64 (position_us ());
  if (n == "Rate" || n == "Volume")
    return g_variant_new_double (1.0);
  return g_variant_new_boolean (TRUE);
}

void
FakePlayer::changed (const std::vector<const char *> &names)
{
  if (!signals_ || !connection_)
    return;
  GVariantBuilder b;
  g_variant_builder_init (&b, G_VARIANT_TYPE_VARDICT);
  for (const char *name : names)
    g_variant_builder_add (&b, "{sv}", name, property ("org.mpris.MediaPlayer2.Player", name));
  g_dbus_connection_emit_signal (connection_, nullptr, PATH, "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged",
                                 g_variant_new ("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &b,
                                                nullptr),
                                 nullptr);
}

GVariant *
FakePlayer::on_get (GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                    const gchar *name, GError **, gpointer data)
{
  auto *self = static_cast<FakePlayer *> (data);
  if (g_str_equal (iface, "org.mpris.MediaPlayer2.Player"))
    self->calls.push_back (std::string ("read ") + name);
  return self->property (iface, name);
}

void
FakePlayer::on_method (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *method, GVariant *parameters,
                       GDBusMethodInvocation *invocation, gpointer data)
{
  auto *self = static_cast<FakePlayer *> (data);
  std::string m = method;
  self->calls.push_back (m);
  if (m == "Play")
    self->set_status ("Playing");
  else if (m == "Pause")
    self->set_status ("Paused");
  else if (m == "PlayPause")
    self->set_status (self->status_ == "Playing" ? "Paused" : "Playing");
  else if (m == "Stop")
    self->set_status ("Stopped");
  else if (m == "Seek") {
    gint64 offset = 0;
    g_variant_get (parameters, "(x)", &offset);
    self->seek_to (self->position_us () + offset);
  } else if (m == "SetPosition") {
    const gchar *id = nullptr;
    gint64 to = 0;
    g_variant_get (parameters, "(&ox)", &id, &to);
    self->seek_to (to);
  }
  g_dbus_method_invocation_return_value (invocation, nullptr);
}

} // namespace mpris_test
