/* The applet operations the controller calls, all on the main loop. The
 * applet's own header declares them again with the rest of its interface. */
#ifndef CANTILO_CONTROLLER_APPLET_H
#define CANTILO_CONTROLLER_APPLET_H

#include <glib.h>

G_BEGIN_DECLS

typedef struct _CantiloApplet CantiloApplet;

/* On the current desktop with the display not off. */
gboolean cantilo_applet_is_visible (CantiloApplet *applet);
/* In the hidden presentation. */
gboolean cantilo_applet_is_hidden (CantiloApplet *applet);
/* Leaves the hidden presentation (prompt 1); nothing when already shown. */
void cantilo_applet_show (CantiloApplet *applet);
/* Enters the hidden presentation: ad line emptied, prompt 0. */
void cantilo_applet_hide (CantiloApplet *applet);
/* Shows the status prompt of this index. */
void cantilo_applet_update_status (CantiloApplet *applet, guint index);
void cantilo_applet_clean_ads (CantiloApplet *applet);
/* The current line and, beneath it, the next one; either may be NULL. */
void cantilo_applet_update_song_sync_lyrics (CantiloApplet *applet, const gchar *line,
                                             const gchar *next_line);
/* One line with the arrows of arrow_state (0 forward, 1 both, 2 back, 3 none). */
void cantilo_applet_update_song_unsync_lyrics (CantiloApplet *applet, const gchar *text,
                                               gint arrow_state);
void cantilo_applet_update_text_ads (CantiloApplet *applet, const gchar *text);
void cantilo_applet_update_image_ads (CantiloApplet *applet, const gchar *path, gint width,
                                      gint height);

G_END_DECLS

#endif
