/* HDPluginModule: a GTypeModule for one plugin module file. Loading opens
 * the file and runs its "hd_plugin_module_load"; the types the module
 * announces are collected for the desktop. Unloading runs
 * "hd_plugin_module_unload" when the module has one and closes the file. */
#include "hildon-private.h"

struct _HDPluginModule {
  GTypeModule parent;
  gchar *path;
  GModule *library; /* open while loaded */
  gchar *error;     /* why the last load failed */
  GArray *types;    /* GType, announced during the last load */
};

struct _HDPluginModuleClass {
  GTypeModuleClass parent_class;
};

G_DEFINE_TYPE (HDPluginModule, hd_plugin_module, G_TYPE_TYPE_MODULE)

namespace {

using EntryPoint = void (*) (HDPluginModule *);

EntryPoint
find_entry_point (GModule *library, const gchar *name)
{
  gpointer symbol = nullptr;
  if (!g_module_symbol (library, name, &symbol))
    return nullptr;
  return reinterpret_cast<EntryPoint> (symbol);
}

} // namespace

static gboolean
hd_plugin_module_load_file (GTypeModule *type_module)
{
  HDPluginModule *self = HD_PLUGIN_MODULE (type_module);
  g_clear_pointer (&self->error, g_free);
  g_array_set_size (self->types, 0);

  /* Local binding: one plugin's symbols do not resolve another's. A module
   * that made itself resident is found again here and not re-initialised. */
  self->library = g_module_open (self->path, static_cast<GModuleFlags> (G_MODULE_BIND_LAZY |
                                                                        G_MODULE_BIND_LOCAL));
  if (!self->library) {
    self->error = g_strdup_printf ("cannot open plugin module %s: %s", self->path,
                                   g_module_error ());
    return FALSE;
  }
  EntryPoint load = find_entry_point (self->library, "hd_plugin_module_load");
  if (!load) {
    self->error =
        g_strdup_printf ("plugin module %s has no entry point hd_plugin_module_load", self->path);
    g_module_close (self->library);
    self->library = nullptr;
    return FALSE;
  }
  load (self);
  return TRUE;
}

static void
hd_plugin_module_unload_file (GTypeModule *type_module)
{
  HDPluginModule *self = HD_PLUGIN_MODULE (type_module);
  if (!self->library)
    return;
  if (EntryPoint unload = find_entry_point (self->library, "hd_plugin_module_unload"))
    unload (self);
  /* For a resident module this only drops our use: its code stays mapped
   * and the next load opens it again. */
  g_module_close (self->library);
  self->library = nullptr;
}

static void
hd_plugin_module_finalize (GObject *object)
{
  HDPluginModule *self = HD_PLUGIN_MODULE (object);
  if (self->library)
    g_module_close (self->library);
  g_free (self->path);
  g_free (self->error);
  g_array_unref (self->types);
  G_OBJECT_CLASS (hd_plugin_module_parent_class)->finalize (object);
}

static void
hd_plugin_module_class_init (HDPluginModuleClass *klass)
{
  G_OBJECT_CLASS (klass)->finalize = hd_plugin_module_finalize;
  GTypeModuleClass *module_class = G_TYPE_MODULE_CLASS (klass);
  module_class->load = hd_plugin_module_load_file;
  module_class->unload = hd_plugin_module_unload_file;
}

static void
hd_plugin_module_init (HDPluginModule *self)
{
  self->types = g_array_new (TRUE, TRUE, sizeof (GType));
}

extern "C" {

HD_EXPORT void
hd_plugin_module_add_type (HDPluginModule *module, GType type)
{
  PLATFORM_RETURN_IF_FAIL (HD_IS_PLUGIN_MODULE (module) && type != G_TYPE_INVALID);
  for (guint i = 0; i < module->types->len; i++)
    if (g_array_index (module->types, GType, i) == type)
      return;
  g_array_append_val (module->types, type);
}

HD_EXPORT HDPluginModule *
hd_plugin_module_new (const gchar *path)
{
  PLATFORM_RETURN_VAL_IF_FAIL (path != NULL, NULL);
  auto *self = HD_PLUGIN_MODULE (g_object_new (HD_TYPE_PLUGIN_MODULE, NULL));
  self->path = g_strdup (path);
  g_type_module_set_name (G_TYPE_MODULE (self), path);
  return self;
}

HD_EXPORT const gchar *
hd_plugin_module_get_path (HDPluginModule *module)
{
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_PLUGIN_MODULE (module), NULL);
  return module->path;
}

HD_EXPORT const gchar *
hd_plugin_module_get_error (HDPluginModule *module)
{
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_PLUGIN_MODULE (module), NULL);
  return module->error;
}

HD_EXPORT GType *
hd_plugin_module_get_types (HDPluginModule *module, guint *n_types)
{
  if (n_types)
    *n_types = 0;
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_PLUGIN_MODULE (module), NULL);
  if (n_types)
    *n_types = module->types->len;
  /* The array is zero-terminated: len + 1 entries. */
  return static_cast<GType *> (
      g_memdup2 (module->types->data, (module->types->len + 1) * sizeof (GType)));
}

} // extern "C"
