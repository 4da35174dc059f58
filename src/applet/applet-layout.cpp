/* The applet's layout: one fixed container of 323 x 203 pixels with the
 * lyric area at the top, the ad line at the bottom, the arrows between
 * them and five input-only tap boxes; the markup template every text goes
 * through; and the status prompts. */
#include "cantilo-applet-private.h"

#include "cantilo-export.h"
#include "settings.h"
#include "text-view-label.h"

namespace {

/* Bits of the prompts shown in the lyric area and on the ad line. */
const guint LYRIC_AREA_PROMPTS = 0x6d7;
// Bit n stands for g_cantilo_prompts[n]: bits 0, 1, 2, 4, 6, 7, 9 and 10 are set here, and 3, 5
// and 8 in AD_LINE_PROMPTS, so the masks never overlap and together cover the eleven prompts. A
// new prompt needs a bit in one of them, or cantilo_applet_update_status shows nothing for it.
const guint AD_LINE_PROMPTS = 0x128;

const gchar PROMPT_FONT[] = "Nokia Sans 13";
const gchar AD_PROMPT_FONT[] = "Nokia Sans 12";
const guint16 AD_PROMPT_GREY = 0x5a5a;

/* Where an ad-line prompt sits: 10 pixels right of and above the ad text. */
const gint AD_PROMPT_X = 18;
const gint AD_PROMPT_Y = 166;

GtkWidget *
put (GtkWidget *fixed, GtkWidget *child, gint x, gint y, gint width = -1, gint height = -1)
{
  if (width >= 0 || height >= 0)
    gtk_widget_set_size_request (child, width, height);
  gtk_fixed_put (GTK_FIXED (fixed), child, x, y);
  return child;
}

/* An input-only box that reports single presses and never consumes them. */
void
put_tap_box (CantiloApplet *applet, GtkWidget *fixed, gint x, gint y, gint width, gint height,
             GCallback handler, gboolean above_child)
{
  GtkWidget *box = gtk_event_box_new ();
  gtk_widget_set_app_paintable (box, TRUE);
  if (above_child)
    gtk_event_box_set_above_child (GTK_EVENT_BOX (box), TRUE);
  // With no visible window, the box leaves the background and the labels beneath it in view.
  gtk_event_box_set_visible_window (GTK_EVENT_BOX (box), FALSE);
  gtk_widget_set_size_request (box, width, height);
  gtk_widget_add_events (box, GDK_BUTTON_PRESS_MASK);
  gtk_fixed_put (GTK_FIXED (fixed), box, x, y);
  g_signal_connect (box, "button-press-event", handler, applet);
}

} // namespace

extern "C" {

// The index also picks the place, so the repeated texts must stay separate entries: 2 and 4 appear
// in the lyric area, 3 and 5 on the ad line.
const gchar *const g_cantilo_prompts[CANTILO_PROMPT_COUNT] = {
    "Waiting for playback",
    "Retrieving song information ...",
    "No connection",
    "No connection",
    "Service unavailable",
    "Service unavailable",
    "Can't synchronize lyrics",
    "Retrieving lyrics ...",
    "Retrieving ads ...",
    "No lyrics available",
    "Connecting ...",
};

void
cantilo_applet_build_layout (CantiloApplet *applet, CantiloAppletPrivate *priv)
{
  GtkWidget *fixed = gtk_fixed_new ();
  priv->fixed = fixed;
  gtk_widget_set_size_request (fixed, CANTILO_APPLET_WIDTH, CANTILO_APPLET_HEIGHT);

  priv->lyrics_label = put (fixed, text_view_label_new (300, 66, 3), 12, 8);
  // The call returns early while priv->lyrics_label is null, so the label must be stored first.
  cantilo_applet_set_status_text (applet, g_cantilo_prompts[0]);
  // The label ends at x = 12 + 238 = 250, clear of the community tap box that starts at 260. It
  // does overlap both arrows, so the two must not be filled at the same time.
  priv->next_line_label = put (fixed, text_view_label_new (238, 66, 3), 12, 82);
  // Both arrow images start empty, and their hidden flags must be TRUE to match: show_arrow loads
  // no picture while a flag says the arrow is already shown.
  priv->back_arrow_image = put (fixed, gtk_image_new (), 80, 80);
  priv->forward_arrow_image = put (fixed, gtk_image_new (), 180, 80);
  priv->ad_header_label = put (fixed, gtk_label_new (" "), 8, 156, 300, 14);
  GtkWidget *ad_text = gtk_label_new (" ");
  gtk_label_set_width_chars (GTK_LABEL (ad_text), 22);
  gtk_label_set_ellipsize (GTK_LABEL (ad_text), PANGO_ELLIPSIZE_END);
  priv->ad_text_label = put (fixed, ad_text, 8, 176, 296, 20);
  priv->ad_image = put (fixed, gtk_image_new (), 8, 156);

  put_tap_box (applet, fixed, 12, 8, 323, 66, G_CALLBACK (cantilo_applet_on_lyrics_press), FALSE);
  put_tap_box (applet, fixed, 80, 80, 48, 48, G_CALLBACK (cantilo_applet_on_back_press), FALSE);
  put_tap_box (applet, fixed, 180, 80, 48, 48, G_CALLBACK (cantilo_applet_on_forward_press),
               FALSE);
  put_tap_box (applet, fixed, 260, 75, 60, 60, G_CALLBACK (cantilo_applet_on_community_press),
               FALSE);
  put_tap_box (applet, fixed, 8, 156, 323, 54, G_CALLBACK (cantilo_applet_on_ad_press), TRUE);
}

// Changes the lyric line alone; the arrows and the next line are left to the caller.
CANTILO_EXPORT void
cantilo_applet_set_status_text (CantiloApplet *applet, const gchar *text)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv || !priv->lyrics_label)
    return;
  gchar *markup = cantilo::applet_markup (PROMPT_FONT, "white", text);
  /* Centred both ways; the alignment takes effect with the text. */
  text_view_label_set_allignment (TEXT_VIEW_LABEL (priv->lyrics_label), 0, 0);
  text_view_label_set_markup (TEXT_VIEW_LABEL (priv->lyrics_label), markup);
  g_free (markup);
}

CANTILO_EXPORT void
cantilo_applet_update_status (CantiloApplet *applet, guint index)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  // The bound keeps both the shift below and the array lookup in range.
  if (!priv || index >= CANTILO_PROMPT_COUNT)
    return;
  if (LYRIC_AREA_PROMPTS & (1u << index)) {
    cantilo_applet_hide_back_arrow (applet);
    cantilo_applet_hide_forward_arrow (applet);
    cantilo_applet_set_status_text (applet, g_cantilo_prompts[index]);
    text_view_label_set_text (TEXT_VIEW_LABEL (priv->next_line_label), NULL);
  } else if (AD_LINE_PROMPTS & (1u << index)) {
    gtk_image_clear (GTK_IMAGE (priv->ad_image));
    gtk_label_set_text (GTK_LABEL (priv->ad_header_label), NULL);
    gchar *grey = cantilo::applet_grey (AD_PROMPT_GREY);
    // The label stays at this place until cantilo_applet_update_text_ads moves it back;
    // cantilo_applet_clean_ads only empties it.
    gtk_fixed_move (GTK_FIXED (priv->fixed), priv->ad_text_label, AD_PROMPT_X, AD_PROMPT_Y);
    gchar *markup = cantilo::applet_markup (AD_PROMPT_FONT, grey, g_cantilo_prompts[index]);
    gtk_label_set_markup (GTK_LABEL (priv->ad_text_label), markup);
    g_free (markup);
    g_free (grey);
  }
}

} // extern "C"

namespace cantilo {

// The text is escaped, so an ampersand or angle bracket in a lyric is shown as it is instead of
// breaking the markup. NULL gives an empty span. The caller frees the result with g_free.
gchar *
applet_markup (const gchar *font, const gchar *colour, const gchar *text)
{
  return g_markup_printf_escaped ("<span font_desc=\"%s\" foreground=\"%s\">%s</span>", font,
                                  colour, text ? text : "");
}

// Components have 16 bits, so 0x5a5a becomes "#5a5a5a5a5a5a". The caller frees the string.
gchar *
applet_grey (guint16 component)
{
  PangoColor colour = {component, component, component};
  return pango_color_to_string (&colour);
}

// Only joins the path, without checking that the file exists; the caller frees it.
gchar *
applet_theme_file (const gchar *name)
{
  return g_build_filename (cantilo_settings_get_theme_dir (), name, NULL);
}

} // namespace cantilo
