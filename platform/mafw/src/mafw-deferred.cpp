/* Answers travel to the main loop as idle sources. Each pending answer is
 * kept in a list so that it can be dropped before it is delivered. */
#include "mafw-private.h"

#include <list>

namespace {

// Turns backend answers into calls made later from the main loop, so that a callback never runs
// inside the call that asked. The answer functions copy or reference what they are given, pack it
// into a closure and pass that to defer, which attaches an idle source and records it in the
// pending list. An entry leaves the list either when dispatch runs it or when drop_pending_answers
// discards it, and both free it. user_data is carried as a bare pointer, so it must stay valid
// until one of the two has happened.
struct Pending {
  std::function<void ()> fn;
  // One reference of our own besides the main context's, so that the source can still be destroyed
  // when answers are dropped.
  GSource *source;
};

/* Main thread only. */
std::list<Pending *> pending;

gboolean
dispatch (gpointer data)
{
  auto *p = static_cast<Pending *> (data);
  pending.remove (p);
  // The closure is moved out and the entry freed before the call. The callback may ask again or
  // drop all pending answers, and must not find this entry in the list.
  std::function<void ()> fn = std::move (p->fn);
  g_source_unref (p->source);
  delete p;
  fn ();
  return G_SOURCE_REMOVE;
}

} // namespace

namespace mafw {

void
defer (std::function<void ()> fn)
{
  auto *p = new Pending{std::move (fn), g_idle_source_new ()};
  g_source_set_callback (p->source, dispatch, p, nullptr);
  g_source_set_name (p->source, "mafw answer");
  // The answer arrives in the main loop of the caller's thread-default context. The source keeps
  // its attachment after this reference is returned.
  GMainContext *context = g_main_context_ref_thread_default ();
  g_source_attach (p->source, context);
  g_main_context_unref (context);
  pending.push_back (p);
}

guint
pending_answers ()
{
  return static_cast<guint> (pending.size ());
}

void
drop_pending_answers ()
{
  // The list is emptied before any closure is destroyed: that may release the last reference to an
  // object, and code run by its disposal then finds a consistent list.
  std::list<Pending *> dropped;
  dropped.swap (pending);
  for (Pending *p : dropped) {
    // Without this the main loop would still call dispatch with a deleted entry.
    g_source_destroy (p->source);
    g_source_unref (p->source);
    delete p;
  }
}

} // namespace mafw

namespace {

/* Copyable holders for what an answer carries. */
std::shared_ptr<void>
hold_object (gpointer object)
{
  // Keeps the object alive until the answer is delivered or dropped.
  return std::shared_ptr<void> (g_object_ref (object), g_object_unref);
}

std::shared_ptr<GError>
hold_error (const GError *error)
{
  // An empty holder gives NULL back, so the callback sees no error.
  if (!error)
    return nullptr;
  return std::shared_ptr<GError> (g_error_copy (error), g_error_free);
}

std::shared_ptr<gchar>
hold_string (const gchar *str)
{
  if (!str)
    return nullptr;
  return std::shared_ptr<gchar> (g_strdup (str), g_free);
}

/* A metadata answer from a source or a renderer, later from the main
 * loop: both callbacks take the object, its id, the table, the caller's
 * data and the error. */
template <typename Object, typename Callback>
void
defer_metadata_answer (Object *object, Callback callback, gpointer user_data,
                       const gchar *object_id, GHashTable *metadata, const GError *error)
{
  auto ref = hold_object (object);
  auto id = hold_string (object_id);
  auto err = hold_error (error);
  std::shared_ptr<GHashTable> table;
  // The table is shared, not copied: a change made after this call would show in the answer.
  if (metadata)
    table = std::shared_ptr<GHashTable> (g_hash_table_ref (metadata), g_hash_table_unref);
  mafw::defer ([=] () {
    // The id, table and error belong to the closure and last only for the call; a callback that
    // keeps them takes copies or references.
    callback (static_cast<Object *> (ref.get ()), id.get (), table.get (), user_data, err.get ());
  });
}

} // namespace

extern "C" {

MAFW_EXPORT void
mafw_backend_answer_status (MafwRenderer *renderer, MafwRendererStatusCB callback,
                            gpointer user_data, MafwPlaylist *playlist, guint index,
                            MafwPlayState state, const gchar *object_id,
                            const GError *error)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer) && callback != NULL);
  auto ref = hold_object (renderer);
  auto id = hold_string (object_id);
  auto err = hold_error (error);
  mafw::defer ([=] () {
    // playlist is passed on as it came, without a reference, so the caller keeps it alive until
    // delivery.
    callback (static_cast<MafwRenderer *> (ref.get ()), playlist, index, state, id.get (),
              user_data, err.get ());
  });
}

MAFW_EXPORT void
mafw_backend_answer_position (MafwRenderer *renderer, MafwRendererPositionCB callback,
                              gpointer user_data, gint position, const GError *error)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer) && callback != NULL);
  auto ref = hold_object (renderer);
  auto err = hold_error (error);
  mafw::defer ([=] () {
    callback (static_cast<MafwRenderer *> (ref.get ()), position, user_data, err.get ());
  });
}

MAFW_EXPORT void
mafw_backend_answer_metadata (MafwSource *source, MafwSourceMetadataResultCb callback,
                              gpointer user_data, const gchar *object_id,
                              GHashTable *metadata, const GError *error)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SOURCE (source) && callback != NULL);
  defer_metadata_answer (source, callback, user_data, object_id, metadata, error);
}

MAFW_EXPORT void
mafw_backend_answer_current_metadata (MafwRenderer *renderer,
                                      MafwRendererMetadataResultCB callback, gpointer user_data,
                                      const gchar *object_id, GHashTable *metadata,
                                      const GError *error)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (renderer) && callback != NULL);
  defer_metadata_answer (renderer, callback, user_data, object_id, metadata, error);
}

MAFW_EXPORT void
mafw_backend_answer_property (MafwExtension *extension, MafwExtensionPropertyCallback callback,
                              gpointer user_data, const gchar *name, const GValue *value,
                              const GError *error)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_EXTENSION (extension) && callback != NULL && name != NULL);
  PLATFORM_RETURN_IF_FAIL (value == NULL || G_IS_VALUE (value));
  auto ref = hold_object (extension);
  auto prop = hold_string (name);
  auto err = hold_error (error);
  std::shared_ptr<GValue> copy;
  if (value) {
    // The value must start zeroed for g_value_init. The deleter unsets it before freeing it, which
    // releases a string or object it holds.
    copy = std::shared_ptr<GValue> (g_new0 (GValue, 1), [] (GValue *v) {
      g_value_unset (v);
      g_free (v);
    });
    g_value_init (copy.get (), G_VALUE_TYPE (value));
    g_value_copy (value, copy.get ());
  }
  mafw::defer ([=] () {
    /* The callback owns the value it is given. */
    GValue *given = nullptr;
    // A second copy, because the closure's own is freed with the closure. Without a value the
    // callback gets NULL.
    if (copy) {
      given = g_new0 (GValue, 1);
      g_value_init (given, G_VALUE_TYPE (copy.get ()));
      g_value_copy (copy.get (), given);
    }
    callback (static_cast<MafwExtension *> (ref.get ()), prop.get (), given, user_data,
              err.get ());
  });
}

MAFW_EXPORT void
mafw_backend_answer_rate (MafwExtension *renderer, MafwExtensionPropertyCallback callback,
                          gpointer user_data, gdouble rate)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_DOUBLE);
  g_value_set_double (&value, rate);
  mafw_backend_answer_property (renderer, callback, user_data, MAFW_BACKEND_PROPERTY_RATE, &value,
                                nullptr);
  // The answer made its own copy, so the local value can be unset before delivery.
  g_value_unset (&value);
}

MAFW_EXPORT void
mafw_backend_answer_position_ms (MafwExtension *renderer, MafwExtensionPropertyCallback callback,
                                 gpointer user_data, gint64 position_ms, const GError *error)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_INT64);
  g_value_set_int64 (&value, position_ms);
  // An answer with an error carries no value, whatever position_ms says.
  mafw_backend_answer_property (renderer, callback, user_data, MAFW_BACKEND_PROPERTY_POSITION,
                                error ? nullptr : &value, error);
  g_value_unset (&value);
}

MAFW_EXPORT void
mafw_backend_emit_rate_changed (MafwExtension *renderer, gdouble rate)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_DOUBLE);
  g_value_set_double (&value, rate);
  // Emitted directly and not through defer, so it is not among the pending answers and cannot be
  // dropped.
  mafw_extension_emit_property_changed (renderer, MAFW_BACKEND_PROPERTY_RATE, &value);
  g_value_unset (&value);
}

} // extern "C"
