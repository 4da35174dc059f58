/* The desktop side of plugin modules, for hosts and tests; a plugin module
 * never includes this.
 *
 * A plugin module is loaded through the GTypeModule machinery:
 *
 *   HDPluginModule *plugin = hd_plugin_module_new (path);
 *   if (!g_type_module_use (G_TYPE_MODULE (plugin)))
 *     g_printerr ("%s\n", hd_plugin_module_get_error (plugin));
 *   guint n;
 *   GType *types = hd_plugin_module_get_types (plugin, &n);
 *   ... g_object_new (types[0], NULL) ...
 *   g_free (types);
 *
 * Loading opens the file with GModule, looks up "hd_plugin_module_load" and
 * calls it; g_type_module_use returns FALSE, with a reason, when the file
 * cannot be opened or has no such entry point. When the last use is dropped
 * (g_type_module_unuse, or the type system releasing the last class of the
 * module's types), "hd_plugin_module_unload" is called when the module has
 * one, and the file is closed; a module that made itself resident stays in
 * memory and is simply opened again by the next load. As with every
 * GTypeModule, a plugin module that has registered types must never be
 * freed. Call everything here from the main thread. */
#ifndef HD_PLUGIN_LOADER_H
#define HD_PLUGIN_LOADER_H

#include <libhildondesktop/libhildondesktop.h>

G_BEGIN_DECLS

/* A plugin module for the file at path (one reference for the caller). The
 * file is not opened yet: that is the first g_type_module_use. */
HDPluginModule *hd_plugin_module_new (const gchar *path);

/* The file this plugin module loads (borrowed). */
const gchar *hd_plugin_module_get_path (HDPluginModule *module);

/* Why the last load failed, or NULL when it succeeded or none was tried
 * yet (borrowed, valid until the next load). */
const gchar *hd_plugin_module_get_error (HDPluginModule *module);

/* The types the module announced during its last load, in the order it
 * announced them: a new array of *n_types types followed by
 * G_TYPE_INVALID, for the caller to g_free. n_types may be NULL. Before the
 * first load, and after a failed one, the array holds only G_TYPE_INVALID. */
GType *hd_plugin_module_get_types (HDPluginModule *module, guint *n_types);

/* A new item of type (a subclass of HDHomePluginItem that a module
 * announced) with its "plugin-id" set, as the desktop creates it (a
 * floating toplevel: the caller destroys it with gtk_widget_destroy). NULL
 * for a type that is no such subclass or is abstract. */
GtkWidget *hd_plugin_loader_new_item (GType type, const gchar *plugin_id);

/* The desktop shows (TRUE) or leaves (FALSE) the view the item is on: as
 * its window manager does, sets or deletes _HILDON_APPLET_ON_CURRENT_DESKTOP
 * on the item's window (realizing it first), which the item follows in its
 * read-only "is-on-current-desktop", with a notification when the value
 * changes; the notification has come when this returns. Needs the X
 * display. */
void hd_plugin_loader_set_on_current_desktop (HDHomePluginItem *item, gboolean on);

/* Whether the item said it has settings (its write-only "settings"). */
gboolean hd_plugin_loader_get_settings (HDHomePluginItem *item);

/* The user taps the item's settings button in the desktop's edit mode:
 * "show-settings" is emitted on the item. The desktop shows that button
 * only on an item that has settings: for any other, nothing is emitted and
 * the result is FALSE. */
gboolean hd_plugin_loader_show_settings (HDHomePluginItem *item);

G_END_DECLS

#endif
