/* The control of the stand-in as a whole: availability of the registry,
 * the outcome of mafw_shared_init, pending answers, reset. */
#include "mafw-private.h"

namespace {

/* Main thread only. */
gchar *shared_error;
guint shared_calls;

} // namespace

namespace mafw {

void
shared_reset ()
{
  g_clear_pointer (&shared_error, g_free);
  shared_calls = 0;
}

} // namespace mafw

extern "C" {

MAFW_EXPORT GQuark
mafw_control_error_quark (void)
{
  return g_quark_from_static_string ("mafw-control-error-quark");
}

MAFW_EXPORT gboolean
mafw_private_attach_shared (MafwRegistry *registry, GError **error)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_REGISTRY (registry), FALSE);
  // Counted before the error is looked at, so failed attempts count as well.
  shared_calls++;
  if (shared_error) {
    g_set_error_literal (error, MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED, shared_error);
    return FALSE;
  }
  return TRUE;
}

MAFW_EXPORT void
mafw_control_reset (void)
{
  // Callbacks of questions asked before the reset do not run after it, and the references their
  // answers held are released.
  mafw::drop_pending_answers ();
  mafw::registry_clear ();
  mafw::registry_set_available (true);
  mafw::shared_reset ();
}

MAFW_EXPORT void
mafw_control_set_registry_available (gboolean available)
{
  // Turns any non-zero gboolean into true.
  mafw::registry_set_available (available != FALSE);
}

MAFW_EXPORT void
mafw_control_set_shared_init_error (const gchar *message)
{
  g_free (shared_error);
  // The message is copied and makes each later mafw_private_attach_shared fail until it is
  // replaced or reset. NULL takes the error away, since g_strdup gives NULL for it.
  shared_error = g_strdup (message);
}

MAFW_EXPORT guint
mafw_control_get_shared_init_calls (void)
{
  return shared_calls;
}

MAFW_EXPORT guint
mafw_control_get_pending_answers (void)
{
  return mafw::pending_answers ();
}

MAFW_EXPORT void
mafw_control_drop_pending_answers (void)
{
  mafw::drop_pending_answers ();
}

MAFW_EXPORT void
mafw_control_add (gpointer extension)
{
  // Other kinds of extension are refused here, while mafw_control_remove takes any extension.
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (extension) || MAFW_IS_SOURCE (extension));
  mafw_registry_add_extension (mafw::registry_singleton (), MAFW_EXTENSION (extension));
}

MAFW_EXPORT void
mafw_control_remove (gpointer extension)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_EXTENSION (extension));
  mafw_registry_remove_extension (mafw::registry_singleton (), MAFW_EXTENSION (extension));
}

} // extern "C"

namespace mafw {

bool
registry_add_pair (MafwSource *source, const char *source_uuid, MafwRenderer *renderer,
                   const char *renderer_uuid)
{
  mafw_control_add (source);
  mafw_control_add (renderer);
  MafwRegistry *registry = registry_singleton ();
  // The result comes from looking both uuids up again: it is false if either leads to no object or
  // to a different one. The pair is not taken out again in that case.
  return mafw_registry_get_extension_by_uuid (registry, source_uuid) == MAFW_EXTENSION (source) &&
         mafw_registry_get_extension_by_uuid (registry, renderer_uuid) == MAFW_EXTENSION (renderer);
}

} // namespace mafw
