/* The lyric area: one unsynced line with its arrows, or the current synced
 * line with the next one beneath it; and the taps on the lyric area and
 * the arrows. Main loop only. */
#include "cantilo-applet-private.h"

#include "cantilo-export.h"
#include "text-view-label.h"

namespace {

const gchar LINE_FONT[] = "Nokia Sans 13";
const gchar NEXT_LINE_FONT[] = "Nokia Sans 11";
const guint16 NEXT_LINE_GREY = 0xd2d2;

const gchar BACK_ARROW[] = "cantilo_arrow_back.png";
const gchar FORWARD_ARROW[] = "cantilo_arrow_forward.png";

/* Arrow states of an unsynced line. */
enum { ARROW_FORWARD = 0, ARROW_BOTH = 1, ARROW_BACK = 2 };

// These values are passed on to cantilo_controller_on_navigation_click, so they must agree with
// what the controller expects.
enum { DIRECTION_FORWARD = 0, DIRECTION_BACK = 1 };

/* An arrow's picture is read only when it goes from hidden to shown. */
void
show_arrow (GtkWidget *image, gboolean *hidden, const gchar *picture)
{
  // The flag, not the image, records what is shown, so repeated calls while lines change do not
  // read the file again.
  if (!*hidden)
    return;
  gchar *path = cantilo::applet_theme_file (picture);
  gtk_image_set_from_file (GTK_IMAGE (image), path);
  g_free (path);
  *hidden = FALSE;
}

// The flag must change together with the image, because the press handlers read it to decide
// whether a tap on the arrow counts.
void
hide_arrow (GtkWidget *image, gboolean *hidden)
{
  if (*hidden)
    return;
  gtk_image_clear (GTK_IMAGE (image));
  *hidden = TRUE;
}

} // namespace

extern "C" {

CANTILO_EXPORT void
cantilo_applet_show_back_arrow (CantiloApplet *applet)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
    show_arrow (priv->back_arrow_image, &priv->back_arrow_hidden, BACK_ARROW);
}

CANTILO_EXPORT void
cantilo_applet_hide_back_arrow (CantiloApplet *applet)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
    hide_arrow (priv->back_arrow_image, &priv->back_arrow_hidden);
}

CANTILO_EXPORT void
cantilo_applet_show_forward_arrow (CantiloApplet *applet)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
    show_arrow (priv->forward_arrow_image, &priv->forward_arrow_hidden, FORWARD_ARROW);
}

CANTILO_EXPORT void
cantilo_applet_hide_forward_arrow (CantiloApplet *applet)
{
  if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
    hide_arrow (priv->forward_arrow_image, &priv->forward_arrow_hidden);
}

// Shares its label with the status prompts, which centre it both ways, so the alignment has to be
// set again with each line. NULL text leaves the line empty.
CANTILO_EXPORT void
cantilo_applet_set_lyric_text (CantiloApplet *applet, const gchar *text)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  gchar *markup = cantilo::applet_markup (LINE_FONT, "white", text);
  /* Flush left, centred in the label's height. */
  text_view_label_set_allignment (TEXT_VIEW_LABEL (priv->lyrics_label), 1, 0);
  text_view_label_set_markup (TEXT_VIEW_LABEL (priv->lyrics_label), markup);
  g_free (markup);
}

CANTILO_EXPORT void
cantilo_applet_update_song_unsync_lyrics (CantiloApplet *applet, const gchar *text,
                                          gint arrow_state)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  cantilo_applet_set_lyric_text (applet, text);
  // The arrows lie over the place of the next line, so whatever a synced song left there is
  // removed before they are shown.
  text_view_label_set_text (TEXT_VIEW_LABEL (priv->next_line_label), NULL);
  switch (arrow_state) {
  case ARROW_FORWARD:
    cantilo_applet_hide_back_arrow (applet);
    cantilo_applet_show_forward_arrow (applet);
    break;
  case ARROW_BOTH:
    cantilo_applet_show_back_arrow (applet);
    cantilo_applet_show_forward_arrow (applet);
    break;
  case ARROW_BACK:
    cantilo_applet_show_back_arrow (applet);
    cantilo_applet_hide_forward_arrow (applet);
    break;
  // Any other state shows the line without arrows, which also turns off taps on them.
  default:
    cantilo_applet_hide_back_arrow (applet);
    cantilo_applet_hide_forward_arrow (applet);
    break;
  }
}

// Switching from an unsynced song needs no other call: the arrows go first, since the next line
// takes their place, and their hidden flags then make the arrow handlers ignore taps on that line.
CANTILO_EXPORT void
cantilo_applet_update_song_sync_lyrics (CantiloApplet *applet, const gchar *line,
                                        const gchar *next_line)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  if (!priv)
    return;
  cantilo_applet_hide_back_arrow (applet);
  cantilo_applet_hide_forward_arrow (applet);
  cantilo_applet_set_lyric_text (applet, line);
  if (!next_line) {
    // Without this the next line of the previous call would stay beneath the new one, for example
    // at the last line of a song.
    text_view_label_set_text (TEXT_VIEW_LABEL (priv->next_line_label), NULL);
    return;
  }
  gchar *grey = cantilo::applet_grey (NEXT_LINE_GREY);
  gchar *markup = cantilo::applet_markup (NEXT_LINE_FONT, grey, next_line);
  text_view_label_set_markup (TEXT_VIEW_LABEL (priv->next_line_label), markup);
  g_free (markup);
  g_free (grey);
}

// The lyric area is not checked for what it shows, so a single press on a status prompt reaches
// the controller just as one on a lyric does. user_data is the applet given to put_tap_box.
CANTILO_EXPORT gboolean
cantilo_applet_on_lyrics_press (GtkWidget *, GdkEventButton *event, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  if (priv && cantilo::single_press (event))
    cantilo_controller_switch_sync (priv->controller);
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_applet_on_back_press (GtkWidget *, GdkEventButton *event, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  // The tap box stays in place when the arrow is hidden, so the flag has to be tested here;
  // otherwise a tap on the synced next line or on the empty area would navigate.
  if (priv && !priv->back_arrow_hidden && cantilo::single_press (event))
    cantilo_controller_on_navigation_click (priv->controller, DIRECTION_BACK);
  return FALSE;
}

CANTILO_EXPORT gboolean
cantilo_applet_on_forward_press (GtkWidget *, GdkEventButton *event, gpointer user_data)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (user_data);
  // The same rule as for the back arrow, with its own flag: in state ARROW_BACK, for example, the
  // forward arrow is hidden and a tap at its place does nothing.
  if (priv && !priv->forward_arrow_hidden && cantilo::single_press (event))
    cantilo_controller_on_navigation_click (priv->controller, DIRECTION_FORWARD);
  // FALSE lets the press travel on to the parent widgets, whether or not it was acted on.
  return FALSE;
}

} // extern "C"
