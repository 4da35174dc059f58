/* Caller-mistake checks of the platform libraries. GLib's own
 * g_return_if_fail names the function with G_STRFUNC, which under g++ is
 * the whole signature; these name the bare function, so a warning reads the
 * same whether the library is built from C or C++:
 *   "con_ic_connection_connect: assertion 'CON_IC_IS_CONNECTION (connection)' failed"
 * The message goes to the G_LOG_DOMAIN of the unit that uses the check, so
 * each library reports in its own domain. */
#ifndef PLATFORM_CHECK_H
#define PLATFORM_CHECK_H

#include <glib.h>

#define PLATFORM_RETURN_IF_FAIL(expr)                                       \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else {                                         \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);             \
      return;                                                               \
    }                                                                       \
  } while (0)

#define PLATFORM_RETURN_VAL_IF_FAIL(expr, val)                              \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else {                                         \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);             \
      return (val);                                                         \
    }                                                                       \
  } while (0)

#endif
