/* An applet whose controller cannot be allocated ends the process with a
 * fatal assertion: there is no degraded mode. The test binary interposes
 * the soft zero-filled allocation and refuses the one of a controller's
 * record. */
#include "applet-fixture.h"

#include <dlfcn.h>

namespace {

volatile gsize refused_size = 0;
/* While set, the size of the last soft zero-filled allocation. */
volatile bool recording = false;
volatile gsize last_size = 0;

} // namespace

extern "C" gpointer
g_try_malloc0 (gsize n_bytes)
{
  if (recording)
    last_size = n_bytes;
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
  /* The size a controller's record asks for, which covers more than its
   * public fields. */
  recording = true;
  CantiloController *probe = cantilo_controller_new ();
  recording = false;
  ASSERT_NE (probe, nullptr);
  cantilo_controller_free (probe);
  const gsize controller_size = last_size;
  EXPECT_GE (controller_size, sizeof (CantiloController));

  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_DEATH (
      {
        refused_size = controller_size;
        make_applet ();
      },
      "cantilo-applet\\.cpp:[0-9]+:cantilo_applet_init: assertion failed: "
      "\\(controller != NULL\\)");
}

} // namespace
