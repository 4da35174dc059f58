/* The scriptable backend: a renderer and a source whose state tests set
 * through <mafw-control.h>. Answers are taken from the state at the time
 * of the request and delivered later from the main loop. */
#include "mafw-private.h"

namespace {

// Turns a pending message into an error and uses it up: GLib copies the text into the error, then
// the caller's field is freed and set to NULL, so the next request no longer finds it. *message
// must not be NULL, which is why callers test the field first. The caller owns the returned error.
GError *
scripted_error (gchar **message)
{
  GError *error = g_error_new_literal (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED, *message);
  g_clear_pointer (message, g_free);
  return error;
}

} // namespace

/* The scripted renderer. */

G_DECLARE_FINAL_TYPE (MafwScriptRenderer, mafw_script_renderer, MAFW, SCRIPT_RENDERER,
                      MafwRenderer)

struct _MafwScriptRenderer {
  // Must stay the first member, since GObject casts between the instance and its parent type by
  // sharing one address.
  MafwRenderer parent_instance;
  MafwPlayState state;
  // -1 until a media change sets it; the status answer casts it to guint, so -1 goes out as
  // G_MAXUINT.
  gint index;
  // Owned copy, NULL until the first media change and again after a change to NULL.
  gchar *object_id;
  gint position;
  // Both position setters write the two fields together, so whichever way a client asks it hears
  // of the same moment.
  gint64 position_ms; /* the same, in milliseconds */
  // Set from init until finalize. It is swapped for an empty table when object_id changes, so it
  // never describes an earlier object.
  GHashTable *metadata;  /* what it knows of object_id */
  gchar *status_error;   /* message of the next status answer's error */
  gchar *position_error; /* message of the next position answer's error */
  gchar *metadata_error; /* message of the next current-metadata answer's error */
  // Above zero only while position_error is set: it grows only when a message is already waiting,
  // and the message is put back each time the count drops.
  guint position_repeats; /* how many answers after that one fail too */
  gboolean has_rate;      /* it answers "playback-rate" */
  gdouble rate;
};

// Also defines mafw_script_renderer_parent_class, which finalize below needs to chain up.
G_DEFINE_TYPE (MafwScriptRenderer, mafw_script_renderer, MAFW_TYPE_RENDERER)

static void
mafw_script_renderer_finalize (GObject *object)
{
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (object);
  g_free (self->object_id);
  mafw_metadata_release (self->metadata);
  g_free (self->status_error);
  g_free (self->position_error);
  g_free (self->metadata_error);
  G_OBJECT_CLASS (mafw_script_renderer_parent_class)->finalize (object);
}

// The scripted error is used up by this one answer. State, index and object id are passed along
// even when there is an error. The error still belongs to this function after the call, so it is
// freed here.
static void
script_renderer_get_status (MafwRenderer *renderer, MafwRendererStatusCB callback,
                            gpointer user_data)
{
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  GError *error = self->status_error ? scripted_error (&self->status_error) : nullptr;
  mafw_backend_answer_status (renderer, callback, user_data, nullptr,
                              static_cast<guint> (self->index), self->state, self->object_id,
                              error);
  if (error)
    g_error_free (error);
}

/* The error of the next position answer (of either kind), or NULL. */
static GError *
position_error (MafwScriptRenderer *self)
{
  // The copy has to be taken before scripted_error frees the message. With "a" waiting and
  // position_repeats at 2, the first answer fails and leaves 1, the second leaves 0, the third
  // fails with no copy made and clears the field, and the fourth is normal.
  gchar *again = self->position_repeats ? g_strdup (self->position_error) : nullptr;
  GError *error = self->position_error ? scripted_error (&self->position_error) : nullptr;
  if (again) {
    self->position_error = again;
    self->position_repeats--;
  }
  /* As the device's renderer: there is no position while stopped. */
  if (!error && self->state == Stopped)
    error = g_error_new_literal (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                                 "Get position: operation not allowed in Stopped state");
  // A scripted error wins over the one for the stopped state, and is used up even while stopped.
  return error;
}

// Shares position_error with the millisecond property below, so a scripted failure hits whichever
// of the two is asked first.
static void
script_renderer_get_position (MafwRenderer *renderer, MafwRendererPositionCB callback,
                              gpointer user_data)
{
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  GError *error = position_error (self);
  mafw_backend_answer_position (renderer, callback, user_data, self->position, error);
  if (error)
    g_error_free (error);
}

// The error path returns early with neither object id nor metadata. Otherwise the renderer's own
// id and table are passed, and it goes on owning both.
static void
script_renderer_get_current_metadata (MafwRenderer *renderer,
                                      MafwRendererMetadataResultCB callback, gpointer user_data)
{
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  if (self->metadata_error) {
    GError *error = scripted_error (&self->metadata_error);
    mafw_backend_answer_current_metadata (renderer, callback, user_data, nullptr, nullptr, error);
    g_error_free (error);
    return;
  }
  mafw_backend_answer_current_metadata (renderer, callback, user_data, self->object_id,
                                        self->metadata, nullptr);
}

/* Like the device's renderer, one without a rate set has no such
 * property. */
static void
script_renderer_get_extension_property (MafwExtension *extension, const gchar *name,
                                        MafwExtensionPropertyCallback cb, gpointer udata)
{
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (extension);
  if (self->has_rate && g_strcmp0 (name, MAFW_BACKEND_PROPERTY_POSITION) == 0) {
    GError *error = position_error (self);
    mafw_backend_answer_position_ms (extension, cb, udata, self->position_ms, error);
    if (error)
      g_error_free (error);
    return;
  }
  // Reached for the position property too when no rate is set. That refusal leaves a scripted
  // position error waiting, because position_error was not called.
  if (!self->has_rate || g_strcmp0 (name, MAFW_BACKEND_PROPERTY_RATE) != 0) {
    GError *error = g_error_new (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                                 "Unsupported property %s", name);
    mafw_backend_answer_property (extension, cb, udata, name, nullptr, error);
    g_error_free (error);
    return;
  }
  mafw_backend_answer_rate (extension, cb, udata, self->rate);
}

static void
mafw_script_renderer_class_init (MafwScriptRendererClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = mafw_script_renderer_finalize;
  MAFW_EXTENSION_CLASS (klass)->get_extension_property = script_renderer_get_extension_property;
  MafwRendererClass *renderer_class = MAFW_RENDERER_CLASS (klass);
  renderer_class->get_status = script_renderer_get_status;
  renderer_class->get_position = script_renderer_get_position;
  renderer_class->get_current_metadata = script_renderer_get_current_metadata;
}

// GObject hands over zeroed memory, so the strings start as NULL, has_rate as FALSE and the
// positions as 0. Only what differs from zero, or must not depend on it, is set here.
static void
mafw_script_renderer_init (MafwScriptRenderer *self)
{
  self->state = Stopped;
  self->index = -1;
  self->metadata = mafw_metadata_new ();
}

/* The scripted source. */

G_DECLARE_FINAL_TYPE (MafwScriptSource, mafw_script_source, MAFW, SCRIPT_SOURCE, MafwSource)

struct _MafwScriptSource {
  MafwSource parent_instance;
  // Owns its keys as copies. The tables are shared with whoever set them, not copied.
  GHashTable *answers;   /* object id -> metadata table (one reference) */
  gchar *metadata_error; /* message of the next answer's error */
  // This and last_keys are owned copies of the latest request, NULL before the first one.
  gchar *last_object_id;
  gchar **last_keys;
};

G_DEFINE_TYPE (MafwScriptSource, mafw_script_source, MAFW_TYPE_SOURCE)

static void
mafw_script_source_finalize (GObject *object)
{
  MafwScriptSource *self = MAFW_SCRIPT_SOURCE (object);
  g_hash_table_unref (self->answers);
  g_free (self->metadata_error);
  g_free (self->last_object_id);
  g_strfreev (self->last_keys);
  G_OBJECT_CLASS (mafw_script_source_parent_class)->finalize (object);
}

// Records the request before looking for a scripted error, so a request that fails can still be
// seen through the last-request getters. A scripted error is answered without a table and then
// forgotten.
static void
script_source_get_metadata (MafwSource *source, const gchar *object_id,
                            const gchar *const *metadata_keys,
                            MafwSourceMetadataResultCb callback, gpointer user_data)
{
  MafwScriptSource *self = MAFW_SCRIPT_SOURCE (source);
  g_free (self->last_object_id);
  self->last_object_id = g_strdup (object_id);
  g_strfreev (self->last_keys);
  self->last_keys = g_strdupv (const_cast<gchar **> (metadata_keys));

  if (self->metadata_error) {
    GError *error = scripted_error (&self->metadata_error);
    mafw_backend_answer_metadata (source, callback, user_data, object_id, nullptr, error);
    g_error_free (error);
    return;
  }

  /* Only the keys asked for go into the answer. */
  GHashTable *answer = mafw_metadata_new ();
  // NULL for an object without an answer set; the loop then does not run and the caller gets an
  // empty table, not an error.
  auto *known = static_cast<GHashTable *> (g_hash_table_lookup (self->answers, object_id));
  // Asked for title and album when only title is stored, the answer holds title alone. Each value
  // of a key is added in its stored order, so a key with two values has two in the answer.
  for (const gchar *const *key = metadata_keys; known && *key; key++) {
    gpointer stored = g_hash_table_lookup (known, *key);
    guint n = mafw_metadata_nvalues (stored);
    auto *values = static_cast<GPtrArray *> (stored);
    for (guint i = 0; i < n; i++)
      mafw_metadata_add_val (answer, *key, static_cast<GValue *> (g_ptr_array_index (values, i)));
  }
  mafw_backend_answer_metadata (source, callback, user_data, object_id, answer, nullptr);
  mafw_metadata_release (answer);
}

static void
mafw_script_source_class_init (MafwScriptSourceClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = mafw_script_source_finalize;
  MAFW_SOURCE_CLASS (klass)->get_metadata = script_source_get_metadata;
}

// The table frees its own key copies and drops one reference on each metadata table when an entry
// is replaced or removed, so the setters need no clean-up of old answers.
static void
mafw_script_source_init (MafwScriptSource *self)
{
  self->answers = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                         reinterpret_cast<GDestroyNotify> (g_hash_table_unref));
}

extern "C" {

MAFW_EXPORT MafwRenderer *
mafw_control_renderer_new (const gchar *uuid)
{
  PLATFORM_RETURN_VAL_IF_FAIL (uuid != NULL, NULL);
  return MAFW_RENDERER (g_object_new (mafw_script_renderer_get_type (), "uuid", uuid, nullptr));
}

// FALSE for NULL or for an object of another type, so it may be asked of anything that is NULL or
// a GObject.
MAFW_EXPORT gboolean
mafw_control_is_scripted_renderer (gpointer object)
{
  return MAFW_IS_SCRIPT_RENDERER (object);
}

// The state is stored before the signal, so a listener that asks for the status in reply gets the
// new one. The signal goes out even if the state is the same as before.
MAFW_EXPORT void
mafw_control_renderer_set_state (MafwRenderer *renderer, MafwPlayState state)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer));
  MAFW_SCRIPT_RENDERER (renderer)->state = state;
  mafw_backend_emit_state_changed (renderer, state);
}

MAFW_EXPORT void
mafw_control_renderer_change_media (MafwRenderer *renderer, gint index, const gchar *object_id)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer));
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  self->index = index;
  // Compared before the old id is freed. The same id again, or NULL after NULL, keeps the metadata
  // learnt so far; a different id drops it. The media change is announced in both cases.
  if (g_strcmp0 (self->object_id, object_id) != 0) {
    mafw_metadata_release (self->metadata);
    self->metadata = mafw_metadata_new ();
  }
  g_free (self->object_id);
  self->object_id = g_strdup (object_id);
  mafw_backend_emit_media_changed (renderer, index, object_id);
}

// Listeners see a media change with index -1, then Transitioning, then Playing. Metadata set for a
// different object beforehand is lost, so set it after this call.
MAFW_EXPORT void
mafw_control_renderer_play_object (MafwRenderer *renderer, const gchar *object_id)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer) && object_id != NULL);
  mafw_control_renderer_change_media (renderer, -1, object_id);
  mafw_control_renderer_set_state (renderer, Transitioning);
  mafw_control_renderer_set_state (renderer, Playing);
}

// The value is kept for later current-metadata answers as well as announced now. It belongs to the
// current object and goes when the object id changes.
MAFW_EXPORT void
mafw_control_renderer_set_metadata (MafwRenderer *renderer, const gchar *name,
                                    const GValue *value)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer) && name != NULL &&
                           G_IS_VALUE (value));
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  /* A key learnt again replaces what was known of it. */
  g_hash_table_remove (self->metadata, name);
  mafw_metadata_add_val (self->metadata, name, value);
  mafw_backend_emit_metadata_changed (renderer, name, value);
}

// A second call before the answer replaces the message, so just one answer fails; position
// failures add up instead.
MAFW_EXPORT void
mafw_control_renderer_fail_next_current_metadata (MafwRenderer *renderer, const gchar *message)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer) && message != NULL);
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  g_free (self->metadata_error);
  self->metadata_error = g_strdup (message);
}

MAFW_EXPORT void
mafw_control_renderer_set_position (MafwRenderer *renderer, gint seconds)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer));
  MAFW_SCRIPT_RENDERER (renderer)->position = seconds;
  // Widened before multiplying: 3000000 seconds is 3000000000 ms, more than a gint holds.
  MAFW_SCRIPT_RENDERER (renderer)->position_ms = gint64 (seconds) * 1000;
}

MAFW_EXPORT void
mafw_control_renderer_set_position_ms (MafwRenderer *renderer, gint64 ms)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer));
  // Whole seconds, cut towards zero: 1999 ms gives 1 and -1500 ms gives -1. The clamp keeps a huge
  // value within gint, while position_ms keeps it in full.
  MAFW_SCRIPT_RENDERER (renderer)->position = gint (CLAMP (ms / 1000, G_MININT, G_MAXINT));
  MAFW_SCRIPT_RENDERER (renderer)->position_ms = ms;
}

// The first call also makes the renderer answer the rate and millisecond position properties,
// which it refuses until then. Nothing here turns that off again.
MAFW_EXPORT void
mafw_control_renderer_set_rate (MafwRenderer *renderer, gdouble rate)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer));
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  self->has_rate = TRUE;
  self->rate = rate;
  mafw_backend_emit_rate_changed (MAFW_EXTENSION (renderer), rate);
}

MAFW_EXPORT void
mafw_control_renderer_fail_next_status (MafwRenderer *renderer, const gchar *message)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer) && message != NULL);
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  g_free (self->status_error);
  self->status_error = g_strdup (message);
}

// Calls add up: three calls before any answer make the next three position answers fail. While a
// message is waiting only the count grows, so all of them carry the text of the first call.
MAFW_EXPORT void
mafw_control_renderer_fail_next_position (MafwRenderer *renderer, const gchar *message)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_RENDERER (renderer) && message != NULL);
  MafwScriptRenderer *self = MAFW_SCRIPT_RENDERER (renderer);
  if (self->position_error) {
    self->position_repeats++;
    return;
  }
  self->position_error = g_strdup (message);
}

MAFW_EXPORT MafwSource *
mafw_control_source_new (const gchar *uuid)
{
  PLATFORM_RETURN_VAL_IF_FAIL (uuid != NULL, NULL);
  return MAFW_SOURCE (g_object_new (mafw_script_source_get_type (), "uuid", uuid, nullptr));
}

MAFW_EXPORT gboolean
mafw_control_is_scripted_source (gpointer object)
{
  return MAFW_IS_SCRIPT_SOURCE (object);
}

// Takes a reference, not a copy, so later changes to the table by its owner show in later answers.
// A NULL table removes the entry, and the object then answers with empty metadata.
MAFW_EXPORT void
mafw_control_source_set_metadata (MafwSource *source, const gchar *object_id,
                                  GHashTable *metadata)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_SOURCE (source) && object_id != NULL);
  MafwScriptSource *self = MAFW_SCRIPT_SOURCE (source);
  if (metadata)
    g_hash_table_replace (self->answers, g_strdup (object_id), g_hash_table_ref (metadata));
  else
    g_hash_table_remove (self->answers, object_id);
}

// Builds a fresh table, so it replaces the whole earlier answer: a NULL text or negative duration
// leaves that key out rather than keeping its old value. A duration of 0 is stored.
MAFW_EXPORT void
mafw_control_source_set_track (MafwSource *source, const gchar *object_id, const gchar *album,
                               const gchar *artist, const gchar *title, gint duration)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_SOURCE (source) && object_id != NULL);
  GHashTable *metadata = mafw_metadata_new ();
  if (title)
    mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_TITLE, title);
  if (artist)
    mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_ARTIST, artist);
  if (album)
    mafw_metadata_add_str (metadata, MAFW_METADATA_KEY_ALBUM, album);
  if (duration >= 0)
    mafw_metadata_add_int (metadata, MAFW_METADATA_KEY_DURATION, duration);
  mafw_control_source_set_metadata (source, object_id, metadata);
  // Drops only the reference made here; the source holds its own from the call above.
  mafw_metadata_release (metadata);
}

MAFW_EXPORT void
mafw_control_source_fail_next_metadata (MafwSource *source, const gchar *message)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SCRIPT_SOURCE (source) && message != NULL);
  MafwScriptSource *self = MAFW_SCRIPT_SOURCE (source);
  g_free (self->metadata_error);
  self->metadata_error = g_strdup (message);
}

// The string belongs to the source and lasts until the next metadata request or the end of the
// source, so copy it to keep it longer.
MAFW_EXPORT const gchar *
mafw_control_source_get_last_object_id (MafwSource *source)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_SCRIPT_SOURCE (source), NULL);
  return MAFW_SCRIPT_SOURCE (source)->last_object_id;
}

// Borrowed in the same way as the last object id, and replaced together with it at each request.
MAFW_EXPORT const gchar *const *
mafw_control_source_get_last_keys (MafwSource *source)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_SCRIPT_SOURCE (source), NULL);
  return MAFW_SCRIPT_SOURCE (source)->last_keys;
}

} // extern "C"
