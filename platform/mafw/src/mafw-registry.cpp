/* MafwRegistry: the process-wide list of renderers and sources, created on
 * first use and never released. */
#include "mafw-private.h"

#include <utility>

struct _MafwRegistry {
  GObject parent_instance;
  GList *renderers; /* of owned MafwRenderer, in the order added */
  GList *sources;   /* of owned MafwSource, in the order added */
};

namespace {

enum {
  SIGNAL_RENDERER_ADDED,
  SIGNAL_RENDERER_REMOVED,
  SIGNAL_SOURCE_ADDED,
  SIGNAL_SOURCE_REMOVED,
  N_SIGNALS
};
guint signals[N_SIGNALS];

// Cleared, it only makes mafw_registry_get_instance return NULL. The singleton and its lists stay
// as they are and are seen again once it is set.
gint available = 1; /* atomic */

guint
new_extension_signal (GType type, const char *name)
{
  return g_signal_new (name, type, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                       g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, G_TYPE_OBJECT);
}

} // namespace

G_DEFINE_TYPE (MafwRegistry, mafw_registry, G_TYPE_OBJECT)

static void
mafw_registry_class_init (MafwRegistryClass *klass)
{
  GType type = G_TYPE_FROM_CLASS (klass);
  // GLib treats '_' and '-' in signal names alike, so handlers may connect to "renderer-added" as
  // well.
  signals[SIGNAL_RENDERER_ADDED] = new_extension_signal (type, "renderer_added");
  signals[SIGNAL_RENDERER_REMOVED] = new_extension_signal (type, "renderer_removed");
  signals[SIGNAL_SOURCE_ADDED] = new_extension_signal (type, "source_added");
  signals[SIGNAL_SOURCE_REMOVED] = new_extension_signal (type, "source_removed");
}

static void
mafw_registry_init (MafwRegistry *)
{
}

namespace mafw {

MafwRegistry *
registry_singleton ()
{
  static MafwRegistry *instance;
  // The first thread to arrive creates the registry while others wait here; the non-null pointer
  // stored by g_once_init_leave marks it as done.
  if (g_once_init_enter (&instance)) {
    auto *registry = static_cast<MafwRegistry *> (g_object_new (MAFW_TYPE_REGISTRY, nullptr));
    g_once_init_leave (&instance, registry);
  }
  return instance;
}

bool
registry_available ()
{
  return g_atomic_int_get (&available) != 0;
}

void
registry_set_available (bool value)
{
  g_atomic_int_set (&available, value ? 1 : 0);
}

void
registry_clear ()
{
  MafwRegistry *registry = registry_singleton ();
  // Both lists are detached before an extension is unreferenced, so code run by a finalizer finds
  // an empty registry and not a list that is being freed.
  GList *renderers = std::exchange (registry->renderers, nullptr);
  GList *sources = std::exchange (registry->sources, nullptr);
  g_list_free_full (renderers, g_object_unref);
  g_list_free_full (sources, g_object_unref);
}

} // namespace mafw

namespace {

// Gives the list link, or null when nothing matches. g_strcmp0 accepts an extension whose uuid is
// null, which simply does not match a given uuid.
GList *
find_uuid (GList *list, const gchar *uuid)
{
  for (GList *l = list; l; l = l->next) {
    if (g_strcmp0 (mafw_extension_get_uuid (MAFW_EXTENSION (l->data)), uuid) == 0)
      return l;
  }
  return nullptr;
}

} // namespace

extern "C" {

MAFW_EXPORT MafwRegistry *
mafw_registry_get_instance (void)
{
  if (!mafw::registry_available ())
    return NULL;
  return mafw::registry_singleton ();
}

// The list is the registry's own, not a copy: the caller must not free or change it, and adding or
// removing an extension alters it. Code that does either while walking it needs a copy.
MAFW_EXPORT GList *
mafw_registry_get_renderers (MafwRegistry *self)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_REGISTRY (self), NULL);
  return self->renderers;
}

MAFW_EXPORT GList *
mafw_registry_get_sources (MafwRegistry *self)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_REGISTRY (self), NULL);
  return self->sources;
}

MAFW_EXPORT MafwExtension *
mafw_registry_get_extension_by_uuid (MafwRegistry *self, const gchar *uuid)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_REGISTRY (self) && uuid != NULL, NULL);
  // Renderers and sources share one space of uuids: mafw_registry_add_extension looks here first,
  // so a uuid held by a source also keeps out a renderer with that uuid.
  GList *l = find_uuid (self->renderers, uuid);
  if (!l)
    l = find_uuid (self->sources, uuid);
  return l ? MAFW_EXTENSION (l->data) : NULL;
}

MAFW_EXPORT void
mafw_registry_add_extension (MafwRegistry *self, MafwExtension *extension)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_REGISTRY (self));
  // An extension that is neither kind has no list to go into; the branch below takes whatever is
  // not a renderer for a source.
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_RENDERER (extension) || MAFW_IS_SOURCE (extension));

  const gchar *uuid = mafw_extension_get_uuid (extension);
  // A uuid already present makes the call do nothing: no reference is taken and no signal sent.
  // Adding the same extension twice is therefore harmless.
  if (mafw_registry_get_extension_by_uuid (self, uuid))
    return;

  // This reference belongs to the list and is given back by mafw_registry_remove_extension or
  // registry_clear. The signals go out after the append, so handlers can already look the
  // extension up.
  g_object_ref (extension);
  if (MAFW_IS_RENDERER (extension)) {
    self->renderers = g_list_append (self->renderers, extension);
    g_signal_emit (self, signals[SIGNAL_RENDERER_ADDED], 0, extension);
  } else {
    self->sources = g_list_append (self->sources, extension);
    g_signal_emit (self, signals[SIGNAL_SOURCE_ADDED], 0, extension);
  }
}

MAFW_EXPORT void
mafw_registry_remove_extension (MafwRegistry *self, MafwExtension *extension)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_REGISTRY (self) && MAFW_IS_EXTENSION (extension));

  GList **list = MAFW_IS_RENDERER (extension) ? &self->renderers : &self->sources;
  // The search is by pointer, not by uuid: a different object with the same uuid removes nothing
  // and is not announced.
  GList *link = g_list_find (*list, extension);
  if (!link)
    return;
  *list = g_list_delete_link (*list, link);
  /* The registry's reference keeps the extension alive for the handlers. */
  g_signal_emit (self,
                 signals[MAFW_IS_RENDERER (extension) ? SIGNAL_RENDERER_REMOVED
                                                      : SIGNAL_SOURCE_REMOVED],
                 0, extension);
  // This may be the last reference, so the extension must not be touched after it.
  g_object_unref (extension);
}

} // extern "C"
