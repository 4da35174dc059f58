/* Inside the player monitor; not part of the module's interface. */
#ifndef CANTILO_MAFW_ITEM_PRIVATE_H
#define CANTILO_MAFW_ITEM_PRIVATE_H

#include <glib.h>

/* A fatal internal check, never compiled out. Like g_assert, but the
 * message names the bare function also in C++ units:
 *   "file.cpp:59:mafw_item_set_meta_data: assertion failed: (expr)" */
#define CANTILO_ASSERT(expr)                                                \
  do {                                                                      \
    if (G_LIKELY (expr)) { } else                                           \
      g_assertion_message_expr (G_LOG_DOMAIN, __FILE__, __LINE__, __func__, \
                                #expr);                                     \
  } while (0)

namespace cantilo::player {

/* A copy of str that reports exhausted memory with NULL instead of ending
 * the program. str must not be NULL. */
gchar *try_strdup (const gchar *str);

} // namespace cantilo::player

#endif
