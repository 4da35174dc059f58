/* The ad line: a text ad under its heading, or a picture centred in the
 * line; the tap on the ad and on the community spot, and the browser
 * request that opens their pages. Main loop only. */
#include "cantilo-applet-private.h"

#include "ad-picture.h"
#include "cantilo-export.h"
#include "settings.h"

namespace {

const gchar HEADER_FONT[] = "Sans 10";
const gchar TEXT_FONT[] = "Sans 12";
const guint16 AD_GREY = 0x2800;
const gchar HEADER[] = "Advertisement";

/* The ad text's own place, and the band a picture is centred in. */
const gint AD_TEXT_X = 8;
const gint AD_TEXT_Y = 176;
const gint AD_BAND_Y = 156;
const gint AD_BAND_HEIGHT = 42;

const gchar COMMUNITY_PATH[] = "/wiki/community-maemo";

void
set_label_markup (GtkWidget *label, const gchar *font, const gchar *text)
{
  gchar *grey = cantilo::applet_grey (AD_GREY);
  gchar *markup = cantilo::applet_markup (font, grey, text);
  gtk_label_set_markup (GTK_LABEL (label), markup);
  g_free (markup);
  g_free (grey);
}

} // namespace

extern "C" {

CANTILO_EXPORT void
cantilo_applet_update_text_ads (CantiloApplet *applet, const gchar *text)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || !text)
    return;
  gtk_image_clear (GTK_IMAGE (priv->ad_image));
  set_label_markup (priv->ad_header_label, HEADER_FONT, HEADER);
  /* Back from where an ad-line prompt may have moved it. */
  gtk_fixed_move (GTK_FIXED (priv->fixed), priv->ad_text_label, AD_TEXT_X, AD_TEXT_Y);
  set_label_markup (priv->ad_text_label, TEXT_FONT, text);
}

CANTILO_EXPORT void
cantilo_applet_update_image_ads (CantiloApplet *applet, const gchar *path, gint width,
                                 gint height)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || !path)
    return;
  gtk_label_set_text (GTK_LABEL (priv->ad_header_label), NULL);
  gtk_label_set_text (GTK_LABEL (priv->ad_text_label), NULL);
  /* Centred across the applet's whole width and in the 42-pixel band;
   * the divisions truncate toward zero. */
  gint x = (CANTILO_APPLET_WIDTH - width) / 2;
  gint y = (AD_BAND_HEIGHT - height) / 2 + AD_BAND_Y;
  gtk_fixed_move (GTK_FIXED (priv->fixed), priv->ad_image, x, y);
  /* Loading decodes on the main loop: only a picture whose header shows a
   * format ads use and a size near the ad line's is loaded. Anything else
   * (an enormous or foreign picture put in the file's place) would stall
   * the desktop and take its memory; the line then stays empty. */
  if (cantilo_ad_picture_file_fits (path, CANTILO_APPLET_WIDTH, AD_BAND_HEIGHT))
    gtk_image_set_from_file (GTK_IMAGE (priv->ad_image), path);
  else
    gtk_image_clear (GTK_IMAGE (priv->ad_image));
}

CANTILO_EXPORT void
cantilo_applet_clean_ads (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  gtk_label_set_text (GTK_LABEL (priv->ad_header_label), NULL);
  gtk_image_clear (GTK_IMAGE (priv->ad_image));
  gtk_label_set_text (GTK_LABEL (priv->ad_text_label), NULL);
}

CANTILO_EXPORT void
cantilo_applet_open_browser (CantiloApplet *applet, const gchar *address)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || !address || !priv->osso_context)
    return;
  osso_rpc_run_with_defaults (priv->osso_context, "osso_browser", "open_new_window", NULL,
                              DBUS_TYPE_STRING, address, DBUS_TYPE_BOOLEAN, FALSE,
                              DBUS_TYPE_INVALID);
}

CANTILO_EXPORT gboolean
cantilo_applet_on_ad_press (GtkWidget *, GdkEventButton *event, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  if (!priv || !cantilo::single_press (event))
    return FALSE;
  cantilo_controller_on_ad_click (priv->controller);
  if (gchar *link = cantilo_controller_get_ad_provider (priv->controller)) {
    cantilo_applet_open_browser (CANTILO_HOME_APPLET (user_data), link);
    g_free (link);
  }
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_applet_on_community_press (GtkWidget *, GdkEventButton *event, gpointer user_data)
{
  if (!cantilo::single_press (event))
    return FALSE;
  gchar *address = g_strconcat (cantilo_settings_get_community_host (), COMMUNITY_PATH, NULL);
  cantilo_applet_open_browser (CANTILO_HOME_APPLET (user_data), address);
  g_free (address);
  return FALSE;
}

} // extern "C"
