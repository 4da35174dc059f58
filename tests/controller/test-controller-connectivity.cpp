/* Connectivity: what each connection event does in each player state, the
 * fetch queued when the network comes up (with the ad cycle marked before
 * the worker can take it), the 10 s reconnect loop, the service retry
 * after a request that found no connection, and closing the connection. */
#include "controller-fixture.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace controller_test;

namespace {

GSourceFunc
reconnect_cb ()
{
  return source_func (cantilo_controller_on_connect);
}

GSourceFunc
pause_cb ()
{
  return source_func (cantilo_controller_on_pause_timeout);
}

GSourceFunc
ads_cb ()
{
  return source_func (cantilo_controller_on_update_ads);
}

using cantilo_test::RefusedPort;

class Connectivity : public ControllerTest {
protected:
  /* Plays the track and waits until its fetch is done: with the lyrics
   * served they are loaded and on show (and the ads worker has given its
   * first answer), without them the service's 404 leaves none loaded and
   * the service unavailable. */
  void start_track (bool with_lyrics)
  {
    if (with_lyrics)
      serve_lyrics (untimed_lines (4));
    start_playing ();
    ASSERT_TRUE (pump_until ([&] { return saw (with_lyrics ? "unsync U0 0" : "status 4"); }));
    if (with_lyrics) {
      ASSERT_TRUE (pump_until ([&] { return clock.timeouts_of (ads_cb ()).size () == 1; }));
    }
    take_calls ();
    seen.clear ();
  }

  /* Ends the lyrics worker once it has carried out everything queued so
   * far, and runs what it scheduled. The queue stays, so the commands that
   * later events push can be read off it. */
  void park_lyrics_worker ()
  {
    cantilo::controller_push (controller->lyrics_queue, CANTILO_CMD_QUIT);
    g_thread_join (controller->lyrics_thread);
    controller->lyrics_thread = nullptr;
    pump ();
  }

  /* The commands waiting on the parked lyrics queue, taken off it. */
  std::vector<int> take_lyrics_commands ()
  {
    std::vector<int> out;
    while (gpointer c = g_async_queue_try_pop (controller->lyrics_queue))
      out.push_back (GPOINTER_TO_INT (c));
    return out;
  }

  size_t count_seen (const std::string &call)
  {
    saw (call);
    return std::count (seen.begin (), seen.end (), call);
  }

  void emit (ConIcConnectionStatus status) { conic_control_emit_all (status); }
};

/* What one connection event does, by the player's state and whether the
 * track's lyrics are loaded. Each case gets every event, with and without
 * a service retry pending. */
enum class Player { PLAYING, PAUSED, STOPPED, SUSPENDED_WHILE_PLAYING };

struct EventCase {
  const char *name;
  Player player;
  bool lyrics_loaded;
  bool connected_fetches;                  /* connected, no retry: a fetch is queued */
  std::vector<std::string> retry_shows;    /* connected after a service retry */
  std::vector<std::string> lost_shows;     /* disconnected or disconnecting */
  bool lost_reconnects;                    /* ... arms the 10 s reconnect timer */
};

const std::vector<std::string> NO_CALLS;
const std::vector<std::string> SERVICE_UNAVAILABLE = {"status 4"};
const std::vector<std::string> NO_CONNECTION = {"status 2", "clean_ads"};

const EventCase EVENT_CASES[] = {
    {"PlayingNoLyrics", Player::PLAYING, false, true, SERVICE_UNAVAILABLE, NO_CONNECTION, true},
    {"PlayingWithLyrics", Player::PLAYING, true, true, NO_CALLS, NO_CALLS, true},
    {"PausedNoLyrics", Player::PAUSED, false, false, SERVICE_UNAVAILABLE, NO_CONNECTION, true},
    {"PausedWithLyrics", Player::PAUSED, true, false, NO_CALLS, NO_CALLS, true},
    {"Stopped", Player::STOPPED, true, false, NO_CALLS, NO_CALLS, true},
    {"SuspendedWhilePlaying", Player::SUSPENDED_WHILE_PLAYING, false, false, NO_CALLS, NO_CALLS,
     false},
};

class ConnectionEvents : public Connectivity, public ::testing::WithParamInterface<EventCase> {};

TEST_P (ConnectionEvents, EachEventInThisPlayerState)
{
  const EventCase &c = GetParam ();
  start_track (c.lyrics_loaded);
  park_lyrics_worker ();
  switch (c.player) {
  case Player::PLAYING:
    break;
  case Player::PAUSED:
    /* The monitor reports a paused player as 0; the controller also takes
     * 2 for paused, so the monitor is put in that state directly. */
    g_atomic_int_set (&controller->mafw_agent->last_state, 2);
    break;
  case Player::STOPPED:
    stop_player ();
    break;
  case Player::SUSPENDED_WHILE_PLAYING:
    applet_state ().visible = false;
    cantilo_controller_on_unvisible (controller, 1);
    ASSERT_TRUE (clock.fire (pause_cb ()));
    ASSERT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
    break;
  }
  const gint player_state = c.player == Player::PAUSED    ? 2
                            : c.player == Player::STOPPED ? 0
                                                          : 1;
  ASSERT_EQ (mafw_agent_get_state (controller->mafw_agent), player_state);
  take_calls ();

  for (ConIcConnectionStatus status :
       {CON_IC_STATUS_CONNECTED, CON_IC_STATUS_DISCONNECTED, CON_IC_STATUS_DISCONNECTING,
        CON_IC_STATUS_NETWORK_UP}) {
    for (bool retry : {false, true}) {
      SCOPED_TRACE ("status " + std::to_string (status) + (retry ? " after a retry" : ""));
      const bool up = status == CON_IC_STATUS_CONNECTED;
      const bool lost = status == CON_IC_STATUS_DISCONNECTED || status == CON_IC_STATUS_DISCONNECTING;
      /* Each event flips `connected`; status 3 must leave either value. */
      const gboolean connected_before = up ? FALSE : lost ? TRUE : retry;
      g_atomic_int_set (&controller->connected, connected_before);
      controller->service_retry = retry;
      g_atomic_int_set (&controller->ads_restart, FALSE);

      emit (status);

      const bool fetch = up && !retry && c.connected_fetches;
      const std::vector<std::string> shows = up && retry ? c.retry_shows
                                             : lost      ? c.lost_shows
                                                         : NO_CALLS;
      EXPECT_EQ (take_calls (), shows);
      EXPECT_EQ (take_lyrics_commands (),
                 fetch ? std::vector<int>{CANTILO_CMD_FETCH_LYRICS} : std::vector<int>{});
      EXPECT_EQ (controller->ads_restart, fetch ? TRUE : FALSE);
      EXPECT_EQ (controller->connected, up ? TRUE : lost ? FALSE : connected_before);
      EXPECT_FALSE (controller->service_retry);
      std::vector<ClockSource> reconnect = clock.timeouts_of (reconnect_cb ());
      if (lost && c.lost_reconnects) {
        ASSERT_EQ (reconnect.size (), 1u);
        EXPECT_EQ (reconnect[0].interval_ms, 10000u);
        EXPECT_EQ (controller->con_timer, reconnect[0].id);
      } else {
        EXPECT_TRUE (reconnect.empty ());
      }
      cantilo_controller_stop_timeout (&controller->con_timer);
    }
  }
}

INSTANTIATE_TEST_SUITE_P (Table, ConnectionEvents, ::testing::ValuesIn (EVENT_CASES),
                          [] (const ::testing::TestParamInfo<EventCase> &info) {
                            return std::string (info.param.name);
                          });

/* The lyrics worker may take the fetch of a connected event and dispatch
 * it at once (loaded lyrics need no request); the dispatch must already
 * find the ad cycle marked for restart, or the ads stay off after a
 * reconnect. A taker of the test's own spins on the parked queue and
 * notes the mark the moment it gets the fetch. A mark set only after the
 * push is missed in a small share of rounds, hence many rounds. */
TEST_F (Connectivity, FetchOfAConnectedEventFindsTheAdCycleMarked)
{
  start_track (false);
  park_lyrics_worker ();
  for (int round = 0; round < 1000; round++) {
    g_atomic_int_set (&controller->ads_restart, FALSE);
    gint seen_mark = -1;
    std::atomic<bool> emitted{false};
    std::thread taker ([&] {
      for (;;) {
        /* Once the event is over, whatever it queued is there. */
        const bool last = emitted.load ();
        if (gpointer c = g_async_queue_try_pop (controller->lyrics_queue)) {
          seen_mark = g_atomic_int_get (&controller->ads_restart);
          EXPECT_EQ (GPOINTER_TO_INT (c), CANTILO_CMD_FETCH_LYRICS);
          return;
        }
        if (last)
          return;
      }
    });
    emit (CON_IC_STATUS_CONNECTED);
    emitted.store (true);
    taker.join ();
    ASSERT_EQ (seen_mark, TRUE) << "round " << round;
  }
}

/* Two connected events in a row queue two fetches, carried out in turn:
 * the first requests and loads the lyrics, the second shows them again
 * without a request. */
TEST_F (Connectivity, TwoConnectedEventsFetchInTurn)
{
  start_track (false);
  ASSERT_EQ (requests_to (lyrics_path ()), 1u);
  serve_lyrics (untimed_lines (4));
  emit (CON_IC_STATUS_CONNECTED);
  emit (CON_IC_STATUS_CONNECTED);
  ASSERT_TRUE (pump_until ([&] { return count_seen ("unsync U0 0") == 2; }));
  park_lyrics_worker ();
  saw ("");
  EXPECT_EQ (seen, std::vector<std::string> ({"status 7", "unsync U0 0", "unsync U0 0"}));
  EXPECT_EQ (requests_to (lyrics_path ()), 2u);
}

/* Stopped and offline: every disconnected answer arms one reconnect
 * timer, whose expiry asks for a connection again; a further event while
 * it is pending arms no second one. A connected answer ends the loop. */
/* The platform reports a network coming up only to connection objects that
 * ask for every change; the applet's does, so it fetches at once and not
 * on its next retry. */
TEST_F (Connectivity, NetworkComingBackIsHeardBeforeTheRetry)
{
  conic_control_set_online (FALSE);
  serve_lyrics (untimed_lines (4));
  applet_state ().visible = true;
  cantilo_controller_on_visible (controller, 1);
  play ();
  ASSERT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  ASSERT_TRUE (pump_until ([&] { return saw ("status 2"); }));
  EXPECT_FALSE (controller->connected);
  ASSERT_EQ (clock.timeouts_of (reconnect_cb ()).size (), 1u);
  const guint connects = conic_control_get_connect_count ();

  conic_control_set_online (TRUE);
  emit (CON_IC_STATUS_CONNECTED);
  EXPECT_TRUE (controller->connected);
  EXPECT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (conic_control_get_connect_count (), connects) << "no retry was needed";
}

TEST_F (Connectivity, ReconnectLoopWhileOffline)
{
  start_track (true);
  stop_player ();
  take_calls ();
  conic_control_set_online (FALSE);

  emit (CON_IC_STATUS_DISCONNECTED);
  EXPECT_TRUE (take_calls ().empty ());
  ASSERT_EQ (clock.timeouts_of (reconnect_cb ()).size (), 1u);
  const guint first = controller->con_timer;
  emit (CON_IC_STATUS_DISCONNECTED);
  ASSERT_EQ (clock.timeouts_of (reconnect_cb ()).size (), 1u);
  EXPECT_EQ (controller->con_timer, first);

  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE ("round " + std::to_string (round));
    const guint connects = conic_control_get_connect_count ();
    ASSERT_TRUE (clock.fire (reconnect_cb ()));
    EXPECT_EQ (conic_control_get_connect_count (), connects + 1);
    EXPECT_EQ (conic_control_get_last_connect_flags (), 1);
    EXPECT_EQ (controller->con_timer, 0u);
    pump (); /* the answer: disconnected */
    std::vector<ClockSource> reconnect = clock.timeouts_of (reconnect_cb ());
    ASSERT_EQ (reconnect.size (), 1u);
    EXPECT_EQ (reconnect[0].interval_ms, 10000u);
    EXPECT_EQ (conic_control_get_connect_count (), connects + 1);
  }

  conic_control_set_online (TRUE);
  ASSERT_TRUE (clock.fire (reconnect_cb ()));
  pump ();
  EXPECT_TRUE (controller->connected);
  EXPECT_TRUE (clock.timeouts_of (reconnect_cb ()).empty ());
  EXPECT_TRUE (take_calls ().empty ());
}

/* A lyrics request that finds no connection asks for one again. If the
 * network answers up, the service is at fault: "Service unavailable", no
 * fetch. If it answers down: "No connection" and the reconnect loop, and
 * the retry is over, so the connected event that follows fetches again. */
struct RetryCase {
  const char *name;
  bool online;
  std::vector<std::string> shows;
};

class ServiceRetry : public Connectivity, public ::testing::WithParamInterface<RetryCase> {};

TEST_P (ServiceRetry, LyricsRequestWithoutConnection)
{
  const RetryCase &c = GetParam ();
  start_track (false);
  RefusedPort refused;
  ASSERT_TRUE (cantilo_settings_set_service_host (refused.host ().c_str ()));
  conic_control_set_online (c.online);
  const guint connects = conic_control_get_connect_count ();

  emit (CON_IC_STATUS_CONNECTED);
  ASSERT_TRUE (pump_until ([&] { return saw (c.shows[1]); })) << ::testing::PrintToString (seen);
  EXPECT_EQ (seen, c.shows);
  EXPECT_EQ (conic_control_get_connect_count (), connects + 1);
  EXPECT_EQ (controller->connected, c.online ? TRUE : FALSE);
  EXPECT_FALSE (controller->service_retry);
  EXPECT_EQ (clock.timeouts_of (reconnect_cb ()).size (), c.online ? 0u : 1u);
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);

  /* The service is back. */
  ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));
  serve_lyrics (untimed_lines (4));
  seen.clear ();
  if (c.online) {
    emit (CON_IC_STATUS_CONNECTED);
  } else {
    conic_control_set_online (TRUE);
    ASSERT_TRUE (clock.fire (reconnect_cb ()));
  }
  EXPECT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (requests_to (lyrics_path ()), 2u);
}

INSTANTIATE_TEST_SUITE_P (
    Answers, ServiceRetry,
    ::testing::Values (RetryCase{"NetworkUp", true, {"status 7", "status 4"}},
                       RetryCase{"NetworkDown", false, {"status 7", "status 2", "clean_ads"}}),
    [] (const ::testing::TestParamInfo<RetryCase> &info) { return std::string (info.param.name); });

/* Closing the connection clears `connected` and withdraws the request; a
 * later event on the object no longer reaches the controller. */
TEST_F (Connectivity, ClosingTheConnectionClearsConnected)
{
  start_track (true);
  ASSERT_TRUE (controller->connected);
  cantilo_controller_close_connection (controller);
  EXPECT_FALSE (controller->connected);
  EXPECT_EQ (controller->connection, nullptr);
  EXPECT_EQ (conic_control_get_disconnect_count (), 1u);
  emit (CON_IC_STATUS_CONNECTED);
  EXPECT_FALSE (controller->connected);
  cantilo_controller_close_connection (controller); /* nothing left to close */
  EXPECT_EQ (conic_control_get_disconnect_count (), 1u);
}

} // namespace
