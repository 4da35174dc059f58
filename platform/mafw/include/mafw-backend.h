/* For the backends of the framework stand-in (the scriptable player, and
 * any other that provides renderers and sources); the module never
 * includes this. Everything here runs on the main thread.
 *
 * A backend answers requests through the helpers below: they copy the
 * answer and deliver it later from the main loop (an idle source of the
 * caller's thread-default main context), never inside the call. An answer
 * that is still pending can be dropped (mafw_control_drop_pending_answers);
 * it is then never delivered. */
#ifndef MAFW_BACKEND_H
#define MAFW_BACKEND_H

#include <libmafw/mafw.h>

G_BEGIN_DECLS

void mafw_backend_answer_status (MafwRenderer *renderer, MafwRendererStatusCB callback,
                                 gpointer user_data, MafwPlaylist *playlist, guint index,
                                 MafwPlayState state, const gchar *object_id,
                                 const GError *error);
void mafw_backend_answer_position (MafwRenderer *renderer, MafwRendererPositionCB callback,
                                   gpointer user_data, gint position, const GError *error);
/* metadata may be NULL (delivered as NULL); the answer holds a reference
 * until it is delivered or dropped. */
void mafw_backend_answer_current_metadata (MafwRenderer *renderer,
                                           MafwRendererMetadataResultCB callback,
                                           gpointer user_data, const gchar *object_id,
                                           GHashTable *metadata, const GError *error);
void mafw_backend_answer_metadata (MafwSource *source, MafwSourceMetadataResultCb callback,
                                   gpointer user_data, const gchar *object_id,
                                   GHashTable *metadata, const GError *error);

/* A run-time property's answer: value (copied; NULL with an error) is
 * delivered in a GValue of its own that the callback owns. */
void mafw_backend_answer_property (MafwExtension *extension, MafwExtensionPropertyCallback callback,
                                   gpointer user_data, const gchar *name, const GValue *value,
                                   const GError *error);

/* The playback clock a backend's renderer may offer beside the
 * framework's own requests, as run-time properties: how fast its track
 * moves on (a double, 1 at normal speed) and its position in milliseconds
 * (a gint64, true when the answer arrives). */
#define MAFW_BACKEND_PROPERTY_RATE "playback-rate"
#define MAFW_BACKEND_PROPERTY_POSITION "playback-position"

/* Answers of those properties (later, like every answer): the rate; the
 * position, or error when it is set. */
void mafw_backend_answer_rate (MafwExtension *renderer, MafwExtensionPropertyCallback callback,
                               gpointer user_data, gdouble rate);
void mafw_backend_answer_position_ms (MafwExtension *renderer,
                                      MafwExtensionPropertyCallback callback,
                                      gpointer user_data, gint64 position_ms,
                                      const GError *error);
/* "property-changed" of the rate, at once. */
void mafw_backend_emit_rate_changed (MafwExtension *renderer, gdouble rate);

/* "<uuid>::<item part>", newly allocated: the object id of an item of a
 * backend's own source. */
gchar *mafw_backend_create_objectid (const gchar *uuid, const gchar *item);

/* Emit the renderer signals, at once. */
void mafw_backend_emit_state_changed (MafwRenderer *renderer, MafwPlayState state);
void mafw_backend_emit_media_changed (MafwRenderer *renderer, gint index,
                                      const gchar *object_id);
/* "metadata-changed" for name with one value (copied into the signal's
 * value array). */
void mafw_backend_emit_metadata_changed (MafwRenderer *renderer, const gchar *name,
                                         const GValue *value);

G_END_DECLS

#endif
