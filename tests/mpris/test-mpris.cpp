/* The MPRIS2 bridge of the media framework stand-in, on the session bus of
 * the tests with players of our own: which player it follows, what its
 * renderer announces, the object ids of tracks, the metadata and the
 * whole-second positions it answers with, seeks, a player that goes away
 * or never signals, and the module's player monitor following it. */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <mafw-control.h>
#include <mafw-mpris.h>

#include "cantilo-controller.h"
#include "controller-double.h"
#include "fake-player.h"
#include "log-recorder.h"
#include "mafw-agent.h"
#include "main-loop.h"

namespace {

using mpris_test::FakePlayer;
using mpris_test::FakeTrack;
using Events = std::vector<std::string>;

const gint64 S = G_USEC_PER_SEC;

const FakeTrack HARBOUR = {"/org/fake/track/1", "Morning Tide", {"Harbour Lights"}, "Coastlines",
                           83 * S + 900000};
const FakeTrack LANTERNS = {"/org/fake/track/2", "Paper Boats", {"The Lanterns", "Ada Moor"}, "",
                            20 * S};

void
on_state_changed (MafwRenderer *, gint state, gpointer data)
{
  static_cast<Events *> (data)->push_back ("state " + std::to_string (state));
}

void
on_media_changed (MafwRenderer *, gint index, const gchar *object_id, gpointer data)
{
  static_cast<Events *> (data)->push_back ("media " + std::to_string (index) + " " +
                                           (object_id ? object_id : "(null)"));
}

struct Status {
  bool answered = false;
  MafwPlayState state = Stopped;
  std::string object_id;
};

struct Position {
  bool answered = false;
  gint seconds = -1;
  std::string error;
};

/* A metadata answer as "key=value" pairs in the order asked, "(none)" for
 * a key left out; or the error. */
struct Metadata {
  bool answered = false;
  std::string text;
};

const gchar *const KEYS[] = {"title", "artist", "album", "duration", nullptr};

class Bridge : public ::testing::Test {
protected:
  void SetUp () override
  {
    mafw_control_reset ();
    gchar *address = g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE (address, nullptr) << "the tests need a session bus (dbus-run-session)";
    g_free (address);
  }

  void TearDown () override
  {
    players.clear ();
    mafw_mpris_bridge_free (bridge);
    cantilo_test::run_main_loop_pending ();
    mafw_control_reset ();
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  }

  void start (const char *pinned = nullptr)
  {
    GError *error = nullptr;
    bridge = mafw_mpris_bridge_new (nullptr, pinned, &error);
    ASSERT_NE (bridge, nullptr) << error->message;
    ASSERT_TRUE (mafw_mpris_bridge_add_to_registry (bridge));
    renderer = mafw_mpris_bridge_get_renderer (bridge);
    g_signal_connect (renderer, "state-changed", G_CALLBACK (on_state_changed), &events);
    g_signal_connect (renderer, "media-changed", G_CALLBACK (on_media_changed), &events);
  }

  /* A player of its own on the bus, on track, in status. */
  FakePlayer *add_player (const std::string &name, const FakeTrack &track,
                          const std::string &status, bool signals = true)
  {
    players.push_back (std::make_unique<FakePlayer> (name, signals));
    FakePlayer *p = players.back ().get ();
    EXPECT_TRUE (p->ok ());
    p->set_track (track);
    p->set_status (status);
    return p;
  }

  bool wait (const std::function<bool ()> &done, int ms = 5000)
  {
    return cantilo_test::run_main_loop_until (done, ms);
  }

  /* Waits until the renderer presents state (and follows name when given). */
  bool wait_presenting (MafwPlayState state, const char *name = nullptr)
  {
    return wait ([&] {
      return mafw_mpris_bridge_get_state (bridge) == state &&
             (!name || g_strcmp0 (mafw_mpris_bridge_get_player (bridge), name) == 0);
    });
  }

  /* The renderer's events once n of them have come. */
  Events take_events (size_t n)
  {
    wait ([&] { return events.size () >= n; });
    return std::exchange (events, {});
  }

  /* Lets what is on its way over the bus arrive. */
  void settle () { wait ([] { return false; }, 300); }

  Status status ()
  {
    Status s;
    mafw_renderer_get_status (
        renderer,
        [] (MafwRenderer *, MafwPlaylist *, guint, MafwPlayState state, const gchar *id,
            gpointer data, const GError *) {
          auto *s = static_cast<Status *> (data);
          s->answered = true;
          s->state = state;
          s->object_id = id ? id : "(null)";
        },
        &s);
    EXPECT_FALSE (s.answered) << "answered inside the call";
    wait ([&] { return s.answered; });
    return s;
  }

  Position position ()
  {
    Position p;
    mafw_renderer_get_position (
        renderer,
        [] (MafwRenderer *, gint seconds, gpointer data, const GError *error) {
          auto *p = static_cast<Position *> (data);
          p->answered = true;
          p->seconds = seconds;
          p->error = error ? error->message : "";
        },
        &p);
    EXPECT_FALSE (p.answered) << "answered inside the call";
    wait ([&] { return p.answered; });
    return p;
  }

  Metadata metadata (const std::string &object_id)
  {
    Metadata m;
    mafw_source_get_metadata (
        mafw_mpris_bridge_get_source (bridge), object_id.c_str (), KEYS,
        [] (MafwSource *, const gchar *, GHashTable *table, gpointer data, const GError *error) {
          auto *m = static_cast<Metadata *> (data);
          m->answered = true;
          if (error) {
            m->text = std::string ("error ") + error->message;
            return;
          }
          for (const gchar *const *key = KEYS; *key; key++) {
            GValue *v = mafw_metadata_first (table, *key);
            std::string value = !v ? "(none)"
                                : G_VALUE_HOLDS_INT (v) ? std::to_string (g_value_get_int (v))
                                                        : g_value_get_string (v);
            m->text += (m->text.empty () ? "" : " | ") + std::string (*key) + "=" + value;
          }
        },
        &m);
    EXPECT_FALSE (m.answered) << "answered inside the call";
    wait ([&] { return m.answered; });
    return m;
  }

  std::string object_id ()
  {
    const gchar *id = mafw_mpris_bridge_get_object_id (bridge);
    return id ? id : "(null)";
  }

  cantilo_test::LogRecorder log;
  std::vector<std::unique_ptr<FakePlayer>> players;
  MafwMprisBridge *bridge = nullptr;
  MafwRenderer *renderer = nullptr;
  Events events;
};

/* A player that appears while playing is followed at once; pause, resume
 * and stop are the renderer's state events, with no media event between;
 * status answers carry the state and track, metadata answers the track's
 * four keys. */
TEST_F (Bridge, FollowsAPlayerThatAppearsWhilePlaying)
{
  start ();
  FakePlayer *p = add_player ("harbour", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.harbour"));
  std::string id = object_id ();
  EXPECT_TRUE (g_str_has_prefix (id.c_str (), "mprissource::track/")) << id;
  EXPECT_EQ (take_events (2), (Events{"state 1", "media 0 " + id}));
  Status s = status ();
  EXPECT_EQ (s.state, Playing);
  EXPECT_EQ (s.object_id, id);
  EXPECT_EQ (metadata (id).text,
             "title=Morning Tide | artist=Harbour Lights | album=Coastlines | duration=83");

  p->set_status ("Paused");
  EXPECT_EQ (take_events (1), Events{"state 2"});
  p->set_status ("Playing");
  EXPECT_EQ (take_events (1), Events{"state 1"});
  p->set_status ("Stopped");
  EXPECT_EQ (take_events (1), Events{"state 0"});
  EXPECT_EQ (status ().state, Stopped);
  EXPECT_EQ (object_id (), id);
  settle ();
  EXPECT_TRUE (events.empty ());
}

/* A player already on the bus when the bridge starts, and several
 * artists joined; a key the player leaves out is left out of the answer;
 * an object id the source never saw is an error. */
TEST_F (Bridge, MetadataOfAPlayerFoundAtStart)
{
  add_player ("lanterns", LANTERNS, "Paused");
  start ();
  ASSERT_TRUE (wait_presenting (Paused, "org.mpris.MediaPlayer2.lanterns"));
  EXPECT_EQ (metadata (object_id ()).text,
             "title=Paper Boats | artist=The Lanterns, Ada Moor | album=(none) | duration=20");
  EXPECT_EQ (metadata ("mprissource::track/0000").text,
             "error No such item: mprissource::track/0000");
}

/* The object id of a track: a new one for another track whether or not
 * the player gives it a new trackid, the same one when the same track is
 * announced again, with or without a trackid. */
TEST_F (Bridge, ObjectIdsFollowTheTrackNotTheTrackId)
{
  start ();
  FakePlayer *p = add_player ("ids", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  take_events (2);
  std::string first = object_id ();

  FakeTrack reused = LANTERNS;
  reused.trackid = HARBOUR.trackid; /* a player that reuses its trackid */
  FakeTrack no_id = HARBOUR;
  no_id.trackid = "";
  FakeTrack no_id_other = LANTERNS;
  no_id_other.trackid = "";
  const struct {
    const char *what;
    FakeTrack track;
    bool new_id;
    const char *metadata;
  } cases[] = {
      {"a new trackid", LANTERNS, true,
       "title=Paper Boats | artist=The Lanterns, Ada Moor | album=(none) | duration=20"},
      {"the same track again", LANTERNS, false, nullptr},
      {"the trackid reused", reused, true,
       "title=Paper Boats | artist=The Lanterns, Ada Moor | album=(none) | duration=20"},
      {"no trackid", no_id, true,
       "title=Morning Tide | artist=Harbour Lights | album=Coastlines | duration=83"},
      {"no trackid, the same track", no_id, false, nullptr},
      {"no trackid, another track", no_id_other, true,
       "title=Paper Boats | artist=The Lanterns, Ada Moor | album=(none) | duration=20"},
  };
  std::vector<std::string> ids{first};
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    std::string before = object_id ();
    p->set_track (c.track);
    if (!c.new_id) {
      settle ();
      EXPECT_TRUE (events.empty ());
      EXPECT_EQ (object_id (), before);
      continue;
    }
    Events e = take_events (1);
    std::string now = object_id ();
    EXPECT_EQ (e, Events{"media 0 " + now});
    for (const std::string &old : ids)
      EXPECT_NE (now, old);
    ids.push_back (now);
    EXPECT_EQ (metadata (now).text, c.metadata);
  }
  /* A track seen earlier keeps its id. */
  p->set_track (HARBOUR);
  EXPECT_EQ (take_events (1), Events{"media 0 " + first});
}

/* Positions are read fresh from the player at each request and answered
 * in whole seconds. */
TEST_F (Bridge, PositionsAreReadFreshInWholeSeconds)
{
  start ();
  FakePlayer *p = add_player ("clock", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  p->set_clock_runs (false);
  const struct {
    gint64 at_us;
    gint seconds;
  } cases[] = {{0, 0}, {400000, 0}, {999999, 0}, {42 * S, 42}, {83 * S + 900000, 83}};
  for (const auto &c : cases) {
    SCOPED_TRACE (c.at_us);
    p->seek_to (c.at_us, false);
    p->calls.clear ();
    Position answer = position ();
    EXPECT_EQ (answer.error, "");
    EXPECT_EQ (answer.seconds, c.seconds);
    EXPECT_EQ (p->calls, std::vector<std::string>{"read Position"});
  }
}

/* A seek while playing announces the same track again (a follower then
 * takes it up afresh and asks for the position), whether the player
 * signals it with Seeked or only shows a jump in an announced Position;
 * a position that runs on as expected, and a seek while paused, announce
 * nothing. */
TEST_F (Bridge, SeeksAnnounceTheTrackAgain)
{
  start ();
  FakePlayer *p = add_player ("seeker", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  take_events (2);
  std::string id = object_id ();

  p->seek_to (40 * S);
  EXPECT_EQ (take_events (1), Events{"media 0 " + id});
  EXPECT_EQ (position ().seconds, 40);

  p->announce_position ();
  settle ();
  EXPECT_TRUE (events.empty ());
  p->seek_to (10 * S, false);
  p->announce_position ();
  EXPECT_EQ (take_events (1), Events{"media 0 " + id});

  p->set_status ("Paused");
  EXPECT_EQ (take_events (1), Events{"state 2"});
  p->seek_to (60 * S);
  settle ();
  EXPECT_TRUE (events.empty ());
}

/* A player that goes away mid-song is a stop and leaves no track; with no
 * player followed, position requests are answered with an error. */
TEST_F (Bridge, APlayerThatVanishesIsAStop)
{
  start ();
  FakePlayer *p = add_player ("brief", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  take_events (2);
  p->vanish ();
  EXPECT_EQ (take_events (2), (Events{"state 0", "media -1 (null)"}));
  EXPECT_EQ (mafw_mpris_bridge_get_player (bridge), nullptr);
  Status s = status ();
  EXPECT_EQ (s.state, Stopped);
  EXPECT_EQ (s.object_id, "(null)");
  EXPECT_EQ (position ().error, "No player is followed");
}

/* Two players: the playing one is followed; when it pauses it is kept
 * until the other plays; when it goes away the other is taken. A pinned
 * player is the only one followed. */
TEST_F (Bridge, TwoPlayersThePlayingOneIsFollowed)
{
  start ();
  FakePlayer *a = add_player ("alpha", HARBOUR, "Paused");
  ASSERT_TRUE (wait_presenting (Paused, "org.mpris.MediaPlayer2.alpha"));
  FakePlayer *b = add_player ("beta", LANTERNS, "Playing");
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.beta"));
  EXPECT_EQ (mafw_mpris_bridge_get_title (bridge), std::string ("Paper Boats"));

  b->set_status ("Paused");
  ASSERT_TRUE (wait_presenting (Paused));
  a->set_status ("Playing");
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.alpha"));
  EXPECT_EQ (mafw_mpris_bridge_get_title (bridge), std::string ("Morning Tide"));
  /* While alpha plays, beta playing too does not take it over. */
  b->set_status ("Playing");
  settle ();
  EXPECT_STREQ (mafw_mpris_bridge_get_player (bridge), "org.mpris.MediaPlayer2.alpha");
  events.clear ();
  a->vanish ();
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.beta"));
  std::string beta_id = object_id ();
  /* Straight on to beta's track, still playing. */
  EXPECT_EQ (take_events (1), Events{"media 0 " + beta_id});
}

TEST_F (Bridge, APinnedPlayerIsTheOnlyOneFollowed)
{
  start ("alpha");
  FakePlayer *b = add_player ("beta", LANTERNS, "Playing");
  FakePlayer *other = add_player ("alphabet", LANTERNS, "Playing");
  FakePlayer *a = add_player ("alpha.instance42", HARBOUR, "Paused");
  ASSERT_TRUE (
      wait_presenting (Paused, "org.mpris.MediaPlayer2.alpha.instance42"));
  a->set_status ("Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  a->vanish ();
  ASSERT_TRUE (wait ([&] { return mafw_mpris_bridge_get_player (bridge) == nullptr; }));
  EXPECT_EQ (mafw_mpris_bridge_get_state (bridge), Stopped);
  EXPECT_TRUE (b->ok () && other->ok ());
}

/* A player that never signals is still followed: its status and track
 * are polled. A player that signals is not polled once it has. */
TEST_F (Bridge, APlayerThatNeverSignalsIsPolled)
{
  start ();
  FakePlayer *quiet = add_player ("quiet", HARBOUR, "Playing", false);
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.quiet"));
  std::string first = object_id ();
  quiet->set_track (LANTERNS);
  ASSERT_TRUE (wait ([&] { return object_id () != first; }));
  EXPECT_EQ (mafw_mpris_bridge_get_title (bridge), std::string ("Paper Boats"));
  quiet->set_status ("Paused");
  ASSERT_TRUE (wait_presenting (Paused));

  FakePlayer *loud = add_player ("loud", HARBOUR, "Paused");
  ASSERT_TRUE (wait ([&] { return !loud->calls.empty (); }));
  loud->set_status ("Stopped"); /* its first signal */
  settle ();
  loud->calls.clear ();
  wait ([] { return false; }, 2500);
  EXPECT_TRUE (loud->calls.empty ());
}

/* Reports of the module's player monitor following a player through the
 * bridge, as "STATUS artist - title / album duration". */
void
on_report (int status, MetaData *meta, gpointer data, MafwItem *)
{
  std::string line = std::to_string (status);
  if (meta)
    line += std::string (" ") + (meta->artist ? meta->artist : "(null)") + " - " +
            (meta->title ? meta->title : "(null)") + " / " +
            (meta->album ? meta->album : "(null)") + " " + std::to_string (meta->duration);
  static_cast<std::vector<std::string> *> (data)->push_back (line);
}

TEST_F (Bridge, TheMonitorFollowsAPlayerThroughIt)
{
  start ();
  std::vector<std::string> reports;
  MafwAgent *agent = mafw_agent_new ();
  ASSERT_TRUE (mafw_agent_init (agent, on_report, &reports));
  auto next_report = [&] () {
    wait ([&] { return !reports.empty (); });
    std::string r = reports.empty () ? "(none)" : reports.front ();
    if (!reports.empty ())
      reports.erase (reports.begin ());
    return r;
  };

  FakePlayer *p = add_player ("monitored", HARBOUR, "Playing");
  EXPECT_EQ (next_report (), "1 Harbour Lights - Morning Tide / Coastlines 83");

  /* The position, in milliseconds of whole seconds, as the lyrics take it. */
  p->set_clock_runs (false);
  p->seek_to (12 * S + 700000, false);
  CantiloController controller{};
  player_test::sync_calls ().clear ();
  EXPECT_TRUE (mafw_agent_get_current_position (agent, &controller));
  ASSERT_TRUE (wait ([] { return !player_test::sync_calls ().empty (); }));
  EXPECT_EQ (player_test::sync_calls ()[0].song_time, 12000);

  /* A seek: the same track reported again, so the lyrics are placed anew. */
  p->seek_to (30 * S);
  EXPECT_EQ (next_report (), "1 Harbour Lights - Morning Tide / Coastlines 83");
  player_test::sync_calls ().clear ();
  EXPECT_TRUE (mafw_agent_get_current_position (agent, &controller));
  ASSERT_TRUE (wait ([] { return !player_test::sync_calls ().empty (); }));
  EXPECT_EQ (player_test::sync_calls ()[0].song_time, 30000);
  g_rw_lock_clear (&controller.song_lock);

  p->set_track (LANTERNS);
  EXPECT_EQ (next_report (), "1 The Lanterns, Ada Moor - Paper Boats / (null) 20");
  p->set_status ("Paused");
  EXPECT_EQ (next_report (), "2");
  p->set_status ("Playing");
  EXPECT_EQ (next_report (), "1 The Lanterns, Ada Moor - Paper Boats / (null) 20");
  p->vanish ();
  EXPECT_EQ (next_report (), "0");
  settle ();
  EXPECT_TRUE (reports.empty ()) << reports.front ();
  mafw_agent_free (agent);
}

} // namespace
