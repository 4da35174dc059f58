/* The MPRIS2 bridge: desktop media players on D-Bus, one of them followed
 * and seen through a renderer and a source (<mafw-mpris.h>). The bridge
 * keeps what it knows of every player on the bus; its renderer and source
 * point back at it until it is freed. */
#include "mafw-private.h"
#include "mpris-metadata.h"

#pragma GCC visibility push(default)
#include "mafw-mpris.h"
#pragma GCC visibility pop
#include "mafw-demo.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

using mafw_mpris::Status;
using mafw_mpris::Track;
using mafw_mpris::read_number;
using mafw_mpris::read_status;
using mafw_mpris::read_track;

namespace {

const char MPRIS_PATH[] = "/org/mpris/MediaPlayer2";
const char PLAYER_IFACE[] = "org.mpris.MediaPlayer2.Player";
const char PROPS_IFACE[] = "org.freedesktop.DBus.Properties";
const gint64 SECOND_US = G_USEC_PER_SEC;
/* A Position this far from where the track was expected is a jump. */
const gint64 SEEK_SLACK_US = 2 * SECOND_US;
/* For this long after Seeked, the position it carried is trusted over the
 * player's Position, which some players update only later. */
const gint64 SEEKED_TRUST_US = SECOND_US;
/* A position answer is in whole seconds and waits for the track to cross
 * one, unless it is within this much past one. */
const gint64 ANSWER_SLACK_US = 20000;
/* How long a player's own passing states are held back: a Stopped between
 * two tracks, a Playing before its track's metadata. */
const guint SETTLE_MS = 400;
const gsize TRACKS_KEPT = 64;

struct PositionWait;

struct Player {
  std::string name;  /* org.mpris.MediaPlayer2.<name> */
  std::string owner; /* its unique name; empty until known */
  guint32 pid = 0;   /* its process; 0 when the bus does not say */
  bool known = false; /* its properties have been read once */
  bool pid_known = false; /* the bus has answered for its process */
  bool reading = false; /* a GetAll is on the bus */
  Status status = Status::STOPPED;
  Track track;
  /* Where the track is: between lo_us and hi_us at at_us (the bridge's
   * clock), moving on while playing; lo_us -1 when not known. A player
   * that gives Position in whole seconds narrows it down to a second. */
  gint64 lo_us = -1, hi_us = -1, at_us = 0;
  guint whole_readings = 0;  /* whole seconds given in a row while playing */
  bool coarse = false;       /* its Position comes in whole seconds */
  gint64 seeked_at_us = -1;  /* when it last sent Seeked; -1: never */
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
  MafwDemoClock *clock = nullptr; /* NULL: GLib's monotonic clock and timeouts */
  std::string pinned; /* a full bus name; empty: any player */
  MafwRenderer *renderer; /* one reference */
  MafwSource *source;     /* one reference */
  guint owner_watch = 0, props_watch = 0, seeked_watch = 0;
  std::map<std::string, Player> players; /* by bus name */
  std::string followed;                  /* bus name; empty: none */
  /* What the renderer presents. */
  MafwPlayState state = Stopped;
  Track current;
  /* A passing state held back, and whether a stop was among what it held. */
  guint settle_timer = 0;
  bool held_stop = false;
  /* Position answers waiting for a whole second. */
  std::vector<PositionWait *> waits;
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

/* The bridge's clock, in microseconds, and its one-shot timeouts. */

gint64
now_us (MafwMprisBridge *self)
{
  return self->clock ? self->clock->now (self->clock) * 1000 : g_get_monotonic_time ();
}

guint
add_timeout (MafwMprisBridge *self, guint ms, GSourceFunc func, gpointer data)
{
  return self->clock ? self->clock->add_timeout (self->clock, ms, func, data)
                     : g_timeout_add (ms, func, data);
}

void
remove_timeout (MafwMprisBridge *self, guint id)
{
  if (self->clock)
    self->clock->remove_timeout (self->clock, id);
  else
    g_source_remove (id);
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

/* Where a player's track is. */

bool
placed (const Player *p)
{
  return p->lo_us >= 0;
}

/* The best guess of the position at `now`: the middle of what is known. */
gint64
position_at (const Player *p, gint64 now)
{
  gint64 position = (p->lo_us + p->hi_us) / 2;
  if (p->status == Status::PLAYING)
    position += now - p->at_us;
  return MAX (position, 0);
}

/* Moves what is known of the position on to `now`. */
void
catch_up (Player *p, gint64 now)
{
  if (placed (p) && p->status == Status::PLAYING) {
    p->lo_us += now - p->at_us;
    p->hi_us += now - p->at_us;
  }
  p->at_us = now;
}

void
place (Player *p, gint64 position_us, gint64 now)
{
  p->lo_us = p->hi_us = MAX (position_us, 0);
  p->at_us = now;
}

/* Takes in a Position the player gave at `now`. Returns TRUE when it is a
 * jump from where the track was expected to be. Some players give their
 * Position in whole seconds: a whole second while playing says only that
 * the track is within that second, and where it agrees with what was
 * known it narrows that down. One that does not agree is taken as exact,
 * unless the player has given whole seconds twice in a row (a player that
 * counts in microseconds does so about never). */
bool
take_position (Player *p, gint64 position_us, gint64 now)
{
  const bool playing = p->status == Status::PLAYING;
  const bool whole = playing && position_us != 0 && position_us % SECOND_US == 0;
  if (playing && position_us != 0) {
    p->whole_readings = whole ? p->whole_readings + 1 : 0;
    p->coarse = p->whole_readings >= 2;
  }
  bool jumped = false;
  if (placed (p)) {
    gint64 reading = p->coarse ? position_us + SECOND_US / 2 : position_us;
    jumped = std::llabs (reading - position_at (p, now)) > SEEK_SLACK_US;
  }
  if (!whole) {
    place (p, position_us, now);
    return jumped;
  }
  catch_up (p, now);
  const gint64 lo = position_us, hi = position_us + SECOND_US - 1;
  if (placed (p) && !jumped && p->hi_us >= lo && p->lo_us <= hi) {
    p->lo_us = MAX (p->lo_us, lo);
    p->hi_us = MIN (p->hi_us, hi);
  } else if (p->coarse) {
    p->lo_us = lo;
    p->hi_us = hi;
  } else {
    place (p, position_us, now);
  }
  return jumped;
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

/* Makes the renderer present state and track, announcing what changed.
 * restarted: the track started again from its beginning (announced like a
 * seek when it is the same one). */
void
present (MafwMprisBridge *self, MafwPlayState state, const Track &track, bool restarted)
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
  } else if (restarted && !new_state && state == Playing && !track.object_id.empty ()) {
    mafw_backend_emit_media_changed (self->renderer, 0, track.object_id.c_str ());
  }
}

Player *
followed (MafwMprisBridge *self)
{
  auto it = self->players.find (self->followed);
  return it == self->players.end () ? nullptr : &it->second;
}

/* A player is ready to be followed once its properties and its process
 * are known. */
bool
ready (const Player &p)
{
  return p.known && p.pid_known;
}

/* "org.mpris.MediaPlayer2.vlc" of "org.mpris.MediaPlayer2.vlc.instance42". */
std::string
base_name (const std::string &name)
{
  size_t dot = name.find ('.', strlen (MAFW_MPRIS_BUS_NAME_PREFIX));
  return dot == std::string::npos ? name : name.substr (0, dot);
}

/* Another name of the same player: the same connection as a wanted
 * player whose name sorts first (known at once, so the first name is
 * followed from the start), or the same process, once it is known, and the
 * same name before its instance part. Such a player sends everything
 * twice; only its first name is followed. (One process may hold players of
 * other names, each a player of its own.) */
bool
is_alias (MafwMprisBridge *self, const Player &p)
{
  for (auto &entry : self->players) {
    const Player &other = entry.second;
    if (other.name >= p.name)
      break;
    if (!wanted (self, other.name))
      continue;
    if (other.owner == p.owner ||
        (ready (other) && p.pid != 0 && other.pid == p.pid &&
         base_name (other.name) == base_name (p.name)))
      return true;
  }
  return false;
}

bool
eligible (MafwMprisBridge *self, const Player &p)
{
  return ready (p) && wanted (self, p.name) && !is_alias (self, p);
}

gboolean on_settled (gpointer data);

void
stop_settling (MafwMprisBridge *self)
{
  if (self->settle_timer) {
    remove_timeout (self, self->settle_timer);
    self->settle_timer = 0;
  }
}

/* Picks the player to follow and presents it. A player's own passing
 * states are held back for a moment (settled: not any more): a Stopped
 * while it played, which the next track's Playing may follow, and a
 * Playing whose track has neither title nor artist yet, which its
 * metadata may follow; what it shows after that moment is presented. */
void
update (MafwMprisBridge *self, bool settled = false)
{
  Player *current = followed (self);
  if (current && !eligible (self, *current))
    current = nullptr;
  Player *choice = nullptr;
  if (current && current->status == Status::PLAYING) {
    choice = current;
  } else {
    for (auto &entry : self->players) {
      Player &p = entry.second;
      if (eligible (self, p) && p.status == Status::PLAYING) {
        choice = &p;
        break;
      }
    }
    if (!choice && current)
      choice = current;
    for (auto it = self->players.begin (); !choice && it != self->players.end (); ++it) {
      if (eligible (self, it->second))
        choice = &it->second;
    }
  }

  std::string name = choice ? choice->name : "";
  if (name != self->followed) {
    self->followed = name;
    stop_settling (self);
    self->held_stop = false;
    if (self->player_changed)
      self->player_changed (self, choice ? name.c_str () : nullptr, self->player_changed_data);
  }
  if (!choice) {
    stop_settling (self);
    self->held_stop = false;
    present (self, Stopped, Track (), false);
    return;
  }

  MafwPlayState state = play_state (choice->status);
  const Track &track = choice->track;
  bool stop = self->state == Playing && state == Stopped;
  bool untitled = state == Playing && !track.has_title && !track.has_artist;
  if (!settled && (stop || untitled)) {
    self->held_stop = self->held_stop || stop;
    if (!self->settle_timer)
      self->settle_timer = add_timeout (self, SETTLE_MS, on_settled, self);
    return;
  }
  stop_settling (self);
  bool restarted = std::exchange (self->held_stop, false);
  present (self, state, track, restarted);
}

gboolean
on_settled (gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  self->settle_timer = 0;
  update (self, true);
  return G_SOURCE_REMOVE;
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
take_properties (MafwMprisBridge *self, Player *p, GVariant *props)
{
  const gint64 now = now_us (self);
  GVariant *status = g_variant_lookup_value (props, "PlaybackStatus", nullptr);
  GVariant *metadata = g_variant_lookup_value (props, "Metadata", G_VARIANT_TYPE_VARDICT);
  GVariant *position = g_variant_lookup_value (props, "Position", nullptr);
  if (status) {
    Status s = read_status (status);
    catch_up (p, now);
    if (s == Status::STOPPED)
      p->lo_us = -1;
    p->status = s;
    g_variant_unref (status);
  }
  if (metadata) {
    Track t = read_track (metadata);
    /* Another track starts at its beginning. */
    if (t.object_id != p->track.object_id && !t.object_id.empty ())
      place (p, 0, now);
    p->track = t;
    g_variant_unref (metadata);
  }
  bool jumped = false;
  if (position) {
    gint64 us = 0;
    if (read_number (position, &us))
      jumped = take_position (p, us, now);
    g_variant_unref (position);
  }
  return jumped;
}

/* The call's closure: the bridge and the name it is about. */
struct PlayerCall {
  MafwMprisBridge *self;
  std::string name;
  std::string owner;
};

Player *
player_of_call (const PlayerCall *call)
{
  auto it = call->self->players.find (call->name);
  return it != call->self->players.end () && it->second.owner == call->owner ? &it->second
                                                                             : nullptr;
}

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
  if (Player *p = player_of_call (call)) {
    p->reading = false;
    if (reply) {
      GVariant *props = nullptr;
      g_variant_get (reply, "(@a{sv})", &props);
      bool jumped = take_properties (self, p, props);
      g_variant_unref (props);
      p->known = true;
      std::string name = p->name;
      update (self);
      auto it = self->players.find (name);
      if (jumped && it != self->players.end ())
        seeked (self, &it->second);
    } else if (!p->known) {
      /* A name without the player interface: nothing to follow. */
      g_debug ("%s: %s", call->name.c_str (), error->message);
    }
  }
  g_clear_error (&error);
  if (reply)
    g_variant_unref (reply);
  delete call;
}

/* Reads all of a player's properties: once when it appears, and again
 * only when it says they are out of date. */
void
read_all (MafwMprisBridge *self, Player *p)
{
  if (p->owner.empty () || p->reading)
    return;
  p->reading = true;
  g_dbus_connection_call (self->connection, p->owner.c_str (), MPRIS_PATH, PROPS_IFACE, "GetAll",
                          g_variant_new ("(s)", PLAYER_IFACE), G_VARIANT_TYPE ("(a{sv})"),
                          G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable, on_get_all,
                          new PlayerCall{self, p->name, p->owner});
}

void
on_process (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<PlayerCall *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    if (Player *p = player_of_call (call)) {
      if (reply)
        g_variant_get (reply, "(u)", &p->pid);
      p->pid_known = true;
      update (call->self);
    }
  }
  g_clear_error (&error);
  if (reply)
    g_variant_unref (reply);
  delete call;
}

/* Players coming and going. */

void
player_gone (MafwMprisBridge *self, const std::string &name)
{
  if (self->players.erase (name) == 0)
    return;
  update (self);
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
  /* Which process it is: two names of one player are one player. */
  g_dbus_connection_call (self->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                          g_variant_new ("(s)", owner.c_str ()), G_VARIANT_TYPE ("(u)"),
                          G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable, on_process,
                          new PlayerCall{self, name, owner});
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

/* The players a signal is from: every name its sender owns. */
std::vector<std::string>
names_of_sender (MafwMprisBridge *self, const gchar *sender)
{
  std::vector<std::string> names;
  for (auto &entry : self->players) {
    if (sender && entry.second.owner == sender)
      names.push_back (entry.first);
  }
  return names;
}

void
on_properties_changed (GDBusConnection *, const gchar *sender, const gchar *, const gchar *,
                       const gchar *, GVariant *parameters, gpointer data)
{
  auto *self = static_cast<MafwMprisBridge *> (data);
  if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(sa{sv}as)")))
    return;
  const gchar *iface = nullptr;
  GVariant *changed = nullptr;
  const gchar **invalidated = nullptr;
  g_variant_get (parameters, "(&s@a{sv}^a&s)", &iface, &changed, &invalidated);
  if (strcmp (iface, PLAYER_IFACE) == 0) {
    bool reread = false;
    for (const gchar **i = invalidated; *i; i++)
      reread = reread || strcmp (*i, "PlaybackStatus") == 0 || strcmp (*i, "Metadata") == 0;
    for (const std::string &name : names_of_sender (self, sender)) {
      auto it = self->players.find (name);
      if (it == self->players.end ())
        continue;
      bool jumped = take_properties (self, &it->second, changed);
      if (it->second.known)
        update (self);
      /* update () may have announced things; the player is looked up anew. */
      it = self->players.find (name);
      if (it != self->players.end ()) {
        if (jumped)
          seeked (self, &it->second);
        if (reread || !it->second.known)
          read_all (self, &it->second);
      }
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
  if (!g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(x)")))
    return;
  gint64 us = 0;
  g_variant_get (parameters, "(x)", &us);
  for (const std::string &name : names_of_sender (self, sender)) {
    auto it = self->players.find (name);
    if (it == self->players.end ())
      continue;
    Player *p = &it->second;
    const gint64 now = now_us (self);
    place (p, us, now);
    p->seeked_at_us = now;
    seeked (self, p);
  }
}

/* Position requests: answered in whole seconds, at the moment the track
 * crosses one, so that the second is true when the answer arrives. */

struct PositionWait {
  MafwMprisBridge *self;
  guint timeout;
  MafwRenderer *renderer; /* one reference */
  MafwRendererPositionCB callback;
  gpointer user_data;
  std::string name, owner; /* the player asked about */
  gint64 position_us;      /* its position at at_us, if it is gone meanwhile */
  gint64 at_us;
};

void
finish_wait (PositionWait *wait, gint seconds, const GError *error)
{
  mafw_backend_answer_position (wait->renderer, wait->callback, wait->user_data, seconds, error);
  g_object_unref (wait->renderer);
  delete wait;
}

gint
whole_seconds (gint64 us)
{
  return gint (CLAMP (us / SECOND_US, 0, G_MAXINT));
}

gboolean
on_whole_second (gpointer data)
{
  auto *wait = static_cast<PositionWait *> (data);
  MafwMprisBridge *self = wait->self;
  auto &waits = self->waits;
  for (auto it = waits.begin (); it != waits.end (); ++it) {
    if (*it == wait) {
      waits.erase (it);
      break;
    }
  }
  const gint64 now = now_us (self);
  auto it = self->players.find (wait->name);
  gint64 position = wait->position_us + (now - wait->at_us);
  if (it != self->players.end () && it->second.owner == wait->owner && placed (&it->second))
    position = position_at (&it->second, now);
  finish_wait (wait, whole_seconds (position), nullptr);
  return G_SOURCE_REMOVE;
}

/* Answers from what the bridge knows of the player's position now. */
void
answer_position (MafwMprisBridge *self, Player *p, MafwRenderer *renderer,
                 MafwRendererPositionCB callback, gpointer user_data)
{
  const gint64 now = now_us (self);
  const gint64 position = position_at (p, now);
  const gint64 into_second = position % SECOND_US;
  if (p->status != Status::PLAYING || into_second <= ANSWER_SLACK_US) {
    mafw_backend_answer_position (renderer, callback, user_data, whole_seconds (position),
                                  nullptr);
    return;
  }
  const gint64 wait_us = SECOND_US - into_second;
  auto *wait = new PositionWait{self, 0, MAFW_RENDERER (g_object_ref (renderer)), callback,
                                user_data, p->name, p->owner, position, now};
  wait->timeout = add_timeout (self, guint ((wait_us + 999) / 1000), on_whole_second, wait);
  self->waits.push_back (wait);
}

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
      MafwMprisBridge *self = call->self;
      auto it = self->players.find (call->name);
      if (it != self->players.end () && it->second.owner == call->owner) {
        Player *p = &it->second;
        bool jumped = take_position (p, us, now_us (self));
        answer_position (self, p, call->renderer, call->callback, call->user_data);
        g_variant_unref (value);
        g_variant_unref (reply);
        g_object_unref (call->renderer);
        delete call;
        if (jumped)
          seeked (self, p);
        return;
      }
      seconds = whole_seconds (us);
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
  /* Just after Seeked, its position is the one to go by. */
  if (p->seeked_at_us >= 0 && placed (p) && now_us (self) - p->seeked_at_us < SEEKED_TRUST_US) {
    answer_position (self, p, renderer, callback, user_data);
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
  stop_settling (bridge);
  /* Answers still waiting for their second are answered as failed. */
  GError *gone = no_player_error ();
  for (PositionWait *wait : std::exchange (bridge->waits, {})) {
    remove_timeout (bridge, wait->timeout);
    finish_wait (wait, 0, gone);
  }
  g_error_free (gone);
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

MAFW_EXPORT void
mafw_mpris_bridge_set_clock (MafwMprisBridge *bridge, MafwDemoClock *clock)
{
  PLATFORM_RETURN_IF_FAIL (bridge != NULL);
  bridge->clock = clock;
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
