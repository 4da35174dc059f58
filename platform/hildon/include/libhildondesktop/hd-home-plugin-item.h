/* HDHomePluginItem: the abstract base class of an item on the home screen.
 * It is a toplevel GtkWindow, undecorated and not resizable, that the
 * desktop places on one of its views.
 *
 * Property "plugin-id" (string, construct only, default NULL): the name the
 * desktop gives the item when it creates it: the item's group in the
 * desktop's items file, such as "cantilo-applet.desktop-0" for the first
 * item of the desktop entry cantilo-applet.desktop.
 *
 * Property "is-on-current-desktop" (gboolean, read only, default FALSE):
 * whether the item is on the desktop view being shown. The desktop's window
 * manager sets _HILDON_APPLET_ON_CURRENT_DESKTOP on the item's window while
 * it is, and deletes it when it is not; the item follows it through
 * "notify::is-on-current-desktop".
 * Notification is sent only when the value changes.
 *
 * Property "settings" (gboolean, write only, default FALSE): the item has
 * settings; the desktop then shows a settings button on it in its edit
 * mode. Set it with hd_home_plugin_item_set_settings.
 *
 * Signal "show-settings" (no arguments, no result, run last): the user
 * tapped the item's settings button; the item shows its settings dialog. */
#ifndef HD_HOME_PLUGIN_ITEM_H
#define HD_HOME_PLUGIN_ITEM_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define HD_TYPE_HOME_PLUGIN_ITEM (hd_home_plugin_item_get_type ())
#define HD_HOME_PLUGIN_ITEM(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), HD_TYPE_HOME_PLUGIN_ITEM, HDHomePluginItem))
#define HD_HOME_PLUGIN_ITEM_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_CAST ((klass), HD_TYPE_HOME_PLUGIN_ITEM, HDHomePluginItemClass))
#define HD_IS_HOME_PLUGIN_ITEM(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), HD_TYPE_HOME_PLUGIN_ITEM))
#define HD_IS_HOME_PLUGIN_ITEM_CLASS(klass) \
  (G_TYPE_CHECK_CLASS_TYPE ((klass), HD_TYPE_HOME_PLUGIN_ITEM))
#define HD_HOME_PLUGIN_ITEM_GET_CLASS(obj) \
  (G_TYPE_INSTANCE_GET_CLASS ((obj), HD_TYPE_HOME_PLUGIN_ITEM, HDHomePluginItemClass))

typedef struct _HDHomePluginItem {
  GtkWindow parent;
} HDHomePluginItem;

typedef struct _HDHomePluginItemClass {
  GtkWindowClass parent_class;

  /* The identifier under which the item keeps its settings, newly
   * allocated; by default a copy of its "plugin-id". */
  gchar *(*get_applet_id) (HDHomePluginItem *item);
} HDHomePluginItemClass;

GType hd_home_plugin_item_get_type (void);

/* The item's identifier (see get_applet_id), for the caller to g_free. */
gchar *hd_home_plugin_item_get_applet_id (HDHomePluginItem *item);

/* Whether the item has settings (its "settings" property). The desktop
 * sees it on the item's window, also when it is set before the window is
 * made. */
void hd_home_plugin_item_set_settings (HDHomePluginItem *item, gboolean settings);

G_END_DECLS

#endif
