/* The controller's two workers against the main loop: deactivation while
 * both are in the middle of a request, many activation cycles with
 * connectivity flaps, track changes and late position answers while the
 * workers are busy (run under AddressSanitizer and ThreadSanitizer too),
 * and what a synced song costs in main-loop wakeups, on the manual clock. */
#include "controller-fixture.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "cantilo-gutils.h"

using namespace controller_test;
using cantilo_test::ReplyStep;
using cantilo_test::http_response;

namespace {


GSourceFunc
line_cb ()
{
  return source_func (cantilo_controller_on_update_sync_lyrics);
}

GSourceFunc
ads_cb ()
{
  return source_func (cantilo_controller_on_update_ads);
}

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

/* The kind of a controller timer, by its callback. */
std::string
kind_of (GSourceFunc func)
{
  if (func == line_cb ())
    return "line";
  if (func == ads_cb ())
    return "ads";
  if (func == pause_cb ())
    return "pause";
  if (func == suspend_cb ())
    return "suspend";
  if (func == source_func (cantilo_controller_on_connect))
    return "reconnect";
  return "other";
}

/* Intervals of the timeouts in `sources`, by kind. */
std::map<std::string, std::vector<guint>>
by_kind (const std::vector<ClockSource> &sources)
{
  std::map<std::string, std::vector<guint>> out;
  for (const ClockSource &s : sources)
    out[kind_of (s.func)].push_back (s.interval_ms);
  return out;
}

class Threads : public ControllerTest {
protected:
  /* No timeout and no idle with the controller as data is pending. */
  bool nothing_of_the_controller_pending () const
  {
    for (const ClockSource &s : clock.timeouts ())
      if (s.data == controller)
        return false;
    for (const ClockSource &s : clock.idles ())
      if (s.data == controller)
        return false;
    return true;
  }

  guint position_requests () { return mafw_control_get_position_requests (renderer); }

  /* Read as the applet does, under the ad lock. */
  bool ad_held ()
  {
    gchar *link = cantilo_controller_get_ad_provider (controller);
    g_free (link);
    return link != nullptr;
  }
};

/* Deactivation while the lyrics worker and the ads worker each wait for
 * an answer the service holds, with three more fetches queued behind the
 * lyrics request: the requests under way are stopped and QUIT goes ahead
 * of the queued commands, so both workers are joined while the service
 * still holds both answers, no queued fetch is made, and nothing the
 * workers queued on their way out reaches the applet afterwards. */
TEST_F (Threads, DeactivationStopsBothWorkersWaitingForAHeldAnswer)
{
  applet_state ().visible = true;
  const std::set<std::string> threads = thread_ids ();
  serve_lyrics (synced_lines (4));
  serve_ad (text_ad_xml ("A1"));
  start_playing ("src::a");
  ASSERT_TRUE (pump_until ([&] { return saw ("sync L0|L1") && saw ("text_ad A1"); }));
  ASSERT_NE (controller->ads_thread, nullptr);
  ASSERT_EQ (clock.timeouts_of (ads_cb ()).size (), 1u);

  /* From now on both services hold their answers until released. */
  server.set_reply_steps (lyrics_path (),
                          {ReplyStep::wait_release (),
                           ReplyStep::send (http_response (200, lyrics_xml (synced_lines (4))))});
  server.set_reply_steps (ads_path (), {ReplyStep::wait_release (),
                                        ReplyStep::send (http_response (200, text_ad_xml ("A2")))});
  size_t before = server.requests ().size ();
  play ("src::b");               /* another track: a lyrics request */
  ASSERT_TRUE (clock.fire (ads_cb ())); /* the refresh: an ad request */
  ASSERT_TRUE (server.wait_for_requests (before + 2, 5000));
  for (int k = 0; k < 3; k++)
    cantilo_controller_on_mafw_status (1, nullptr, controller, nullptr);
  EXPECT_EQ (g_async_queue_length (controller->lyrics_queue), 3);
  take_calls ();

  /* Should deactivation wait for the service, the service lets go of its
   * answers well before the transfers' own time-out, so that the test
   * ends; deactivation must not have needed that. */
  std::mutex mutex;
  std::condition_variable changed;
  bool deactivated = false, let_go = false;
  std::thread watchdog ([&] {
    std::unique_lock<std::mutex> lock (mutex);
    if (!changed.wait_for (lock, std::chrono::seconds (20), [&] { return deactivated; })) {
      let_go = true;
      server.release ();
    }
  });
  cantilo_controller_deactivate (controller);
  {
    std::lock_guard<std::mutex> lock (mutex);
    deactivated = true;
  }
  changed.notify_all ();
  watchdog.join ();
  EXPECT_FALSE (let_go) << "deactivation waited for the service's answers";

  EXPECT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  EXPECT_EQ (controller->lyrics_thread, nullptr);
  EXPECT_EQ (controller->ads_thread, nullptr);
  EXPECT_EQ (controller->lyrics_queue, nullptr);
  EXPECT_EQ (controller->ads_queue, nullptr);
  EXPECT_EQ (controller->song, nullptr);
  EXPECT_EQ (controller->ad, nullptr);
  EXPECT_TRUE (nothing_of_the_controller_pending ());
  EXPECT_EQ (requests_to (lyrics_path ()), 2u);
  EXPECT_EQ (requests_to (ads_path ()), 2u);
  pump ();
  EXPECT_TRUE (take_calls ().empty ());
  /* The server's connection threads end once their replies are let go. */
  server.release ();
  size_t left = 0;
  EXPECT_TRUE (no_threads_beyond (threads, &left)) << left << " threads left";
}

/* An ad request still under way when the player pauses: its answer is
 * stored, but the sleeping applet arms no refresh or retry for it; playing
 * again restarts the cycle and shows the stored ad. */
TEST_F (Threads, AnAdAnsweredWhilePausedArmsNothing)
{
  serve_lyrics (synced_lines (4));
  serve_ad (text_ad_xml ("A1"));
  start_playing ("src::a");
  ASSERT_TRUE (pump_until ([&] { return saw ("text_ad A1"); }));
  server.set_reply_steps (ads_path (), {ReplyStep::wait_release (),
                                        ReplyStep::send (http_response (200, text_ad_xml ("A2")))});
  size_t before = requests_to (ads_path ());
  ASSERT_TRUE (clock.fire (ads_cb ()));
  ASSERT_TRUE (pump_until ([&] { return requests_to (ads_path ()) == before + 1; }));

  pause_player ();
  ASSERT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  server.release ();
  ASSERT_TRUE (pump_until ([&] {
    cantilo::ReaderLocker locker (&controller->ad_lock);
    return clock.idles ().empty () && controller->ad && controller->ad->text &&
           g_str_equal (controller->ad->text, "A2");
  }));
  pump ();
  EXPECT_TRUE (clock.timeouts_of (ads_cb ()).empty ());
  EXPECT_TRUE (clock.timeouts_of (line_cb ()).empty ());
  EXPECT_EQ (clock.timeouts_of (pause_cb ()).size (), 1u);

  seen.clear ();
  play ("src::a");
  ASSERT_TRUE (pump_until ([&] { return saw ("text_ad A2"); }));
  EXPECT_EQ (clock.timeouts_of (ads_cb ()).size (), 1u);
  EXPECT_EQ (requests_to (ads_path ()), before + 1);
}

/* Hundreds of activation cycles while the workers are busy with a server
 * that answers after a short sleep. In each cycle the connection flaps,
 * the track changes, line and ad timers fire, the ad is tapped, the lyrics
 * are switched to manual and back and stepped, and positions are asked, in
 * an order drawn from a fixed seed; the position asked last is answered
 * only after deactivation, which is either direct or the pause and suspend
 * timers'. Deactivation must join both workers every time and leave
 * nothing behind; ThreadSanitizer sees every access and lock order, and a
 * lock taken twice or out of order hangs here. */
TEST_F (Threads, ActivationCyclesWithFlapsTrackChangesAndLatePositions)
{
  const std::string pixel = server.base_url () + "/px";
  server.set_reply_steps (
      lyrics_path (),
      {ReplyStep::sleep_ms (2),
       ReplyStep::send (http_response (200, lyrics_xml (synced_lines (6, 0, 600))))});
  server.set_reply_steps (
      ads_path (),
      {ReplyStep::sleep_ms (2),
       ReplyStep::send (http_response (200, text_ad_xml ("A", "http://ads.example/a", {pixel})))});
  server.set_reply_steps ("/px", {ReplyStep::sleep_ms (1),
                                  ReplyStep::send (http_response (200, "GIF89a", "image/gif"))});

  applet_state ().visible = true;
  cantilo_controller_on_visible (controller, 1);
  ASSERT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  const std::set<std::string> threads = thread_ids ();

  guint32 seed = 20261218;
  auto draw = [&] (guint32 n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char *tracks[] = {"src::a", "src::b"};

  const int cycles = 300;
  for (int cycle = 0; cycle < cycles; cycle++) {
    play (tracks[cycle % 2]);
    ASSERT_EQ (state (), CANTILO_CONTROLLER_ACTIVE) << "cycle " << cycle;
    int current = cycle % 2;
    for (guint32 step = 0, steps = 2 + draw (5); step < steps; step++) {
      switch (draw (9)) {
      case 0:
        conic_control_emit_all (CON_IC_STATUS_DISCONNECTED);
        break;
      case 1:
        conic_control_emit_all (CON_IC_STATUS_CONNECTED);
        break;
      case 2:
        current = 1 - current;
        mafw_control_renderer_change_media (renderer, 0, tracks[current]);
        break;
      case 3:
        cantilo_controller_ask_song_position (controller);
        break;
      case 4:
        clock.fire (line_cb ());
        break;
      case 5:
        clock.fire (ads_cb ());
        break;
      case 6:
        cantilo_controller_switch_sync (controller);
        break;
      case 7:
        cantilo_controller_on_navigation_click (controller, draw (2));
        break;
      default:
        /* A tap counts only once an ad is held: give it a moment. */
        pump_until ([&] { return ad_held (); }, 20);
        cantilo_controller_on_ad_click (controller);
        break;
      }
      pump ();
      /* Lets the workers get into their requests. */
      g_usleep (500 * draw (3));
    }

    if (cycle % 3 == 2) {
      mafw_control_renderer_set_state (renderer, Paused);
      pump ();
      cantilo_controller_ask_song_position (controller);
      ASSERT_TRUE (clock.fire (pause_cb ())) << "cycle " << cycle;
      ASSERT_TRUE (clock.fire (suspend_cb ())) << "cycle " << cycle;
    } else {
      cantilo_controller_ask_song_position (controller);
      cantilo_controller_deactivate (controller);
    }

    ASSERT_EQ (state (), CANTILO_CONTROLLER_MONITORING) << "cycle " << cycle;
    ASSERT_FALSE (controller->activated);
    ASSERT_EQ (controller->lyrics_thread, nullptr);
    ASSERT_EQ (controller->ads_thread, nullptr);
    ASSERT_EQ (controller->pending_pixels, nullptr);
    ASSERT_TRUE (nothing_of_the_controller_pending ()) << "cycle " << cycle;
    take_calls ();
    pump (); /* the late position answer finds no song */
    std::vector<std::string> late = take_calls ();
    ASSERT_TRUE (late.empty ()) << "cycle " << cycle << ": " << late.front ();
  }

  /* The workers were kept busy (deactivation stops what they have under
   * way and drops what is still queued, so not every cycle's fetch goes
   * out). */
  EXPECT_GE (requests_to (lyrics_path ()), size_t (cycles / 3));
  EXPECT_GT (requests_to (ads_path ()), 0u);
  EXPECT_GT (requests_to ("/px"), 0u);
  size_t left = 0;
  EXPECT_TRUE (no_threads_beyond (threads, &left)) << left << " threads left";
}

/* What a synced song costs. A 10-line song (a line every 2 s from 1 s) on a
 * 40 s track with a text ad, played to the end on the manual clock: one
 * line timer fires per line change, the player is asked for its position
 * twice (the placing, and the middle line), and the ad costs one timer and
 * one idle per 30 s. Then the applet goes to sleep, by a pause of the
 * player or by leaving the view: only the pause timer is pending, and after
 * it only the suspend timer; nothing else runs. */
class Battery : public Threads, public ::testing::WithParamInterface<bool> {};

TEST_P (Battery, ASyncedSongCostsOneWakeupPerLineAndSleepsWhenPaused)
{
  const bool leave_view = GetParam ();
  mafw_control_source_set_track (source, "src::c", "Album C", "Artist C", "Title C", 40);
  serve_lyrics (synced_lines (10, 1000, 2000));
  serve_ad (text_ad_xml ("A"));
  clock.clear_armed ();
  start_playing ("src::c");
  ASSERT_TRUE (pump_until ([&] {
    return saw ("sync L0|L1") && !clock.timeouts_of (ads_cb ()).empty ();
  }));
  EXPECT_EQ (position_requests (), 1u);
  EXPECT_TRUE (saw ("text_ad A"));
  EXPECT_EQ (clock.now (), 0);

  /* The player runs 200 ms ahead of the lines on show and reports whole
   * seconds: at the second look at its position, 2.03 s after the start,
   * it says 2 s; at the middle line (shown at 10.98 s) it says 11 s. */
  const guint before = clock.dispatched ();
  while (!clock.timeouts_of (line_cb ()).empty ()) {
    gint64 due = G_MAXINT64;
    for (const ClockSource &t : clock.timeouts ())
      if (t.data == controller && kind_of (t.func) != "ads")
        due = MIN (due, t.due_ms);
    mafw_control_renderer_set_position (renderer, gint ((due + 200) / 1000));
    clock.advance (due - clock.now ());
    pump ();
  }
  EXPECT_TRUE (saw ("sync L9|-"));
  EXPECT_EQ (position_requests (), 3u);
  EXPECT_LT (clock.now (), 30000);

  /* The ad refresh at 30 s: the worker fetches, the idle shows the ad and
   * arms the next refresh. */
  clock.advance (30000 - clock.now ());
  ASSERT_TRUE (pump_until ([&] { return !clock.timeouts_of (ads_cb ()).empty (); }));
  clock.advance (40000 - clock.now ()); /* the end of the track */
  EXPECT_EQ (position_requests (), 3u);
  EXPECT_EQ (requests_to (ads_path ()), 2u);
  /* 9 line timers, the second look, 1 ad timer and the idle that showed
   * the new ad. */
  EXPECT_EQ (clock.dispatched () - before, 12u);

  /* Armed over the whole song: the placing's timer and its second look,
   * the timer the look's answer re-arms, one per line change up to the
   * last line, and one re-armed by the middle line's answer; two ad
   * refreshes; nothing else. */
  std::map<std::string, std::vector<guint>> armed = by_kind (clock.armed ());
  /* Each timer is due 1 % of its gap before its line on the song's
   * timeline: 2970 to line 1 (30 ms early). The second look (2030 ms on)
   * places 2 s at 2.03 s: line 1 is 990 ms on (10 ms early), 1990 to line
   * 2 (20 ms early), then 2000. The middle line's answer (11 s, the line
   * shown at 11.01 s by the clock, 10.98 s on the timeline) moves the
   * timeline 20 ms on: line 6 is re-armed 1980 ms after it. */
  EXPECT_EQ (armed["line"], std::vector<guint> ({2970, 990, 1990, 2000, 2000, 2000, 2000, 1980,
                                                 2000, 2000, 2000}));
  EXPECT_EQ (armed["other"], std::vector<guint> ({2030}));
  EXPECT_EQ (armed["ads"], std::vector<guint> ({30000, 30000}));
  EXPECT_EQ (armed.size (), 3u);

  /* Asleep: the line and ad timers are stopped, only the pause timer. */
  clock.clear_armed ();
  if (leave_view) {
    applet_state ().visible = false;
    cantilo_controller_on_unvisible (controller, 1);
  } else {
    pause_player ();
  }
  EXPECT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  EXPECT_TRUE (controller->ads_restart);
  EXPECT_EQ (by_kind (clock.timeouts ()),
             (std::map<std::string, std::vector<guint>>{{"pause", {20000}}}));
  EXPECT_TRUE (clock.idles ().empty ());

  guint asleep = clock.dispatched ();
  EXPECT_EQ (clock.advance (20000), 1u);
  EXPECT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  EXPECT_EQ (by_kind (clock.timeouts ()),
             (std::map<std::string, std::vector<guint>>{{"suspend", {120000}}}));
  EXPECT_EQ (clock.advance (120000), 1u);
  EXPECT_EQ (state (), leave_view ? CANTILO_CONTROLLER_IDLE : CANTILO_CONTROLLER_MONITORING);
  EXPECT_EQ (clock.dispatched () - asleep, 2u);
  EXPECT_TRUE (clock.timeouts ().empty ());
  EXPECT_EQ (by_kind (clock.armed ()),
             (std::map<std::string, std::vector<guint>>{{"pause", {20000}},
                                                        {"suspend", {120000}}}));
  EXPECT_EQ (position_requests (), 3u);
  EXPECT_EQ (requests_to (ads_path ()), 2u);
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);
}

INSTANTIATE_TEST_SUITE_P (Sleep, Battery, ::testing::Values (false, true),
                          [] (const ::testing::TestParamInfo<bool> &info) {
                            return info.param ? "LeavingTheView" : "PlayerPaused";
                          });

} // namespace
