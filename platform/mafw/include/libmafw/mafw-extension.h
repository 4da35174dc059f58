/* MafwExtension: the common base of renderers and sources. Every extension
 * carries a uuid that names it in the registry and in object ids. */
#ifndef MAFW_EXTENSION_H
#define MAFW_EXTENSION_H

#include <glib-object.h>

G_BEGIN_DECLS

#define MAFW_TYPE_EXTENSION (mafw_extension_get_type ())
G_DECLARE_DERIVABLE_TYPE (MafwExtension, mafw_extension, MAFW, EXTENSION, GObject)

struct _MafwExtensionClass {
  GObjectClass parent_class;
  gpointer padding[4];
};

/* The uuid given at construction (property "uuid"), borrowed from the
 * extension. */
const gchar *mafw_extension_get_uuid (MafwExtension *self);

G_END_DECLS

#endif
