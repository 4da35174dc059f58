/* The agent and settings headers as C sees them: they compile as C, and the
 * agent record has its fields in the agreed order and layout. */
#include <stddef.h>

#include "cantilo-agent.h"
#include "settings.h"

#define PTR sizeof (void *)

_Static_assert (offsetof (CantiloAgent, device) == 0, "device");
_Static_assert (offsetof (CantiloAgent, user) == PTR, "user");
_Static_assert (offsetof (CantiloAgent, extra) == 2 * PTR, "extra");
_Static_assert (offsetof (CantiloAgent, latitude) == 3 * PTR, "latitude");
_Static_assert (offsetof (CantiloAgent, longitude) == 3 * PTR + 4, "longitude");
_Static_assert (offsetof (CantiloAgent, connection) == 3 * PTR + 8, "connection");
_Static_assert (sizeof (CantiloAgent) == 4 * PTR + 8, "size");
_Static_assert (sizeof (gfloat) == 4, "32-bit float");

/* Called from the C++ test so that the C unit is linked and its view of
 * the interface is compared with C++'s at run time too. */
size_t cantilo_test_agent_size_from_c (void);
size_t cantilo_test_agent_connection_offset_from_c (void);

size_t
cantilo_test_agent_size_from_c (void)
{
  return sizeof (CantiloAgent);
}

size_t
cantilo_test_agent_connection_offset_from_c (void)
{
  /* The settings calls are plain C declarations as well. */
  const char *(*getter) (void) = cantilo_settings_get_service_host;
  (void) getter;
  return offsetof (CantiloAgent, connection);
}
