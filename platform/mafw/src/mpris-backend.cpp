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

#include <algorithm>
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
/* Positions are kept within this, far past any track and far within what
 * a sum of a few of them can hold, so that no arithmetic on them
 * overflows whatever a player says. */
const gint64 MAX_POSITION_US = gint64 (1) << 50;
/* The fastest rate followed; a player that gives more is taken at it. */
const double MAX_RATE = 64.0;
/* A Position this far from where the track was expected is a jump. */
const gint64 SEEK_SLACK_US = 2 * SECOND_US;
/* For this long after Seeked, a Position far from the place it carried is
 * taken for the old place, which some players still give for a while. */
const gint64 SEEKED_TRUST_US = SECOND_US;
/* A position answer is in whole seconds and waits for the track to cross
 * one, unless it is within this much past one. */
const gint64 ANSWER_SLACK_US = 5000;
/* How long a player's own passing states are held back: a Stopped between
 * two tracks, a Playing before its track's metadata. */
const guint SETTLE_MS = 400;
const gsize TRACKS_KEPT = 64;

/* The placing's reads of Position. Players move their Position on in
 * steps (of 20 ms to a whole second) and, after a start or a seek, may
 * hold it still for a second or two while their sound device fills; a
 * Position is never ahead of where the track is, only behind. So the
 * reads wait for the Position to move, at growing intervals, then read
 * it a few times closely: each read says the track is at least where it
 * says, and a read that shows it moved on says it is at most there since
 * the read before. Placed in the middle once those two are this close. */
const guint PROBE_WAIT_MS[] = {35, 35, 70, 140, 250, 500};
const guint PROBE_STEP_MS = 35;
const gint64 PROBE_CLOSE_US = 40000;
/* A Position this far past where its signals put the track runs ahead of
 * it (players send Playing, Seeked and another track's Metadata up to a
 * tenth of a second after the fact); at a rate above 1 the track has
 * moved on that much further meanwhile, and the slack grows with it. */
const gint64 AHEAD_SLACK_US = 150000;
/* Two reads at most SMOOTH_GAP_US apart whose positions agree this
 * closely are of a smooth Position (further apart, they may both have
 * come just after a step of a Position that steps). */
const gint64 SMOOTH_US = 2000, SMOOTH_GAP_US = 200000;
/* At most this many reads once it moves, and this long in all; then what
 * was read stands. */
const guint PROBE_MOVING_READS = 12, PROBE_COARSE_READS = 40;
const gint64 PROBE_GIVE_UP_US = 8 * SECOND_US;
/* A bound not yet known: beyond any position, and their difference still
 * a number. */
const gint64 PROBE_UNBOUNDED_US = 4 * MAX_POSITION_US;

struct PositionWait;

/* A position question of the renderer, about one track. */
struct Question {
  MafwRenderer *renderer; /* one reference */
  MafwRendererPositionCB callback;
  gpointer user_data;
  std::string track; /* the object id of the track it was asked about */
  /* Set for the "playback-position" property: answered in milliseconds
   * as soon as the placing is over, through this callback. */
  MafwExtensionPropertyCallback exact = nullptr;
};

/* The reads of one placing. The bounds are of the position at ref_us. */
struct Probe {
  std::vector<Question> questions;
  guint timer = 0;      /* the next read */
  bool reading = false; /* a read is on the bus */
  guint epoch = 0;      /* of the player's clock the reads are of */
  gint64 started_us = 0, ref_us = 0;
  gint64 lo = -PROBE_UNBOUNDED_US, hi = PROBE_UNBOUNDED_US;
  bool have_last = false;
  gint64 last_value = 0, last_at_us = 0;
  gint64 last_back = 0; /* the last read's position at ref_us */
  bool smooth = false;
  guint waits = 0, moving_reads = 0;
};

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
   * clock), moving on at `rate` while playing; lo_us -1 when not known. A
   * player that gives Position in whole seconds narrows it down to a
   * second. */
  gint64 lo_us = -1, hi_us = -1, at_us = 0;
  double rate = 1.0;
  guint whole_readings = 0;  /* whole seconds given in a row while playing */
  bool coarse = false;       /* its Position comes in whole seconds */
  gint64 seeked_at_us = -1;  /* when it last sent Seeked; -1: never */
  /* Counts the changes of its clock (play state, track, seeks, rate);
   * moving: its Position has been seen moving on since the last. */
  guint epoch = 0;
  bool moving = false;
  /* The furthest the track can be, from its signals: where it started
   * or was sought to, bound_us at bound_at_us, moving on at `rate` while
   * it plays; -1: not known. */
  gint64 bound_us = -1, bound_at_us = 0;
  Probe probe;
  MafwMprisBridge *bridge = nullptr;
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
  double rate = 1.0;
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

gint64
clamp_position (gint64 us)
{
  return CLAMP (us, 0, MAX_POSITION_US);
}

/* position moved on by elapsed_us of the bridge's clock at rate. */
gint64
advanced (gint64 position, double rate, gint64 elapsed_us)
{
  const double p = double (position) + rate * double (elapsed_us);
  return gint64 (CLAMP (p, 0.0, double (MAX_POSITION_US)));
}

bool
placed (const Player *p)
{
  return p->lo_us >= 0;
}

/* The best guess of the position at `now`: the middle of what is known. */
gint64
position_at (const Player *p, gint64 now)
{
  if (!placed (p))
    return 0;
  gint64 position = p->lo_us + (p->hi_us - p->lo_us) / 2;
  if (p->status == Status::PLAYING)
    position = advanced (position, p->rate, now - p->at_us);
  return position;
}

/* The furthest the track can be at `now` by its signals; -1: unknown. */
gint64
bound_at (const Player *p, gint64 now)
{
  if (p->bound_us < 0 || p->status != Status::PLAYING)
    return p->bound_us;
  return advanced (p->bound_us, p->rate, now - p->bound_at_us);
}

void
set_bound (Player *p, gint64 position_us, gint64 now)
{
  p->bound_us = position_us < 0 ? -1 : clamp_position (position_us);
  p->bound_at_us = now;
}

/* Moves what is known of the position on to `now`. */
void
catch_up (Player *p, gint64 now)
{
  if (placed (p) && p->status == Status::PLAYING) {
    p->lo_us = advanced (p->lo_us, p->rate, now - p->at_us);
    p->hi_us = advanced (p->hi_us, p->rate, now - p->at_us);
  }
  p->at_us = now;
  set_bound (p, bound_at (p, now), now);
}

void
place (Player *p, gint64 position_us, gint64 now)
{
  p->lo_us = p->hi_us = clamp_position (position_us);
  p->at_us = now;
}

/* Counts a Position read while playing towards whether the player gives
 * whole seconds. */
bool
count_whole (Player *p, gint64 position_us)
{
  const bool playing = p->status == Status::PLAYING;
  const bool whole = playing && position_us != 0 && position_us % SECOND_US == 0;
  if (playing && position_us != 0) {
    p->whole_readings = whole ? p->whole_readings + 1 : 0;
    p->coarse = p->whole_readings >= 2;
  }
  return whole;
}

/* Takes in a Position the player announced at `now`. Returns TRUE when it
 * is a jump from where the track was expected to be. Some players give
 * their Position in whole seconds: a whole second while playing says only
 * that the track is within that second, and where it agrees with what was
 * known it narrows that down. One that does not agree is taken as exact,
 * unless the player has given whole seconds twice in a row (a player that
 * counts in microseconds does so about never). */
bool
take_position (Player *p, gint64 position_us, gint64 now)
{
  position_us = clamp_position (position_us);
  const bool whole = count_whole (p, position_us);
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

/* A Rate value: 1 when it is not a number, within 0 and MAX_RATE. */
double
read_rate (GVariant *value)
{
  if (!g_variant_is_of_type (value, G_VARIANT_TYPE_DOUBLE))
    return 1.0;
  const double r = g_variant_get_double (value);
  if (std::isnan (r))
    return 1.0;
  return CLAMP (r, 0.0, MAX_RATE);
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

Player *followed (MafwMprisBridge *self);

/* Presents the followed player's rate (1 without one), announcing a
 * change before whatever else it brings. */
void
publish_rate (MafwMprisBridge *self)
{
  const Player *p = followed (self);
  const double rate = p ? p->rate : 1.0;
  if (rate == self->rate)
    return;
  self->rate = rate;
  mafw_backend_emit_rate_changed (MAFW_EXTENSION (self->renderer), rate);
}

/* Makes the renderer present state and track, announcing what changed.
 * restarted: the track started again from its beginning (announced like a
 * seek when it is the same one). */
void
present (MafwMprisBridge *self, MafwPlayState state, const Track &track, bool restarted)
{
  publish_rate (self);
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

void clock_changed (MafwMprisBridge *self, Player *p, unsigned changes);
void forget_questions (MafwMprisBridge *self, Player *p, const char *why);

/* What properties taken in changed of a player's clock. */
enum Changes : unsigned {
  CLOCK_CHANGED = 1, /* play state, track, rate or a jump: placed anew */
  NEW_TRACK = 2,     /* another track */
  ANNOUNCE = 4,      /* a jump or another rate: announced like a seek */
};

/* Takes properties in (from GetAll or PropertiesChanged). */
unsigned
take_properties (MafwMprisBridge *self, Player *p, GVariant *props)
{
  const gint64 now = now_us (self);
  GVariant *status = g_variant_lookup_value (props, "PlaybackStatus", nullptr);
  GVariant *metadata = g_variant_lookup_value (props, "Metadata", G_VARIANT_TYPE_VARDICT);
  GVariant *position = g_variant_lookup_value (props, "Position", nullptr);
  GVariant *rate = g_variant_lookup_value (props, "Rate", nullptr);
  unsigned changes = 0;
  if (status) {
    Status s = read_status (status);
    catch_up (p, now);
    if (s == Status::STOPPED) {
      p->lo_us = -1;
      set_bound (p, 0, now);
    }
    if (s != p->status)
      changes |= CLOCK_CHANGED;
    /* From a stop, the track starts at its beginning. */
    if (s != Status::STOPPED && !placed (p))
      place (p, 0, now);
    p->status = s;
    g_variant_unref (status);
  }
  if (rate) {
    const double r = read_rate (rate);
    if (r != p->rate) {
      catch_up (p, now);
      p->rate = r;
      /* A player may drop the sound it made ready at the old rate, its
       * track moving on at once by as much with no Seeked: where its
       * signals put the track no longer holds. */
      if (p->known && p->status == Status::PLAYING)
        set_bound (p, -1, now);
      /* The rate a player is found at is no change to announce. */
      changes |= p->known ? CLOCK_CHANGED | ANNOUNCE : CLOCK_CHANGED;
    }
    g_variant_unref (rate);
  }
  if (metadata) {
    Track t = read_track (metadata);
    /* Another track starts at its beginning. */
    if (t.object_id != p->track.object_id && !t.object_id.empty ()) {
      place (p, 0, now);
      /* Another track seen to begin (not the one a player was found
       * playing, nor the full metadata of one that began with none):
       * it can be no further than the time since. */
      if (p->known && (p->track.has_title || p->track.has_artist))
        set_bound (p, 0, now);
      changes |= CLOCK_CHANGED | NEW_TRACK;
    }
    p->track = t;
    g_variant_unref (metadata);
  }
  if (position) {
    gint64 us = 0;
    if (read_number (position, &us) && take_position (p, us, now)) {
      set_bound (p, -1, now);
      changes |= CLOCK_CHANGED | ANNOUNCE;
    }
    g_variant_unref (position);
  }
  return changes;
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
      unsigned changes = take_properties (self, p, props);
      g_variant_unref (props);
      p->known = true;
      std::string name = p->name;
      update (self);
      auto it = self->players.find (name);
      if (it != self->players.end ())
        clock_changed (self, &it->second, changes);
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
  auto it = self->players.find (name);
  if (it == self->players.end ())
    return;
  forget_questions (self, &it->second, "No player is followed");
  self->players.erase (it);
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
  p.bridge = self;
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
      unsigned changes = take_properties (self, &it->second, changed);
      if (it->second.known)
        update (self);
      /* update () may have announced things; the player is looked up anew. */
      it = self->players.find (name);
      if (it != self->players.end ()) {
        clock_changed (self, &it->second, changes);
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
    set_bound (p, us, now);
    p->seeked_at_us = now;
    clock_changed (self, p, CLOCK_CHANGED | ANNOUNCE);
  }
}

/* Position questions: each is answered in whole seconds, at the moment
 * the track crosses one, so that the second is true when the answer
 * arrives; and each is first a placing, a few reads of the player's
 * Position (see PROBE_WAIT_MS), so that the second is the player's. An
 * answer belongs to the track it was asked about: when the track changes
 * first, the question is answered with an error. */

struct PositionWait {
  MafwMprisBridge *self;
  guint timeout;
  Question question;
  std::string name, owner; /* the player asked about */
  gint64 position_us;      /* its position at at_us, if it is gone meanwhile */
  gint64 at_us;
};

void
answer_error (Question &q, const char *why)
{
  GError *error = g_error_new_literal (MAFW_MPRIS_ERROR, MAFW_MPRIS_ERROR_NO_PLAYER, why);
  if (q.exact)
    mafw_backend_answer_position_ms (MAFW_EXTENSION (q.renderer), q.exact, q.user_data, 0, error);
  else
    mafw_backend_answer_position (q.renderer, q.callback, q.user_data, 0, error);
  g_error_free (error);
  g_clear_object (&q.renderer);
}

/* The answer of the "playback-position" property: the position now, in
 * milliseconds. */
void
answer_exact (Question &q, gint64 position_us)
{
  mafw_backend_answer_position_ms (MAFW_EXTENSION (q.renderer), q.exact, q.user_data,
                                   MAX (position_us, 0) / 1000, nullptr);
  g_clear_object (&q.renderer);
}

void
answer_seconds (Question &q, gint seconds)
{
  mafw_backend_answer_position (q.renderer, q.callback, q.user_data, seconds, nullptr);
  g_clear_object (&q.renderer);
}

gint
whole_seconds (gint64 us)
{
  return gint (CLAMP (us / SECOND_US, 0, G_MAXINT));
}

void
drop_wait (MafwMprisBridge *self, PositionWait *wait)
{
  auto &waits = self->waits;
  waits.erase (std::remove (waits.begin (), waits.end (), wait), waits.end ());
}

gboolean
on_whole_second (gpointer data)
{
  auto *wait = static_cast<PositionWait *> (data);
  MafwMprisBridge *self = wait->self;
  drop_wait (self, wait);
  const gint64 now = now_us (self);
  auto it = self->players.find (wait->name);
  gint64 position = advanced (wait->position_us, 1.0, now - wait->at_us);
  if (it != self->players.end () && it->second.owner == wait->owner) {
    if (it->second.track.object_id != wait->question.track) {
      answer_error (wait->question, "The track changed");
      delete wait;
      return G_SOURCE_REMOVE;
    }
    position = position_at (&it->second, now);
  }
  answer_seconds (wait->question, whole_seconds (position));
  delete wait;
  return G_SOURCE_REMOVE;
}

/* Answers from what the bridge knows of the player's position now. */
void
answer_position (MafwMprisBridge *self, Player *p, Question q)
{
  if (p->track.object_id != q.track) {
    answer_error (q, "The track changed");
    return;
  }
  const gint64 now = now_us (self);
  const gint64 position = position_at (p, now);
  if (q.exact) {
    answer_exact (q, position);
    return;
  }
  const gint64 into_second = position % SECOND_US;
  if (p->status != Status::PLAYING || p->rate <= 0 || into_second <= ANSWER_SLACK_US) {
    answer_seconds (q, whole_seconds (position));
    return;
  }
  const double wait_us = double (SECOND_US - into_second) / p->rate;
  auto *wait = new PositionWait{self, 0, std::move (q), p->name, p->owner, position, now};
  wait->timeout = add_timeout (self, guint (MIN ((wait_us + 999) / 1000, double (G_MAXUINT))),
                               on_whole_second, wait);
  self->waits.push_back (wait);
}

void
stop_probe_timer (MafwMprisBridge *self, Probe &probe)
{
  if (probe.timer) {
    remove_timeout (self, probe.timer);
    probe.timer = 0;
  }
}

/* The reads begin afresh, of the clock as it is now. */
void
reset_probe (MafwMprisBridge *self, Player *p)
{
  Probe &probe = p->probe;
  probe.epoch = p->epoch;
  probe.started_us = probe.ref_us = now_us (self);
  probe.lo = -PROBE_UNBOUNDED_US;
  probe.hi = PROBE_UNBOUNDED_US;
  probe.have_last = false;
  probe.smooth = false;
  probe.waits = probe.moving_reads = 0;
}

/* The placing is over: its questions are answered from what it found. */
void
finish_probe (MafwMprisBridge *self, Player *p)
{
  stop_probe_timer (self, p->probe);
  std::vector<Question> questions = std::exchange (p->probe.questions, {});
  for (Question &q : questions)
    answer_position (self, p, std::move (q));
}

/* Its questions and waits are answered with an error. */
void
forget_questions (MafwMprisBridge *self, Player *p, const char *why)
{
  stop_probe_timer (self, p->probe);
  for (Question &q : std::exchange (p->probe.questions, {}))
    answer_error (q, why);
  for (PositionWait *wait : std::vector<PositionWait *> (self->waits)) {
    if (wait->name != p->name || wait->owner != p->owner)
      continue;
    drop_wait (self, wait);
    remove_timeout (self, wait->timeout);
    answer_error (wait->question, why);
    delete wait;
  }
}

struct ReadCall {
  MafwMprisBridge *self; /* not to be used once cancelled */
  std::string name, owner;
  guint epoch;
  gint64 sent_us;
};

void on_probe_read (GObject *source, GAsyncResult *result, gpointer data);

void
read_position (MafwMprisBridge *self, Player *p)
{
  p->probe.reading = true;
  g_dbus_connection_call (self->connection, p->owner.c_str (), MPRIS_PATH, PROPS_IFACE, "Get",
                          g_variant_new ("(ss)", PLAYER_IFACE, "Position"),
                          G_VARIANT_TYPE ("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                          self->cancellable, on_probe_read,
                          new ReadCall{self, p->name, p->owner, p->epoch, now_us (self)});
}

gboolean
on_probe_timer (gpointer data)
{
  auto *p = static_cast<Player *> (data);
  p->probe.timer = 0;
  read_position (p->bridge, p);
  return G_SOURCE_REMOVE;
}

void
next_read (MafwMprisBridge *self, Player *p, guint ms)
{
  stop_probe_timer (self, p->probe);
  p->probe.timer = add_timeout (self, ms, on_probe_timer, p);
}

/* A read, at_us, of value_us while playing. Returns TRUE when the placing
 * is over. */
bool
take_read (MafwMprisBridge *self, Player *p, gint64 value_us, gint64 at_us)
{
  Probe &probe = p->probe;
  const gint64 now = now_us (self);
  /* Just after Seeked, a Position far from its place is the old one. */
  const gint64 expected = position_at (p, at_us);
  const bool far = placed (p) && std::llabs (value_us - expected) > SEEK_SLACK_US;
  if (far && p->seeked_at_us >= 0 && at_us - p->seeked_at_us < SEEKED_TRUST_US) {
    next_read (self, p, PROBE_STEP_MS);
    return false;
  }
  /* Far behind before it has moved: a clock that has not started yet;
   * otherwise far off is a seek the player did not announce. */
  if (far && (p->moving || value_us > expected)) {
    place (p, value_us, now);
    set_bound (p, -1, now);
    clock_changed (self, p, CLOCK_CHANGED | ANNOUNCE);
    return false;
  }
  count_whole (p, value_us);
  const bool moved = probe.have_last && value_us != probe.last_value;
  if (!p->moving && moved && value_us > probe.last_value) {
    /* It runs: from here on the track is where its Position says, not
     * where its signals put it while it stood still. */
    p->moving = true;
    place (p, value_us, at_us);
    catch_up (p, now);
  }
  if (p->moving) {
    /* Positions at ref_us, saturating. */
    auto back = [&] (gint64 value, gint64 at) {
      const double v = double (value) - p->rate * double (at - probe.ref_us);
      return gint64 (CLAMP (v, -double (MAX_POSITION_US), double (MAX_POSITION_US)));
    };
    const gint64 here = back (value_us, at_us);
    /* Two reads in a row that moved on with the clock: a Position that
     * runs smoothly, exact at each read. */
    if (moved && probe.moving_reads > 0 && at_us - probe.last_at_us <= SMOOTH_GAP_US &&
        std::llabs (here - probe.last_back) <= SMOOTH_US)
      probe.smooth = true;
    probe.last_back = here;
    probe.lo = MAX (probe.lo, here);
    if (moved)
      probe.hi = MIN (probe.hi, back (value_us, probe.last_at_us));
    if (p->coarse)
      probe.hi = MIN (probe.hi, back (value_us + SECOND_US - 1, at_us));
    probe.moving_reads++;
  }
  probe.have_last = true;
  probe.last_value = value_us;
  probe.last_at_us = at_us;

  /* One that gives whole seconds is read until it reaches the next. */
  const guint most = p->coarse ? PROBE_COARSE_READS : PROBE_MOVING_READS;
  const bool close = probe.hi - probe.lo <= PROBE_CLOSE_US && probe.moving_reads >= 2;
  const bool long_enough = now - probe.started_us >= PROBE_GIVE_UP_US;
  if (p->moving && (probe.smooth || close || probe.moving_reads >= most || long_enough)) {
    /* The middle of the bounds, or the least where the reads ran out or
     * the Position runs smoothly. */
    gint64 at_ref = !probe.smooth && close ? probe.lo + (probe.hi - probe.lo) / 2 : probe.lo;
    /* A Position further on than the track can be since it started or
     * was sought to runs ahead of it: the signals' place stands. */
    const gint64 bound = bound_at (p, probe.ref_us);
    if (bound >= 0 && at_ref > bound + gint64 (double (AHEAD_SLACK_US) * MAX (p->rate, 1.0)))
      at_ref = bound;
    place (p, advanced (at_ref, p->rate, now - probe.ref_us), now);
    return true;
  }
  if (!p->moving && now - probe.started_us >= PROBE_GIVE_UP_US) {
    place (p, value_us, at_us);
    catch_up (p, now);
    return true;
  }
  /* At a rate above 1 the reads while it moves come as much closer, so
   * that two around a step of its Position are as close in the track. */
  const guint step_ms = guint (MAX (double (PROBE_STEP_MS) / MAX (p->rate, 1.0), 5.0));
  guint ms = step_ms;
  if (!p->moving) {
    ms = PROBE_WAIT_MS[MIN (probe.waits, G_N_ELEMENTS (PROBE_WAIT_MS) - 1)];
    probe.waits++;
  } else if (p->coarse && p->rate > 0) {
    /* It moves on by whole seconds: the next read a little before the
     * moment the track is expected to reach the next one. */
    double reach_us = double (value_us + SECOND_US - position_at (p, now)) / p->rate - 80000;
    if (probe.hi - probe.lo < SECOND_US)
      reach_us = double (value_us + SECOND_US - probe.hi) / p->rate + double (probe.ref_us - now);
    ms = guint (CLAMP (reach_us / 1000, double (step_ms), 1000.0));
  }
  next_read (self, p, ms);
  return false;
}

void
on_probe_read (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *call = static_cast<ReadCall *> (data);
  GError *error = nullptr;
  GVariant *reply = g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error);
  if (g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free (error);
    delete call;
    return;
  }
  MafwMprisBridge *self = call->self;
  auto it = self->players.find (call->name);
  Player *p = it != self->players.end () && it->second.owner == call->owner ? &it->second
                                                                             : nullptr;
  gint64 us = 0;
  bool read = false;
  if (reply) {
    GVariant *value = nullptr;
    g_variant_get (reply, "(v)", &value);
    read = read_number (value, &us);
    g_variant_unref (value);
    g_variant_unref (reply);
  }
  g_clear_error (&error);
  const gint64 now = now_us (self);
  const gint64 at = call->sent_us + (now - call->sent_us) / 2;
  const guint epoch = call->epoch;
  delete call;
  if (!p)
    return;
  p->probe.reading = false;
  if (p->probe.questions.empty ())
    return;
  /* The clock changed while the read was on its way: read again. */
  if (epoch != p->epoch || p->probe.epoch != p->epoch) {
    if (p->probe.epoch != p->epoch)
      reset_probe (self, p);
    if (!p->probe.timer)
      read_position (self, p);
    return;
  }
  /* A Position that cannot be read: what the bridge knows stands (the
   * track's start, the last Seeked). */
  if (!read) {
    finish_probe (self, p);
    return;
  }
  us = clamp_position (us);
  if (p->status != Status::PLAYING) {
    place (p, us, now);
    finish_probe (self, p);
    return;
  }
  if (take_read (self, p, us, at))
    finish_probe (self, p);
}

/* Asks: a placing begins unless one is under way, which the question
 * joins. */
void
ask_position (MafwMprisBridge *self, Player *p, Question q)
{
  Probe &probe = p->probe;
  probe.questions.push_back (std::move (q));
  if (probe.questions.size () > 1 && (probe.reading || probe.timer))
    return;
  reset_probe (self, p);
  if (!probe.reading)
    read_position (self, p);
}

/* The player's clock changed (see Changes): its placing begins afresh,
 * with the answers that were waiting for their second; on another track
 * what was asked about the last one is answered with an error. A jump or
 * another rate while playing is announced like a seek. */
void
clock_changed (MafwMprisBridge *self, Player *p, unsigned changes)
{
  if (!(changes & CLOCK_CHANGED))
    return;
  p->epoch++;
  p->moving = false;
  for (PositionWait *wait : std::vector<PositionWait *> (self->waits)) {
    if (wait->name != p->name || wait->owner != p->owner)
      continue;
    drop_wait (self, wait);
    remove_timeout (self, wait->timeout);
    p->probe.questions.push_back (std::move (wait->question));
    delete wait;
  }
  auto &questions = p->probe.questions;
  for (auto q = questions.begin (); q != questions.end ();) {
    if (q->track != p->track.object_id) {
      answer_error (*q, "The track changed");
      q = questions.erase (q);
    } else {
      ++q;
    }
  }
  if (questions.empty ()) {
    stop_probe_timer (self, p->probe);
  } else {
    reset_probe (self, p);
    if (!p->probe.reading) {
      stop_probe_timer (self, p->probe);
      read_position (self, p);
    }
  }
  if (p->name == self->followed)
    publish_rate (self);
  if (changes & ANNOUNCE)
    seeked (self, p);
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
  ask_position (self, p,
                Question{MAFW_RENDERER (g_object_ref (renderer)), callback, user_data,
                         p->track.object_id});
}

static void
mpris_renderer_get_extension_property (MafwExtension *extension, const gchar *name,
                                       MafwExtensionPropertyCallback cb, gpointer udata)
{
  MafwMprisBridge *self = MAFW_MPRIS_RENDERER (extension)->bridge;
  if (g_strcmp0 (name, MAFW_MPRIS_PROPERTY_POSITION) == 0) {
    Player *p = self ? followed (self) : nullptr;
    if (!p) {
      GError *error = no_player_error ();
      mafw_backend_answer_property (extension, cb, udata, name, nullptr, error);
      g_error_free (error);
      return;
    }
    Question q{MAFW_RENDERER (g_object_ref (extension)), nullptr, udata, p->track.object_id};
    q.exact = cb;
    ask_position (self, p, std::move (q));
    return;
  }
  if (g_strcmp0 (name, MAFW_MPRIS_PROPERTY_RATE) != 0) {
    GError *error = g_error_new (MAFW_MPRIS_ERROR, MAFW_MPRIS_ERROR_NO_PROPERTY,
                                 "No property %s", name);
    mafw_backend_answer_property (extension, cb, udata, name, nullptr, error);
    g_error_free (error);
    return;
  }
  mafw_backend_answer_rate (extension, cb, udata, self ? self->rate : 1.0);
}

static void
mafw_mpris_renderer_class_init (MafwMprisRendererClass *klass)
{
  MAFW_EXTENSION_CLASS (klass)->get_extension_property = mpris_renderer_get_extension_property;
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
  /* Questions still open are answered as failed. */
  for (auto &entry : bridge->players)
    forget_questions (bridge, &entry.second, "No player is followed");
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
