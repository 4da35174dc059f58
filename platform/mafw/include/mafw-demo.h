/* The demo player of the media framework stand-in, for hosts and tests;
 * the module never includes this. Call everything here from the main
 * thread.
 *
 * A demo player plays a playlist of tracks on a clock. In the registry it
 * is two extensions: the renderer "gstrenderer", which plays, and the
 * source "demosource", which knows the tracks. The track at index i has the
 * object id "demosource::track/<i>" (mafw_source_split_objectid gives the
 * source's uuid), and the source answers a metadata request for it with
 * the keys asked for among "title", "artist", "album" (left out when the
 * track has none) and "duration" (an int, whole seconds).
 *
 * The renderer announces what the controls below do, at once, in the order
 * a playback renderer does:
 *   play, from stopped       "state-changed" transitioning, then playing
 *   play, from paused        "state-changed" playing
 *   pause, while playing     "state-changed" paused
 *   stop, playing or paused  "state-changed" stopped; the position goes back to 0
 *   next, previous           "media-changed" (new index, its object id); the play
 *                            state stays what it was and the new track starts at 0
 *   seek, or previous on     while playing, "media-changed" (the same index and
 *   the first track          object id): a follower takes the track up afresh and
 *                            asks for the position again; while paused nothing
 * When a playing track reaches its end the renderer moves on by itself
 * ("media-changed" to the next track, still playing); after the last track
 * it stops ("state-changed" stopped) and stays on that track. Status and
 * position requests are answered later from the main loop, like every
 * answer of the framework. A status answer carries the state at the time
 * of the request. A position answer is in whole seconds, as a renderer
 * gives it, and that second is true when it arrives: while a track plays
 * the answer waits (up to a second, on the player's clock) for the moment
 * the track crosses a whole second, unless it is within 20 ms past one; a
 * control used meanwhile has it answered at once with the second the
 * track is in then.
 *
 * Nothing polls: while a track plays, one timeout of the clock is armed
 * for the moment it ends, one more for each position answer waiting for
 * its second, and none otherwise. */
#ifndef MAFW_DEMO_H
#define MAFW_DEMO_H

#include <libmafw/mafw.h>

G_BEGIN_DECLS

#define MAFW_DEMO_RENDERER_UUID "gstrenderer"
#define MAFW_DEMO_SOURCE_UUID "demosource"

#define MAFW_DEMO_ERROR (mafw_demo_error_quark ())
GQuark mafw_demo_error_quark (void);

typedef enum {
  MAFW_DEMO_ERROR_PARSE = 1, /* a playlist line that is not a track */
  MAFW_DEMO_ERROR_EMPTY      /* a playlist without tracks */
} MafwDemoError;

typedef struct {
  const gchar *artist;
  const gchar *title;
  const gchar *album; /* may be NULL */
  gint duration;      /* whole seconds, at least 1 */
} MafwDemoTrack;

/* Where a player reads the time and arms its timeouts. The default is the
 * real one: GLib's monotonic clock and g_timeout_add on the main loop. */
typedef struct _MafwDemoClock MafwDemoClock;
struct _MafwDemoClock {
  /* Milliseconds on a monotonic scale. */
  gint64 (*now) (MafwDemoClock *clock);
  /* Calls callback (data) delay_ms from now, again every delay_ms while it
   * returns TRUE; returns a non-zero id. */
  guint (*add_timeout) (MafwDemoClock *clock, guint delay_ms, GSourceFunc callback,
                        gpointer data);
  void (*remove_timeout) (MafwDemoClock *clock, guint id);
};

/* A clock that moves only when told, for tests: it starts at 0, and
 * advancing it runs the timeouts that fall due, in the order of their due
 * times (and of arming, for equal ones), each with the clock set to its
 * due time. */
MafwDemoClock *mafw_demo_manual_clock_new (void);
void mafw_demo_manual_clock_free (MafwDemoClock *clock);
void mafw_demo_manual_clock_advance (MafwDemoClock *clock, guint ms);
/* Timeouts armed and not yet run or removed. */
guint mafw_demo_manual_clock_get_armed (MafwDemoClock *clock);

typedef struct _MafwDemoPlayer MafwDemoPlayer;

/* A stopped player at the first of n_tracks tracks (copied), position 0,
 * not yet in the registry. clock, when not NULL, must outlive the player;
 * NULL is the real clock. NULL (with a warning) for no tracks, or a track
 * without artist or title or with a duration below 1. */
MafwDemoPlayer *mafw_demo_player_new (const MafwDemoTrack *tracks, guint n_tracks,
                                      MafwDemoClock *clock);

/* The same from a playlist file in UTF-8: one track a line, four columns
 * separated by tabs: artist, title, album (may be empty), duration in
 * whole seconds. Empty lines, lines starting with '#' and a first line of
 * column names ("artist", "title", "album", "duration_seconds") are
 * skipped. NULL with an error of G_FILE_ERROR or MAFW_DEMO_ERROR (naming
 * the line) when the file cannot be read or is not such a playlist. */
MafwDemoPlayer *mafw_demo_player_new_from_file (const gchar *path, MafwDemoClock *clock,
                                                GError **error);

/* Disarms the player's timeout, takes its renderer and source out of the
 * registry (announced) and frees it. A renderer or source still
 * referenced elsewhere answers from then on as an empty, stopped player.
 * NULL accepted. */
void mafw_demo_player_free (MafwDemoPlayer *player);

/* Adds the source, then the renderer, to the registry ("source_added",
 * "renderer_added"). FALSE when an extension of the same uuid is there
 * already and so one of them could not be added. */
gboolean mafw_demo_player_add_to_registry (MafwDemoPlayer *player);

/* The player's extensions, borrowed. */
MafwRenderer *mafw_demo_player_get_renderer (MafwDemoPlayer *player);
MafwSource *mafw_demo_player_get_source (MafwDemoPlayer *player);

/* The controls, with the events described above. Each returns TRUE when
 * it changed something and FALSE when there was nothing to do: play while
 * playing, pause unless playing, stop while stopped, next on the last
 * track, seek while stopped. previous on the first track rewinds it to its
 * start. seek takes whole seconds, limited to 0 and the
 * track's duration (seeking to the end ends the track, later, from the
 * main loop). */
gboolean mafw_demo_player_play (MafwDemoPlayer *player);
gboolean mafw_demo_player_pause (MafwDemoPlayer *player);
gboolean mafw_demo_player_stop (MafwDemoPlayer *player);
gboolean mafw_demo_player_next (MafwDemoPlayer *player);
gboolean mafw_demo_player_previous (MafwDemoPlayer *player);
gboolean mafw_demo_player_seek (MafwDemoPlayer *player, gint seconds);

/* The position in the current track in whole seconds (as a position
 * answer would give it now), the play state (never transitioning) and the
 * index of the current track. */
gint mafw_demo_player_get_position (MafwDemoPlayer *player);
MafwPlayState mafw_demo_player_get_state (MafwDemoPlayer *player);
guint mafw_demo_player_get_current_index (MafwDemoPlayer *player);

/* The playlist: its length, the track at index (borrowed; NULL past the
 * end) and that track's object id (new; NULL past the end). */
guint mafw_demo_player_get_n_tracks (MafwDemoPlayer *player);
const MafwDemoTrack *mafw_demo_player_get_track (MafwDemoPlayer *player, guint index);
gchar *mafw_demo_player_get_object_id (MafwDemoPlayer *player, guint index);

G_END_DECLS

#endif
