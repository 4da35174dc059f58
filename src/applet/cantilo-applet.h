/* CantiloApplet: the home-screen item that shows the playing song's lyrics
 * and an ad beneath them, 323 x 203 pixels. The desktop loads the module,
 * which registers this type; each instance owns one controller, which
 * calls the display operations below on the main loop. */
#ifndef CANTILO_APPLET_H
#define CANTILO_APPLET_H

#include <gtk/gtk.h>
#include <libhildondesktop/libhildondesktop.h>
#include <libosso.h>

#include "cantilo-export.h"
#include "controller-applet.h"

G_BEGIN_DECLS

#define CANTILO_TYPE_HOME_APPLET (cantilo_applet_get_type ())
#define CANTILO_HOME_APPLET(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST ((obj), CANTILO_TYPE_HOME_APPLET, CantiloApplet))
#define CANTILO_IS_HOME_APPLET(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), CANTILO_TYPE_HOME_APPLET))

/* The applet's size in pixels. */
#define CANTILO_APPLET_WIDTH 323
#define CANTILO_APPLET_HEIGHT 203

/* Number of status prompts in g_cantilo_prompts. */
#define CANTILO_PROMPT_COUNT 11

typedef struct _CantiloAppletClass CantiloAppletClass;

struct _CantiloApplet {
  HDHomePluginItem parent;
};

struct _CantiloAppletClass {
  HDHomePluginItemClass parent_class;
};

/* The status prompts, by index: 0, 1, 2, 4, 6, 7, 9 and 10 belong to the
 * lyric area, 3, 5 and 8 to the ad line. */
extern CANTILO_EXPORT const gchar *const g_cantilo_prompts[CANTILO_PROMPT_COUNT];

GType cantilo_applet_get_type (void);

/* Presentation: hidden (initial) or shown. */
gboolean cantilo_applet_is_visible (CantiloApplet *applet);
gboolean cantilo_applet_is_hidden (CantiloApplet *applet);
void cantilo_applet_show (CantiloApplet *applet);
void cantilo_applet_hide (CantiloApplet *applet);

/* Status prompts. */
void cantilo_applet_update_status (CantiloApplet *applet, guint index);
void cantilo_applet_set_status_text (CantiloApplet *applet, const gchar *text);

/* Lyrics. */
void cantilo_applet_update_song_unsync_lyrics (CantiloApplet *applet, const gchar *text,
                                               gint arrow_state);
void cantilo_applet_update_song_sync_lyrics (CantiloApplet *applet, const gchar *line,
                                             const gchar *next_line);
void cantilo_applet_set_lyric_text (CantiloApplet *applet, const gchar *text);
void cantilo_applet_show_back_arrow (CantiloApplet *applet);
void cantilo_applet_hide_back_arrow (CantiloApplet *applet);
void cantilo_applet_show_forward_arrow (CantiloApplet *applet);
void cantilo_applet_hide_forward_arrow (CantiloApplet *applet);

/* Ads and links. */
void cantilo_applet_update_text_ads (CantiloApplet *applet, const gchar *text);
void cantilo_applet_update_image_ads (CantiloApplet *applet, const gchar *path, gint width,
                                      gint height);
void cantilo_applet_clean_ads (CantiloApplet *applet);
void cantilo_applet_open_browser (CantiloApplet *applet, const gchar *address);

/* Handlers of the applet's own events; user_data is the applet. */
void cantilo_applet_on_desktop_changed (GObject *object, GParamSpec *pspec, gpointer user_data);
void cantilo_applet_on_display_event (osso_display_state_t state, gpointer user_data);
gboolean cantilo_applet_keep_display_lit (gpointer user_data);
gboolean cantilo_applet_on_lyrics_press (GtkWidget *box, GdkEventButton *event,
                                         gpointer user_data);
gboolean cantilo_applet_on_back_press (GtkWidget *box, GdkEventButton *event, gpointer user_data);
gboolean cantilo_applet_on_forward_press (GtkWidget *box, GdkEventButton *event,
                                          gpointer user_data);
gboolean cantilo_applet_on_ad_press (GtkWidget *box, GdkEventButton *event, gpointer user_data);
gboolean cantilo_applet_on_community_press (GtkWidget *box, GdkEventButton *event,
                                            gpointer user_data);

/* Entry points of the desktop's plugin contract. The desktop finds them by
 * name in the opened module, so the module declares them itself. */
void hd_plugin_module_load (HDPluginModule *plugin);
void hd_plugin_module_unload (HDPluginModule *plugin);
const gchar *g_module_check_init (GModule *module);

G_END_DECLS

#endif
