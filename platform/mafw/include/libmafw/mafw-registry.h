/* MafwRegistry: the process-wide list of renderers and sources. It
 * announces changes with
 *
 *   void renderer_added (MafwRegistry *registry, GObject *renderer, gpointer user_data);
 *
 * on "renderer_added" and "renderer_removed", and likewise for sources on
 * "source_added" and "source_removed". The removed extension is still alive
 * while the signal runs. */
#ifndef MAFW_REGISTRY_H
#define MAFW_REGISTRY_H

#include <libmafw/mafw-extension.h>

G_BEGIN_DECLS

#define MAFW_TYPE_REGISTRY (mafw_registry_get_type ())
G_DECLARE_FINAL_TYPE (MafwRegistry, mafw_registry, MAFW, REGISTRY, GObject)

/* The process-wide registry, owned by the framework, or NULL when the
 * framework cannot be reached. */
MafwRegistry *mafw_registry_get_instance (void);

/* The renderers (sources) known now, in the order they were added. The
 * list belongs to the registry and changes with it. */
GList *mafw_registry_get_renderers (MafwRegistry *self);
GList *mafw_registry_get_sources (MafwRegistry *self);

/* The renderer or source whose uuid is uuid (exact match), borrowed, or
 * NULL. */
MafwExtension *mafw_registry_get_extension_by_uuid (MafwRegistry *self, const gchar *uuid);

/* Adds a renderer or source (the registry takes a reference) and emits
 * "renderer_added" or "source_added". An extension already present, or one
 * whose uuid is taken, is not added again. */
void mafw_registry_add_extension (MafwRegistry *self, MafwExtension *extension);

/* Removes it, emits "renderer_removed" or "source_removed", and drops the
 * registry's reference. */
void mafw_registry_remove_extension (MafwRegistry *self, MafwExtension *extension);

G_END_DECLS

#endif
