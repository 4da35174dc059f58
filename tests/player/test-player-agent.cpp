/* MafwAgent: which renderer is followed, the reactions to its play state,
 * media and status answers, metadata retrieval, position answers, and late
 * answers after the agent is gone. */
#include "agent-fixture.h"
#include "alloc-refusal.h"

#include <memory>

#include <libmafw-shared/mafw-shared.h>

#ifdef __SANITIZE_ADDRESS__
/* Freed records are filled with garbage, so that a late answer reaching a
 * freed agent fails at once even where only GLib's own (uninstrumented)
 * code would touch it, for instance its lock. */
extern "C" __attribute__ ((visibility ("default"))) const char *
__asan_default_options ()
{
  // AddressSanitizer reads these options at start-up. On each free, up to the first 4096 bytes of
  // the block are overwritten with the byte 190 (0xBE). A stale pointer field then holds a wild
  // value instead of its old address or null, so a null check cannot hide the late use.
  return "max_free_fill_size=4096:free_fill_byte=190";
}
#endif

namespace player_test {
namespace {

// One action of a case. value is read by kind: for STATE it is the play state, for MEDIA the
// index. object_id counts for MEDIA alone. Requests made by earlier steps stay unanswered until a
// DRAIN, so its place in the list decides which events overtake which answers.
struct Step {
  enum Kind { STATE, MEDIA, DRAIN } kind;
  gint value;
  const char *object_id;
};

Step State (MafwPlayState s) { return {Step::STATE, s, nullptr}; }
Step Media (gint index, const char *id) { return {Step::MEDIA, index, id}; }
Step Drain () { return {Step::DRAIN, 0, nullptr}; }

// One row of the table below. A report is written as its status, followed by the title when the
// status is 1, so "1 Title A" is a playing report and "2" or "0" one without an item.
struct EventCase {
  const char *name;
  MafwPlayState at_init; /* the renderer's state, at index 0 with "src::a" */
  std::vector<Step> steps;
  std::vector<std::string> reports;
  // The agent's last_state field and mafw_agent_get_state are checked apart because they can
  // differ. After "paused twice" the field is 2 while the call gives 0, since the call gives 1
  // just when there is a current item.
  gint last_state;
  gint get_state;
  // Both counts include what init itself caused. Following a renderer costs one status request, so
  // this is at least 1, and a status answer that says playing adds a metadata request.
  guint status_requests;
  guint metadata_requests;
};

const MafwPlayState STOPPED = Stopped;
const MafwPlayState PLAYING = Playing;
const MafwPlayState PAUSED = Paused;
const MafwPlayState TRANSITIONING = Transitioning;

TEST_F (AgentTest, ReactionsToStateMediaAndStatus)
{
  // In "pause, then resume", init asks for the status once and for the metadata of "src::a" once.
  // The pause reports "2" and drops the item, and the resume asks for both again, which gives 2
  // and 2. A media change while paused reports "0" but leaves last_state at 2. A stop after that,
  // or straight after a pause, sets last_state to 0 without another report, while a stop after a
  // stop does report again.
  const EventCase cases[] = {
    {"playing at init", PLAYING, {}, {"1 Title A"}, 1, 1, 1, 1},
    {"paused at init", PAUSED, {}, {}, 0, 0, 1, 0},
    {"stopped at init", STOPPED, {}, {}, 0, 0, 1, 0},
    {"transitioning at init", TRANSITIONING, {}, {}, 0, 0, 1, 0},
    {"starts playing after init", STOPPED, {State (PLAYING), Drain ()}, {"1 Title A"}, 1, 1, 2, 1},
    {"pause, then resume", PLAYING, {State (PAUSED), State (PLAYING), Drain ()},
     {"1 Title A", "2", "1 Title A"}, 1, 1, 2, 2},
    {"pause, then stop", PLAYING, {State (PAUSED), State (STOPPED)}, {"1 Title A", "2"}, 0, 0, 1, 1},
    {"paused twice", PLAYING, {State (PAUSED), State (PAUSED)}, {"1 Title A", "2", "2"}, 2, 0, 1, 1},
    {"stop while playing", PLAYING, {State (STOPPED)}, {"1 Title A", "0"}, 0, 0, 1, 1},
    {"stop after a stop", PLAYING, {State (STOPPED), State (STOPPED)}, {"1 Title A", "0", "0"},
     0, 0, 1, 1},
    {"new track while playing", PLAYING, {Media (1, "src::b"), Drain ()},
     {"1 Title A", "1 Title B"}, 1, 1, 1, 2},
    {"media change while paused", PLAYING, {State (PAUSED), Media (1, "src::b")},
     {"1 Title A", "2", "0"}, 2, 0, 1, 1},
    {"stop after a media change while paused", PLAYING,
     {State (PAUSED), Media (1, "src::b"), State (STOPPED)}, {"1 Title A", "2", "0"}, 0, 0, 1, 1},
    {"media change while stopped", STOPPED, {Media (1, "src::b"), Drain ()}, {"0"}, 0, 0, 1, 0},
    {"index -1 while playing", PLAYING, {Media (-1, nullptr), Drain ()}, {"1 Title A"}, 1, 1, 1, 1},
    {"index -1 while paused", PLAYING, {State (PAUSED), Media (-1, nullptr)}, {"1 Title A", "2"},
     2, 0, 1, 1},
    {"transitioning while playing", PLAYING, {State (TRANSITIONING)}, {"1 Title A"}, 1, 1, 1, 1},
    {"unknown state while playing", PLAYING, {State (static_cast<MafwPlayState> (7))},
     {"1 Title A"}, 1, 1, 1, 1},
    {"status answer for the current item", PLAYING, {State (PLAYING), Drain ()}, {"1 Title A"},
     1, 1, 2, 1},
    /* The status answer names "src::a" while "src::b" is current: "src::a"
     * becomes current again, and the answer for "src::b" is dropped. */
    {"status answer for another object", PLAYING, {State (PLAYING), Media (1, "src::b"), Drain ()},
     {"1 Title A", "1 Title A"}, 1, 1, 2, 3},
  };

  for (const EventCase &c : cases) {
    SCOPED_TRACE (c.name);
    // gtest has already run SetUp for the test itself, so each case first takes that fixture down
    // and builds a new one. The request counts and reports of one case thus never reach the next,
    // and the last fixture is left for gtest's own TearDown.
    TearDown ();
    SetUp ();
    // The state has to be in place before the agent starts, because init asks the renderer for its
    // status and the answer decides whether an item is made.
    renderer_before_init (c.at_init);
    start_agent ();
    // Init's own answers are taken in first, so that the steps act on a settled agent. Without
    // this the first step would race the status answer.
    drain ();
    for (const Step &s : c.steps) {
      switch (s.kind) {
      case Step::STATE:
        // The cast back from gint also lets through 7, which the "unknown state" case uses to show
        // that such a state changes nothing.
        mafw_control_renderer_set_state (renderer, static_cast<MafwPlayState> (s.value));
        break;
      case Step::MEDIA:
        mafw_control_renderer_change_media (renderer, s.value, s.object_id);
        break;
      case Step::DRAIN:
        drain ();
        break;
      }
    }
    // For "status answer for another object" the counts add up like this: init makes one status
    // and one metadata request, the playing event a second status request, the change to "src::b"
    // a second metadata request, and the status answer naming "src::a" a third. That gives 2 and
    // 3.
    EXPECT_EQ (summary (), c.reports);
    EXPECT_EQ (agent->last_state, c.last_state);
    EXPECT_EQ (mafw_agent_get_state (agent), c.get_state);
    // An item exists in exactly the cases where the reported state is 1, even though last_state
    // may say something else.
    EXPECT_EQ (agent->current_item != nullptr, c.get_state == 1);
    EXPECT_EQ (mafw_control_get_status_requests (renderer), c.status_requests);
    EXPECT_EQ (mafw_control_get_metadata_requests (source), c.metadata_requests);
    // The metadata and the item come with status 1 and with no other, so a callback must expect
    // null for both on a pause or a stop.
    for (const Report &r : reports) {
      EXPECT_TRUE (r.lock_free);
      EXPECT_EQ (r.has_meta_data, r.status == 1);
      EXPECT_EQ (r.item != nullptr, r.status == 1);
    }
  }
}

TEST_F (AgentTest, PlayingReportCarriesTheItemAndItsMetadata)
{
  renderer_before_init (PLAYING, "src::b");
  start_agent ();
  // Init only sends the status request. The report needs two answers, status and then metadata,
  // and both arrive through the main loop, so nothing may be reported before drain.
  EXPECT_TRUE (reports.empty ());
  EXPECT_EQ (agent->renderer, renderer);
  EXPECT_EQ (agent->registry, mafw_registry_get_instance ());
  drain ();

  ASSERT_EQ (reports.size (), 1u);
  const Report &r = reports[0];
  EXPECT_EQ (r.album, "Album B");
  EXPECT_EQ (r.artist, "Artist B");
  EXPECT_EQ (r.title, "Title B");
  EXPECT_EQ (r.duration, 200);
  EXPECT_EQ (r.item, agent->current_item);
  EXPECT_TRUE (r.meta_data_is_items);
  EXPECT_EQ (r.state_seen, 1);
  EXPECT_STREQ (agent->current_item->object_id, "src::b");

  /* The request names the item and asks for the four keys. */
  EXPECT_STREQ (mafw_control_source_get_last_object_id (source), "src::b");
  // g_strv_length counts up to the terminating null, so an added fifth key fails here as well as a
  // missing one. The cast is needed because the function takes a non-const array; it does not
  // write to it.
  const gchar *const *keys = mafw_control_source_get_last_keys (source);
  ASSERT_NE (keys, nullptr);
  EXPECT_EQ (g_strv_length (const_cast<gchar **> (keys)), 4u);
  EXPECT_STREQ (keys[0], "title");
  EXPECT_STREQ (keys[1], "artist");
  EXPECT_STREQ (keys[2], "album");
  EXPECT_STREQ (keys[3], "duration");

  /* A copy for workers, the record itself for the main loop. */
  MetaData *copy = mafw_agent_get_current_meta_data (agent);
  // The copy has its own strings and record and belongs to the caller, who releases it with
  // meta_data_free. The no_lock call hands out the item's own record, which must not be freed and
  // is replaced when a new answer is taken in.
  ASSERT_NE (copy, nullptr);
  EXPECT_NE (copy, agent->current_item->meta_data);
  EXPECT_TRUE (meta_data_compare (copy, agent->current_item->meta_data));
  EXPECT_STREQ (copy->album, "Album B");
  EXPECT_EQ (copy->duration, 200);
  meta_data_free (copy);
  EXPECT_EQ (mafw_agent_get_current_meta_data_no_lock (agent), agent->current_item->meta_data);
}

TEST_F (AgentTest, MetadataIsNullWhileOutstandingAndAfterAnError)
{
  renderer_before_init (PLAYING);
  mafw_control_source_fail_next_metadata (source, "source gone");
  start_agent ();
  /* One dispatch pass: the status answer makes the item and asks. */
  while (mafw_control_get_metadata_requests (source) == 0)
    g_main_context_iteration (nullptr, TRUE);
  // The state depends on the item alone. It is already 1 while the metadata request is on its way,
  // so a caller that sees 1 must still be ready for null metadata.
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
  EXPECT_EQ (mafw_agent_get_current_meta_data (agent), nullptr);
  EXPECT_EQ (mafw_agent_get_current_meta_data_no_lock (agent), nullptr);

  // The error answer arrives here. It causes no report and leaves the item in place without
  // metadata, so the state stays 1.
  drain ();
  EXPECT_TRUE (reports.empty ());
  EXPECT_EQ (mafw_agent_get_current_meta_data (agent), nullptr);
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
}

TEST_F (AgentTest, MissingOrMistypedKeysGiveEmptyFields)
{
  // Two values under the key "artist" make it a multi-valued entry. The checks below expect the
  // first one, "Only Artist", and the absent album and duration as null and 0.
  GHashTable *md = mafw_metadata_new ();
  mafw_metadata_add_str (md, "artist", "Only Artist");
  mafw_metadata_add_str (md, "artist", "Second Artist");
  mafw_metadata_add_str (md, "title", "Only Title");
  mafw_control_source_set_metadata (source, "src::noalbum", md);
  mafw_metadata_release (md);

  // Each wrongly typed value counts as missing instead of being converted: the number 5 gives no
  // album, and the string "300" gives the duration 0, not 300.
  md = mafw_metadata_new ();
  mafw_metadata_add_int (md, "album", 5);
  mafw_metadata_add_str (md, "duration", "300");
  mafw_metadata_add_str (md, "title", "Typed");
  mafw_control_source_set_metadata (source, "src::typed", md);
  mafw_metadata_release (md);

  renderer_before_init (PLAYING, "src::noalbum");
  start_agent ();
  drain ();
  /* Without an artist the answer waits for the renderer, which knows
   * nothing more of the item: it is reported as it is after a while. */
  mafw_control_renderer_change_media (renderer, 1, "src::typed");
  // The report comes only after a delay, so this waits for the report itself. The ASSERT ends the
  // test if it never comes, before a missing entry of reports is read.
  ASSERT_TRUE (cantilo_test::run_main_loop_until ([&] { return reports.size () == 2; }));
  /* An object the source knows nothing about answers an empty table. */
  mafw_control_renderer_change_media (renderer, 2, "src::unknown");
  ASSERT_TRUE (cantilo_test::run_main_loop_until ([&] { return reports.size () == 3; }));
  drain ();

  // The text "(null)" is how a report records a missing string. The unknown object still gets a
  // metadata record, one with empty fields, so has_meta_data holds for it too.
  ASSERT_EQ (reports.size (), 3u);
  EXPECT_EQ (reports[0].album, "(null)");
  EXPECT_EQ (reports[0].artist, "Only Artist");
  EXPECT_EQ (reports[0].title, "Only Title");
  EXPECT_EQ (reports[0].duration, 0);
  EXPECT_EQ (reports[1].album, "(null)");
  EXPECT_EQ (reports[1].title, "Typed");
  EXPECT_EQ (reports[1].duration, 0);
  EXPECT_EQ (reports[2].artist, "(null)");
  EXPECT_EQ (reports[2].title, "(null)");
  EXPECT_TRUE (reports[2].has_meta_data);
}

TEST_F (AgentTest, AnswerForAReplacedItemIsIgnored)
{
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  mafw_control_renderer_change_media (renderer, 1, "src::b");
  mafw_control_renderer_change_media (renderer, 2, "src::c");
  // The requests are for "src::a", "src::b" and "src::c". The last two are both unanswered at this
  // point, since nothing was drained between the changes. When the answer for "src::b" comes in,
  // "src::c" is current, so it is dropped without a report.
  EXPECT_EQ (mafw_control_get_metadata_requests (source), 3u);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A", "1 Title C"}));
  EXPECT_STREQ (agent->current_item->meta_data->title, "Title C");
}

TEST_F (AgentTest, TwoAnswersForTheSameObjectAreBothTakenIn)
{
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  // Both requests for "src::a" go out before either is answered, with the track data changed in
  // between. Each answer carries the data as it was when asked: "Album A" first, then "Album A2".
  // Both belong to the object that is current, so each is reported, and the second replaces the
  // record of the same item.
  mafw_control_renderer_change_media (renderer, 0, "src::a");
  mafw_control_source_set_track (source, "src::a", "Album A2", "Artist A", "Title A", 181);
  mafw_control_renderer_change_media (renderer, 0, "src::a");
  drain ();
  ASSERT_EQ (summary (), (std::vector<std::string>{"1 Title A", "1 Title A", "1 Title A"}));
  EXPECT_EQ (reports[1].album, "Album A");
  EXPECT_EQ (reports[2].album, "Album A2");
  EXPECT_EQ (reports[2].duration, 181);
  EXPECT_EQ (reports[1].item, reports[2].item);
  EXPECT_EQ (agent->current_item->meta_data->duration, 181);
}

TEST_F (AgentTest, NoRequestForObjectsWithoutAKnownSource)
{
  // The part of an object id before "::" names the source. "nosource" has no such part,
  // "elsewhere" is not in the registry, and a null id has nothing to look up.
  renderer_before_init (PLAYING, "nosource");
  start_agent ();
  drain ();
  mafw_control_renderer_change_media (renderer, 1, "elsewhere::x");
  mafw_control_renderer_change_media (renderer, 2, nullptr);
  /* A renderer is not a source, even when an object id names it. */
  mafw_control_renderer_change_media (renderer, 3, "gstrenderer::x");
  drain ();
  EXPECT_TRUE (reports.empty ());
  EXPECT_EQ (mafw_control_get_metadata_requests (source), 0u);
  /* The item exists; only its metadata is missing. */
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
  EXPECT_STREQ (agent->current_item->object_id, "gstrenderer::x");
  EXPECT_EQ (mafw_agent_get_current_meta_data (agent), nullptr);
}

TEST_F (AgentTest, StatusAnswerErrorChangesNothing)
{
  renderer_before_init (PLAYING);
  mafw_control_renderer_fail_next_status (renderer, "renderer busy");
  start_agent ();
  drain ();
  EXPECT_TRUE (reports.empty ());
  // The failed answer leaves the agent as it was after mafw_agent_new. It is not asked for again
  // on its own, so the agent stays without an item until an event arrives.
  EXPECT_EQ (agent->last_state, 0);
  EXPECT_EQ (agent->current_item, nullptr);
  EXPECT_EQ (mafw_control_get_metadata_requests (source), 0u);

  /* The next playing event asks again and succeeds. */
  mafw_control_renderer_set_state (renderer, PLAYING);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A"}));
}

TEST_F (AgentTest, ItemThatCannotBeMadeLeavesNoneUntilTheNextEvent)
{
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  refuse_allocations = true;
  // The callback is called directly, so the renderer itself still stands at "src::a". That is why
  // the later status answer brings back "Title A" and not "Title B". The refusal covers this one
  // call only.
  mafw_callback_renderer_media_changed (renderer, 1, "src::b", agent);
  refuse_allocations = false;
  EXPECT_EQ (agent->current_item, nullptr);
  // The old item is gone although the new one could not be made. last_state keeps 1, yet the state
  // is given as 0, and with no item there is no second metadata request.
  EXPECT_EQ (agent->last_state, 1);
  EXPECT_EQ (mafw_agent_get_state (agent), 0);
  EXPECT_EQ (mafw_control_get_metadata_requests (source), 1u);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A"}));

  /* The next status answer makes the item again. */
  mafw_control_renderer_set_state (renderer, PLAYING);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A", "1 Title A"}));
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
}

/* The controller may call any agent operation from its status callback. */
void
call_everything (AgentTest &t, int)
{
  // This runs inside the status callback, for playing, paused and stopped reports alike. It could
  // hang if the agent held its lock while reporting. The position request is accepted even with a
  // null controller, and the metadata copy is released here because the caller owns it.
  MafwAgent *agent = t.agent;
  EXPECT_TRUE (mafw_agent_get_current_position (agent, nullptr));
  meta_data_free (mafw_agent_get_current_meta_data (agent));
  mafw_agent_get_current_meta_data_no_lock (agent);
  mafw_agent_get_state (agent);
}

TEST_F (AgentTest, CallbackMayCallAgentOperations)
{
  renderer_before_init (PLAYING);
  start_agent ();
  on_report = call_everything;
  drain ();
  mafw_control_renderer_set_state (renderer, PAUSED);
  mafw_control_renderer_set_state (renderer, PLAYING);
  drain ();
  mafw_control_renderer_set_state (renderer, STOPPED);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A", "2", "1 Title A", "0"}));
  // Four reports each made one position request from within the callback.
  EXPECT_EQ (mafw_control_get_position_requests (renderer), 4u);
  for (const Report &r : reports)
    EXPECT_TRUE (r.lock_free);
}

TEST_F (AgentTest, UuidIsMatchedWithoutRegardToCase)
{
  // The fixture's renderer is taken out so that init finds none and the agent has to pick one from
  // the registry's later signals.
  mafw_control_remove (renderer);
  start_agent ();
  EXPECT_EQ (agent->renderer, nullptr);

  // "gstrenderer-2" starts with the wanted uuid but is longer. It is not followed, so the whole
  // string has to match, in either case.
  MafwRenderer *other = mafw_control_renderer_new ("gstrenderer-2");
  MafwRenderer *upper = mafw_control_renderer_new ("GSTRENDERER");
  mafw_control_add (other);
  EXPECT_EQ (agent->renderer, nullptr);
  EXPECT_EQ (mafw_control_get_status_requests (other), 0u);

  mafw_control_add (upper);
  EXPECT_EQ (agent->renderer, upper);
  EXPECT_EQ (mafw_control_get_status_requests (upper), 1u);

  /* One is followed already: the exact uuid is ignored now. */
  mafw_control_add (renderer);
  EXPECT_EQ (agent->renderer, upper);
  EXPECT_EQ (mafw_control_get_status_requests (renderer), 0u);

  /* Only the followed renderer's events count. */
  mafw_control_renderer_set_state (renderer, PAUSED);
  EXPECT_TRUE (reports.empty ());
  mafw_control_renderer_set_state (upper, PAUSED);
  EXPECT_EQ (summary (), (std::vector<std::string>{"2"}));

  // Outstanding answers are delivered while the agent still exists. It is freed before the test
  // gives up its own references, and the pointer is cleared so that the freed agent is not used
  // again.
  drain ();
  mafw_agent_free (agent);
  agent = nullptr;
  g_object_unref (other);
  g_object_unref (upper);
}

TEST_F (AgentTest, FirstSuitableRendererInTheListWins)
{
  mafw_control_remove (renderer);
  // Both uuids match when case is ignored. The two renderers are added before the agent starts, so
  // the choice comes from walking the registry's list in init and not from a signal.
  MafwRenderer *first = mafw_control_renderer_new ("GstRenderer");
  mafw_control_add (first);
  mafw_control_add (renderer);
  start_agent ();
  EXPECT_EQ (agent->renderer, first);
  EXPECT_EQ (mafw_control_get_status_requests (first), 1u);
  EXPECT_EQ (mafw_control_get_status_requests (renderer), 0u);
  drain ();
  mafw_agent_free (agent);
  agent = nullptr;
  g_object_unref (first);
}

TEST_F (AgentTest, RemovalDropsTheRendererAndKeepsTheItem)
{
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  MafwItem *item = agent->current_item;
  // Taken after the agent has begun to follow, so the count already includes the agent's
  // reference.
  guint refs_before = G_OBJECT (renderer)->ref_count;

  /* Another uuid leaves the followed renderer alone. */
  MafwRenderer *other = mafw_control_renderer_new ("other");
  mafw_control_add (other);
  mafw_control_remove (other);
  EXPECT_EQ (agent->renderer, renderer);

  mafw_control_remove (renderer);
  EXPECT_EQ (agent->renderer, nullptr);
  EXPECT_EQ (G_OBJECT (renderer)->ref_count, refs_before - 2); /* registry and agent */
  // Losing the renderer is not a stop: no report is made, and the item and state 1 remain. What
  // does fail is the position request, which returns FALSE without sending anything.
  EXPECT_EQ (agent->current_item, item);
  EXPECT_EQ (agent->last_state, 1);
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
  EXPECT_FALSE (mafw_agent_get_current_position (agent, nullptr));
  EXPECT_EQ (mafw_control_get_position_requests (renderer), 0u);

  /* Its signals no longer reach the agent. */
  mafw_control_renderer_set_state (renderer, STOPPED);
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A"}));

  /* Added again, it is followed again and asked for its status. */
  mafw_control_add (renderer);
  // The second status request comes from following the renderer anew; the first was made at init.
  EXPECT_EQ (agent->renderer, renderer);
  EXPECT_EQ (mafw_control_get_status_requests (renderer), 2u);
  mafw_control_renderer_set_state (renderer, PAUSED);
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A", "2"}));
  g_object_unref (other);
}

TEST_F (AgentTest, RemovalMatchesByUuidNotIdentity)
{
  mafw_control_remove (renderer);
  MafwRenderer *upper = mafw_control_renderer_new ("GSTRENDERER");
  mafw_control_add (upper);
  start_agent ();
  ASSERT_EQ (agent->renderer, upper);
  // The second renderer has the same uuid in another case and is not followed. Its removal still
  // makes the agent let go of upper, since the uuids are compared and not the pointers.
  mafw_control_add (renderer);
  mafw_control_remove (renderer);
  EXPECT_EQ (agent->renderer, nullptr);
  drain ();
  mafw_agent_free (agent);
  agent = nullptr;
  g_object_unref (upper);
}

TEST_F (AgentTest, InitFailsWithoutAgentCallbackOrRegistry)
{
  EXPECT_FALSE (mafw_agent_init (nullptr, on_status, this));

  agent = mafw_agent_new ();
  ASSERT_NE (agent, nullptr);
  EXPECT_EQ (agent->last_state, 0);
  // A refused init stores nothing, so user_data and registry are still null and the same agent can
  // be tried again.
  EXPECT_FALSE (mafw_agent_init (agent, nullptr, this));
  EXPECT_EQ (agent->user_data, nullptr);
  EXPECT_EQ (agent->registry, nullptr);

  mafw_control_set_registry_available (FALSE);
  EXPECT_FALSE (mafw_agent_init (agent, on_status, this));
  EXPECT_EQ (agent->registry, nullptr);
  // The registry is looked up before the shared library is initialised, so without a registry that
  // step is not reached.
  EXPECT_EQ (mafw_control_get_shared_init_calls (), 0u);
  mafw_agent_free (agent);
  agent = nullptr;
  mafw_control_set_registry_available (TRUE);

  /* A renderer added later reaches no freed agent. */
  MafwRenderer *late = mafw_control_renderer_new ("GstRenderer");
  mafw_control_add (late);
  EXPECT_EQ (mafw_control_get_status_requests (late), 0u);
  g_object_unref (late);

  /* Null and never-initialised agents can be freed. */
  mafw_agent_free (nullptr);
  mafw_agent_free (mafw_agent_new ());
  EXPECT_EQ (mafw_agent_get_state (nullptr), 0);
  EXPECT_EQ (mafw_agent_get_current_meta_data (nullptr), nullptr);
  EXPECT_EQ (mafw_agent_get_current_meta_data_no_lock (nullptr), nullptr);
  EXPECT_FALSE (mafw_agent_get_current_position (nullptr, nullptr));
  EXPECT_TRUE (reports.empty ());
}

TEST_F (AgentTest, SharedInitErrorIsIgnored)
{
  mafw_control_set_shared_init_error ("no bus");
  renderer_before_init (PLAYING);
  start_agent ();
  EXPECT_EQ (mafw_control_get_shared_init_calls (), 1u);
  EXPECT_EQ (agent->renderer, renderer);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A"}));
}

TEST_F (AgentTest, FreeDetachesFromRegistryAndRenderer)
{
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  guint refs_before = G_OBJECT (renderer)->ref_count;
  // Kept only as a value to compare with handler data. The record behind it is gone after the next
  // line, so it must not be dereferenced.
  MafwAgent *freed = agent;
  mafw_agent_free (agent);
  agent = nullptr;
  EXPECT_EQ (G_OBJECT (renderer)->ref_count, refs_before - 1);
  // The agent is the user data of its handlers, so searching by that pointer finds each handler it
  // left behind, whatever the signal. The result 0 means there is none.
  EXPECT_EQ (g_signal_handler_find (renderer, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, freed),
             0u);
  EXPECT_EQ (g_signal_handler_find (mafw_registry_get_instance (), G_SIGNAL_MATCH_DATA, 0, 0,
                                    nullptr, nullptr, freed),
             0u);

  /* Neither the renderer's nor the registry's signals reach it any more. */
  mafw_control_renderer_set_state (renderer, STOPPED);
  mafw_control_renderer_change_media (renderer, 1, "src::b");
  // An agent still connected to the registry could follow this one by its uuid, which would show
  // up as a status request.
  MafwRenderer *other = mafw_control_renderer_new ("GSTRENDERER");
  mafw_control_add (other);
  mafw_control_remove (renderer);
  drain ();
  EXPECT_EQ (summary (), (std::vector<std::string>{"1 Title A"}));
  EXPECT_EQ (mafw_control_get_status_requests (other), 0u);
  g_object_unref (other);
}

/* Two applets follow the same renderer: freeing one agent leaves the
 * other's handlers in place. */
TEST_F (AgentTest, FreeingOneAgentLeavesAnotherFollowing)
{
  renderer_before_init (PLAYING);
  start_agent ();
  MafwAgent *first = agent;

  MafwAgent *second = mafw_agent_new ();
  std::vector<int> second_reports;
  // The lambda captures nothing, so it converts to the plain function pointer that init takes, and
  // the vector travels as user data. The vector has to outlive the second agent, which is freed at
  // the end of the test.
  ASSERT_TRUE (mafw_agent_init (
      second,
      [] (int status, MetaData *, gpointer data, MafwItem *) {
        static_cast<std::vector<int> *> (data)->push_back (status);
      },
      &second_reports));
  drain ();
  mafw_agent_free (first);
  agent = nullptr;

  mafw_control_renderer_set_state (renderer, PAUSED);
  // The 1 came with the drain, while the first agent still existed. The 2 arrives straight from
  // the pause signal, without a drain, and shows that the second agent's handlers survived.
  EXPECT_EQ (second_reports, (std::vector<int>{1, 2}));
  mafw_control_remove (renderer);
  EXPECT_EQ (second->renderer, nullptr);
  mafw_control_add (renderer);
  EXPECT_EQ (second->renderer, renderer);
  drain ();
  mafw_agent_free (second);
}

// The renderer answers in seconds and the lyrics are placed in milliseconds, so 83 becomes 83000.
// G_MAXINT / 1000 + 1 is 2147484 seconds, or 2147484000 ms, which is above 2147483647 and is held
// at G_MAXINT. failures has no effect when error is null.
struct PositionCase {
  const char *name;
  gint seconds;
  const char *error;
  gint song_time; /* -1: no call */
  int failures = 1; /* answers that fail, with error */
};

TEST_F (AgentTest, PositionAnswerPlacesTheLyrics)
{
  const PositionCase cases[] = {
    {"mid-track", 83, nullptr, 83000},
    {"start of the track", 0, nullptr, 0},
    {"past the 32-bit millisecond range", G_MAXINT / 1000 + 1, nullptr, G_MAXINT},
    /* A failed answer is asked again once, then placed from the start. */
    {"error, then the answer", 83, "no position", 83000},
    {"two errors", 83, "no position", 0, 2},
  };
  renderer_before_init (PLAYING);
  start_agent ();
  drain ();
  /* The position answer takes the controller's song lock; its resources
   * go with the record. */
  auto release = [] (CantiloController *c) {
    g_rw_lock_clear (&c->song_lock);
    delete c;
  };
  // The deleter is a lambda, so its type is spelled with decltype and the object itself is passed
  // along with the pointer.
  std::unique_ptr<CantiloController, decltype (release)> controller (new CantiloController (),
                                                                      release);
  for (const PositionCase &c : cases) {
    SCOPED_TRACE (c.name);
    sync_calls ().clear ();
    // No case expects -5, so a song_time that was never written can be told from one placed at 0.
    controller->song_time = -5;
    mafw_control_renderer_set_position (renderer, c.seconds);
    for (int i = 0; c.error && i < c.failures; i++)
      mafw_control_renderer_fail_next_position (renderer, c.error);
    ASSERT_TRUE (mafw_agent_get_current_position (agent, controller.get ()));
    // The request only goes out here. The lyrics are placed when the answer arrives in drain, not
    // by the call itself.
    EXPECT_TRUE (sync_calls ().empty ());
    drain ();
    if (c.song_time < 0) {
      EXPECT_TRUE (sync_calls ().empty ());
      EXPECT_EQ (controller->song_time, -5);
    } else {
      ASSERT_EQ (sync_calls ().size (), 1u);
      EXPECT_EQ (sync_calls ()[0].controller, controller.get ());
      EXPECT_EQ (sync_calls ()[0].song_time, c.song_time);
      // The song lock is free again by the time the lyrics are synchronised, so that code may take
      // it itself.
      EXPECT_TRUE (sync_calls ()[0].song_lock_free);
      EXPECT_EQ (controller->song_time, c.song_time);
    }
  }
  /* Called directly without a controller: nothing. */
  sync_calls ().clear ();
  mafw_callback_renderer_position (renderer, 10, nullptr, nullptr);
  EXPECT_TRUE (sync_calls ().empty ());
}

enum class Pending { STATUS, METADATA, POSITION };

struct LateCase {
  const char *name;
  Pending pending;
};

/* Answers still on their way when the agent (and then the controller) is
 * freed reach neither. Under AddressSanitizer a touch of either record
 * would fail the test. */
TEST_F (AgentTest, LateAnswersReachNoFreedRecord)
{
  const LateCase cases[] = {
    {"status answer", Pending::STATUS},
    {"metadata answer", Pending::METADATA},
    {"position answer", Pending::POSITION},
  };
  for (const LateCase &c : cases) {
    SCOPED_TRACE (c.name);
    TearDown ();
    SetUp ();
    renderer_before_init (PLAYING);
    auto *controller = g_new0 (CantiloController, 1);
    start_agent ();
    // Each case stops at the moment its own answer is outstanding. The status request is pending
    // right after the start. For metadata the loop runs just until the request is made. For the
    // position the earlier answers are drained first, and their report is cleared so that the
    // check for no reports below still holds.
    switch (c.pending) {
    case Pending::STATUS:
      break;
    case Pending::METADATA:
      while (mafw_control_get_metadata_requests (source) == 0)
        g_main_context_iteration (nullptr, TRUE);
      break;
    case Pending::POSITION:
      drain ();
      reports.clear ();
      ASSERT_TRUE (mafw_agent_get_current_position (agent, controller));
      break;
    }
    // Without a pending answer the rest would pass without testing anything.
    ASSERT_GT (mafw_control_get_pending_answers (), 0u);
    mafw_agent_free (agent);
    agent = nullptr;
    g_free (controller);
    // The answers are delivered now, after both records are freed. They must still be used up,
    // which the count of 0 confirms, but cause neither a report nor a synchronisation.
    drain ();
    EXPECT_EQ (mafw_control_get_pending_answers (), 0u);
    EXPECT_TRUE (reports.empty ());
    EXPECT_TRUE (sync_calls ().empty ());
  }
}

} // namespace
} // namespace player_test
