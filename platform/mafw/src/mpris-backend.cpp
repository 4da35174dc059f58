/* The MPRIS2 bridge: desktop media players on D-Bus, one of them followed
 * and seen through a renderer and a source (<mafw-mpris.h>). The bridge
 * keeps what it knows of every player on the bus; its renderer and source
 * point back at it until it is freed. */
#include "mafw-private.h"
#include "mpris-metadata.h"

#pragma GCC visibility push(default)
#include "mafw-mpris.h"
#pragma GCC visibility pop

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>

using mafw_mpris::Status;
using mafw_mpris::Track;
using mafw_mpris::read_number;
using mafw_mpris::read_status;
using mafw_mpris::read_track;

namespace {

const char MPRIS_PATH[] = "/org/mpris/MediaPlayer2";
const char PLAYER_IFACE[] = "org.mpris.MediaPlayer2.Player";
const char PROPS_IFACE[] = "org.freedesktop.DBus.Properties";
const gint64 SEEK_SLACK_US = 2 * G_USEC_PER_SEC;
const guint POLL_MS = 1000;
const gsize TRACKS_KEPT = 64;



struct Player {
  std::string name;  /* org.mpris.MediaPlayer2.<name> */
  std::string owner; /* its unique name; empty until known */
  bool known = false; /* its properties have been read once */
  bool signals = false; /* it has sent PropertiesChanged */
  bool polling = false; /* a GetAll is on the bus */
  Status status = Status::STOPPED;
  Track track;
  /* Where the track was last seen: its position and when (monotonic, us);
   * position -1 when not known. */
  gint64 seen_position_us = -1;
  gint64 seen_at_us = 0;
};

MafwPlayState
play_state (Status status)
{
  switch (status) {
  case Status::PLAYING: return Playing;
  case Status::PAUSED: return Paused;
  default: return Stopped;
  }
}

} // namespace

struct _MafwMprisBridge {
  GDBusConnection *connection;
  GCancellable *cancellable;
  std::string pinned; /* a full bus name; empty: any player */
  MafwRenderer *renderer; /* one reference */
  MafwSource *source;     /* one reference */
  guint owner_watch = 0, props_watch = 0, seeked_watch = 0;
  guint poll_timer = 0;
  std::map<std::string, Player> players; /* by bus name */
  std::string followed;                  /* bus name; empty: none */
  /* What the renderer presents. */
  MafwPlayState state = Stopped;
  Track current;
  /* The tracks seen, for the source's answers; oldest first. */
  std::deque<Track> tracks;
  MafwMprisPlayerChanged player_changed = nullptr;
  gpointer player_changed_data = nullptr;
};

/* The renderer. */

G_DECLARE_FINAL_TYPE (MafwMprisRenderer, mafw_mpris_renderer, MAFW, MPRIS_RENDERER, MafwRenderer)

struct _MafwMprisRenderer {
  MafwRenderer parent_instance;
  MafwMprisBridge *bridge; /* NULL once the bridge is freed */
};

G_DEFINE_TYPE (MafwMprisRenderer, mafw_mpris_renderer, MAFW_TYPE_RENDERER)

/* The source. */

G_DECLARE_FINAL_TYPE (MafwMprisSource, mafw_mpris_source, MAFW, MPRIS_SOURCE, MafwSource)

struct _MafwMprisSource {
  MafwSource parent_instance;
  MafwMprisBridge *bridge; /* NULL once the bridge is freed */
};

G_DEFINE_TYPE (MafwMprisSource, mafw_mpris_source, MAFW_TYPE_SOURCE)

namespace {

GError *
no_player_error ()
{
  return g_error_new (MAFW_MPRIS_ERROR, MAFW_MPRIS_ERROR_NO_PLAYER, "No player is followed");
}

/* Reading the player's properties. */

bool
is_player_name (const gchar *name)
{
  return g_str_has_prefix (name, MAFW_MPRIS_BUS_NAME_PREFIX) &&
         name[strlen (MAFW_MPRIS_BUS_NAME_PREFIX)] != '\0';
}

bool
wanted (MafwMprisBridge *self, const std::string &name)
{
  if (self->pinned.empty ())
    return true;
  return name == self->pinned ||
         (g_str_has_prefix (name.c_str (), self->pinned.c_str ()) &&
          name[self->pinned.size ()] == '.');
}

/* Presenting the followed player. */

void
remember (MafwMprisBridge *self, const Track &track)
{
  if (track.object_id.empty ())
    return;
  for (auto it = self->tracks.begin (); it != self->tracks.end (); ++it) {
    if (it->object_id == track.object_id) {
      self->tracks.erase (it);
      break;
    }
  }
  self->tracks.push_back (track);
  if (self->tracks.size () > TRACKS_KEPT)
    self->tracks.pop_front ();
}

/* Makes the renderer present state and track, announcing what changed. */
void
present (MafwMprisBridge *self, MafwPlayState state, const Track &track)
{
  bool new_state = state != self->state;
  bool new_track = track.object_id != self->current.object_id;
  remember (self, track);
  self->state = state;
  self->current = track;
  /* A player that starts playing another track: the state first, so that
   * a follower takes the new track up as the one that plays. */
  if (new_state)
    mafw_backend_emit_state_changed (self->renderer, state);
  if (new_track) {
    if (track.object_id.empty ())
      mafw_backend_emit_media_changed (self->renderer, -1, nullptr);
    else
      mafw_backend_emit_media_changed (self->renderer, 0, track.object_id.c_str ());
  }
}

Player *
followed (MafwMprisBridge *self)
{
  auto it = self->players.find (self->followed);
  return it == self->players.end () ? nullptr : &it->second;
}

/* Picks the player to follow and presents it. */
void
update (MafwMprisBridge *self)
{
  Player *current = followed (self);
  Player *choice = nullptr;
  if (current && current->known && current->status == Status::PLAYING) {
    choice = current;
  } else {
    for (auto &entry : self->players) {
      Player &p = entry.second;
      if (p.known && wanted (self, p.name) && p.status == Status::PLAYING) {
        choice = &p;
        break;
      }
    }
    if (!choice && current && current->known)
      choice = current;
    for (auto it = self->players.begin (); !choice && it != self->players.end (); ++it) {
      if (it->second.known && wanted (self, it->second.name))
        choice = &it->second;
    }
  }

  std::string name = choice ? choice->name : "";
  if (name != self->followed) {
    self->followed = name;
    if (self->player_changed)
      self->player_changed (self, choice ? name.c_str () : nullptr, self->player_changed_data);
  }
  if (choice)
    present (self, play_state (choice->status), choice->track);
  else
    present (self, Stopped, Track ());
}

/* Where the track is now, for telling jumps later. */
void
see_position (Player *p, gint64 position_us)
{
  p->seen_position_us = position_us;
  p->seen_at_us = g_get_monotonic_time ();
}

/* The player moved within its track: while it plays, the same track is
 * announced again, and a follower asks for the position anew. */
void
seeked (MafwMprisBridge *self, Player *p)
{
  if (p->name != self->followed || self->state != Playing ||
      self->current.object_id.empty ())
    return;
  mafw_backend_emit_media_changed (self->renderer, 0, self->current.object_id.c_str ());
}

/* Takes properties in (from GetAll or PropertiesChanged). Returns TRUE
 * when a Position among them was a jump. */
bool
take_properties (Player *p, GVariant *props)
{
  GVariant *status = g_variant_lookup_value (props, "PlaybackStatus", nullptr);
  GVariant *metadata = g_variant_lookup_value (props, "Metadata", G_VARIANT_TYPE_VARDICT);
  GVariant *position = g_variant_lookup_value (props, "Position", nullptr);
  if (status) {
    Status s = read_status (status);
    if (s != p->status)
      p->seen_position_us = -1;
    p->status = s;
    g_variant_unref (status);
  }
  if (metadata) {
    Track t = read_track (metadata);
    if (t.object_id != p->track.object_id)
      p->seen_position_us = -1;
    p->track = t;
    g_variant_unref (metadata);
  }
  bool jumped = false;
  if (position) {
    gint64 us = 0;
    if (read_number (position, &us)) {
      if (p->seen_position_us >= 0) {
        gint64 expected = p->seen_position_us;
        if (p->status == Status::PLAYING)
          expected += g_get_monotonic_time () - p->seen_at_us;
        jumped = std::llabs (us - expected) > SEEK_SLACK_US;
      }
      see_position (p, us);
    }
    g_variant_unref (position);
  }
  return jumped;
}

/* Polling the players that have not signalled. */

gboolean on_poll (gpointer data);

void
arm_poll (MafwMprisBridge *self)
{
  bool silent = false;
  for (auto &entry : self->players)
    silent = silent || (!entry.second.signals && !entry.second.owner.empty ());
  if (silent && !self->poll_timer)
    self->poll_timer = g_timeout_add (POLL_MS, on_poll, self);
  else if (!silent && self->poll_timer) {
    g_source_remove (self->poll_timer);
    self->poll_timer = 0;
  }
}

/* The call's closure: the bridge and the name it is about. */
struct PlayerCall {
  MafwMprisBridge *self;
  std::string name;
  std::string owner;
};

void
on_get_all (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<PlayerCall *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free (error);
    delete call;
    return;
  }
  MafwMprisBridge *self = call->self;
  auto it = self->players.find (call->name);
  if (it != self->players.end () && it->second.owner == call->owner) {
    Player &p = it->second;
    p.polling = false;
    if (reply) {
      GVariant *props = nullptr;
      g_variant_get (reply, "(@a{sv})", &props);
      bool jumped = take_properties (&p, props);
      g_variant_unref (props);
      p.known = true;
      update (self);
      if (jumped)
        seeked (self, &p);
    } else if (!p.known) {
      /* A name without the player interface: nothing to follow. */
      g_debug ("%s: %s", call->name.c_str (), error->message);
    }
  }
  g_clear_error (&error);
  if (reply)
    g_variant_unref (reply);
  delete call;
}

void
read_all (MafwMprisBridge *self, Player *p)
{
  if (p->owner.empty () || p->polling)
    return;
  p->polling = true;
  g_dbus_connection_call (self->connection, p->owner.c_str (), MPRIS_PATH, PROPS_IFACE, "GetAll",
                          g_variant_new ("(s)", PLAYER_IFACE), G_VARIANT_TYPE ("(a{sv})"),
                          G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable, on_get_all,
                          new PlayerCall{self, p->name, p->owner});
}

gboolean
on_poll (gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  for (auto &entry : self->players) {
    if (!entry.second.signals)
      read_all (self, &entry.second);
  }
  return G_SOURCE_CONTINUE;
}

/* Players coming and going. */

void
player_gone (MafwMprisBridge *self, const std::string &name)
{
  if (self->players.erase (name) == 0)
    return;
  update (self);
  arm_poll (self);
}

void
player_owned (MafwMprisBridge *self, const std::string &name, const std::string &owner)
{
  auto it = self->players.find (name);
  if (it != self->players.end () && it->second.owner == owner)
    return;
  if (it != self->players.end ())
    player_gone (self, name); /* another process took the name over */
  Player &p = self->players[name];
  p.name = name;
  p.owner = owner;
  read_all (self, &p);
  arm_poll (self);
}

void
on_name_owner (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<PlayerCall *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (reply) {
    const gchar *owner = nullptr;
    g_variant_get (reply, "(&s)", &owner);
    /* A NameOwnerChanged seen meanwhile has told already. */
    if (call->self->players.find (call->name) == call->self->players.end ())
      player_owned (call->self, call->name, owner);
    g_variant_unref (reply);
  }
  g_clear_error (&error);
  delete call;
}

void
on_list_names (GObject *source, GAsyncResult *result, gpointer data)
{
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (!reply) {
    if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      g_warning ("Cannot list the names on the bus: %s", error->message);
    g_error_free (error);
    return;
  }
  auto *self = static_cast<MafwMprisBridge *> (data);
  GVariantIter *names = nullptr;
  const gchar *name = nullptr;
  g_variant_get (reply, "(as)", &names);
  while (g_variant_iter_next (names, "&s", &name)) {
    if (is_player_name (name) && self->players.find (name) == self->players.end ())
      g_dbus_connection_call (self->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetNameOwner", g_variant_new ("(s)", name),
                              G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
                              self->cancellable, on_name_owner,
                              new PlayerCall{self, name, ""});
  }
  g_variant_iter_free (names);
  g_variant_unref (reply);
}

void
on_name_owner_changed (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *, GVariant *parameters, gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get (parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  if (!is_player_name (name))
    return;
  if (*new_owner)
    player_owned (self, name, new_owner);
  else
    player_gone (self, name);
}

Player *
player_of_sender (MafwMprisBridge *self, const gchar *sender)
{
  for (auto &entry : self->players) {
    if (sender && entry.second.owner == sender)
      return &entry.second;
  }
  return nullptr;
}

void
on_properties_changed (GDBusConnection *, const gchar *sender, const gchar *, const gchar *,
                       const gchar *, GVariant *parameters, gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(sa{sv}as)")))
    return;
  Player *p = player_of_sender (self, sender);
  if (!p)
    return;
  const gchar *iface = nullptr;
  GVariant *changed = nullptr;
  const gchar **invalidated = nullptr;
  g_variant_get (parameters, "(&s@a{sv}^a&s)", &iface, &changed, &invalidated);
  if (strcmp (iface, PLAYER_IFACE) == 0) {
    p->signals = true;
    arm_poll (self);
    bool reread = false;
    for (const gchar **i = invalidated; *i; i++)
      reread = reread || strcmp (*i, "PlaybackStatus") == 0 || strcmp (*i, "Metadata") == 0;
    bool jumped = take_properties (p, changed);
    std::string name = p->name;
    if (p->known)
      update (self);
    /* update () may have announced things; the player is looked up anew. */
    auto it = self->players.find (name);
    if (it != self->players.end ()) {
      if (jumped)
        seeked (self, &it->second);
      if (reread || !it->second.known)
        read_all (self, &it->second);
    }
  }
  g_free (invalidated);
  g_variant_unref (changed);
}

void
on_seeked (GDBusConnection *, const gchar *sender, const gchar *, const gchar *, const gchar *,
           GVariant *parameters, gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  Player *p = player_of_sender (self, sender);
  if (!p || !g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(x)")))
    return;
  gint64 us = 0;
  g_variant_get (parameters, "(x)", &us);
  see_position (p, us);
  seeked (self, p);
}

/* Position requests. */

struct PositionCall {
  MafwRenderer *renderer; /* one reference */
  MafwRendererPositionCB callback;
  gpointer user_data;
  MafwMprisBridge *self; /* not to be used once cancelled */
  std::string name, owner;
};

void
on_position (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<PositionCall *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  gint seconds = 0;
  if (reply) {
    GVariant *value = nullptr;
    g_variant_get (reply, "(v)", &value);
    gint64 us = 0;
    if (read_number (value, &us)) {
      seconds = gint (CLAMP (us / G_USEC_PER_SEC, 0, G_MAXINT));
      auto it = call->self->players.find (call->name);
      if (it != call->self->players.end () && it->second.owner == call->owner)
        see_position (&it->second, us);
    } else {
      error = g_error_new (MAFW_MPRIS_ERROR, MAFW_MPRIS_ERROR_NO_PLAYER,
                           "The player's Position is not a number");
    }
    g_variant_unref (value);
    g_variant_unref (reply);
  }
  mafw_backend_answer_position (call->renderer, call->callback, call->user_data, seconds, error);
  g_clear_error (&error);
  g_object_unref (call->renderer);
  delete call;
}

} // namespace

static void
mpris_renderer_get_status (MafwRenderer *renderer, MafwRendererStatusCB callback,
                           gpointer user_data)
{
  MafwMprisBridge *self = MAFW_MPRIS_RENDERER (renderer)->bridge;
  const gchar *id = self && !self->current.object_id.empty () ? self->current.object_id.c_str ()
                                                                : nullptr;
  mafw_backend_answer_status (renderer, callback, user_data, nullptr, 0,
                              self ? self->state : Stopped, id, nullptr);
}

static void
mpris_renderer_get_position (MafwRenderer *renderer, MafwRendererPositionCB callback,
                             gpointer user_data)
{
  MafwMprisBridge *self = MAFW_MPRIS_RENDERER (renderer)->bridge;
  Player *p = self ? followed (self) : nullptr;
  if (!p) {
    GError *error = no_player_error ();
    mafw_backend_answer_position (renderer, callback, user_data, 0, error);
    g_error_free (error);
    return;
  }
  g_dbus_connection_call (self->connection, p->owner.c_str (), MPRIS_PATH, PROPS_IFACE, "Get",
                          g_variant_new ("(ss)", PLAYER_IFACE, "Position"),
                          G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                          self->cancellable, on_position,
                          new PositionCall{MAFW_RENDERER (g_object_ref (renderer)), callback,
                                           user_data, self, p->name, p->owner});
}

static void
mafw_mpris_renderer_class_init (MafwMprisRendererClass *klass)
{
  MafwRendererClass *renderer_class = MAFW_RENDERER_CLASS (klass);
  renderer_class->get_status = mpris_renderer_get_status;
  renderer_class->get_position = mpris_renderer_get_position;
}

static void
mafw_mpris_renderer_init (MafwMprisRenderer *)
{
}

static void
mpris_source_get_metadata (MafwSource *source, const gchar *object_id,
                           const gchar *const *metadata_keys,
                           MafwSourceMetadataResultCb callback, gpointer user_data)
{
  MafwMprisBridge *self = MAFW_MPRIS_SOURCE (source)->bridge;
  const Track *track = nullptr;
  for (auto it = self ? self->tracks.rbegin () : decltype (self->tracks.rbegin ()) ();
       self && it != self->tracks.rend (); ++it) {
    if (object_id && it->object_id == object_id) {
      track = &*it;
      break;
    }
  }
  if (!track) {
    GError *error = g_error_new (MAFW_MPRIS_ERROR, MAFW_MPRIS_ERROR_NO_ITEM, "No such item: %s",
                                 object_id ? object_id : "(null)");
    mafw_backend_answer_metadata (source, callback, user_data, object_id, nullptr, error);
    g_error_free (error);
    return;
  }

  /* Only the keys asked for go into the answer. */
  GHashTable *answer = mafw_metadata_new ();
  for (const gchar *const *key = metadata_keys; key && *key; key++) {
    if (strcmp (*key, MAFW_METADATA_KEY_TITLE) == 0 && track->has_title)
      mafw_metadata_add_str (answer, *key, track->title.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_ARTIST) == 0 && track->has_artist)
      mafw_metadata_add_str (answer, *key, track->artist.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_ALBUM) == 0 && track->has_album)
      mafw_metadata_add_str (answer, *key, track->album.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_DURATION) == 0 && track->length_us >= 0)
      mafw_metadata_add_int (answer, *key, gint (MIN (track->length_us / G_USEC_PER_SEC,
                                                      gint64 (G_MAXINT))));
  }
  mafw_backend_answer_metadata (source, callback, user_data, object_id, answer, nullptr);
  mafw_metadata_release (answer);
}

static void
mafw_mpris_source_class_init (MafwMprisSourceClass *klass)
{
  MAFW_SOURCE_CLASS (klass)->get_metadata = mpris_source_get_metadata;
}

static void
mafw_mpris_source_init (MafwMprisSource *)
{
}

namespace {

gboolean
send_control (MafwMprisBridge *self, const gchar *method, GVariant *parameters)
{
  Player *p = followed (self);
  if (!p) {
    if (parameters)
      g_variant_unref (g_variant_ref_sink (parameters));
    return FALSE;
  }
  g_dbus_connection_call (self->connection, p->owner.c_str (), MPRIS_PATH, PLAYER_IFACE, method,
                          parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                          nullptr, nullptr);
  return TRUE;
}

} // namespace

extern "C" {

MAFW_EXPORT GQuark
mafw_mpris_error_quark (void)
{
  return g_quark_from_static_string ("mafw-mpris-error-quark");
}

MAFW_EXPORT MafwMprisBridge *
mafw_mpris_bridge_new (GDBusConnection *connection, const gchar *player, GError **error)
{
  PLATFORM_RETURN_VAL_IF_FAIL (connection == NULL || G_IS_DBUS_CONNECTION (connection), NULL);
  PLATFORM_RETURN_VAL_IF_FAIL (error == NULL || *error == NULL, NULL);
  if (connection)
    g_object_ref (connection);
  else if (!(connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, error)))
    return nullptr;

  auto *self = new MafwMprisBridge;
  self->connection = connection;
  self->cancellable = g_cancellable_new ();
  if (player && *player)
    self->pinned = is_player_name (player) ? player
                                           : std::string (MAFW_MPRIS_BUS_NAME_PREFIX) + player;
  self->renderer = MAFW_RENDERER (g_object_new (mafw_mpris_renderer_get_type (), "uuid",
                                                MAFW_MPRIS_RENDERER_UUID, nullptr));
  self->source = MAFW_SOURCE (
      g_object_new (mafw_mpris_source_get_type (), "uuid", MAFW_MPRIS_SOURCE_UUID, nullptr));
  MAFW_MPRIS_RENDERER (self->renderer)->bridge = self;
  MAFW_MPRIS_SOURCE (self->source)->bridge = self;

  /* Watch first, then list, so that no player is missed in between. */
  self->owner_watch = g_dbus_connection_signal_subscribe (
      connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", "org.mpris.MediaPlayer2", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE,
      on_name_owner_changed, self, nullptr);
  /* Players signal from their unique names; the sender says which. */
  self->props_watch = g_dbus_connection_signal_subscribe (
      connection, nullptr, PROPS_IFACE, "PropertiesChanged", MPRIS_PATH, PLAYER_IFACE,
      G_DBUS_SIGNAL_FLAGS_NONE, on_properties_changed, self, nullptr);
  self->seeked_watch = g_dbus_connection_signal_subscribe (
      connection, nullptr, PLAYER_IFACE, "Seeked", MPRIS_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_seeked, self, nullptr);
  g_dbus_connection_call (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE ("(as)"),
                          G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable, on_list_names, self);
  return self;
}

MAFW_EXPORT void
mafw_mpris_bridge_free (MafwMprisBridge *bridge)
{
  if (!bridge)
    return;
  g_cancellable_cancel (bridge->cancellable);
  g_dbus_connection_signal_unsubscribe (bridge->connection, bridge->owner_watch);
  g_dbus_connection_signal_unsubscribe (bridge->connection, bridge->props_watch);
  g_dbus_connection_signal_unsubscribe (bridge->connection, bridge->seeked_watch);
  if (bridge->poll_timer)
    g_source_remove (bridge->poll_timer);
  mafw_control_remove (bridge->renderer);
  mafw_control_remove (bridge->source);
  MAFW_MPRIS_RENDERER (bridge->renderer)->bridge = nullptr;
  MAFW_MPRIS_SOURCE (bridge->source)->bridge = nullptr;
  g_object_unref (bridge->renderer);
  g_object_unref (bridge->source);
  g_object_unref (bridge->cancellable);
  g_object_unref (bridge->connection);
  delete bridge;
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_add_to_registry (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return mafw::registry_add_pair (bridge->source, MAFW_MPRIS_SOURCE_UUID, bridge->renderer,
                                 MAFW_MPRIS_RENDERER_UUID);
}

MAFW_EXPORT MafwRenderer *
mafw_mpris_bridge_get_renderer (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->renderer;
}

MAFW_EXPORT MafwSource *
mafw_mpris_bridge_get_source (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->source;
}

MAFW_EXPORT const gchar *
mafw_mpris_bridge_get_player (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->followed.empty () ? nullptr : bridge->followed.c_str ();
}

MAFW_EXPORT void
mafw_mpris_bridge_set_player_changed (MafwMprisBridge *bridge, MafwMprisPlayerChanged callback,
                                      gpointer user_data)
{
  PLATFORM_RETURN_IF_FAIL (bridge != NULL);
  bridge->player_changed = callback;
  bridge->player_changed_data = user_data;
}

MAFW_EXPORT MafwPlayState
mafw_mpris_bridge_get_state (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, Stopped);
  return bridge->state;
}

MAFW_EXPORT const gchar *
mafw_mpris_bridge_get_object_id (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->current.object_id.empty () ? nullptr : bridge->current.object_id.c_str ();
}

MAFW_EXPORT const gchar *
mafw_mpris_bridge_get_artist (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->current.has_artist ? bridge->current.artist.c_str () : nullptr;
}

MAFW_EXPORT const gchar *
mafw_mpris_bridge_get_title (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, NULL);
  return bridge->current.has_title ? bridge->current.title.c_str () : nullptr;
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_play (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Play", nullptr);
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_pause (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Pause", nullptr);
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_stop (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Stop", nullptr);
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_next (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Next", nullptr);
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_previous (MafwMprisBridge *bridge)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Previous", nullptr);
}

MAFW_EXPORT gboolean
mafw_mpris_bridge_seek_by (MafwMprisBridge *bridge, gint seconds)
{
  PLATFORM_RETURN_VAL_IF_FAIL (bridge != NULL, FALSE);
  return send_control (bridge, "Seek", g_variant_new ("(x)", gint64 (seconds) * G_USEC_PER_SEC));
}

} // extern "C"
