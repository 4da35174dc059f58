/* A plugin module for the loader tests. Like a home applet, it makes itself
 * resident, registers a home-screen item type in the desktop's plugin
 * module at each load and announces it. It counts its loads and unloads on
 * the plugin module object ("test-plugin-loads", "test-plugin-unloads"), so
 * a test sees which entry points ran. TEST_ITEM_TYPE names the type, so that
 * two builds of it can be loaded side by side. */
#include <libhildondesktop/libhildondesktop.h>

typedef struct {
  HDHomePluginItem parent;
} TestHomeItem;

typedef struct {
  HDHomePluginItemClass parent_class;
} TestHomeItemClass;

static void
test_home_item_class_init (gpointer klass, gpointer data)
{
  (void) klass;
  (void) data;
}

static void
test_home_item_class_finalize (gpointer klass, gpointer data)
{
  (void) klass;
  (void) data;
}

static void
test_home_item_init (GTypeInstance *instance, gpointer klass)
{
  (void) instance;
  (void) klass;
}

/* The desktop finds the entry points by name; the module declares them. */
G_MODULE_EXPORT void hd_plugin_module_load (HDPluginModule *plugin);
G_MODULE_EXPORT void hd_plugin_module_unload (HDPluginModule *plugin);

static void
count (HDPluginModule *plugin, const gchar *key)
{
  guint n = GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (plugin), key));
  g_object_set_data (G_OBJECT (plugin), key, GUINT_TO_POINTER (n + 1));
}

void
hd_plugin_module_load (HDPluginModule *plugin)
{
  static const GTypeInfo info = {
      sizeof (TestHomeItemClass),
      NULL, /* base_init */
      NULL, /* base_finalize */
      test_home_item_class_init,
      test_home_item_class_finalize,
      NULL, /* class_data */
      sizeof (TestHomeItem),
      0,    /* n_preallocs */
      test_home_item_init,
      NULL, /* value_table */
  };
  GType type = g_type_module_register_type (G_TYPE_MODULE (plugin), HD_TYPE_HOME_PLUGIN_ITEM,
                                            TEST_ITEM_TYPE, &info, (GTypeFlags) 0);
  hd_plugin_module_add_type (plugin, type);
  count (plugin, "test-plugin-loads");
}

void
hd_plugin_module_unload (HDPluginModule *plugin)
{
  count (plugin, "test-plugin-unloads");
}

G_MODULE_EXPORT const gchar *
g_module_check_init (GModule *module)
{
  g_module_make_resident (module);
  return NULL;
}
