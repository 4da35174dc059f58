/* The controller's states and their transitions, activation and
 * deactivation, and the state timers, on the manual clock. */
#include "controller-fixture.h"

#include <algorithm>
#include <functional>

using namespace controller_test;

namespace {


GSourceFunc
pause_cb ()
{
  return source_func (cantilo_controller_on_pause_timeout);
}

GSourceFunc
suspend_cb ()
{
  return source_func (cantilo_controller_on_suspend_timeout);
}

class Lifecycle : public ControllerTest {};

TEST_F (Lifecycle, NewRecordIsResetAndInitBindsTheApplet)
{
  CantiloController *fresh = cantilo_controller_new ();
  ASSERT_NE (fresh, nullptr);
  EXPECT_EQ (fresh->state, CANTILO_CONTROLLER_NEW);
  EXPECT_EQ (fresh->applet, nullptr);
  EXPECT_TRUE (fresh->ads_restart);
  EXPECT_FALSE (fresh->activated);
  EXPECT_EQ (fresh->mafw_agent, nullptr);
  cantilo_controller_free (fresh);

  EXPECT_EQ (controller->applet, applet ());
  EXPECT_EQ (state (), CANTILO_CONTROLLER_IDLE);
}

TEST_F (Lifecycle, NullControllerIsANoOp)
{
  EXPECT_FALSE (cantilo_controller_init (nullptr, applet ()));
  EXPECT_FALSE (cantilo_controller_activate (nullptr));
  EXPECT_FALSE (cantilo_controller_start_monitoring (nullptr));
  EXPECT_FALSE (cantilo_controller_check_song (nullptr, nullptr));
  EXPECT_EQ (cantilo_controller_get_ad_provider (nullptr), nullptr);
  cantilo_controller_deactivate (nullptr);
  cantilo_controller_on_visible (nullptr, 1);
  cantilo_controller_on_unvisible (nullptr, 1);
  cantilo_controller_on_mafw_status (1, nullptr, nullptr, nullptr);
  cantilo_controller_stop_timeout (nullptr);
  cantilo_controller_free (nullptr);
  EXPECT_TRUE (take_calls ().empty ());
}

/* IDLE → MONITORING → ACTIVE → PAUSED → SUSPENDED → MONITORING (still in
 * view) or IDLE (out of view), with the prompts on the way. */
TEST_F (Lifecycle, TypicalLife)
{
  for (bool visible_at_end : {true, false}) {
    SCOPED_TRACE (visible_at_end ? "visible at the end" : "out of view at the end");
    serve_lyrics (untimed_lines (4));
    start_playing ();
    EXPECT_TRUE (controller->activated);
    ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
    EXPECT_EQ (seen[0], "status 10"); /* activation: "Connecting ..." */
    EXPECT_EQ (seen[1], "show");
    EXPECT_TRUE (saw ("status 7"));   /* "Retrieving lyrics ..." */
    seen.clear ();

    pause_player ();
    EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
    ASSERT_EQ (clock.timeouts_of (pause_cb ()).size (), 1u);
    EXPECT_EQ (clock.timeouts_of (pause_cb ())[0].interval_ms, 20000u);

    applet_state ().visible = visible_at_end;
    ASSERT_TRUE (clock.fire (pause_cb ()));
    EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
    EXPECT_EQ (controller->state_timer, clock.timeouts_of (suspend_cb ())[0].id);
    EXPECT_EQ (clock.timeouts_of (suspend_cb ())[0].interval_ms, 120000u);
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"hide"}));
    EXPECT_TRUE (controller->activated);

    ASSERT_TRUE (clock.fire (suspend_cb ()));
    EXPECT_FALSE (controller->activated);
    EXPECT_EQ (controller->lyrics_thread, nullptr);
    EXPECT_EQ (controller->connection, nullptr);
    EXPECT_EQ (controller->state_timer, 0u);
    EXPECT_TRUE (clock.timeouts ().empty ());
    if (visible_at_end) {
      EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
      EXPECT_NE (controller->mafw_agent, nullptr);
      /* The next playing status activates again. */
      play ("src::b");
      EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
      EXPECT_TRUE (controller->activated);
      cantilo_controller_deactivate (controller);
      cantilo_controller_stop_monitoring (controller);
      take_calls ();
      mafw_control_renderer_set_state (renderer, Stopped);
      pump ();
    } else {
      EXPECT_EQ (state (), CANTILO_CONTROLLER_IDLE);
      EXPECT_EQ (controller->mafw_agent, nullptr);
      /* Not watched: playing changes nothing until the next on_visible. */
      play ("src::b");
      EXPECT_EQ (state (), CANTILO_CONTROLLER_IDLE);
    }
    take_calls ();
    seen.clear ();
  }
}

TEST_F (Lifecycle, PlayerStatusesWhileOutOfViewChangeNothing)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  take_calls ();

  applet_state ().visible = false;
  stop_player ();
  play ("src::b");
  pause_player ();
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_TRUE (clock.timeouts_of (pause_cb ()).empty ());
}

/* Back in view in PAUSED while the player plays: shown again, and the
 * loaded lyrics re-shown without a request. Not playing: nothing. */
TEST_F (Lifecycle, BackInViewWhileActivated)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  ASSERT_EQ (requests_to (lyrics_path ()), 1u);

  applet_state ().visible = false;
  cantilo_controller_on_unvisible (controller, 0);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  guint pause_timer = controller->state_timer;
  /* A second notification does not restart the pause timer. */
  cantilo_controller_on_unvisible (controller, 1);
  EXPECT_EQ (controller->state_timer, pause_timer);
  EXPECT_EQ (clock.timeouts_of (pause_cb ()).size (), 1u);

  applet_state ().visible = true;
  applet_state ().hidden = true;
  take_calls ();
  seen.clear ();
  cantilo_controller_on_visible (controller, 1);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_EQ (controller->state_timer, 0u);
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (seen[0], "show");
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);

  /* In view again while the player is paused: PAUSED stays. */
  pause_player ();
  applet_state ().visible = false;
  cantilo_controller_on_unvisible (controller, 1);
  applet_state ().visible = true;
  take_calls ();
  cantilo_controller_on_visible (controller, 1);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  EXPECT_TRUE (take_calls ().empty ());
}

/* PAUSED or SUSPENDED without activation: back in view stops the state
 * timer and returns to MONITORING, then activates if the player plays. */
TEST_F (Lifecycle, BackInViewWithoutActivation)
{
  cantilo_controller_on_visible (controller, 1);
  ASSERT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  applet_state ().visible = false;
  cantilo_controller_on_unvisible (controller, 1);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  ASSERT_TRUE (clock.fire (pause_cb ()));
  EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  EXPECT_FALSE (controller->activated);

  play (); /* ignored: out of view */
  EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);

  applet_state ().visible = true;
  cantilo_controller_on_visible (controller, 0);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_TRUE (controller->activated);
  EXPECT_TRUE (clock.timeouts_of (suspend_cb ()).empty ());
}

TEST_F (Lifecycle, VisibilityRowsThatDoNothing)
{
  cantilo_controller_on_unvisible (controller, 1); /* IDLE */
  EXPECT_EQ (state (), CANTILO_CONTROLLER_IDLE);
  cantilo_controller_on_visible (controller, 1);
  cantilo_controller_on_visible (controller, 1); /* MONITORING */
  EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  start_playing ();
  cantilo_controller_on_visible (controller, 1); /* ACTIVE */
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_TRUE (clock.timeouts_of (pause_cb ()).empty ());
}

/* Status 0 in PAUSED resets the display but keeps the first pause timer;
 * status 2 in PAUSED or SUSPENDED does nothing. */
TEST_F (Lifecycle, StopAndPauseWhilePaused)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  stop_player ();
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  guint timer = controller->state_timer;
  take_calls ();

  cantilo_controller_on_mafw_status (0, nullptr, controller, nullptr);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"clean_ads", "status 0"}));
  EXPECT_EQ (controller->state_timer, timer);
  EXPECT_EQ (clock.timeouts_of (pause_cb ()).size (), 1u);

  cantilo_controller_on_mafw_status (2, nullptr, controller, nullptr);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  ASSERT_TRUE (clock.fire (pause_cb ()));
  take_calls ();
  cantilo_controller_on_mafw_status (2, nullptr, controller, nullptr);
  cantilo_controller_on_mafw_status (0, nullptr, controller, nullptr);
  cantilo_controller_on_mafw_status (7, nullptr, controller, nullptr);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  EXPECT_TRUE (take_calls ().empty ());
}

/* Playing again while paused: the pause timer stops, the hidden applet is
 * shown, the loaded lyrics come back without a request. */
TEST_F (Lifecycle, ResumeFromPausedAndSuspended)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  for (bool suspended : {false, true}) {
    SCOPED_TRACE (suspended ? "SUSPENDED" : "PAUSED");
    pause_player ();
    if (suspended) {
      ASSERT_TRUE (clock.fire (pause_cb ()));
    }
    take_calls ();
    seen.clear ();
    play ();
    EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
    EXPECT_EQ (controller->state_timer, 0u);
    EXPECT_TRUE (clock.timeouts_of (pause_cb ()).empty ());
    EXPECT_TRUE (clock.timeouts_of (suspend_cb ()).empty ());
    ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
    EXPECT_EQ (seen[0] == "show", suspended);
  }
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);
}

/* Playing while offline: the loaded lyrics of the track come back without
 * a request; another track asks for a connection first, without a fetch. */
TEST_F (Lifecycle, PlayingWhileOffline)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  /* The first ad request is answered (no ad: the retry is armed) before
   * the network goes: a request under way then would end for lack of a
   * connection and ask for one itself. */
  ASSERT_TRUE (pump_until ([&] { return g_atomic_int_get (&controller->ads_timer) != 0; }));
  conic_control_set_online (FALSE);
  conic_control_emit_all (CON_IC_STATUS_DISCONNECTED);
  ASSERT_FALSE (controller->connected);
  take_calls ();
  seen.clear ();

  cantilo_controller_on_mafw_status (1, nullptr, controller, nullptr);
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);
  seen.clear ();

  guint connects = conic_control_get_connect_count ();
  play ("src::b");
  EXPECT_TRUE (saw ("status 10"));
  EXPECT_FALSE (saw ("status 7"));
  EXPECT_EQ (conic_control_get_connect_count (), connects + 1);
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);
}

/* A failing activation leaves MONITORING, the applet not shown, and
 * nothing it had made: no thread, queue, agent or connection. The next
 * playing status tries again. */
TEST_F (Lifecycle, FailedActivationLeavesNothingBehind)
{
  cantilo_controller_on_visible (controller, 1);
  const std::set<std::string> threads = thread_ids ();
  conic_control_set_refuse_new (TRUE);
  play ();
  EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  EXPECT_FALSE (controller->activated);
  EXPECT_EQ (controller->lyrics_thread, nullptr);
  EXPECT_EQ (controller->lyrics_queue, nullptr);
  EXPECT_EQ (controller->agent, nullptr);
  EXPECT_EQ (controller->connection, nullptr);
  EXPECT_TRUE (no_threads_beyond (threads));
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (conic_control_get_connect_count (), 0u);

  conic_control_set_refuse_new (FALSE);
  cantilo_controller_on_mafw_status (1, nullptr, controller, nullptr);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"status 10", "show"}));
}

TEST_F (Lifecycle, ActivateAndDeactivateRepeat)
{
  cantilo_controller_on_visible (controller, 1);
  const std::set<std::string> threads = thread_ids ();
  ASSERT_TRUE (cantilo_controller_activate (controller));
  GThread *worker = controller->lyrics_thread;
  ASSERT_TRUE (cantilo_controller_activate (controller)); /* already: nothing */
  EXPECT_EQ (controller->lyrics_thread, worker);
  EXPECT_EQ (conic_control_get_connect_count (), 1u);
  EXPECT_EQ (conic_control_get_last_connect_flags (), 1);

  cantilo_controller_deactivate (controller);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  EXPECT_TRUE (no_threads_beyond (threads));
  EXPECT_EQ (conic_control_get_disconnect_count (), 1u);
  cantilo_controller_deactivate (controller); /* only resets */
  EXPECT_EQ (conic_control_get_disconnect_count (), 1u);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  EXPECT_TRUE (controller->ads_restart);
}

/* Coming back into view: the display going off while only monitoring,
 * then dimmed (which tells the controller nothing) and a track: playing
 * activates. A track that starts while the display is off, with the
 * desktop left and entered meanwhile, is picked up when the display comes
 * on. And entering the desktop while the display is off shows nothing and
 * leaves the applet asleep. */
TEST_F (Lifecycle, ComingBackIntoView)
{
  struct Case {
    const char *name;
    std::function<void ()> steps;
  } cases[] = {
      {"dimmed, then a track",
       [&] {
         cantilo_controller_on_visible (controller, 1);
         applet_state ().visible = false;
         cantilo_controller_on_unvisible (controller, 0);
         applet_state ().visible = true; /* dimmed */
         play ();
       }},
      {"a track while the display is off",
       [&] {
         cantilo_controller_on_visible (controller, 1);
         applet_state ().visible = false;
         cantilo_controller_on_unvisible (controller, 0);
         cantilo_controller_on_unvisible (controller, 1);
         cantilo_controller_on_visible (controller, 1); /* the display is still off */
         EXPECT_TRUE (take_calls ().empty ());
         play ();
         EXPECT_FALSE (controller->activated);
         applet_state ().visible = true;
         cantilo_controller_on_visible (controller, 0);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    TearDown ();
    SetUp ();
    c.steps ();
    EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
    EXPECT_TRUE (controller->activated);
    EXPECT_NE (controller->lyrics_thread, nullptr);
    /* Activation's "Connecting ...", then shown (the fetch that follows
     * the connection may have drawn its prompt already). */
    std::vector<std::string> calls = take_calls ();
    auto connecting = std::find (calls.begin (), calls.end (), "status 10");
    ASSERT_NE (connecting, calls.end ());
    ASSERT_NE (connecting + 1, calls.end ());
    EXPECT_EQ (connecting[1], "show");
  }
}

TEST_F (Lifecycle, EnteringTheDesktopWithTheDisplayOffShowsNothing)
{
  serve_lyrics (untimed_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  applet_state ().visible = false;
  cantilo_controller_on_unvisible (controller, 0);
  ASSERT_TRUE (clock.fire (pause_cb ()));
  ASSERT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  take_calls ();
  cantilo_controller_on_unvisible (controller, 1);
  cantilo_controller_on_visible (controller, 1);
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);

  applet_state ().visible = true;
  seen.clear ();
  cantilo_controller_on_visible (controller, 0);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (seen.front (), "show");
}

/* A controller that only monitored, paused out of view, is freed with its
 * pause timer pending: the timer goes with it (TearDown checks that no
 * source with the controller as data is left). */
TEST_F (Lifecycle, FreeRemovesAPauseTimerOutsideActivation)
{
  cantilo_controller_on_visible (controller, 1);
  applet_state ().visible = false;
  cantilo_controller_on_unvisible (controller, 1);
  ASSERT_EQ (clock.timeouts_of (pause_cb ()).size (), 1u);
}

TEST_F (Lifecycle, StartingAPendingTimerStartsNone)
{
  cantilo_controller_start_state_timeout (controller, TRUE);
  cantilo_controller_start_state_timeout (controller, TRUE);
  cantilo_controller_start_state_timeout (controller, FALSE);
  cantilo_controller_start_con_timeout (controller);
  cantilo_controller_start_con_timeout (controller);
  cantilo_controller_start_ads_timeout (controller, 30);
  cantilo_controller_start_ads_timeout (controller, 5);
  cantilo_controller_start_lyrics_timeout (controller, 100);
  cantilo_controller_start_lyrics_timeout (controller, 200);
  std::vector<std::pair<GSourceFunc, guint>> armed;
  for (const ClockSource &s : clock.timeouts ())
    armed.emplace_back (s.func, s.interval_ms);
  EXPECT_EQ (armed, (std::vector<std::pair<GSourceFunc, guint>>{
                        {pause_cb (), 20000},
                        {source_func (cantilo_controller_on_connect), 10000},
                        {source_func (cantilo_controller_on_update_ads), 30000},
                        {source_func (cantilo_controller_on_update_sync_lyrics), 100}}));

  /* Stopping clears the field and removes the source; stopping again is
   * nothing. */
  cantilo_controller_stop_timeout (&controller->con_timer);
  cantilo_controller_stop_timeout (&controller->con_timer);
  EXPECT_EQ (controller->con_timer, 0u);
  EXPECT_EQ (clock.timeouts ().size (), 3u);
  cantilo_controller_deactivate (controller);
  EXPECT_TRUE (clock.timeouts ().empty ());
}

/* A position answer that arrives after deactivation takes song_lock; the
 * lock must still be usable. */
TEST_F (Lifecycle, LatePositionAnswerAfterDeactivation)
{
  serve_lyrics (synced_lines (4));
  start_playing ();
  ASSERT_TRUE (pump_until ([&] { return saw ("sync L0|L1"); }));
  cantilo_controller_ask_song_position (controller);
  cantilo_controller_deactivate (controller);
  take_calls ();
  pump (); /* the answer: no song, nothing shown */
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (controller->line_index, 0);
  EXPECT_TRUE (g_rw_lock_writer_trylock (&controller->song_lock));
  g_rw_lock_writer_unlock (&controller->song_lock);
}

} // namespace
