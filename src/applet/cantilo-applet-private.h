/* Inside the applet: its private record and what its units share. Not
 * part of the module's interface. */
#ifndef CANTILO_APPLET_PRIVATE_H
#define CANTILO_APPLET_PRIVATE_H

#include "cantilo-applet.h"
#include "cantilo-controller.h"

G_BEGIN_DECLS

typedef struct _CantiloAppletPrivate {
  CantiloController *controller;   /* owned */
  GtkWidget *lyrics_label;         /* TextViewLabel: lyric line or prompt */
  GtkWidget *next_line_label;      /* TextViewLabel: next synced line */
  GtkWidget *ad_header_label;      /* GtkLabel: "Advertisement" */
  GtkWidget *ad_text_label;        /* GtkLabel: text ad or ad-line prompt */
  GtkWidget *back_arrow_image;     /* GtkImage */
  GtkWidget *forward_arrow_image;  /* GtkImage */
  GtkWidget *ad_image;             /* GtkImage: picture of an image ad */
  GtkWidget *fixed;                /* GtkFixed: the applet's one child */
  GdkPixmap *background_pixmap;    /* one reference, may be NULL */
  gboolean disposed;
  gboolean on_current_desktop;
  gboolean hidden;
  gboolean back_arrow_hidden;
  gboolean forward_arrow_hidden;
  guint blanking_timer;            /* main-loop source id, 0 = none */
  osso_context_t *osso_context;    /* owned, may be NULL */
  gint display_state;              /* 0 on, 1 off, 2 dimmed */
  gint background_variant;         /* 0 none, 1 translucent, 2 plain */
  GtkWidget *settings_dialog;      /* the open settings dialog, or NULL */
  gpointer bus_check;              /* the buses being tried before the
                                      context is made, NULL when none */
} CantiloAppletPrivate;

/* The private record of applet, or NULL when applet is not a
 * CantiloApplet. */
CantiloAppletPrivate *cantilo_applet_get_private (gpointer applet);

/* Registers CantiloApplet in module (once per load of the module) and
 * returns its type. */
GType cantilo_applet_register_type (GTypeModule *module);

/* The parent class of CantiloApplet, for the chain-ups. */
gpointer cantilo_applet_parent_class (void);

/* Builds the widget tree into priv (fixed and its children) and connects
 * the press handlers with the applet as their data. */
void cantilo_applet_build_layout (CantiloApplet *applet, CantiloAppletPrivate *priv);

/* Makes the applet's context with the platform services and registers its
 * display callback: at once, or once the buses that the platform's libosso
 * needs have answered (applet-platform.cpp). */
void cantilo_applet_start_platform (CantiloApplet *applet);

/* Ends the context, or the trying of the buses before it. */
void cantilo_applet_stop_platform (CantiloApplet *applet);

/* The expose override: the cached background, then the children. */
gboolean cantilo_applet_expose_event (GtkWidget *widget, GdkEventExpose *event);

/* The settings dialog (applet-settings.cpp). */
typedef struct {
  GtkWidget *dialog;         /* GtkDialog */
  GtkWidget *service_host;   /* GtkEntry */
  GtkWidget *community_host; /* GtkEntry; empty: the service host */
  GtkWidget *timing_offset;  /* GtkEntry, milliseconds */
  GtkWidget *message;        /* GtkLabel: why nothing was saved */
  GtkWidget *save;           /* the Save button, response GTK_RESPONSE_ACCEPT */
} CantiloAppletSettingsWidgets;

/* The item's "show-settings": opens the dialog, or brings the open one to
 * the front. */
void cantilo_applet_on_show_settings (HDHomePluginItem *item, gpointer user_data);
/* The widgets of the open dialog into *out; FALSE when none is open. */
gboolean cantilo_applet_get_settings_widgets (CantiloApplet *applet,
                                              CantiloAppletSettingsWidgets *out);
/* Closes the open dialog, if any, without saving. */
void cantilo_applet_close_settings (CantiloApplet *applet);

G_END_DECLS

namespace cantilo {

/* Markup of text in this font and colour; the text is escaped. The caller
 * frees it. */
gchar *applet_markup (const gchar *font, const gchar *colour, const gchar *text);

/* "#rrrrggggbbbb" of a grey with this 16-bit component; caller frees. */
gchar *applet_grey (guint16 component);

/* Full path of a theme picture; caller frees. */
gchar *applet_theme_file (const gchar *name);

/* Only single presses act; double and triple presses do nothing. */
inline bool
single_press (const GdkEventButton *event)
{
  return event && event->type == GDK_BUTTON_PRESS;
}

} // namespace cantilo

#endif
