/* mafw_shared_init: attaches a registry to the shared framework. Within
 * the stand-in the extensions of "other processes" are those its backends
 * put into the registry; the outcome of the call is scripted through the
 * control header. */
#include "mafw-private.h"

extern "C" MAFW_EXPORT gboolean
mafw_shared_init (MafwRegistry *registry, GError **error)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_REGISTRY (registry), FALSE);
  PLATFORM_RETURN_VAL_IF_FAIL (error == NULL || *error == NULL, FALSE);
  return mafw_private_attach_shared (registry, error);
}
