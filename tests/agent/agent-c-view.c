/* The agent and settings headers as C sees them, checked when this unit
 * compiles: they are valid C, and the settings calls have plain C
 * signatures. The record layouts are checked with the other public records
 * in tests/abi. */
#include "cantilo-agent.h"
#include "settings.h"

typedef const char *(*SettingsGetter) (void);
typedef gboolean (*SettingsSetter) (const char *);

#define IS_GETTER(f) _Generic (&f, SettingsGetter: 1, default: 0)
#define IS_SETTER(f) _Generic (&f, SettingsSetter: 1, default: 0)

_Static_assert (IS_GETTER (cantilo_settings_get_service_host) &&
                IS_GETTER (cantilo_settings_get_community_host) &&
                IS_GETTER (cantilo_settings_get_theme_dir), "settings getters");
_Static_assert (IS_SETTER (cantilo_settings_set_service_host) &&
                IS_SETTER (cantilo_settings_set_community_host) &&
                IS_SETTER (cantilo_settings_set_theme_dir), "settings setters");
_Static_assert (sizeof (gfloat) == 4, "32-bit float");
