/* ConIcConnectionEvent: an immutable record of one connectivity status. */
#include "conic-private.h"

namespace {

// Keeps the status in private instance data, filled through the construct-only property "status".
// event_new passes the value to g_object_new, which runs the property setter before it returns;
// from then on the getter or a property read gives it back.
struct ConIcConnectionEventPrivate {
  ConIcConnectionStatus status;
};

// GObject reserves property id 0, so PROP_0 fills that place and "status" gets id 1.
enum { PROP_0, PROP_STATUS };

} // namespace

G_DEFINE_TYPE_WITH_PRIVATE (ConIcConnectionEvent, con_ic_connection_event, G_TYPE_OBJECT)

static void
con_ic_connection_event_set_property (GObject *object, guint prop_id, const GValue *value,
                                      GParamSpec *pspec)
{
  auto *priv = static_cast<ConIcConnectionEventPrivate *> (
      con_ic_connection_event_get_instance_private (CON_IC_CONNECTION_EVENT (object)));
  switch (prop_id) {
  case PROP_STATUS:
    priv->status = static_cast<ConIcConnectionStatus> (g_value_get_int (value));
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
con_ic_connection_event_get_property (GObject *object, guint prop_id, GValue *value,
                                      GParamSpec *pspec)
{
  auto *priv = static_cast<ConIcConnectionEventPrivate *> (
      con_ic_connection_event_get_instance_private (CON_IC_CONNECTION_EVENT (object)));
  switch (prop_id) {
  case PROP_STATUS:
    g_value_set_int (value, priv->status);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
con_ic_connection_event_class_init (ConIcConnectionEventClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->set_property = con_ic_connection_event_set_property;
  object_class->get_property = con_ic_connection_event_get_property;

  // Construct-only makes GObject call the setter during construction even when no status is named;
  // the default, 1 (disconnected), is then stored. The range is the whole of gint, so GObject
  // turns down no value for lying outside the enum.
  g_object_class_install_property (
      object_class, PROP_STATUS,
      g_param_spec_int ("status", "Status", "Connection status of this event", G_MININT,
                        G_MAXINT, CON_IC_STATUS_DISCONNECTED,
                        static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                                  G_PARAM_STATIC_STRINGS)));
}

// Private data starts zeroed, which would read as connected (0), but the construct property
// overwrites it before g_object_new returns, so nothing is set here.
static void
con_ic_connection_event_init (ConIcConnectionEvent *)
{
}

namespace conic {

ConIcConnectionEvent *
event_new (ConIcConnectionStatus status)
{
  // An int property is read from the variable arguments as a gint, hence the cast. The caller owns
  // the single reference returned.
  return CON_IC_CONNECTION_EVENT (g_object_new (CON_IC_TYPE_CONNECTION_EVENT, "status",
                                                static_cast<gint> (status), NULL));
}

} // namespace conic

extern "C" {

CONIC_EXPORT ConIcConnectionStatus
con_ic_connection_event_get_status (ConIcConnectionEvent *event)
{
  PLATFORM_RETURN_VAL_IF_FAIL (CON_IC_IS_CONNECTION_EVENT (event), CON_IC_STATUS_DISCONNECTED);
  auto *priv = static_cast<ConIcConnectionEventPrivate *> (
      con_ic_connection_event_get_instance_private (event));
  return priv->status;
}

} // extern "C"
