/* MafwRenderer: the request entry points count every request and hand it
 * to the backend's class methods; the signals are declared here. */
#include "mafw-private.h"

namespace {

// GObject zeroes these for each new renderer. They go up by one per request that passes the
// argument checks and are not reset here, so a test of one step compares the count before and
// after it.
struct MafwRendererPrivate {
  guint status_requests;
  guint position_requests;
  guint current_metadata_requests;
};

enum { SIGNAL_STATE_CHANGED, SIGNAL_MEDIA_CHANGED, SIGNAL_METADATA_CHANGED, N_SIGNALS };
guint signals[N_SIGNALS];

} // namespace

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (MafwRenderer, mafw_renderer, MAFW_TYPE_EXTENSION)

static MafwRendererPrivate *
renderer_private (MafwRenderer *self)
{
  return static_cast<MafwRendererPrivate *> (mafw_renderer_get_instance_private (self));
}

static void
mafw_renderer_class_init (MafwRendererClass *klass)
{
  // The struct offset makes the class member state_changed the default handler. With
  // G_SIGNAL_RUN_LAST it runs after handlers connected the normal way and before those connected
  // with "after".
  signals[SIGNAL_STATE_CHANGED] = g_signal_new (
      "state-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (MafwRendererClass, state_changed), nullptr, nullptr,
      g_cclosure_marshal_VOID__INT, G_TYPE_NONE, 1, G_TYPE_INT);
  // Carries an index and an object id. The null marshaller selects GLib's generic one, which copes
  // with this pair of arguments.
  signals[SIGNAL_MEDIA_CHANGED] = g_signal_new (
      "media-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (MafwRendererClass, media_changed), nullptr, nullptr, nullptr,
      G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_STRING);
  /* The device's framework sends a key's values as a GValueArray, a type
   * GLib keeps only for such old interfaces. */
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  signals[SIGNAL_METADATA_CHANGED] = g_signal_new (
      "metadata-changed", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (MafwRendererClass, metadata_changed), nullptr, nullptr, nullptr,
      G_TYPE_NONE, 2, G_TYPE_STRING, g_value_array_get_type ());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

static void
mafw_renderer_init (MafwRenderer *)
{
}

namespace {

// The caller owns the error and frees it once the answer call has returned. what is put into the
// message: "status" gives "This renderer does not answer status requests".
GError *
unsupported_error (const gchar *what)
{
  return g_error_new (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                      "This renderer does not answer %s requests", what);
}

} // namespace

extern "C" {

// The result comes through callback, not as a return value. The class method gets callback and
// user_data unchanged and has to answer them; a class without one is answered here with an error.
MAFW_EXPORT void
mafw_renderer_get_status (MafwRenderer *self, MafwRendererStatusCB callback, gpointer user_data)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (self) && callback != NULL);
  // Counted before the dispatch, so a request that ends in an error counts too, while one refused
  // by the check above does not.
  renderer_private (self)->status_requests++;
  MafwRendererClass *klass = MAFW_RENDERER_GET_CLASS (self);
  if (klass->get_status) {
    klass->get_status (self, callback, user_data);
  } else {
    GError *error = unsupported_error ("status");
    // Only the error matters here; index 0, Stopped and the null pointers merely fill the places
    // of a real status.
    mafw_backend_answer_status (self, callback, user_data, nullptr, 0,
                                Stopped, nullptr, error);
    g_error_free (error);
  }
}

// Works as mafw_renderer_get_status does, with its own counter. A backend may answer much later:
// the MPRIS renderer holds the question until it has read the player's Position and, while it
// plays, may wait for the next whole second.
MAFW_EXPORT void
mafw_renderer_get_position (MafwRenderer *self, MafwRendererPositionCB callback,
                            gpointer user_data)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (self) && callback != NULL);
  renderer_private (self)->position_requests++;
  MafwRendererClass *klass = MAFW_RENDERER_GET_CLASS (self);
  if (klass->get_position) {
    klass->get_position (self, callback, user_data);
  } else {
    // The position 0 sent along is a filler, so a callback must look at the error before it takes
    // 0 for the start of a track.
    GError *error = unsupported_error ("position");
    mafw_backend_answer_position (self, callback, user_data, 0, error);
    g_error_free (error);
  }
}

// The MPRIS renderer leaves this class method unset, so its requests are counted and then end in
// the error branch.
MAFW_EXPORT void
mafw_renderer_get_current_metadata (MafwRenderer *self, MafwRendererMetadataResultCB callback,
                                    gpointer user_data)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (self) && callback != NULL);
  renderer_private (self)->current_metadata_requests++;
  MafwRendererClass *klass = MAFW_RENDERER_GET_CLASS (self);
  if (klass->get_current_metadata) {
    klass->get_current_metadata (self, callback, user_data);
  } else {
    GError *error = unsupported_error ("current metadata");
    mafw_backend_answer_current_metadata (self, callback, user_data, nullptr, nullptr, error);
    g_error_free (error);
  }
}

// Wraps the one value in an array, since the signal carries a key's values that way; handlers get
// an array of length 1 from here.
MAFW_EXPORT void
mafw_backend_emit_metadata_changed (MafwRenderer *renderer, const gchar *name,
                                    const GValue *value)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer) && name != NULL && G_IS_VALUE (value));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GValueArray *values = g_value_array_new (1);
  // The append stores a copy, so the caller keeps its own value. g_signal_emit returns only after
  // the handlers have run, which is why the array can be freed right after it.
  g_value_array_append (values, value);
  g_signal_emit (renderer, signals[SIGNAL_METADATA_CHANGED], 0, name, values);
  g_value_array_free (values);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

MAFW_EXPORT void
mafw_backend_emit_state_changed (MafwRenderer *renderer, MafwPlayState state)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer));
  // The signal is declared with G_TYPE_INT and its arguments are read as varargs, so the enum is
  // passed as a gint to match.
  g_signal_emit (renderer, signals[SIGNAL_STATE_CHANGED], 0, static_cast<gint> (state));
}

// object_id may be null: the MPRIS bridge sends index -1 with a null id when there is no track,
// and index 0 with the id otherwise. It also repeats the signal for the same track after a seek,
// so handlers must not take it as proof of a new one.
MAFW_EXPORT void
mafw_backend_emit_media_changed (MafwRenderer *renderer, gint index, const gchar *object_id)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer));
  g_signal_emit (renderer, signals[SIGNAL_MEDIA_CHANGED], 0, index, object_id);
}

// The count covers the renderer's whole life. A failed check also gives 0, the same as a renderer
// that was not asked yet.
MAFW_EXPORT guint
mafw_control_get_status_requests (MafwRenderer *renderer)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_RENDERER (renderer), 0);
  return renderer_private (renderer)->status_requests;
}

MAFW_EXPORT guint
mafw_control_get_position_requests (MafwRenderer *renderer)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_RENDERER (renderer), 0);
  return renderer_private (renderer)->position_requests;
}

MAFW_EXPORT guint
mafw_control_get_current_metadata_requests (MafwRenderer *renderer)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_RENDERER (renderer), 0);
  return renderer_private (renderer)->current_metadata_requests;
}

} // extern "C"
