/* MafwSource: the metadata request entry point, and object ids. */
#include "mafw-private.h"

#include <cstring>

namespace {

// Counts per source, from zero, the requests that passed the argument checks.
struct MafwSourcePrivate {
  guint metadata_requests;
};

const char SEPARATOR[] = "::";

} // namespace

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (MafwSource, mafw_source, MAFW_TYPE_EXTENSION)

static MafwSourcePrivate *
source_private (MafwSource *self)
{
  return static_cast<MafwSourcePrivate *> (mafw_source_get_instance_private (self));
}

static void
mafw_source_class_init (MafwSourceClass *)
{
}

static void
mafw_source_init (MafwSource *)
{
}

extern "C" {

// metadata_keys is a null-terminated array of key names. The answer goes to callback, from the
// class method if there is one and otherwise as an error made here.
MAFW_EXPORT void
mafw_source_get_metadata (MafwSource *self, const gchar *object_id,
                          const gchar *const *metadata_keys,
                          MafwSourceMetadataResultCb callback, gpointer user_data)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_SOURCE (self) && object_id != NULL &&
                           metadata_keys != NULL && callback != NULL);
  source_private (self)->metadata_requests++;
  MafwSourceClass *klass = MAFW_SOURCE_GET_CLASS (self);
  if (klass->get_metadata) {
    klass->get_metadata (self, object_id, metadata_keys, callback, user_data);
  } else {
    GError *error = g_error_new (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                                 "This source does not answer metadata requests");
    // The object id goes back with the error, so that the caller can tell which of its requests
    // failed.
    mafw_backend_answer_metadata (self, callback, user_data, object_id, nullptr, error);
    g_error_free (error);
  }
}

// Cuts at the first separator, so the item may hold further ones: "a::b::c" gives "a" and "b::c".
// Either output may be NULL if not wanted; the strings given are new and the caller frees them. On
// FALSE the outputs are left untouched, so callers must not read them then.
MAFW_EXPORT gboolean
mafw_source_split_objectid (const gchar *objectid, gchar **extension, gchar **item)
{
  PLATFORM_RETURN_VAL_IF_FAIL (objectid != NULL, FALSE);
  const gchar *sep = strstr (objectid, SEPARATOR);
  // An id without a separator, or with nothing before it as in "::x", is refused. An empty item is
  // accepted: "a::" gives "a" and "".
  if (!sep || sep == objectid)
    return FALSE;
  if (extension)
    *extension = g_strndup (objectid, static_cast<gsize> (sep - objectid));
  if (item)
    *item = g_strdup (sep + strlen (SEPARATOR));
  return TRUE;
}

// "x" becomes "urisource::x", which mafw_source_split_objectid takes apart again. The caller frees
// the result.
MAFW_EXPORT gchar *
mafw_source_create_objectid (const gchar *uri)
{
  PLATFORM_RETURN_VAL_IF_FAIL (uri != NULL, NULL);
  return g_strconcat ("urisource", SEPARATOR, uri, nullptr);
}

MAFW_EXPORT gchar *
mafw_backend_create_objectid (const gchar *uuid, const gchar *item)
{
  // An empty uuid would give an id that mafw_source_split_objectid refuses. For the two to be
  // inverses the uuid must also hold no "::", as the split is made at the first one.
  PLATFORM_RETURN_VAL_IF_FAIL (uuid != NULL && *uuid != '\0' && item != NULL, NULL);
  return g_strconcat (uuid, SEPARATOR, item, nullptr);
}

MAFW_EXPORT guint
mafw_control_get_metadata_requests (MafwSource *source)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_SOURCE (source), 0);
  return source_private (source)->metadata_requests;
}

} // extern "C"
