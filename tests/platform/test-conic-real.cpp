/* The connectivity stand-in's real backend, over a network monitor of the
 * test's own put in GIO's place: connect requests answered from the main
 * loop after a fresh check, changes the monitor reports reaching every live
 * connection, and the service host's port probed on loopback. */
#include <conic-control.h>
#include <conic.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log-recorder.h"
#include "main-loop.h"

using cantilo_test::LogRecorder;
using cantilo_test::run_main_loop_pending;
using cantilo_test::run_main_loop_until;

/* The network monitor: a network that the test switches on and off, and a
 * route to every host or to none. Route look-ups can be held back and let
 * go later, to see what waits for them. */
struct TestMonitor {
  GObject parent;
  gboolean available;
  gboolean reachable;
  gboolean hold;
  GPtrArray *held; /* GTask, one reference each */
  guint lookups;
  gchar *last_host;
  guint16 last_port;
};
struct TestMonitorClass {
  GObjectClass parent_class;
};

GType test_monitor_get_type (void);
static void test_monitor_iface_init (GNetworkMonitorInterface *iface);
static void test_monitor_initable_init (GInitableIface *iface);

G_DEFINE_TYPE_WITH_CODE (TestMonitor, test_monitor, G_TYPE_OBJECT,
                         G_IMPLEMENT_INTERFACE (G_TYPE_INITABLE, test_monitor_initable_init)
                             G_IMPLEMENT_INTERFACE (G_TYPE_NETWORK_MONITOR,
                                                    test_monitor_iface_init))

namespace {

enum { PROP_0, PROP_AVAILABLE, PROP_METERED, PROP_CONNECTIVITY };

TestMonitor *
test_monitor ()
{
  return reinterpret_cast<TestMonitor *> (g_network_monitor_get_default ());
}

void
note_lookup (TestMonitor *self, GSocketConnectable *connectable)
{
  self->lookups++;
  g_free (self->last_host);
  self->last_host = g_strdup (g_network_address_get_hostname (G_NETWORK_ADDRESS (connectable)));
  self->last_port = g_network_address_get_port (G_NETWORK_ADDRESS (connectable));
}

void
return_route (GTask *task, gboolean reachable)
{
  if (reachable)
    g_task_return_boolean (task, TRUE);
  else
    g_task_return_new_error (task, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "no route");
  g_object_unref (task);
}

} // namespace

static gboolean
test_monitor_can_reach (GNetworkMonitor *monitor, GSocketConnectable *connectable,
                        GCancellable *, GError **error)
{
  auto *self = reinterpret_cast<TestMonitor *> (monitor);
  note_lookup (self, connectable);
  if (!self->reachable)
    g_set_error_literal (error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "no route");
  return self->reachable;
}

static void
test_monitor_can_reach_async (GNetworkMonitor *monitor, GSocketConnectable *connectable,
                              GCancellable *cancellable, GAsyncReadyCallback callback,
                              gpointer data)
{
  auto *self = reinterpret_cast<TestMonitor *> (monitor);
  note_lookup (self, connectable);
  GTask *task = g_task_new (monitor, cancellable, callback, data);
  if (self->hold)
    g_ptr_array_add (self->held, task);
  else
    return_route (task, self->reachable);
}

static gboolean
test_monitor_can_reach_finish (GNetworkMonitor *, GAsyncResult *result, GError **error)
{
  return g_task_propagate_boolean (G_TASK (result), error);
}

static void
test_monitor_iface_init (GNetworkMonitorInterface *iface)
{
  iface->can_reach = test_monitor_can_reach;
  iface->can_reach_async = test_monitor_can_reach_async;
  iface->can_reach_finish = test_monitor_can_reach_finish;
}

static gboolean
test_monitor_initable (GInitable *, GCancellable *, GError **)
{
  return TRUE;
}

static void
test_monitor_initable_init (GInitableIface *iface)
{
  iface->init = test_monitor_initable;
}

static void
test_monitor_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  auto *self = reinterpret_cast<TestMonitor *> (object);
  switch (id) {
  case PROP_AVAILABLE: g_value_set_boolean (value, self->available); break;
  case PROP_METERED: g_value_set_boolean (value, FALSE); break;
  case PROP_CONNECTIVITY:
    g_value_set_enum (value, self->available ? G_NETWORK_CONNECTIVITY_FULL
                                             : G_NETWORK_CONNECTIVITY_LOCAL);
    break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
test_monitor_class_init (TestMonitorClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->get_property = test_monitor_get_property;
  g_object_class_override_property (object_class, PROP_AVAILABLE, "network-available");
  g_object_class_override_property (object_class, PROP_METERED, "network-metered");
  g_object_class_override_property (object_class, PROP_CONNECTIVITY, "connectivity");
}

static void
test_monitor_init (TestMonitor *self)
{
  self->available = TRUE;
  self->reachable = TRUE;
  self->held = g_ptr_array_new ();
}

namespace {

/* The network comes or goes, or something else on it changes. */
void
monitor_changed (gboolean available)
{
  TestMonitor *monitor = test_monitor ();
  monitor->available = available;
  g_signal_emit_by_name (monitor, "network-changed", available);
}

/* Answers the route look-ups held back, from the current reachability. */
void
release_held_lookups ()
{
  TestMonitor *monitor = test_monitor ();
  monitor->hold = FALSE;
  GPtrArray *held = monitor->held;
  monitor->held = g_ptr_array_new ();
  for (guint i = 0; i < held->len; i++)
    return_route (G_TASK (g_ptr_array_index (held, i)), monitor->reachable);
  g_ptr_array_unref (held);
}

struct EventLog {
  std::vector<ConIcConnectionStatus> statuses;

  static void on_event (ConIcConnection *, ConIcConnectionEvent *event, gpointer data)
  {
    static_cast<EventLog *> (data)->statuses.push_back (
        con_ic_connection_event_get_status (event));
  }
  void watch (ConIcConnection *connection)
  {
    g_signal_connect (connection, "connection-event", G_CALLBACK (on_event), this);
  }
};

using Statuses = std::vector<ConIcConnectionStatus>;
const ConIcConnectionStatus UP = CON_IC_STATUS_CONNECTED;
const ConIcConnectionStatus DOWN = CON_IC_STATUS_DISCONNECTED;

/* A loopback port that takes connections (the kernel completes them
 * without an accept), and one that refuses them. */
class LoopbackPorts {
public:
  LoopbackPorts ()
  {
    listener_ = g_socket_listener_new ();
    GInetAddress *loopback = g_inet_address_new_loopback (G_SOCKET_FAMILY_IPV4);
    GSocketAddress *any_port = g_inet_socket_address_new (loopback, 0);
    GSocketAddress *bound = nullptr;
    g_socket_listener_add_address (listener_, any_port, G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    if (bound) {
      listening = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (bound));
      g_object_unref (bound);
    }
    /* A port that was just bound and let go again: nothing listens on it. */
    GSocket *socket = g_socket_new (G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr);
    if (socket && g_socket_bind (socket, any_port, FALSE, nullptr)) {
      GSocketAddress *local = g_socket_get_local_address (socket, nullptr);
      refused = g_inet_socket_address_get_port (G_INET_SOCKET_ADDRESS (local));
      g_object_unref (local);
    }
    if (socket) {
      g_socket_close (socket, nullptr);
      g_object_unref (socket);
    }
    g_object_unref (any_port);
    g_object_unref (loopback);
  }
  ~LoopbackPorts ()
  {
    g_socket_listener_close (listener_);
    g_object_unref (listener_);
  }
  static std::string host (guint16 port) { return "127.0.0.1:" + std::to_string (port); }

  guint16 listening = 0, refused = 0;

private:
  GSocketListener *listener_;
};

class ConicRealTest : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    /* In GIO's place before anything asks for the default monitor. */
    g_io_extension_point_register (G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
    g_io_extension_point_implement (G_NETWORK_MONITOR_EXTENSION_POINT_NAME, test_monitor_get_type (),
                                    "cantilo-test", 1000);
    g_setenv ("GIO_USE_NETWORK_MONITOR", "cantilo-test", TRUE);
  }
  void SetUp () override
  {
    ASSERT_EQ (G_OBJECT_TYPE (g_network_monitor_get_default ()), test_monitor_get_type ());
    ASSERT_NE (ports.listening, 0u);
    ASSERT_NE (ports.refused, 0u);
    TestMonitor *monitor = test_monitor ();
    monitor->available = TRUE;
    monitor->reachable = TRUE;
    monitor->hold = FALSE;
    conic_control_reset ();
  }
  void TearDown () override
  {
    release_held_lookups ();
    EXPECT_TRUE (conic_control_use_real_network (NULL));
    EXPECT_TRUE (run_main_loop_until ([] { return !conic_control_get_network_check_pending (); }));
    run_main_loop_pending ();
    EXPECT_EQ (conic_control_get_pending_answers (), 0u);
    EXPECT_EQ (conic_control_get_live_connections (), 0u);
    EXPECT_TRUE (log.messages ().empty ());
  }

  /* Chooses the real backend for host and waits for its first check. */
  void use (const std::string &host)
  {
    ASSERT_TRUE (conic_control_use_real_network (host.c_str ()));
    ASSERT_TRUE (run_main_loop_until ([] { return !conic_control_get_network_check_pending (); }));
  }

  LoopbackPorts ports;
  LogRecorder log;
};

TEST_F (ConicRealTest, ServiceHostIsReadAsHostAndPort)
{
  struct Case {
    const char *service_host;
    const char *host; /* NULL: refused */
    guint16 port;
  } cases[] = {
      {"localhost:8642", "localhost", 8642},
      {"lyrics.example", "lyrics.example", 80},
      {"127.0.0.1", "127.0.0.1", 80},
      {"[::1]:8080", "::1", 8080},
      {"", nullptr, 0},
      {"lyrics.example:port", nullptr, 0},
      {"lyrics.example:70000", nullptr, 0},
  };
  test_monitor ()->reachable = FALSE; /* no probe of these hosts */
  for (const Case &c : cases) {
    SCOPED_TRACE (std::string ("service host \"") + c.service_host + "\"");
    guint lookups = test_monitor ()->lookups;
    EXPECT_EQ (conic_control_use_real_network (c.service_host), c.host ? TRUE : FALSE);
    EXPECT_TRUE (run_main_loop_until ([] { return !conic_control_get_network_check_pending (); }));
    if (!c.host) {
      EXPECT_EQ (test_monitor ()->lookups, lookups) << "a refused host is not checked";
      continue;
    }
    EXPECT_EQ (test_monitor ()->lookups, lookups + 1) << "checked at once";
    EXPECT_STREQ (test_monitor ()->last_host, c.host);
    EXPECT_EQ (test_monitor ()->last_port, c.port);
  }
}

/* Connected needs the network, a route and the port taking connections. */
TEST_F (ConicRealTest, ConnectIsAnsweredFromTheNetworkTheRouteAndTheServicePort)
{
  struct Case {
    const char *what;
    gboolean available, route;
    bool listening;
    ConIcConnectionStatus expected;
  } cases[] = {
      {"all there", TRUE, TRUE, true, UP},
      {"port refused", TRUE, TRUE, false, DOWN},
      {"no route", TRUE, FALSE, true, DOWN},
      {"no network", FALSE, TRUE, true, DOWN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.what);
    TestMonitor *monitor = test_monitor ();
    monitor->available = c.available;
    monitor->reachable = c.route;
    use (LoopbackPorts::host (c.listening ? ports.listening : ports.refused));
    guint lookups = monitor->lookups;

    ConIcConnection *connection = con_ic_connection_new ();
    EventLog events;
    events.watch (connection);
    EXPECT_TRUE (con_ic_connection_connect (connection, CON_IC_CONNECT_FLAG_NONE));
    EXPECT_TRUE (events.statuses.empty ()) << "answered inside the call";
    EXPECT_TRUE (run_main_loop_until ([&] { return !events.statuses.empty (); }));
    EXPECT_EQ (events.statuses, Statuses{c.expected});
    EXPECT_EQ (monitor->lookups, lookups + (c.available ? 1u : 0u))
        << "a fresh look-up for the request, none without a network";
    g_object_unref (connection);
  }
}

/* The answer waits for a check made after the request, so a state that
 * changed unreported since the last check is not given as the answer. */
TEST_F (ConicRealTest, AnswerWaitsForAFreshCheckAndIsNotRepeatedAsAnEvent)
{
  use (LoopbackPorts::host (ports.listening));
  ConIcConnection *asking = con_ic_connection_new ();
  ConIcConnection *other = con_ic_connection_new ();
  g_object_set (asking, "automatic-connection-events", TRUE, NULL);
  g_object_set (other, "automatic-connection-events", TRUE, NULL);
  EventLog asked, told;
  asked.watch (asking);
  told.watch (other);

  test_monitor ()->hold = TRUE;
  con_ic_connection_connect (asking, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return test_monitor ()->held->len == 1; }));
  con_ic_connection_connect (asking, CON_IC_CONNECT_FLAG_NONE);
  run_main_loop_pending ();
  EXPECT_EQ (test_monitor ()->held->len, 1u) << "the second request waits for the same check";
  EXPECT_TRUE (asked.statuses.empty ());
  EXPECT_EQ (conic_control_get_pending_answers (), 2u);

  test_monitor ()->reachable = FALSE;
  release_held_lookups ();
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_EQ (asked.statuses, (Statuses{DOWN, DOWN})) << "one event per answer, no more";
  EXPECT_EQ (told.statuses, Statuses{DOWN}) << "the change reaches the other connection";

  /* Nothing changed since: the answer is the only event. */
  con_ic_connection_connect (asking, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_EQ (asked.statuses, (Statuses{DOWN, DOWN, DOWN}));
  EXPECT_EQ (told.statuses, Statuses{DOWN});
  g_object_unref (asking);
  g_object_unref (other);
}

/* Changes reach the connections that listen for every change; one that
 * does not, and has asked for nothing, hears none of them. */
TEST_F (ConicRealTest, MonitorChangesReachListeningConnectionsWhenTheStateChanges)
{
  use (LoopbackPorts::host (ports.listening));
  ConIcConnection *a = con_ic_connection_new ();
  ConIcConnection *b = con_ic_connection_new ();
  ConIcConnection *plain = con_ic_connection_new ();
  g_object_set (a, "automatic-connection-events", TRUE, NULL);
  g_object_set (b, "automatic-connection-events", TRUE, NULL);
  EventLog events_a, events_b, events_plain;
  events_a.watch (a);
  events_b.watch (b);
  events_plain.watch (plain);
  auto settled = [] { return !conic_control_get_network_check_pending (); };

  monitor_changed (FALSE);
  EXPECT_TRUE (run_main_loop_until ([&] { return events_b.statuses.size () == 1; }));
  monitor_changed (FALSE);
  EXPECT_TRUE (run_main_loop_until (settled));
  monitor_changed (TRUE);
  EXPECT_TRUE (run_main_loop_until ([&] { return events_b.statuses.size () == 2; }));
  monitor_changed (TRUE);
  EXPECT_TRUE (run_main_loop_until (settled));
  run_main_loop_pending ();
  EXPECT_EQ (events_a.statuses, (Statuses{DOWN, UP})) << "an unchanged state is not repeated";
  EXPECT_EQ (events_b.statuses, (Statuses{DOWN, UP}));

  /* A route that goes away without the network going is found on the
   * check after the next change. */
  test_monitor ()->reachable = FALSE;
  monitor_changed (TRUE);
  EXPECT_TRUE (run_main_loop_until ([&] { return events_a.statuses.size () == 3; }));
  EXPECT_EQ (events_a.statuses.back (), DOWN);

  /* Back on the test backend, the monitor is no longer followed. */
  EXPECT_TRUE (conic_control_use_real_network (NULL));
  test_monitor ()->reachable = TRUE;
  guint lookups = test_monitor ()->lookups;
  monitor_changed (TRUE);
  conic_control_set_online (FALSE);
  con_ic_connection_connect (a, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  run_main_loop_pending ();
  EXPECT_EQ (test_monitor ()->lookups, lookups);
  EXPECT_EQ (events_a.statuses, (Statuses{DOWN, UP, DOWN, DOWN}));
  EXPECT_EQ (events_b.statuses, (Statuses{DOWN, UP, DOWN}));
  EXPECT_EQ (conic_control_get_connect_count (), 1u);
  EXPECT_TRUE (events_plain.statuses.empty ());
  g_object_unref (a);
  g_object_unref (b);
  g_object_unref (plain);
}

/* A change while a check is on its way makes the result of that check
 * stale: the requests wait for the new one, and the old result is dropped
 * when it comes. */
TEST_F (ConicRealTest, AChangeSupersedesTheCheckOnItsWay)
{
  use (LoopbackPorts::host (ports.listening));
  ConIcConnection *connection = con_ic_connection_new ();
  EventLog events;
  events.watch (connection);

  test_monitor ()->hold = TRUE;
  con_ic_connection_connect (connection, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return test_monitor ()->held->len == 1; }));
  monitor_changed (FALSE);
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_EQ (events.statuses, Statuses{DOWN});

  release_held_lookups (); /* the stale look-up says reachable */
  run_main_loop_pending ();
  EXPECT_FALSE (conic_control_get_network_check_pending ());
  EXPECT_EQ (events.statuses, Statuses{DOWN});
  g_object_unref (connection);
}

/* The network comes back while the check for a request is on its way: the
 * stale check (cancelled, so it ends as "not reachable") settles nothing,
 * and the request is answered from the fresh one. */
TEST_F (ConicRealTest, ANetworkComingBackDuringACheckIsTheAnswer)
{
  test_monitor ()->reachable = FALSE;
  use (LoopbackPorts::host (ports.listening));
  ConIcConnection *connection = con_ic_connection_new ();
  ConIcConnection *listening = con_ic_connection_new ();
  g_object_set (listening, "automatic-connection-events", TRUE, NULL);
  EventLog events, changes;
  events.watch (connection);
  changes.watch (listening);

  test_monitor ()->hold = TRUE;
  con_ic_connection_connect (connection, CON_IC_CONNECT_FLAG_AUTOMATICALLY_TRIGGERED);
  EXPECT_TRUE (run_main_loop_until ([] { return test_monitor ()->held->len == 1; }));
  test_monitor ()->reachable = TRUE;
  monitor_changed (TRUE);
  EXPECT_TRUE (run_main_loop_until ([] { return test_monitor ()->held->len == 2; }));

  release_held_lookups (); /* the stale look-up first */
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
  EXPECT_TRUE (run_main_loop_until ([] { return !conic_control_get_network_check_pending (); }));
  run_main_loop_pending ();
  EXPECT_EQ (events.statuses, Statuses{UP}) << "answered once, from the fresh check";
  EXPECT_EQ (changes.statuses, Statuses{UP}) << "one change, down to up";
  g_object_unref (connection);
  g_object_unref (listening);
}

/* An answer due to a connection that is gone reaches nobody. */
TEST_F (ConicRealTest, AnswerToAFinalisedConnectionReachesNobody)
{
  use (LoopbackPorts::host (ports.listening));
  test_monitor ()->hold = TRUE;
  ConIcConnection *gone = con_ic_connection_new ();
  con_ic_connection_connect (gone, CON_IC_CONNECT_FLAG_NONE);
  EXPECT_TRUE (run_main_loop_until ([] { return test_monitor ()->held->len == 1; }));
  g_object_unref (gone);
  release_held_lookups ();
  EXPECT_TRUE (run_main_loop_until ([] { return conic_control_get_pending_answers () == 0; }));
}

} // namespace
