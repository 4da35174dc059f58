/* HDHomePluginItem: a toplevel, undecorated, fixed-size window with the
 * boolean property "is-on-current-desktop", which the desktop sets and the
 * item follows. */
#include "hildon-private.h"

namespace {

struct HDHomePluginItemPrivate {
  gboolean on_current_desktop;
};

enum { PROP_0, PROP_IS_ON_CURRENT_DESKTOP, N_PROPS };
GParamSpec *properties[N_PROPS];

} // namespace

G_DEFINE_TYPE_WITH_PRIVATE (HDHomePluginItem, hd_home_plugin_item, GTK_TYPE_WINDOW)

static HDHomePluginItemPrivate *
item_private (HDHomePluginItem *self)
{
  return static_cast<HDHomePluginItemPrivate *> (
      hd_home_plugin_item_get_instance_private (self));
}

static void
hd_home_plugin_item_set_property (GObject *object, guint prop_id, const GValue *value,
                                  GParamSpec *pspec)
{
  HDHomePluginItem *self = HD_HOME_PLUGIN_ITEM (object);
  switch (prop_id) {
  case PROP_IS_ON_CURRENT_DESKTOP: {
    gboolean on = g_value_get_boolean (value) ? TRUE : FALSE;
    HDHomePluginItemPrivate *priv = item_private (self);
    /* Explicit notification: only a change is announced. */
    if (priv->on_current_desktop != on) {
      priv->on_current_desktop = on;
      g_object_notify_by_pspec (object, properties[PROP_IS_ON_CURRENT_DESKTOP]);
    }
    break;
  }
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
hd_home_plugin_item_get_property (GObject *object, guint prop_id, GValue *value,
                                  GParamSpec *pspec)
{
  HDHomePluginItem *self = HD_HOME_PLUGIN_ITEM (object);
  switch (prop_id) {
  case PROP_IS_ON_CURRENT_DESKTOP:
    g_value_set_boolean (value, item_private (self)->on_current_desktop);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
hd_home_plugin_item_class_init (HDHomePluginItemClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = hd_home_plugin_item_set_property;
  object_class->get_property = hd_home_plugin_item_get_property;

  properties[PROP_IS_ON_CURRENT_DESKTOP] = g_param_spec_boolean (
      "is-on-current-desktop", "On current desktop",
      "Whether the item is on the desktop view being shown", FALSE,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_EXPLICIT_NOTIFY |
                                G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPS, properties);
}

static void
hd_home_plugin_item_init (HDHomePluginItem *self)
{
  /* A home-screen item: no frame of the window manager, and its size is
   * its own. */
  gtk_window_set_decorated (GTK_WINDOW (self), FALSE);
  gtk_window_set_resizable (GTK_WINDOW (self), FALSE);
}
