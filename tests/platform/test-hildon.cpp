/* The Hildon desktop stand-in: the loader opens a plugin module, runs its
 * entry points and collects the types it announces; the home-screen item is
 * an undecorated fixed-size toplevel with the "is-on-current-desktop"
 * property. */
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>

#include <string>
#include <vector>

#include "log-recorder.h"

using cantilo_test::LogRecorder;

namespace {

std::vector<GType>
announced_types (HDPluginModule *module)
{
  guint n = 99;
  GType *types = hd_plugin_module_get_types (module, &n);
  std::vector<GType> list (types, types + n);
  EXPECT_EQ (types[n], G_TYPE_INVALID) << "not zero-terminated";
  g_free (types);
  return list;
}

guint
counted (HDPluginModule *module, const char *key)
{
  return GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (module), key));
}

class HildonTest : public ::testing::Test {
protected:
  static void SetUpTestSuite () { ASSERT_TRUE (gtk_init_check (nullptr, nullptr)) << "no display"; }

  /* The test plugin, loaded, with one use held by the suite. Its type can
   * belong to one type module only, and a type module that registered
   * types lives for ever, so every test shares this one. */
  static HDPluginModule *plugin ()
  {
    static HDPluginModule *module = [] {
      HDPluginModule *m = hd_plugin_module_new (TEST_HOME_PLUGIN);
      EXPECT_TRUE (g_type_module_use (G_TYPE_MODULE (m))) << hd_plugin_module_get_error (m);
      return m;
    }();
    return module;
  }

  void TearDown () override { EXPECT_TRUE (log.messages ().empty ()); }
  LogRecorder log;
};

TEST_F (HildonTest, NewModuleIsNotLoadedUntilUsed)
{
  HDPluginModule *module = hd_plugin_module_new (TEST_HOME_PLUGIN);
  ASSERT_NE (module, nullptr);
  EXPECT_STREQ (hd_plugin_module_get_path (module), TEST_HOME_PLUGIN);
  EXPECT_EQ (hd_plugin_module_get_error (module), nullptr);
  EXPECT_TRUE (announced_types (module).empty ());
  EXPECT_EQ (counted (module, "test-plugin-loads"), 0u);
  /* Never loaded, so it registered nothing and may go. */
  g_object_unref (module);
}

TEST_F (HildonTest, LoadRunsTheEntryPointAndCollectsTheAnnouncedType)
{
  HDPluginModule *module = plugin ();
  EXPECT_EQ (hd_plugin_module_get_error (module), nullptr);
  EXPECT_GE (counted (module, "test-plugin-loads"), 1u);

  std::vector<GType> types = announced_types (module);
  ASSERT_EQ (types.size (), 1u);
  EXPECT_STREQ (g_type_name (types[0]), "TestHomeItem");
  EXPECT_TRUE (g_type_is_a (types[0], HD_TYPE_HOME_PLUGIN_ITEM));
  EXPECT_TRUE (g_type_is_a (types[0], GTK_TYPE_WINDOW));
  EXPECT_EQ (g_type_get_plugin (types[0]), G_TYPE_PLUGIN (module));
}

struct NotifyCount {
  int count = 0;
  static void on_notify (GObject *, GParamSpec *, gpointer data)
  {
    static_cast<NotifyCount *> (data)->count++;
  }
};

TEST_F (HildonTest, ItemIsAnUndecoratedFixedSizeToplevelThatFollowsTheDesktop)
{
  std::vector<GType> types = announced_types (plugin ());
  ASSERT_EQ (types.size (), 1u);
  EXPECT_TRUE (G_TYPE_IS_ABSTRACT (HD_TYPE_HOME_PLUGIN_ITEM));
  GtkWidget *item = hd_plugin_loader_new_item (types[0], "test-home-plugin.desktop-0");
  ASSERT_TRUE (HD_IS_HOME_PLUGIN_ITEM (item));
  EXPECT_TRUE (gtk_widget_is_toplevel (item));
  EXPECT_FALSE (gtk_window_get_decorated (GTK_WINDOW (item)));
  EXPECT_FALSE (gtk_window_get_resizable (GTK_WINDOW (item)));

  /* The desktop names the item at construction; its settings identifier
   * is that name unless the class says otherwise. */
  gchar *plugin_id = nullptr;
  g_object_get (item, "plugin-id", &plugin_id, NULL);
  EXPECT_STREQ (plugin_id, "test-home-plugin.desktop-0");
  g_free (plugin_id);
  gchar *applet_id = hd_home_plugin_item_get_applet_id (HD_HOME_PLUGIN_ITEM (item));
  EXPECT_STREQ (applet_id, "test-home-plugin.desktop-0");
  g_free (applet_id);

  struct Property {
    const char *name;
    GType type;
    GParamFlags flags;
  } properties[] = {
      {"plugin-id", G_TYPE_STRING, GParamFlags (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY)},
      {"is-on-current-desktop", G_TYPE_BOOLEAN, G_PARAM_READABLE},
  };
  for (const Property &p : properties) {
    SCOPED_TRACE (p.name);
    GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (item), p.name);
    ASSERT_NE (pspec, nullptr);
    EXPECT_EQ (pspec->value_type, p.type);
    EXPECT_EQ (pspec->flags & (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY), p.flags);
  }

  NotifyCount notified;
  g_signal_connect (item, "notify::is-on-current-desktop", G_CALLBACK (NotifyCount::on_notify),
                    &notified);
  /* Each step: the value the desktop sets, then what is read back and how
   * many notifications have been seen; only a change notifies. */
  struct Step {
    gboolean set, read;
    int notifications;
  } steps[] = {
      {TRUE, TRUE, 1},
      {TRUE, TRUE, 1},
      {FALSE, FALSE, 2},
      {FALSE, FALSE, 2},
      {7, TRUE, 3},
  };
  gboolean on = TRUE;
  g_object_get (item, "is-on-current-desktop", &on, NULL);
  EXPECT_FALSE (on) << "default";
  for (const Step &s : steps) {
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (item), s.set);
    g_object_get (item, "is-on-current-desktop", &on, NULL);
    EXPECT_EQ (on, s.read);
    EXPECT_EQ (notified.count, s.notifications) << "after setting " << s.set;
  }

  /* What the item follows is the window's property, however it is set:
   * here as another client would, the change arriving with the main loop. */
  GdkWindow *window = gtk_widget_get_window (item);
  ASSERT_NE (window, nullptr);
  GdkAtom atom = gdk_atom_intern ("_HILDON_APPLET_ON_CURRENT_DESKTOP", FALSE);
  gdk_property_delete (window, atom);
  auto settle = [] {
    gdk_display_sync (gdk_display_get_default ());
    for (int i = 0; i < 50 && g_main_context_iteration (nullptr, FALSE); i++) {
    }
  };
  settle ();
  g_object_get (item, "is-on-current-desktop", &on, NULL);
  EXPECT_FALSE (on) << "after the property was deleted";
  EXPECT_EQ (notified.count, 4);
  const gulong one = 1;
  gdk_property_change (window, atom, gdk_atom_intern ("CARDINAL", FALSE), 32,
                       GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *> (&one), 1);
  settle ();
  g_object_get (item, "is-on-current-desktop", &on, NULL);
  EXPECT_TRUE (on) << "after the property was set";
  EXPECT_EQ (notified.count, 5);

  gtk_widget_destroy (item);

  /* Only a concrete item type can be made. */
  {
    LogRecorder mistakes;
    EXPECT_EQ (hd_plugin_loader_new_item (HD_TYPE_HOME_PLUGIN_ITEM, "x"), nullptr);
    EXPECT_EQ (hd_plugin_loader_new_item (GTK_TYPE_WINDOW, "x"), nullptr);
    EXPECT_EQ (mistakes.messages ().size (), 2u);
  }
}

/* A second build of the test plugin, with a type of its own, whose type
 * class no test creates before it is unloaded: the class of a created
 * item keeps its module in use for good. Unloading runs the unload entry
 * point; the module is resident, as a home applet is, so its code stays,
 * and the next use loads it again from the same file. */
/* An item that has settings says so on its window, where the desktop
 * looks, whether it set them before or after the window was made; the
 * desktop's settings button (or its client message) emits
 * "show-settings", which an item without settings never gets. */
TEST_F (HildonTest, SettingsAreOnTheWindowAndTheButtonAsksForThem)
{
  std::vector<GType> types = announced_types (plugin ());
  ASSERT_EQ (types.size (), 1u);
  GtkWidget *item = hd_plugin_loader_new_item (types[0], "test-home-plugin.desktop-0");
  HDHomePluginItem *hd = HD_HOME_PLUGIN_ITEM (item);
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (item), "settings");
  ASSERT_NE (pspec, nullptr);
  EXPECT_EQ (pspec->value_type, G_TYPE_BOOLEAN);
  EXPECT_EQ (pspec->flags & G_PARAM_READWRITE, G_PARAM_WRITABLE);

  int shown = 0;
  g_signal_connect_swapped (item, "show-settings", G_CALLBACK (+[] (int *n) { (*n)++; }), &shown);
  auto window_says = [&] {
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar *data = nullptr;
    gboolean found = gdk_property_get (gtk_widget_get_window (item),
                                       gdk_atom_intern_static_string ("_HILDON_APPLET_SETTINGS"),
                                       GDK_NONE, 0, 1, FALSE, &type, &format, &length, &data);
    long value = found && data && format == 32 ? *reinterpret_cast<long *> (data) : -1;
    g_free (data);
    return value;
  };

  EXPECT_FALSE (hd_plugin_loader_get_settings (hd));
  EXPECT_FALSE (hd_plugin_loader_show_settings (hd));
  EXPECT_EQ (shown, 0);

  g_object_set (item, "settings", TRUE, NULL);
  EXPECT_TRUE (hd_plugin_loader_get_settings (hd));
  gtk_widget_realize (item);
  EXPECT_EQ (window_says (), 1);
  EXPECT_TRUE (hd_plugin_loader_show_settings (hd));
  EXPECT_EQ (shown, 1);

  /* The desktop's own way: a client message to the window. */
  GdkEvent *event = gdk_event_new (GDK_CLIENT_EVENT);
  event->client.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (item)));
  event->client.message_type = gdk_atom_intern_static_string ("_HILDON_APPLET_SHOW_SETTINGS");
  event->client.data_format = 32;
  gtk_widget_event (item, event);
  gdk_event_free (event);
  EXPECT_EQ (shown, 2);

  hd_home_plugin_item_set_settings (hd, FALSE);
  EXPECT_EQ (window_says (), -1);
  EXPECT_FALSE (hd_plugin_loader_show_settings (hd));
  EXPECT_EQ (shown, 2);
  gtk_widget_destroy (item);
}

TEST_F (HildonTest, UnloadRunsTheUnloadEntryAndTheModuleLoadsAgain)
{
  HDPluginModule *module = hd_plugin_module_new (TEST_RELOAD_PLUGIN);
  GTypeModule *type_module = G_TYPE_MODULE (module);
  ASSERT_TRUE (g_type_module_use (type_module)) << hd_plugin_module_get_error (module);
  ASSERT_EQ (type_module->use_count, 1u);
  std::vector<GType> types = announced_types (module);
  ASSERT_EQ (types.size (), 1u);
  EXPECT_STREQ (g_type_name (types[0]), "TestReloadItem");
  EXPECT_EQ (counted (module, "test-plugin-loads"), 1u);

  g_type_module_unuse (type_module);
  EXPECT_EQ (counted (module, "test-plugin-unloads"), 1u);
  EXPECT_EQ (counted (module, "test-plugin-loads"), 1u);
  EXPECT_EQ (announced_types (module), types) << "the types stay registered";

  ASSERT_TRUE (g_type_module_use (type_module)) << hd_plugin_module_get_error (module);
  EXPECT_EQ (counted (module, "test-plugin-loads"), 2u);
  EXPECT_EQ (counted (module, "test-plugin-unloads"), 1u);
  EXPECT_EQ (announced_types (module), types);

  GtkWidget *item = GTK_WIDGET (g_object_new (types[0], NULL));
  EXPECT_TRUE (HD_IS_HOME_PLUGIN_ITEM (item));
  gtk_widget_destroy (item);
  /* The module has registered a type: it stays, as every type module. */
}

TEST_F (HildonTest, ModuleThatCannotBeLoadedGivesAReason)
{
  struct Case {
    const char *path;
    const char *reason_names;
  } cases[] = {
      {"/nonexistent/libno-such-plugin.so", "/nonexistent/libno-such-plugin.so"},
      {TEST_PLUGIN_WITHOUT_ENTRY, "hd_plugin_module_load"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.path);
    HDPluginModule *module = hd_plugin_module_new (c.path);
    EXPECT_FALSE (g_type_module_use (G_TYPE_MODULE (module)));
    const gchar *reason = hd_plugin_module_get_error (module);
    ASSERT_NE (reason, nullptr);
    EXPECT_NE (std::string (reason).find (c.reason_names), std::string::npos) << reason;
    EXPECT_EQ (G_TYPE_MODULE (module)->use_count, 0u);
    EXPECT_TRUE (announced_types (module).empty ());
    g_object_unref (module);
  }
}

TEST_F (HildonTest, AnnouncedTypesAreKeptOnceInOrder)
{
  HDPluginModule *module = hd_plugin_module_new ("unused");
  hd_plugin_module_add_type (module, G_TYPE_OBJECT);
  hd_plugin_module_add_type (module, GTK_TYPE_WINDOW);
  hd_plugin_module_add_type (module, G_TYPE_OBJECT);
  EXPECT_EQ (announced_types (module), (std::vector<GType>{G_TYPE_OBJECT, GTK_TYPE_WINDOW}));
  g_object_unref (module);
}

TEST_F (HildonTest, CallerMistakesAreReportedInTheLibrarysDomain)
{
  HDPluginModule *module = hd_plugin_module_new ("unused");
  hd_plugin_module_add_type (nullptr, G_TYPE_OBJECT);
  hd_plugin_module_add_type (module, G_TYPE_INVALID);
  EXPECT_EQ (hd_plugin_module_new (nullptr), nullptr);
  guint n = 99;
  EXPECT_EQ (hd_plugin_module_get_types (nullptr, &n), nullptr);
  EXPECT_EQ (n, 0u);
  EXPECT_TRUE (announced_types (module).empty ());
  g_object_unref (module);

  const std::string added = "HD_IS_PLUGIN_MODULE (module) && type != G_TYPE_INVALID";
  EXPECT_EQ (log.messages (), (std::vector<std::string>{
                                  LogRecorder::assertion ("hd_plugin_module_add_type", added),
                                  LogRecorder::assertion ("hd_plugin_module_add_type", added),
                                  LogRecorder::assertion ("hd_plugin_module_new", "path != NULL"),
                                  LogRecorder::assertion ("hd_plugin_module_get_types",
                                                          "HD_IS_PLUGIN_MODULE (module)"),
                              }));
  for (const auto &record : log.records ())
    EXPECT_EQ (record.domain, "hildon-desktop");
  log.clear ();
}

} // namespace
