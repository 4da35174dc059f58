/*
 * Loads an applet plugin through the desktop's plugin loader, takes the first type it announces,
 * and resolves the exported calls into a table of function pointers. Finding the lyric label
 * relies on that table to check the widget's type, so a load must have succeeded before it.
 * Failure comes back as 0 or a null pointer.
 */
#include "applet-module.h"

#include <cstdio>

#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>

namespace cantilo_bench {

namespace {

// T is deduced from the field that out points to, so the field's declaration alone fixes the
// signature used for the call. On failure *out keeps its old value.
template <typename T>
bool
look_up (const char *who, GModule *module, const char *name, T *out)
{
  gpointer symbol = nullptr;
  if (!g_module_symbol (module, name, &symbol) || !symbol) {
    std::fprintf (stderr, "%s: the module does not export %s\n", who, name);
    return false;
  }
  *out = reinterpret_cast<T> (symbol);
  return true;
}

} // namespace

GType
load_applet_module (const char *who, const char *path, AppletModule *m)
{
  HDPluginModule *plugin = hd_plugin_module_new (path); /* never freed, as it registers types */
  if (!g_type_module_use (G_TYPE_MODULE (plugin))) {
    std::fprintf (stderr, "%s: cannot load %s: %s\n", who, path,
                  hd_plugin_module_get_error (plugin));
    return 0;
  }
  guint n = 0;
  GType *types = hd_plugin_module_get_types (plugin, &n);
  // Testing n first keeps types[0] from being read when the module announces nothing.
  GType type = n > 0 && g_type_is_a (types[0], HD_TYPE_HOME_PLUGIN_ITEM) ? types[0] : 0;
  g_free (types);
  // Opening the same path again yields the library already loaded, not a second copy, so the
  // settings calls act on the state the applet itself uses.
  GModule *handle = g_module_open (path, G_MODULE_BIND_LOCAL); /* kept open */
  // The chain stops at the first failed lookup, so m may be partly filled when 0 is returned.
  if (!type || !handle ||
      !look_up (who, handle, "cantilo_settings_set_service_host", &m->set_service_host) ||
      !look_up (who, handle, "cantilo_settings_set_theme_dir", &m->set_theme_dir) ||
      !look_up (who, handle, "text_view_label_dup_text", &m->dup_text) ||
      !look_up (who, handle, "text_view_label_get_type", &m->label_type) ||
      !look_up (who, handle, "text_view_label_new", &m->label_new) ||
      !look_up (who, handle, "text_view_label_set_text", &m->label_set_text) ||
      !look_up (who, handle, "text_view_label_set_markup", &m->label_set_markup) ||
      !look_up (who, handle, "cantilo_agent_normalize_string", &m->normalize_string)) {
    if (!type)
      std::fprintf (stderr, "%s: %s announces no home-screen item\n", who, path);
    return 0;
  }
  return type;
}

GtkWidget *
lyric_label (const char *who, GtkWidget *applet, const AppletModule &m)
{
  GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (applet));
  GList *children =
      fixed && GTK_IS_FIXED (fixed) ? gtk_container_get_children (GTK_CONTAINER (fixed)) : nullptr;
  GtkWidget *label = children ? GTK_WIDGET (children->data) : nullptr;
  // Frees only the list cells; the label still belongs to its container and the caller must not
  // unref it.
  g_list_free (children);
  if (!label || !G_TYPE_CHECK_INSTANCE_TYPE (label, m.label_type ())) {
    std::fprintf (stderr, "%s: the applet has no lyric label where expected\n", who);
    return nullptr;
  }
  return label;
}

} // namespace cantilo_bench
