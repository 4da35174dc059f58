/* The applet's settings dialog, which the desktop asks for with the item's
 * "show-settings" when the user taps the applet's settings button in the
 * desktop's edit mode: the lyrics and ad service host, the community page
 * host and the timing offset of synced lyrics, with one Save button as the
 * platform's dialogs have. A value that is refused is said in the dialog,
 * which stays open, and nothing is saved; closing the dialog otherwise
 * keeps the settings as they were. Main loop only. */
#include "cantilo-applet-private.h"

#include "settings-private.h"

#include <cstring>

namespace {

/* Where the dialog keeps its widgets. */
const char KEY_WIDGETS[] = "cantilo-settings-widgets";

const char TEXT_TITLE[] = "Cantilo settings";
const char TEXT_SAVE[] = "Save";
const char TEXT_SERVICE[] = "Lyrics and ad service";
const char TEXT_COMMUNITY[] = "Community page";
const char TEXT_OFFSET[] = "Timing offset (ms)";
const char TEXT_HINT[] =
    "Host or host:port. Without a community page host, the service's is used. A positive "
    "offset shows each synced line later, a negative one earlier (-3000 to +3000).";
const char TEXT_NO_SERVICE[] = "Enter the lyrics and ad service: host or host:port.";
const char TEXT_BAD_SERVICE[] = "The lyrics and ad service \"%s\" is not a host or host:port.";
const char TEXT_BAD_COMMUNITY[] = "The community page host \"%s\" is not a host or host:port.";
const char TEXT_BAD_OFFSET[] =
    "The timing offset \"%s\" is not a whole number of milliseconds from -3000 to +3000.";
const char TEXT_NOT_SAVED[] = "The settings could not be saved: %s";

/* The platform's own word for Save where its widget library's messages
 * are installed, else ours. */
const char *
save_label ()
{
  const char *id = "wdgt_bd_save";
  const char *text = g_dgettext ("hildon-libs", id);
  return text && strcmp (text, id) != 0 ? text : TEXT_SAVE;
}

/* The open dialog of this applet, if any. */
GtkWidget **
dialog_field (CantiloApplet *applet)
{
  CantiloAppletPrivate *priv = cantilo_applet_get_private (applet);
  return priv ? &priv->settings_dialog : nullptr;
}

CantiloAppletSettingsWidgets *
widgets_of (GtkWidget *dialog)
{
  return static_cast<CantiloAppletSettingsWidgets *> (
      g_object_get_data (G_OBJECT (dialog), KEY_WIDGETS));
}

/* Says why nothing was saved, and puts the focus where the fault is. */
void
refuse (CantiloAppletSettingsWidgets *w, GtkWidget *entry, const char *format, const char *value)
{
  gchar *text = g_strdup_printf (format, value);
  gtk_label_set_text (GTK_LABEL (w->message), text);
  g_free (text);
  gtk_widget_show (w->message);
  gtk_widget_grab_focus (entry);
}

/* The values of the dialog, checked and saved. FALSE, with the reason
 * shown, when one is refused or the file cannot be written. */
bool
save (CantiloApplet *applet, CantiloAppletSettingsWidgets *w)
{
  const gchar *service = gtk_entry_get_text (GTK_ENTRY (w->service_host));
  const gchar *community = gtk_entry_get_text (GTK_ENTRY (w->community_host));
  const gchar *offset_text = gtk_entry_get_text (GTK_ENTRY (w->timing_offset));
  if (service[0] == '\0') {
    refuse (w, w->service_host, "%s", TEXT_NO_SERVICE);
    return false;
  }
  if (!cantilo_settings_host_is_valid (service)) {
    refuse (w, w->service_host, TEXT_BAD_SERVICE, service);
    return false;
  }
  if (community[0] != '\0' && !cantilo_settings_host_is_valid (community)) {
    refuse (w, w->community_host, TEXT_BAD_COMMUNITY, community);
    return false;
  }
  gint offset = 0;
  /* An empty offset is no offset. */
  if (offset_text[0] != '\0' && !cantilo_settings_parse_timing_offset (offset_text, &offset)) {
    refuse (w, w->timing_offset, TEXT_BAD_OFFSET, offset_text);
    return false;
  }

  const gint offset_before = cantilo_settings_get_timing_offset ();
  GError *error = nullptr;
  if (!cantilo_settings_save_user_file (service, community, offset, &error)) {
    refuse (w, w->save, TEXT_NOT_SAVED, error->message);
    g_error_free (error);
    return false;
  }
  /* A new host serves from the next request on; a new offset moves the
   * lines on show at once. */
  if (cantilo_settings_get_timing_offset () != offset_before) {
    if (CantiloAppletPrivate *priv = cantilo_applet_get_private (applet))
      cantilo_controller_on_timing_offset_changed (priv->controller);
  }
  return true;
}

void
on_response (GtkDialog *dialog, gint response, gpointer applet)
{
  CantiloAppletSettingsWidgets *w = widgets_of (GTK_WIDGET (dialog));
  if (response == GTK_RESPONSE_ACCEPT && !save (CANTILO_HOME_APPLET (applet), w))
    return;
  gtk_widget_destroy (GTK_WIDGET (dialog));
}

void
on_dialog_destroy (GtkWidget *dialog, gpointer applet)
{
  GtkWidget **field = dialog_field (CANTILO_HOME_APPLET (applet));
  if (field && *field == dialog)
    *field = nullptr;
}

GtkWidget *
add_row (GtkWidget *table, guint row, const char *label_text, const char *value)
{
  GtkWidget *label = gtk_label_new (label_text);
  gtk_misc_set_alignment (GTK_MISC (label), 0, 0.5);
  gtk_table_attach (GTK_TABLE (table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
  GtkWidget *entry = gtk_entry_new ();
  gtk_entry_set_text (GTK_ENTRY (entry), value ? value : "");
  gtk_entry_set_activates_default (GTK_ENTRY (entry), TRUE);
  gtk_label_set_mnemonic_widget (GTK_LABEL (label), entry);
  gtk_table_attach (GTK_TABLE (table), entry, 1, 2, row, row + 1,
                    static_cast<GtkAttachOptions> (GTK_EXPAND | GTK_FILL), GTK_FILL, 0, 0);
  return entry;
}

GtkWidget *
new_dialog (CantiloApplet *applet)
{
  GtkWidget *dialog = gtk_dialog_new ();
  gtk_window_set_title (GTK_WINDOW (dialog), TEXT_TITLE);
  gtk_window_set_transient_for (GTK_WINDOW (dialog), GTK_WINDOW (applet));
  gtk_window_set_destroy_with_parent (GTK_WINDOW (dialog), TRUE);

  auto *w = g_new0 (CantiloAppletSettingsWidgets, 1);
  g_object_set_data_full (G_OBJECT (dialog), KEY_WIDGETS, w, g_free);
  w->dialog = dialog;
  w->save = gtk_dialog_add_button (GTK_DIALOG (dialog), save_label (), GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response (GTK_DIALOG (dialog), GTK_RESPONSE_ACCEPT);

  GtkWidget *table = gtk_table_new (3, 2, FALSE);
  gtk_table_set_row_spacings (GTK_TABLE (table), 8);
  gtk_table_set_col_spacings (GTK_TABLE (table), 12);
  gtk_container_set_border_width (GTK_CONTAINER (table), 8);
  w->service_host = add_row (table, 0, TEXT_SERVICE, cantilo_settings_get_service_host ());
  w->community_host =
      add_row (table, 1, TEXT_COMMUNITY, cantilo_settings_get_own_community_host ());
  gchar *offset = g_strdup_printf ("%d", cantilo_settings_get_timing_offset ());
  w->timing_offset = add_row (table, 2, TEXT_OFFSET, offset);
  g_free (offset);
  gtk_entry_set_width_chars (GTK_ENTRY (w->service_host), 28);

  GtkWidget *hint = gtk_label_new (TEXT_HINT);
  gtk_label_set_line_wrap (GTK_LABEL (hint), TRUE);
  gtk_misc_set_alignment (GTK_MISC (hint), 0, 0);
  gtk_widget_set_size_request (hint, 360, -1);
  w->message = gtk_label_new (nullptr);
  gtk_label_set_line_wrap (GTK_LABEL (w->message), TRUE);
  gtk_misc_set_alignment (GTK_MISC (w->message), 0, 0);
  gtk_widget_set_size_request (w->message, 360, -1);

  GtkWidget *box = gtk_dialog_get_content_area (GTK_DIALOG (dialog));
  gtk_box_set_spacing (GTK_BOX (box), 8);
  gtk_box_pack_start (GTK_BOX (box), table, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (box), hint, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (box), w->message, FALSE, FALSE, 0);
  gtk_widget_show (table);
  gtk_widget_show_all (table);
  gtk_widget_show (hint);
  /* The message appears only with something to say. */

  g_signal_connect (dialog, "response", G_CALLBACK (on_response), applet);
  g_signal_connect (dialog, "destroy", G_CALLBACK (on_dialog_destroy), applet);
  return dialog;
}

} // namespace

extern "C" {

void
cantilo_applet_on_show_settings (HDHomePluginItem *item, gpointer)
{
  CantiloApplet *applet = CANTILO_HOME_APPLET (item);
  GtkWidget **field = dialog_field (applet);
  if (!field)
    return;
  /* Asked again while open: the same dialog comes to the front. */
  if (!*field)
    *field = new_dialog (applet);
  gtk_window_present (GTK_WINDOW (*field));
}

gboolean
cantilo_applet_get_settings_widgets (CantiloApplet *applet, CantiloAppletSettingsWidgets *out)
{
  GtkWidget **field = dialog_field (applet);
  if (!field || !*field || !out)
    return FALSE;
  *out = *widgets_of (*field);
  return TRUE;
}

void
cantilo_applet_close_settings (CantiloApplet *applet)
{
  GtkWidget **field = dialog_field (applet);
  if (field && *field)
    gtk_widget_destroy (*field);
}

} // extern "C"
