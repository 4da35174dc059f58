/* The lyrics worker and the lyrics on show: the fetch checks, re-use of
 * loaded lyrics, placing by the player's position, the per-line timer,
 * the middle-line re-anchor, switching and stepping. */
#include "controller-fixture.h"

#include <cmath>

using namespace controller_test;

namespace {

GSourceFunc
line_cb ()
{
  return source_func (cantilo_controller_on_update_sync_lyrics);
}

class Lyrics : public ControllerTest {
protected:
  /* Plays a track with these lyrics until the first display call. */
  void start_with (const std::vector<Line> &lines, const std::string &first_call)
  {
    serve_lyrics (lines);
    start_playing ();
    ASSERT_TRUE (pump_until ([&] { return saw (first_call); })) << first_call;
    take_calls ();
    seen.clear ();
  }

  guint position_requests () { return mafw_control_get_position_requests (renderer); }

  /* The interval of the pending line timer; 0 when none is pending. */
  guint line_timer_ms ()
  {
    std::vector<ClockSource> t = clock.timeouts_of (line_cb ());
    EXPECT_LE (t.size (), 1u);
    return t.empty () ? 0 : t[0].interval_ms;
  }

  /* The player is at `seconds`; the controller asks for the position and
   * the answer is delivered. */
  void answer_position (gint seconds)
  {
    mafw_control_renderer_set_position (renderer, seconds);
    cantilo_controller_ask_song_position (controller);
    pump ();
  }
};

/* The timer of each line falls due 99 % of its gap after the line before
 * it on the song's timeline (1 % of the gap early), whatever the earliness
 * of the line before; and the player's position is asked again exactly
 * when the timer brings the middle line: line 5 of 10 and of 11, line 4
 * of 9. */
class MiddleLine : public Lyrics, public ::testing::WithParamInterface<int> {};

TEST_P (MiddleLine, LineTimersAndThePositionAtTheMiddleLine)
{
  const int n = GetParam ();
  start_with (synced_lines (n, 1000, 2000), "sync L0|L1");
  EXPECT_EQ (position_requests (), 1u);
  EXPECT_EQ (line_timer_ms (), 2970u); /* 3000 ms to line 1 from the start */

  for (int k = 1; k < n; k++) {
    ASSERT_TRUE (clock.fire (line_cb ()));
    std::string next = k + 1 < n ? "L" + std::to_string (k + 1) : "-";
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L" + std::to_string (k) + "|" + next}));
    EXPECT_EQ (controller->line_index, k);
    if (k + 1 < n) {
      /* Line k+1 is timed at 1000 + 2000 (k+1) ms; due 20 ms early. The
       * first chained timer makes good the 30 ms by which line 1 came
       * early, and none after it shortens the line again. */
      ASSERT_EQ (clock.timeouts_of (line_cb ()).size (), 1u);
      EXPECT_EQ (clock.timeouts_of (line_cb ())[0].due_ms, 1000 + 2000 * (k + 1) - 20);
      EXPECT_EQ (line_timer_ms (), k == 1 ? 2010u : 2000u);
    } else {
      EXPECT_EQ (line_timer_ms (), 0u);
    }
    EXPECT_EQ (position_requests (), k >= n / 2 ? 2u : 1u) << "line " << k;
  }
}

INSTANTIATE_TEST_SUITE_P (Lines, MiddleLine, ::testing::Values (10, 11, 9));

TEST_F (Lyrics, ShortGapsAreNotShortened)
{
  /* 150 ms → 149 ms; 99 ms → 99 ms. */
  start_with ({{1000, "A"}, {1150, "B"}, {1249, "C"}, {5000, "D"}, {9000, "E"}}, "sync A|B");
  answer_position (1);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync A|B"}));
  EXPECT_EQ (line_timer_ms (), 149u);
  ASSERT_TRUE (clock.fire (line_cb ()));
  EXPECT_EQ (line_timer_ms (), 100u); /* 99 ms, and the 1 ms by which B came early */
  ASSERT_TRUE (clock.fire (line_cb ()));
  EXPECT_EQ (line_timer_ms (), 3714u); /* 3751 less 37 */
}

/* A four-minute song of 80 lines 3 s apart, whose timers each fire 4 ms
 * late as on a busy main loop, with the player's clock running with the
 * loop's: every line is still shown within 1 % of its gap early and 4 ms
 * late, since each timer is armed against the timeline of the placing.
 * The middle line's answer names the second that timeline lies in, so it
 * only draws the line on show again. */
TEST_F (Lyrics, LateTimersDoNotAddUpOverASong)
{
  mafw_control_source_set_track (source, "src::a", "Album A", "Artist A", "Title A", 240);
  start_with (synced_lines (80, 1000, 3000), "sync L0|L1");
  const gint64 start = clock.now (); /* the player's position 0 */
  for (int k = 1; k < 80; k++) {
    std::vector<ClockSource> t = clock.timeouts_of (line_cb ());
    ASSERT_EQ (t.size (), 1u) << "line " << k;
    clock.pass (t[0].due_ms + 4 - clock.now ());
    mafw_control_renderer_set_position (renderer, gint ((clock.now () - start) / 1000));
    ASSERT_TRUE (clock.fire (line_cb ()));
    pump ();
    const gint64 late = clock.now () - start - (1000 + 3000 * k);
    EXPECT_GE (late, k == 1 ? -40 : -30) << "line " << k;
    EXPECT_LE (late, 4) << "line " << k;
    std::string shown = "sync L" + std::to_string (k) + "|" + (k < 79 ? "L" + std::to_string (k + 1) : "-");
    std::vector<std::string> expected = {shown};
    if (k == 40)
      expected.push_back (shown);
    EXPECT_EQ (take_calls (), expected) << "line " << k;
  }
  EXPECT_EQ (position_requests (), 2u);
}

struct MiddleAnswerCase {
  const char *name;
  bool exact;           /* the renderer tells its position in milliseconds */
  gint answer;          /* the player's answer at the middle line, in seconds,
                         * or in milliseconds when exact */
  const char *shown;    /* what the answer draws */
  gint64 next_due_ms;   /* when the next line timer falls due */
  bool same_timer;      /* the pending timer stands */
};

/* The middle line (line 5, timed at 11 s) is shown at 10.98 s. The
 * player's answer in whole seconds keeps the timeline when it names the
 * second the timeline lies in; otherwise the timeline moves to the
 * nearest point of that second: 11.0 s when the player is a little ahead,
 * the player's time when it has moved on, 8.999 s when it went back. An
 * answer in milliseconds keeps the timeline within 30 ms of it, and
 * otherwise places the lyrics at the answer itself. */
TEST_F (Lyrics, TheMiddleLineAnswerCorrectsOnlyOutsideWhatItNames)
{
  const MiddleAnswerCase cases[] = {
      {"the second of the timeline", false, 10, "sync L5|L6", 12980, true},
      {"a little ahead", false, 11, "sync L5|L6", 12960, false},
      {"moved on two seconds", false, 13, "sync L6|L7", 12960, false},
      {"gone back two seconds", false, 8, "sync L3|L4", 10981, false},
      {"10 ms ahead, in ms", true, 10990, "sync L5|L6", 12980, true},
      {"120 ms ahead, in ms", true, 11100, "sync L5|L6", 10980 + 1881, false},
      {"480 ms behind, in ms", true, 10500, "sync L4|L5", 10980 + 495, false},
  };
  for (const MiddleAnswerCase &c : cases) {
    SCOPED_TRACE (c.name);
    TearDown ();
    SetUp ();
    if (c.exact)
      mafw_control_renderer_set_rate (renderer, 1.0);
    start_with (synced_lines (10, 1000, 2000), "sync L0|L1");
    const gint64 start = clock.now ();
    if (c.exact)
      mafw_control_renderer_set_position_ms (renderer, c.answer);
    else
      mafw_control_renderer_set_position (renderer, c.answer);
    for (int k = 1; k <= 5; k++)
      ASSERT_TRUE (clock.fire (line_cb ()));
    ASSERT_EQ (clock.now () - start, 10980);
    EXPECT_EQ (position_requests (), c.exact ? 0u : 2u);
    take_calls ();
    const guint timer = clock.timeouts_of (line_cb ())[0].id;
    pump ();
    EXPECT_EQ (take_calls (), std::vector<std::string> ({c.shown}));
    std::vector<ClockSource> t = clock.timeouts_of (line_cb ());
    ASSERT_EQ (t.size (), 1u);
    EXPECT_EQ (t[0].due_ms - start, c.next_due_ms);
    EXPECT_EQ (t[0].id == timer, c.same_timer);
  }
}

/* Each placing from the player's position alone (a start, a seek, a
 * resume) is followed by one more look at the position, just past a whole
 * second of the song at least two seconds on: a player that held its
 * clock still after it said it plays has the lyrics placed anew from its
 * answer alone, even within the second the timeline stands in. That
 * look's answer asks for no further look; a pause stops a pending one. */
TEST_F (Lyrics, ASecondLookAfterAStartCatchesAClockThatStoodStill)
{
  auto looks = [&] () {
    std::vector<ClockSource> out;
    for (const ClockSource &t : clock.timeouts ())
      /* Due 2.03 s to 3.03 s on; no other timer of the controller is. */
      if (t.data == controller && t.func != line_cb () && t.interval_ms >= 2030 &&
          t.interval_ms <= 3030)
        out.push_back (t);
    return out;
  };
  start_with (synced_lines (10, 1000, 2000), "sync L0|L1");
  ASSERT_EQ (looks ().size (), 1u);
  EXPECT_EQ (looks ()[0].due_ms, 2030);
  EXPECT_EQ (position_requests (), 1u);

  /* The player's clock stood still for 1.3 s: at 2.03 s it is at 0.73 s
   * and answers with the whole second it reaches next, 1 s, at 2.3 s. */
  clock.pass (2030);
  mafw_control_renderer_set_position (renderer, 1);
  clock.pass (270);
  ASSERT_EQ (looks ().size (), 1u);
  ASSERT_TRUE (clock.fire (looks ()[0].func));
  pump ();
  EXPECT_EQ (position_requests (), 2u);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L0|L1"}));
  /* Line 1 (at 3 s) is now due 2 s on, 20 ms early, not at 2.97 s. */
  ASSERT_EQ (clock.timeouts_of (line_cb ()).size (), 1u);
  EXPECT_EQ (clock.timeouts_of (line_cb ())[0].due_ms, 2300 + 1980);
  EXPECT_TRUE (looks ().empty ());

  /* A seek places afresh and looks again once; a pause stops the look. */
  mafw_control_renderer_set_position (renderer, 7);
  play ("src::a");
  ASSERT_TRUE (pump_until ([&] { return saw ("sync L3|L4"); }));
  EXPECT_EQ (looks ().size (), 1u);
  pause_player ();
  EXPECT_TRUE (looks ().empty ());
}

/* A player that plays faster or slower: the line timers run at its rate,
 * each against the timeline of the placing; a rate that stands still arms
 * none; and an answer after the rate changed places the lyrics anew at
 * the new rate, though it names the second the old timeline lies in. */
TEST_F (Lyrics, TheTimelineRunsAtThePlayersRate)
{
  for (const double rate : {2.0, 0.5}) {
    SCOPED_TRACE (rate);
    TearDown ();
    SetUp ();
    mafw_control_renderer_set_rate (renderer, rate);
    start_with (synced_lines (10, 1000, 2000), "sync L0|L1");
    /* Line 1 at 3 s of the song, 30 ms early: 2.97 s at the rate. */
    EXPECT_EQ (line_timer_ms (), guint (std::ceil (2970 / rate)));
    ASSERT_TRUE (clock.fire (line_cb ()));
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L1|L2"}));
    /* At 2.97 s of the song; line 2 (at 5 s) is due 20 ms early. */
    EXPECT_EQ (line_timer_ms (), guint (std::ceil (2010 / rate)));

    /* Back to normal speed at 2.97 s: the answer of 2 s (the second the
     * timeline lies in) places afresh, and the timers run at 1. */
    mafw_control_renderer_set_rate (renderer, 1.0);
    answer_position (2);
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L0|L1"}));
    EXPECT_EQ (line_timer_ms (), 990u);

    /* A clock that stands still: the line at its time, no timer. */
    mafw_control_renderer_set_rate (renderer, 0.0);
    answer_position (5);
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L2|L3"}));
    EXPECT_EQ (line_timer_ms (), 0u);
  }
}

/* A pause stops the timeline with the player: after it, the answer alone
 * places the lyrics, however long the pause lasted. */
TEST_F (Lyrics, APauseForgetsTheTimeline)
{
  start_with (synced_lines (10, 1000, 2000), "sync L0|L1");
  ASSERT_TRUE (clock.fire (line_cb ()));
  ASSERT_TRUE (clock.fire (line_cb ())); /* line 2, at 4.98 s */
  pause_player ();
  take_calls ();
  clock.pass (60000);
  mafw_control_renderer_set_position (renderer, 5);
  play ();
  ASSERT_TRUE (pump_until ([&] { return saw ("sync L2|L3"); }));
  EXPECT_EQ (line_timer_ms (), 1980u); /* from 5.0 s, not from 5.999 s */
}

/* A line timed before its predecessor: no timer for the negative gap; the
 * player's position places the lyrics by time instead. The answer either
 * moves the timeline (the player is at 5 s: C, timed at 3 s, is on show)
 * or confirms it (at 4 s, where the timeline stands at 4.95 s): either
 * way exactly one line timer is pending afterwards. */
TEST_F (Lyrics, NegativeGapArmsNoTimer)
{
  struct Case {
    gint seconds;
    const char *shown;
    gint64 next_due_ms;
  } cases[] = {
      {5, "sync C|D", 6930},
      {4, "sync A|B", 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.seconds);
    TearDown ();
    SetUp ();
    start_with ({{1000, "A"}, {5000, "B"}, {3000, "C"}, {7000, "D"}, {9000, "E"}}, "sync A|B");
    const gint64 start = clock.now ();
    mafw_control_renderer_set_position (renderer, c.seconds);
    ASSERT_TRUE (clock.fire (line_cb ())); /* B, whose next line C is earlier */
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync B|C"}));
    EXPECT_EQ (line_timer_ms (), 0u);
    EXPECT_EQ (position_requests (), 2u);
    pump ();
    EXPECT_EQ (take_calls (), std::vector<std::string> ({c.shown}));
    std::vector<ClockSource> t = clock.timeouts_of (line_cb ());
    ASSERT_EQ (t.size (), 1u);
    EXPECT_EQ (t[0].due_ms - start, c.next_due_ms);
  }
}

/* Lines timed at the same moment (an LRC line with two time tags, or two
 * lines with one tag each) are shown as the placing by time shows them:
 * the last of them, with the timer going on to the line after. Stepping
 * over the middle line still asks the player's position. */
TEST_F (Lyrics, LinesAtTheSameMoment)
{
  struct Case {
    const char *name;
    std::vector<Line> lines;
    const char *shown;
    gint64 next_due_ms;
    guint position_requests;
    const char *then;
  } cases[] = {
      {"two lines at 3.1 s",
       {{1000, "A"}, {3100, "B"}, {3100, "C"}, {5000, "D"}, {7000, "E"}, {9000, "F"}},
       "sync C|D", 4981, 1, "sync D|E"},
      {"three lines over the middle one",
       {{1000, "A"}, {3000, "B"}, {3000, "C"}, {3000, "D"}, {5000, "E"}},
       "sync D|E", 4980, 2, "sync E|-"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    TearDown ();
    SetUp ();
    start_with (c.lines, "sync A|B");
    const gint64 start = clock.now ();
    ASSERT_TRUE (clock.fire (line_cb ()));
    EXPECT_EQ (take_calls (), std::vector<std::string> ({c.shown}));
    std::vector<ClockSource> t = clock.timeouts_of (line_cb ());
    ASSERT_EQ (t.size (), 1u);
    EXPECT_EQ (t[0].due_ms - start, c.next_due_ms);
    EXPECT_EQ (position_requests (), c.position_requests);
    ASSERT_TRUE (clock.fire (line_cb ()));
    EXPECT_EQ (take_calls (), std::vector<std::string> ({c.then}));
  }
}

/* The same track announced again (a seek, or a replay) places the lyrics
 * from the player's position alone: the timeline of the earlier placing
 * is forgotten, so a seek back is not held at the end of the second the
 * player names, and the placing arms exactly one line timer, also when
 * the answer falls in the second the old timeline stood in. */
TEST_F (Lyrics, TheSameTrackAgainPlacesFromThePlayer)
{
  struct Case {
    const char *name;
    gint seconds;
    const char *shown;
    guint timer_ms;
  } cases[] = {
      {"a seek back", 3, "sync L1|L2", 1980},
      {"a seek within the second", 10, "sync L4|L5", 990},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    TearDown ();
    SetUp ();
    start_with (synced_lines (10, 1000, 2000), "sync L0|L1");
    for (int k = 1; k <= 4; k++)
      ASSERT_TRUE (clock.fire (line_cb ())); /* L4 at 8.98 s */
    clock.pass (2000); /* the timeline stands at 10.98 s */
    mafw_control_renderer_set_position (renderer, c.seconds);
    take_calls ();
    seen.clear ();
    play ("src::a");
    ASSERT_TRUE (pump_until ([&] { return saw (c.shown); }));
    EXPECT_EQ (controller->song_time, c.seconds * 1000);
    EXPECT_EQ (line_timer_ms (), c.timer_ms);
  }
}

/* A line timer that finds no song loaded clears its field all the same,
 * so that the next line timer can be armed. */
TEST_F (Lyrics, ALineTimerWithoutASong)
{
  cantilo_controller_start_lyrics_timeout (controller, 100);
  ASSERT_TRUE (clock.fire (line_cb ()));
  EXPECT_EQ (controller->lyrics_timer, 0u);
  cantilo_controller_start_lyrics_timeout (controller, 100);
  EXPECT_EQ (clock.timeouts_of (line_cb ()).size (), 1u);
  cantilo_controller_stop_timeout (&controller->lyrics_timer);
}

/* Past the last timing: the last line with no next and no timer; manual
 * then shows nothing and offers no arrow (line_index is line_count); a
 * further tap switches back and asks the position. */
TEST_F (Lyrics, PastTheEndAndSwitching)
{
  start_with (synced_lines (4), "sync L0|L1");
  answer_position (100);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L3|-"}));
  EXPECT_EQ (controller->line_index, 4);
  EXPECT_EQ (line_timer_ms (), 0u);

  cantilo_controller_switch_sync (controller);
  EXPECT_TRUE (controller->song->manual);
  EXPECT_TRUE (take_calls ().empty ());
  mafw_control_renderer_set_position (renderer, 0);
  cantilo_controller_switch_sync (controller);
  EXPECT_FALSE (controller->song->manual);
  EXPECT_EQ (position_requests (), 3u);
  pump ();
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L0|L1"}));
}

/* Into manual at the line on show, stepping from there, and back to
 * synced through a position request. A position answer in manual resets
 * the line to 0 and leaves the manual line on show. */
TEST_F (Lyrics, SwitchingIntoAndOutOfManual)
{
  start_with (synced_lines (6), "sync L0|L1");
  ASSERT_TRUE (clock.fire (line_cb ()));
  ASSERT_TRUE (clock.fire (line_cb ()));
  take_calls ();

  cantilo_controller_switch_sync (controller);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync L2 1"}));
  EXPECT_EQ (line_timer_ms (), 0u);
  cantilo_controller_on_navigation_click (controller, 1);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync L1 1"}));

  answer_position (7);
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (controller->line_index, 0);
  cantilo_controller_on_navigation_click (controller, 0);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync L1 1"}));

  cantilo_controller_switch_sync (controller); /* asks: 7000 ms is line 3 */
  pump ();
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L3|L4"}));
  EXPECT_EQ (line_timer_ms (), 1980u);

  /* Ignored while the player does not play. */
  pause_player ();
  take_calls ();
  cantilo_controller_switch_sync (controller);
  EXPECT_FALSE (controller->song->manual);
  EXPECT_TRUE (take_calls ().empty ());
}

/* Synced lyrics switched to manual, a pause long enough for the applet to
 * hide, then play: the lyrics come back as the user left them, manual, on
 * the line they were on, without asking the position. */
TEST_F (Lyrics, ManualLyricsComeBackAfterTheAppletHides)
{
  start_with (synced_lines (6), "sync L0|L1");
  ASSERT_TRUE (clock.fire (line_cb ()));
  cantilo_controller_switch_sync (controller);
  cantilo_controller_on_navigation_click (controller, 0);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"sync L1|L2", "unsync L1 1", "unsync L2 1"}));

  pause_player ();
  ASSERT_TRUE (clock.fire (source_func (cantilo_controller_on_pause_timeout)));
  ASSERT_EQ (state (), CANTILO_CONTROLLER_SUSPENDED);
  take_calls ();
  seen.clear ();
  const guint asked = position_requests ();
  mafw_control_renderer_set_state (renderer, Playing);
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync L2 1"); }));
  EXPECT_TRUE (controller->song->manual);
  EXPECT_EQ (position_requests (), asked);
  cantilo_controller_on_navigation_click (controller, 0);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync L3 1"}));
}

TEST_F (Lyrics, UnsyncedLyricsCannotBeSwitched)
{
  start_with (untimed_lines (4), "unsync U0 0");
  cantilo_controller_switch_sync (controller);
  EXPECT_TRUE (controller->song->manual);
  EXPECT_TRUE (take_calls ().empty ());
  EXPECT_EQ (position_requests (), 0u);
}

/* Four lines: forward to 1, 2, 3 (codes 1, 1, 2), no further; back at 0
 * stays. One line: code 3, never leaves 0. */
TEST_F (Lyrics, Stepping)
{
  start_with (untimed_lines (4), "unsync U0 0");
  cantilo_controller_on_navigation_click (controller, 1);
  EXPECT_EQ (controller->line_index, 0);
  EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync U0 0"}));
  for (const char *expected : {"unsync U1 1", "unsync U2 1", "unsync U3 2", "unsync U3 2"}) {
    cantilo_controller_on_navigation_click (controller, 0);
    EXPECT_EQ (take_calls (), std::vector<std::string> ({expected}));
  }
  EXPECT_EQ (controller->line_index, 3);
}

TEST_F (Lyrics, OneLineSong)
{
  start_with ({{-1, "Only"}}, "unsync Only 3");
  for (gint back : {0, 1}) {
    cantilo_controller_on_navigation_click (controller, back);
    EXPECT_EQ (controller->line_index, 0);
    EXPECT_EQ (take_calls (), std::vector<std::string> ({"unsync Only 3"}));
  }
}

TEST_F (Lyrics, SteppingNeedsActivation)
{
  serve_lyrics (untimed_lines (4));
  cantilo_controller_on_navigation_click (controller, 0);
  EXPECT_TRUE (take_calls ().empty ());
}

/* The fetch checks the track: artist and title present, at most 900 s. */
TEST_F (Lyrics, TrackChecksBeforeTheRequest)
{
  struct Case {
    const char *artist;
    const char *title;
    gint duration;
    bool requested;
  } cases[] = {
      {"Artist", "Title", 900, true},  {"Artist", "Title", 901, false},
      {nullptr, "Title", 100, false},  {"Artist", nullptr, 100, false},
      {"", "", 0, true},
  };
  serve_lyrics (untimed_lines (4));
  int k = 0;
  for (const Case &c : cases) {
    std::string id = "src::t" + std::to_string (k++);
    SCOPED_TRACE (id);
    mafw_control_source_set_track (source, id.c_str (), "Album", c.artist, c.title, c.duration);
    size_t before = requests_to (lyrics_path ());
    if (k == 1)
      start_playing (id.c_str ());
    else
      play (id.c_str ());
    const char *outcome = c.requested ? "unsync U0 0" : "status 6";
    ASSERT_TRUE (pump_until ([&] { return saw (outcome); }));
    EXPECT_EQ (requests_to (lyrics_path ()), before + (c.requested ? 1 : 0));
    seen.clear ();
  }
}

/* A fetch for the loaded track makes no request: unsynced lyrics at the
 * line on show, synced ones through a position request. */
TEST_F (Lyrics, LoadedLyricsAreShownAgainWithoutARequest)
{
  start_with (untimed_lines (5), "unsync U0 0");
  cantilo_controller_on_navigation_click (controller, 0);
  cantilo_controller_on_navigation_click (controller, 0);
  take_calls ();
  conic_control_emit_all (CON_IC_STATUS_CONNECTED);
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U2 1"); }));
  EXPECT_EQ (requests_to (lyrics_path ()), 1u);

  serve_lyrics (synced_lines (4));
  play ("src::b");
  ASSERT_TRUE (pump_until ([&] { return saw ("sync L0|L1"); }));
  EXPECT_EQ (requests_to (lyrics_path ()), 2u);
  guint asked = position_requests ();
  conic_control_emit_all (CON_IC_STATUS_CONNECTED);
  ASSERT_TRUE (pump_until ([&] { return position_requests () == asked + 1; }));
  EXPECT_EQ (requests_to (lyrics_path ()), 2u);
}

/* Failures of the request and answers that cannot be shown.
 * "Retrieving lyrics ..." first; then a failed request (an error status,
 * an answer that is not a lyrics document, one cut short) says the
 * service is unavailable and loads nothing, while an answer without lines,
 * or a fragment, says "No lyrics available" and stays loaded: the same
 * track again shows the same prompt without a request. */
TEST_F (Lyrics, NoLyricsAvailable)
{
  struct Case {
    const char *name;
    std::string reply;
    const char *prompt;
    bool song_kept;
  } cases[] = {
      {"server error", cantilo_test::http_response (500, "oops"), "status 4", false},
      {"not a lyrics answer", cantilo_test::http_response (200, "<other/>"), "status 4", false},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<answer><lyric>", "status 4",
       false},
      {"no lines", cantilo_test::http_response (200, "<answer/>"), "status 9", true},
      {"fragment", cantilo_test::http_response (200, lyrics_xml ({{1000, "A"}, {500000, "B"},
                                                                  {600000, "C"}})),
       "status 9", true},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    std::string id = "src::n" + std::to_string (k);
    mafw_control_source_set_track (source, id.c_str (), "Album", "Artist", id.c_str (), 180);
    server.set_reply (lyrics_path (), c.reply);
    size_t before = requests_to (lyrics_path ());
    if (k++ == 0)
      start_playing (id.c_str ());
    else
      play (id.c_str ());
    ASSERT_TRUE (pump_until ([&] { return saw (c.prompt); }));
    EXPECT_TRUE (saw ("status 7"));
    EXPECT_FALSE (saw (c.song_kept ? "status 4" : "status 9"));
    EXPECT_EQ (requests_to (lyrics_path ()), before + 1);
    EXPECT_EQ (controller->song != nullptr, c.song_kept);
    seen.clear ();
    if (c.song_kept) {
      /* A position answer that comes now draws nothing over the prompt. */
      take_calls ();
      answer_position (3);
      for (const std::string &call : take_calls ())
        EXPECT_NE (call.rfind ("sync", 0), 0u) << call;
      conic_control_emit_all (CON_IC_STATUS_CONNECTED);
      ASSERT_TRUE (pump_until ([&] { return saw ("status 9"); }));
      EXPECT_EQ (requests_to (lyrics_path ()), before + 1);
      EXPECT_FALSE (saw ("status 7"));
      seen.clear ();
    }
  }
}

/* A failed request is made again 30 s later, at most three times per
 * track: the fourth failure arms nothing. A new track counts afresh, and
 * a request asked again that succeeds shows the lyrics. A pause stops the
 * pending retry (playing again fetches anyway). */
TEST_F (Lyrics, AFailedRequestIsAskedAgain)
{
  GSourceFunc retry_cb = nullptr;
  auto retry_timers = [&] {
    std::vector<ClockSource> found;
    for (const ClockSource &s : clock.timeouts ())
      if (s.data == controller && s.interval_ms == 30000 &&
          s.func != source_func (cantilo_controller_on_update_ads))
        found.push_back (s);
    return found;
  };
  server.set_reply (lyrics_path (), cantilo_test::http_response (500, "busy"));
  start_playing ();
  for (size_t attempt = 1; attempt <= 4; attempt++) {
    SCOPED_TRACE (attempt);
    ASSERT_TRUE (pump_until ([&] { return requests_to (lyrics_path ()) == attempt && saw ("status 4"); }));
    pump ();
    seen.clear ();
    std::vector<ClockSource> t = retry_timers ();
    if (attempt == 4) {
      EXPECT_TRUE (t.empty ());
      break;
    }
    ASSERT_EQ (t.size (), 1u);
    retry_cb = t[0].func;
    ASSERT_TRUE (clock.fire (retry_cb));
  }
  EXPECT_EQ (requests_to (lyrics_path ()), 4u);

  /* Another track counts afresh; its second request succeeds. */
  seen.clear ();
  play ("src::b");
  ASSERT_TRUE (pump_until ([&] { return requests_to (lyrics_path ()) == 5 && saw ("status 4"); }));
  pump ();
  ASSERT_EQ (retry_timers ().size (), 1u);
  pause_player ();
  EXPECT_TRUE (retry_timers ().empty ());
  seen.clear ();
  mafw_control_renderer_set_state (renderer, Playing);
  /* Resuming shows the failure at once and asks again; the retry is armed
   * only when that answer has failed too. */
  ASSERT_TRUE (pump_until ([&] {
    return requests_to (lyrics_path ()) == 6 && saw ("status 4") && retry_timers ().size () == 1;
  }));
  pump ();
  ASSERT_EQ (retry_timers ().size (), 1u);
  serve_lyrics (untimed_lines (4));
  ASSERT_TRUE (clock.fire (retry_cb));
  ASSERT_TRUE (pump_until ([&] { return saw ("unsync U0 0"); }));
  EXPECT_EQ (requests_to (lyrics_path ()), 7u);
  EXPECT_TRUE (retry_timers ().empty ());
}

/* A position answer for a track that is no longer playing places
 * nothing. */
/* A position answer that fails is asked again once; when that fails
 * too, the lyrics are placed from the start of the track instead of
 * leaving the prompt on show. */
TEST_F (Lyrics, AFailedPositionAnswerIsAskedAgainThenPlacedFromTheStart)
{
  serve_lyrics (synced_lines (4));
  mafw_control_source_set_track (source, "src::again", "Album", "Other Artist", "Again", 180);
  for (int failures : {1, 2}) {
    SCOPED_TRACE (failures);
    mafw_control_renderer_set_position (renderer, 4);
    for (int i = 0; i < failures; i++)
      mafw_control_renderer_fail_next_position (renderer, "no position");
    const guint before = position_requests ();
    if (failures == 1)
      start_playing ();
    else
      play ("src::again");
    ASSERT_TRUE (pump_until ([&] { return saw (failures == 1 ? "sync L1|L2" : "sync L0|L1"); }));
    EXPECT_EQ (position_requests (), before + 2);
    seen.clear ();
  }
}

TEST_F (Lyrics, PositionAnswerAfterTheTrackChanged)
{
  start_with (synced_lines (4), "sync L0|L1");
  serve_lyrics (untimed_lines (4));
  cantilo_controller_ask_song_position (controller);
  mafw_control_renderer_change_media (renderer, 0, "src::b");
  pump ();
  EXPECT_FALSE (saw ("sync L0|L1"));
  EXPECT_EQ (line_timer_ms (), 0u);
}

} // namespace
