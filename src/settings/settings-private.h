/* Internal calls of the settings unit; not part of the module's interface. */
#ifndef CANTILO_SETTINGS_PRIVATE_H
#define CANTILO_SETTINGS_PRIVATE_H

#include "settings.h"

G_BEGIN_DECLS

/* Puts every setting back to its built-in default. */
void cantilo_settings_reset (void);

/* TRUE when host has the form that cantilo_settings_set_service_host and
 * cantilo_settings_set_community_host accept. */
gboolean cantilo_settings_host_is_valid (const char *host);

/* The timing offset as the user writes it: an optional sign and decimal
 * digits, from CANTILO_TIMING_OFFSET_MIN to CANTILO_TIMING_OFFSET_MAX.
 * FALSE for anything else, *ms untouched. */
gboolean cantilo_settings_parse_timing_offset (const char *text, gint *ms);

/* The user's settings file: $XDG_CONFIG_HOME/cantilo/applet.ini, or
 * ~/.config/cantilo/applet.ini when XDG_CONFIG_HOME is unset, empty or not
 * an absolute path. Looked up afresh on each call; the caller frees it. */
gchar *cantilo_settings_user_file (void);

/* Reads the user's file and applies what it holds to every setting that
 * the host did not set, all of them or none: a missing file applies the
 * built-in defaults; a file that cannot be read, is not a key file, or
 * holds a value that is refused is ignored with one warning and changes
 * nothing. TRUE when the file was read and applied. Main loop. */
gboolean cantilo_settings_load_user_file (void);

/* What the settings dialog saves: the service host (required), the
 * community host ("" or NULL: the service host) and the timing offset.
 * Each value is checked as its setter checks it; a refused value, or a
 * file that cannot be written, leaves both the file and the settings as
 * they were (FALSE, with error set). Otherwise the file is replaced
 * through a temporary file and a rename, and the values apply at once. A
 * value equal to the one the host set for its run is not written: the file
 * keeps what it held for it. Main loop. */
gboolean cantilo_settings_save_user_file (const char *service_host, const char *community_host,
                                          gint timing_offset, GError **error);

/* The community host as the user set it, or NULL when it follows the
 * service host (or the built-in default). */
const char *cantilo_settings_get_own_community_host (void);

G_END_DECLS

#endif
