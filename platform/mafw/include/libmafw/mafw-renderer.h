/* MafwRenderer: a playback renderer. It announces its play state with
 *
 *   void state_changed (MafwRenderer *renderer, gint state, gpointer user_data);
 *
 * on "state-changed", and the item it plays with
 *
 *   void media_changed (MafwRenderer *renderer, gint index,
 *                       const gchar *object_id, gpointer user_data);
 *
 * on "media-changed" (index -1 with an object id: a single object played
 * outside any playlist; index -1 and no object id: nothing to play), and
 * what it learns of the media it plays, one key at a time, with
 *
 *   void metadata_changed (MafwRenderer *renderer, const gchar *name,
 *                          GValueArray *values, gpointer user_data);
 *
 * on "metadata-changed" (values: the key's values, borrowed for the call;
 * "duration" a gint64 in seconds, "artist", "title" and "album" strings).
 * Status, position and the current media's metadata are asked for
 * asynchronously; every answer arrives later from the main loop, never
 * inside the request call. */
#ifndef MAFW_RENDERER_H
#define MAFW_RENDERER_H

#include <libmafw/mafw-extension.h>

G_BEGIN_DECLS

typedef enum {
  Stopped = 0,
  Playing = 1,
  Paused = 2,
  Transitioning = 3,
  _LastMafwPlayState
} MafwPlayState;

/* The renderer's play queue; opaque here. */
typedef struct _MafwPlaylist MafwPlaylist;

#define MAFW_TYPE_RENDERER (mafw_renderer_get_type ())
G_DECLARE_DERIVABLE_TYPE (MafwRenderer, mafw_renderer, MAFW, RENDERER, MafwExtension)

/* Answer to mafw_renderer_get_status. index is the position of the current
 * item in playlist; object_id and playlist may be NULL. When error is set
 * the other values mean nothing. Everything passed is borrowed for the
 * call. */
typedef void (*MafwRendererStatusCB) (MafwRenderer *renderer, MafwPlaylist *playlist,
                                      guint index, MafwPlayState state,
                                      const gchar *object_id, gpointer user_data,
                                      const GError *error);

/* Answer to mafw_renderer_get_position: the playback position in whole
 * seconds. */
typedef void (*MafwRendererPositionCB) (MafwRenderer *renderer, gint position,
                                        gpointer user_data, const GError *error);

/* Answer to mafw_renderer_get_current_metadata: the object id of the media
 * the renderer has (NULL for none) and the metadata it knows of it, a table
 * as <libmafw/mafw-metadata.h> reads it; both borrowed for the call. When
 * error is set the other values mean nothing. */
typedef void (*MafwRendererMetadataResultCB) (MafwRenderer *renderer, const gchar *object_id,
                                              GHashTable *metadata, gpointer user_data,
                                              const GError *error);

struct _MafwRendererClass {
  MafwExtensionClass parent_class;

  /* Backends answer through the helpers of <mafw-backend.h>. */
  void (*get_status) (MafwRenderer *self, MafwRendererStatusCB callback, gpointer user_data);
  void (*get_position) (MafwRenderer *self, MafwRendererPositionCB callback,
                        gpointer user_data);
  void (*get_current_metadata) (MafwRenderer *self, MafwRendererMetadataResultCB callback,
                                gpointer user_data);

  /* signals */
  void (*state_changed) (MafwRenderer *self, gint state);
  void (*media_changed) (MafwRenderer *self, gint index, const gchar *object_id);
  void (*metadata_changed) (MafwRenderer *self, const gchar *name, gpointer values);

  gpointer padding[6];
};

/* Asks for the renderer's status; callback is called once, later, from the
 * main loop. */
void mafw_renderer_get_status (MafwRenderer *self, MafwRendererStatusCB callback,
                               gpointer user_data);

/* Asks for the playback position; callback is called once, later, from the
 * main loop. A stopped renderer answers with an error. */
void mafw_renderer_get_position (MafwRenderer *self, MafwRendererPositionCB callback,
                                 gpointer user_data);

/* Asks for the metadata of the media the renderer has; callback is called
 * once, later, from the main loop. */
void mafw_renderer_get_current_metadata (MafwRenderer *self,
                                         MafwRendererMetadataResultCB callback,
                                         gpointer user_data);

G_END_DECLS

#endif
