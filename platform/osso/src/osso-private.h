/* Inside the libosso stand-in: exports, the check macros, the log domain
 * and the state shared by the context, display, blanking, browser and
 * control units. Everything runs on the main thread. */
#ifndef OSSO_PRIVATE_H
#define OSSO_PRIVATE_H

/* Messages of the stand-in carry its own domain. */
#undef G_LOG_DOMAIN
#define G_LOG_DOMAIN "osso"

#include <string>
#include <vector>

/* Everything the public headers declare leaves the library (the build hides
 * all other symbols). */
#pragma GCC visibility push(default)
#include "libosso.h"
#include "osso-control.h"
#pragma GCC visibility pop

#define OSSO_EXPORT __attribute__((visibility("default")))

/* Caller-mistake checks that name the bare function, also from C++; they
 * report in this library's log domain. */
#include "platform-check.h"

struct osso_af_context_t {
  GMainContext *main_context; /* one reference; display events come from here */
  osso_display_event_cb_f *display_cb;
  gpointer display_data;
  std::vector<GSource *> pending_display_events; /* one reference each */
};

namespace osso {

struct State {
  gboolean initialize_fails = FALSE;
  osso_display_state_t display_state = OSSO_DISPLAY_ON;
  bool have_last_names = false;
  std::string last_application, last_version;
  guint blanking_pauses = 0;
  guint blanking_requests_sent = 0;
  gboolean browser_launch = FALSE;
  std::vector<std::string> browser_addresses;
  guint browser_refused = 0;
};

/* The controllable state; osso_control_reset puts it back to State{}. */
State &state ();

/* Contexts initialised and not yet deinitialised. */
std::vector<osso_context_t *> &live_contexts ();

/* The display changes to display_state: one event to every context with a
 * display callback. */
void display_changes_to (osso_display_state_t display_state);

/* Whether the session bus can be reached without starting one. */
bool session_bus_present ();

/* Stops following the screen saver's active state. */
void stop_following_screen_saver ();

/* Schedules delivery of one display event to a context's callback. */
void schedule_display_event (osso_context_t *osso, osso_display_state_t display_state);

/* The browser service's "open_new_window". */
struct Argument {
  int type;
  std::string s;
  gboolean b;
  gint i;
};
osso_return_t browser_open_new_window (const std::vector<Argument> &arguments);

} // namespace osso

#endif
