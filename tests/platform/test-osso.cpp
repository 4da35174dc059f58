/* The libosso stand-in: contexts, display events delivered later from the
 * main loop, blanking pauses, and the browser service that opens web
 * addresses only. */
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libosso.h>
#include <osso-control.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "log-recorder.h"
#include "main-loop.h"

using cantilo_test::LogRecorder;
using cantilo_test::run_main_loop_pending;
using cantilo_test::run_main_loop_until;

namespace {

/* The display events one callback received, each with the data it came
 * with. */
struct DisplayLog {
  // Each event keeps the data pointer beside the state. The tests register a log with its own
  // address as data, so comparing with {state, &log} also shows that the event came with the data
  // of that registration.
  std::vector<std::pair<osso_display_state_t, gpointer>> events;
  static void on_event (osso_display_state_t state, gpointer data)
  {
    // The data must point to a live DisplayLog, so the tests deinitialize the context or replace
    // its callback before the log goes out of scope.
    static_cast<DisplayLog *> (data)->events.push_back ({state, data});
  }
};

// The osso_control state belongs to the process, not to a fixture object. Each test therefore
// starts from a reset and has to leave no live context, no pending display event and no unexpected
// log message behind.
class OssoTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    // Whatever is still due on the default main context runs before the reset, so that it cannot
    // change the state the reset has just set.
    run_main_loop_pending ();
    osso_control_reset ();
  }
  void TearDown () override
  {
    run_main_loop_pending ();
    /* Blanking requests answered by the session bus, if there is one. */
    EXPECT_TRUE (
        run_main_loop_until ([] { return osso_control_get_pending_blanking_requests () == 0; }));
    EXPECT_EQ (osso_control_get_pending_display_events (), 0u);
    // A test has to deinitialize each context it was given; one left over fails here, in the test
    // that leaked it, and not in a later one.
    EXPECT_EQ (osso_control_get_live_contexts (), 0u);
    // A test that provokes messages on purpose compares them and then clears the log itself, or it
    // fails at this point.
    EXPECT_TRUE (log.messages ().empty ());
  }
  // As a member it is built before SetUp and destroyed after TearDown, so it lives through both.
  LogRecorder log;
};

TEST_F (OssoTest, InitializeRecordsTheNamesAndCanBeRefused)
{
  EXPECT_EQ (osso_control_get_last_application (), nullptr);
  EXPECT_EQ (osso_control_get_last_version (), nullptr);
  for (gboolean fails : {0, 1}) {
    SCOPED_TRACE (fails ? "refused" : "given");
    osso_control_set_initialize_fails (fails);
    osso_context_t *osso = osso_initialize ("cantilo_applet", "1.0", FALSE, NULL);
    EXPECT_EQ (osso == nullptr, fails == TRUE);
    EXPECT_EQ (osso_control_get_live_contexts (), fails ? 0u : 1u);
    EXPECT_STREQ (osso_control_get_last_application (), "cantilo_applet");
    EXPECT_STREQ (osso_control_get_last_version (), "1.0");
    // In the refused pass osso is null here. Deinitializing null does nothing, and the count of
    // live contexts stays at 0.
    osso_deinitialize (osso);
    EXPECT_EQ (osso_control_get_live_contexts (), 0u);
  }
  // The last pass left osso_initialize set to fail; without this reset the next call would be
  // refused too.
  osso_control_reset ();
  osso_context_t *osso = osso_initialize ("other", "2.5", TRUE, NULL);
  EXPECT_NE (osso, nullptr) << "reset gives contexts again";
  EXPECT_STREQ (osso_control_get_last_application (), "other");
  EXPECT_STREQ (osso_control_get_last_version (), "2.5");
  osso_deinitialize (osso);

  /* Names hold only a-z and "_". */
  struct Case {
    const char *name;
    // Whether a context is expected. The refused names cover a hyphen, capitals, a dot, a digit,
    // the empty name and the two UTF-8 bytes of an accented letter.
    bool given;
  } names[] = {{"osso_browser", true}, {"_", true},        {"cantilo-applet", false},
               {"Cantilo", false},     {"com.app", false}, {"app2", false},
               {"", false},            {"caf\xc3\xa9", false}};
  for (const Case &c : names) {
    SCOPED_TRACE (c.name);
    osso_context_t *named = osso_initialize (c.name, "1.0", FALSE, NULL);
    EXPECT_EQ (named != nullptr, c.given);
    // Each name differs from the one before it, so a match shows that the name is recorded even
    // when the context is refused.
    EXPECT_STREQ (osso_control_get_last_application (), c.name);
    osso_deinitialize (named);
  }
}

TEST_F (OssoTest, DisplayEventsArriveLaterFromTheMainLoopWithTheirData)
{
  osso_context_t *a = osso_initialize ("a", "1", FALSE, NULL);
  osso_context_t *b = osso_initialize ("b", "1", FALSE, NULL);
  // This context never gets a callback. It is there to show that events are counted for callbacks
  // and not for contexts.
  osso_context_t *silent = osso_initialize ("silent", "1", FALSE, NULL);
  DisplayLog log_a, log_b;
  using Events = std::vector<std::pair<osso_display_state_t, gpointer>>;
  EXPECT_EQ (osso_hw_set_display_event_cb (a, DisplayLog::on_event, &log_a), OSSO_OK);
  EXPECT_EQ (log_a.events, (Events{{OSSO_DISPLAY_ON, &log_a}}))
      << "registration tells the current state inside the call";
  // The event for this change is still undelivered when b registers, so the OFF that b is told
  // inside its call has to come from the current state.
  osso_control_set_display_state (OSSO_DISPLAY_OFF);
  EXPECT_EQ (osso_hw_set_display_event_cb (b, DisplayLog::on_event, &log_b), OSSO_OK);
  EXPECT_EQ (log_b.events, (Events{{OSSO_DISPLAY_OFF, &log_b}}))
      << "the state last set, not the one a pending event will carry";
  // Everything due is delivered and then thrown away, so that the counts below start from empty
  // logs.
  EXPECT_TRUE (run_main_loop_until ([] { return osso_control_get_pending_display_events () == 0; }));
  log_a.events.clear ();
  log_b.events.clear ();

  // The display is already off and DIMMED is set twice, yet no repeat is merged: three settings
  // for the callbacks of a and b make 3 * 2 = 6 pending events, and the silent context adds none.
  osso_control_set_display_state (OSSO_DISPLAY_OFF);
  osso_control_set_display_state (OSSO_DISPLAY_DIMMED);
  osso_control_set_display_state (OSSO_DISPLAY_DIMMED);
  EXPECT_TRUE (log_a.events.empty () && log_b.events.empty ()) << "delivered inside the call";
  EXPECT_EQ (osso_control_get_pending_display_events (), 6u) << "three events to two callbacks";
  // The state reads as changed at once, while the events that tell of it are still waiting.
  EXPECT_EQ (osso_control_get_display_state (), OSSO_DISPLAY_DIMMED);

  EXPECT_TRUE (run_main_loop_until ([] { return osso_control_get_pending_display_events () == 0; }));
  // The events keep the order of the calls, and each carries the state set by its own call and not
  // the latest one, or the first would be DIMMED.
  EXPECT_EQ (log_a.events, (Events{{OSSO_DISPLAY_OFF, &log_a},
                                   {OSSO_DISPLAY_DIMMED, &log_a},
                                   {OSSO_DISPLAY_DIMMED, &log_a}}));
  EXPECT_EQ (log_b.events, (Events{{OSSO_DISPLAY_OFF, &log_b},
                                   {OSSO_DISPLAY_DIMMED, &log_b},
                                   {OSSO_DISPLAY_DIMMED, &log_b}}));

  /* A new callback replaces the old one, also for an event already on its
   * way. */
  DisplayLog replacement;
  // This event is queued while log_a is still the registered data of a. It is delivered after the
  // replacement and goes to the new callback data, so the callback is looked up at delivery.
  osso_control_set_display_state (OSSO_DISPLAY_ON);
  osso_hw_set_display_event_cb (a, DisplayLog::on_event, &replacement);
  EXPECT_TRUE (run_main_loop_until ([] { return osso_control_get_pending_display_events () == 0; }));
  EXPECT_EQ (replacement.events, (Events{{OSSO_DISPLAY_ON, &replacement}, {OSSO_DISPLAY_ON, &replacement}}))
      << "the state at registration, then the event on its way";
  // log_a keeps its three events from before. log_b, whose registration did not change, gets the
  // ON event as well: 3 + 1 = 4.
  EXPECT_EQ (log_a.events.size (), 3u);
  EXPECT_EQ (log_b.events.size (), 4u);

  osso_deinitialize (a);
  osso_deinitialize (b);
  osso_deinitialize (silent);
}

TEST_F (OssoTest, DeinitializeDropsPendingEventsAndStopsDelivery)
{
  osso_context_t *gone = osso_initialize ("gone", "1", FALSE, NULL);
  osso_context_t *kept = osso_initialize ("kept", "1", FALSE, NULL);
  DisplayLog log_gone, log_kept;
  osso_hw_set_display_event_cb (gone, DisplayLog::on_event, &log_gone);
  osso_hw_set_display_event_cb (kept, DisplayLog::on_event, &log_kept);
  // Registration has already told both logs the current state. Clearing them leaves just the
  // events that follow.
  log_gone.events.clear ();
  log_kept.events.clear ();

  osso_control_set_display_state (OSSO_DISPLAY_OFF);
  osso_deinitialize (gone);
  // The OFF setting queued one event for each context. Deinitializing the first takes its event
  // along, so 2 - 1 = 1 is left.
  EXPECT_EQ (osso_control_get_pending_display_events (), 1u);
  // This second setting comes after the deinitialization and so queues an event for the kept
  // context alone, which ends up with two: OFF and ON.
  osso_control_set_display_state (OSSO_DISPLAY_ON);
  EXPECT_TRUE (run_main_loop_until ([&] { return log_kept.events.size () == 2; }));
  // One more run gives a stray event for the dropped context the chance to arrive before its log
  // is checked.
  run_main_loop_pending ();
  EXPECT_TRUE (log_gone.events.empty ());
  osso_deinitialize (kept);
}

/* A context made for another main context gets its events there, not from
 * the default one. */
TEST_F (OssoTest, DisplayEventsComeFromTheContextsMainContext)
{
  GMainContext *own = g_main_context_new ();
  // The last argument chooses the main context for events; the other tests pass NULL and get
  // theirs from the default one.
  osso_context_t *osso = osso_initialize ("own", "1", FALSE, own);
  DisplayLog events;
  osso_hw_set_display_event_cb (osso, DisplayLog::on_event, &events);
  events.events.clear ();
  osso_control_set_display_state (OSSO_DISPLAY_OFF);
  // This runs the default main context only. The event must still be waiting afterwards, since its
  // source belongs to the other context.
  run_main_loop_pending ();
  EXPECT_TRUE (events.events.empty ());
  // Iterates without blocking until nothing more is ready, so the loop ends even if no event was
  // queued.
  while (g_main_context_iteration (own, FALSE)) {
  }
  // An assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ (events.events.size (), 1u);
  EXPECT_EQ (events.events[0].first, OSSO_DISPLAY_OFF);
  // The osso context goes first, while the main context it was made for is still held by this
  // test.
  osso_deinitialize (osso);
  g_main_context_unref (own);
}

TEST_F (OssoTest, BlankingPausesAreCounted)
{
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ (osso_display_blanking_pause (osso), OSSO_OK);
  EXPECT_EQ (osso_control_get_blanking_pauses (), 3u);
  // The reset sets the count back to 0 but leaves the context alive; it still has to be
  // deinitialized below.
  osso_control_reset ();
  EXPECT_EQ (osso_control_get_blanking_pauses (), 0u);
  osso_deinitialize (osso);
}

/* The context of an application whose osso_initialize failed is null; it
 * is refused without a message. Other missing arguments are caller
 * mistakes. */
TEST_F (OssoTest, NullContextIsRefusedQuietlyAndCallerMistakesAreReported)
{
  osso_rpc_t retval;
  // Preset to a type the call would not leave behind, so that finding DBUS_TYPE_INVALID afterwards
  // shows that retval is written even when the context is refused.
  retval.type = DBUS_TYPE_INT32;
  EXPECT_EQ (osso_hw_set_display_event_cb (NULL, DisplayLog::on_event, NULL), OSSO_INVALID);
  EXPECT_EQ (osso_display_blanking_pause (NULL), OSSO_INVALID);
  EXPECT_EQ (osso_rpc_run_with_defaults (NULL, "osso_browser", "open_new_window", &retval,
                                         DBUS_TYPE_STRING, "http://example.com/",
                                         DBUS_TYPE_INVALID),
            OSSO_INVALID);
  EXPECT_EQ (retval.type, DBUS_TYPE_INVALID);
  osso_deinitialize (NULL);
  // Checked before the caller mistakes below, which do log, so that the quiet cases are told apart
  // from them.
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_EQ (osso_control_get_blanking_pauses (), 0u);
  EXPECT_EQ (osso_control_get_browser_count (), 0u);

  EXPECT_EQ (osso_initialize (NULL, "1.0", FALSE, NULL), nullptr);
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  // The context is valid and the callback is missing, which is reported. The null context above
  // returned the same OSSO_INVALID without a message.
  EXPECT_EQ (osso_hw_set_display_event_cb (osso, NULL, NULL), OSSO_INVALID);
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, NULL, "open_new_window", NULL, DBUS_TYPE_INVALID),
            OSSO_INVALID);
  osso_deinitialize (osso);
  // The expected messages hold the text of the failed conditions, in call order. Rewording a
  // condition in the library, or reordering the calls above, means changing this list too.
  EXPECT_EQ (log.messages (),
             (std::vector<std::string>{
                 LogRecorder::assertion ("osso_initialize",
                                         "application != NULL && version != NULL"),
                 LogRecorder::assertion ("osso_hw_set_display_event_cb", "cb != NULL"),
                 LogRecorder::assertion ("osso_rpc_run_with_defaults",
                                         "application != NULL && method != NULL"),
             }));
  for (const auto &record : log.records ())
    EXPECT_EQ (record.domain, "osso");
  // The messages were expected; without this TearDown would fail on them.
  log.clear ();
}

/* Whether the session bus is there, found as the stand-in finds it. */
bool
session_bus_present ()
{
  // An address that is set and not empty counts as a bus without a connection being tried, so a
  // test may still find that it cannot connect.
  const gchar *address = g_getenv ("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address)
    return true;
  const gchar *runtime_dir = g_getenv ("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir)
    return false;
  // Without an address the bus is looked for as a socket in the runtime directory: with
  // XDG_RUNTIME_DIR=/run/user/1000 that is /run/user/1000/bus. A plain file of that name does not
  // count.
  std::string path = std::string (runtime_dir) + "/bus";
  GStatBuf buf;
  // buf is filled only when g_stat returns 0, so the result has to be tested before the mode is
  // read.
  return g_stat (path.c_str (), &buf) == 0 && S_ISSOCK (buf.st_mode);
}

TEST_F (OssoTest, WithoutASessionBusBlankingPausesStayHere)
{
  if (session_bus_present ())
    GTEST_SKIP () << "a session bus is present";
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  EXPECT_EQ (osso_display_blanking_pause (osso), OSSO_OK);
  EXPECT_EQ (osso_control_get_blanking_pauses (), 1u);
  // The pause itself is accepted and counted as 1, but with no bus nothing is sent and so nothing
  // waits for an answer.
  EXPECT_EQ (osso_control_get_blanking_requests_sent (), 0u);
  EXPECT_EQ (osso_control_get_pending_blanking_requests (), 0u);
  osso_deinitialize (osso);
}

/* A screen saver of our own on the session bus, on a connection of its
 * own: it counts the user activity it is told of, and tells its active
 * state when asked and when it changes. */
class FakeScreenSaver {
public:
  FakeScreenSaver ()
  {
    // A connection made from the address is separate from the shared one g_bus_get_sync gives.
    // Calls therefore really travel over the bus, and closing this connection in the destructor
    // leaves the shared one open.
    gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address)
      bus_ = g_dbus_connection_new_for_address_sync (
          address,
          static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    g_free (address);
    // Without a connection name_state_ stays 0 and owns_name is false, so the tests skip
    // themselves and the destructor has nothing to undo.
    if (!bus_)
      return;
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml (
        "<node><interface name='org.freedesktop.ScreenSaver'>"
        "<method name='SimulateUserActivity'/>"
        "<method name='GetActive'><arg type='b' direction='out'/></method>"
        "<signal name='ActiveChanged'><arg type='b'/></signal></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a caller that sees the name finds
    // the methods already there.
    object_id_ = g_dbus_connection_register_object (bus_, "/org/freedesktop/ScreenSaver",
                                                    node->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
    // The registration holds its own reference to the interface description, so the node can be
    // released here.
    g_dbus_node_info_unref (node);
    // With no flags a present owner is not replaced. The answer is then on_lost, which sets
    // name_state_ to -1.
    name_id_ = g_bus_own_name_on_connection (bus_, "org.freedesktop.ScreenSaver",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, on_acquired, on_lost,
                                             this, nullptr);
    // The answer comes through the main loop, so it is awaited here; either outcome ends the wait,
    // and owns_name can be asked as soon as the constructor returns.
    run_main_loop_until ([this] { return name_state_ != 0; });
  }
  ~FakeScreenSaver ()
  {
    if (!bus_)
      return;
    // The name and the object are released through the connection, so both go before it is closed.
    // Their callbacks hold a pointer to this object and must not outlive it.
    g_bus_unown_name (name_id_);
    g_dbus_connection_unregister_object (bus_, object_id_);
    g_dbus_connection_close_sync (bus_, nullptr, nullptr);
    g_object_unref (bus_);
  }
  // False while the name is undecided, when it was lost and when there is no connection at all.
  bool owns_name () const { return name_state_ == 1; }
  int activity () const { return activity_; }
  int active_asked () const { return active_asked_; }
  /* The state GetActive answers; signalled as a change when emit. */
  void set_active (bool active, bool emit = true)
  {
    // The stored state changes before the signal goes out, so a GetActive that follows the signal
    // gets the same answer. Emitting needs the connection, so the tests call this only once
    // owns_name is true.
    active_ = active;
    // The signal is sent whenever emit is true, even if the state is the same as before; the last
    // test of following relies on this.
    if (emit)
      g_dbus_connection_emit_signal (bus_, nullptr, "/org/freedesktop/ScreenSaver",
                                     "org.freedesktop.ScreenSaver", "ActiveChanged",
                                     g_variant_new ("(b)", active), nullptr);
  }

private:
  static void on_call (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                       const gchar *method, GVariant *, GDBusMethodInvocation *invocation,
                       gpointer data)
  {
    auto *self = static_cast<FakeScreenSaver *> (data);
    if (g_strcmp0 (method, "GetActive") == 0) {
      // Counting the questions lets a test tell a state that was asked for from one that came with
      // the signal.
      self->active_asked_++;
      g_dbus_method_invocation_return_value (invocation, g_variant_new ("(b)", self->active_));
      return;
    }
    if (g_strcmp0 (method, "SimulateUserActivity") == 0)
      self->activity_++;
    // An empty reply is sent for SimulateUserActivity too. A blanking request is pending until it
    // is answered, and TearDown waits for that.
    g_dbus_method_invocation_return_value (invocation, nullptr);
  }
  static void on_acquired (GDBusConnection *, const gchar *, gpointer data)
  {
    static_cast<FakeScreenSaver *> (data)->name_state_ = 1;
  }
  static void on_lost (GDBusConnection *, const gchar *, gpointer data)
  {
    static_cast<FakeScreenSaver *> (data)->name_state_ = -1;
  }

  GDBusConnection *bus_ = nullptr;
  guint object_id_ = 0, name_id_ = 0;
  int name_state_ = 0; /* 1 owned, -1 lost */
  int activity_ = 0;
  int active_asked_ = 0;
  // A gboolean, since g_variant_new reads an int from its variable arguments for "b".
  gboolean active_ = FALSE;
};

TEST_F (OssoTest, BlankingPauseIsPassedOnToTheSessionScreenSaver)
{
  if (!session_bus_present ())
    GTEST_SKIP () << "no session bus";
  FakeScreenSaver saver;
  if (!saver.owns_name ())
    GTEST_SKIP () << "the session has a screen saver of its own";

  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  EXPECT_EQ (osso_display_blanking_pause (osso), OSSO_OK);
  // The fake handles calls from the main loop of this same thread, which has not run since the
  // call, so its count is still 0.
  EXPECT_EQ (saver.activity (), 0) << "waited for the reply";
  EXPECT_EQ (osso_display_blanking_pause (osso), OSSO_OK);
  // Two pauses give two separate requests; the second is not merged into the first, although that
  // one is still unanswered.
  EXPECT_TRUE (run_main_loop_until ([&] { return saver.activity () == 2; }));
  EXPECT_EQ (osso_control_get_blanking_pauses (), 2u);
  EXPECT_EQ (osso_control_get_blanking_requests_sent (), 2u);
  osso_deinitialize (osso);
}

/* The screen saver's changes as the session bus connection the stand-in
 * shares delivers them: once one has reached this watch, the stand-in has
 * had it too. */
class ActiveChangedWatch {
public:
  ActiveChangedWatch ()
  {
    // Returns the one connection the process shares for the session bus, with a reference that the
    // destructor gives back.
    bus_ = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The handler gets the address of seen_, so the watch must stay where it was built for as long
    // as the subscription lasts.
    id_ = g_dbus_connection_signal_subscribe (
        bus_, "org.freedesktop.ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
        "/org/freedesktop/ScreenSaver", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [] (GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
            GVariant *, gpointer data) { (*static_cast<int *> (data))++; },
        &seen_, nullptr);
  }
  ~ActiveChangedWatch ()
  {
    // Ends the subscription before seen_ goes away with the object, and while the connection is
    // still held.
    g_dbus_connection_signal_unsubscribe (bus_, id_);
    g_object_unref (bus_);
  }
  int seen () const { return seen_; }

private:
  GDBusConnection *bus_;
  guint id_;
  int seen_ = 0;
};

/* Active is the display off, inactive on; the state is asked once at the
 * start and then followed through the change signal. */
TEST_F (OssoTest, DisplayFollowsTheScreenSaverWhileAsked)
{
  if (!session_bus_present ())
    GTEST_SKIP () << "no session bus";
  FakeScreenSaver saver;
  if (!saver.owns_name ())
    GTEST_SKIP () << "the session has a screen saver of its own";
  ActiveChangedWatch watch;
  // The state is set without a signal, so the OFF event expected below can only come from the
  // question asked at the start.
  saver.set_active (true, false);

  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  DisplayLog events;
  osso_hw_set_display_event_cb (osso, DisplayLog::on_event, &events);
  events.events.clear (); /* the state at registration */
  EXPECT_FALSE (osso_control_get_follow_screen_saver ()) << "not followed unless asked";
  osso_control_follow_screen_saver (TRUE);
  EXPECT_TRUE (osso_control_get_follow_screen_saver ());
  // Following begins with a question over the bus, so the first event arrives only after the main
  // loop has run. The display was on after the reset, and the active screen saver turns it off.
  EXPECT_TRUE (run_main_loop_until ([&] { return events.events.size () == 1; }));
  EXPECT_EQ (events.events[0].first, OSSO_DISPLAY_OFF) << "the state at the start";
  EXPECT_EQ (osso_control_get_display_state (), OSSO_DISPLAY_OFF);

  // Each change is awaited before the next is made, so the event counts 2, 3 and 4 each belong to
  // one known signal.
  saver.set_active (false);
  EXPECT_TRUE (run_main_loop_until ([&] { return events.events.size () == 2; }));
  saver.set_active (true);
  EXPECT_TRUE (run_main_loop_until ([&] { return events.events.size () == 3; }));
  saver.set_active (false);
  EXPECT_TRUE (run_main_loop_until ([&] { return events.events.size () == 4; }));
  std::vector<osso_display_state_t> states;
  for (const auto &event : events.events)
    states.push_back (event.first);
  EXPECT_EQ (states, (std::vector<osso_display_state_t>{OSSO_DISPLAY_OFF, OSSO_DISPLAY_ON,
                                                        OSSO_DISPLAY_OFF, OSSO_DISPLAY_ON}));
  // Still one question after three changes: the later states came with the signals and were not
  // asked for again.
  EXPECT_EQ (saver.active_asked (), 1);

  /* Stopped, by the call or by a reset, a change is no longer followed. */
  for (bool by_reset : {false, true}) {
    SCOPED_TRACE (by_reset ? "reset" : "stopped");
    if (by_reset) {
      osso_control_follow_screen_saver (TRUE);
      EXPECT_TRUE (run_main_loop_until ([&] { return saver.active_asked () == 2; }));
      EXPECT_TRUE (run_main_loop_until ([&] { return events.events.size () == 5; }));
      osso_control_reset ();
    } else {
      osso_control_follow_screen_saver (FALSE);
    }
    EXPECT_FALSE (osso_control_get_follow_screen_saver ());
    size_t before = events.events.size ();
    // In the second pass the saver is already active, but the signal is sent all the same. Waiting
    // for the watch to count one more shows that the signal has arrived, so an unchanged event
    // count means ignored and not merely late.
    int seen = watch.seen ();
    saver.set_active (true);
    EXPECT_TRUE (run_main_loop_until ([&] { return watch.seen () == seen + 1; }));
    // If the signal had been followed, its display event would still have to come from the main
    // loop. These runs give it time to show up before the count is compared.
    run_main_loop_pending ();
    run_main_loop_pending ();
    EXPECT_EQ (events.events.size (), before);
  }
  osso_deinitialize (osso);
}

// Sends the usual arguments, the address and then a boolean, as pairs of type and value.
// DBUS_TYPE_INVALID must close the list, since the callee has no other way to find its end.
osso_return_t
open_new_window (osso_context_t *osso, const char *address)
{
  return osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL,
                                     DBUS_TYPE_STRING, address, DBUS_TYPE_BOOLEAN, FALSE,
                                     DBUS_TYPE_INVALID);
}

TEST_F (OssoTest, BrowserOpensWebAddressesOnlyAndTakesNoSchemeAsHttp)
{
  struct Case {
    const char *address;
    const char *opened; /* NULL: refused */
  } cases[] = {
      {"http://example.com/page?x=1&y=2", "http://example.com/page?x=1&y=2"},
      {"https://example.com/", "https://example.com/"},
      {"HTTPS://Example.com/a", "HTTPS://Example.com/a"},
      {"example.com/wiki/community-maemo", "http://example.com/wiki/community-maemo"},
      {"localhost:8642/wiki/community-maemo", "http://localhost:8642/wiki/community-maemo"},
      {"127.0.0.1:8642/wiki/community-maemo", "http://127.0.0.1:8642/wiki/community-maemo"},
      {"example.com", "http://example.com"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.com/file", nullptr},
      {"mailto:someone@example.com", nullptr},
      {"data:text/html,<b>x</b>", nullptr},
      {"x-scheme-handler:run", nullptr},
      {"http://", nullptr},
      {"http:example.com", nullptr},
      {"https:///path", nullptr},
      {"", nullptr},
      {"http://exa mple.com/", nullptr},
      {"http://example.com/\n", nullptr},
      {" http://example.com/", nullptr},
  };
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  EXPECT_FALSE (osso_control_get_browser_launch ()) << "records only";
  for (const Case &c : cases) {
    SCOPED_TRACE (std::string ("address \"") + c.address + "\"");
    // Resets the counts for each case, so that index 0 and the numbers below belong to this
    // address alone. The context stays usable across the reset.
    osso_control_reset ();
    EXPECT_EQ (open_new_window (osso, c.address), c.opened ? OSSO_OK : OSSO_INVALID);
    EXPECT_EQ (osso_control_get_browser_count (), c.opened ? 1u : 0u);
    // For a refused address both sides are null, which EXPECT_STREQ takes as equal.
    EXPECT_STREQ (osso_control_get_browser_address (0), c.opened);
    EXPECT_EQ (osso_control_get_browser_refused (), c.opened ? 0u : 1u);
  }

  osso_control_reset ();
  open_new_window (osso, "one.example/1");
  open_new_window (osso, "file:///two");
  open_new_window (osso, "https://three.example/3");
  // A refused address takes no place in the list: of the three, the first and third are found at 0
  // and 1, and an index past the end gives null.
  EXPECT_EQ (osso_control_get_browser_count (), 2u);
  EXPECT_STREQ (osso_control_get_browser_address (0), "http://one.example/1");
  EXPECT_STREQ (osso_control_get_browser_address (1), "https://three.example/3");
  EXPECT_EQ (osso_control_get_browser_address (2), nullptr);

  osso_control_set_browser_launch (TRUE);
  osso_control_reset ();
  EXPECT_FALSE (osso_control_get_browser_launch ()) << "reset stops launching";
  osso_deinitialize (osso);
}

TEST_F (OssoTest, OtherServicesAndMalformedArgumentsOpenNothing)
{
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  osso_rpc_t retval;
  // Preset to another type, so that the check below shows that the call has written it.
  retval.type = DBUS_TYPE_STRING;
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", &retval,
                                         DBUS_TYPE_STRING, "http://example.com/",
                                         DBUS_TYPE_INVALID),
            OSSO_OK)
      << "the boolean is optional";
  EXPECT_EQ (retval.type, DBUS_TYPE_INVALID) << "the method returns nothing";
  // Forgets the address just opened, so that the count of 0 below speaks for the malformed calls
  // alone.
  osso_control_reset ();

  // An unknown method or service gives OSSO_ERROR, while a known method with wrong arguments gives
  // OSSO_INVALID.
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "close_window", NULL,
                                         DBUS_TYPE_STRING, "http://example.com/",
                                         DBUS_TYPE_INVALID),
            OSSO_ERROR);
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "com.example.other", "open_new_window", NULL,
                                         DBUS_TYPE_STRING, "http://example.com/",
                                         DBUS_TYPE_INVALID),
            OSSO_ERROR);
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL,
                                         DBUS_TYPE_INVALID),
            OSSO_INVALID);
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL,
                                         DBUS_TYPE_INT32, 7, DBUS_TYPE_INVALID),
            OSSO_INVALID);
  // The second argument has to be a boolean; an integer is refused even with the value 0, and the
  // valid address before it is not opened either.
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL,
                                         DBUS_TYPE_STRING, "http://example.com/",
                                         DBUS_TYPE_INT32, 0, DBUS_TYPE_INVALID),
            OSSO_INVALID);
  EXPECT_EQ (osso_control_get_browser_count (), 0u);
  EXPECT_TRUE (log.messages ().empty ());

  /* A type that cannot be read ends the reading: the values after it are
   * never taken for types. */
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL, 'x',
                                         "http://example.com/", DBUS_TYPE_INVALID),
            OSSO_INVALID);
  // The cast matters in a variable argument list, where a bare NULL may be passed as an integer
  // and not as a pointer.
  EXPECT_EQ (osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL,
                                         DBUS_TYPE_STRING, (const char *) NULL,
                                         DBUS_TYPE_INVALID),
            OSSO_INVALID);
  EXPECT_EQ (osso_control_get_browser_count (), 0u);
  // The character 'x' has the code 120, which is the number in the first message. Unlike the
  // malformed calls above, these two are reported in the log.
  EXPECT_EQ (log.messages (),
             (std::vector<std::string>{
                 "osso_rpc_run_with_defaults: argument type 120 cannot be sent",
                 "osso_rpc_run_with_defaults: a string argument is NULL",
             }));
  log.clear ();
  osso_deinitialize (osso);
}

} // namespace
