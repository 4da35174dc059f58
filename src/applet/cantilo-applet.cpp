/* CantiloApplet: the module's entry points, the type and its private
 * record, the order in which an instance is put together, the visibility
 * that is forwarded to the controller, the hidden and shown presentations
 * with the display-blanking pause, and dispose. Main loop only. */
#include "cantilo-applet-private.h"

#include "cantilo-check.h"
#include "cantilo-export.h"
#include "settings-private.h"

namespace {

/* The registered type: 0 until the module is loaded. */
GType applet_type = 0;
/* The parent class, for every chain-up. */
gpointer parent_class = nullptr;
/* Where the private record lies in an instance; the class initialiser
 * turns the record's size into its offset. */
gint private_offset = sizeof (CantiloAppletPrivate);

/* The display-blanking pause is asked for this often while shown. */
const guint BLANKING_PAUSE_MS = 60000;

void
cantilo_applet_dispose (GObject *object)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (object)) {
    if (!priv->disposed) {
      cantilo_applet_close_settings (CANTILO_HOME_APPLET (object));
      if (priv->background_pixmap) {
        g_object_unref (priv->background_pixmap);
        priv->background_pixmap = nullptr;
      }
      cantilo_applet_stop_platform (CANTILO_HOME_APPLET (object));
      if (priv->blanking_timer) {
        g_source_remove (priv->blanking_timer);
        priv->blanking_timer = 0;
      }
      cantilo_controller_free (priv->controller);
      priv->disposed = TRUE;
      priv->controller = nullptr;
    }
  }
  G_OBJECT_CLASS (parent_class)->dispose (object);
}

void
cantilo_applet_finalize (GObject *object)
{
  G_OBJECT_CLASS (parent_class)->finalize (object);
}

void
cantilo_applet_class_init (gpointer klass, gpointer)
{
  parent_class = g_type_class_peek_parent (klass);
  g_type_class_adjust_private_offset (klass, &private_offset);
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->dispose = cantilo_applet_dispose;
  object_class->finalize = cantilo_applet_finalize;
  GTK_WIDGET_CLASS (klass)->expose_event = cantilo_applet_expose_event;
}

void
cantilo_applet_class_finalize (gpointer, gpointer)
{
}

void
cantilo_applet_init (GTypeInstance *instance, gpointer)
{
  gpointer applet = instance;
  CANTILO_RETURN_IF_FAIL (CANTILO_IS_HOME_APPLET(applet));
  CantiloApplet *self = CANTILO_HOME_APPLET (applet);
  GtkWidget *widget = GTK_WIDGET (self);
  /* GLib initialises threads and the type system by itself. */

  CantiloAppletPrivate *priv = cantilo_applet_get_private (self);
  *priv = CantiloAppletPrivate{};
  priv->hidden = TRUE;
  priv->back_arrow_hidden = TRUE;
  priv->forward_arrow_hidden = TRUE;

  /* Every child gets the screen's RGBA colormap, so the background may be
   * partly transparent over the home screen. Without an RGBA visual the
   * applet keeps the default colormap and is opaque. */
  GdkColormap *colormap = gdk_screen_get_rgba_colormap (gtk_widget_get_screen (widget));
  if (colormap) {
    gtk_widget_push_colormap (colormap);
    gtk_widget_set_colormap (widget, colormap);
  }
  gtk_widget_set_app_paintable (widget, TRUE);

  cantilo_applet_build_layout (self, priv);
  gtk_container_add (GTK_CONTAINER (self), priv->fixed);
  gtk_widget_show_all (priv->fixed);
  if (colormap)
    gtk_widget_pop_colormap ();

  /* What the user set in the settings dialog, for this applet and those
   * made after it. */
  cantilo_settings_load_user_file ();

  CantiloController *controller = cantilo_controller_new ();
  CANTILO_ASSERT (controller != NULL);
  priv->controller = controller;
  cantilo_controller_init (controller, self);

  priv->display_state = OSSO_DISPLAY_ON;
  priv->on_current_desktop = FALSE;
  priv->background_variant = 0;
  g_signal_connect (self, "notify::is-on-current-desktop",
                    G_CALLBACK (cantilo_applet_on_desktop_changed), self);
  priv->disposed = FALSE;
  priv->blanking_timer = 0;
  /* The desktop offers the settings dialog in its edit mode. */
  hd_home_plugin_item_set_settings (HD_HOME_PLUGIN_ITEM (self), TRUE);
  g_signal_connect (self, "show-settings", G_CALLBACK (cantilo_applet_on_show_settings), NULL);
  /* Last: the display handler reads the private record made above. */
  cantilo_applet_start_platform (self);
}

} // namespace

extern "C" {

gpointer
cantilo_applet_parent_class (void)
{
  return parent_class;
}

CantiloAppletPrivate *
cantilo_applet_get_private (gpointer applet)
{
  if (!applet_type || !CANTILO_IS_HOME_APPLET (applet))
    return nullptr;
  return static_cast<CantiloAppletPrivate *> (G_STRUCT_MEMBER_P (applet, private_offset));
}

GType
cantilo_applet_register_type (GTypeModule *module)
{
  static const GTypeInfo info = {
      sizeof (CantiloAppletClass),
      nullptr, /* base_init */
      nullptr, /* base_finalize */
      cantilo_applet_class_init,
      cantilo_applet_class_finalize,
      nullptr, /* class_data */
      sizeof (CantiloApplet),
      0,       /* n_preallocs */
      cantilo_applet_init,
      nullptr, /* value_table */
  };
  applet_type = g_type_module_register_type (module, HD_TYPE_HOME_PLUGIN_ITEM, "CantiloApplet",
                                             &info, static_cast<GTypeFlags> (0));
  return applet_type;
}

CANTILO_EXPORT void
hd_plugin_module_load (HDPluginModule *plugin)
{
  hd_plugin_module_add_type (plugin, cantilo_applet_register_type (G_TYPE_MODULE (plugin)));
}

CANTILO_EXPORT void
hd_plugin_module_unload (HDPluginModule *)
{
}

CANTILO_EXPORT const gchar *
g_module_check_init (GModule *module)
{
  /* The dynamic type and its code must stay valid for the life of the
   * desktop process. */
  g_module_make_resident (module);
  return nullptr;
}

CANTILO_EXPORT GType
cantilo_applet_get_type (void)
{
  return applet_type;
}

CANTILO_EXPORT gboolean
cantilo_applet_is_visible (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || priv->display_state == OSSO_DISPLAY_OFF)
    return FALSE;
  /* A dimmed display counts as visible. */
  return priv->on_current_desktop;
}

CANTILO_EXPORT gboolean
cantilo_applet_is_hidden (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  return priv ? priv->hidden : FALSE;
}

CANTILO_EXPORT gboolean
cantilo_applet_keep_display_lit (gpointer user_data)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data))
    osso_display_blanking_pause (priv->osso_context);
  return TRUE;
}

CANTILO_EXPORT void
cantilo_applet_show (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || !priv->hidden)
    return;
  priv->hidden = FALSE;
  if (priv->blanking_timer == 0)
    priv->blanking_timer = g_timeout_add (BLANKING_PAUSE_MS, cantilo_applet_keep_display_lit, applet);
  cantilo_applet_update_status (applet, 1);
  gtk_widget_queue_draw (GTK_WIDGET (applet));
}

CANTILO_EXPORT void
cantilo_applet_hide (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  priv->hidden = TRUE;
  if (priv->blanking_timer) {
    g_source_remove (priv->blanking_timer);
    priv->blanking_timer = 0;
  }
  cantilo_applet_clean_ads (applet);
  cantilo_applet_update_status (applet, 0);
  gtk_widget_queue_draw (GTK_WIDGET (applet));
}

CANTILO_EXPORT void
cantilo_applet_on_desktop_changed (GObject *object, GParamSpec *, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  if (!priv)
    return;
  gboolean on_desktop = FALSE;
  g_object_get (object, "is-on-current-desktop", &on_desktop, NULL);
  priv->on_current_desktop = on_desktop;
  /* The display state is not consulted: the controller asks for it. */
  if (on_desktop)
    cantilo_controller_on_visible (priv->controller, 1);
  else
    cantilo_controller_on_unvisible (priv->controller, 1);
}

CANTILO_EXPORT void
cantilo_applet_on_display_event (osso_display_state_t state, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  if (!priv)
    return;
  priv->display_state = state;
  if (!priv->on_current_desktop)
    return;
  if (state == OSSO_DISPLAY_ON)
    cantilo_controller_on_visible (priv->controller, 0);
  else if (state == OSSO_DISPLAY_OFF)
    cantilo_controller_on_unvisible (priv->controller, 0);
}

} // extern "C"
