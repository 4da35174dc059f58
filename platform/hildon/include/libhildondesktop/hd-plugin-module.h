/* HDPluginModule: the desktop's handle on one loadable plugin module, a
 * GTypeModule. The desktop opens the module file and calls its load entry
 * point with the plugin module; the module registers its dynamic types in it
 * (g_type_module_register_type on G_TYPE_MODULE (plugin)) and announces the
 * ones the desktop is to instantiate with hd_plugin_module_add_type. */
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

/* The two entry points a plugin module defines. The desktop calls
 * hd_plugin_module_load each time it loads the module (it must register its
 * types and announce them), and hd_plugin_module_unload, when the module
 * defines it, each time it unloads it. Declared exported, so that a module
 * built with hidden visibility still exports its definitions. */
G_MODULE_EXPORT void hd_plugin_module_load (HDPluginModule *plugin);
G_MODULE_EXPORT void hd_plugin_module_unload (HDPluginModule *plugin);

G_END_DECLS

#endif
