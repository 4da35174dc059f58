/*
 * Runs a controller against scripted surroundings and checks what it leaves behind. SetUp resets
 * the doubles and scripts two tracks before the controller is created; TearDown frees the
 * controller first and then looks for leftovers. The renderer steps end in pump(), which
 * alternates between the GLib main context and the manual clock's idles, while results from worker
 * threads are awaited with pump_until(). Neither of these fires a pending clock timeout.
 */
#include "controller-fixture.h"

#include <algorithm>

#include <dirent.h>

#include "main-loop.h"

namespace controller_test {

std::set<std::string>
thread_ids ()
{
  std::set<std::string> ids;
  if (DIR *dir = opendir ("/proc/self/task")) {
    while (dirent *e = readdir (dir))
      if (e->d_name[0] != '.')
        ids.insert (e->d_name);
    closedir (dir);
  }
  return ids;
}

void
ControllerTest::SetUp ()
{
  /* The service is on loopback whatever proxy the environment names. */
  g_setenv ("no_proxy", "*", TRUE);
  applet_reset ();
  mafw_control_reset ();
  conic_control_reset ();
  ASSERT_TRUE (cantilo_settings_set_service_host (server.host ().c_str ()));
  renderer = mafw_control_renderer_new ("gstrenderer");
  source = mafw_control_source_new ("src");
  mafw_control_add (renderer);
  mafw_control_add (source);
  mafw_control_source_set_track (source, "src::a", "Album A", "Artist A", "Title A", 180);
  mafw_control_source_set_track (source, "src::b", "Album B", "Artist B", "Title B", 200);
  server.set_reply (ads_path (), cantilo_test::http_response (200, "<ads/>"));
  controller = cantilo_controller_new ();
  ASSERT_NE (controller, nullptr);
  ASSERT_TRUE (cantilo_controller_init (controller, applet ()));
}

void
ControllerTest::TearDown ()
{
  // Freed before the checks below, which only compare the stale address and do not read through
  // it.
  cantilo_controller_free (controller);
  /* Nothing of the controller is left on the main loop. */
  for (const ClockSource &s : clock.timeouts ())
    EXPECT_NE (s.data, controller) << "timeout left behind";
  for (const ClockSource &s : clock.idles ())
    EXPECT_NE (s.data, controller) << "idle left behind";
  controller = nullptr;
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (conic_control_get_live_connections (), 0u);
  mafw_control_reset ();
  g_object_unref (renderer);
  g_object_unref (source);
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE (clock.errors ().empty ()) << clock.errors ().front ();
  EXPECT_TRUE (applet_state ().faults.empty ()) << applet_state ().faults.front ();
  EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
}

void
ControllerTest::play (const char *object_id)
{
  mafw_control_renderer_change_media (renderer, 0, object_id);
  mafw_control_renderer_set_state (renderer, Playing);
  pump ();
}

void
ControllerTest::pause_player ()
{
  mafw_control_renderer_set_state (renderer, Paused);
  pump ();
}

void
ControllerTest::stop_player ()
{
  mafw_control_renderer_set_state (renderer, Stopped);
  pump ();
}

void
ControllerTest::pump ()
{
  // An idle can queue main-context work and the reverse, so the loop ends only after a pass in
  // which neither ran anything.
  for (;;) {
    bool busy = false;
    while (g_main_context_iteration (NULL, FALSE))
      busy = true;
    if (clock.run_idles () > 0)
      busy = true;
    if (!busy)
      return;
  }
}

bool
ControllerTest::pump_until (const std::function<bool ()> &done, int timeout_ms)
{
  gint64 end = g_get_monotonic_time () + gint64 (timeout_ms) * 1000;
  for (;;) {
    pump ();
    // Tested before the deadline, so done() is asked at least once, even with a timeout of 0.
    if (done ())
      return true;
    if (g_get_monotonic_time () > end)
      return false;
    g_usleep (500);
  }
}

bool
ControllerTest::no_threads_beyond (const std::set<std::string> &before, size_t *left)
{
  size_t beyond = 0;
  bool gone = pump_until ([&] {
    // Counted afresh on each poll, so *left gets the last poll's number, which is 0 on success.
    beyond = 0;
    for (const std::string &id : thread_ids ())
      if (!before.count (id))
        beyond++;
    return beyond == 0;
  });
  if (left)
    *left = beyond;
  return gone;
}

void
ControllerTest::start_playing (const char *object_id)
{
  applet_state ().visible = true;
  cantilo_controller_on_visible (controller, 1);
  // A failed ASSERT leaves only this helper; the calling test goes on unless it checks for fatal
  // failures itself.
  ASSERT_EQ (state (), CANTILO_CONTROLLER_MONITORING);
  play (object_id);
  ASSERT_EQ (state (), CANTILO_CONTROLLER_ACTIVE);
  ASSERT_TRUE (pump_until ([&] { return controller->connected; }));
}

void
ControllerTest::serve_lyrics (const std::vector<Line> &lines)
{
  server.set_reply (lyrics_path (), cantilo_test::http_response (200, lyrics_xml (lines)));
}

void
ControllerTest::serve_ad (const std::string &xml)
{
  server.set_reply (ads_path (), cantilo_test::http_response (200, xml));
}

size_t
ControllerTest::requests_to (const std::string &path) const
{
  size_t n = 0;
  for (const cantilo_test::RecordedRequest &r : server.requests ())
    if (r.path == path)
      n++;
  return n;
}

bool
ControllerTest::saw (const std::string &call)
{
  // New calls move to the end of seen and the whole of it is searched, so a call once found is
  // found again until the test clears seen, and take_calls() no longer returns it.
  for (std::string &c : take_calls ())
    seen.push_back (std::move (c));
  return std::find (seen.begin (), seen.end (), call) != seen.end ();
}

} // namespace controller_test
