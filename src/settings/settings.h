/* Settings of the module: the lyrics and ad service host, the community
 * page host, the theme picture folder and the timing offset of synced
 * lyrics. Their defaults are fixed when the module is built. The user
 * changes the hosts and the offset in the applet's settings dialog, which
 * keeps them in a key file of the user's (read when an applet is created);
 * a host program may override any setting before it creates an applet, for
 * its own run: a setting it set is not taken from, nor written to, the
 * user's file.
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

/* Milliseconds added to the time of every synced line: a positive offset
 * shows each line later (sound that reaches the ears late, over Bluetooth
 * for instance), a negative one earlier. From CANTILO_TIMING_OFFSET_MIN to
 * CANTILO_TIMING_OFFSET_MAX; anything else is refused with FALSE. */
#define CANTILO_TIMING_OFFSET_MIN (-3000)
#define CANTILO_TIMING_OFFSET_MAX 3000
gboolean cantilo_settings_set_timing_offset (gint ms);
gint cantilo_settings_get_timing_offset (void);

G_END_DECLS

#endif
