/* The ad cycle: each answer of the ad service and the refresh it arms,
 * the count of answers without an ad, showing a held ad again, an ad that
 * arrives while the applet cannot show it, refreshes that ask nothing,
 * taps with their tracking pixels, and the ad's link. */
#include "controller-fixture.h"

#include <algorithm>

using namespace controller_test;
using cantilo_test::ReplyStep;
using cantilo_test::http_response;

namespace {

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

const char *const LINK_A = "http://ads.example/a";
const char *const LINK_B = "http://ads.example/b";

using cantilo_test::RefusedPort;

class Ads : public ControllerTest {
protected:
  /* A test that stopped early must not leave the ads worker waiting on
   * the server while it is joined. */
  void TearDown () override
  {
    server.release ();
    ControllerTest::TearDown ();
  }

  /* Plays a track with unsynced lyrics, whose first dispatch starts the
   * ads worker with this answer of the ad service, and waits for the
   * refresh that the answer arms. */
  void start_ad_cycle (const std::string &ads_xml)
  {
    serve_lyrics (untimed_lines (4));
    serve_ad (ads_xml);
    start_playing ();
    /* The dispatch clears ads_restart after it pushed the start, and so
     * perhaps after the answer: a later restart must not be lost to it. */
    ASSERT_TRUE (pump_until (
        [&] { return ads_timer_ms () != 0 && !g_atomic_int_get (&controller->ads_restart); }));
    ASSERT_TRUE (saw ("unsync U0 0"));
  }

  /* The interval of the pending ad refresh; 0 when none is pending. */
  guint ads_timer_ms ()
  {
    std::vector<ClockSource> t = clock.timeouts_of (ads_cb ());
    EXPECT_LE (t.size (), 1u);
    return t.empty () ? 0 : t[0].interval_ms;
  }

  /* Fires the pending refresh and waits for the worker's answer to arm
   * the next one; its interval. */
  guint refresh ()
  {
    EXPECT_TRUE (clock.fire (ads_cb ()));
    EXPECT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }));
    return ads_timer_ms ();
  }

  /* The held ad's link, as the applet reads it. */
  std::string link ()
  {
    gchar *l = cantilo_controller_get_ad_provider (controller);
    std::string out = l ? l : "";
    g_free (l);
    return out;
  }

  std::vector<std::string> pending_pixels ()
  {
    std::vector<std::string> out;
    g_rw_lock_reader_lock (&controller->ad_lock);
    for (GSList *l = controller->pending_pixels; l; l = l->next)
      out.push_back (static_cast<const char *> (l->data));
    g_rw_lock_reader_unlock (&controller->ad_lock);
    return out;
  }

  /* Paths of the tracking-pixel requests the server saw, in order. */
  std::vector<std::string> pixel_requests () const
  {
    std::vector<std::string> out;
    for (const cantilo_test::RecordedRequest &r : server.requests ())
      if (r.path.compare (0, 4, "/px/") == 0)
        out.push_back (r.path);
    return out;
  }

  std::string pixel (int k) const { return server.base_url () + "/px/" + std::to_string (k); }

  std::vector<std::string> pixels (int n) const
  {
    std::vector<std::string> out;
    for (int k = 0; k < n; k++)
      out.push_back (pixel (k));
    return out;
  }

  /* Holds the ads worker in a refresh request that the server answers
   * only at release(), with "<ads/>"; commands pushed meanwhile wait on
   * the queue. */
  void hold_ads_worker ()
  {
    server.set_reply_steps (ads_path (),
                            {ReplyStep::wait_release (), ReplyStep::send (http_response (200, "<ads/>"))});
    const size_t before = server.requests ().size ();
    ASSERT_TRUE (clock.fire (ads_cb ()));
    ASSERT_TRUE (server.wait_for_requests (before + 1, 5000));
  }

  /* Waits, without running the main loop, until the worker has scheduled
   * this idle callback. */
  bool idle_scheduled (GSourceFunc func)
  {
    gint64 end = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
    for (;;) {
      for (const ClockSource &s : clock.idles ())
        if (s.func == func)
          return true;
      if (g_get_monotonic_time () > end)
        return false;
      g_usleep (500);
    }
  }
};

/* One answer of the ad service to a refresh, with a text ad "A" held or
 * with none (the first answer gave no ad): what is shown, which ad is
 * held, when the next request goes, and whether a connection is asked for
 * again. */
enum class Reply { TEXT_AD, FAILURE, NO_CONNECTION, NO_AD };

struct AnswerCase {
  const char *name;
  bool held;
  Reply reply;
  guint next_ms;
  std::vector<std::string> shows;
  const char *link_after; /* "" when no ad is held */
  bool asks_connection;
};

const AnswerCase ANSWER_CASES[] = {
    {"UsableAdNoneHeld", false, Reply::TEXT_AD, 30000, {"text_ad B"}, LINK_B, false},
    {"UsableAdReplacesHeld", true, Reply::TEXT_AD, 30000, {"text_ad B"}, LINK_B, false},
    {"FailureNoneHeld", false, Reply::FAILURE, 30000, {}, "", false},
    {"FailureKeepsHeld", true, Reply::FAILURE, 30000, {}, LINK_A, false},
    {"NoConnectionNoneHeld", false, Reply::NO_CONNECTION, 5000, {}, "", true},
    {"NoConnectionKeepsHeld", true, Reply::NO_CONNECTION, 30000, {}, LINK_A, false},
    {"NoAdNoneHeld", false, Reply::NO_AD, 5000, {}, "", false},
    {"NoAdKeepsHeld", true, Reply::NO_AD, 5000, {}, LINK_A, false},
};

class AdAnswers : public Ads, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P (AdAnswers, AnswerToARefresh)
{
  const AnswerCase &c = GetParam ();
  RefusedPort refused;
  start_ad_cycle (c.held ? text_ad_xml ("A", LINK_A) : "<ads/>");
  ASSERT_EQ (link (), c.held ? LINK_A : "");
  ASSERT_EQ (saw ("text_ad A"), c.held);
  take_calls ();
  seen.clear ();

  switch (c.reply) {
  case Reply::TEXT_AD:
    serve_ad (text_ad_xml ("B", LINK_B));
    break;
  case Reply::FAILURE:
    server.set_reply (ads_path (), http_response (500, ""));
    break;
  case Reply::NO_CONNECTION:
    ASSERT_TRUE (cantilo_settings_set_service_host (refused.host ().c_str ()));
    break;
  case Reply::NO_AD:
    serve_ad ("<ads/>");
    break;
  }
  const size_t requests = requests_to (ads_path ());
  const guint connects = conic_control_get_connect_count ();

  EXPECT_EQ (refresh (), c.next_ms);
  pump (); /* a service retry and its answer */
  EXPECT_EQ (take_calls (), c.shows);
  EXPECT_EQ (link (), c.link_after);
  EXPECT_EQ (conic_control_get_connect_count (), connects + (c.asks_connection ? 1 : 0));
  EXPECT_FALSE (controller->service_retry);
  EXPECT_EQ (requests_to (ads_path ()), requests + (c.reply == Reply::NO_CONNECTION ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P (Table, AdAnswers, ::testing::ValuesIn (ANSWER_CASES),
                          [] (const ::testing::TestParamInfo<AnswerCase> &info) {
                            return std::string (info.param.name);
                          });

/* With no ad held, answers without an ad are retried after 5 s three
 * times; the fourth waits a whole refresh and starts the count over. A
 * usable ad also starts it over: after it, answers without an ad only
 * keep it and retry after 5 s. */
TEST_F (Ads, AnswersWithoutAnAdInARow)
{
  start_ad_cycle ("<ads/>");
  EXPECT_EQ (ads_timer_ms (), 5000u); /* first miss */
  const guint no_ad[] = {5000, 5000, 30000, 5000, 5000, 5000};
  for (size_t k = 0; k < G_N_ELEMENTS (no_ad); k++) {
    SCOPED_TRACE ("answer " + std::to_string (k + 2));
    EXPECT_EQ (refresh (), no_ad[k]);
  }
  EXPECT_EQ (requests_to (ads_path ()), 7u);
  EXPECT_FALSE (saw ("text_ad A"));

  /* Three misses counted: a usable ad now, then no ad again and again. */
  serve_ad (text_ad_xml ("A", LINK_A));
  EXPECT_EQ (refresh (), 30000u);
  EXPECT_TRUE (saw ("text_ad A"));
  serve_ad ("<ads/>");
  for (int k = 0; k < 5; k++) {
    SCOPED_TRACE ("with an ad held, answer " + std::to_string (k + 1));
    EXPECT_EQ (refresh (), 5000u);
  }
  EXPECT_EQ (link (), LINK_A);
  EXPECT_EQ (requests_to (ads_path ()), 13u);
}

/* The cycle starts again after playback stopped: with an ad held the
 * start makes no request, shows the held ad and arms the 30 s refresh. */
TEST_F (Ads, StartWithAnAdHeldShowsItWithoutARequest)
{
  start_ad_cycle (text_ad_xml ("A", LINK_A));
  ASSERT_TRUE (saw ("text_ad A"));
  ASSERT_EQ (requests_to (ads_path ()), 1u);
  stop_player ();
  EXPECT_EQ (ads_timer_ms (), 0u);
  take_calls ();
  seen.clear ();

  play ();
  ASSERT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }));
  EXPECT_EQ (ads_timer_ms (), 30000u);
  EXPECT_TRUE (saw ("text_ad A"));
  EXPECT_EQ (requests_to (ads_path ()), 1u);
}

/* A usable ad that arrives once the applet can no longer show it (the
 * connection dropped while the request ran, or the applet was suspended)
 * is held but not shown, and no refresh is armed. The cycle's restart
 * shows it without a new request. */
struct AwayCase {
  const char *name;
  bool suspend; /* else the connection drops */
};

class AdWhileAway : public Ads, public ::testing::WithParamInterface<AwayCase> {};

TEST_P (AdWhileAway, UsableAdIsHeldNotShown)
{
  const AwayCase &c = GetParam ();
  start_ad_cycle ("<ads/>");
  server.set_reply_steps (ads_path (), {ReplyStep::wait_release (),
                                        ReplyStep::send (http_response (200, text_ad_xml ("B", LINK_B)))});
  const size_t before = server.requests ().size ();
  ASSERT_TRUE (clock.fire (ads_cb ()));
  ASSERT_TRUE (server.wait_for_requests (before + 1, 5000));

  if (c.suspend) {
    applet_state ().visible = false;
    cantilo_controller_on_unvisible (controller, 1);
    ASSERT_TRUE (clock.fire (pause_cb ()));
    ASSERT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  } else {
    /* Disconnecting: the controller takes the network as lost, while the
     * transfer under way is not aborted. */
    conic_control_emit_all (CON_IC_STATUS_DISCONNECTING);
    ASSERT_FALSE (controller->connected);
  }
  take_calls ();
  seen.clear ();

  server.release ();
  ASSERT_TRUE (idle_scheduled (source_func (cantilo_controller_show_ad_if_connected)));
  pump ();
  EXPECT_EQ (link (), LINK_B);
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (ads_timer_ms (), 0u);

  /* Back: in view again, or connected again. */
  const size_t requests = requests_to (ads_path ());
  if (c.suspend) {
    applet_state ().visible = true;
    cantilo_controller_on_visible (controller, 1);
  } else {
    conic_control_emit_all (CON_IC_STATUS_CONNECTED);
  }
  ASSERT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }));
  EXPECT_EQ (ads_timer_ms (), 30000u);
  EXPECT_TRUE (saw ("text_ad B"));
  EXPECT_EQ (requests_to (ads_path ()), requests);
}

INSTANTIATE_TEST_SUITE_P (Cases, AdWhileAway,
                          ::testing::Values (AwayCase{"ConnectionDropped", false},
                                             AwayCase{"Suspended", true}),
                          [] (const ::testing::TestParamInfo<AwayCase> &info) {
                            return std::string (info.param.name);
                          });

/* A lyrics dispatch while the applet sleeps restarts the ad cycle with the
 * held ad, whose refresh the sleeping applet refuses: the cycle is left
 * to be restarted, and once the applet is awake again its refresh is
 * armed. Two ways there: a lyrics answer that arrives after a pause, and
 * the network going and coming back while the applet is out of view and
 * the player plays. */
struct AsleepCase {
  const char *name;
  bool out_of_view; /* else the player pauses */
};

class AdCycleAfterSleep : public Ads, public ::testing::WithParamInterface<AsleepCase> {};

TEST_P (AdCycleAfterSleep, RefreshIsArmedOnWaking)
{
  const AsleepCase &c = GetParam ();
  start_ad_cycle (text_ad_xml ("A", LINK_A));
  ASSERT_EQ (link (), LINK_A);
  if (c.out_of_view) {
    applet_state ().visible = false;
    cantilo_controller_on_unvisible (controller, 1);
    conic_control_emit_all (CON_IC_STATUS_DISCONNECTED);
    conic_control_emit_all (CON_IC_STATUS_CONNECTED);
  } else {
    server.set_reply_steps (lyrics_path (),
                            {ReplyStep::wait_release (),
                             ReplyStep::send (http_response (200, lyrics_xml (untimed_lines (4))))});
    const size_t before = server.requests ().size ();
    play ("src::b");
    ASSERT_TRUE (server.wait_for_requests (before + 1, 5000));
    pause_player ();
    server.release ();
  }
  ASSERT_EQ (state (), CANTILO_CONTROLLER_PAUSED);
  /* The dispatch restarts the cycle with the held ad: shown where it can
   * be, and no refresh armed while asleep. */
  const gint64 end = g_get_monotonic_time () + 5 * G_USEC_PER_SEC;
  while (!idle_scheduled (source_func (cantilo_controller_show_ad_if_connected)) &&
         g_get_monotonic_time () < end)
    g_usleep (1000);
  ASSERT_TRUE (idle_scheduled (source_func (cantilo_controller_show_ad_if_connected)));
  pump ();
  EXPECT_EQ (ads_timer_ms (), 0u);

  if (c.out_of_view) {
    applet_state ().visible = true;
    cantilo_controller_on_visible (controller, 1);
  } else {
    mafw_control_renderer_set_state (renderer, Playing); /* resumed */
    pump ();
  }
  EXPECT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  EXPECT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }, 2000));
  EXPECT_EQ (ads_timer_ms (), 30000u);
}

INSTANTIATE_TEST_SUITE_P (Cases, AdCycleAfterSleep,
                          ::testing::Values (AsleepCase{"LyricsAnswerAfterAPause", false},
                                             AsleepCase{"NetworkBackOutOfView", true}),
                          [] (const ::testing::TestParamInfo<AsleepCase> &info) {
                            return std::string (info.param.name);
                          });

/* A refresh while the player is stopped, or while not connected, makes no
 * request and only arms the next 30 s, again and again; the held ad stays
 * and nothing is shown. */
struct IdleCase {
  const char *name;
  bool stop; /* else the network goes down */
};

class IdleRefresh : public Ads, public ::testing::WithParamInterface<IdleCase> {};

TEST_P (IdleRefresh, RefreshAsksNothing)
{
  start_ad_cycle (text_ad_xml ("A", LINK_A));
  if (GetParam ().stop) {
    /* Out of view the stop is not acted on: the controller stays ACTIVE
     * and its refresh pending while the player reads stopped. */
    applet_state ().visible = false;
    stop_player ();
    ASSERT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
    ASSERT_EQ (mafw_agent_get_state (controller->mafw_agent), 0);
  } else {
    conic_control_emit_all (CON_IC_STATUS_DISCONNECTED); /* the lyrics stay: nothing shown */
    ASSERT_FALSE (controller->connected);
  }
  take_calls ();
  for (int k = 0; k < 2; k++)
    EXPECT_EQ (refresh (), 30000u);
  EXPECT_EQ (requests_to (ads_path ()), 1u);
  EXPECT_EQ (link (), LINK_A);
  EXPECT_TRUE (take_calls ().empty ());
}

INSTANTIATE_TEST_SUITE_P (Cases, IdleRefresh,
                          ::testing::Values (IdleCase{"PlayerStopped", true},
                                             IdleCase{"NotConnected", false}),
                          [] (const ::testing::TestParamInfo<IdleCase> &info) {
                            return std::string (info.param.name);
                          });

/* A tap copies the ad's pixels while fewer than 20 addresses wait, as many
 * as fill the list up to 20, and pushes one send; with 20 waiting it adds
 * nothing and pushes nothing. An ad of thousands of pixels carries its
 * first 20. The sends then go out oldest first. */
struct TapCase {
  int pixels;                     /* of the held ad */
  std::vector<size_t> waiting;    /* after each tap */
  gint commands;                  /* sends pushed by the taps */
};

class PixelTaps : public Ads, public ::testing::WithParamInterface<TapCase> {};

TEST_P (PixelTaps, TapsWhileAddressesWait)
{
  const TapCase &c = GetParam ();
  start_ad_cycle (text_ad_xml ("A", LINK_A, pixels (c.pixels)));
  hold_ads_worker ();
  for (size_t k = 0; k < c.waiting.size (); k++) {
    cantilo_controller_on_ad_click (controller);
    EXPECT_EQ (pending_pixels ().size (), c.waiting[k]) << "tap " << k + 1;
  }
  EXPECT_EQ (g_async_queue_length (controller->ads_queue), c.commands);

  std::vector<std::string> expected;
  for (size_t n = 0; n < c.waiting.back (); n++)
    expected.push_back ("/px/" + std::to_string (n % c.pixels));
  server.release ();
  ASSERT_TRUE (pump_until ([&] {
    return pixel_requests ().size () >= expected.size () && pending_pixels ().empty ();
  }));
  EXPECT_EQ (pixel_requests (), expected);
}

INSTANTIATE_TEST_SUITE_P (Table, PixelTaps,
                          ::testing::Values (TapCase{19, {19, 20, 20}, 2},
                                             TapCase{20, {20, 20}, 1},
                                             TapCase{10000, {20, 20}, 1}),
                          [] (const ::testing::TestParamInfo<TapCase> &info) {
                            return "Pixels" + std::to_string (info.param.pixels);
                          });

/* Each pixel is sent on its own: one that cannot be sent stays in its
 * place while the ones after it go out, and the next tap's send starts
 * with it, before the pixels of that tap. One that will never be sent (a
 * local file, an address on another port of this machine) leaves the
 * list at once. */
TEST_F (Ads, EachPixelIsSentOnItsOwn)
{
  const std::string a0 = server.base_url () + "/px/a0";
  const std::string a1 = server.base_url () + "/px/a1";
  const std::string a2 = server.base_url () + "/px/a2";
  const std::string b0 = server.base_url () + "/px/b0";
  cantilo_test::RawHttpServer elsewhere;
  start_ad_cycle (text_ad_xml ("A", LINK_A,
                               {"file:///etc/passwd", a0, elsewhere.base_url () + "/px/x", a1, a2}));
  server.set_reply_steps ("/px/a1", {ReplyStep::close ()});
  cantilo_controller_on_ad_click (controller);

  /* The refresh runs after the send on the worker, and brings an ad with
   * other pixels. */
  serve_ad (text_ad_xml ("B", LINK_B, {b0}));
  EXPECT_EQ (refresh (), 30000u);
  EXPECT_EQ (pixel_requests (), std::vector<std::string> ({"/px/a0", "/px/a1", "/px/a2"}));
  EXPECT_EQ (pending_pixels (), std::vector<std::string> ({a1}));

  server.set_reply ("/px/a1", http_response (200, ""));
  cantilo_controller_on_ad_click (controller);
  ASSERT_TRUE (pump_until ([&] { return pending_pixels ().empty (); }));
  EXPECT_EQ (pixel_requests (),
             std::vector<std::string> ({"/px/a0", "/px/a1", "/px/a2", "/px/a1", "/px/b0"}));
  EXPECT_TRUE (elsewhere.requests ().empty ());
}

/* Taps that queue nothing: before activation, with no ad held, and on an
 * ad without tracking pixels, which pushes no send either. */
TEST_F (Ads, TapsThatQueueNothing)
{
  cantilo_controller_on_ad_click (controller);
  EXPECT_EQ (cantilo_controller_get_ad_provider (controller), nullptr);

  start_ad_cycle ("<ads/>");
  cantilo_controller_on_ad_click (controller);
  EXPECT_TRUE (pending_pixels ().empty ());
  EXPECT_EQ (cantilo_controller_get_ad_provider (controller), nullptr);

  serve_ad (text_ad_xml ("A", LINK_A));
  EXPECT_EQ (refresh (), 30000u);
  hold_ads_worker ();
  cantilo_controller_on_ad_click (controller);
  EXPECT_TRUE (pending_pixels ().empty ());
  EXPECT_EQ (g_async_queue_length (controller->ads_queue), 0);
  server.release ();
  EXPECT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }));
  EXPECT_TRUE (pixel_requests ().empty ());
}

/* The link is a copy of the held ad's url for the caller to free, also
 * while a prompt hides the ad; a tap then still queues the ad's pixels.
 * An ad without a url gives none. */
TEST_F (Ads, LinkOfTheHeldAd)
{
  start_ad_cycle (text_ad_xml ("A", LINK_A, pixels (1)));
  gchar *l = cantilo_controller_get_ad_provider (controller);
  ASSERT_NE (l, nullptr);
  EXPECT_STREQ (l, LINK_A);
  EXPECT_NE (l, controller->ad->url);
  g_free (l);
  EXPECT_STREQ (controller->ad->url, LINK_A);

  stop_player (); /* "Waiting for playback", ad area cleared */
  ASSERT_TRUE (saw ("clean_ads"));
  EXPECT_EQ (link (), LINK_A);
  cantilo_controller_on_ad_click (controller);
  ASSERT_TRUE (pump_until ([&] { return pixel_requests ().size () == 1; }));

  serve_ad ("<ads><ad><text>T</text></ad></ads>");
  play (); /* the cycle starts again and shows the held ad */
  ASSERT_TRUE (pump_until ([&] { return ads_timer_ms () != 0; }));
  EXPECT_EQ (refresh (), 30000u);
  EXPECT_TRUE (saw ("text_ad T"));
  EXPECT_EQ (cantilo_controller_get_ad_provider (controller), nullptr);
}

} // namespace
