/* A CantiloApplet made by the test, with the real controller and widget,
 * the platform stand-ins behind them and our theme. The type is
 * registered once in a type module of the test's own. */
#ifndef APPLET_TEST_FIXTURE_H
#define APPLET_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include <conic-control.h>
#include <hd-plugin-loader.h>
#include <mafw-control.h>
#include <osso-control.h>

#include "cantilo-applet-private.h"
#include "log-recorder.h"
#include "settings.h"
#include "text-view-label-private.h"

namespace applet_test {

/* The plain text of a markup string, "(bad markup)" when it does not
 * parse. */
std::string markup_text (const gchar *markup);

/* What a TextViewLabel is to show: the plain text of its markup or text,
 * "" when it is empty. */
std::string label_text (GtkWidget *label);

/* A GtkLabel's text as shown. */
std::string gtk_text (GtkWidget *label);

/* (x, y) of a child of the applet's fixed container. */
struct Pos {
  gint x, y;
  bool operator== (const Pos &o) const { return x == o.x && y == o.y; }
};
std::ostream &operator<< (std::ostream &os, const Pos &p);
Pos position (CantiloAppletPrivate *priv, GtkWidget *child);

/* A button event of this type (GDK_BUTTON_PRESS, GDK_2BUTTON_PRESS, ...). */
GdkEventButton press (GdkEventType type = GDK_BUTTON_PRESS);

/* A theme folder of the test's own, made the theme setting while it
 * lives: a copy of our theme, or empty. A picture can be changed under
 * the applet to see whether it is read again. */
class TempTheme {
public:
  explicit TempTheme (bool copy_pictures);
  ~TempTheme ();
  TempTheme (const TempTheme &) = delete;
  TempTheme &operator= (const TempTheme &) = delete;
  /* Replaces a picture with a plain size x size square of this colour
   * (0xRRGGBBAA). */
  void replace (const char *name, int size, guint32 rgba, int height = -1);
  const gchar *dir () const { return dir_; }

private:
  gchar *dir_;
};

/* Dispatches what the default main context has ready now. */
void pump ();

/* An empty folder of the test's own made the user's configuration folder
 * (XDG_CONFIG_HOME) while it lives, so no applet of the suite reads or
 * writes the settings of the user who runs it. */
class TempConfig {
public:
  TempConfig ();
  ~TempConfig ();
  TempConfig (const TempConfig &) = delete;
  TempConfig &operator= (const TempConfig &) = delete;
  const gchar *dir () const { return dir_; }
  /* The applet's settings file in it. */
  std::string settings_file () const;

private:
  gchar *dir_;
};

/* The whole content of a file; "(none)" when it cannot be read. */
std::string file_text (const std::string &path);

class AppletTest : public ::testing::Test {
protected:
  void SetUp () override;
  void TearDown () override;

  /* A new applet; the fixture's applet is made by SetUp. */
  CantiloApplet *make_applet ();

  cantilo_test::LogRecorder log;
  TempConfig config;
  MafwRenderer *renderer = nullptr;
  MafwSource *source = nullptr;
  CantiloApplet *applet = nullptr;
  CantiloAppletPrivate *priv = nullptr;
};

} // namespace applet_test

#endif
