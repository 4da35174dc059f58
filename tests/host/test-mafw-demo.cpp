/* The demo player of the media framework stand-in, on a manual clock: the
 * renderer's events for each control and at the end of each track, one
 * timeout per playing track, answers later from the main loop, playlist
 * files, and the player monitor of the module following it. */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <glib/gstdio.h>
#include <mafw-control.h>
#include <mafw-demo.h>

#include "cantilo-controller.h"
#include "log-recorder.h"
#include "mafw-agent.h"
#include "main-loop.h"

/* The one controller operation the player monitor calls: the position
 * answers it is handed, in milliseconds. */
static std::vector<gint> sync_times;

extern "C" gboolean
cantilo_controller_on_start_sync_lyrics (CantiloController *controller)
{
  sync_times.push_back (controller->song_time);
  return FALSE;
}

namespace {

const MafwDemoTrack TRACKS[] = {
    {"Harbour Lights", "Morning Tide", "Coastlines", 10},
    {"The Lanterns", "Paper Boats", nullptr, 20},
    {"Harbour Lights", "Last Ferry", "Coastlines", 30},
};

/* The renderer's signals, as "state N" and "media INDEX OBJECT-ID". */
void
on_state_changed (MafwRenderer *, gint state, gpointer data)
{
  static_cast<std::vector<std::string> *> (data)->push_back ("state " + std::to_string (state));
}

void
on_media_changed (MafwRenderer *, gint index, const gchar *object_id, gpointer data)
{
  static_cast<std::vector<std::string> *> (data)->push_back (
      "media " + std::to_string (index) + " " + (object_id ? object_id : "(null)"));
}

class DemoPlayer : public ::testing::Test {
protected:
  void SetUp () override
  {
    mafw_control_reset ();
    clock = mafw_demo_manual_clock_new ();
    player = mafw_demo_player_new (TRACKS, G_N_ELEMENTS (TRACKS), clock);
    ASSERT_NE (player, nullptr);
    MafwRenderer *renderer = mafw_demo_player_get_renderer (player);
    g_signal_connect (renderer, "state-changed", G_CALLBACK (on_state_changed), &events);
    g_signal_connect (renderer, "media-changed", G_CALLBACK (on_media_changed), &events);
  }

  void TearDown () override
  {
    mafw_demo_player_free (player);
    cantilo_test::run_main_loop_pending ();
    mafw_control_reset ();
    mafw_demo_manual_clock_free (clock);
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  }

  /* The events since the last call. */
  std::vector<std::string> take_events () { return std::exchange (events, {}); }

  guint armed () { return mafw_demo_manual_clock_get_armed (clock); }
  void advance (guint ms) { mafw_demo_manual_clock_advance (clock, ms); }

  cantilo_test::LogRecorder log;
  MafwDemoClock *clock = nullptr;
  MafwDemoPlayer *player = nullptr;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

/* Play, pause, resume and stop: the renderer's state events, the position
 * that runs only while playing, and one timeout exactly while playing. */
TEST_F (DemoPlayer, PlayPauseResumeStop)
{
  EXPECT_EQ (mafw_demo_player_get_state (player), Stopped);
  EXPECT_EQ (armed (), 0u);

  EXPECT_TRUE (mafw_demo_player_play (player));
  EXPECT_EQ (take_events (), (Events{"state 3", "state 1"}));
  EXPECT_EQ (armed (), 1u);
  EXPECT_FALSE (mafw_demo_player_play (player));
  EXPECT_EQ (take_events (), Events{});

  advance (2999);
  EXPECT_EQ (mafw_demo_player_get_position (player), 2);
  EXPECT_TRUE (mafw_demo_player_pause (player));
  EXPECT_EQ (take_events (), Events{"state 2"});
  EXPECT_EQ (armed (), 0u);
  advance (60000);
  EXPECT_EQ (mafw_demo_player_get_position (player), 2);
  EXPECT_FALSE (mafw_demo_player_pause (player));

  /* Resuming goes on from where the pause left, without a transition. */
  EXPECT_TRUE (mafw_demo_player_play (player));
  EXPECT_EQ (take_events (), Events{"state 1"});
  EXPECT_EQ (armed (), 1u);
  advance (1);
  EXPECT_EQ (mafw_demo_player_get_position (player), 3);

  EXPECT_TRUE (mafw_demo_player_stop (player));
  EXPECT_EQ (take_events (), Events{"state 0"});
  EXPECT_EQ (mafw_demo_player_get_position (player), 0);
  EXPECT_EQ (armed (), 0u);
  EXPECT_FALSE (mafw_demo_player_stop (player));
  EXPECT_FALSE (mafw_demo_player_pause (player));
  EXPECT_EQ (take_events (), Events{});

  /* A stop from paused is announced too. */
  mafw_demo_player_play (player);
  mafw_demo_player_pause (player);
  take_events ();
  EXPECT_TRUE (mafw_demo_player_stop (player));
  EXPECT_EQ (take_events (), Events{"state 0"});
}

/* At the end of a track the next one starts by itself, still playing and
 * with a timeout of its own; after the last one the player stops there. */
TEST_F (DemoPlayer, TracksEndOneAfterAnother)
{
  mafw_demo_player_play (player);
  take_events ();
  advance (9999);
  EXPECT_EQ (take_events (), Events{});
  advance (1);
  EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});
  EXPECT_EQ (mafw_demo_player_get_state (player), Playing);
  EXPECT_EQ (mafw_demo_player_get_current_index (player), 1u);
  EXPECT_EQ (mafw_demo_player_get_position (player), 0);
  EXPECT_EQ (armed (), 1u);

  /* One long step runs each end at its own time. */
  advance (20000 + 30000 + 5000);
  EXPECT_EQ (take_events (), (Events{"media 2 demosource::track/2", "state 0"}));
  EXPECT_EQ (mafw_demo_player_get_current_index (player), 2u);
  EXPECT_EQ (mafw_demo_player_get_position (player), 0);
  EXPECT_EQ (armed (), 0u);

  /* Playing again plays the last track from its start. */
  mafw_demo_player_play (player);
  EXPECT_EQ (take_events (), (Events{"state 3", "state 1"}));
  advance (29999);
  EXPECT_EQ (mafw_demo_player_get_position (player), 29);
}

/* Next and previous in each play state: "media-changed" only, the state
 * kept, the new track at 0, a timeout only while playing. */
TEST_F (DemoPlayer, NextAndPreviousKeepThePlayState)
{
  struct Case {
    const char *name;
    void (*enter) (MafwDemoPlayer *);
    MafwPlayState state;
    guint armed;
  };
  const Case cases[] = {
      {"stopped", [] (MafwDemoPlayer *) {}, Stopped, 0},
      {"playing", [] (MafwDemoPlayer *p) { mafw_demo_player_play (p); }, Playing,
       1},
      {"paused",
       [] (MafwDemoPlayer *p) {
         mafw_demo_player_play (p);
         mafw_demo_player_pause (p);
       },
       Paused, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    mafw_demo_player_stop (player);
    while (mafw_demo_player_previous (player)) {
    }
    c.enter (player);
    advance (4000);
    take_events ();

    EXPECT_TRUE (mafw_demo_player_next (player));
    EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});
    EXPECT_EQ (mafw_demo_player_get_state (player), c.state);
    EXPECT_EQ (mafw_demo_player_get_position (player), 0);
    EXPECT_EQ (armed (), c.armed);

    EXPECT_TRUE (mafw_demo_player_next (player));
    EXPECT_FALSE (mafw_demo_player_next (player));
    EXPECT_TRUE (mafw_demo_player_previous (player));
    EXPECT_EQ (take_events (),
               (Events{"media 2 demosource::track/2", "media 1 demosource::track/1"}));
    EXPECT_EQ (mafw_demo_player_get_current_index (player), 1u);
    EXPECT_EQ (mafw_demo_player_get_state (player), c.state);
  }
}

/* Previous on the first track rewinds it, announced like a seek; with
 * nothing to rewind it does nothing. */
TEST_F (DemoPlayer, PreviousOnTheFirstTrackRewinds)
{
  EXPECT_FALSE (mafw_demo_player_previous (player));
  mafw_demo_player_play (player);
  advance (6000);
  take_events ();
  EXPECT_TRUE (mafw_demo_player_previous (player));
  EXPECT_EQ (take_events (), Events{"media 0 demosource::track/0"});
  EXPECT_EQ (mafw_demo_player_get_position (player), 0);
  /* The track's end moved with it. */
  advance (9999);
  EXPECT_EQ (take_events (), Events{});
  advance (1);
  EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});
}

/* Seeking moves the position within the track and its end with it, and
 * while playing announces the same track again; the end itself comes
 * later, from the clock; a stopped player does not seek. */
TEST_F (DemoPlayer, SeekMovesTheEndOfTheTrack)
{
  EXPECT_FALSE (mafw_demo_player_seek (player, 5));
  mafw_demo_player_play (player);
  take_events ();

  EXPECT_TRUE (mafw_demo_player_seek (player, 7));
  EXPECT_EQ (take_events (), Events{"media 0 demosource::track/0"});
  EXPECT_EQ (mafw_demo_player_get_position (player), 7);
  EXPECT_EQ (armed (), 1u);
  advance (2999);
  EXPECT_EQ (take_events (), Events{});
  advance (1);
  EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});

  EXPECT_TRUE (mafw_demo_player_seek (player, -3));
  EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});
  EXPECT_EQ (mafw_demo_player_get_position (player), 0);

  /* Paused: the position moves, nothing is armed or announced. */
  mafw_demo_player_pause (player);
  take_events ();
  EXPECT_TRUE (mafw_demo_player_seek (player, 12));
  EXPECT_EQ (take_events (), Events{});
  EXPECT_EQ (mafw_demo_player_get_position (player), 12);
  EXPECT_EQ (armed (), 0u);

  /* Past the end: limited to the duration; the track ends from the clock,
   * not inside the call. */
  mafw_demo_player_play (player);
  take_events ();
  EXPECT_TRUE (mafw_demo_player_seek (player, 500));
  EXPECT_EQ (mafw_demo_player_get_position (player), 20);
  EXPECT_EQ (take_events (), Events{"media 1 demosource::track/1"});
  advance (0);
  EXPECT_EQ (take_events (), Events{"media 2 demosource::track/2"});
}

struct StatusAnswer {
  int calls = 0;
  guint index = 0;
  MafwPlayState state = Transitioning;
  std::string object_id;
  bool error = false;
};

void
on_status (MafwRenderer *, MafwPlaylist *, guint index, MafwPlayState state,
           const gchar *object_id, gpointer data, const GError *error)
{
  auto *answer = static_cast<StatusAnswer *> (data);
  answer->calls++;
  answer->index = index;
  answer->state = state;
  answer->object_id = object_id ? object_id : "(null)";
  answer->error = error != nullptr;
}

void
on_position (MafwRenderer *, gint position, gpointer data, const GError *error)
{
  *static_cast<gint *> (data) = error ? -2 : position;
}

/* A position answer while playing waits for the track to cross a whole
 * second, so that the second is true when it comes: at 4.3 s it is 5,
 * 700 ms later; within 20 ms past a second, or paused, it comes at once;
 * a control used meanwhile has it answered with the second then. */
TEST_F (DemoPlayer, PositionAnswersAreTrueWhenTheyArrive)
{
  MafwRenderer *renderer = mafw_demo_player_get_renderer (player);
  mafw_demo_player_play (player);
  const struct {
    guint at_ms;       /* into the track when asked */
    guint waits_ms;    /* until the answer */
    gint seconds;
  } cases[] = {{4300, 700, 5}, {5000, 0, 5}, {6020, 0, 6}, {6021, 979, 7}, {7999, 1, 8}};
  guint now = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.at_ms);
    advance (c.at_ms - now);
    now = c.at_ms;
    gint position = -1;
    mafw_renderer_get_position (renderer, on_position, &position);
    cantilo_test::run_main_loop_pending ();
    if (c.waits_ms > 0) {
      EXPECT_EQ (position, -1);
      advance (c.waits_ms - 1);
      cantilo_test::run_main_loop_pending ();
      EXPECT_EQ (position, -1);
      advance (1);
      now += c.waits_ms;
      cantilo_test::run_main_loop_pending ();
    }
    EXPECT_EQ (position, c.seconds);
  }

  /* Waiting, then a seek: answered with the new place. */
  advance (500);
  gint position = -1;
  mafw_renderer_get_position (renderer, on_position, &position);
  mafw_demo_player_seek (player, 3);
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (position, 3);
  /* Paused at 3.4 s: at once. */
  advance (400);
  mafw_demo_player_pause (player);
  position = -1;
  mafw_renderer_get_position (renderer, on_position, &position);
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (position, 3);
}

struct MetadataAnswer {
  int calls = 0;
  std::string object_id;
  std::vector<std::string> values; /* "key=value", in the order asked */
  std::string error;
};

void
on_metadata (MafwSource *, const gchar *object_id, GHashTable *metadata, gpointer data,
             const GError *error)
{
  auto *answer = static_cast<MetadataAnswer *> (data);
  answer->calls++;
  answer->object_id = object_id;
  answer->error = error ? error->message : "";
  for (const char *key : {"title", "artist", "album", "duration", "genre"}) {
    GValue *v = metadata ? mafw_metadata_first (metadata, key) : nullptr;
    if (v && G_VALUE_HOLDS_STRING (v))
      answer->values.push_back (std::string (key) + "=" + g_value_get_string (v));
    else if (v && G_VALUE_HOLDS_INT (v))
      answer->values.push_back (std::string (key) + "=" + std::to_string (g_value_get_int (v)));
  }
}

/* Status, position and metadata answers come later from the main loop,
 * with what held at the request. */
TEST_F (DemoPlayer, AnswersComeLaterWithTheStateAtTheRequest)
{
  MafwRenderer *renderer = mafw_demo_player_get_renderer (player);
  mafw_demo_player_next (player);
  mafw_demo_player_play (player);
  advance (4999);

  StatusAnswer status;
  gint position = -1;
  mafw_renderer_get_status (renderer, on_status, &status);
  mafw_renderer_get_position (renderer, on_position, &position);
  EXPECT_EQ (status.calls, 0);
  EXPECT_EQ (position, -1);
  mafw_demo_player_pause (player);
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (status.calls, 1);
  EXPECT_FALSE (status.error);
  EXPECT_EQ (status.index, 1u);
  EXPECT_EQ (status.state, Playing);
  EXPECT_EQ (status.object_id, "demosource::track/1");
  EXPECT_EQ (position, 4);

  /* Each track's object id names the source and answers the keys asked
   * for; a track without an album has no album key. */
  MafwSource *source = mafw_demo_player_get_source (player);
  for (guint i = 0; i < G_N_ELEMENTS (TRACKS); i++) {
    gchar *id = mafw_demo_player_get_object_id (player, i);
    gchar *uuid = nullptr;
    ASSERT_TRUE (mafw_source_split_objectid (id, &uuid, nullptr));
    EXPECT_STREQ (uuid, MAFW_DEMO_SOURCE_UUID);
    g_free (uuid);
    g_free (id);
  }
  const gchar *const four[] = {"title", "artist", "album", "duration", nullptr};
  const gchar *const two[] = {"duration", "genre", "title", nullptr};
  MetadataAnswer first, second, third, unknown;
  mafw_source_get_metadata (source, "demosource::track/0", four, on_metadata, &first);
  mafw_source_get_metadata (source, "demosource::track/1", four, on_metadata, &second);
  mafw_source_get_metadata (source, "demosource::track/2", two, on_metadata, &third);
  mafw_source_get_metadata (source, "demosource::track/3", four, on_metadata, &unknown);
  EXPECT_EQ (first.calls + second.calls + third.calls + unknown.calls, 0);
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (first.object_id, "demosource::track/0");
  EXPECT_EQ (first.values, (std::vector<std::string>{"title=Morning Tide",
                                                     "artist=Harbour Lights",
                                                     "album=Coastlines", "duration=10"}));
  EXPECT_EQ (second.values,
             (std::vector<std::string>{"title=Paper Boats", "artist=The Lanterns",
                                       "duration=20"}));
  EXPECT_EQ (third.values, (std::vector<std::string>{"title=Last Ferry", "duration=30"}));
  EXPECT_EQ (unknown.calls, 1);
  EXPECT_EQ (unknown.error, "No such item: demosource::track/3");
  EXPECT_TRUE (unknown.values.empty ());
}

/* A freed player leaves the registry, announced, and disarms its timeout;
 * a renderer still held elsewhere answers as stopped. */
TEST_F (DemoPlayer, FreeLeavesTheRegistry)
{
  ASSERT_TRUE (mafw_demo_player_add_to_registry (player));
  MafwRegistry *registry = mafw_registry_get_instance ();
  MafwRenderer *renderer = mafw_demo_player_get_renderer (player);
  EXPECT_EQ (g_list_length (mafw_registry_get_renderers (registry)), 1u);
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "gstrenderer"),
             MAFW_EXTENSION (renderer));
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "demosource"),
             MAFW_EXTENSION (mafw_demo_player_get_source (player)));

  /* A second player finds the names taken. */
  MafwDemoPlayer *other = mafw_demo_player_new (TRACKS, 1, clock);
  EXPECT_FALSE (mafw_demo_player_add_to_registry (other));
  mafw_demo_player_free (other);
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "gstrenderer"),
             MAFW_EXTENSION (renderer));

  int removed = 0;
  g_signal_connect_swapped (registry, "renderer_removed", G_CALLBACK (+[] (int *n) { ++*n; }),
                            &removed);
  g_object_ref (renderer);
  mafw_demo_player_play (player);
  mafw_demo_player_free (player);
  player = nullptr;
  EXPECT_EQ (removed, 1);
  EXPECT_EQ (mafw_registry_get_renderers (registry), nullptr);
  EXPECT_EQ (mafw_registry_get_sources (registry), nullptr);
  EXPECT_EQ (armed (), 0u);

  StatusAnswer status;
  mafw_renderer_get_status (renderer, on_status, &status);
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (status.state, Stopped);
  EXPECT_EQ (status.object_id, "(null)");
  g_signal_handlers_disconnect_by_data (registry, &removed);
  g_object_unref (renderer);
}

/* Caller mistakes are refused with a warning. */
TEST_F (DemoPlayer, RefusesTracksWithoutArtistTitleOrDuration)
{
  const MafwDemoTrack bad[] = {
      {nullptr, "Title", nullptr, 10},
      {"Artist", nullptr, nullptr, 10},
      {"Artist", "Title", nullptr, 0},
  };
  for (const MafwDemoTrack &track : bad)
    EXPECT_EQ (mafw_demo_player_new (&track, 1, clock), nullptr);
  EXPECT_EQ (mafw_demo_player_new (TRACKS, 0, clock), nullptr);
  std::vector<std::string> expected (
      3, cantilo_test::LogRecorder::assertion ("mafw_demo_player_new", "valid_track (tracks[i])"));
  expected.push_back (cantilo_test::LogRecorder::assertion ("mafw_demo_player_new",
                                                            "tracks != NULL && n_tracks > 0"));
  EXPECT_EQ (log.messages (), expected);
  log.clear ();
}

/* Playlist files. */
class Playlist : public ::testing::Test {
protected:
  void SetUp () override
  {
    dir = g_dir_make_tmp ("cantilo-playlist-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
  }
  void TearDown () override
  {
    g_remove (path ().c_str ());
    g_rmdir (dir);
    g_free (dir);
  }
  std::string path () const { return std::string (dir) + "/playlist.tsv"; }
  MafwDemoPlayer *load (const std::string &text, GError **error)
  {
    g_file_set_contents (path ().c_str (), text.c_str (), gssize (text.size ()), nullptr);
    return mafw_demo_player_new_from_file (path ().c_str (), nullptr, error);
  }

  gchar *dir = nullptr;
};

TEST_F (Playlist, ReadsTracksSkippingHeaderCommentsAndBlankLines)
{
  GError *error = nullptr;
  MafwDemoPlayer *player =
      load ("artist\ttitle\talbum\tduration_seconds\r\n"
            "# a comment\n"
            "\n"
            "  \t# an indented comment\n"
            "Harbour Lights\tMorning Tide\tCoastlines\t184\r\n"
            "  The Lanterns \t Paper Boats\t\t 95\n",
            &error);
  ASSERT_NE (player, nullptr) << error->message;
  ASSERT_EQ (mafw_demo_player_get_n_tracks (player), 2u);
  const MafwDemoTrack *a = mafw_demo_player_get_track (player, 0);
  const MafwDemoTrack *b = mafw_demo_player_get_track (player, 1);
  EXPECT_STREQ (a->artist, "Harbour Lights");
  EXPECT_STREQ (a->title, "Morning Tide");
  EXPECT_STREQ (a->album, "Coastlines");
  EXPECT_EQ (a->duration, 184);
  EXPECT_STREQ (b->artist, "The Lanterns");
  EXPECT_STREQ (b->title, "Paper Boats");
  EXPECT_EQ (b->album, nullptr);
  EXPECT_EQ (b->duration, 95);
  EXPECT_EQ (mafw_demo_player_get_track (player, 2), nullptr);
  mafw_demo_player_free (player);
}

TEST_F (Playlist, RefusesWhatIsNotAPlaylist)
{
  struct Case {
    const char *text;
    gint code;
    const char *message; /* after the path */
  };
  const Case cases[] = {
      {"Artist\tTitle\tAlbum\n", MAFW_DEMO_ERROR_PARSE,
       "line 1: 3 columns instead of 4 (artist, title, album, duration_seconds)"},
      {"A\tT\tB\t10\nA\tT\tB\t10\textra\n", MAFW_DEMO_ERROR_PARSE,
       "line 2: 5 columns instead of 4 (artist, title, album, duration_seconds)"},
      {"A\tT\tB\t0\n", MAFW_DEMO_ERROR_PARSE,
       "line 1: the duration \"0\" is not a whole number of seconds above 0"},
      {"A\tT\tB\t3:05\n", MAFW_DEMO_ERROR_PARSE,
       "line 1: the duration \"3:05\" is not a whole number of seconds above 0"},
      {"# c\nA\t\tB\t10\n", MAFW_DEMO_ERROR_PARSE, "line 2: a track needs an artist and a title"},
      /* Column names are a header only on the first line. */
      {"A\tT\tB\t10\nartist\ttitle\talbum\tduration_seconds\n", MAFW_DEMO_ERROR_PARSE,
       "line 2: the duration \"duration_seconds\" is not a whole number of seconds above 0"},
      {"artist\ttitle\talbum\tduration_seconds\n# nothing else\n", MAFW_DEMO_ERROR_EMPTY,
       "no tracks"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.text);
    GError *error = nullptr;
    EXPECT_EQ (load (c.text, &error), nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_TRUE (g_error_matches (error, MAFW_DEMO_ERROR, c.code));
    EXPECT_EQ (error->message, path () + ": " + c.message);
    g_error_free (error);
  }

  GError *error = nullptr;
  EXPECT_EQ (load ("A\tT\t\xff\t10\n", &error), nullptr);
  EXPECT_TRUE (g_error_matches (error, MAFW_DEMO_ERROR, MAFW_DEMO_ERROR_PARSE));
  g_clear_error (&error);

  EXPECT_EQ (mafw_demo_player_new_from_file ((path () + ".missing").c_str (), nullptr, &error),
             nullptr);
  EXPECT_TRUE (g_error_matches (error, G_FILE_ERROR, G_FILE_ERROR_NOENT));
  g_clear_error (&error);
}

/* The module's player monitor following the demo player: the reports the
 * controller gets for a run through the playlist. */
struct Reports {
  std::vector<std::string> lines;
};

void
on_report (int status, MetaData *meta, gpointer data, MafwItem *)
{
  std::string line = std::to_string (status);
  if (meta)
    line += std::string (" ") + (meta->artist ? meta->artist : "(null)") + " - " +
            (meta->title ? meta->title : "(null)") + " / " +
            (meta->album ? meta->album : "(null)") + " " + std::to_string (meta->duration);
  static_cast<Reports *> (data)->lines.push_back (line);
}

TEST_F (DemoPlayer, TheMonitorFollowsIt)
{
  ASSERT_TRUE (mafw_demo_player_add_to_registry (player));
  Reports reports;
  MafwAgent *agent = mafw_agent_new ();
  ASSERT_TRUE (mafw_agent_init (agent, on_report, &reports));
  cantilo_test::run_main_loop_pending ();
  EXPECT_TRUE (reports.lines.empty ());

  auto step = [&] () {
    cantilo_test::run_main_loop_pending ();
    return std::exchange (reports.lines, {});
  };
  using Lines = std::vector<std::string>;
  mafw_demo_player_play (player);
  EXPECT_EQ (step (), Lines{"1 Harbour Lights - Morning Tide / Coastlines 10"});

  /* The position a synced song asks for, in milliseconds of the whole
   * second the track reaches next. */
  CantiloController controller{};
  sync_times.clear ();
  advance (3500);
  EXPECT_TRUE (mafw_agent_get_current_position (agent, &controller));
  step ();
  EXPECT_TRUE (sync_times.empty ());
  advance (500);
  step ();
  EXPECT_EQ (sync_times, std::vector<gint>{4000});
  g_rw_lock_clear (&controller.song_lock);

  mafw_demo_player_next (player);
  EXPECT_EQ (step (), Lines{"1 The Lanterns - Paper Boats / (null) 20"});
  mafw_demo_player_pause (player);
  EXPECT_EQ (step (), Lines{"2"});
  mafw_demo_player_play (player);
  EXPECT_EQ (step (), Lines{"1 The Lanterns - Paper Boats / (null) 20"});
  advance (20000);
  EXPECT_EQ (step (), Lines{"1 Harbour Lights - Last Ferry / Coastlines 30"});
  advance (30000);
  EXPECT_EQ (step (), Lines{"0"});
  mafw_agent_free (agent);
}

} // namespace
