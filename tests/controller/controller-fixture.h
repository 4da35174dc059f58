/* The controller under test with everything around it: the manual clock
 * behind its timers and idles, the recording applet, a scripted
 * "gstrenderer" renderer and source, the libconic test backend, and the raw
 * loopback server as the lyrics and ad service. */
#ifndef CONTROLLER_TEST_FIXTURE_H
#define CONTROLLER_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <conic-control.h>
#include <mafw-control.h>

#include "applet-double.h"
#include "cantilo-agent.h"
#include "cantilo-controller.h"
#include "controller-private.h"
#include "log-recorder.h"
#include "manual-clock.h"
#include "mafw-agent.h"
#include "raw-http-server.h"
#include "settings.h"

namespace controller_test {

/* One lyric line: ms < 0 for a line without a timing. */
struct Line {
  int ms;
  std::string text;
};

/* A line timing as the service encodes it, with the shortest key: a
 * leading 0 and the milliseconds. */
inline std::string
encode_timing (int ms)
{
  return "0" + std::to_string (ms);
}

inline std::string
lyrics_xml (const std::vector<Line> &lines)
{
  std::string xml = "<answer><lyric>";
  for (const Line &l : lines)
    xml += (l.ms < 0 ? std::string ("<line>") : "<line timing=\"" + encode_timing (l.ms) + "\">") +
           l.text + "</line>";
  return xml + "</lyric></answer>";
}

/* n synced lines "L0" … "Ln-1", line k at first_ms + k × gap_ms. */
inline std::vector<Line>
synced_lines (int n, int first_ms = 1000, int gap_ms = 2000)
{
  std::vector<Line> lines;
  for (int k = 0; k < n; k++)
    lines.push_back ({first_ms + k * gap_ms, "L" + std::to_string (k)});
  return lines;
}

/* n untimed lines "U0" … "Un-1"; four or more make an unsynced song
 * (up to three short gaps still count as synced). */
inline std::vector<Line>
untimed_lines (int n)
{
  std::vector<Line> lines;
  for (int k = 0; k < n; k++)
    lines.push_back ({-1, "U" + std::to_string (k)});
  return lines;
}

inline std::string
text_ad_xml (const std::string &text, const std::string &url = "http://ads.example/a",
             const std::vector<std::string> &pixels = {})
{
  std::string xml = "<ads><ad ad_provider=\"p\"><url>" + url + "</url><text>" + text + "</text>";
  if (!pixels.empty ()) {
    xml += "<pixels>";
    for (const std::string &p : pixels)
      xml += "<tracking_pixel>" + p + "</tracking_pixel>";
    xml += "</pixels>";
  }
  return xml + "</ad></ads>";
}

inline const char *
lyrics_path ()
{
  return "/cantilo/services/getLyricXML_2";
}

inline const char *
ads_path ()
{
  return "/cantilo/services/adServiceXML";
}

/* The threads of this process now, by thread id. */
std::set<std::string> thread_ids ();

template <typename F>
GSourceFunc
source_func (F *func)
{
  return G_SOURCE_FUNC (func);
}

class ControllerTest : public ::testing::Test {
protected:
  void SetUp () override;
  void TearDown () override;

  /* The renderer plays object_id (index 0), or pauses, or stops; the
   * framework's answers are delivered. */
  void play (const char *object_id = "src::a");
  void pause_player ();
  void stop_player ();

  /* Dispatches the main loop and the clock's idles until both are quiet. */
  void pump ();
  /* Pumps until done() holds, for at most timeout_ms. */
  bool pump_until (const std::function<bool ()> &done, int timeout_ms = 5000);
  /* Pumps until no thread is left that `before` did not hold; false, with
   * the count of those left in *left, if some are still there after 5 s.
   * A joined thread can still be listed for a moment after the join has
   * returned (the kernel wakes the joiner before it removes the thread),
   * and a thread of an earlier test can end meanwhile; so the check
   * waits for the new ones to go, and ignores old ones that went. */
  bool no_threads_beyond (const std::set<std::string> &before, size_t *left = nullptr);

  /* The applet comes into view (MONITORING), the player plays the track
   * and the connection comes up: lyrics fetched and dispatched. */
  void start_playing (const char *object_id = "src::a");

  void serve_lyrics (const std::vector<Line> &lines);
  void serve_ad (const std::string &xml);
  size_t requests_to (const std::string &path) const;

  /* The calls recorded since the last look contain this one. */
  bool saw (const std::string &call);

  gint state () const { return controller->state; }

  cantilo_test::LogRecorder log;
  ManualClock clock;
  cantilo_test::RawHttpServer server;
  MafwRenderer *renderer = nullptr;
  MafwSource *source = nullptr;
  CantiloController *controller = nullptr;
  std::vector<std::string> seen; /* applet calls taken by saw() */
};

} // namespace controller_test

#endif
