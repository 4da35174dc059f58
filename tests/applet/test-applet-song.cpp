/* The real applet and the real controller together through one song on
 * the scriptable player, the libconic test backend and a loopback service,
 * with the controller's timers on the manual clock. */
#include "applet-fixture.h"

#include <algorithm>
#include <vector>

#include "manual-clock.h"
#include "raw-http-server.h"

using namespace applet_test;

namespace {

class AppletSong : public AppletTest {
protected:
  void SetUp () override
  {
    AppletTest::SetUp ();
    ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));
    mafw_control_source_set_track (source, "src::a", "Album", "Artist", "Song", 180);
    /* Lines at 1, 3, 5 and 7 s (the leading 0 of a timing is the
     * shortest encoding). */
    server.set_reply ("/cantilo/services/getLyricXML_2",
                      cantilo_test::http_response (
                          200, "<answer><lyric><line timing=\"01000\">First line</line>"
                               "<line timing=\"03000\">Second &amp; line</line>"
                               "<line timing=\"05000\">Third line</line>"
                               "<line timing=\"07000\">Last line</line></lyric></answer>"));
    server.set_reply ("/cantilo/services/adServiceXML",
                      cantilo_test::http_response (
                          200, "<ads><ad><url>http://ads.example/</url><text>Fresh bread</text>"
                               "</ad></ads>"));
  }

  /* Runs the main loop and the clock's idles, noting each new text of the
   * lyric area, until done() holds. */
  bool run_until (const std::function<bool ()> &done, int timeout_ms = 5000)
  {
    gint64 end = g_get_monotonic_time () + gint64 (timeout_ms) * 1000;
    for (;;) {
      bool busy = g_main_context_iteration (nullptr, FALSE);
      note ();
      busy = clock.run_idles () > 0 || busy;
      note ();
      if (done ())
        return true;
      if (g_get_monotonic_time () > end)
        return false;
      if (!busy)
        g_usleep (500);
    }
  }

  void note ()
  {
    std::string now = label_text (priv->lyrics_label);
    if (shown.empty () || shown.back () != now)
      shown.push_back (now);
  }

  bool showed (const std::string &text) const
  {
    return std::find (shown.begin (), shown.end (), text) != shown.end ();
  }

  controller_test::ManualClock clock;
  cantilo_test::RawHttpServer server;
  std::vector<std::string> shown;
};

TEST_F (AppletSong, PromptsSyncedLinesAndAnAd)
{
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
  mafw_control_renderer_change_media (renderer, 0, "src::a");
  mafw_control_renderer_set_state (renderer, Playing);
  ASSERT_TRUE (run_until ([&] { return label_text (priv->lyrics_label) == "First line"; }));
  EXPECT_FALSE (cantilo_applet_is_hidden (applet));
  EXPECT_TRUE (showed ("Retrieving song information ..."));
  EXPECT_TRUE (showed ("Retrieving lyrics ..."));
  EXPECT_EQ (label_text (priv->next_line_label), "Second & line");
  EXPECT_TRUE (priv->back_arrow_hidden && priv->forward_arrow_hidden);

  /* The next line comes with the lyric timer, at 99 % of the gap. */
  std::vector<controller_test::ClockSource> timers =
      clock.timeouts_of (G_SOURCE_FUNC (cantilo_controller_on_update_sync_lyrics));
  ASSERT_EQ (timers.size (), 1u);
  EXPECT_EQ (timers[0].interval_ms, 2970u);
  ASSERT_TRUE (clock.fire (G_SOURCE_FUNC (cantilo_controller_on_update_sync_lyrics)));
  EXPECT_EQ (label_text (priv->lyrics_label), "Second & line");
  EXPECT_EQ (label_text (priv->next_line_label), "Third line");

  /* The ad arrives from the ads worker and is shown beneath. */
  ASSERT_TRUE (run_until ([&] { return gtk_text (priv->ad_text_label) == "Fresh bread"; }));
  EXPECT_EQ (gtk_text (priv->ad_header_label), "Advertisement");

  /* A tap on the lyrics switches to manual stepping with arrows. */
  GdkEventButton tap = press ();
  cantilo_applet_on_lyrics_press (nullptr, &tap, applet);
  EXPECT_EQ (label_text (priv->lyrics_label), "Second & line");
  EXPECT_FALSE (priv->back_arrow_hidden);
  EXPECT_FALSE (priv->forward_arrow_hidden);
  cantilo_applet_on_forward_press (nullptr, &tap, applet);
  EXPECT_EQ (label_text (priv->lyrics_label), "Third line");

  /* Paused: 20 s later the hidden presentation, "Waiting for playback". */
  mafw_control_renderer_set_state (renderer, Paused);
  run_until ([&] { return priv->controller->state == CANTILO_CONTROLLER_PAUSED; });
  ASSERT_TRUE (clock.fire (G_SOURCE_FUNC (cantilo_controller_on_pause_timeout)));
  EXPECT_TRUE (cantilo_applet_is_hidden (applet));
  EXPECT_EQ (label_text (priv->lyrics_label), "Waiting for playback");
  EXPECT_EQ (gtk_text (priv->ad_text_label), "");
}

bool
is_line (const std::string &text)
{
  return text == "First line" || text == "Second & line" || text == "Third line" ||
         text == "Last line";
}

/* The timing offset is added to every synced line's time: with the song
 * started at the player's 0:00 and the player's position moving with the
 * manual clock, the third line (timed at 5 s) is drawn that much later or
 * earlier than without an offset. */
TEST_F (AppletSong, TheTimingOffsetMovesEachSyncedLine)
{
  const gint offsets[] = {0, 500, -1500, 3000, -3000};
  for (gint offset : offsets) {
    SCOPED_TRACE (offset);
    ASSERT_TRUE (cantilo_settings_set_timing_offset (offset));
    mafw_control_renderer_set_position (renderer, 0);
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
    mafw_control_renderer_change_media (renderer, 0, "src::a");
    mafw_control_renderer_set_state (renderer, Playing);
    ASSERT_TRUE (run_until ([&] { return is_line (label_text (priv->lyrics_label)); }));
    const gint64 start = clock.now ();
    gint64 drawn = -1;
    while (drawn < 0 && clock.now () - start < 9000) {
      clock.advance (5);
      mafw_control_renderer_set_position (renderer, gint ((clock.now () - start) / 1000));
      run_until ([] { return true; });
      pump ();
      clock.run_idles ();
      if (label_text (priv->lyrics_label) == "Third line")
        drawn = clock.now () - start;
    }
    ASSERT_GE (drawn, 0);
    /* Lines come up to 1 % of their gap early (20 ms here), and the
     * player's second look 2.03 s in, answered in whole seconds, may
     * place the song up to 30 ms late. */
    EXPECT_GE (drawn, 5000 + offset - 20);
    EXPECT_LE (drawn, 5000 + offset + 30);

    /* The next song starts afresh. */
    mafw_control_renderer_set_state (renderer, Stopped);
    gtk_widget_destroy (GTK_WIDGET (applet));
    pump ();
    clock.run_idles ();
    applet = make_applet ();
    priv = cantilo_applet_get_private (applet);
    shown.clear ();
  }
}

/* Lyrics without timings are stepped by hand whatever the offset: the
 * first line with its arrow and no line timer. */
TEST_F (AppletSong, TheTimingOffsetLeavesUnsyncedLyricsAlone)
{
  server.set_reply ("/cantilo/services/getLyricXML_2",
                    cantilo_test::http_response (
                        200, "<answer><lyric><line>One</line><line>Two</line><line>Three</line>"
                             "<line>Four</line></lyric></answer>"));
  ASSERT_TRUE (cantilo_settings_set_timing_offset (-3000));
  mafw_control_renderer_set_position (renderer, 10);
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
  mafw_control_renderer_change_media (renderer, 0, "src::a");
  mafw_control_renderer_set_state (renderer, Playing);
  ASSERT_TRUE (run_until ([&] { return label_text (priv->lyrics_label) == "One"; }));
  EXPECT_TRUE (priv->back_arrow_hidden);
  EXPECT_FALSE (priv->forward_arrow_hidden);
  EXPECT_TRUE (clock.timeouts_of (G_SOURCE_FUNC (cantilo_controller_on_update_sync_lyrics)).empty ());
  clock.advance (8000);
  pump ();
  EXPECT_EQ (label_text (priv->lyrics_label), "One");
}

/* An offset saved in the dialog moves the synced lines on show at once:
 * 4 s into the song the second line is on show; 1.5 s later makes it the
 * first again, without a new request. */
TEST_F (AppletSong, AnOffsetSavedInTheDialogAppliesAtOnce)
{
  mafw_control_renderer_set_position (renderer, 4);
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
  mafw_control_renderer_change_media (renderer, 0, "src::a");
  mafw_control_renderer_set_state (renderer, Playing);
  ASSERT_TRUE (run_until ([&] { return label_text (priv->lyrics_label) == "Second & line"; }));
  auto lyrics_requests = [&] {
    size_t n = 0;
    for (const cantilo_test::RecordedRequest &r : server.requests ())
      n += r.path == "/cantilo/services/getLyricXML_2";
    return n;
  };
  const size_t requests = lyrics_requests ();

  ASSERT_TRUE (hd_plugin_loader_show_settings (HD_HOME_PLUGIN_ITEM (applet)));
  CantiloAppletSettingsWidgets w{};
  ASSERT_TRUE (cantilo_applet_get_settings_widgets (applet, &w));
  gtk_entry_set_text (GTK_ENTRY (w.timing_offset), "1500");
  gtk_button_clicked (GTK_BUTTON (w.save));
  ASSERT_TRUE (run_until ([&] { return label_text (priv->lyrics_label) == "First line"; }));
  EXPECT_EQ (label_text (priv->next_line_label), "Second & line");
  /* The second line is 3 s + 1.5 s into the song: 0.5 s from now. */
  std::vector<controller_test::ClockSource> timers =
      clock.timeouts_of (G_SOURCE_FUNC (cantilo_controller_on_update_sync_lyrics));
  ASSERT_EQ (timers.size (), 1u);
  EXPECT_EQ (timers[0].interval_ms, 495u);
  EXPECT_EQ (lyrics_requests (), requests);
}

} // namespace
