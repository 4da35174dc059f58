/* MafwSource: a media source that knows the metadata of its items. The
 * items of a source are named by object ids of the form
 * "<source uuid>::<item part>". */
#ifndef MAFW_SOURCE_H
#define MAFW_SOURCE_H

#include <libmafw/mafw-extension.h>

G_BEGIN_DECLS

#define MAFW_TYPE_SOURCE (mafw_source_get_type ())
G_DECLARE_DERIVABLE_TYPE (MafwSource, mafw_source, MAFW, SOURCE, MafwExtension)

/* Answer to mafw_source_get_metadata for object_id. metadata is a table of
 * the keys the source knows (see <libmafw/mafw-metadata.h>), borrowed for
 * the call; when error is set it may be NULL. */
typedef void (*MafwSourceMetadataResultCb) (MafwSource *source, const gchar *object_id,
                                            GHashTable *metadata, gpointer user_data,
                                            const GError *error);

struct _MafwSourceClass {
  MafwExtensionClass parent_class;

  /* Backends answer through the helpers of <mafw-backend.h>. */
  void (*get_metadata) (MafwSource *self, const gchar *object_id,
                        const gchar *const *metadata_keys,
                        MafwSourceMetadataResultCb callback, gpointer user_data);

  gpointer padding[8];
};

/* Asks for the values of metadata_keys (NULL-terminated) of object_id;
 * callback is called once, later, from the main loop, with the same object
 * id. */
void mafw_source_get_metadata (MafwSource *self, const gchar *object_id,
                               const gchar *const *metadata_keys,
                               MafwSourceMetadataResultCb callback, gpointer user_data);

/* Splits "<uuid>::<item part>". Returns TRUE when objectid names a source
 * (a non-empty uuid followed by "::"); then *extension and *item, where
 * given, receive new copies of the two parts. On FALSE they are left
 * untouched. */
gboolean mafw_source_split_objectid (const gchar *objectid, gchar **extension, gchar **item);

/* The object id of the item at uri, as the framework's URI source names
 * it: "urisource::<uri>", newly allocated. */
gchar *mafw_source_create_objectid (const gchar *uri);

G_END_DECLS

#endif
