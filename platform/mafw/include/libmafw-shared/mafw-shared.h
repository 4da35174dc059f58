/* Makes the renderers and sources of other processes visible in a
 * registry. */
#ifndef MAFW_SHARED_H
#define MAFW_SHARED_H

#include <libmafw/mafw.h>

G_BEGIN_DECLS

/* Attaches registry to the shared framework. Renderers and sources known
 * already are in the registry when this returns; later ones are announced
 * with its signals. Returns FALSE and sets error when the shared framework
 * cannot be reached; the registry then offers only what this process
 * added. */
gboolean mafw_shared_init (MafwRegistry *registry, GError **error);

G_END_DECLS

#endif
