/* Inside the media framework stand-in: the check macros, the deferred
 * delivery of answers and the state the control header scripts. */
#ifndef MAFW_PRIVATE_H
#define MAFW_PRIVATE_H

/* Messages of the stand-in carry its own domain. */
#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "mafw"

#include <functional>
#include <memory>

/* Everything the public headers declare leaves the library (the build
 * hides all other symbols), the get_type functions included. */
#pragma GCC visibility push(default)
#include <libmafw/mafw.h>
#include <libmafw-shared/mafw-shared.h>
#include "mafw-backend.h"
#include "mafw-control.h"
#pragma GCC visibility pop

#define MAFW_EXPORT __attribute__((visibility("default")))

/* Caller-mistake checks that name the bare function, also from C++ (GLib's
 * own name the whole signature there); they report in this library's log
 * domain. */
#include "platform-check.h"

G_BEGIN_DECLS

/* Used by libmafw-shared: counts a mafw_shared_init call and gives the
 * scripted outcome. */
MAFW_EXPORT gboolean mafw_private_attach_shared (MafwRegistry *registry, GError **error);

G_END_DECLS

namespace mafw {

/* Runs fn later from the main loop of the calling thread's default
 * context. */
void defer (std::function<void ()> fn);
guint pending_answers ();
void drop_pending_answers ();

/* The registry singleton as it is, whether available or not. */
MafwRegistry *registry_singleton ();
bool registry_available ();
void registry_set_available (bool available);
/* Takes every extension out without announcing it. */
void registry_clear ();
/* Adds a backend's source and renderer to the registry, announced; true
 * when the registry then gives exactly these two for their uuids. */
bool registry_add_pair (MafwSource *source, const char *source_uuid, MafwRenderer *renderer,
                        const char *renderer_uuid);

void shared_reset ();

} // namespace mafw

#endif
