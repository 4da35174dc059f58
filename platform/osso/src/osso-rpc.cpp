/* Remote calls: the variadic argument list is read into typed arguments
 * and handed to the service. The one service here is the browser. */
#include "osso-private.h"

#include <cstdarg>
#include <cstring>

namespace {

/* Reads (type, value) pairs up to DBUS_TYPE_INVALID; false at a type it
 * cannot read, since the rest of the list cannot be read past it. */
bool
read_arguments (int type, va_list args, std::vector<osso::Argument> &arguments)
{
  for (; type != DBUS_TYPE_INVALID; type = va_arg (args, int)) {
    osso::Argument argument{type, {}, FALSE, 0};
    switch (type) {
    case DBUS_TYPE_STRING: {
      const gchar *s = va_arg (args, const gchar *);
      if (!s) {
        g_critical ("osso_rpc_run_with_defaults: a string argument is NULL");
        return false;
      }
      argument.s = s;
      break;
    }
    case DBUS_TYPE_BOOLEAN:
      argument.b = va_arg (args, gboolean) ? TRUE : FALSE;
      break;
    case DBUS_TYPE_INT32:
      argument.i = va_arg (args, gint);
      break;
    default:
      g_critical ("osso_rpc_run_with_defaults: argument type %d cannot be sent", type);
      return false;
    }
    arguments.push_back (std::move (argument));
  }
  return true;
}

} // namespace

extern "C" {

OSSO_EXPORT osso_return_t
osso_rpc_run_with_defaults (osso_context_t *osso, const gchar *application, const gchar *method,
                            osso_rpc_t *retval, int argument_type, ...)
{
  if (retval)
    retval->type = DBUS_TYPE_INVALID;
  if (!osso)
    return OSSO_INVALID;
  PLATFORM_RETURN_VAL_IF_FAIL (application != NULL && method != NULL, OSSO_INVALID);

  std::vector<osso::Argument> arguments;
  va_list args;
  va_start (args, argument_type);
  bool read = read_arguments (argument_type, args, arguments);
  va_end (args);
  if (!read)
    return OSSO_INVALID;

  if (strcmp (application, "osso_browser") == 0 && strcmp (method, "open_new_window") == 0)
    return osso::browser_open_new_window (arguments);
  return OSSO_ERROR;
}

OSSO_EXPORT void
osso_rpc_free_val (osso_rpc_t *rpc)
{
  if (!rpc)
    return;
  if (rpc->type == DBUS_TYPE_STRING)
    g_free (rpc->value.s);
  rpc->type = DBUS_TYPE_INVALID;
}

} // extern "C"
