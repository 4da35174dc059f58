/* The test backend: connect requests are counted and answered from an
 * online state that the control calls set. */
#include "conic-private.h"

namespace {

// Answers connect requests from an online flag and counts the requests made. connect_requested
// runs inside the request call, but the status is read later, when the inherited answer calls
// connect_answer on the main loop. Requests may come from any thread, so the fields are accessed
// atomically.
class TestBackend final : public conic::Backend {
public:
  void connect_requested (ConIcConnectFlags flags) override
  {
    g_atomic_int_inc (&connects);
    g_atomic_int_set (&last_flags, static_cast<gint> (flags));
  }
  void disconnect_requested () override { g_atomic_int_inc (&disconnects); }
  ConIcConnectionStatus connect_answer () override
  {
    return g_atomic_int_get (&online) ? CON_IC_STATUS_CONNECTED : CON_IC_STATUS_DISCONNECTED;
  }

  // The real backend keeps the default, false, so this flag refuses nothing while that one is in
  // use.
  bool refuse_new () override { return g_atomic_int_get (&refuse) != 0; }

  // Keep these values equal to the field initialisers below. An answer still pending now will read
  // online as TRUE and report connected.
  void reset ()
  {
    g_atomic_int_set (&online, TRUE);
    g_atomic_int_set (&refuse, FALSE);
    g_atomic_int_set (&connects, 0);
    g_atomic_int_set (&disconnects, 0);
    g_atomic_int_set (&last_flags, -1);
  }

  gint online = TRUE;
  gint refuse = FALSE;
  gint connects = 0;
  gint disconnects = 0;
  gint last_flags = -1;
};

TestBackend &
test_backend ()
{
  static TestBackend *instance = new TestBackend; /* lives for the process */
  return *instance;
}

} // namespace

namespace conic {

// Chosen anew on each call: a request counted by the test backend is answered by the real one if
// the choice changes before its idle source runs.
Backend &
backend ()
{
  Backend *real = real_backend ();
  return real ? *real : test_backend ();
}

} // namespace conic

extern "C" {

CONIC_EXPORT void
conic_control_reset (void)
{
  test_backend ().reset ();
}

CONIC_EXPORT void
conic_control_set_online (gboolean online)
{
  g_atomic_int_set (&test_backend ().online, online ? TRUE : FALSE);
}

CONIC_EXPORT gboolean
conic_control_get_online (void)
{
  return g_atomic_int_get (&test_backend ().online);
}

CONIC_EXPORT void
conic_control_set_refuse_new (gboolean refuse)
{
  g_atomic_int_set (&test_backend ().refuse, refuse ? TRUE : FALSE);
}

CONIC_EXPORT void
conic_control_emit (ConIcConnection *connection, ConIcConnectionStatus status)
{
  PLATFORM_RETURN_IF_FAIL (CON_IC_IS_CONNECTION (connection));
  // This also updates what the object follows: after connected is emitted here, a later
  // disconnected from conic_control_emit_all reaches it even without automatic events.
  conic::connection_emit (connection, status);
}

CONIC_EXPORT void
conic_control_emit_all (ConIcConnectionStatus status)
{
  conic::broadcast (status);
}

CONIC_EXPORT ConIcConnectionEvent *
conic_control_event_new (ConIcConnectionStatus status)
{
  return conic::event_new (status);
}

CONIC_EXPORT guint
conic_control_get_connect_count (void)
{
  return static_cast<guint> (g_atomic_int_get (&test_backend ().connects));
}

CONIC_EXPORT guint
conic_control_get_disconnect_count (void)
{
  return static_cast<guint> (g_atomic_int_get (&test_backend ().disconnects));
}

CONIC_EXPORT gint
conic_control_get_last_connect_flags (void)
{
  return g_atomic_int_get (&test_backend ().last_flags);
}

CONIC_EXPORT guint
conic_control_get_pending_answers (void)
{
  // Counted outside the backends, so answers waiting for a real network check are included.
  return conic::pending_answers ();
}

CONIC_EXPORT guint
conic_control_get_live_connections (void)
{
  return conic::registry_count ();
}

} // extern "C"
