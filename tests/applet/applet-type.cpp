/* CantiloApplet registered in a type module of the test's own, which is
 * always loaded: the applet's code is linked into the binary. */
#include "applet-type.h"

#include "cantilo-applet-private.h"

namespace applet_test {

namespace {

struct TestModule {
  GTypeModule parent;
};
struct TestModuleClass {
  GTypeModuleClass parent_class;
};

gboolean
test_module_load (GTypeModule *)
{
  return TRUE;
}

void
test_module_unload (GTypeModule *)
{
}

void
test_module_class_init (gpointer klass, gpointer)
{
  G_TYPE_MODULE_CLASS (klass)->load = test_module_load;
  G_TYPE_MODULE_CLASS (klass)->unload = test_module_unload;
}

GType
test_module_type ()
{
  static GType type = g_type_register_static_simple (
      G_TYPE_TYPE_MODULE, "AppletTestModule", sizeof (TestModuleClass), test_module_class_init,
      sizeof (TestModule), nullptr, static_cast<GTypeFlags> (0));
  return type;
}

} // namespace

void
register_applet_type ()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  GTypeModule *module = G_TYPE_MODULE (g_object_new (test_module_type (), nullptr));
  g_type_module_use (module);
  cantilo_applet_register_type (module);
}

} // namespace applet_test
