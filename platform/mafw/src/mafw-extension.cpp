/* MafwExtension: a GObject with a construct-only uuid, and the run-time
 * properties a backend may answer. */
#include "mafw-private.h"

namespace {

// uuid is an owned copy: set_property duplicates it and finalize frees it.
struct MafwExtensionPrivate {
  gchar *uuid;
};

// GObject reserves property id 0, so PROP_0 only fills that slot. N_PROPS is therefore 2, and
// props[0] stays null, as g_object_class_install_properties requires.
enum { PROP_0, PROP_UUID, N_PROPS };
GParamSpec *props[N_PROPS];

guint property_changed_signal;

} // namespace

G_DEFINE_ABSTRACT_TYPE_WITH_PRIVATE (MafwExtension, mafw_extension, G_TYPE_OBJECT)

static void
mafw_extension_finalize (GObject *object)
{
  auto *priv = static_cast<MafwExtensionPrivate *> (
      mafw_extension_get_instance_private (MAFW_EXTENSION (object)));
  // Runs before the parent's finalize, which releases the instance memory that priv lies in.
  g_free (priv->uuid);
  G_OBJECT_CLASS (mafw_extension_parent_class)->finalize (object);
}

static void
mafw_extension_set_property (GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  auto *priv = static_cast<MafwExtensionPrivate *> (
      mafw_extension_get_instance_private (MAFW_EXTENSION (object)));
  switch (id) {
  case PROP_UUID:
    // GObject sets a construct-only property while the object is built, also when no value is
    // given. The old pointer is null then, which g_free accepts.
    g_free (priv->uuid);
    priv->uuid = g_value_dup_string (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

// Shares its name with the exported request function below. The parameter lists differ, so they
// are C++ overloads, and the assignment in class_init picks this one by the type of the function
// pointer.
static void
mafw_extension_get_property (GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  auto *priv = static_cast<MafwExtensionPrivate *> (
      mafw_extension_get_instance_private (MAFW_EXTENSION (object)));
  switch (id) {
  case PROP_UUID:
    g_value_set_string (value, priv->uuid);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, pspec);
  }
}

static void
mafw_extension_class_init (MafwExtensionClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->finalize = mafw_extension_finalize;
  object_class->set_property = mafw_extension_set_property;
  object_class->get_property = mafw_extension_get_property;

  props[PROP_UUID] = g_param_spec_string (
      "uuid", "uuid", "The name of the extension in the registry and in object ids", nullptr,
      static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT_ONLY |
                                G_PARAM_STATIC_STRINGS));
  g_object_class_install_properties (object_class, N_PROPS, props);

  // The class offset is 0, so subclasses have no default handler slot for this signal.
  // G_SIGNAL_DETAILED lets a handler connect for a single property, as in
  // "property-changed::volume".
  property_changed_signal = g_signal_new (
      "property-changed", G_TYPE_FROM_CLASS (klass),
      static_cast<GSignalFlags> (G_SIGNAL_RUN_FIRST | G_SIGNAL_DETAILED), 0, nullptr, nullptr,
      nullptr, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_VALUE);
}

static void
mafw_extension_init (MafwExtension *)
{
}

// The returned string belongs to the extension: the caller must not free it, nor use it after the
// extension is gone.
extern "C" MAFW_EXPORT const gchar *
mafw_extension_get_uuid (MafwExtension *self)
{
  PLATFORM_RETURN_VAL_IF_FAIL (MAFW_IS_EXTENSION (self), NULL);
  auto *priv = static_cast<MafwExtensionPrivate *> (mafw_extension_get_instance_private (self));
  return priv->uuid;
}

extern "C" MAFW_EXPORT void
mafw_extension_get_property (MafwExtension *self, const gchar *name,
                             MafwExtensionPropertyCallback cb, gpointer udata)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_EXTENSION (self) && name != NULL && cb != NULL);
  MafwExtensionClass *klass = MAFW_EXTENSION_GET_CLASS (self);
  // A class that sets this method takes over the whole request, unknown names included; it then
  // has to see to it that cb is answered.
  if (klass->get_extension_property) {
    klass->get_extension_property (self, name, cb, udata);
    return;
  }
  // Without the class method no name can be known, so the caller gets an error through cb rather
  // than no answer.
  GError *error = g_error_new (MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED,
                               "Unknown property %s", name);
  mafw_backend_answer_property (self, cb, udata, name, nullptr, error);
  g_error_free (error);
}

extern "C" MAFW_EXPORT void
mafw_extension_emit_property_changed (MafwExtension *self, const gchar *property,
                                      const GValue *value)
{
  PLATFORM_RETURN_IF_FAIL (MAFW_IS_EXTENSION (self) && property != NULL && G_IS_VALUE (value));
  // The name goes out twice: as the detail that selects handlers, and as the first argument for
  // those connected without a detail. A quark is never released, so property names should come
  // from a small fixed set.
  g_signal_emit (self, property_changed_signal, g_quark_from_string (property), property, value);
}
