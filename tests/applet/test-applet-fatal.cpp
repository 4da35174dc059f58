/* An applet whose controller cannot be allocated ends the process with a
 * fatal assertion: there is no degraded mode. The test binary interposes
 * the soft zero-filled allocation and refuses the one of a controller's
 * size. */
#include "applet-fixture.h"

#include <dlfcn.h>

namespace {

volatile gsize refused_size = 0;

} // namespace

extern "C" gpointer
g_try_malloc0 (gsize n_bytes)
{
  if (refused_size != 0 && n_bytes == refused_size)
    return nullptr;
  using Real = gpointer (*) (gsize);
  static Real real = reinterpret_cast<Real> (dlsym (RTLD_NEXT, "g_try_malloc0"));
  return real (n_bytes);
}

namespace {

using namespace applet_test;

class AppletFatal : public AppletTest {};

TEST_F (AppletFatal, NoControllerIsFatal)
{
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_DEATH (
      {
        refused_size = sizeof (CantiloController);
        make_applet ();
      },
      "cantilo-applet\\.cpp:[0-9]+:cantilo_applet_init: assertion failed: "
      "\\(controller != NULL\\)");
}

} // namespace
