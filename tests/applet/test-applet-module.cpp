/* The built module file, loaded through the desktop's plugin loader as
 * the desktop loads it: the type it announces, an applet made from it and
 * driven through its exported operations. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>
#include <mafw-control.h>
#include <osso-control.h>

#include "log-recorder.h"

namespace {

using BoolOp = gboolean (*) (gpointer);
using VoidOp = void (*) (gpointer);

class ModuleFile : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    g_setenv ("FONTCONFIG_FILE", CANTILO_FONTCONFIG_FILE, TRUE);
    gtk_init (nullptr, nullptr);
    plugin = hd_plugin_module_new (CANTILO_MODULE_PATH);
    loaded = g_type_module_use (G_TYPE_MODULE (plugin));
  }

  void SetUp () override
  {
    ASSERT_TRUE (loaded) << hd_plugin_module_get_error (plugin);
    mafw_control_reset ();
    osso_control_reset ();
    /* The module's own symbols, as the desktop's process sees them. */
    handle = dlopen (CANTILO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE (handle, nullptr) << "the module is not resident";
  }

  void TearDown () override
  {
    if (handle)
      dlclose (handle);
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  }

  template <typename T> T op (const char *name)
  {
    void *symbol = dlsym (handle, name);
    EXPECT_NE (symbol, nullptr) << name;
    return reinterpret_cast<T> (symbol);
  }

  static void pump ()
  {
    while (g_main_context_iteration (nullptr, FALSE)) {
    }
  }

  static HDPluginModule *plugin;
  static gboolean loaded;
  void *handle = nullptr;
  cantilo_test::LogRecorder log;
};

HDPluginModule *ModuleFile::plugin = nullptr;
gboolean ModuleFile::loaded = FALSE;

TEST_F (ModuleFile, AnnouncesTheAppletType)
{
  guint n = 0;
  GType *types = hd_plugin_module_get_types (plugin, &n);
  ASSERT_EQ (n, 1u);
  EXPECT_STREQ (g_type_name (types[0]), "CantiloApplet");
  EXPECT_EQ (g_type_parent (types[0]), HD_TYPE_HOME_PLUGIN_ITEM);
  EXPECT_EQ (op<GType (*) ()> ("cantilo_applet_get_type") (), types[0]);
  g_free (types);
}

/* An applet made by the desktop: hidden and out of view at first; the
 * desktop's notification makes it visible even with the display dimmed
 * or, for the controller, off; show and hide repeat safely; dispose twice
 * ends everything once. */
TEST_F (ModuleFile, AnAppletFromTheModule)
{
  guint n = 0;
  GType *types = hd_plugin_module_get_types (plugin, &n);
  ASSERT_EQ (n, 1u);
  GObject *applet = G_OBJECT (g_object_new (types[0], nullptr));
  g_free (types);
  g_object_ref (applet);

  auto is_visible = op<BoolOp> ("cantilo_applet_is_visible");
  auto is_hidden = op<BoolOp> ("cantilo_applet_is_hidden");
  auto show = op<VoidOp> ("cantilo_applet_show");
  auto hide = op<VoidOp> ("cantilo_applet_hide");
  EXPECT_TRUE (is_hidden (applet));
  EXPECT_FALSE (is_visible (applet));
  EXPECT_EQ (osso_control_get_live_contexts (), 1u);

  osso_control_set_display_state (OSSO_DISPLAY_DIMMED);
  pump ();
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
  EXPECT_TRUE (is_visible (applet));
  osso_control_set_display_state (OSSO_DISPLAY_OFF);
  pump ();
  EXPECT_FALSE (is_visible (applet));
  osso_control_set_display_state (OSSO_DISPLAY_ON);
  pump ();
  EXPECT_TRUE (is_visible (applet));

  show (applet);
  show (applet);
  EXPECT_FALSE (is_hidden (applet));
  hide (applet);
  hide (applet);
  EXPECT_TRUE (is_hidden (applet));

  g_object_run_dispose (applet);
  EXPECT_EQ (osso_control_get_live_contexts (), 0u);
  g_object_run_dispose (applet);
  g_object_unref (applet);
  pump ();
}

} // namespace
