/* The connectivity stand-in: connect answers arrive later from the main
 * loop, requests are counted, and platform changes reach the connections
 * that listen for them. */
#include <conic-control.h>
#include <conic.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log-recorder.h"
#include "main-loop.h"

using cantilo_test::LogRecorder;
using cantilo_test::run_main_loop_pending;
using cantilo_test::run_main_loop_until;

namespace {

/* Collects the statuses a connection reports. */
struct EventLog {
  // Filled in delivery order. The tests compare the whole vector or its size, so a duplicate or
  // extra event fails them just as a missing one does.
  std::vector<ConIcConnectionStatus> statuses;

  // Static because GObject calls it through a plain C function pointer; the log it writes to comes
  // back as the data argument given in watch.
  static void on_event (ConIcConnection *, ConIcConnectionEvent *event, gpointer data)
  {
    static_cast<EventLog *> (data)->statuses.push_back (
        con_ic_connection_event_get_status (event));
  }
  void watch (ConIcConnection *connection)
  {
    // The signal keeps a bare pointer to this log and nothing here disconnects it. The log must
    // stay at the same address until the connection's last emission, so tests declare it as a
    // local and release the connection before the scope ends.
    g_signal_connect (connection, "connection-event", G_CALLBACK (on_event), this);
  }
};

// The control functions take no context object, so their counters are shared by the whole process.
// The fixture isolates each test by starting from a reset and ending with proof that nothing is
// left over, which obliges each test to unref the connections it creates.
class ConicTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    // Draining comes before the reset: a source left in the loop by an earlier test would
    // otherwise run afterwards and disturb the fresh counters.
    run_main_loop_pending ();
    conic_control_reset ();
  }
  void TearDown () override
  {
    // Lets late answers arrive first, so that a nonzero pending count below means an answer that
    // was lost, not one that was merely waiting.
    run_main_loop_pending ();
    EXPECT_EQ (conic_control_get_pending_answers (), 0u);
    EXPECT_EQ (conic_control_get_live_connections (), 0u);
    EXPECT_TRUE (log.messages ().empty ());
  }
  // A member, so it is recording before SetUp runs and can still be read in TearDown. A stray
  // warning anywhere in a test body therefore fails that test.
  LogRecorder log;
};

TEST_F (ConicTest, SignalTakesTheEventAndReturnsNothing)
{
  // Signals are registered when their class is initialised. Holding a class reference forces that,
  // so the lookup by name does not depend on some other test having created a connection first.
  gpointer klass = g_type_class_ref (CON_IC_TYPE_CONNECTION);
  guint id = g_signal_lookup ("connection-event", CON_IC_TYPE_CONNECTION);
  g_type_class_unref (klass);
  ASSERT_NE (id, 0u);
  GSignalQuery query;
  g_signal_query (id, &query);
  EXPECT_EQ (query.return_type, G_TYPE_NONE);
  ASSERT_EQ (query.n_params, 1u);
  // The static-scope marker is a flag bit stored inside the parameter type. It is masked off so
  // that the comparison holds whether or not the signal was declared with it.
  EXPECT_EQ (query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, CON_IC_TYPE_CONNECTION_EVENT);
  EXPECT_TRUE (query.signal_flags & G_SIGNAL_RUN_LAST);
}

/* The answer reflects the online state when it is delivered, not when it
 * was asked for. */
TEST_F (ConicTest, ConnectIsAnsweredLaterFromTheMainLoop)
{
  // The first two rows would pass even if the state were sampled at the request. The last two tell
  // the moments apart: online when asked but offline at delivery must give DISCONNECTED, and the
  // reverse CONNECTED.
  struct Case {
    gboolean online_at_request, online_at_delivery;
    ConIcConnectionStatus expected;
  } cases[] = {
      {TRUE, TRUE, CON_IC_STATUS_CONNECTED},
      {FALSE, FALSE, CON_IC_STATUS_DISCONNECTED},
      {TRUE, FALSE, CON_IC_STATUS_DISCONNECTED},
      {FALSE, TRUE, CON_IC_STATUS_CONNECTED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (testing::Message () << "online " << c.online_at_request << " then "
                                      << c.online_at_delivery);
    // Repeated for each row because the fixture resets only once per test; without it the connect
    // count would be 2 in the second row instead of 1.
    conic_control_reset ();
    ConIcConnection *connection = con_ic_connection_new ();
    ASSERT_NE (connection, nullptr);
    EventLog events;
    events.watch (connection);

    conic_control_set_online (c.online_at_request);
    EXPECT_TRUE (con_ic_connection_connect (connection,
                                            CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED));
    EXPECT_TRUE (events.statuses.empty ()) << "answered inside the call";
    EXPECT_EQ (conic_control_get_pending_answers (), 1u);
    EXPECT_EQ (conic_control_get_connect_count (), 1u);
    // Compared with a plain number because the getter also has a value for "no request yet", -1,
    // which is not one of the flags.
    EXPECT_EQ (conic_control_get_last_connect_flags (), 1);

    // The request is already queued and the loop has not run since, so this is the state the
    // answer has to report.
    conic_control_set_online (c.online_at_delivery);
    EXPECT_TRUE (run_main_loop_until ([&] { return !events.statuses.empty (); }));
    // The wait above stops at the first status. Draining the rest gives a wrongly repeated answer
    // the chance to show up before the exact comparison.
    run_main_loop_pending ();
    EXPECT_EQ (events.statuses, std::vector<ConIcConnectionStatus>{c.expected});
    EXPECT_EQ (conic_control_get_pending_answers (), 0u);
    g_object_unref (connection);
  }
}

TEST_F (ConicTest, EachConnectRequestGetsItsOwnAnswer)
{
  ConIcConnection *connection = con_ic_connection_new ();
  EventLog events;
  events.watch (connection);
  // Both requests are made before the loop runs, so an implementation that merged outstanding
  // requests would deliver one status and fail the wait below.
  con_ic_connection_connect (connection, CON_IC_CONNECT_FLAG_NONE);
  con_ic_connection_connect (connection, CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED);
  EXPECT_TRUE (run_main_loop_until ([&] { return events.statuses.size () >= 2; }));
  run_main_loop_pending ();
  EXPECT_EQ (events.statuses.size (), 2u);
  EXPECT_EQ (conic_control_get_connect_count (), 2u);
  // The first request carried no flags and the second the automatic one, so 1 shows that the
  // latest request replaces the stored value.
  EXPECT_EQ (conic_control_get_last_connect_flags (), 1);
  g_object_unref (connection);
}

TEST_F (ConicTest, AnswerDueAfterFinalisationReachesNobody)
{
  ConIcConnection *gone = con_ic_connection_new ();
  EventLog gone_events;
  gone_events.watch (gone);
  ConIcConnection *kept = con_ic_connection_new ();
  EventLog kept_events;
  kept_events.watch (kept);

  con_ic_connection_connect (gone, CON_IC_CONNECT_FLAG_NONE);
  con_ic_connection_connect (kept, CON_IC_CONNECT_FLAG_NONE);
  // This drops the only reference, so the object is finalised while its answer is still queued;
  // the live count falls from 2 to 1. Its log stays in scope to catch a stray delivery.
  g_object_unref (gone);
  EXPECT_EQ (conic_control_get_live_connections (), 1u);

  // Waits on the pending count since the released connection's log is expected to stay empty. Zero
  // means that its answer was consumed too, not left in the queue.
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_TRUE (gone_events.statuses.empty ());
  // The control for the check above: the loop did deliver answers, so the silence of the other log
  // is not just a loop that never ran.
  EXPECT_EQ (kept_events.statuses.size (), 1u);
  g_object_unref (kept);
}

TEST_F (ConicTest, DisconnectIsCountedAndEmitsNothing)
{
  ConIcConnection *connection = con_ic_connection_new ();
  EventLog events;
  events.watch (connection);
  EXPECT_TRUE (con_ic_connection_disconnect (connection));
  // An event could also be queued rather than emitted inside the call, so the loop is drained
  // before the log is declared empty.
  run_main_loop_pending ();
  EXPECT_EQ (conic_control_get_disconnect_count (), 1u);
  EXPECT_EQ (conic_control_get_connect_count (), 0u);
  EXPECT_TRUE (events.statuses.empty ());

  // The connection is still alive here, and TearDown expects no live connections once it is
  // released. The live count must therefore stay balanced across a reset.
  conic_control_reset ();
  EXPECT_EQ (conic_control_get_disconnect_count (), 0u);
  EXPECT_EQ (conic_control_get_last_connect_flags (), -1);
  g_object_unref (connection);
}

TEST_F (ConicTest, EmitReachesOneConnectionWhateverItListensFor)
{
  ConIcConnection *a = con_ic_connection_new ();
  ConIcConnection *b = con_ic_connection_new ();
  EventLog ea, eb;
  ea.watch (a);
  eb.watch (b);
  EXPECT_EQ (conic_control_get_live_connections (), 2u);
  // Neither object made a request or asked for automatic events, and the loop is not run before
  // the checks, so emission is immediate and ignores what the target listens for.
  conic_control_emit (b, CON_IC_STATUS_DISCONNECTING);
  EXPECT_TRUE (ea.statuses.empty ());
  EXPECT_EQ (eb.statuses, std::vector<ConIcConnectionStatus>{CON_IC_STATUS_DISCONNECTING});
  g_object_unref (a);
  g_object_unref (b);
}

/* A change of the platform's connection reaches an object that asked for
 * automatic events, and otherwise only the loss of the connection it
 * follows: the one its last answer reported connected, until it withdraws
 * its request or hears the loss. */
TEST_F (ConicTest, PlatformChangesReachOnlyThoseListeningOrFollowing)
{
  using Statuses = std::vector<ConIcConnectionStatus>;
  const ConIcConnectionStatus UP = CON_IC_STATUS_CONNECTED, DOWN = CON_IC_STATUS_DISCONNECTED,
                              GOING = CON_IC_STATUS_DISCONNECTING,
                              NET = CON_IC_STATUS_NETWORK_UP;
  ConIcConnection *automatic = con_ic_connection_new ();
  ConIcConnection *follower = con_ic_connection_new ();
  ConIcConnection *refused = con_ic_connection_new ();
  ConIcConnection *idle = con_ic_connection_new ();
  // Starts as the opposite of the expected default, so a property read that wrote nothing would
  // fail the check.
  gboolean flag = TRUE;
  g_object_get (automatic, "automatic-connection-events", &flag, NULL);
  EXPECT_FALSE (flag) << "default";
  g_object_set (automatic, "automatic-connection-events", TRUE, NULL);
  g_object_get (automatic, "automatic-connection-events", &flag, NULL);
  EXPECT_TRUE (flag);
  EventLog e_auto, e_follow, e_refused, e_idle;
  e_auto.watch (automatic);
  e_follow.watch (follower);
  e_refused.watch (refused);
  e_idle.watch (idle);

  /* The follower's answer says connected; the refused one asked while
   * offline. */
  con_ic_connection_connect (follower, CON_IC_CONNECT_FLAG_NONE);
  // The answer must be delivered before the state goes offline, because it reports the state at
  // delivery. Going offline first would turn the follower into a second refused connection.
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  conic_control_set_online (FALSE);
  con_ic_connection_connect (refused, CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED);
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_EQ (e_follow.statuses, Statuses{UP});
  EXPECT_EQ (e_refused.statuses, Statuses{DOWN}) << "an automatic request brings nothing up";

  // For the follower, NET and the first UP are no loss and are skipped; GOING and DOWN arrive;
  // DOWN ends the following, so the second UP and DOWN are skipped too. With the UP of its own
  // answer that makes UP, GOING, DOWN.
  for (ConIcConnectionStatus change : {NET, UP, GOING, DOWN, UP, DOWN})
    conic_control_emit_all (change);
  EXPECT_EQ (e_auto.statuses, (Statuses{NET, UP, GOING, DOWN, UP, DOWN}));
  EXPECT_EQ (e_follow.statuses, (Statuses{UP, GOING, DOWN})) << "the loss, once";
  EXPECT_EQ (e_refused.statuses, Statuses{DOWN});
  EXPECT_TRUE (e_idle.statuses.empty ());

  /* A withdrawn request is followed no longer. */
  conic_control_set_online (TRUE);
  // Hearing the loss ended the earlier following. A new connected answer starts it again;
  // otherwise the silence after the disconnect would prove nothing.
  con_ic_connection_connect (follower, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  con_ic_connection_disconnect (follower);
  conic_control_emit_all (DOWN);
  // The last UP is the answer to the second request. The DOWN emitted after the disconnect must
  // not appear behind it.
  EXPECT_EQ (e_follow.statuses, (Statuses{UP, GOING, DOWN, UP}));
  run_main_loop_pending ();
  EXPECT_EQ (conic_control_get_pending_answers (), 0u);

  for (ConIcConnection *c : {automatic, follower, refused, idle})
    g_object_unref (c);
}

TEST_F (ConicTest, EventCarriesItsStatus)
{
  for (ConIcConnectionStatus status :
       {CON_IC_STATUS_CONNECTED, CON_IC_STATUS_DISCONNECTED, CON_IC_STATUS_DISCONNECTING,
        CON_IC_STATUS_NETWORK_UP}) {
    // The caller owns the new event and has to unref it; no connection is involved.
    ConIcConnectionEvent *event = conic_control_event_new (status);
    EXPECT_EQ (con_ic_connection_event_get_status (event), status);
    g_object_unref (event);
  }
}

TEST_F (ConicTest, CallerMistakesAreNamedByTheBareFunction)
{
  {
    // An inner recorder for the expected warnings. TearDown still requires the fixture's log to be
    // empty, so they must land here and not there.
    LogRecorder mistakes;
    EXPECT_FALSE (con_ic_connection_connect (NULL, CON_IC_CONNECT_FLAG_NONE));
    EXPECT_FALSE (con_ic_connection_disconnect (NULL));
    // Without an event the getter still has to return some status, and callers are to read a
    // refused call as disconnected.
    EXPECT_EQ (con_ic_connection_event_get_status (NULL), CON_IC_STATUS_DISCONNECTED);
    conic_control_emit (NULL, CON_IC_STATUS_CONNECTED);

    // Listed in call order. Each entry includes the text of the failed condition, so renaming a
    // checked parameter changes the message and breaks this comparison.
    std::vector<std::string> expected = {
        LogRecorder::assertion ("con_ic_connection_connect", "CON_IC_IS_CONNECTION (connection)"),
        LogRecorder::assertion ("con_ic_connection_disconnect", "CON_IC_IS_CONNECTION (connection)"),
        LogRecorder::assertion ("con_ic_connection_event_get_status",
                                "CON_IC_IS_CONNECTION_EVENT (event)"),
        LogRecorder::assertion ("conic_control_emit", "CON_IC_IS_CONNECTION (connection)"),
    };
    EXPECT_EQ (mistakes.messages (), expected);
    for (const auto &record : mistakes.records ())
      EXPECT_EQ (record.domain, "conic");
  }
  // A refused call must return before it touches the counters.
  EXPECT_EQ (conic_control_get_connect_count (), 0u);
  EXPECT_EQ (conic_control_get_disconnect_count (), 0u);
}

} // namespace
