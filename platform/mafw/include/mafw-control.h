/* Control of the media framework stand-in, for tests and hosts; the module
 * never includes this. Call everything here from the main thread.
 *
 * The scriptable backend provides renderers and sources whose state a test
 * sets directly. A scripted renderer answers a status request with the
 * play state, playlist index and object id it has when the request is
 * made, and a position request with its position then; a scripted source
 * answers a metadata request with the table set for the object id (an
 * empty table for an object id it was given nothing for). Answers arrive
 * later from the main loop, like every answer of the framework. */
#ifndef MAFW_CONTROL_H
#define MAFW_CONTROL_H

#include <libmafw/mafw.h>

G_BEGIN_DECLS

#define MAFW_CONTROL_ERROR (mafw_control_error_quark ())
GQuark mafw_control_error_quark (void);

typedef enum {
  MAFW_CONTROL_ERROR_FAILED = 1
} MafwControlError;

/* Back to the start: every extension is taken out of the registry without
 * being announced, pending answers are dropped, the registry is available
 * and mafw_shared_init succeeds, the shared-init count is 0. */
void mafw_control_reset (void);

/* While FALSE, mafw_registry_get_instance returns NULL. */
void mafw_control_set_registry_available (gboolean available);

/* NULL: mafw_shared_init succeeds; otherwise it fails with an error of
 * MAFW_CONTROL_ERROR carrying this message. */
void mafw_control_set_shared_init_error (const gchar *message);
guint mafw_control_get_shared_init_calls (void);

/* Answers scheduled and neither delivered nor dropped yet, over all
 * extensions. */
guint mafw_control_get_pending_answers (void);
/* Drops them: they are never delivered. */
void mafw_control_drop_pending_answers (void);

/* Adds the extension to the registry, emitting "renderer_added" or
 * "source_added"; removes it, emitting "renderer_removed" or
 * "source_removed". */
void mafw_control_add (gpointer extension);
void mafw_control_remove (gpointer extension);

/* Requests made on any renderer or source so far. */
guint mafw_control_get_status_requests (MafwRenderer *renderer);
guint mafw_control_get_position_requests (MafwRenderer *renderer);
guint mafw_control_get_current_metadata_requests (MafwRenderer *renderer);
guint mafw_control_get_metadata_requests (MafwSource *source);

/* Scripted renderers. A new one is stopped, at playlist index -1 without
 * an object id, at position 0, knowing no metadata; the caller holds one
 * reference and adds it to the registry with mafw_control_add. Like the
 * device's renderer, a scripted one answers a position request with an
 * error while it is stopped, and a current-metadata request with its
 * object id and the metadata it was given for it. */
MafwRenderer *mafw_control_renderer_new (const gchar *uuid);
gboolean mafw_control_is_scripted_renderer (gpointer object);

/* Sets the play state and emits "state-changed". */
void mafw_control_renderer_set_state (MafwRenderer *renderer, MafwPlayState state);
/* Sets the current item and emits "media-changed" (index -1: none, or a
 * single object outside a playlist). Another object id than the current
 * one forgets the metadata of the one before. */
void mafw_control_renderer_change_media (MafwRenderer *renderer, gint index,
                                         const gchar *object_id);
/* What the device's renderer does when it is told to play one object:
 * "media-changed" with index -1 and the object id, then "state-changed"
 * transitioning and playing. */
void mafw_control_renderer_play_object (MafwRenderer *renderer, const gchar *object_id);
/* Learns one value of the current media (kept for current-metadata
 * answers) and emits "metadata-changed" with it; a G_TYPE_VALUE of any
 * type, as the device's renderer sends gint64 durations. */
void mafw_control_renderer_set_metadata (MafwRenderer *renderer, const gchar *name,
                                         const GValue *value);
void mafw_control_renderer_fail_next_current_metadata (MafwRenderer *renderer,
                                                       const gchar *message);
void mafw_control_renderer_set_position (MafwRenderer *renderer, gint seconds);
/* The position to the millisecond (the whole seconds of position requests
 * follow it). */
void mafw_control_renderer_set_position_ms (MafwRenderer *renderer, gint64 ms);
/* Gives the renderer a "playback-rate" run-time property (a double; a new
 * renderer has none, as the device's) at this value, and emits
 * "property-changed" with it. With it the renderer also answers
 * "playback-position", the position in milliseconds (a gint64), with the
 * errors of a position request. */
void mafw_control_renderer_set_rate (MafwRenderer *renderer, gdouble rate);
/* The next status (position) request is answered with an error of
 * MAFW_CONTROL_ERROR carrying message; each further call for the position
 * while one is pending fails one more request after it. */
void mafw_control_renderer_fail_next_status (MafwRenderer *renderer, const gchar *message);
void mafw_control_renderer_fail_next_position (MafwRenderer *renderer, const gchar *message);

/* Scripted sources; the caller holds one reference. */
MafwSource *mafw_control_source_new (const gchar *uuid);
gboolean mafw_control_is_scripted_source (gpointer object);

/* The answer for object_id: the table (a reference is taken), or NULL to
 * forget it. */
void mafw_control_source_set_metadata (MafwSource *source, const gchar *object_id,
                                       GHashTable *metadata);
/* The same with a table of the four track keys; NULL strings and a
 * negative duration are left out of the table. */
void mafw_control_source_set_track (MafwSource *source, const gchar *object_id,
                                    const gchar *album, const gchar *artist,
                                    const gchar *title, gint duration);
void mafw_control_source_fail_next_metadata (MafwSource *source, const gchar *message);

/* The object id and keys of the last metadata request, borrowed; NULL
 * when none was made. */
const gchar *mafw_control_source_get_last_object_id (MafwSource *source);
const gchar *const *mafw_control_source_get_last_keys (MafwSource *source);

G_END_DECLS

#endif
