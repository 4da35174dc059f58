/* Inside the Hildon desktop stand-in: exports, the check macros and the log
 * domain. */
#ifndef HILDON_PRIVATE_H
#define HILDON_PRIVATE_H

/* Messages of the stand-in carry its own domain. */
#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "hildon-desktop"

/* Everything the public headers declare leaves the library (the build hides
 * all other symbols), the get_type functions made by G_DEFINE_TYPE
 * included. */
#pragma GCC visibility push(default)
#include <libhildondesktop/libhildondesktop.h>
#include "hd-plugin-loader.h"
#pragma GCC visibility pop

#define HD_EXPORT __attribute__((visibility("default")))

/* Caller-mistake checks that name the bare function, also from C++; they
 * report in this library's log domain. */
#include "platform-check.h"

#endif
