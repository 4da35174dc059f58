/* Settings of the module: the lyrics and ad service host, the community
 * page host and the theme picture folder. Their defaults are fixed when the
 * module is built; a host program may override them before it creates an
 * applet. The module reads no environment variable and no file.
 *
 * All calls are safe from any thread. The getters return interned strings
 * that stay valid for the life of the process, even after a later set. */
#ifndef CANTILO_SETTINGS_H
#define CANTILO_SETTINGS_H

#include <glib.h>

G_BEGIN_DECLS

/* host is a host name, a dotted IPv4 address or a bracketed IPv6 address,
 * optionally followed by ":port" (1 to 65535). Anything else (a scheme, a
 * path, user information, white space, ...) is refused with FALSE and the
 * setting stays as it was. */
gboolean cantilo_settings_set_service_host (const char *host);
const char *cantilo_settings_get_service_host (void);

/* Same form as the service host. Until it is set (and when the built-in
 * default is empty) the community host is the service host. */
gboolean cantilo_settings_set_community_host (const char *host);
const char *cantilo_settings_get_community_host (void);

/* Folder of the theme pictures; any non-empty path. */
gboolean cantilo_settings_set_theme_dir (const char *dir);
const char *cantilo_settings_get_theme_dir (void);

G_END_DECLS

#endif
