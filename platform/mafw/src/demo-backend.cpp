/* The demo backend: a playlist played on a clock, seen through a renderer
 * and a source (<mafw-demo.h>). The player keeps the playlist and the play
 * state; its renderer and source point back at it until it is freed. */
#include "mafw-private.h"

#pragma GCC visibility push(default)
#include "mafw-demo.h"
#pragma GCC visibility pop

#include <cstring>
#include <string>
#include <vector>

namespace {

// Plays a playlist against a clock, real or stepped by hand, and lets clients watch it through a
// renderer and a source. The control calls near the end change one shared set of fields (index,
// state, base_ms, since_ms), re-arm or cancel the end-of-track timeout, settle the position
// answers still waiting, and then announce the change through the renderer. The renderer and the
// source read those fields and pass what they find to the mafw_backend_answer functions, which
// deliver it later from the main loop. A clock passed in is borrowed, so it must outlive the
// player.
const char ITEM_PREFIX[] = "track/";

/* A position answer is given in whole seconds; it waits for the moment the
 * playing track crosses a whole second, so that the second is true when
 * the answer arrives. Within this much past a whole second it is given at
 * once. */
const gint64 ANSWER_SLACK_MS = 20;

/* The real clock: GLib's monotonic time and main-loop timeouts. */
gint64
real_now (MafwDemoClock *)
{
  // GLib counts in microseconds, the clock interface in milliseconds.
  return g_get_monotonic_time () / 1000;
}

guint
real_add_timeout (MafwDemoClock *, guint delay_ms, GSourceFunc callback, gpointer data)
{
  return g_timeout_add (delay_ms, callback, data);
}

void
real_remove_timeout (MafwDemoClock *, guint id)
{
  g_source_remove (id);
}

// Used by players created with a NULL clock. It carries no state of its own, so one instance
// serves them all.
MafwDemoClock real_clock = {real_now, real_add_timeout, real_remove_timeout};

} // namespace

/* The manual clock. */

namespace {

// A timeout armed on a manual clock. due is an absolute clock time in milliseconds; interval is
// the delay it was armed with, kept so that a callback returning TRUE can be armed again.
struct ManualTimeout {
  guint id;
  gint64 due;
  guint interval;
  GSourceFunc callback;
  gpointer data;
};

// now changes only in mafw_demo_manual_clock_advance, so the timeouts fire there and not from the
// main loop.
struct ManualClock {
  MafwDemoClock clock; /* first, so that the two pointers convert */
  gint64 now = 0;
  // Ids start at 1, which leaves 0 free to mean "no timeout", as in the player's end_timer.
  guint last_id = 0;
  std::vector<ManualTimeout> armed;
};

// The cast is unchecked: it holds only for a clock that is_manual accepts.
ManualClock *
manual (MafwDemoClock *clock)
{
  return reinterpret_cast<ManualClock *> (clock);
}

gint64
manual_now (MafwDemoClock *clock)
{
  return manual (clock)->now;
}

guint
manual_add_timeout (MafwDemoClock *clock, guint delay_ms, GSourceFunc callback, gpointer data)
{
  ManualClock *self = manual (clock);
  guint id = ++self->last_id;
  // Armed at 2000 with a delay of 660, a timeout is due at 2660.
  self->armed.push_back ({id, self->now + delay_ms, delay_ms, callback, data});
  return id;
}

// An id that is not armed is ignored. That includes a timeout's own id inside its callback, since
// advance takes it off the list before the call.
void
manual_remove_timeout (MafwDemoClock *clock, guint id)
{
  auto &armed = manual (clock)->armed;
  for (auto it = armed.begin (); it != armed.end (); ++it) {
    if (it->id == id) {
      armed.erase (it);
      return;
    }
  }
}

// A clock is recognised by its now function, which tells a manual clock from the real one or a
// caller's own. NULL gives false.
bool
is_manual (MafwDemoClock *clock)
{
  return clock && clock->now == manual_now;
}

} // namespace

/* The player. */

struct DemoTrack {
  std::string artist, title, album;
  // Tells a track without an album from one whose album is the empty string.
  bool has_album;
  // In whole seconds, at least 1; both ways of creating a player check this.
  gint duration;
};

namespace {

/* A position answer waiting for the next whole second. */
struct PendingPosition {
  // A bare pointer: mafw_demo_player_free removes the timeout, so that it cannot fire with a freed
  // player.
  MafwDemoPlayer *player;
  guint timeout;
  MafwRenderer *renderer; /* one reference */
  MafwRendererPositionCB callback;
  gpointer user_data;
};

} // namespace

struct _MafwDemoPlayer {
  // Must not be resized or changed once views is filled, as views holds pointers into these
  // strings.
  std::vector<DemoTrack> tracks;
  MafwDemoTrack *views;             /* one per track, pointing into tracks (g_free) */
  MafwDemoClock *clock;
  MafwRenderer *renderer; /* one reference */
  MafwSource *source;     /* one reference */
  // Always below tracks.size (), which is at least 1, so tracks[index] needs no check. Stopping
  // leaves it where it is.
  guint index = 0;
  // Stopped, Playing or Paused. Transitioning is announced but never stored here.
  MafwPlayState state = Stopped;
  gint64 base_ms = 0;  /* position when playing last started, or the position */
  gint64 since_ms = 0; /* clock time when playing last started */
  guint end_timer = 0; /* the timeout for the end of the playing track */
  std::vector<PendingPosition *> positions; /* answers waiting for a whole second */
};

namespace {

// The position in the current track. While playing it is base_ms plus the time passed since
// since_ms: with base_ms 62300, since_ms 500000 and the clock at 501200 it is 63500. In the other
// states it is base_ms alone. The clamp covers an end timeout that comes late: 180050 in a track
// of 180 seconds reads as 180000.
gint64
position_ms (const MafwDemoPlayer *player)
{
  gint64 position = player->base_ms;
  if (player->state == Playing)
    position += player->clock->now (player->clock) - player->since_ms;
  gint64 length = gint64 (player->tracks[player->index].duration) * 1000;
  return CLAMP (position, 0, length);
}

// The item part counts from 0, so the third track is "track/2"; track_of reads it back. The caller
// frees the result with g_free.
gchar *
object_id_of (guint index)
{
  gchar *item = g_strdup_printf ("%s%u", ITEM_PREFIX, index);
  gchar *id = mafw_backend_create_objectid (MAFW_DEMO_SOURCE_UUID, item);
  g_free (item);
  return id;
}

} // namespace

/* The renderer. */

G_DECLARE_FINAL_TYPE (MafwDemoRenderer, mafw_demo_renderer, MAFW, DEMO_RENDERER, MafwRenderer)

struct _MafwDemoRenderer {
  MafwRenderer parent_instance;
  MafwDemoPlayer *player; /* NULL once the player is freed */
};

G_DEFINE_TYPE (MafwDemoRenderer, mafw_demo_renderer, MAFW_TYPE_RENDERER)

static void
demo_renderer_get_status (MafwRenderer *renderer, MafwRendererStatusCB callback,
                          gpointer user_data)
{
  MafwDemoPlayer *player = MAFW_DEMO_RENDERER (renderer)->player;
  // Without a player the answer is a stopped renderer with no track, not an error.
  if (!player) {
    mafw_backend_answer_status (renderer, callback, user_data, nullptr, 0,
                                Stopped, nullptr, nullptr);
    return;
  }
  gchar *object_id = object_id_of (player->index);
  mafw_backend_answer_status (renderer, callback, user_data, nullptr, player->index,
                              player->state, object_id, nullptr);
  // The pending answer keeps its own copy of the id.
  g_free (object_id);
}

namespace {

/* Gives a waiting answer the whole second the track is in now. */
void
answer_pending (PendingPosition *pending)
{
  MafwDemoPlayer *player = pending->player;
  auto &list = player->positions;
  // The entry leaves the list before it is deleted. The loop in answer_positions_now ends only
  // because of this.
  for (auto it = list.begin (); it != list.end (); ++it) {
    if (*it == pending) {
      list.erase (it);
      break;
    }
  }
  // The position is read now, not when the question was asked: asked at 12340 ms and fired at
  // 13000, the answer carries 13. It takes its own reference to the renderer, so the one held here
  // can go right after.
  mafw_backend_answer_position (pending->renderer, pending->callback, pending->user_data,
                                gint (position_ms (player) / 1000), nullptr);
  g_object_unref (pending->renderer);
  delete pending;
}

gboolean
on_whole_second (gpointer data)
{
  answer_pending (static_cast<PendingPosition *> (data));
  // The return value ends the timeout, so answer_pending does not remove it.
  return G_SOURCE_REMOVE;
}

/* The controls change the position: the answers still waiting are given
 * the second the track is in now (a newer question follows the change). */
void
answer_positions_now (MafwDemoPlayer *player)
{
  // Callers first set the fields that position_ms reads, since the answers are worked out from
  // them. The callbacks run later from the main loop, so none of them can add to the list during
  // this loop.
  while (!player->positions.empty ()) {
    PendingPosition *pending = player->positions.front ();
    // Removed first, because the timeout's data is deleted in the next step.
    player->clock->remove_timeout (player->clock, pending->timeout);
    answer_pending (pending);
  }
}

} // namespace

static void
demo_renderer_get_position (MafwRenderer *renderer, MafwRendererPositionCB callback,
                            gpointer user_data)
{
  MafwDemoPlayer *player = MAFW_DEMO_RENDERER (renderer)->player;
  /* As the device's renderer: there is no position while stopped. */
  if (player && player->state == Stopped) {
    GError *error = g_error_new_literal (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                                         "Get position: operation not allowed in Stopped state");
    mafw_backend_answer_position (renderer, callback, user_data, 0, error);
    g_error_free (error);
    return;
  }
  gint64 into_second = player ? position_ms (player) % 1000 : 0;
  // A position that stands still, or is just past a whole second, is answered at once: 12015 ms
  // gives 12 now, while 12340 ms waits 660 ms and gives 13. Without a player the answer is 0 and
  // no error.
  if (!player || player->state != Playing || into_second <= ANSWER_SLACK_MS) {
    gint seconds = player ? gint (position_ms (player) / 1000) : 0;
    mafw_backend_answer_position (renderer, callback, user_data, seconds, nullptr);
    return;
  }
  // The timeout id is filled in afterwards, because add_timeout needs the new entry as its data.
  // The reference keeps the renderer alive until the answer is given.
  auto *pending = new PendingPosition{player, 0, MAFW_RENDERER (g_object_ref (renderer)),
                                      callback, user_data};
  pending->timeout = player->clock->add_timeout (player->clock, guint (1000 - into_second),
                                                 on_whole_second, pending);
  // Reached only while Playing. Pausing and stopping both empty the list, so it has entries in no
  // other state.
  player->positions.push_back (pending);
}

/* What the device's renderer knows of the track it has: its tags, and its
 * duration as a gint64. */
static void
demo_renderer_get_current_metadata (MafwRenderer *renderer, MafwRendererMetadataResultCB callback,
                                    gpointer user_data)
{
  MafwDemoPlayer *player = MAFW_DEMO_RENDERER (renderer)->player;
  // The play state is not looked at: a stopped player still names its current track.
  if (!player || player->tracks.empty ()) {
    mafw_backend_answer_current_metadata (renderer, callback, user_data, nullptr, nullptr,
                                          nullptr);
    return;
  }
  const DemoTrack &track = player->tracks[player->index];
  GHashTable *metadata = mafw_metadata_new ();
  mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_ARTIST, track.artist.c_str ());
  mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_TITLE, track.title.c_str ());
  if (track.has_album)
    mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_ALBUM, track.album.c_str ());
  GValue duration = G_VALUE_INIT;
  g_value_init (&duration, G_TYPE_INT64);
  g_value_set_int64 (&duration, track.duration);
  mafw_metadata_add_val (metadata, MAFW_METADATA_KEY_DURATION, &duration);
  g_value_unset (&duration);
  gchar *object_id = object_id_of (player->index);
  mafw_backend_answer_current_metadata (renderer, callback, user_data, object_id, metadata,
                                        nullptr);
  g_free (object_id);
  // The pending answer took its own reference to the table.
  mafw_metadata_release (metadata);
}

// Slots not set here keep what the parent class has in them.
static void
mafw_demo_renderer_class_init (MafwDemoRendererClass *klass)
{
  MafwRendererClass *renderer_class = MAFW_RENDERER_CLASS (klass);
  renderer_class->get_status = demo_renderer_get_status;
  renderer_class->get_position = demo_renderer_get_position;
  renderer_class->get_current_metadata = demo_renderer_get_current_metadata;
}

// GObject zeroes a new instance, so player is NULL until player_new sets it.
static void
mafw_demo_renderer_init (MafwDemoRenderer *)
{
}

/* The source. */

G_DECLARE_FINAL_TYPE (MafwDemoSource, mafw_demo_source, MAFW, DEMO_SOURCE, MafwSource)

struct _MafwDemoSource {
  MafwSource parent_instance;
  MafwDemoPlayer *player; /* NULL once the player is freed */
};

G_DEFINE_TYPE (MafwDemoSource, mafw_demo_source, MAFW_TYPE_SOURCE)

namespace {

/* The track an object id of this source names, or NULL. */
const DemoTrack *
track_of (MafwDemoPlayer *player, const gchar *object_id)
{
  gchar *uuid = nullptr;
  gchar *item = nullptr;
  const DemoTrack *track = nullptr;
  // uuid and item are set by the split, so the comparisons must come after it.
  if (player && mafw_source_split_objectid (object_id, &uuid, &item) &&
      strcmp (uuid, MAFW_DEMO_SOURCE_UUID) == 0 && g_str_has_prefix (item, ITEM_PREFIX)) {
    guint64 index = 0;
    // Takes plain decimal digits up to the last index: of three tracks "track/2" is found, while
    // "track/3" and "track/+1" are not. A player has at least one track, so size () - 1 does not
    // wrap.
    if (g_ascii_string_to_unsigned (item + strlen (ITEM_PREFIX), 10, 0,
                                    player->tracks.size () - 1, &index, nullptr))
      track = &player->tracks[index];
  }
  g_free (uuid);
  g_free (item);
  return track;
}

} // namespace

static void
demo_source_get_metadata (MafwSource *source, const gchar *object_id,
                          const gchar *const *metadata_keys,
                          MafwSourceMetadataResultCb callback, gpointer user_data)
{
  const DemoTrack *track = track_of (MAFW_DEMO_SOURCE (source)->player, object_id);
  // Taken for a foreign or malformed id, for an index past the end, and for any id once the player
  // is freed.
  if (!track) {
    GError *error = g_error_new (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                                 "No such item: %s", object_id);
    mafw_backend_answer_metadata (source, callback, user_data, object_id, nullptr, error);
    g_error_free (error);
    return;
  }

  /* Only the keys asked for go into the answer. */
  GHashTable *answer = mafw_metadata_new ();
  // The key list ends with NULL. An unknown key, or the album of a track without one, is left out
  // without an error. The duration is added as an int here, whereas the renderer's answer carries
  // a gint64.
  for (const gchar *const *key = metadata_keys; *key; key++) {
    if (strcmp (*key, MAFW_METADATA_KEY_TITLE) == 0)
      mafw_metadata_add_str (answer, *key, track->title.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_ARTIST) == 0)
      mafw_metadata_add_str (answer, *key, track->artist.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_ALBUM) == 0 && track->has_album)
      mafw_metadata_add_str (answer, *key, track->album.c_str ());
    else if (strcmp (*key, MAFW_METADATA_KEY_DURATION) == 0)
      mafw_metadata_add_int (answer, *key, track->duration);
  }
  mafw_backend_answer_metadata (source, callback, user_data, object_id, answer, nullptr);
  mafw_metadata_release (answer);
}

static void
mafw_demo_source_class_init (MafwDemoSourceClass *klass)
{
  MAFW_SOURCE_CLASS (klass)->get_metadata = demo_source_get_metadata;
}

static void
mafw_demo_source_init (MafwDemoSource *)
{
}

/* Playing. */

namespace {

// Declared ahead because arm passes it to the clock, while it reaches arm itself through
// change_track.
gboolean on_track_end (gpointer data);

// Does nothing when no timeout is armed. Clearing end_timer keeps a later call from removing the
// same id twice.
void
disarm (MafwDemoPlayer *player)
{
  if (player->end_timer) {
    player->clock->remove_timeout (player->clock, player->end_timer);
    player->end_timer = 0;
  }
}

/* One timeout for the end of the playing track. */
void
arm (MafwDemoPlayer *player)
{
  // Without this a seek or a track change would leave the old timeout running, and it would end
  // the new stretch of playing too early.
  disarm (player);
  // At 62300 ms in a track of 180 seconds, 117700 ms are left. Callers set state, base_ms and
  // since_ms first, as position_ms depends on them.
  gint64 left = gint64 (player->tracks[player->index].duration) * 1000 - position_ms (player);
  // After a seek to the very end the delay is 0: the track then ends when the clock next runs its
  // timeouts, not inside this call.
  player->end_timer = player->clock->add_timeout (
      player->clock, guint (CLAMP (left, 0, gint64 (G_MAXUINT))), on_track_end, player);
}

/* Starts playing from base_ms now. */
void
start_clock (MafwDemoPlayer *player)
{
  player->since_ms = player->clock->now (player->clock);
}

/* Moves to the track at index, at its start, in the same play state. */
void
change_track (MafwDemoPlayer *player, guint index)
{
  // The index and the position change before the waiting answers are given, so these carry 0, the
  // start of the new track. An answer asked for at 179400 ms of a 180 second track falls due
  // together with the track's end. On a manual clock the end timeout, armed earlier, fires first,
  // and the answer is 0.
  player->index = index;
  player->base_ms = 0;
  start_clock (player);
  answer_positions_now (player);
  if (player->state == Playing)
    arm (player);
  gchar *object_id = object_id_of (index);
  // Announced last, so that a listener that asks back finds the new track in place.
  mafw_backend_emit_media_changed (player->renderer, gint (index), object_id);
  g_free (object_id);
}

/* A jump within the playing track: the same track is announced again, so
 * that a follower takes it up afresh and asks for the position. */
void
announce_jump (MafwDemoPlayer *player)
{
  // A jump while paused moves the position without an announcement.
  if (player->state != Playing)
    return;
  gchar *object_id = object_id_of (player->index);
  mafw_backend_emit_media_changed (player->renderer, gint (player->index), object_id);
  g_free (object_id);
}

void
set_stopped (MafwDemoPlayer *player)
{
  disarm (player);
  // Answers still waiting therefore get 0. The index stays, so the next play starts the same track
  // from its beginning.
  player->base_ms = 0;
  player->state = Stopped;
  answer_positions_now (player);
  mafw_backend_emit_state_changed (player->renderer, Stopped);
}

gboolean
on_track_end (gpointer data)
{
  auto *player = static_cast<MafwDemoPlayer *> (data);
  // This timeout is the one now running, and the return value ends it. Cleared first, or the
  // disarm reached through change_track or set_stopped would remove it as well.
  player->end_timer = 0;
  // The playlist does not wrap round: the end of the last track stops the player.
  if (player->index + 1 < player->tracks.size ())
    change_track (player, player->index + 1);
  else
    set_stopped (player);
  return G_SOURCE_REMOVE;
}

bool
valid_track (const MafwDemoTrack &track)
{
  return track.artist && track.title && track.duration >= 1;
}

MafwDemoPlayer *
player_new (std::vector<DemoTrack> tracks, MafwDemoClock *clock)
{
  auto *player = new MafwDemoPlayer;
  player->tracks = std::move (tracks);
  player->views = g_new (MafwDemoTrack, player->tracks.size ());
  // Filled only once the vector is complete, since growing it would move the strings and leave
  // these pointers dangling.
  for (gsize i = 0; i < player->tracks.size (); i++) {
    const DemoTrack &t = player->tracks[i];
    player->views[i] = {t.artist.c_str (), t.title.c_str (),
                        t.has_album ? t.album.c_str () : nullptr, t.duration};
  }
  player->clock = clock ? clock : &real_clock;
  player->renderer = MAFW_RENDERER (
      g_object_new (mafw_demo_renderer_get_type (), "uuid", MAFW_DEMO_RENDERER_UUID, nullptr));
  player->source = MAFW_SOURCE (
      g_object_new (mafw_demo_source_get_type (), "uuid", MAFW_DEMO_SOURCE_UUID, nullptr));
  // Both back pointers are bare. mafw_demo_player_free clears them, as clients may hold the two
  // objects longer than the player lives.
  MAFW_DEMO_RENDERER (player->renderer)->player = player;
  MAFW_DEMO_SOURCE (player->source)->player = player;
  return player;
}

/* One playlist line split into its columns, or FALSE. */
bool
parse_line (gchar *line, DemoTrack *track, GError **error, guint number)
{
  // Empty columns are kept, so a line with nothing between its second and third tab still has four
  // and is a track without an album.
  gchar **fields = g_strsplit (line, "\t", -1);
  bool ok = false;
  if (g_strv_length (fields) != 4) {
    g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE,
                 "line %u: %u columns instead of 4 (artist, title, album, duration_seconds)",
                 number, g_strv_length (fields));
  } else {
    // Stripped before the checks: a column of blanks then counts as empty, and the number
    // conversion, which refuses leading blanks, gets bare digits.
    for (gchar **f = fields; *f; f++)
      g_strstrip (*f);
    // The upper bound G_MAXINT / 1000 is 2147483 seconds, so the length in milliseconds still fits
    // a gint. "0", "3:20" and "2147484" are all refused.
    guint64 duration = 0;
    if (!*fields[0] || !*fields[1]) {
      g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE,
                   "line %u: a track needs an artist and a title", number);
    } else if (!g_ascii_string_to_unsigned (fields[3], 10, 1, G_MAXINT / 1000, &duration,
                                            nullptr)) {
      g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE,
                   "line %u: the duration \"%s\" is not a whole number of seconds above 0",
                   number, fields[3]);
    } else {
      *track = {fields[0], fields[1], fields[2], *fields[2] != '\0', gint (duration)};
      ok = true;
    }
  }
  g_strfreev (fields);
  return ok;
}

bool
is_header (const gchar *line)
{
  gchar **fields = g_strsplit (line, "\t", -1);
  static const char *const names[] = {"artist", "title", "album", "duration_seconds"};
  // A header has exactly the four names in this order, whatever their case and padding. The count
  // also guards the loop, which would otherwise run past the end of a shorter list.
  bool header = g_strv_length (fields) == 4;
  for (guint i = 0; header && i < 4; i++)
    header = g_ascii_strcasecmp (g_strstrip (fields[i]), names[i]) == 0;
  g_strfreev (fields);
  return header;
}

} // namespace

extern "C" {

MAFW_EXPORT GQuark
mafw_demo_error_quark (void)
{
  return g_quark_from_static_string ("mafw-demo-error-quark");
}

MAFW_EXPORT MafwDemoClock *
mafw_demo_manual_clock_new (void)
{
  auto *self = new ManualClock;
  self->clock = {manual_now, manual_add_timeout, manual_remove_timeout};
  return &self->clock;
}

MAFW_EXPORT void
mafw_demo_manual_clock_free (MafwDemoClock *clock)
{
  if (!clock)
    return;
  PLATFORM_RETURN_IF_FAIL (is_manual (clock));
  // Timeouts still armed vanish without being called. A player on this clock must be freed before
  // it, because it removes its timeouts through the clock.
  delete manual (clock);
}

// Fires what falls due on the way, in order of time. With two tracks of 3 seconds just started,
// advancing by 7000 fires the first end at 3000, which arms the second for 6000; that one stops
// the player, and the clock comes to rest at 7000.
MAFW_EXPORT void
mafw_demo_manual_clock_advance (MafwDemoClock *clock, guint ms)
{
  PLATFORM_RETURN_IF_FAIL (is_manual (clock));
  ManualClock *self = manual (clock);
  gint64 target = self->now + ms;
  // Each round searches afresh, because a callback may arm or remove timeouts and so invalidate
  // iterators. One armed on the way fires too if it is due by target.
  for (;;) {
    /* The earliest due timeout; the first armed among equal ones. */
    auto next = self->armed.end ();
    for (auto it = self->armed.begin (); it != self->armed.end (); ++it) {
      if (it->due <= target && (next == self->armed.end () || it->due < next->due))
        next = it;
    }
    if (next == self->armed.end ())
      break;
    // Copied and taken off the list before the call, as the callback may change the list. now is
    // set to the due time, so that a position read in the callback is that of the exact moment.
    ManualTimeout timeout = *next;
    self->armed.erase (next);
    self->now = timeout.due;
    if (timeout.callback (timeout.data)) {
      // An interval of 0 still moves on by 1 ms; otherwise a repeating timeout would stay due and
      // this loop would never end.
      timeout.due += MAX (timeout.interval, 1u);
      self->armed.push_back (timeout);
    }
  }
  self->now = target;
}

MAFW_EXPORT guint
mafw_demo_manual_clock_get_armed (MafwDemoClock *clock)
{
  PLATFORM_RETURN_VAL_IF_FAIL (is_manual (clock), 0);
  // For a player on this clock that is its end timeout plus one for each waiting position answer.
  return guint (manual (clock)->armed.size ());
}

MAFW_EXPORT MafwDemoPlayer *
mafw_demo_player_new (const MafwDemoTrack *tracks, guint n_tracks, MafwDemoClock *clock)
{
  PLATFORM_RETURN_VAL_IF_FAIL (tracks != NULL && n_tracks > 0, NULL);
  std::vector<DemoTrack> copies;
  for (guint i = 0; i < n_tracks; i++) {
    PLATFORM_RETURN_VAL_IF_FAIL (valid_track (tracks[i]), NULL);
    // The strings are copied, so the caller's array may go after the call. A std::string cannot be
    // built from NULL, so a missing album is stored as empty with has_album false.
    copies.push_back ({tracks[i].artist, tracks[i].title, tracks[i].album ? tracks[i].album : "",
                       tracks[i].album != nullptr, tracks[i].duration});
  }
  return player_new (std::move (copies), clock);
}

MAFW_EXPORT MafwDemoPlayer *
mafw_demo_player_new_from_file (const gchar *path, MafwDemoClock *clock, GError **error)
{
  PLATFORM_RETURN_VAL_IF_FAIL (path != NULL, NULL);
  PLATFORM_RETURN_VAL_IF_FAIL (error == NULL || *error == NULL, NULL);
  gchar *contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path, &contents, &length, error))
    return nullptr;
  // Given an explicit length, the check also refuses a NUL byte inside the text, at which the
  // split below would stop.
  if (!g_utf8_validate (contents, gssize (length), nullptr)) {
    g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE, "%s is not UTF-8 text", path);
    g_free (contents);
    return nullptr;
  }

  std::vector<DemoTrack> tracks;
  gchar **lines = g_strsplit (contents, "\n", -1);
  g_free (contents);
  bool ok = true;
  bool first = true;
  GError *line_error = nullptr;
  // Skipped lines are counted too, so i + 1 is the line's number in the file. The first bad line
  // ends the loop.
  for (guint i = 0; ok && lines[i]; i++) {
    gchar *line = lines[i];
    gsize n = strlen (line);
    // With CRLF line ends a carriage return is left here, and a blank line would be taken for a
    // track.
    if (n > 0 && line[n - 1] == '\r')
      line[n - 1] = '\0';
    /* Blank lines and comments, indented or not, are skipped. */
    char lead = line[strspn (line, " \t")];
    if (lead == '\0' || lead == '#')
      continue;
    // Only the first line that is not skipped can be the header. Repeated further down it is read
    // as a track and fails on its duration.
    bool header = first && is_header (line);
    first = false;
    if (header)
      continue;
    DemoTrack track;
    ok = parse_line (line, &track, &line_error, i + 1);
    if (ok)
      tracks.push_back (std::move (track));
  }
  g_strfreev (lines);

  if (!ok) {
    g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE, "%s: %s", path,
                 line_error->message);
    g_error_free (line_error);
    return nullptr;
  }
  // A file of blank lines, comments and a header ends here; the player depends on having at least
  // one track.
  if (tracks.empty ()) {
    g_set_error (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_EMPTY, "%s: no tracks", path);
    return nullptr;
  }
  return player_new (std::move (tracks), clock);
}

MAFW_EXPORT void
mafw_demo_player_free (MafwDemoPlayer *player)
{
  if (!player)
    return;
  disarm (player);
  // Waiting position answers are dropped and their callbacks never called. The entries need not
  // leave the list, which goes with the player.
  for (PendingPosition *pending : player->positions) {
    player->clock->remove_timeout (player->clock, pending->timeout);
    g_object_unref (pending->renderer);
    delete pending;
  }
  mafw_control_remove (player->renderer);
  mafw_control_remove (player->source);
  // Cleared before the references are dropped: a client or an undelivered answer may keep the
  // objects alive, and they then answer as having no player.
  MAFW_DEMO_RENDERER (player->renderer)->player = nullptr;
  MAFW_DEMO_SOURCE (player->source)->player = nullptr;
  g_object_unref (player->renderer);
  g_object_unref (player->source);
  g_free (player->views);
  delete player;
}

MAFW_EXPORT gboolean
mafw_demo_player_add_to_registry (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  return mafw::registry_add_pair (player->source, MAFW_DEMO_SOURCE_UUID, player->renderer,
                                 MAFW_DEMO_RENDERER_UUID);
}

MAFW_EXPORT MafwRenderer *
mafw_demo_player_get_renderer (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, NULL);
  // No reference is added; a caller that keeps the renderer beyond the player takes its own.
  return player->renderer;
}

MAFW_EXPORT MafwSource *
mafw_demo_player_get_source (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, NULL);
  return player->source;
}

MAFW_EXPORT gboolean
mafw_demo_player_play (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  MafwPlayState was = player->state;
  if (was == Playing)
    return FALSE;
  if (was == Stopped)
    player->base_ms = 0;
  // From Paused base_ms is kept and playing resumes there. The start time must be set before arm,
  // which works out the time left from it.
  start_clock (player);
  player->state = Playing;
  arm (player);
  // Only a start from Stopped announces Transitioning first. The stored state is already Playing
  // by then, so a listener that asks gets Playing.
  if (was == Stopped)
    mafw_backend_emit_state_changed (player->renderer, Transitioning);
  mafw_backend_emit_state_changed (player->renderer, Playing);
  return TRUE;
}

MAFW_EXPORT gboolean
mafw_demo_player_pause (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  if (player->state != Playing)
    return FALSE;
  // Taken while the state is still Playing; after the change position_ms would leave out the time
  // played since since_ms.
  player->base_ms = position_ms (player);
  disarm (player);
  player->state = Paused;
  answer_positions_now (player);
  mafw_backend_emit_state_changed (player->renderer, Paused);
  return TRUE;
}

MAFW_EXPORT gboolean
mafw_demo_player_stop (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  if (player->state == Stopped)
    return FALSE;
  set_stopped (player);
  return TRUE;
}

MAFW_EXPORT gboolean
mafw_demo_player_next (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  // On the last track nothing changes, and a playing track goes on.
  if (player->index + 1 >= player->tracks.size ())
    return FALSE;
  change_track (player, player->index + 1);
  return TRUE;
}

MAFW_EXPORT gboolean
mafw_demo_player_previous (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  // Goes back a track from any position; only the first track is restarted instead.
  if (player->index > 0) {
    change_track (player, player->index - 1);
    return TRUE;
  }
  // A stopped player always stands at 0, so the restart below happens only in Playing or Paused.
  if (position_ms (player) == 0)
    return FALSE;
  player->base_ms = 0;
  start_clock (player);
  answer_positions_now (player);
  if (player->state == Playing)
    arm (player);
  announce_jump (player);
  return TRUE;
}

MAFW_EXPORT gboolean
mafw_demo_player_seek (MafwDemoPlayer *player, gint seconds)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, FALSE);
  if (player->state == Stopped)
    return FALSE;
  // Values out of range are pulled in: in a track of 180 seconds -5 becomes 0 and 200 becomes 180,
  // its very end. The cast comes before the product, which is thus worked out in 64 bits.
  player->base_ms = gint64 (CLAMP (seconds, 0, player->tracks[player->index].duration)) * 1000;
  start_clock (player);
  answer_positions_now (player);
  if (player->state == Playing)
    arm (player);
  announce_jump (player);
  return TRUE;
}

MAFW_EXPORT gint
mafw_demo_player_get_position (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, 0);
  // Rounded down: 63999 ms is 63.
  return gint (position_ms (player) / 1000);
}

MAFW_EXPORT MafwPlayState
mafw_demo_player_get_state (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, Stopped);
  return player->state;
}

MAFW_EXPORT guint
mafw_demo_player_get_current_index (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, 0);
  return player->index;
}

MAFW_EXPORT guint
mafw_demo_player_get_n_tracks (MafwDemoPlayer *player)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, 0);
  return guint (player->tracks.size ());
}

MAFW_EXPORT const MafwDemoTrack *
mafw_demo_player_get_track (MafwDemoPlayer *player, guint index)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, NULL);
  // The view belongs to the player and is valid until the player is freed.
  return index < player->tracks.size () ? &player->views[index] : nullptr;
}

MAFW_EXPORT gchar *
mafw_demo_player_get_object_id (MafwDemoPlayer *player, guint index)
{
  PLATFORM_RETURN_VAL_IF_FAIL (player != NULL, NULL);
  // A new string on each call, which the caller frees with g_free.
  return index < player->tracks.size () ? object_id_of (index) : nullptr;
}

} // extern "C"
