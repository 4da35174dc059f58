/* The MPRIS2 bridge of the media framework stand-in, for hosts and tests;
 * the module never includes this. Call everything here from the main
 * thread; the bridge works on the thread-default main context of the
 * thread that made it.
 *
 * The bridge watches a D-Bus connection (the session bus) for media
 * players that offer org.mpris.MediaPlayer2 under a bus name
 * "org.mpris.MediaPlayer2.<name>", follows one of them and presents it as
 * two extensions: the renderer "gstrenderer" and the source "mprissource".
 *
 * Which player is followed: a pinned one only (see mafw_mpris_bridge_new);
 * otherwise the followed player is kept while it plays, a player that
 * plays is taken over one that does not, and with none playing the
 * followed one is kept (or, when it is gone, the first by name).
 *
 * Two bus names of one player are one player, and only the name that
 * sorts first is followed: two names of one connection, or of one process
 * when they differ only after the player's name (the "<name>" and
 * "<name>.instance<pid>" form).
 *
 * What the renderer announces as the followed player's properties change
 * (PlaybackStatus "Playing", "Paused", "Stopped" are the play states):
 *   to playing             "state-changed" playing, then "media-changed"
 *                          when the track is another one
 *   to paused or stopped   "state-changed", then "media-changed" when the
 *                          track is another one
 *   another track          "media-changed" (index 0, its object id)
 *   a seek while playing   "media-changed" (index 0, the same object id):
 *                          a follower takes the track up afresh and asks
 *                          for the position again
 *   the player goes away   "state-changed" stopped, "media-changed" (-1, NULL)
 * at once, except for a player's own passing states, which are held back
 * for 400 ms and then presented as the player shows itself then: a
 * Stopped while playing (the next track's Playing that follows within
 * that time makes one change of track, and the same track started again
 * is announced like a seek), and a Playing whose track has neither title
 * nor artist (the metadata that follows makes one change of track). A
 * seek is the player's Seeked signal, or a Position it announces or gives
 * to a position request that is more than two seconds from where the
 * track was expected to be.
 *
 * A track's object id is "mprissource::track/<16 hex digits>", derived
 * from its mpris:trackid (an object path, or a string as some players
 * send it), title, artists, album and length together: the same for the
 * same track, another one for another track even when the player reuses
 * its trackid or gives none. The source answers a metadata request for
 * the tracks it has seen (the last 64) with the keys asked for among
 * "title" (xesam:title), "artist" (xesam:artist, several joined with
 * ", "), "album" (xesam:album) and "duration" (an int: mpris:length in
 * whole seconds), each left out when the player gave none; another object
 * id is answered with an error of MAFW_MPRIS_ERROR.
 *
 * Status requests are answered later from the main loop with the state the
 * bridge holds at the request. A position request reads the followed
 * player's Position afresh (org.freedesktop.DBus.Properties.Get), except
 * within a second of its Seeked, whose position is taken instead (some
 * players update Position only later). The answer is in whole seconds and
 * that second is true when it arrives: while the track plays, the answer
 * waits (up to a second) for the moment the track crosses a whole second,
 * unless it is within 20 ms past one. A player whose Position comes in
 * whole seconds is placed within the second by what the bridge saw of it
 * before (its Seeked, its track's start, its earlier readings). With no
 * player followed, or when the player does not answer, the answer is an
 * error of MAFW_MPRIS_ERROR.
 *
 * The renderer answers two run-time properties. "playback-rate"
 * (MAFW_MPRIS_PROPERTY_RATE, a double): the followed player's Rate, within
 * 0 and 64, 1 when it gives none or no player is followed. A change of it
 * is sent as "property-changed" before what else the change announces
 * (another rate while the track plays is announced like a seek).
 * "playback-position" (MAFW_MPRIS_PROPERTY_POSITION, a gint64): the
 * position in milliseconds, from the same placing as a position request's
 * but answered as soon as that is over, true at the answer's moment rather
 * than waiting for a whole second; with the same errors. Every other
 * property is answered with an error of MAFW_MPRIS_ERROR.
 *
 * Nothing polls: a player's properties are read once (Properties.GetAll)
 * when it appears, and again only when its PropertiesChanged says they
 * are out of date; after that the bridge goes by its signals. */
#ifndef MAFW_MPRIS_H
#define MAFW_MPRIS_H

#include <gio/gio.h>
#include <libmafw/mafw.h>

#include "mafw-backend.h"
#include "mafw-demo.h"

G_BEGIN_DECLS

#define MAFW_MPRIS_RENDERER_UUID "gstrenderer"
#define MAFW_MPRIS_SOURCE_UUID "mprissource"
#define MAFW_MPRIS_BUS_NAME_PREFIX "org.mpris.MediaPlayer2."
#define MAFW_MPRIS_PROPERTY_RATE MAFW_BACKEND_PROPERTY_RATE
#define MAFW_MPRIS_PROPERTY_POSITION MAFW_BACKEND_PROPERTY_POSITION

#define MAFW_MPRIS_ERROR (mafw_mpris_error_quark ())
GQuark mafw_mpris_error_quark (void);

typedef enum {
  MAFW_MPRIS_ERROR_NO_PLAYER = 1, /* no player followed */
  MAFW_MPRIS_ERROR_NO_ITEM,       /* an object id the source does not know */
  MAFW_MPRIS_ERROR_NO_PROPERTY    /* a run-time property the renderer does not have */
} MafwMprisError;

typedef struct _MafwMprisBridge MafwMprisBridge;

/* A bridge on connection (a reference is taken), or on the session bus
 * when NULL; NULL with an error of G_IO_ERROR when there is no session
 * bus. player, when not NULL, pins the player: "vlc" or
 * "org.mpris.MediaPlayer2.vlc" follows org.mpris.MediaPlayer2.vlc and
 * org.mpris.MediaPlayer2.vlc.<instance> only. The bridge starts watching
 * at once; its extensions are not yet in the registry. */
MafwMprisBridge *mafw_mpris_bridge_new (GDBusConnection *connection, const gchar *player,
                                        GError **error);

/* Stops watching, takes the renderer and source out of the registry
 * (announced) and frees the bridge. A renderer or source still referenced
 * elsewhere answers from then on as a stopped player without tracks; a
 * position request still on the bus is answered with an error. NULL
 * accepted. */
void mafw_mpris_bridge_free (MafwMprisBridge *bridge);

/* The clock the bridge reads its times from and arms its waits on (the
 * demo player's kind; a manual one for tests), instead of GLib's monotonic
 * clock and timeouts; NULL: GLib's. Set it before any player appears; it
 * must outlive the bridge. */
void mafw_mpris_bridge_set_clock (MafwMprisBridge *bridge, MafwDemoClock *clock);

/* Adds the source, then the renderer, to the registry. FALSE when an
 * extension of the same uuid is there already. */
gboolean mafw_mpris_bridge_add_to_registry (MafwMprisBridge *bridge);

/* The bridge's extensions, borrowed. */
MafwRenderer *mafw_mpris_bridge_get_renderer (MafwMprisBridge *bridge);
MafwSource *mafw_mpris_bridge_get_source (MafwMprisBridge *bridge);

/* The bus name of the followed player (borrowed), or NULL. */
const gchar *mafw_mpris_bridge_get_player (MafwMprisBridge *bridge);
/* Called, at once, each time the bridge starts following another player
 * or none (name NULL); NULL callback: none. */
typedef void (*MafwMprisPlayerChanged) (MafwMprisBridge *bridge, const gchar *name,
                                        gpointer user_data);
void mafw_mpris_bridge_set_player_changed (MafwMprisBridge *bridge,
                                           MafwMprisPlayerChanged callback,
                                           gpointer user_data);

/* What the renderer presents now: the play state and the current track's
 * object id (borrowed; NULL when none), artist and title (borrowed; NULL
 * when the player gave none). */
MafwPlayState mafw_mpris_bridge_get_state (MafwMprisBridge *bridge);
const gchar *mafw_mpris_bridge_get_object_id (MafwMprisBridge *bridge);
const gchar *mafw_mpris_bridge_get_artist (MafwMprisBridge *bridge);
const gchar *mafw_mpris_bridge_get_title (MafwMprisBridge *bridge);

/* Controls of the followed player: the MPRIS2 methods Play, Pause, Stop,
 * Next, Previous and Seek (by whole seconds), sent without waiting for an
 * answer. FALSE when no player is followed. */
gboolean mafw_mpris_bridge_play (MafwMprisBridge *bridge);
gboolean mafw_mpris_bridge_pause (MafwMprisBridge *bridge);
gboolean mafw_mpris_bridge_stop (MafwMprisBridge *bridge);
gboolean mafw_mpris_bridge_next (MafwMprisBridge *bridge);
gboolean mafw_mpris_bridge_previous (MafwMprisBridge *bridge);
gboolean mafw_mpris_bridge_seek_by (MafwMprisBridge *bridge, gint seconds);

G_END_DECLS

#endif
