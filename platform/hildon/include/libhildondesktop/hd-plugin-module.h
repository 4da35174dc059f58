/* HDPluginModule: the desktop's handle on one loadable plugin module, a
 * GTypeModule. The desktop opens the module file (lazy, local binding) and
 * looks up its entry points by name with g_module_symbol:
 *
 *   void hd_plugin_module_load (HDPluginModule *plugin);
 *   void hd_plugin_module_unload (HDPluginModule *plugin);   (optional)
 *
 * This header does not declare them: a module declares and exports them
 * itself. The load entry point registers the module's dynamic types
 * (g_type_module_register_type on G_TYPE_MODULE (plugin)) and announces the
 * ones the desktop is to instantiate with hd_plugin_module_add_type; it runs
 * on each load, the unload entry point on each unload. */
#ifndef HD_PLUGIN_MODULE_H
#define HD_PLUGIN_MODULE_H

#include <glib-object.h>
#include <gmodule.h>

G_BEGIN_DECLS

#define HD_TYPE_PLUGIN_MODULE (hd_plugin_module_get_type ())
#define HD_PLUGIN_MODULE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), HD_TYPE_PLUGIN_MODULE, HDPluginModule))
#define HD_IS_PLUGIN_MODULE(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), HD_TYPE_PLUGIN_MODULE))

/* Opaque; a GTypeModule (cast with G_TYPE_MODULE). */
typedef struct _HDPluginModule HDPluginModule;
typedef struct _HDPluginModuleClass HDPluginModuleClass;

GType hd_plugin_module_get_type (void);

/* Announces a type the module has registered, for the desktop to create
 * items of. Announcing the same type again within one load has no further
 * effect. */
void hd_plugin_module_add_type (HDPluginModule *module, GType type);

G_END_DECLS

#endif
