/* The applet's settings: the desktop's settings button opens the dialog,
 * whose own widgets take the values; what it saves is read back by the
 * next applet; a damaged file changes nothing; the host's own values stay
 * out of the file. */
#include "applet-fixture.h"

#include <glib/gstdio.h>
#include <sys/stat.h>

#include "settings-private.h"

using namespace applet_test;

namespace {

class AppletSettings : public AppletTest {
protected:
  /* The settings button of the desktop's edit mode. */
  CantiloAppletSettingsWidgets open (CantiloApplet *a)
  {
    EXPECT_TRUE (hd_plugin_loader_show_settings (HD_HOME_PLUGIN_ITEM (a)));
    CantiloAppletSettingsWidgets w{};
    EXPECT_TRUE (cantilo_applet_get_settings_widgets (a, &w));
    return w;
  }

  /* Types the values into the dialog and taps Save. */
  static void fill_and_save (const CantiloAppletSettingsWidgets &w, const char *service,
                             const char *community, const char *offset)
  {
    gtk_entry_set_text (GTK_ENTRY (w.service_host), service);
    gtk_entry_set_text (GTK_ENTRY (w.community_host), community);
    gtk_entry_set_text (GTK_ENTRY (w.timing_offset), offset);
    gtk_button_clicked (GTK_BUTTON (w.save));
    pump ();
  }

  static std::string entry (GtkWidget *e) { return gtk_entry_get_text (GTK_ENTRY (e)); }

  bool dialog_open (CantiloApplet *a)
  {
    CantiloAppletSettingsWidgets w;
    return cantilo_applet_get_settings_widgets (a, &w);
  }
};

TEST_F (AppletSettings, TheAppletHasSettingsAndOneDialog)
{
  EXPECT_TRUE (hd_plugin_loader_get_settings (HD_HOME_PLUGIN_ITEM (applet)));
  CantiloAppletSettingsWidgets w = open (applet);
  ASSERT_NE (w.dialog, nullptr);
  EXPECT_TRUE (GTK_IS_DIALOG (w.dialog));
  EXPECT_TRUE (gtk_widget_get_visible (w.dialog));
  EXPECT_EQ (gtk_dialog_get_widget_for_response (GTK_DIALOG (w.dialog), GTK_RESPONSE_ACCEPT), w.save);
  EXPECT_EQ (std::string (gtk_button_get_label (GTK_BUTTON (w.save))), "Save");
  /* The values in use; the community host follows the service host. */
  EXPECT_EQ (entry (w.service_host), CANTILO_DEFAULT_SERVICE_HOST);
  EXPECT_EQ (entry (w.community_host), "");
  EXPECT_EQ (entry (w.timing_offset), "0");
  EXPECT_FALSE (gtk_widget_get_visible (w.message));

  /* Asked again: the same dialog. */
  CantiloAppletSettingsWidgets again = open (applet);
  EXPECT_EQ (again.dialog, w.dialog);

  /* Closed without Save: nothing is written. */
  gtk_dialog_response (GTK_DIALOG (w.dialog), GTK_RESPONSE_DELETE_EVENT);
  pump ();
  EXPECT_FALSE (dialog_open (applet));
  EXPECT_EQ (file_text (config.settings_file ()), "(none)");

  /* An applet destroyed with its dialog open takes the dialog along. */
  open (applet);
  gtk_widget_destroy (GTK_WIDGET (applet));
  applet = nullptr;
  pump ();
}

struct DialogCase {
  const char *name;
  const char *service, *community, *offset;
  const char *refusal; /* the start of the dialog's message; NULL: saved */
  const char *shown_offset; /* what the next applet's dialog shows */
};

const DialogCase DIALOG_CASES[] = {
    {"host and port", "lyrics.example:8080", "", "250", nullptr, "250"},
    {"all three", "[::1]:8642", "community.example", "-150", nullptr, "-150"},
    {"bounds", "10.0.0.2", "wiki.example:81", "+3000", nullptr, "3000"},
    {"lowest", "lyrics.example", "", "-3000", nullptr, "-3000"},
    {"empty offset", "lyrics.example", "", "", nullptr, "0"},
    {"offset too late", "lyrics.example", "", "3001", "The timing offset \"3001\"", nullptr},
    {"offset too early", "lyrics.example", "", "-3001", "The timing offset \"-3001\"", nullptr},
    {"offset not a number", "lyrics.example", "", "1.5", "The timing offset \"1.5\"", nullptr},
    {"offset with blanks", "lyrics.example", "", " 20", "The timing offset \" 20\"", nullptr},
    {"scheme", "http://lyrics.example", "", "0", "The lyrics and ad service \"http://", nullptr},
    {"path", "lyrics.example/x", "", "0", "The lyrics and ad service \"lyrics.example/x\"",
     nullptr},
    {"port 0", "lyrics.example:0", "", "0", "The lyrics and ad service", nullptr},
    {"empty service", "", "", "0", "Enter the lyrics and ad service", nullptr},
    {"bad community", "lyrics.example", "wiki example", "0", "The community page host \"wiki",
     nullptr},
};

/* Each case starts from a file the dialog saved before; a refused value
 * leaves that file and the settings as they were, says why and keeps the
 * dialog open. A second applet, in a process whose settings were put back
 * to their defaults, reads what the file holds. */
TEST_F (AppletSettings, DialogValuesAreCheckedSavedAndReadBackByTheNextApplet)
{
  for (const DialogCase &c : DIALOG_CASES) {
    SCOPED_TRACE (c.name);
    cantilo_settings_reset ();
    ASSERT_TRUE (cantilo_settings_set_theme_dir (CANTILO_THEME_DIR));
    g_remove (config.settings_file ().c_str ());
    fill_and_save (open (applet), "before.example:1", "", "40");
    ASSERT_FALSE (dialog_open (applet));
    const std::string before = file_text (config.settings_file ());
    ASSERT_NE (before, "(none)");

    CantiloAppletSettingsWidgets w = open (applet);
    fill_and_save (w, c.service, c.community, c.offset);
    if (c.refusal) {
      ASSERT_TRUE (dialog_open (applet));
      EXPECT_TRUE (gtk_widget_get_visible (w.message));
      EXPECT_EQ (std::string (gtk_label_get_text (GTK_LABEL (w.message)))
                     .compare (0, strlen (c.refusal), c.refusal),
                 0)
          << gtk_label_get_text (GTK_LABEL (w.message));
      EXPECT_EQ (file_text (config.settings_file ()), before);
      EXPECT_STREQ (cantilo_settings_get_service_host (), "before.example:1");
      EXPECT_EQ (cantilo_settings_get_timing_offset (), 40);
      gtk_dialog_response (GTK_DIALOG (w.dialog), GTK_RESPONSE_DELETE_EVENT);
      pump ();
    } else {
      EXPECT_FALSE (dialog_open (applet));
      /* In use at once. */
      EXPECT_STREQ (cantilo_settings_get_service_host (), c.service);
      EXPECT_STREQ (cantilo_settings_get_community_host (),
                    c.community[0] ? c.community : c.service);
      EXPECT_EQ (cantilo_settings_get_timing_offset (), atoi (c.shown_offset));
    }

    /* Another start: only the file tells. */
    cantilo_settings_reset ();
    ASSERT_TRUE (cantilo_settings_set_theme_dir (CANTILO_THEME_DIR));
    CantiloApplet *second = make_applet ();
    CantiloAppletSettingsWidgets w2 = open (second);
    if (c.refusal) {
      EXPECT_EQ (entry (w2.service_host), "before.example:1");
      EXPECT_EQ (entry (w2.timing_offset), "40");
      EXPECT_STREQ (cantilo_settings_get_service_host (), "before.example:1");
    } else {
      EXPECT_EQ (entry (w2.service_host), c.service);
      EXPECT_EQ (entry (w2.community_host), c.community);
      EXPECT_EQ (entry (w2.timing_offset), c.shown_offset);
      EXPECT_STREQ (cantilo_settings_get_service_host (), c.service);
      EXPECT_EQ (cantilo_settings_get_timing_offset (), atoi (c.shown_offset));
    }
    gtk_widget_destroy (GTK_WIDGET (second));
    pump ();
  }
  /* The file is the user's alone, and no temporary file is left. */
  struct stat st;
  ASSERT_EQ (g_stat (config.settings_file ().c_str (), &st), 0);
  EXPECT_EQ (st.st_mode & 0777, 0600u);
  gchar *folder = g_path_get_dirname (config.settings_file ().c_str ());
  GDir *dir = g_dir_open (folder, 0, nullptr);
  ASSERT_NE (dir, nullptr);
  int entries = 0;
  while (g_dir_read_name (dir))
    entries++;
  g_dir_close (dir);
  g_free (folder);
  EXPECT_EQ (entries, 1);
}

/* A file that cannot be taken as a whole changes nothing at all, not even
 * the values of it that are good, and says so in one line. */
TEST_F (AppletSettings, ADamagedFileIsIgnoredWithOneWarning)
{
  const struct {
    const char *name;
    std::string content; /* "DIR": a folder in the file's place */
    const char *reason;
  } cases[] = {
      {"not a key file", "ServiceHost lyrics.example\n\x01\x02", "Key file contains line"},
      {"no group", "[Other]\nServiceHost=good.example\n", "no [Applet] group"},
      {"bad host", "[Applet]\nServiceHost=http://good.example\nTimingOffset=100\n",
       "ServiceHost is not HOST or HOST:PORT"},
      {"bad community", "[Applet]\nServiceHost=good.example\nCommunityHost=a b\n",
       "CommunityHost is not HOST or HOST:PORT"},
      {"offset out of range", "[Applet]\nServiceHost=good.example\nTimingOffset=5000\n",
       "TimingOffset is not a whole number of milliseconds from -3000 to 3000"},
      {"offset not a number", "[Applet]\nServiceHost=good.example\nTimingOffset=soon\n",
       "TimingOffset is not a whole number"},
      {"a folder", "DIR", "not a regular file"},
      {"too large", "[Applet]\n#" + std::string (70000, 'x') + "\n", "larger than 64 KiB"},
  };
  gchar *folder = g_path_get_dirname (config.settings_file ().c_str ());
  g_mkdir_with_parents (folder, 0700);
  g_free (folder);
  ASSERT_TRUE (cantilo_settings_set_theme_dir (CANTILO_THEME_DIR));
  const std::string path = config.settings_file ();
  for (const auto &c : cases) {
    SCOPED_TRACE (c.name);
    if (c.content == "DIR")
      ASSERT_EQ (g_mkdir (path.c_str (), 0700), 0);
    else
      ASSERT_TRUE (g_file_set_contents (path.c_str (), c.content.data (),
                                        gssize (c.content.size ()), nullptr));
    log.clear ();
    CantiloApplet *second = make_applet ();
    std::vector<std::string> messages = log.messages ();
    log.clear ();
    ASSERT_EQ (messages.size (), 1u);
    EXPECT_EQ (messages[0].rfind ("The settings file " + path + " is ignored: ", 0), 0u)
        << messages[0];
    EXPECT_NE (messages[0].find (c.reason), std::string::npos) << messages[0];
    EXPECT_STREQ (cantilo_settings_get_service_host (), CANTILO_DEFAULT_SERVICE_HOST);
    EXPECT_EQ (cantilo_settings_get_timing_offset (), 0);
    gtk_widget_destroy (GTK_WIDGET (second));
    pump ();
    if (c.content == "DIR")
      g_rmdir (path.c_str ());
    else
      g_remove (path.c_str ());
  }
  /* Without a file: the defaults, silently. */
  CantiloApplet *third = make_applet ();
  EXPECT_TRUE (log.messages ().empty ());
  gtk_widget_destroy (GTK_WIDGET (third));
  pump ();
}

/* What the host set for its run (cantilo-home --service-host) is used,
 * wins over the file, and is not written back; a value the user changes
 * in the dialog is theirs. */
TEST_F (AppletSettings, TheHostsValuesAreForItsRunOnly)
{
  const std::string path = config.settings_file ();
  fill_and_save (open (applet), "user.example", "", "120");
  cantilo_settings_reset ();
  ASSERT_TRUE (cantilo_settings_set_theme_dir (CANTILO_THEME_DIR));

  ASSERT_TRUE (cantilo_settings_set_service_host ("127.0.0.1:9999"));
  CantiloApplet *second = make_applet ();
  EXPECT_STREQ (cantilo_settings_get_service_host (), "127.0.0.1:9999");
  EXPECT_EQ (cantilo_settings_get_timing_offset (), 120);

  /* Saved with the host's value as shown: the file keeps the user's. */
  CantiloAppletSettingsWidgets w = open (second);
  EXPECT_EQ (entry (w.service_host), "127.0.0.1:9999");
  fill_and_save (w, "127.0.0.1:9999", "", "-80");
  EXPECT_NE (file_text (path).find ("ServiceHost=user.example\n"), std::string::npos)
      << file_text (path);
  EXPECT_NE (file_text (path).find ("TimingOffset=-80\n"), std::string::npos);
  EXPECT_STREQ (cantilo_settings_get_service_host (), "127.0.0.1:9999");
  EXPECT_EQ (cantilo_settings_get_timing_offset (), -80);

  /* Changed in the dialog: saved and used. */
  fill_and_save (open (second), "other.example", "", "-80");
  EXPECT_NE (file_text (path).find ("ServiceHost=other.example\n"), std::string::npos);
  EXPECT_STREQ (cantilo_settings_get_service_host (), "other.example");
  gtk_widget_destroy (GTK_WIDGET (second));
  pump ();
}

/* A file that cannot be written: said in the dialog, nothing applied. */
TEST_F (AppletSettings, AFileThatCannotBeWrittenIsSaid)
{
  /* A plain file where the folder would be. */
  gchar *folder = g_path_get_dirname (config.settings_file ().c_str ());
  ASSERT_TRUE (g_file_set_contents (folder, "x", 1, nullptr));
  CantiloAppletSettingsWidgets w = open (applet);
  fill_and_save (w, "lyrics.example", "", "100");
  EXPECT_TRUE (dialog_open (applet));
  EXPECT_EQ (std::string (gtk_label_get_text (GTK_LABEL (w.message)))
                 .rfind ("The settings could not be saved: ", 0),
             0u);
  EXPECT_STREQ (cantilo_settings_get_service_host (), CANTILO_DEFAULT_SERVICE_HOST);
  EXPECT_EQ (cantilo_settings_get_timing_offset (), 0);
  g_remove (folder);
  g_free (folder);
}

} // namespace
