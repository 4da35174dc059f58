/* A recording stand-in for the applet operations the controller calls,
 * linked into the controller tests only. It keeps the two answers the
 * controller asks for (visible, hidden), follows show and hide as the
 * applet does, and records every display call as a short text:
 *   "show", "hide", "status 10", "clean_ads",
 *   "sync <line>|<next>" (a missing line reads "-"),
 *   "unsync <text> <arrow code>", "text_ad <text>", "image_ad <path> <w>x<h>".
 * Calls made off the main thread, or with another applet than the bound
 * one, are counted as faults. */
#ifndef CONTROLLER_TEST_APPLET_DOUBLE_H
#define CONTROLLER_TEST_APPLET_DOUBLE_H

#include <glib.h>

#include <string>
#include <vector>

#include "controller-applet.h"

namespace controller_test {

struct AppletDouble {
  bool visible = true;
  bool hidden = true;
  GThread *main_thread = nullptr;
  std::vector<std::string> calls;
  std::vector<std::string> faults;
};

/* Back to visible and hidden with no calls; the calling thread becomes the
 * main thread. */
void applet_reset ();
AppletDouble &applet_state ();
/* The applet pointer the tests bind. */
CantiloApplet *applet ();

/* The calls recorded so far, and then none. */
std::vector<std::string> take_calls ();

} // namespace controller_test

#endif
