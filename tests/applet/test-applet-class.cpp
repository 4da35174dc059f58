/* The applet as the desktop and the platform see it: visibility forwarded
 * to the controller, the hidden and shown presentations with the blanking
 * pause, dispose, and the taps. */
#include "applet-fixture.h"

using namespace applet_test;

namespace {

class AppletClass : public AppletTest {
protected:
  void set_on_desktop (gboolean on)
  {
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), on);
  }
  void display (osso_display_state_t state)
  {
    osso_control_set_display_state (state);
    pump ();
  }
  gint controller_state () { return priv->controller->state; }
};

TEST_F (AppletClass, VisibilityFollowsTheDesktopAndTheDisplay)
{
  /* Before the desktop's first notification: not visible, and display
   * events only record the state. */
  EXPECT_FALSE (cantilo_applet_is_visible (applet));
  display (OSSO_DISPLAY_OFF);
  EXPECT_EQ (priv->display_state, OSSO_DISPLAY_OFF);
  display (OSSO_DISPLAY_ON);
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_IDLE);

  /* A desktop change reaches the controller whatever the display. */
  display (OSSO_DISPLAY_OFF);
  set_on_desktop (TRUE);
  EXPECT_TRUE (priv->on_current_desktop);
  EXPECT_FALSE (cantilo_applet_is_visible (applet));
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_MONITORING);

  /* Dimmed counts as visible and calls nothing. */
  display (OSSO_DISPLAY_DIMMED);
  EXPECT_TRUE (cantilo_applet_is_visible (applet));
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_MONITORING);

  display (OSSO_DISPLAY_OFF);
  EXPECT_FALSE (cantilo_applet_is_visible (applet));
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_PAUSED);
  display (OSSO_DISPLAY_ON);
  EXPECT_TRUE (cantilo_applet_is_visible (applet));
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_MONITORING);

  set_on_desktop (FALSE);
  EXPECT_FALSE (cantilo_applet_is_visible (applet));
  EXPECT_EQ (controller_state (), CANTILO_CONTROLLER_PAUSED);
}

/* The platform tells a new display callback the current state inside the
 * registration, while the applet is still being put together: an applet
 * made while the display is off knows it, and is not visible when the
 * desktop then puts it on the current view. */
TEST_F (AppletClass, DisplayStateToldDuringRegistrationIsKept)
{
  for (osso_display_state_t state : {OSSO_DISPLAY_OFF, OSSO_DISPLAY_DIMMED, OSSO_DISPLAY_ON}) {
    SCOPED_TRACE (state);
    display (state);
    CantiloApplet *late = make_applet ();
    CantiloAppletPrivate *late_priv = cantilo_applet_get_private (late);
    ASSERT_NE (late_priv, nullptr);
    EXPECT_EQ (late_priv->display_state, state);
    EXPECT_EQ (late_priv->controller->state, CANTILO_CONTROLLER_IDLE)
        << "not on the current desktop yet: nothing starts";
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (late), TRUE);
    EXPECT_EQ (cantilo_applet_is_visible (late), state != OSSO_DISPLAY_OFF);
    EXPECT_EQ (late_priv->controller->state, CANTILO_CONTROLLER_MONITORING);
    gtk_widget_destroy (GTK_WIDGET (late));
    pump ();
  }
}

/* Show twice: one prompt, one timer. Hide twice: the ad line and the
 * prompt again, no timer left. */
TEST_F (AppletClass, ShowAndHide)
{
  cantilo_applet_update_text_ads (applet, "ad");
  cantilo_applet_show (applet);
  EXPECT_FALSE (cantilo_applet_is_hidden (applet));
  EXPECT_EQ (label_text (priv->lyrics_label), "Retrieving song information ...");
  guint timer = priv->blanking_timer;
  ASSERT_NE (timer, 0u);
  GSource *source = g_main_context_find_source_by_id (nullptr, timer);
  ASSERT_NE (source, nullptr);
  EXPECT_EQ (g_source_get_ready_time (source) - g_source_get_time (source) > 59 * G_USEC_PER_SEC,
             true);

  cantilo_applet_update_status (applet, 7);
  cantilo_applet_show (applet);
  EXPECT_EQ (priv->blanking_timer, timer);
  EXPECT_EQ (label_text (priv->lyrics_label), "Retrieving lyrics ...");

  /* The timer keeps the display lit, and runs again. */
  EXPECT_TRUE (cantilo_applet_keep_display_lit (applet));
  EXPECT_EQ (osso_control_get_blanking_pauses (), 1u);

  for (int i = 0; i < 2; i++) {
    cantilo_applet_update_text_ads (applet, "ad");
    cantilo_applet_hide (applet);
    EXPECT_TRUE (cantilo_applet_is_hidden (applet));
    EXPECT_EQ (priv->blanking_timer, 0u);
    EXPECT_EQ (gtk_text (priv->ad_text_label), "");
    EXPECT_EQ (label_text (priv->lyrics_label), "Waiting for playback");
  }
  EXPECT_EQ (g_main_context_find_source_by_id (nullptr, timer), nullptr);
}

/* Dispose twice: the controller is freed once, the context ended once,
 * the chain-up made both times. */
TEST_F (AppletClass, DisposeRunsItsTeardownOnce)
{
  set_on_desktop (TRUE);
  cantilo_applet_show (applet);
  guint timer = priv->blanking_timer;
  EXPECT_EQ (osso_control_get_live_contexts (), 1u);
  /* A toplevel drops GTK's own reference at its first dispose. */
  g_object_ref (applet);
  g_object_run_dispose (G_OBJECT (applet));
  EXPECT_TRUE (priv->disposed);
  EXPECT_EQ (priv->controller, nullptr);
  EXPECT_EQ (priv->osso_context, nullptr);
  EXPECT_EQ (osso_control_get_live_contexts (), 0u);
  EXPECT_EQ (g_main_context_find_source_by_id (nullptr, timer), nullptr);
  g_object_run_dispose (G_OBJECT (applet));
  EXPECT_TRUE (priv->disposed);
  g_object_unref (applet);
  applet = nullptr;
}

/* Without a platform context the applet still works: visible on the
 * desktop, no blanking pauses, no browser. */
TEST_F (AppletClass, WithoutAPlatformContext)
{
  gtk_widget_destroy (GTK_WIDGET (applet));
  osso_control_set_initialize_fails (TRUE);
  applet = make_applet ();
  priv = cantilo_applet_get_private (applet);
  osso_control_set_initialize_fails (FALSE);
  EXPECT_EQ (priv->osso_context, nullptr);
  set_on_desktop (TRUE);
  EXPECT_TRUE (cantilo_applet_is_visible (applet));
  cantilo_applet_show (applet);
  EXPECT_TRUE (cantilo_applet_keep_display_lit (applet));
  EXPECT_EQ (osso_control_get_blanking_pauses (), 0u);
  cantilo_applet_open_browser (applet, "http://example.org/");
  EXPECT_EQ (osso_control_get_browser_count (), 0u);
}

/* Taps act on single presses only, never consume the press, and a hidden
 * arrow's box calls nothing. */
TEST_F (AppletClass, Taps)
{
  /* A manual song of four lines on the controller, stepped by the
   * arrows. */
  CantiloController *c = priv->controller;
  c->activated = TRUE;
  CantiloSong *song = cantilo_song_new ();
  for (const char *t : {"a", "b", "c", "d"})
    cantilo_song_add_line (song, 0, g_strdup (t));
  song->line_count = 4;
  song->manual = TRUE;
  c->song = song;

  GdkEventButton single = press ();
  GdkEventButton twice = press (GDK_2BUTTON_PRESS);
  GdkEventButton thrice = press (GDK_3BUTTON_PRESS);
  /* Hidden forward arrow: nothing. */
  EXPECT_FALSE (cantilo_applet_on_forward_press (nullptr, &single, applet));
  EXPECT_EQ (c->line_index, 0);

  cantilo_applet_update_song_unsync_lyrics (applet, "a", 0);
  EXPECT_FALSE (cantilo_applet_on_forward_press (nullptr, &twice, applet));
  EXPECT_FALSE (cantilo_applet_on_forward_press (nullptr, &thrice, applet));
  EXPECT_EQ (c->line_index, 0);
  EXPECT_FALSE (cantilo_applet_on_forward_press (nullptr, &single, applet));
  EXPECT_EQ (c->line_index, 1);
  /* The back arrow is still hidden: the controller answers only while the
   * player plays, and none does here. */
  EXPECT_FALSE (cantilo_applet_on_back_press (nullptr, &single, applet));
  EXPECT_EQ (c->line_index, 1);
  cantilo_applet_update_song_unsync_lyrics (applet, "b", 1);
  EXPECT_FALSE (cantilo_applet_on_back_press (nullptr, &single, applet));
  EXPECT_EQ (c->line_index, 0);

  /* The lyric area asks the controller to switch; the ad line reports the
   * tap and opens the ad's link; the community spot opens its page. */
  EXPECT_FALSE (cantilo_applet_on_lyrics_press (nullptr, &single, applet));
  EXPECT_FALSE (cantilo_applet_on_ad_press (nullptr, &single, applet));
  EXPECT_EQ (osso_control_get_browser_count (), 0u); /* no ad held */

  CantiloAd *ad = cantilo_ad_new ();
  ad->url = g_strdup ("https://ads.example/offer?id=1&x=2");
  ad->text = g_strdup ("Offer");
  c->ad = ad;
  EXPECT_FALSE (cantilo_applet_on_ad_press (nullptr, &twice, applet));
  EXPECT_EQ (osso_control_get_browser_count (), 0u);
  EXPECT_FALSE (cantilo_applet_on_ad_press (nullptr, &single, applet));
  ASSERT_EQ (osso_control_get_browser_count (), 1u);
  EXPECT_STREQ (osso_control_get_browser_address (0), "https://ads.example/offer?id=1&x=2");

  ASSERT_TRUE (cantilo_settings_set_community_host ("community.example:8080"));
  EXPECT_FALSE (cantilo_applet_on_community_press (nullptr, &twice, applet));
  EXPECT_FALSE (cantilo_applet_on_community_press (nullptr, &single, applet));
  ASSERT_EQ (osso_control_get_browser_count (), 2u);
  EXPECT_STREQ (osso_control_get_browser_address (1),
                "http://community.example:8080/wiki/community-maemo");
}

TEST_F (AppletClass, OperationsOnAnotherObjectDoNothing)
{
  GtkWidget *other = gtk_label_new ("x");
  g_object_ref_sink (other);
  auto *fake = reinterpret_cast<CantiloApplet *> (other);
  EXPECT_FALSE (cantilo_applet_is_visible (fake));
  EXPECT_FALSE (cantilo_applet_is_hidden (fake));
  cantilo_applet_show (fake);
  cantilo_applet_hide (fake);
  cantilo_applet_update_status (fake, 0);
  cantilo_applet_update_text_ads (fake, "x");
  cantilo_applet_update_song_sync_lyrics (fake, "a", "b");
  g_object_unref (other);
}

} // namespace
