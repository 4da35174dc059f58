/* The media framework stand-in: answers arrive later from the main loop,
 * are taken from the state at request time, carry scripted errors, can be
 * dropped; the registry announces and finds extensions. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libmafw-shared/mafw-shared.h>
#include <mafw-control.h>
#include <mafw-demo.h>

#include "log-recorder.h"
#include "main-loop.h"

namespace {

// Gives each test a new renderer and source. Neither is added to the registry here, so a test that
// needs them there calls mafw_control_add itself.
class MafwStandIn : public ::testing::Test {
protected:
  void SetUp () override
  {
    // The framework's scripted state is global to the process, so counters and errors left by an
    // earlier test have to be cleared before new objects are made.
    mafw_control_reset ();
    renderer = mafw_control_renderer_new ("gstrenderer");
    source = mafw_control_source_new ("src");
  }

  void TearDown () override
  {
    // Answers still queued are delivered while the fixture holds its references. The test body has
    // ended by now and its local answer records are gone, so a test has to run or drop its own
    // requests before it returns.
    cantilo_test::run_main_loop_pending ();
    mafw_control_reset ();
    g_object_unref (renderer);
    g_object_unref (source);
    // An unexpected log message fails the test even if its other expectations held.
    EXPECT_TRUE (log.messages ().empty ());
  }

  cantilo_test::LogRecorder log;
  MafwRenderer *renderer = nullptr;
  MafwSource *source = nullptr;
};

// Copy of what one status callback received. The call counter separates an answer that has not
// come from one that carries default values, and has_object_id separates a NULL id from an empty
// one.
struct StatusAnswer {
  int calls = 0;
  MafwRenderer *renderer = nullptr;
  guint index = 0;
  MafwPlayState state = Stopped;
  std::string object_id;
  bool has_object_id = false;
  std::string error;
};

void
on_status (MafwRenderer *renderer, MafwPlaylist *, guint index, MafwPlayState state,
           const gchar *object_id, gpointer user_data, const GError *error)
{
  // Each request passes its own record as user data, so several requests in flight can share this
  // handler without mixing their results.
  auto *answer = static_cast<StatusAnswer *> (user_data);
  answer->calls++;
  answer->renderer = renderer;
  answer->index = index;
  answer->state = state;
  answer->has_object_id = object_id != nullptr;
  answer->object_id = object_id ? object_id : "";
  // Success is stored as an empty string, which lets tests compare the error text without handling
  // a NULL GError.
  answer->error = error ? error->message : "";
}

// The position starts at -1 so that a delivered 0, the start of a track, differs from no answer.
struct PositionAnswer {
  int calls = 0;
  gint position = -1;
  std::string error;
};

void
on_position (MafwRenderer *, gint position, gpointer user_data, const GError *error)
{
  auto *answer = static_cast<PositionAnswer *> (user_data);
  answer->calls++;
  answer->position = position;
  answer->error = error ? error->message : "";
}

// Holds copies of the strings and numbers, so it can be examined after the callback has returned
// and the metadata table may be gone.
struct MetadataAnswer {
  int calls = 0;
  std::string object_id;
  std::string title;
  gint duration = -1;
  std::vector<std::string> keys_present;
  std::string error;
};

void
on_metadata (MafwSource *, const gchar *object_id, GHashTable *metadata, gpointer user_data,
             const GError *error)
{
  auto *answer = static_cast<MetadataAnswer *> (user_data);
  answer->calls++;
  answer->object_id = object_id ? object_id : "";
  answer->error = error ? error->message : "";
  answer->keys_present.clear ();
  // The key list is emptied before this return, so an answer without a table leaves no keys from
  // an earlier call.
  if (!metadata)
    return;
  // Probing in a fixed order makes keys_present independent of the hash table's own order, so
  // tests can compare it with a literal list.
  for (const char *key : {"title", "artist", "album", "duration"}) {
    if (mafw_metadata_first (metadata, key))
      answer->keys_present.push_back (key);
  }
  if (GValue *v = mafw_metadata_first (metadata, "title"))
    answer->title = g_value_get_string (v);
  // g_value_get_int needs a value of type gint, which is how the source's tracks give their
  // duration. The renderer's current metadata uses gint64 and is read by separate handlers below.
  if (GValue *v = mafw_metadata_first (metadata, "duration"))
    answer->duration = g_value_get_int (v);
}

// Checks both halves of the timing: the request is only queued when the call returns, and its
// answer is a snapshot that the later change to index 4 and Paused does not touch.
TEST_F (MafwStandIn, StatusIsAnsweredLaterWithTheStateAtRequestTime)
{
  mafw_control_renderer_change_media (renderer, 3, "src::one");
  mafw_control_renderer_set_state (renderer, Playing);

  StatusAnswer answer;
  mafw_renderer_get_status (renderer, on_status, &answer);
  // No call yet, one answer pending: the callback did not run inside the request.
  EXPECT_EQ (answer.calls, 0);
  EXPECT_EQ (mafw_control_get_pending_answers (), 1u);
  EXPECT_EQ (mafw_control_get_status_requests (renderer), 1u);

  /* Changes after the request do not reach its answer. */
  mafw_control_renderer_change_media (renderer, 4, "src::two");
  mafw_control_renderer_set_state (renderer, Paused);

  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (answer.calls, 1);
  EXPECT_EQ (answer.renderer, renderer);
  EXPECT_EQ (answer.index, 3u);
  EXPECT_EQ (answer.state, Playing);
  EXPECT_EQ (answer.object_id, "src::one");
  EXPECT_EQ (answer.error, "");
  EXPECT_EQ (mafw_control_get_pending_answers (), 0u);
}

// Sends two requests of each kind after scripting one error per kind. The first answer of a pair
// has to carry the error and the second has to be normal, so an error is used up once and by its
// own kind.
TEST_F (MafwStandIn, ScriptedErrorsReachOnlyTheNextAnswer)
{
  // A stopped renderer answers position requests with an error, so it has to be playing for the
  // second position answer to succeed with 42.
  mafw_control_renderer_set_state (renderer, Playing);
  mafw_control_renderer_set_position (renderer, 42);
  mafw_control_renderer_fail_next_status (renderer, "no status");
  mafw_control_renderer_fail_next_position (renderer, "no position");
  mafw_control_source_fail_next_metadata (source, "no metadata");

  StatusAnswer status[2];
  PositionAnswer position[2];
  MetadataAnswer metadata[2];
  const gchar *keys[] = {"title", nullptr};
  for (int i = 0; i < 2; i++) {
    mafw_renderer_get_status (renderer, on_status, &status[i]);
    mafw_renderer_get_position (renderer, on_position, &position[i]);
    mafw_source_get_metadata (source, "src::x", keys, on_metadata, &metadata[i]);
  }
  // Call counts cannot be negative, so a sum of 0 means that none of the three callbacks has run
  // yet.
  EXPECT_EQ (position[0].calls + metadata[0].calls + status[0].calls, 0);
  cantilo_test::run_main_loop_pending ();

  EXPECT_EQ (status[0].error, "no status");
  EXPECT_EQ (status[1].error, "");
  EXPECT_EQ (position[0].error, "no position");
  EXPECT_EQ (position[1].error, "");
  EXPECT_EQ (position[1].position, 42);
  EXPECT_EQ (metadata[0].error, "no metadata");
  // A failed metadata answer still names the object it was asked about.
  EXPECT_EQ (metadata[0].object_id, "src::x");
  EXPECT_EQ (metadata[1].error, "");
  // Requests are counted whether they succeed or fail, so each kind reaches 2.
  EXPECT_EQ (mafw_control_get_status_requests (renderer), 2u);
  EXPECT_EQ (mafw_control_get_position_requests (renderer), 2u);
  EXPECT_EQ (mafw_control_get_metadata_requests (source), 2u);
}

// An answer holds the overlap of the keys asked for and the keys the object has. Of title, album
// and duration the track lacks an album, which leaves two; its artist exists but was not
// requested.
TEST_F (MafwStandIn, MetadataAnswerCarriesTheAskedKeysOfTheObject)
{
  mafw_control_source_set_track (source, "src::a", nullptr, "Artist", "Title", 215);
  const gchar *keys[] = {"title", "album", "duration", nullptr};

  MetadataAnswer known, unknown;
  mafw_source_get_metadata (source, "src::a", keys, on_metadata, &known);
  // An object the source does not know is still answered once, with no keys.
  mafw_source_get_metadata (source, "src::zzz", keys, on_metadata, &unknown);
  EXPECT_EQ (known.calls, 0);
  cantilo_test::run_main_loop_pending ();

  EXPECT_EQ (known.object_id, "src::a");
  /* No album was set and the artist was not asked for. */
  EXPECT_EQ (known.keys_present, (std::vector<std::string>{"title", "duration"}));
  EXPECT_EQ (known.title, "Title");
  EXPECT_EQ (known.duration, 215);
  EXPECT_EQ (unknown.calls, 1);
  EXPECT_TRUE (unknown.keys_present.empty ());
  // The last id and key list belong to the most recent request, here the one for the unknown
  // object.
  EXPECT_STREQ (mafw_control_source_get_last_object_id (source), "src::zzz");
  const gchar *const *last = mafw_control_source_get_last_keys (source);
  // A fatal check, because the lines below read through the pointer.
  ASSERT_NE (last, nullptr);
  // The terminating NULL is not counted, so the array of four pointers has length 3.
  EXPECT_EQ (g_strv_length (const_cast<gchar **> (last)), 3u);
  EXPECT_STREQ (last[1], "album");
}

TEST_F (MafwStandIn, DroppedAnswersAreNeverDelivered)
{
  StatusAnswer status;
  PositionAnswer position;
  mafw_renderer_get_status (renderer, on_status, &status);
  mafw_renderer_get_position (renderer, on_position, &position);
  EXPECT_EQ (mafw_control_get_pending_answers (), 2u);

  mafw_control_drop_pending_answers ();
  EXPECT_EQ (mafw_control_get_pending_answers (), 0u);
  // The loop runs after the drop to show that the callbacks are really cancelled and not just
  // missing from the pending count.
  cantilo_test::run_main_loop_pending ();
  EXPECT_EQ (status.calls, 0);
  EXPECT_EQ (position.calls, 0);
}

// Collects registry signals in the order they arrive. removed_alive tells whether the extension
// was still a valid renderer while its removal was announced.
struct Announcements {
  std::vector<std::string> events;
  bool removed_alive = false;
};

void
on_added (MafwRegistry *, GObject *extension, gpointer user_data)
{
  static_cast<Announcements *> (user_data)->events.push_back (
      std::string ("added ") + mafw_extension_get_uuid (MAFW_EXTENSION (extension)));
}

void
on_removed (MafwRegistry *, GObject *extension, gpointer user_data)
{
  auto *a = static_cast<Announcements *> (user_data);
  // The type check and the uuid lookup both read the object, so the registry has to emit the
  // signal before it lets go of its last reference.
  a->removed_alive = MAFW_IS_RENDERER (extension);
  a->events.push_back (std::string ("removed ") +
                       mafw_extension_get_uuid (MAFW_EXTENSION (extension)));
}

TEST_F (MafwStandIn, RegistryAnnouncesFindsAndListsExtensions)
{
  MafwRegistry *registry = mafw_registry_get_instance ();
  ASSERT_NE (registry, nullptr);
  EXPECT_EQ (mafw_registry_get_instance (), registry);

  Announcements seen;
  // The handler ids are kept because seen is a local: both handlers are disconnected before it
  // goes out of scope, so a later announcement cannot write to it.
  gulong added = g_signal_connect (registry, "renderer_added", G_CALLBACK (on_added), &seen);
  gulong removed = g_signal_connect (registry, "renderer_removed", G_CALLBACK (on_removed), &seen);

  MafwRenderer *other = mafw_control_renderer_new ("other");
  mafw_control_add (renderer);
  mafw_control_add (other);
  // Adding a source produces no entry in seen, since only the two renderer signals are connected.
  mafw_control_add (source);
  /* A uuid that is taken is not added again. */
  MafwRenderer *twin = mafw_control_renderer_new ("gstrenderer");
  mafw_control_add (twin);

  // Renderers are listed in the order they were added. The length of 2 also shows that the twin
  // with the taken uuid and the source are left out.
  GList *renderers = mafw_registry_get_renderers (registry);
  ASSERT_EQ (g_list_length (renderers), 2u);
  EXPECT_EQ (renderers->data, renderer);
  EXPECT_EQ (renderers->next->data, other);
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "src"), MAFW_EXTENSION (source));
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "other"), MAFW_EXTENSION (other));
  // Lookup by uuid is case-sensitive.
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "GSTRENDERER"), nullptr);

  // The test gives up its own reference first, so from here the registry's reference is what keeps
  // the object alive until mafw_control_remove has announced it.
  g_object_unref (other);
  mafw_control_remove (other);
  EXPECT_TRUE (seen.removed_alive);
  EXPECT_EQ (seen.events, (std::vector<std::string>{"added gstrenderer", "added other",
                                                      "removed other"}));
  EXPECT_EQ (mafw_registry_get_extension_by_uuid (registry, "other"), nullptr);

  g_signal_handler_disconnect (registry, added);
  g_signal_handler_disconnect (registry, removed);
  g_object_unref (twin);
}

TEST_F (MafwStandIn, RegistryAvailabilityAndSharedInitAreScripted)
{
  // While the registry is marked unavailable, getting the instance yields NULL. Making it
  // available again restores normal behaviour without a reset.
  mafw_control_set_registry_available (FALSE);
  EXPECT_EQ (mafw_registry_get_instance (), nullptr);
  mafw_control_set_registry_available (TRUE);
  MafwRegistry *registry = mafw_registry_get_instance ();
  ASSERT_NE (registry, nullptr);

  GError *error = nullptr;
  EXPECT_TRUE (mafw_shared_init (registry, &error));
  EXPECT_EQ (error, nullptr);

  mafw_control_set_shared_init_error ("bus gone");
  // The same error variable may be passed again because the successful call left it NULL, as a
  // GError out parameter must be on entry.
  EXPECT_FALSE (mafw_shared_init (registry, &error));
  ASSERT_NE (error, nullptr);
  EXPECT_TRUE (g_error_matches (error, MAFW_CONTROL_ERROR, MAFW_CONTROL_ERROR_FAILED));
  EXPECT_STREQ (error->message, "bus gone");
  g_error_free (error);
  // Both the successful and the failed initialisation are counted.
  EXPECT_EQ (mafw_control_get_shared_init_calls (), 2u);

  mafw_control_reset ();
  EXPECT_EQ (mafw_control_get_shared_init_calls (), 0u);
  // The reset also cleared the scripted error, so this call succeeds. It passes NULL for the error
  // because the variable still holds the freed pointer.
  EXPECT_TRUE (mafw_shared_init (registry, nullptr));
}

TEST_F (MafwStandIn, RendererSignalsCarryStateIndexAndObjectId)
{
  // Both handlers append to this list while the signal is emitted; no main loop runs before the
  // comparison. The unary plus turns each captureless lambda into a plain function pointer, which
  // G_CALLBACK can cast.
  std::vector<std::string> events;
  g_signal_connect (renderer, "state-changed",
                    G_CALLBACK (+[] (MafwRenderer *, gint state, gpointer data) {
                      static_cast<std::vector<std::string> *> (data)->push_back (
                          "state " + std::to_string (state));
                    }),
                    &events);
  g_signal_connect (renderer, "media-changed",
                    G_CALLBACK (+[] (MafwRenderer *, gint index, const gchar *id, gpointer data) {
                      // The id may be NULL, as in the change to index -1 below, and a std::string
                      // must not be built from a null pointer.
                      static_cast<std::vector<std::string> *> (data)->push_back (
                          "media " + std::to_string (index) + " " + (id ? id : "(null)"));
                    }),
                    &events);
  mafw_control_renderer_set_state (renderer, Transitioning);
  mafw_control_renderer_change_media (renderer, 2, "src::b");
  mafw_control_renderer_change_media (renderer, -1, nullptr);
  EXPECT_EQ (events, (std::vector<std::string>{"state 3", "media 2 src::b", "media -1 (null)"}));
}

/* What the device's renderer does, where the module relies on it: a single
 * object played outside a playlist is announced with index -1 and its id,
 * then transitioning and playing; tags come one key at a time as a
 * GValueArray (the duration a gint64); the current-metadata answer names
 * the object and carries what is known of it; no position while stopped. */
TEST_F (MafwStandIn, PlayedObjectItsTagsAndNoPositionWhileStopped)
{
  std::vector<std::string> events;
  g_signal_connect (renderer, "state-changed",
                    G_CALLBACK (+[] (MafwRenderer *, gint state, gpointer data) {
                      static_cast<std::vector<std::string> *> (data)->push_back (
                          "state " + std::to_string (state));
                    }),
                    &events);
  g_signal_connect (renderer, "media-changed",
                    G_CALLBACK (+[] (MafwRenderer *, gint index, const gchar *id, gpointer data) {
                      static_cast<std::vector<std::string> *> (data)->push_back (
                          "media " + std::to_string (index) + " " + (id ? id : "(null)"));
                    }),
                    &events);
  g_signal_connect (renderer, "metadata-changed",
                    G_CALLBACK (+[] (MafwRenderer *, const gchar *name, GValueArray *values,
                                     gpointer data) {
                      // The value array is reduced to one line of text: key, type name, first
                      // value and number of values. A duration of 183 thus becomes "metadata
                      // duration gint64 183 n=1".
                      const GValue *v = &values->values[0];
                      // Returns a newly allocated string, freed below, in which string values
                      // appear in quotes; hence the escaped quotes around the artist in the
                      // expected list.
                      gchar *text = g_strdup_value_contents (v);
                      static_cast<std::vector<std::string> *> (data)->push_back (
                          std::string ("metadata ") + name + " " + G_VALUE_TYPE_NAME (v) + " " +
                          text + " n=" + std::to_string (values->n_values));
                      g_free (text);
                    }),
                    &events);

  // Requested before anything plays. Its answer is delivered after playback has started, yet it
  // has to report an error because it reflects the stopped state at request time.
  PositionAnswer stopped;
  mafw_renderer_get_position (renderer, on_position, &stopped);

  mafw_control_renderer_play_object (renderer, "urisource::file:///a.flac");
  GValue v = G_VALUE_INIT;
  // One GValue serves for both tags, and it has to be unset before it can be initialised with
  // another type.
  g_value_init (&v, G_TYPE_INT64);
  g_value_set_int64 (&v, 183);
  mafw_control_renderer_set_metadata (renderer, "duration", &v);
  g_value_unset (&v);
  g_value_init (&v, G_TYPE_STRING);
  g_value_set_string (&v, "Artist A");
  mafw_control_renderer_set_metadata (renderer, "artist", &v);
  g_value_unset (&v);
  EXPECT_EQ (events, (std::vector<std::string>{
                         "media -1 urisource::file:///a.flac", "state 3", "state 1",
                         "metadata duration gint64 183 n=1",
                         "metadata artist gchararray \"Artist A\" n=1"}));

  // The type of the duration is recorded next to its value, because the renderer has to deliver a
  // gint64 where the source delivers a gint.
  struct Current {
    int calls = 0;
    std::string object_id, artist, error;
    GType duration_type = G_TYPE_INVALID;
    gint64 duration = 0;
  } current[2];
  auto on_current = +[] (MafwRenderer *, const gchar *object_id, GHashTable *metadata,
                         gpointer data, const GError *error) {
    auto *c = static_cast<Current *> (data);
    c->calls++;
    c->object_id = object_id ? object_id : "(null)";
    c->error = error ? error->message : "";
    // The table is tested for NULL before the lookup, so an answer without metadata leaves the
    // defaults in place.
    if (GValue *a = metadata ? mafw_metadata_first (metadata, "artist") : nullptr)
      c->artist = g_value_get_string (a);
    if (GValue *d = metadata ? mafw_metadata_first (metadata, "duration") : nullptr) {
      c->duration_type = G_VALUE_TYPE (d);
      c->duration = g_value_get_int64 (d);
    }
  };
  mafw_renderer_get_current_metadata (renderer, on_current, &current[0]);
  EXPECT_EQ (current[0].calls, 0);
  /* Another object: what was known of the one before is gone. */
  mafw_control_renderer_change_media (renderer, -1, "urisource::file:///b.flac");
  // This request falls after the media change and the first one before it, so the two answers must
  // name different objects although both are delivered later in the same run of the loop.
  mafw_renderer_get_current_metadata (renderer, on_current, &current[1]);
  PositionAnswer playing;
  mafw_control_renderer_set_position (renderer, 7);
  mafw_renderer_get_position (renderer, on_position, &playing);
  // Delivers all four outstanding answers: the stopped position, both metadata requests and the
  // playing position.
  cantilo_test::run_main_loop_pending ();

  EXPECT_EQ (current[0].calls, 1);
  EXPECT_EQ (current[0].object_id, "urisource::file:///a.flac");
  EXPECT_EQ (current[0].artist, "Artist A");
  EXPECT_EQ (current[0].duration_type, G_TYPE_INT64);
  EXPECT_EQ (current[0].duration, 183);
  EXPECT_EQ (current[1].object_id, "urisource::file:///b.flac");
  // Still empty because the artist tag belonged to the previous object and was discarded with the
  // change.
  EXPECT_EQ (current[1].artist, "");
  EXPECT_EQ (mafw_control_get_current_metadata_requests (renderer), 2u);
  EXPECT_EQ (stopped.calls, 1);
  EXPECT_NE (stopped.error, "");
  EXPECT_EQ (playing.error, "");
  EXPECT_EQ (playing.position, 7);
}

/* The demo player's renderer answers as the device's does: no position
 * while stopped, and the current track's tags with a gint64 duration. */
TEST_F (MafwStandIn, DemoRendererAnswersAsTheDevicesDoes)
{
  // The track has no album, so the answer is expected to omit that key instead of carrying an
  // empty value.
  const MafwDemoTrack tracks[] = {{"Artist A", "Song A", nullptr, 40}};
  MafwDemoPlayer *player = mafw_demo_player_new (tracks, 1, nullptr);
  ASSERT_NE (player, nullptr);
  MafwRenderer *demo = mafw_demo_player_get_renderer (player);

  PositionAnswer stopped;
  mafw_renderer_get_position (demo, on_position, &stopped);
  struct Current {
    int calls = 0;
    std::string object_id, title;
    // Starts as true so that the expected false can only come from the callback.
    bool has_album = true;
    GType duration_type = G_TYPE_INVALID;
    gint64 duration = 0;
  } current;
  mafw_renderer_get_current_metadata (
      demo,
      +[] (MafwRenderer *, const gchar *object_id, GHashTable *metadata, gpointer data,
           const GError *) {
        auto *c = static_cast<Current *> (data);
        c->calls++;
        c->object_id = object_id ? object_id : "(null)";
        c->title = g_value_get_string (mafw_metadata_first (metadata, "title"));
        c->has_album = mafw_metadata_first (metadata, "album") != nullptr;
        GValue *d = mafw_metadata_first (metadata, "duration");
        c->duration_type = G_VALUE_TYPE (d);
        c->duration = g_value_get_int64 (d);
      },
      &current);
  cantilo_test::run_main_loop_pending ();
  EXPECT_NE (stopped.error, "");
  EXPECT_EQ (current.calls, 1);
  // The id is returned as an allocated string that the caller frees. Metadata requested before
  // playback starts already names track 0.
  gchar *id = mafw_demo_player_get_object_id (player, 0);
  EXPECT_EQ (current.object_id, id);
  g_free (id);
  EXPECT_EQ (current.title, "Song A");
  EXPECT_FALSE (current.has_album);
  EXPECT_EQ (current.duration_type, G_TYPE_INT64);
  EXPECT_EQ (current.duration, 40);

  mafw_demo_player_play (player);
  PositionAnswer playing;
  mafw_renderer_get_position (demo, on_position, &playing);
  // Runs the loop until the position answer itself has arrived. The track has just begun, so the
  // position is 0.
  cantilo_test::run_main_loop_until ([&] { return playing.calls > 0; });
  EXPECT_EQ (playing.error, "");
  EXPECT_EQ (playing.position, 0);
  // The renderer was obtained from the player and is not released separately, so the player is
  // freed after its last use.
  mafw_demo_player_free (player);
}

// One input with its expected outcome. For an id that cannot be split both parts are expected to
// be NULL.
struct SplitCase {
  const char *objectid;
  gboolean ok;
  const char *extension;
  const char *item;
};

TEST (MafwObjectId, SplitsAtTheFirstSeparator)
{
  // The first double colon separates the parts, so "a::b::c" gives "a" and "b::c". An empty item
  // is accepted, but an empty extension, a single colon or no separator is refused.
  const SplitCase cases[] = {
    {"src::item", TRUE, "src", "item"},
    {"src::", TRUE, "src", ""},
    {"a::b::c", TRUE, "a", "b::c"},
    {"::item", FALSE, nullptr, nullptr},
    {"no separator", FALSE, nullptr, nullptr},
    {"src:item", FALSE, nullptr, nullptr},
    {"", FALSE, nullptr, nullptr},
  };
  for (const SplitCase &c : cases) {
    SCOPED_TRACE (c.objectid);
    // Both start as NULL, so the comparison with NULL and the g_free calls are valid for ids that
    // are refused.
    gchar *extension = nullptr, *item = nullptr;
    EXPECT_EQ (mafw_source_split_objectid (c.objectid, &extension, &item), c.ok);
    EXPECT_STREQ (extension, c.extension);
    EXPECT_STREQ (item, c.item);
    g_free (extension);
    g_free (item);
  }
  gchar *extension = nullptr;
  // A caller that needs just the extension may pass NULL for the item.
  EXPECT_TRUE (mafw_source_split_objectid ("src::x", &extension, nullptr));
  EXPECT_STREQ (extension, "src");
  g_free (extension);

  /* An object id made for a URI splits back into the URI source and the
   * URI. */
  gchar *id = mafw_source_create_objectid ("file:///music/a%20b.ogg");
  // The URI is kept as it is, with its %20 escape. Its scheme is followed by a single colon, so
  // the first double colon is the one behind "urisource".
  EXPECT_STREQ (id, "urisource::file:///music/a%20b.ogg");
  gchar *item = nullptr;
  EXPECT_TRUE (mafw_source_split_objectid (id, &extension, &item));
  EXPECT_STREQ (extension, "urisource");
  EXPECT_STREQ (item, "file:///music/a%20b.ogg");
  g_free (extension);
  g_free (item);
  g_free (id);
}

TEST (MafwMetadata, FirstValueOfAKey)
{
  GHashTable *md = mafw_metadata_new ();
  mafw_metadata_add_str (md, "artist", "first");
  EXPECT_EQ (mafw_metadata_add_str (md, "artist", "second", "third"), md);
  mafw_metadata_add_int (md, "duration", 7);
  // The value is unset right after it is added, yet "fourth" is read back below, which shows that
  // the table holds its own copy.
  GValue copied = G_VALUE_INIT;
  g_value_init (&copied, G_TYPE_STRING);
  g_value_set_string (&copied, "fourth");
  mafw_metadata_add_val (md, "artist", &copied);
  g_value_unset (&copied);
  // One value from the first call, two from the second and the copied one make four.
  EXPECT_EQ (mafw_metadata_nvalues (g_hash_table_lookup (md, "artist")), 4u);
  EXPECT_EQ (mafw_metadata_nvalues (g_hash_table_lookup (md, "duration")), 1u);
  // The lookup of a missing key gives NULL, which counts as no values.
  EXPECT_EQ (mafw_metadata_nvalues (g_hash_table_lookup (md, "album")), 0u);
  EXPECT_STREQ (g_value_get_string (mafw_metadata_first (md, "artist")), "first");
  // The entry of a key with several values is a GPtrArray of GValue pointers in the order they
  // were added, so index 3 is the copied value.
  auto *artists = static_cast<GPtrArray *> (g_hash_table_lookup (md, "artist"));
  EXPECT_STREQ (g_value_get_string (static_cast<GValue *> (g_ptr_array_index (artists, 3))),
                "fourth");
  EXPECT_EQ (g_value_get_int (mafw_metadata_first (md, "duration")), 7);
  EXPECT_EQ (mafw_metadata_first (md, "album"), nullptr);
  mafw_metadata_release (md);
  // Releasing NULL is allowed and does nothing.
  mafw_metadata_release (nullptr);
}

} // namespace
