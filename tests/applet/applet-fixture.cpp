#include "applet-fixture.h"
#include "applet-type.h"
#include "settings-private.h"

#include <ostream>

#include <glib/gstdio.h>

namespace applet_test {

namespace {

/* GTK, the fonts and the type, once for the whole binary. */
class Environment : public ::testing::Environment {
public:
  void SetUp () override
  {
    // The environment comes before gtk_init, so that it is in place when the fonts are first
    // loaded.
    g_setenv ("FONTCONFIG_FILE", CANTILO_FONTCONFIG_FILE, TRUE);
    g_setenv ("no_proxy", "*", TRUE);
    gtk_init (nullptr, nullptr);
    register_applet_type ();
  }
};

::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment (new Environment);

} // namespace

std::string
markup_text (const gchar *markup)
{
  gchar *text = nullptr;
  // A null markup counts as bad too. Pango allocates the text only on success, so there is nothing
  // to free on this path.
  if (!markup || !pango_parse_markup (markup, -1, 0, nullptr, &text, nullptr, nullptr))
    return "(bad markup)";
  std::string out = text;
  g_free (text);
  return out;
}

std::string
label_text (GtkWidget *label)
{
  // This reads the pending text in the widget's private record, not what is drawn. Only markup is
  // parsed; in plain text an ampersand or tag comes back as it is.
  TextViewLabelPrivate *p = text_view_label_get_private (TEXT_VIEW_LABEL (label));
  if (!p->pending_text)
    return "";
  return p->is_markup ? markup_text (p->pending_text) : p->pending_text;
}

std::string
gtk_text (GtkWidget *label)
{
  return gtk_label_get_text (GTK_LABEL (label));
}

std::ostream &
operator<< (std::ostream &os, const Pos &p)
{
  return os << "(" << p.x << ", " << p.y << ")";
}

Pos
position (CantiloAppletPrivate *priv, GtkWidget *child)
{
  // These values stay if GTK cannot read the position, for instance when the child is not in the
  // container, and cannot pass for a real place such as (0, 0).
  Pos p{-9999, -9999};
  gtk_container_child_get (GTK_CONTAINER (priv->fixed), child, "x", &p.x, "y", &p.y, NULL);
  return p;
}

GdkEventButton
press (GdkEventType type)
{
  GdkEventButton event = {};
  event.type = type;
  event.button = 1;
  return event;
}

namespace {

// Used for both copying and cleaning up. A file of another name in the folder would make the final
// g_rmdir fail.
const char *const kPictures[] = {"cantilo_arrow_back.png", "cantilo_arrow_forward.png",
                                 "cantilo_applet.png", "cantilo_applet_trans.png"};

} // namespace

TempTheme::TempTheme (bool copy_pictures) : dir_ (g_dir_make_tmp ("cantilo-theme-XXXXXX", nullptr))
{
  for (const char *name : kPictures) {
    if (!copy_pictures)
      break;
    gchar *from = g_build_filename (CANTILO_THEME_DIR, name, nullptr);
    gchar *to = g_build_filename (dir_, name, nullptr);
    gchar *data = nullptr;
    gsize len = 0;
    EXPECT_TRUE (g_file_get_contents (from, &data, &len, nullptr)) << from;
    EXPECT_TRUE (g_file_set_contents (to, data, len, nullptr)) << to;
    g_free (data);
    g_free (to);
    g_free (from);
  }
  EXPECT_TRUE (cantilo_settings_set_theme_dir (dir_));
}

TempTheme::~TempTheme ()
{
  // All names are tried even if the theme began empty, since replace may have added some; removing
  // a missing file does nothing.
  for (const char *name : kPictures) {
    gchar *path = g_build_filename (dir_, name, nullptr);
    g_remove (path);
    g_free (path);
  }
  g_rmdir (dir_);
  g_free (dir_);
  // Goes back to the theme that SetUp chooses, not to whatever was set before.
  cantilo_settings_set_theme_dir (CANTILO_THEME_DIR);
}

void
TempTheme::replace (const char *name, int size, guint32 rgba, int height)
{
  // A negative height means a square: size 8 gives 8 x 8, and size 8 with height 4 gives 8 wide
  // and 4 high.
  GdkPixbuf *p = gdk_pixbuf_new (GDK_COLORSPACE_RGB, TRUE, 8, size, height < 0 ? size : height);
  gdk_pixbuf_fill (p, rgba);
  gchar *path = g_build_filename (dir_, name, nullptr);
  EXPECT_TRUE (gdk_pixbuf_save (p, path, "png", nullptr, NULL));
  g_free (path);
  g_object_unref (p);
}

TempConfig::TempConfig () : dir_ (g_dir_make_tmp ("cantilo-config-XXXXXX", nullptr))
{
  EXPECT_NE (dir_, nullptr);
  g_setenv ("XDG_CONFIG_HOME", dir_, TRUE);
}

TempConfig::~TempConfig ()
{
  /* What the applet may have written: the file, its folder, and a
   * temporary file left by a write that failed. */
  gchar *app = g_build_filename (dir_, "cantilo", nullptr);
  // The folder is missing if the applet wrote nothing. Its entries go first because g_rmdir
  // removes only empty folders.
  if (GDir *d = g_dir_open (app, 0, nullptr)) {
    while (const gchar *name = g_dir_read_name (d)) {
      gchar *path = g_build_filename (app, name, nullptr);
      if (g_remove (path) != 0)
        g_rmdir (path);
      g_free (path);
    }
    g_dir_close (d);
  }
  g_rmdir (app);
  g_free (app);
  g_rmdir (dir_);
  g_unsetenv ("XDG_CONFIG_HOME");
  g_free (dir_);
}

std::string
TempConfig::settings_file () const
{
  gchar *path = g_build_filename (dir_, "cantilo", "applet.ini", nullptr);
  std::string out = path;
  g_free (path);
  return out;
}

std::string
file_text (const std::string &path)
{
  gchar *data = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &data, &length, nullptr))
    return "(none)";
  // Built with the length, so zero bytes survive and an empty file gives "", unlike an unreadable
  // one.
  std::string out (data, length);
  g_free (data);
  return out;
}

void
pump ()
{
  // FALSE means no waiting: timeouts not yet due are left alone. A source that is ready again each
  // time would keep this loop running.
  while (g_main_context_iteration (nullptr, FALSE)) {
  }
}

void
AppletTest::SetUp ()
{
  mafw_control_reset ();
  conic_control_reset ();
  osso_control_reset ();
  cantilo_settings_reset ();
  // Must follow the reset, which puts the theme folder back to its default.
  ASSERT_TRUE (cantilo_settings_set_theme_dir (CANTILO_THEME_DIR));
  // Renderer and source are registered before the applet exists, so they are already there when it
  // is created.
  renderer = mafw_control_renderer_new ("gstrenderer");
  source = mafw_control_source_new ("src");
  mafw_control_add (renderer);
  mafw_control_add (source);
  applet = make_applet ();
  priv = cantilo_applet_get_private (applet);
  ASSERT_NE (priv, nullptr);
}

CantiloApplet *
AppletTest::make_applet ()
{
  // TearDown destroys just the applet held by the fixture; a further one belongs to the test that
  // made it.
  return CANTILO_HOME_APPLET (g_object_new (CANTILO_TYPE_HOME_APPLET, nullptr));
}

void
AppletTest::TearDown ()
{
  // A test may destroy the applet itself if it then sets the pointer to null.
  if (applet)
    gtk_widget_destroy (GTK_WIDGET (applet));
  // Lets work queued by the destruction run while the renderer and source are still alive.
  pump ();
  mafw_control_reset ();
  g_object_unref (renderer);
  g_object_unref (source);
  EXPECT_EQ (osso_control_get_live_contexts (), 0u);
  // The message part is evaluated only on failure, so front is not called on an empty list.
  EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  cantilo_settings_reset ();
}

} // namespace applet_test
