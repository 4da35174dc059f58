/* The MPRIS2 bridge of the media framework stand-in, on the session bus of
 * the tests with players of our own: which player it follows, what its
 * renderer announces, the object ids of tracks, the metadata and the
 * whole-second positions it answers with, seeks, a player that goes away
 * or never signals, and the module's player monitor following it. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <mafw-control.h>
#include <mafw-demo.h>
#include <mafw-mpris.h>

#include "cantilo-controller.h"
#include "controller-double.h"
#include "fake-player.h"
#include "log-recorder.h"
#include "mafw-agent.h"
#include "main-loop.h"

namespace mpris_test {

/* Test names carry the behaviour; its bytes say nothing. */
void
PrintTo (const Behaviour &b, std::ostream *os)
{
  *os << b.what;
}

} // namespace mpris_test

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
    if (clock)
      mafw_demo_manual_clock_free (clock);
    EXPECT_TRUE (log.messages ().empty ()) << log.messages ().front ();
  }

  /* The bridge and the players after this call run on a manual clock. */
  void use_manual_clock () { clock = mafw_demo_manual_clock_new (); }

  guint armed () { return mafw_demo_manual_clock_get_armed (clock); }

  /* Moves the manual clock on by ms, a millisecond at a time, dispatching
   * what is ready after each; when a timeout ran, what it sent over the
   * bus is let arrive before the clock moves on. */
  void advance (guint ms)
  {
    for (guint i = 0; i < ms; i++) {
      guint before = armed ();
      mafw_demo_manual_clock_advance (clock, 1);
      if (armed () < before)
        settle (40);
      else
        cantilo_test::run_main_loop_pending ();
    }
  }

  void start (const char *pinned = nullptr)
  {
    GError *error = nullptr;
    bridge = mafw_mpris_bridge_new (nullptr, pinned, &error);
    ASSERT_NE (bridge, nullptr) << error->message;
    mafw_mpris_bridge_set_clock (bridge, clock);
    ASSERT_TRUE (mafw_mpris_bridge_add_to_registry (bridge));
    renderer = mafw_mpris_bridge_get_renderer (bridge);
    g_signal_connect (renderer, "state-changed", G_CALLBACK (on_state_changed), &events);
    g_signal_connect (renderer, "media-changed", G_CALLBACK (on_media_changed), &events);
  }

  /* A player of its own on the bus, on track, in status. */
  FakePlayer *add_player (const std::string &name, const FakeTrack &track,
                          const std::string &status, bool signals = true,
                          const mpris_test::Behaviour &behaviour = mpris_test::Behaviour ())
  {
    players.push_back (std::make_unique<FakePlayer> (name, signals, behaviour, clock));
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
  void settle (int ms = 300) { wait ([] { return false; }, ms); }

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

  /* Sends a position request whose answer goes into *into. */
  void ask_position (Position *into)
  {
    mafw_renderer_get_position (
        renderer,
        [] (MafwRenderer *, gint seconds, gpointer data, const GError *error) {
          auto *p = static_cast<Position *> (data);
          p->answered = true;
          p->seconds = seconds;
          p->error = error ? error->message : "";
        },
        into);
    EXPECT_FALSE (into->answered) << "answered inside the call";
  }

  Position position ()
  {
    Position p;
    ask_position (&p);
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
  MafwDemoClock *clock = nullptr;
  std::vector<std::unique_ptr<FakePlayer>> players;
  MafwMprisBridge *bridge = nullptr;
  MafwRenderer *renderer = nullptr;
  Events events;
  Position late_position;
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
 * the player gives it a new trackid, also when only one of its fields
 * changes; the same one when the same track is announced again, with or
 * without a trackid. */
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
  /* One field changed at a time from the first track, its trackid kept,
   * then without one. */
  auto with = [] (FakeTrack t, const std::function<void (FakeTrack &)> &change) {
    change (t);
    return t;
  };
  const FakeTrack title = with (HARBOUR, [] (FakeTrack &t) { t.title = "Evening Tide"; });
  const FakeTrack artist = with (title, [] (FakeTrack &t) { t.artists = {"Harbour Nights"}; });
  const FakeTrack album = with (artist, [] (FakeTrack &t) { t.album = "Inlands"; });
  const FakeTrack length = with (album, [] (FakeTrack &t) { t.length_us += S; });
  const FakeTrack title_no_id = with (no_id, [] (FakeTrack &t) { t.title = "Evening Tide"; });
  const FakeTrack artist_no_id =
      with (title_no_id, [] (FakeTrack &t) { t.artists = {"Harbour Nights"}; });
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
      {"only the title", title, true,
       "title=Evening Tide | artist=Harbour Lights | album=Coastlines | duration=83"},
      {"only the artist", artist, true,
       "title=Evening Tide | artist=Harbour Nights | album=Coastlines | duration=83"},
      {"only the album", album, true,
       "title=Evening Tide | artist=Harbour Nights | album=Inlands | duration=83"},
      {"only the length", length, true,
       "title=Evening Tide | artist=Harbour Nights | album=Inlands | duration=84"},
      {"no trackid, only the title", title_no_id, true,
       "title=Evening Tide | artist=Harbour Lights | album=Coastlines | duration=83"},
      {"no trackid, only the artist", artist_no_id, true,
       "title=Evening Tide | artist=Harbour Nights | album=Coastlines | duration=83"},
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
  p->set_track (LANTERNS);
  EXPECT_EQ (take_events (1), Events{"media 0 " + ids[1]});
}

/* A position answer is in whole seconds, and that second is true when it
 * arrives: paused, at once from one read; while the track plays, after a
 * few reads of its Position (a handful; whole seconds take a few more),
 * at the moment the player's clock crosses a second. A player whose
 * Position comes in whole seconds is placed within its second too. */
TEST_F (Bridge, PositionAnswersAreTrueWhenTheyArrive)
{
  use_manual_clock ();
  start ();
  mpris_test::Behaviour whole;
  whole.whole_seconds = true;
  const struct {
    const char *what;
    bool whole_seconds;
    gint64 to_us;   /* sought to, while paused */
    guint plays_ms; /* then played this long before the question */
    size_t reads;   /* at most this many reads of Position */
  } cases[] = {
      {"paused, 40.7 s: at once", false, 40 * S + 700000, 0, 1},
      {"playing at 12.3 s", false, 12 * S, 300, 4},
      {"playing 10 ms past 5 s", false, 5 * S, 10, 4},
      {"playing 30 ms past 5 s", false, 5 * S, 30, 4},
      {"whole seconds, playing at 8.6 s", true, 7 * S, 1600, 16},
      {"whole seconds, at 3.25 s", true, 2 * S, 1250, 16},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    players.clear ();
    FakePlayer *p = add_player ("clock" + std::to_string (n++), HARBOUR, "Paused", true,
                                c.whole_seconds ? whole : mpris_test::Behaviour ());
    ASSERT_TRUE (wait_presenting (Paused, p->bus_name ().c_str ()));
    /* A player of whole seconds is placed by its Seeked; of the other,
     * the seek is not announced: the answer must read it. */
    p->seek_to (c.to_us, c.whole_seconds);
    if (c.plays_ms) {
      p->set_status ("Playing");
      ASSERT_TRUE (wait_presenting (Playing));
    }
    advance (c.plays_ms);
    p->calls.clear ();
    Position answer;
    gint64 answered_at_us = -1;
    ask_position (&answer);
    guint before = armed ();
    wait ([&] { return answer.answered || armed () > before; });
    guint waited = 0;
    while (!answer.answered && waited < 3000) {
      advance (1);
      waited++;
    }
    answered_at_us = p->position_us ();
    EXPECT_TRUE (answer.answered);
    EXPECT_EQ (answer.error, "");
    if (!c.plays_ms) {
      EXPECT_EQ (waited, 0u);
      EXPECT_EQ (answer.seconds, 40);
    } else {
      EXPECT_GE (answered_at_us, gint64 (answer.seconds) * S - 25000);
      EXPECT_LE (answered_at_us, gint64 (answer.seconds) * S + 25000);
    }
    EXPECT_GE (p->calls.size (), 1u);
    EXPECT_LE (p->calls.size (), c.reads);
    for (const std::string &call : p->calls)
      EXPECT_EQ (call, "read Position");
  }
}

/* The renderer's "playback-position" comes from the same placing but is
 * answered as soon as it is over, in milliseconds true when it arrives:
 * not at the next whole second. Without a player it is an error. */
TEST_F (Bridge, TheExactPositionIsAnsweredOnceThePlacingIsOver)
{
  use_manual_clock ();
  start ();
  struct Answer {
    bool answered = false;
    gint64 ms = -1;
    std::string error;
  };
  auto ask = [&] (Answer *a) {
    mafw_extension_get_property (
        MAFW_EXTENSION (renderer), MAFW_MPRIS_PROPERTY_POSITION,
        [] (MafwExtension *, const gchar *, GValue *value, gpointer data, const GError *error) {
          auto *a = static_cast<Answer *> (data);
          a->answered = true;
          a->error = error ? error->message : "";
          if (value) {
            a->ms = g_value_get_int64 (value);
            g_value_unset (value);
            g_free (value);
          }
        },
        a);
    EXPECT_FALSE (a->answered) << "answered inside the call";
  };
  {
    Answer none;
    ask (&none);
    wait ([&] { return none.answered; });
    EXPECT_EQ (none.error, "No player is followed");
  }

  const struct {
    const char *what;
    gint64 to_us;   /* sought to, while paused */
    guint plays_ms; /* then played this long before the question */
    guint most_ms;  /* answered within this much of the player's clock */
  } cases[] = {
      {"paused at 40.7 s", 40 * S + 700000, 0, 0},
      {"playing at 12.3 s", 12 * S, 300, 200},
      {"playing 30 ms past 5 s", 5 * S, 30, 200},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    players.clear ();
    FakePlayer *p = add_player ("exact" + std::to_string (n++), HARBOUR, "Paused");
    ASSERT_TRUE (wait_presenting (Paused, p->bus_name ().c_str ()));
    p->seek_to (c.to_us);
    if (c.plays_ms) {
      p->set_status ("Playing");
      ASSERT_TRUE (wait_presenting (Playing));
    }
    advance (c.plays_ms);
    Answer a;
    ask (&a);
    guint before = armed ();
    wait ([&] { return a.answered || armed () > before; });
    guint waited = 0;
    while (!a.answered && waited < 3000) {
      advance (1);
      waited++;
    }
    ASSERT_TRUE (a.answered);
    EXPECT_EQ (a.error, "");
    EXPECT_LE (waited, c.most_ms);
    EXPECT_NEAR (double (a.ms), double (p->position_us ()) / 1000, 25.0);
  }
}

/* A seek while playing announces the same track again (a follower then
 * takes it up afresh and asks for the position), whether the player
 * signals it with Seeked or only shows a jump in an announced Position:
 * more than two seconds from where the track was expected, its play time
 * counted (the host's own keys jump by 3 s and 10 s); a position that runs
 * on as expected, a smaller jump and a seek while paused announce
 * nothing. */
TEST_F (Bridge, SeeksAnnounceTheTrackAgain)
{
  use_manual_clock ();
  start ();
  FakePlayer *p = add_player ("seeker", HARBOUR, "Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  take_events (2);
  std::string id = object_id ();

  p->seek_to (40 * S);
  EXPECT_EQ (take_events (1), Events{"media 0 " + id});

  const struct {
    const char *what;
    guint plays_ms;   /* before the jump */
    gint64 jump_us;
    bool announced;
  } cases[] = {
      {"five seconds of play", 5000, 0, false},
      {"forward 3 s", 1000, 3 * S, true},
      {"back 10 s", 1000, -10 * S, true},
      {"forward 10 s after 12 s of play", 12000, 10 * S, true},
      {"back 1.5 s", 500, -1500000, false},
      {"forward 1.9 s", 500, 1900000, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.what);
    advance (c.plays_ms);
    if (c.jump_us)
      p->seek_to (p->position_us () + c.jump_us, false);
    p->announce_position ();
    if (c.announced) {
      EXPECT_EQ (take_events (1), Events{"media 0 " + id});
    } else {
      settle (100);
      EXPECT_EQ (take_events (0), Events{});
    }
  }

  p->set_status ("Paused");
  EXPECT_EQ (take_events (1), Events{"state 2"});
  p->seek_to (60 * S);
  settle ();
  EXPECT_TRUE (events.empty ());
}

/* The renderer's "playback-rate" is the followed player's Rate (1 with no
 * player); another Rate while it plays is sent as "property-changed"
 * before it is announced like a seek, so that a follower places the track
 * at the new rate; other properties are unknown. */
TEST_F (Bridge, TheRateIsARendererProperty)
{
  start ();
  g_signal_connect (renderer, "property-changed",
                    G_CALLBACK (+[] (MafwExtension *, const gchar *name, const GValue *value,
                                     gpointer data) {
                      static_cast<Events *> (data)->push_back (
                          std::string ("property ") + name + " " +
                          std::to_string (g_value_get_double (value)));
                    }),
                    &events);
  struct Answer {
    bool answered = false;
    std::string text;
  };
  auto rate = [&] (const char *name) {
    Answer a;
    mafw_extension_get_property (
        MAFW_EXTENSION (renderer), name,
        [] (MafwExtension *, const gchar *, GValue *value, gpointer data, const GError *error) {
          auto *a = static_cast<Answer *> (data);
          a->answered = true;
          a->text = error ? "error" : std::to_string (g_value_get_double (value));
          if (value) {
            g_value_unset (value);
            g_free (value);
          }
        },
        &a);
    EXPECT_FALSE (a.answered) << "answered inside the call";
    wait ([&] { return a.answered; });
    return a.text;
  };
  EXPECT_EQ (rate (MAFW_MPRIS_PROPERTY_RATE), std::to_string (1.0));
  EXPECT_EQ (rate ("volume"), "error");

  mpris_test::Behaviour twice;
  twice.rate = 2.0;
  FakePlayer *p = add_player ("fast", HARBOUR, "Playing", true, twice);
  ASSERT_TRUE (wait_presenting (Playing));
  Events first = take_events (3);
  ASSERT_EQ (first.size (), 3u);
  EXPECT_EQ (first[0], "property playback-rate " + std::to_string (2.0));
  EXPECT_EQ (rate (MAFW_MPRIS_PROPERTY_RATE), std::to_string (2.0));

  p->set_rate (0.5);
  EXPECT_EQ (take_events (2),
             (Events{"property playback-rate " + std::to_string (0.5), "media 0 " + object_id ()}));
  EXPECT_EQ (rate (MAFW_MPRIS_PROPERTY_RATE), std::to_string (0.5));

  p->vanish ();
  EXPECT_EQ (take_events (2)[0], "property playback-rate " + std::to_string (1.0));
}

/* Positions far past any track (a Seeked or a Position of the largest
 * number) are taken at the furthest the bridge keeps, with no arithmetic
 * overflowing, paused or playing. */
TEST_F (Bridge, AHugePositionIsClamped)
{
  use_manual_clock ();
  start ();
  FakePlayer *p = add_player ("huge", HARBOUR, "Paused");
  ASSERT_TRUE (wait_presenting (Paused));
  p->seek_to (G_MAXINT64);
  settle (100);
  Position paused = position ();
  EXPECT_EQ (paused.error, "");
  EXPECT_GT (paused.seconds, 1000000000);
  p->set_status ("Playing");
  ASSERT_TRUE (wait_presenting (Playing));
  /* Its Position stands still at the furthest: answered once the
   * placing has waited long enough for it to move. (The answer is the
   * fixture's: one that comes only as the bridge is freed must not
   * outlive its record.) */
  Position &playing = late_position;
  ask_position (&playing);
  /* While the placing waits for a read, no timeout of the bridge is
   * armed: the reply is given real time to arrive before the clock moves
   * on. */
  for (int i = 0; i < 100 && !playing.answered; i++) {
    settle (20);
    advance (100);
  }
  ASSERT_TRUE (playing.answered);
  EXPECT_EQ (playing.error, "");
  EXPECT_GE (playing.seconds, paused.seconds);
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

/* Nothing polls: a player's properties are read once, when it appears; a
 * player that never signals stays as it was read, one that signals is
 * followed by its signals alone. */
TEST_F (Bridge, APlayerIsReadOnceWhenItAppears)
{
  start ();
  FakePlayer *quiet = add_player ("quiet", HARBOUR, "Playing", false);
  ASSERT_TRUE (wait_presenting (Playing, "org.mpris.MediaPlayer2.quiet"));
  FakePlayer *loud = add_player ("loud", LANTERNS, "Paused");
  ASSERT_TRUE (wait ([&] { return !loud->calls.empty (); }));
  loud->set_status ("Playing");
  quiet->set_status ("Paused"); /* unheard */
  settle (2500);
  /* One GetAll reads each property once. */
  for (FakePlayer *p : {quiet, loud}) {
    EXPECT_EQ (std::count (p->calls.begin (), p->calls.end (), "read PlaybackStatus"), 1);
    EXPECT_EQ (std::count (p->calls.begin (), p->calls.end (), "read Position"), 1);
    EXPECT_EQ (std::count_if (p->calls.begin (), p->calls.end (),
                              [] (const std::string &c) { return c.compare (0, 5, "read "); }),
               0);
  }
  EXPECT_STREQ (mafw_mpris_bridge_get_player (bridge), "org.mpris.MediaPlayer2.quiet");
  EXPECT_EQ (mafw_mpris_bridge_get_state (bridge), Playing);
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

const char HARBOUR_REPORT[] = "1 Harbour Lights - Morning Tide / Coastlines 83";
const char LANTERNS_REPORT[] = "1 The Lanterns, Ada Moor - Paper Boats / (null) 20";

/* The module's player monitor following one player through the bridge, on
 * the manual clock: its reports, and the position the lyrics are placed
 * from against the player's own clock. */
class Monitored : public Bridge {
protected:
  void SetUp () override
  {
    Bridge::SetUp ();
    use_manual_clock ();
    start ();
    agent = mafw_agent_new ();
    ASSERT_TRUE (mafw_agent_init (agent, on_report, &reports));
  }

  void TearDown () override
  {
    mafw_agent_free (agent);
    g_rw_lock_clear (&controller.song_lock);
    Bridge::TearDown ();
  }

  /* The reports over the next ms of the player's clock, once the first of
   * them has come; the clock stops at the first one. */
  std::vector<std::string> reports_within (guint ms)
  {
    wait ([&] { return !reports.empty (); }, 300);
    guint passed = 0;
    while (reports.empty () && passed < ms) {
      advance (1);
      passed++;
    }
    settle (60);
    return std::exchange (reports, {});
  }

  /* Lets ms of the player's clock pass; what is reported meanwhile is
   * added to `late`. */
  void play_on (guint ms)
  {
    advance (ms);
    settle (60);
    late.insert (late.end (), reports.begin (), reports.end ());
    reports.clear ();
  }

  /* The lyrics ask for the position; how far the time they are given lies
   * from the player's own position when it arrives (ms; later than the
   * player is above 0), or a large number when none came. */
  double placing_error_ms ()
  {
    player_test::sync_calls ().clear ();
    guint before = armed ();
    if (!mafw_agent_get_current_position (agent, &controller))
      return 1e9;
    wait ([&] { return !player_test::sync_calls ().empty () || armed () > before; }, 2000);
    for (int i = 0; i < 5000 && player_test::sync_calls ().empty (); i++)
      advance (1);
    if (player_test::sync_calls ().empty ())
      return 1e9;
    return player_test::sync_calls ()[0].song_time - double (player->position_us ()) / 1000;
  }

  /* The question right after a report, and another 2.5 s on, after any
   * stall of the player's clock: each placed within 25 ms. */
  void expect_placings (const char *what)
  {
    SCOPED_TRACE (what);
    const double tolerance_ms = 25;
    double error = placing_error_ms ();
    EXPECT_LE (std::fabs (error), tolerance_ms) << "at once";
    play_on (2537);
    error = placing_error_ms ();
    EXPECT_LE (std::fabs (error), tolerance_ms) << "2.5 s on";
  }

  MafwAgent *agent = nullptr;
  CantiloController controller{};
  FakePlayer *player = nullptr;
  std::vector<std::string> reports;
  std::vector<std::string> late; /* reports that came while playing on */
};

/* The monitor sees what the player does: one report per change, the
 * position the lyrics take (in milliseconds, through the renderer's
 * "playback-position", answered once the placing is over rather than at
 * the next whole second), and the same track reported again after a seek,
 * so the lyrics are placed anew. */
TEST_F (Monitored, TheMonitorFollowsAPlayerThroughIt)
{
  player = add_player ("monitored", HARBOUR, "Playing");
  EXPECT_EQ (reports_within (500), std::vector<std::string>{HARBOUR_REPORT});
  play_on (12300);
  EXPECT_LE (std::fabs (placing_error_ms ()), 1.0);
  EXPECT_LT (player_test::sync_calls ()[0].song_time, 12500);

  player->seek_to (30 * S);
  EXPECT_EQ (reports_within (500), std::vector<std::string>{HARBOUR_REPORT});
  player->set_track (LANTERNS);
  EXPECT_EQ (reports_within (500), std::vector<std::string>{LANTERNS_REPORT});
  player->set_status ("Paused");
  EXPECT_EQ (reports_within (500), std::vector<std::string>{"2"});
  player->set_status ("Playing");
  EXPECT_EQ (reports_within (500), std::vector<std::string>{LANTERNS_REPORT});
  player->vanish ();
  EXPECT_EQ (reports_within (500), std::vector<std::string>{"0"});
  EXPECT_TRUE (late.empty ()) << late.front ();
}

/* An answer belongs to the track it was asked about. The monitor's
 * question still waiting when the track changes (for the player's
 * Position to move, which it holds still for 0.6 s after a track starts)
 * places nothing; the next track's own question is answered from its own
 * start. A renderer position request waiting for its whole second is
 * answered with an error. */
TEST_F (Monitored, AQuestionAboutTheLastTrackPlacesNothing)
{
  mpris_test::Behaviour stall;
  stall.stall_us = 600000;
  player = add_player ("asked", HARBOUR, "Playing", true, stall);
  EXPECT_EQ (reports_within (500), std::vector<std::string>{HARBOUR_REPORT});
  int n = 0;
  for (guint changes_after_ms : {0u, 150u, 400u}) {
    SCOPED_TRACE (changes_after_ms);
    player->set_track (n++ % 2 ? HARBOUR : LANTERNS);
    reports_within (500);
    player_test::sync_calls ().clear ();
    ASSERT_TRUE (mafw_agent_get_current_position (agent, &controller));
    advance (changes_after_ms);
    player->set_track (n++ % 2 ? HARBOUR : LANTERNS);
    reports_within (500);
    play_on (2500);
    EXPECT_TRUE (player_test::sync_calls ().empty ());
    /* The new track's question: from its own start. */
    EXPECT_LE (std::fabs (placing_error_ms ()), 25.0);
  }

  /* 0.3 s into a second of steady play, a request in whole seconds waits
   * 0.7 s for the next; the track changes before it. */
  play_on (2300 - guint (player->position_us () / 1000 % 1000));
  Position &asked = late_position;
  ask_position (&asked);
  for (int i = 0; i < 300 && !asked.answered; i++) {
    if (i == 100)
      player->set_track (LANTERNS);
    advance (1);
  }
  settle (60);
  ASSERT_TRUE (asked.answered);
  EXPECT_EQ (asked.error, "The track changed");
}

/* Players as they are found in the wild, each followed through a start, a
 * seek forward, a seek back, a pause and resume and a track change: each
 * change is one report (no stop between tracks, no track without its
 * metadata, nothing twice), and each time the lyrics are placed, also a
 * moment later, the time they are given is the player's own within 25 ms. */
class Behaviours : public Monitored,
                   public ::testing::WithParamInterface<mpris_test::Behaviour> {};

TEST_P (Behaviours, EveryPlacingKeepsToThePlayersClock)
{
  const mpris_test::Behaviour &b = GetParam ();
  std::vector<std::string> followed;
  mafw_mpris_bridge_set_player_changed (
      bridge,
      [] (MafwMprisBridge *, const gchar *name, gpointer data) {
        static_cast<std::vector<std::string> *> (data)->push_back (name ? name : "(none)");
      },
      &followed);
  player = add_player ("wild", HARBOUR, "Stopped", true, b);
  wait ([&] { return mafw_mpris_bridge_get_player (bridge) != nullptr; });
  settle (60);
  reports.clear (); /* a stopped player found: report 0 */
  auto placings = [&] (const char *what) { expect_placings (what); };

  player->set_status ("Playing");
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{HARBOUR_REPORT}) << "start";
  placings ("start");
  play_on (7300);

  player->seek_to (player->position_us () + 30 * S + 400000);
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{HARBOUR_REPORT}) << "seek forward";
  placings ("seek forward");

  player->seek_to (player->position_us () - 20 * S - 300000);
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{HARBOUR_REPORT}) << "seek back";
  placings ("seek back");

  play_on (650);
  player->set_status ("Paused");
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{"2"}) << "pause";
  play_on (3000);
  player->set_status ("Playing");
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{HARBOUR_REPORT}) << "resume";
  placings ("resume");

  play_on (1234);
  player->set_track (LANTERNS);
  EXPECT_EQ (reports_within (1000), std::vector<std::string>{LANTERNS_REPORT}) << "track change";
  placings ("track change");
  EXPECT_TRUE (late.empty ()) << late.front ();
  /* One player all along, under its first name. */
  EXPECT_EQ (followed, std::vector<std::string>{"org.mpris.MediaPlayer2.wild"});
  mafw_mpris_bridge_set_player_changed (bridge, nullptr, nullptr);
}

mpris_test::Behaviour
behaviour (const char *what, const std::function<void (mpris_test::Behaviour &)> &set)
{
  mpris_test::Behaviour b;
  b.what = what;
  set (b);
  return b;
}

/* A player playing at another rate changes track and then its rate while
 * playing: both are one report, and the lyrics are placed from the
 * player's clock, also where the new track is announced a tenth of a
 * second after it began (at rate 2, a fifth of a second of the track) and
 * where the rate change drops the sound made ready at the old rate, the
 * track moving on by 450 ms with no Seeked. */
TEST_F (Monitored, ATrackAndARateChangeAtAnotherRateKeepToThePlayersClock)
{
  struct Case {
    mpris_test::Behaviour b;
    double to;
  };
  const Case cases[] = {
      {behaviour ("at 2, then 1", [] (mpris_test::Behaviour &b) { b.rate = 2.0; }), 1.0},
      {behaviour ("at 1, then 2", [] (mpris_test::Behaviour &) {}), 2.0},
      {behaviour ("at 2 with late Metadata and a skip, then 1",
                  [] (mpris_test::Behaviour &b) {
                    b.rate = 2.0;
                    b.track_signal_lag_us = 100000;
                    b.rate_skip_us = 450000;
                  }),
       1.0},
      {behaviour ("at 0.5 with a skip, then 2",
                  [] (mpris_test::Behaviour &b) {
                    b.rate = 0.5;
                    b.rate_skip_us = 450000;
                  }),
       2.0},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE (c.b.what);
    player = add_player ("rated" + std::to_string (n++), HARBOUR, "Stopped", true, c.b);
    wait ([&] { return mafw_mpris_bridge_get_player (bridge) != nullptr; });
    settle (60);
    reports.clear ();
    player->set_status ("Playing");
    EXPECT_EQ (reports_within (1000), std::vector<std::string>{HARBOUR_REPORT});
    play_on (7300);
    player->set_track (LANTERNS);
    EXPECT_EQ (reports_within (1000), std::vector<std::string>{LANTERNS_REPORT});
    expect_placings ("track change");
    play_on (1234);
    player->set_rate (c.to);
    EXPECT_EQ (reports_within (1000), std::vector<std::string>{LANTERNS_REPORT});
    expect_placings ("rate change");
    EXPECT_TRUE (late.empty ()) << late.front ();
    player->vanish ();
    EXPECT_EQ (reports_within (1000), std::vector<std::string>{"0"});
  }
}

INSTANTIATE_TEST_SUITE_P (
    InTheWild, Behaviours,
    ::testing::Values (
        behaviour ("plain", [] (mpris_test::Behaviour &) {}),
        behaviour ("PositionLagsSeeked", [] (mpris_test::Behaviour &b) { b.seek_lag_us = 250000; }),
        behaviour ("WholeSecondPosition", [] (mpris_test::Behaviour &b) { b.whole_seconds = true; }),
        behaviour ("ClockStallsAfterPlaying", [] (mpris_test::Behaviour &b) { b.stall_us = 1500000; }),
        behaviour ("StoppedBetweenTracks", [] (mpris_test::Behaviour &b) { b.stop_between_us = 110000; }),
        behaviour ("MetadataAfterPlaying", [] (mpris_test::Behaviour &b) { b.metadata_late_us = 300000; }),
        behaviour ("TwoNames", [] (mpris_test::Behaviour &b) { b.two_names = true; }),
        behaviour ("StringTrackId", [] (mpris_test::Behaviour &b) { b.string_trackid = true; }),
        behaviour ("PositionInSteps", [] (mpris_test::Behaviour &b) { b.step_us = 270000; }),
        behaviour ("PositionInStepsAfterAStall",
                   [] (mpris_test::Behaviour &b) {
                     b.step_us = 240000;
                     b.stall_us = 1500000;
                   }),
        behaviour ("PositionAhead", [] (mpris_test::Behaviour &b) { b.ahead_us = 300000; }),
        behaviour ("PositionCannotBeRead", [] (mpris_test::Behaviour &b) { b.position_fails = true; }),
        behaviour ("RateHalf", [] (mpris_test::Behaviour &b) { b.rate = 0.5; }),
        behaviour ("RateTwice", [] (mpris_test::Behaviour &b) { b.rate = 2.0; }),
        behaviour ("WholeSecondPositionAtRateTwice",
                   [] (mpris_test::Behaviour &b) {
                     b.whole_seconds = true;
                     b.rate = 2.0;
                   })),
    [] (const ::testing::TestParamInfo<mpris_test::Behaviour> &info) {
      return std::string (info.param.what);
    });

} // namespace
