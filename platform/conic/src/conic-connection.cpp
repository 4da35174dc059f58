/* ConIcConnection: connect requests are handed to the backend and answered
 * later from the main loop as "connection-event". Of the platform's other
 * changes an object hears only the loss of the connection it follows (the
 * one its last answer reported connected), unless its
 * "automatic-connection-events" is set: then it hears every change. */
#include "conic-private.h"

namespace {

enum { SIGNAL_CONNECTION_EVENT, N_SIGNALS };
guint signals[N_SIGNALS];

enum { PROP_0, PROP_AUTOMATIC_CONNECTION_EVENTS, N_PROPS };
GParamSpec *properties[N_PROPS];

struct ConIcConnectionPrivate {
  gint automatic_events; /* atomic */
  gint following;        /* atomic: the last answer or change said connected */
};

gint pending_count; /* atomic */

} // namespace

/* It holds only a weak reference, so an answer that is due after the
 * object was finalised reaches nobody. */
struct conic::PendingAnswer {
  GWeakRef connection;
};

namespace {

void
free_answer (conic::PendingAnswer *answer)
{
  g_weak_ref_clear (&answer->connection);
  delete answer;
  g_atomic_int_dec_and_test (&pending_count);
}

/* The idle source that hands an answer to the backend. One dropped before
 * it ran takes its answer with it; one that ran has handed it over. */
struct Handover {
  conic::PendingAnswer *answer;
};

gboolean
hand_answer_to_backend (gpointer data)
{
  auto *handover = static_cast<Handover *> (data);
  conic::PendingAnswer *answer = handover->answer;
  handover->answer = nullptr;
  conic::backend ().answer (answer);
  return G_SOURCE_REMOVE;
}

void
free_handover (gpointer data)
{
  auto *handover = static_cast<Handover *> (data);
  if (handover->answer)
    free_answer (handover->answer);
  delete handover;
}

} // namespace

G_DEFINE_TYPE_WITH_PRIVATE (ConIcConnection, con_ic_connection, G_TYPE_OBJECT)

static ConIcConnectionPrivate *
connection_private (ConIcConnection *self)
{
  return static_cast<ConIcConnectionPrivate *> (con_ic_connection_get_instance_private (self));
}

static void
con_ic_connection_set_property (GObject *object, guint prop_id, const GValue *value,
                                GParamSpec *pspec)
{
  switch (prop_id) {
  case PROP_AUTOMATIC_CONNECTION_EVENTS:
    g_atomic_int_set (&connection_private (CON_IC_CONNECTION (object))->automatic_events,
                      g_value_get_boolean (value) ? TRUE : FALSE);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
con_ic_connection_get_property (GObject *object, guint prop_id, GValue *value,
                                GParamSpec *pspec)
{
  switch (prop_id) {
  case PROP_AUTOMATIC_CONNECTION_EVENTS:
    g_value_set_boolean (value, g_atomic_int_get (
                                    &connection_private (CON_IC_CONNECTION (object))->automatic_events));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
con_ic_connection_finalize (GObject *object)
{
  conic::registry_remove (CON_IC_CONNECTION (object));
  G_OBJECT_CLASS (con_ic_connection_parent_class)->finalize (object);
}

static void
con_ic_connection_class_init (ConIcConnectionClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = con_ic_connection_finalize;
  object_class->set_property = con_ic_connection_set_property;
  object_class->get_property = con_ic_connection_get_property;

  properties[PROP_AUTOMATIC_CONNECTION_EVENTS] = g_param_spec_boolean (
      "automatic-connection-events", "Automatic connection events",
      "Whether every change of the platform's connection is reported, not only answers",
      FALSE, static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPS, properties);

  signals[SIGNAL_CONNECTION_EVENT] = g_signal_new (
      "connection-event", G_TYPE_FROM_CLASS (klass), G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET (ConIcConnectionClass, connection_event), nullptr, nullptr,
      g_cclosure_marshal_VOID__OBJECT, G_TYPE_NONE, 1, CON_IC_TYPE_CONNECTION_EVENT);
}

static void
con_ic_connection_init (ConIcConnection *self)
{
  conic::registry_add (self);
}

namespace conic {

void
connection_emit (ConIcConnection *connection, ConIcConnectionStatus status)
{
  /* What the object follows is settled before its handlers run: they may
   * make a new request. */
  ConIcConnectionPrivate *priv = connection_private (connection);
  if (status == CON_IC_STATUS_CONNECTED)
    g_atomic_int_set (&priv->following, TRUE);
  else if (status == CON_IC_STATUS_DISCONNECTED)
    g_atomic_int_set (&priv->following, FALSE);
  ConIcConnectionEvent *event = event_new (status);
  g_signal_emit (connection, signals[SIGNAL_CONNECTION_EVENT], 0, event);
  g_object_unref (event);
}

void
broadcast (ConIcConnectionStatus status, const std::vector<ConIcConnection *> &except)
{
  for (ConIcConnection *connection : registry_snapshot ()) {
    bool skipped = false;
    for (ConIcConnection *e : except)
      skipped = skipped || e == connection;
    ConIcConnectionPrivate *priv = connection_private (connection);
    bool loss = status == CON_IC_STATUS_DISCONNECTED || status == CON_IC_STATUS_DISCONNECTING;
    if (!skipped && (g_atomic_int_get (&priv->automatic_events) ||
                     (loss && g_atomic_int_get (&priv->following))))
      connection_emit (connection, status);
    g_object_unref (connection);
  }
}

void
answer_deliver (PendingAnswer *answer, ConIcConnectionStatus status)
{
  ConIcConnection *connection = answer_connection (answer);
  if (connection) {
    connection_emit (connection, status);
    g_object_unref (connection);
  }
  free_answer (answer);
}

ConIcConnection *
answer_connection (PendingAnswer *answer)
{
  return static_cast<ConIcConnection *> (g_weak_ref_get (&answer->connection));
}

guint
pending_answers ()
{
  return static_cast<guint> (g_atomic_int_get (&pending_count));
}

} // namespace conic

extern "C" {

CONIC_EXPORT ConIcConnection *
con_ic_connection_new (void)
{
  if (conic::backend ().refuse_new ())
    return NULL;
  return CON_IC_CONNECTION (g_object_new (CON_IC_TYPE_CONNECTION, NULL));
}

CONIC_EXPORT gboolean
con_ic_connection_connect (ConIcConnection *connection, ConIcConnectFlags flags)
{
  PLATFORM_RETURN_VAL_IF_FAIL (CON_IC_IS_CONNECTION (connection), FALSE);

  conic::backend ().connect_requested (flags);

  auto *answer = new conic::PendingAnswer;
  g_weak_ref_init (&answer->connection, connection);
  g_atomic_int_inc (&pending_count);
  /* The answer always comes from the main loop, never from inside this
   * call, whichever thread made it. */
  GSource *source = g_idle_source_new ();
  g_source_set_callback (source, hand_answer_to_backend, new Handover{answer}, free_handover);
  g_source_attach (source, nullptr);
  g_source_unref (source);
  return TRUE;
}

CONIC_EXPORT gboolean
con_ic_connection_disconnect (ConIcConnection *connection)
{
  PLATFORM_RETURN_VAL_IF_FAIL (CON_IC_IS_CONNECTION (connection), FALSE);
  /* The object no longer follows a connection. */
  g_atomic_int_set (&connection_private (connection)->following, FALSE);
  conic::backend ().disconnect_requested ();
  return TRUE;
}

} // extern "C"
