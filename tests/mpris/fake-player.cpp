/* The tests' own MPRIS2 player (fake-player.h). */
#include "fake-player.h"

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace mpris_test {

namespace {

// Objects are registered and signals sent under this one path, so a client that matches on it gets
// both.
const char PATH[] = "/org/mpris/MediaPlayer2";
const gint64 SECOND_US = G_USEC_PER_SEC;

// GLib checks calls against this description and answers Introspect, Get and GetAll from it; a
// member left out here does not reach on_method or on_get. The root interface must stay first and
// Player second, because own() registers them by index.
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

} // namespace

// One delayed action. It belongs to pending_ until its timeout runs it or the destructor drops it;
// whichever does so also deletes it.
struct FakePlayer::Later {
  FakePlayer *player;
  std::function<void ()> action;
  guint id;
};

// The name "e2e" becomes org.mpris.MediaPlayer2.e2e. Failure is not thrown: it leaves
// connections_[0] null, which ok() reports.
FakePlayer::FakePlayer (const std::string &name, bool signals, const Behaviour &behaviour,
                        MafwDemoClock *clock)
    : bus_name_ ("org.mpris.MediaPlayer2." + name), signals_ (signals), behaviour_ (behaviour),
      clock_ (clock)
{
  since_us_ = now_us ();
  if (!own (0, bus_name_))
    return;
  // Both names or none: own() returns without cleaning up when it gets no address or connection,
  // so the first name is given back here.
  if (behaviour_.two_names &&
      !own (1, bus_name_ + ".instance" + std::to_string (getpid ())))
    vanish ();
}

// Timeouts still armed hold a pointer to this player, so they are removed from the clock that
// armed them before their records go. That is why a manual clock has to outlive the player.
FakePlayer::~FakePlayer ()
{
  vanish ();
  for (Later *l : pending_) {
    if (clock_)
      clock_->remove_timeout (clock_, l->id);
    else
      g_source_remove (l->id);
    delete l;
  }
}

/* A connection of its own that owns name and serves the player on it. */
bool
FakePlayer::own (int index, const std::string &name)
{
  gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address)
    return false;
  // A private connection, not the shared one of g_bus_get_sync(), so that closing it takes down
  // this player alone and two players in one process stay separate peers on the bus.
  GDBusConnection *c = g_dbus_connection_new_for_address_sync (
      address,
      GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free (address);
  if (!c)
    return false;
  // With exit-on-close set, GLib would end the whole test process when the bus drops this
  // connection.
  g_dbus_connection_set_exit_on_close (c, FALSE);
  // Stored before anything else can fail, so that vanish() finds it and closes it.
  connections_[index] = c;

  // The property setter is null because the XML declares all properties read-only.
  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {nullptr}};
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml (XML, nullptr);
  // The objects are in place before the name is requested; a client that reacts to the name
  // appearing would otherwise find nothing at the path.
  for (int i = 0; i < 2; i++)
    objects_[index][i] = g_dbus_connection_register_object (c, PATH, node->interfaces[i], &vtable,
                                                            this, nullptr, nullptr);
  g_dbus_node_info_unref (node);

  /* DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: the primary owner now. */
  GVariant *reply = g_dbus_connection_call_sync (
      c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new ("(su)", name.c_str (), 4u), G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  // Stays 0 when the call itself fails, so that no reply counts as not owning the name.
  guint32 result = 0;
  if (reply) {
    g_variant_get (reply, "(u)", &result);
    g_variant_unref (reply);
  }
  if (result != 1) {
    vanish ();
    return false;
  }
  return true;
}

// Can be called again at no cost: a closed connection is null and is skipped. Closing makes the
// bus release the name, which is how clients learn that the player is gone. Actions in pending_
// still run afterwards, but their signals then reach no connection.
void
FakePlayer::vanish ()
{
  for (int index = 0; index < 2; index++) {
    GDBusConnection *c = connections_[index];
    if (!c)
      continue;
    for (guint &id : objects_[index])
      if (id)
        g_dbus_connection_unregister_object (c, std::exchange (id, 0));
    g_dbus_connection_close_sync (c, nullptr, nullptr);
    g_clear_object (&connections_[index]);
  }
}

// The manual clock counts in milliseconds, hence the factor of 1000; on it, time moves in whole
// milliseconds.
gint64
FakePlayer::now_us () const
{
  return clock_ ? clock_->now (clock_) * 1000 : g_get_monotonic_time ();
}

// Runs action once from the main loop or the manual clock. The delay is cut to whole milliseconds,
// so 1500 us waits 1 ms, and a negative delay counts as 0.
void
FakePlayer::later (gint64 us, std::function<void ()> action)
{
  auto *l = new Later{this, std::move (action), 0};
  GSourceFunc run = [] (gpointer data) -> gboolean {
    auto *l = static_cast<Later *> (data);
    auto &pending = l->player->pending_;
    // Taken off the list before the action runs, so that pending_ holds only records the
    // destructor still has to free.
    pending.erase (std::find (pending.begin (), pending.end (), l));
    l->action ();
    delete l;
    return G_SOURCE_REMOVE;
  };
  guint ms = guint (MAX (us, 0) / 1000);
  l->id = clock_ ? clock_->add_timeout (clock_, ms, run, l) : g_timeout_add (ms, run, l);
  // Listed only after arming, so the timeout must not fire from inside the arming call: run
  // expects to find its record in pending_.
  pending_.push_back (l);
}

// The position is base_us_ plus the time since since_us_ times the rate: from 10 s, 1.5 s of play
// at rate 2 gives 13 s. A since_us_ still in the future counts as no time passed, which is what
// makes a stall stand still.
gint64
FakePlayer::position_us () const
{
  gint64 p = base_us_;
  /* Saturating: a player may be sought to the largest number. */
  if (status_ == "Playing" && clock_runs_ &&
      __builtin_add_overflow (p, gint64 (behaviour_.rate * double (MAX (now_us () - since_us_, 0))),
                              &p))
    p = G_MAXINT64;
  return p;
}

/* What the player says its Position is. */
gint64
FakePlayer::reported_position_us () const
{
  gint64 p = position_us ();
  // Until the seek lag is over, the place before the seek is reported, running on if the track
  // plays. With a lag of 250 ms, a seek from 10 s to 40 s while playing still reads 10.1 s after
  // 100 ms.
  if (now_us () < stale_until_us_)
    p = stale_base_us_ + (status_ == "Playing" ? now_us () - stale_since_us_ : 0);
  // Rounds down to a step counted from base_us_, not from 0: with steps of 270 ms from base 0, a
  // place of 1000 ms is reported as 810 ms.
  if (behaviour_.step_us > 0 && p > base_us_)
    p -= (p - base_us_) % behaviour_.step_us;
  if (__builtin_add_overflow (p, behaviour_.ahead_us, &p))
    p = G_MAXINT64;
  // Comes last so that the lead is cut too: 8.6 s is reported as 8 s, and 8.8 s with a lead of 0.3
  // s as 9 s.
  if (behaviour_.whole_seconds)
    p -= p % SECOND_US;
  return p;
}

// Folds the play so far into base_us_ and restarts the count from now. Call it before changing the
// status, the rate or clock_runs_, since position_us() works with their current values. The
// position must be taken before since_us_ moves, or the play since then would be lost.
void
FakePlayer::freeze ()
{
  base_us_ = position_us ();
  since_us_ = now_us ();
}

/* The track starts running from base_us_ now, after the stall if any. */
void
FakePlayer::start_running ()
{
  // With a stall of 1.5 s, the position is still base_us_ 1 s from now and base_us_ plus 0.5 s
  // after 2 s at rate 1.
  since_us_ = now_us () + behaviour_.stall_us;
}

void
FakePlayer::set_clock_runs (bool runs)
{
  // Needed in both directions: switching off keeps the play so far, and switching on keeps the
  // time it stood still from being counted.
  freeze ();
  clock_runs_ = runs;
}

void
FakePlayer::set_status (const std::string &status)
{
  bool from_stop = status_ == "Stopped";
  // Must precede the new status, because play is counted only while status_ is "Playing".
  freeze ();
  if (status == "Stopped")
    base_us_ = 0;
  status_ = status;
  // Only a start from Stopped can stall; a resume from Paused runs on at once from the place
  // freeze() kept.
  if (status == "Playing" && from_stop)
    start_running ();
  if (status == "Playing" && from_stop && behaviour_.metadata_late_us >= 0) {
    // Set before changed(), which reads the properties as it builds the signal; the first signal
    // thus carries the placeholder metadata.
    metadata_hidden_ = true;
    changed ({"PlaybackStatus", "Metadata"});
    later (behaviour_.metadata_late_us, [this] {
      metadata_hidden_ = false;
      changed ({"Metadata"});
    });
    return;
  }
  changed ({"PlaybackStatus"});
}

void
FakePlayer::set_rate (double rate)
{
  // Settles the play so far at the old rate. From 10 s, 4 s at rate 2 make 18 s; a skip of 450 ms
  // then gives 18.45 s, from where the new rate counts.
  freeze ();
  if (status_ == "Playing" && rate != behaviour_.rate)
    base_us_ += behaviour_.rate_skip_us;
  behaviour_.rate = rate;
  changed ({"Rate"});
}

// At most one of the special announcements applies, tried in this order: a stop between tracks,
// late metadata, a late signal. The last two start the new track's clock at once if playing, so
// its position runs before the announcement.
void
FakePlayer::set_track (const FakeTrack &track)
{
  base_us_ = 0;
  since_us_ = now_us ();
  if (status_ == "Playing" && behaviour_.stop_between_us >= 0) {
    status_ = "Stopped";
    changed ({"PlaybackStatus"});
    // The track is captured by value, because the caller's reference may be gone when the timeout
    // fires. Until then track_ is still the old one, and Metadata reads give the old track.
    later (behaviour_.stop_between_us, [this, track] {
      track_ = track;
      status_ = "Playing";
      base_us_ = 0;
      start_running ();
      changed ({"PlaybackStatus", "Metadata"});
    });
    return;
  }
  track_ = track;
  if (status_ == "Playing")
    start_running ();
  if (behaviour_.metadata_late_us >= 0) {
    metadata_hidden_ = true;
    changed ({"Metadata"});
    later (behaviour_.metadata_late_us, [this] {
      metadata_hidden_ = false;
      changed ({"Metadata"});
    });
    return;
  }
  if (status_ == "Playing" && behaviour_.track_signal_lag_us > 0) {
    // Reads already give the new track during the lag. At rate 2, a lag of 100 ms means the track
    // stands at 200 ms when it is announced.
    later (behaviour_.track_signal_lag_us, [this] { changed ({"Metadata"}); });
    return;
  }
  changed ({"Metadata"});
}

void
FakePlayer::seek_to (gint64 position_us, bool announce)
{
  // The old place has to be taken before base_us_ moves.
  if (behaviour_.seek_lag_us > 0) {
    stale_base_us_ = this->position_us ();
    stale_since_us_ = now_us ();
    stale_until_us_ = now_us () + behaviour_.seek_lag_us;
  }
  // A place before the start becomes 0, and Seeked carries that corrected value. Setting since_us_
  // to now also ends a stall that was still running.
  base_us_ = MAX (position_us, 0);
  since_us_ = now_us ();
  if (announce && signals_)
    emit ("org.mpris.MediaPlayer2.Player", "Seeked", g_variant_new ("(x)", base_us_));
}

void
FakePlayer::announce_position ()
{
  // Goes through property() and not on_get(), so Position is announced with its lag, steps and
  // rounding, and even when position_fails makes reads fail.
  changed ({"Position"});
}

GVariant *
FakePlayer::metadata () const
{
  GVariantBuilder b;
  g_variant_builder_init (&b, G_VARIANT_TYPE_VARDICT);
  if (metadata_hidden_) {
    /* Not yet known: a trackid that names no track, nothing else. */
    g_variant_builder_add (&b, "{sv}", "mpris:trackid",
                           g_variant_new_object_path ("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    return g_variant_builder_end (&b);
  }
  // Unless string_trackid is set, the trackid has to be a valid object path, which GVariant
  // requires.
  if (!track_.trackid.empty ())
    g_variant_builder_add (&b, "{sv}", "mpris:trackid",
                           behaviour_.string_trackid
                               ? g_variant_new_string (track_.trackid.c_str ())
                               : g_variant_new_object_path (track_.trackid.c_str ()));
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

// Returns a new floating value that the caller takes over. Names not handled fall through to a
// boolean, FALSE on the root interface and TRUE on Player, so a property of another type added to
// the XML needs its own branch here.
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
    return g_variant_new_int64 (reported_position_us ());
  if (n == "Rate")
    return g_variant_new_double (behaviour_.rate);
  if (n == "Volume")
    return g_variant_new_double (1.0);
  return g_variant_new_boolean (TRUE);
}

/* A signal on every connection the player has. */
void
FakePlayer::emit (const char *iface, const char *signal, GVariant *parameters)
{
  // Emitting consumes a floating value, so without a reference of our own the first connection
  // would use it up before the second is served.
  g_variant_ref_sink (parameters);
  for (GDBusConnection *c : connections_)
    if (c)
      g_dbus_connection_emit_signal (c, nullptr, PATH, iface, signal, parameters, nullptr);
  g_variant_unref (parameters);
}

void
FakePlayer::changed (const std::vector<const char *> &names)
{
  if (!signals_)
    return;
  GVariantBuilder b;
  g_variant_builder_init (&b, G_VARIANT_TYPE_VARDICT);
  for (const char *name : names)
    g_variant_builder_add (&b, "{sv}", name, property ("org.mpris.MediaPlayer2.Player", name));
  // The builder's contents are consumed here; the null stands for an empty list of invalidated
  // properties.
  emit ("org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new ("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &b, nullptr));
}

GVariant *
FakePlayer::on_get (GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                    const gchar *name, GError **error, gpointer data)
{
  auto *self = static_cast<FakePlayer *> (data);
  // GetAll comes here once for each property, so it is recorded as single reads, not under its own
  // name. Reads of the root interface are not recorded.
  if (g_str_equal (iface, "org.mpris.MediaPlayer2.Player"))
    self->calls.push_back (std::string ("read ") + name);
  if (self->behaviour_.position_fails && g_str_equal (name, "Position") &&
      g_str_equal (iface, "org.mpris.MediaPlayer2.Player")) {
    g_set_error_literal (error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                         "Playback position not available");
    return nullptr;
  }
  return self->property (iface, name);
}

// Records the call first, then changes the player through the same setters the tests use. Methods
// with no branch, such as Next, are just recorded and answered.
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
    // Counts from the true position, not from the reported one, which may lag or be rounded.
    self->seek_to (self->position_us () + offset);
  } else if (m == "SetPosition") {
    const gchar *id = nullptr;
    gint64 to = 0;
    g_variant_get (parameters, "(&ox)", &id, &to);
    self->seek_to (to);
  }
  // Sent after the change, so the signals it causes directly go out on the connection before the
  // reply.
  g_dbus_method_invocation_return_value (invocation, nullptr);
}

} // namespace mpris_test
