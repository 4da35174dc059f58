/* The Hildon desktop's plugin interface: the home-screen item base class and
 * the plugin module through which a loadable module announces its types. */
#ifndef LIBHILDONDESKTOP_H
#define LIBHILDONDESKTOP_H

#include <libhildondesktop/hd-home-plugin-item.h>
#include <libhildondesktop/hd-plugin-module.h>

#endif
