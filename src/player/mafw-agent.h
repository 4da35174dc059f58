/* MafwAgent: follows the media framework's "gstrenderer" renderer and
 * reports its play state and the current track's metadata through one
 * status callback. */
#ifndef CANTILO_MAFW_AGENT_H
#define CANTILO_MAFW_AGENT_H

#include <glib.h>
#include <libmafw/mafw.h>
#include "meta-data.h"
#include "mafw-item.h"

G_BEGIN_DECLS

typedef struct _CantiloController CantiloController;

/* status 1 (playing): meta_data and item are the current item's, borrowed;
 * they stay valid until the agent next replaces or releases the item.
 * status 0 (stopped) and 2 (paused): both NULL. */
typedef void (*MafwAgentStatusCallback) (int status, MetaData *meta_data, gpointer user_data,
                                         MafwItem *item);

typedef struct _MafwAgent {
  MafwItem *current_item;   /* owned; changed only with lock held for writing */
  MafwRegistry *registry;   /* borrowed */
  MafwRenderer *renderer;   /* one reference, or NULL */
  MafwAgentStatusCallback status_callback;
  gpointer user_data;       /* handed back to status_callback */
  GRWLock lock;             /* guards current_item and its metadata */
  gint last_state;          /* 0 stopped, 1 playing, 2 paused */
} MafwAgent;

MafwAgent *mafw_agent_new (void);
gboolean mafw_agent_init (MafwAgent *self, MafwAgentStatusCallback callback, gpointer user_data);
void mafw_agent_free (MafwAgent *self);

/* Worker threads. */
gint mafw_agent_get_state (MafwAgent *self);
MetaData *mafw_agent_get_current_meta_data (MafwAgent *self);

/* Main loop only. */
MetaData *mafw_agent_get_current_meta_data_no_lock (MafwAgent *self);
gboolean mafw_agent_get_current_position (MafwAgent *self, CantiloController *controller);
void mafw_agent_connect_renderer (MafwAgent *self);
void mafw_agent_disconnect_renderer (MafwAgent *self);
void mafw_agent_get_source (MafwAgent *self, const gchar *object_id);
/* How fast the track moves on against the clock: 1 at normal speed, more
 * or less when the player plays faster or slower, 0 when its clock stands
 * still; 1 for a renderer that does not say, and for a null agent. */
gdouble mafw_agent_get_rate (MafwAgent *self);
/* While a position answer is placed: TRUE when it came in milliseconds
 * (true at its arrival) rather than in whole seconds. */
gboolean mafw_agent_position_is_exact (MafwAgent *self);

/* Handlers of framework events; user_data is the agent, except for the
 * position answer, whose user_data is the controller. */
void mafw_callback_renderer_added (MafwRegistry *registry, GObject *renderer,
                                   gpointer user_data);
void mafw_callback_renderer_removed (MafwRegistry *registry, GObject *renderer,
                                     gpointer user_data);
void mafw_callback_renderer_state_changed (MafwRenderer *renderer, gint state,
                                           gpointer user_data);
void mafw_callback_renderer_media_changed (MafwRenderer *renderer, gint index,
                                           const gchar *object_id, gpointer user_data);
void mafw_callback_renderer_status (MafwRenderer *renderer, MafwPlaylist *playlist,
                                    guint index, MafwPlayState state, const gchar *object_id,
                                    gpointer user_data, const GError *error);
void mafw_callback_renderer_position (MafwRenderer *renderer, gint position,
                                      gpointer user_data, const GError *error);
/* The same for a position in milliseconds, from a renderer that tells it
 * so; user_data is the controller. */
void mafw_callback_renderer_position_ms (MafwRenderer *renderer, gint64 position_ms,
                                         gpointer user_data);
void mafw_callback_source_metadata_result (MafwSource *source, const gchar *object_id,
                                           GHashTable *metadata, gpointer user_data,
                                           const GError *error);
/* The renderer's own word on the media it plays: its "metadata-changed"
 * (one key, its values) and its answer to a current-metadata request.
 * They complete a source's answer that lacks the artist or the title. */
void mafw_callback_renderer_metadata_changed (MafwRenderer *renderer, const gchar *name,
                                              GValueArray *values, gpointer user_data);
/* A run-time property of the renderer changed: its "playback-rate" is
 * taken in. */
void mafw_callback_renderer_property_changed (MafwExtension *renderer, const gchar *name,
                                              const GValue *value, gpointer user_data);
void mafw_callback_renderer_current_metadata (MafwRenderer *renderer, const gchar *object_id,
                                              GHashTable *metadata, gpointer user_data,
                                              const GError *error);

G_END_DECLS

#endif
