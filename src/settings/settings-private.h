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

G_END_DECLS

#endif
