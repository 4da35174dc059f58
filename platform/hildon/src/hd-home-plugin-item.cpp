/* HDHomePluginItem: an abstract toplevel, undecorated, fixed-size window
 * with the construct-only "plugin-id" the desktop names it by, the
 * read-only "is-on-current-desktop", which the desktop changes and the item
 * follows, and the write-only "settings" with its "show-settings" signal.
 *
 * The desktop learns of the settings from the cardinal property
 * _HILDON_APPLET_SETTINGS on the item's window and asks for the dialog
 * with a client message _HILDON_APPLET_SHOW_SETTINGS to it.
 *
 * As the platform's item does: "is-on-current-desktop" follows the
 * property _HILDON_APPLET_ON_CURRENT_DESKTOP that the desktop's window
 * manager sets on the item's window (TRUE while it is there, FALSE once it
 * is deleted), and the realized window's background is a transparent 1 x 1
 * pixmap, so that what the item does not paint is transparent (black on a
 * screen without a compositing manager). */
#include "hildon-private.h"

namespace {

struct HDHomePluginItemPrivate {
  gchar *plugin_id;
  gboolean on_current_desktop;
  gboolean settings;
};

enum { PROP_0, PROP_PLUGIN_ID, PROP_IS_ON_CURRENT_DESKTOP, PROP_SETTINGS, N_PROPS };
GParamSpec *properties[N_PROPS];

enum { SHOW_SETTINGS, N_SIGNALS };
guint signals[N_SIGNALS];

const char SETTINGS_ATOM[] = "_HILDON_APPLET_SETTINGS";
const char SHOW_SETTINGS_ATOM[] = "_HILDON_APPLET_SHOW_SETTINGS";
const char ON_CURRENT_DESKTOP_ATOM[] = "_HILDON_APPLET_ON_CURRENT_DESKTOP";

} // namespace

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (HDHomePluginItem, hd_home_plugin_item, GTK_TYPE_WINDOW)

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
  case PROP_PLUGIN_ID: {
    HDHomePluginItemPrivate *priv = item_private (self);
    g_free (priv->plugin_id);
    priv->plugin_id = g_value_dup_string (value);
    break;
  }
  case PROP_SETTINGS:
    hd_home_plugin_item_set_settings (self, g_value_get_boolean (value));
    break;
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
  case PROP_PLUGIN_ID:
    g_value_set_string (value, item_private (self)->plugin_id);
    break;
  case PROP_IS_ON_CURRENT_DESKTOP:
    g_value_set_boolean (value, item_private (self)->on_current_desktop);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
hd_home_plugin_item_finalize (GObject *object)
{
  g_free (item_private (HD_HOME_PLUGIN_ITEM (object))->plugin_id);
  G_OBJECT_CLASS (hd_home_plugin_item_parent_class)->finalize (object);
}

static gchar *
hd_home_plugin_item_real_get_applet_id (HDHomePluginItem *item)
{
  return g_strdup (item_private (item)->plugin_id);
}

/* The settings as the desktop sees them: the property on the window, set
 * or removed. */
static void
publish_settings (HDHomePluginItem *self)
{
  GdkWindow *window = gtk_widget_get_window (GTK_WIDGET (self));
  if (!window)
    return;
  GdkAtom atom = gdk_atom_intern_static_string (SETTINGS_ATOM);
  if (item_private (self)->settings) {
    const gulong one = 1; /* format 32 items are longs */
    gdk_property_change (window, atom, gdk_atom_intern_static_string ("CARDINAL"), 32,
                         GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *> (&one), 1);
  } else {
    gdk_property_delete (window, atom);
  }
}

static void
hd_home_plugin_item_realize (GtkWidget *widget)
{
  GTK_WIDGET_CLASS (hd_home_plugin_item_parent_class)->realize (widget);
  publish_settings (HD_HOME_PLUGIN_ITEM (widget));
}

static gboolean
hd_home_plugin_item_client_event (GtkWidget *widget, GdkEventClient *event)
{
  if (event->message_type == gdk_atom_intern_static_string (SHOW_SETTINGS_ATOM)) {
    g_signal_emit (widget, signals[SHOW_SETTINGS], 0);
    return TRUE;
  }
  GtkWidgetClass *parent = GTK_WIDGET_CLASS (hd_home_plugin_item_parent_class);
  return parent->client_event ? parent->client_event (widget, event) : FALSE;
}

static void
hd_home_plugin_item_class_init (HDHomePluginItemClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = hd_home_plugin_item_set_property;
  object_class->get_property = hd_home_plugin_item_get_property;
  object_class->finalize = hd_home_plugin_item_finalize;
  GtkWidgetClass *widget_class = GTK_WIDGET_CLASS (klass);
  widget_class->realize = hd_home_plugin_item_realize;
  widget_class->client_event = hd_home_plugin_item_client_event;
  klass->get_applet_id = hd_home_plugin_item_real_get_applet_id;

  properties[PROP_PLUGIN_ID] = g_param_spec_string (
      "plugin-id", "Plugin id", "The name the desktop gives the item", NULL,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                G_PARAM_STATIC_STRINGS));
  properties[PROP_IS_ON_CURRENT_DESKTOP] = g_param_spec_boolean (
      "is-on-current-desktop", "On current desktop",
      "Whether the item is on the desktop view being shown", FALSE,
      static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  properties[PROP_SETTINGS] = g_param_spec_boolean (
      "settings", "Settings", "Whether the item shows a settings button in the edit mode", FALSE,
      static_cast<GParamFlags> (G_PARAM_WRITABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPS, properties);

  signals[SHOW_SETTINGS] =
      g_signal_new ("show-settings", HD_TYPE_HOME_PLUGIN_ITEM, G_SIGNAL_RUN_LAST, 0, nullptr,
                    nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

/* The window manager set or deleted the on-current-desktop property: only
 * a change is announced. */
static gboolean
follow_desktop_property (GtkWidget *widget, GdkEventProperty *event, gpointer)
{
  if (event->atom != gdk_atom_intern_static_string (ON_CURRENT_DESKTOP_ATOM))
    return FALSE;
  HDHomePluginItemPrivate *priv = item_private (HD_HOME_PLUGIN_ITEM (widget));
  gboolean on = event->state == GDK_PROPERTY_NEW_VALUE;
  if (priv->on_current_desktop != on) {
    priv->on_current_desktop = on;
    g_object_notify_by_pspec (G_OBJECT (widget), properties[PROP_IS_ON_CURRENT_DESKTOP]);
  }
  return TRUE;
}

/* What the item does not paint stays transparent. */
static void
give_transparent_background (GtkWidget *widget, gpointer)
{
  GdkWindow *window = gtk_widget_get_window (widget);
  GdkPixmap *pixmap = gdk_pixmap_new (window, 1, 1, -1);
  cairo_t *cr = gdk_cairo_create (pixmap);
  cairo_set_operator (cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba (cr, 0, 0, 0, 0);
  cairo_paint (cr);
  cairo_destroy (cr);
  gdk_window_set_back_pixmap (window, pixmap, FALSE);
  g_object_unref (pixmap);
}

static void
hd_home_plugin_item_init (HDHomePluginItem *self)
{
  /* A home-screen item: no frame of the window manager, and its size is
   * its own. */
  gtk_window_set_decorated (GTK_WINDOW (self), FALSE);
  gtk_window_set_resizable (GTK_WINDOW (self), FALSE);
  /* The window manager's property changes reach the item. */
  gtk_widget_add_events (GTK_WIDGET (self), GDK_PROPERTY_CHANGE_MASK);
  /* After the window is made (realize runs its class handler first). */
  g_signal_connect (self, "realize", G_CALLBACK (give_transparent_background), nullptr);
  g_signal_connect (self, "property-notify-event", G_CALLBACK (follow_desktop_property), nullptr);
}

extern "C" {

HD_EXPORT gchar *
hd_home_plugin_item_get_applet_id (HDHomePluginItem *item)
{
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_HOME_PLUGIN_ITEM (item), NULL);
  HDHomePluginItemClass *klass = HD_HOME_PLUGIN_ITEM_GET_CLASS (item);
  return klass->get_applet_id ? klass->get_applet_id (item) : NULL;
}

HD_EXPORT void
hd_home_plugin_item_set_settings (HDHomePluginItem *item, gboolean settings)
{
  PLATFORM_RETURN_IF_FAIL (HD_IS_HOME_PLUGIN_ITEM (item));
  item_private (item)->settings = settings ? TRUE : FALSE;
  publish_settings (item);
}

HD_EXPORT gboolean
hd_plugin_loader_get_settings (HDHomePluginItem *item)
{
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_HOME_PLUGIN_ITEM (item), FALSE);
  return item_private (item)->settings;
}

HD_EXPORT gboolean
hd_plugin_loader_show_settings (HDHomePluginItem *item)
{
  PLATFORM_RETURN_VAL_IF_FAIL (HD_IS_HOME_PLUGIN_ITEM (item), FALSE);
  if (!item_private (item)->settings)
    return FALSE;
  g_signal_emit (item, signals[SHOW_SETTINGS], 0);
  return TRUE;
}

HD_EXPORT GtkWidget *
hd_plugin_loader_new_item (GType type, const gchar *plugin_id)
{
  PLATFORM_RETURN_VAL_IF_FAIL (g_type_is_a (type, HD_TYPE_HOME_PLUGIN_ITEM) &&
                                   !G_TYPE_IS_ABSTRACT (type),
                               NULL);
  return GTK_WIDGET (g_object_new (type, "plugin-id", plugin_id, NULL));
}

HD_EXPORT void
hd_plugin_loader_set_on_current_desktop (HDHomePluginItem *item, gboolean on)
{
  PLATFORM_RETURN_IF_FAIL (HD_IS_HOME_PLUGIN_ITEM (item));
  GtkWidget *widget = GTK_WIDGET (item);
  gtk_widget_realize (widget);
  GdkWindow *window = gtk_widget_get_window (widget);
  GdkAtom atom = gdk_atom_intern_static_string (ON_CURRENT_DESKTOP_ATOM);
  if (on) {
    const gulong one = 1; /* format 32 items are longs */
    gdk_property_change (window, atom, gdk_atom_intern_static_string ("CARDINAL"), 32,
                         GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *> (&one), 1);
  } else {
    gdk_property_delete (window, atom);
  }
  /* The change comes back from the X server as a property notification on
   * the window; it is handled before this returns, and every other event
   * read meanwhile is put back, in its order, for the main loop. */
  gdk_display_sync (gtk_widget_get_display (widget));
  GList *others = nullptr;
  while (GdkEvent *event = gdk_event_get ()) {
    if (event->type == GDK_PROPERTY_NOTIFY && event->property.window == window &&
        event->property.atom == atom)
      gtk_main_do_event (event);
    else
      others = g_list_prepend (others, gdk_event_copy (event));
    gdk_event_free (event);
  }
  others = g_list_reverse (others);
  for (GList *l = others; l; l = l->next) {
    gdk_event_put (static_cast<GdkEvent *> (l->data));
    gdk_event_free (static_cast<GdkEvent *> (l->data));
  }
  g_list_free (others);
}

} // extern "C"
