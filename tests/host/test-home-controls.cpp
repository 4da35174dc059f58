/* The control window of cantilo-home: its track line follows the demo
 * player, on a clock of the test's. */
#include <gtest/gtest.h>

#include <string>

#include "home.h"

namespace {

const MafwDemoTrack TRACKS[] = {
    {"The Lanterns", "Harbour Lights", "Night Ferry", 185},
    {"Mira Solberg", "Kettle Song", nullptr, 62},
};

std::string
label (const home::Host &host)
{
  return gtk_label_get_text (GTK_LABEL (host.track_label));
}

/* The track, its position and the play state; the position moves on
 * while the track plays, and only then is a timer armed for it. */
TEST (HomeControls, TrackLineShowsTrackPositionAndState)
{
  ASSERT_TRUE (gtk_init_check (nullptr, nullptr));
  MafwDemoClock *clock = mafw_demo_manual_clock_new ();
  home::Host host;
  host.player = mafw_demo_player_new (TRACKS, G_N_ELEMENTS (TRACKS), clock);
  ASSERT_NE (host.player, nullptr);
  home::create_control_window (&host);

  EXPECT_EQ (label (host), "1/2  The Lanterns - Harbour Lights\n0:00 / 3:05  stopped");
  EXPECT_EQ (host.track_label_timer, 0u);

  mafw_demo_player_play (host.player);
  mafw_demo_manual_clock_advance (clock, 42500);
  home::update_track_label (&host);
  EXPECT_EQ (label (host), "1/2  The Lanterns - Harbour Lights\n0:42 / 3:05  playing");
  EXPECT_NE (host.track_label_timer, 0u);

  mafw_demo_player_next (host.player);
  mafw_demo_manual_clock_advance (clock, 61000);
  mafw_demo_player_pause (host.player);
  home::update_track_label (&host);
  EXPECT_EQ (label (host), "2/2  Mira Solberg - Kettle Song\n1:01 / 1:02  paused");
  EXPECT_EQ (host.track_label_timer, 0u);

  gtk_widget_destroy (host.controls);
  mafw_demo_player_free (host.player);
  mafw_demo_manual_clock_free (clock);
}

} // namespace
