/* MafwExtension: the common base of renderers and sources. Every extension
 * carries a uuid that names it in the registry and in object ids. */
#ifndef MAFW_EXTENSION_H
#define MAFW_EXTENSION_H

#include <glib-object.h>

G_BEGIN_DECLS

#define MAFW_TYPE_EXTENSION (mafw_extension_get_type ())
G_DECLARE_DERIVABLE_TYPE (MafwExtension, mafw_extension, MAFW, EXTENSION, GObject)

/* The answer to mafw_extension_get_property: the value (the callback
 * owns it, to unset and g_free) or, with value NULL, an error that stays
 * the caller's. */
typedef void (*MafwExtensionPropertyCallback) (MafwExtension *self, const gchar *name,
                                               GValue *value, gpointer udata,
                                               const GError *error);

struct _MafwExtensionClass {
  GObjectClass parent_class;
  /* Answers a run-time property; without it every property is unknown. */
  void (*get_extension_property) (MafwExtension *self, const gchar *name,
                                  MafwExtensionPropertyCallback cb, gpointer udata);
  gpointer padding[3];
};

/* The uuid given at construction (property "uuid"), borrowed from the
 * extension. */
const gchar *mafw_extension_get_uuid (MafwExtension *self);

/* Asks for a run-time property. The answer comes from the main loop, never
 * inside the call; a name the extension does not know is answered with an
 * error. */
void mafw_extension_get_property (MafwExtension *self, const gchar *name,
                                  MafwExtensionPropertyCallback cb, gpointer udata);

/* "property-changed" (detailed by the property's name; handler
 * (extension, name, const GValue *value, user data)), at once. */
void mafw_extension_emit_property_changed (MafwExtension *self, const gchar *property,
                                           const GValue *value);

G_END_DECLS

#endif
