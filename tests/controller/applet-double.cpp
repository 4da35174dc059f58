/*
 * Replaces the applet's C functions with ones that note how they are called. Calls that change the
 * display pass through one recorder, which appends a text entry to a shared state, while the two
 * queries return flags from it. A test resets that state first, on the thread that is to count as
 * the main one.
 */
#include "applet-double.h"

#include <mutex>

namespace controller_test {

namespace {

AppletDouble state;
std::mutex mutex;

// A wrong thread or applet pointer adds a fault, yet the call is still logged, so the sequence
// stays complete.
void
record (CantiloApplet *a, std::string call)
{
  std::lock_guard<std::mutex> lock (mutex);
  if (g_thread_self () != state.main_thread)
    state.faults.push_back ("off the main thread: " + call);
  if (a != applet ())
    state.faults.push_back ("another applet: " + call);
  state.calls.push_back (std::move (call));
}

// Constructing a std::string from NULL is undefined, hence the dash.
std::string
or_dash (const gchar *s)
{
  return s ? s : "-";
}

} // namespace

void
applet_reset ()
{
  std::lock_guard<std::mutex> lock (mutex);
  // Assigned in place, so pointers from applet() stay valid across resets.
  state = AppletDouble{};
  state.main_thread = g_thread_self ();
}

AppletDouble &
applet_state ()
{
  return state;
}

CantiloApplet *
applet ()
{
  // The state's address serves as identity, compared in record() and not dereferenced as a
  // CantiloApplet.
  return reinterpret_cast<CantiloApplet *> (&state);
}

std::vector<std::string>
take_calls ()
{
  std::lock_guard<std::mutex> lock (mutex);
  std::vector<std::string> out;
  // Swapping empties the log, so the next take starts afresh; faults remain until a reset.
  out.swap (state.calls);
  return out;
}

} // namespace controller_test

using controller_test::record;
using controller_test::state;

extern "C" {

gboolean
cantilo_applet_is_visible (CantiloApplet *)
{
  return state.visible;
}

gboolean
cantilo_applet_is_hidden (CantiloApplet *)
{
  return state.hidden;
}

void
cantilo_applet_show (CantiloApplet *a)
{
  record (a, "show");
  state.hidden = false;
}

void
cantilo_applet_hide (CantiloApplet *a)
{
  record (a, "hide");
  state.hidden = true;
}

void
cantilo_applet_update_status (CantiloApplet *a, guint index)
{
  record (a, "status " + std::to_string (index));
}

void
cantilo_applet_clean_ads (CantiloApplet *a)
{
  record (a, "clean_ads");
}

void
cantilo_applet_update_song_sync_lyrics (CantiloApplet *a, const gchar *line,
                                        const gchar *next_line)
{
  // "One" with a NULL next line gives "sync One|-".
  record (a, "sync " + controller_test::or_dash (line) + "|" + controller_test::or_dash (next_line));
}

void
cantilo_applet_update_song_unsync_lyrics (CantiloApplet *a, const gchar *text, gint arrow_state)
{
  record (a, "unsync " + controller_test::or_dash (text) + " " + std::to_string (arrow_state));
}

void
cantilo_applet_update_text_ads (CantiloApplet *a, const gchar *text)
{
  record (a, "text_ad " + controller_test::or_dash (text));
}

void
cantilo_applet_update_image_ads (CantiloApplet *a, const gchar *path, gint width, gint height)
{
  record (a, "image_ad " + controller_test::or_dash (path) + " " + std::to_string (width) + "x" +
                 std::to_string (height));
}

} // extern "C"
