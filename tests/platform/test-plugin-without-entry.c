/* A loadable module that is no plugin module: it has an unload entry point
 * but no load entry point. */
#include <gmodule.h>

G_MODULE_EXPORT void hd_plugin_module_unload (gpointer plugin);

G_MODULE_EXPORT void
hd_plugin_module_unload (gpointer plugin)
{
  (void) plugin;
}
