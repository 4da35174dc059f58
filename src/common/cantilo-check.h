/* Caller-mistake checks. GLib's own g_return_if_fail names the function with
 * G_STRFUNC, which under g++ is the whole signature; these name the bare
 * function, so the warning reads the same from C and C++ code:
 *   "http_agent_run: assertion 'self != NULL && base_url != NULL' failed" */
#ifndef CANTILO_CHECK_H
#define CANTILO_CHECK_H

#include <glib.h>

#define CANTILO_RETURN_IF_FAIL(expr)                                        \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else {                                         \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);             \
      return;                                                               \
    }                                                                       \
  } while (0)

#define CANTILO_RETURN_VAL_IF_FAIL(expr, val)                               \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else {                                         \
      g_return_if_fail_warning (G_LOG_DOMAIN, __func__, #expr);             \
      return (val);                                                         \
    }                                                                       \
  } while (0)

/* A fatal internal check, never compiled out. Like g_assert, but the
 * message names the bare function also in C++ units:
 *   "file.cpp:59:mafw_item_set_meta_data: assertion failed: (expr)" */
#define CANTILO_ASSERT(expr)                                                \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else                                           \
      g_assertion_message_expr (G_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                                #expr);                                     \
  } while (0)

#endif
