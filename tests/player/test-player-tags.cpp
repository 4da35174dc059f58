/* MafwAgent: where the source's answer lacks the artist or the title, or
 * names only the file (as the framework's URI source does), the tags come
 * from the renderer: its current-metadata answer and its late
 * "metadata-changed", reported once; and durations of every integer type
 * the framework uses. */
#include "agent-fixture.h"

#include "main-loop.h"

namespace player_test {
namespace {

const char FILE_A[] = "urisource::file:///music/Some%20Song.flac";
const char FILE_B[] = "urisource::file:///music/other.ogg";

class TagsTest : public AgentTest {
protected:
  void SetUp () override
  {
    AgentTest::SetUp ();
    uris = mafw_control_source_new ("urisource");
    mafw_control_add (uris);
    /* What the URI source answers for a file: its name as the title. */
    mafw_control_source_set_track (uris, FILE_A, nullptr, nullptr, "Some Song.flac", -1);
    mafw_control_source_set_track (uris, FILE_B, nullptr, nullptr, "other.ogg", -1);
  }

  void TearDown () override
  {
    AgentTest::TearDown ();
    g_object_unref (uris);
  }

  void heard (const char *key, const char *text)
  {
    GValue v = G_VALUE_INIT;
    g_value_init (&v, G_TYPE_STRING);
    g_value_set_string (&v, text);
    mafw_control_renderer_set_metadata (renderer, key, &v);
    g_value_unset (&v);
  }

  /* The device's renderer sends the duration as a gint64. */
  void heard_duration (gint64 seconds)
  {
    GValue v = G_VALUE_INIT;
    g_value_init (&v, G_TYPE_INT64);
    g_value_set_int64 (&v, seconds);
    mafw_control_renderer_set_metadata (renderer, "duration", &v);
    g_value_unset (&v);
  }

  void heard_track (const char *artist, const char *title, const char *album)
  {
    heard ("artist", artist);
    heard ("title", title);
    heard ("album", album);
  }

  /* "artist|title|album|duration" of each report of playing, "0"/"2" for
   * the others. */
  std::vector<std::string> tracks () const
  {
    std::vector<std::string> out;
    for (const Report &r : reports)
      out.push_back (r.status != 1 ? std::to_string (r.status)
                                   : r.artist + "|" + r.title + "|" + r.album + "|" +
                                         std::to_string (r.duration));
    return out;
  }

  bool wait_reports (size_t n, int timeout_ms = 5000)
  {
    return cantilo_test::run_main_loop_until ([&] { return reports.size () >= n; }, timeout_ms);
  }

  MafwSource *uris = nullptr;
};

TEST_F (TagsTest, FileNameTitleIsReplacedByTheRenderersTags)
{
  /* Already playing when the agent starts: the renderer's answer to the
   * current-metadata request carries the tags. */
  mafw_control_renderer_play_object (renderer, FILE_A);
  heard_duration (183);
  heard_track ("Artist A", "Song A", "Album A");
  start_agent ();
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> ({"Artist A|Song A|Album A|183"}));
  EXPECT_EQ (mafw_control_get_current_metadata_requests (renderer), 1u);
  EXPECT_TRUE (reports[0].meta_data_is_items);
  /* The renderer goes on repeating its tags: nothing more is reported. */
  heard_track ("Artist A", "Song A", "Album A");
  heard_duration (183);
  drain ();
  EXPECT_EQ (reports.size (), 1u);
}

TEST_F (TagsTest, TagsHeardBeforeTheSourceAnswersAreUsed)
{
  start_agent ();
  mafw_control_renderer_change_media (renderer, -1, FILE_A);
  heard_duration (183);
  heard_track ("Artist A", "Song A", "Album A");
  mafw_control_renderer_set_state (renderer, Transitioning);
  mafw_control_renderer_set_state (renderer, Playing);
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> ({"Artist A|Song A|Album A|183"}));
}

TEST_F (TagsTest, LateTagsMakeOneReportWithoutTheFileName)
{
  start_agent ();
  /* Playing starts with only the duration known; the tags come a moment
   * after the source and the renderer have answered. */
  mafw_control_renderer_change_media (renderer, -1, FILE_A);
  heard_duration (200);
  mafw_control_renderer_set_state (renderer, Playing);
  drain ();
  EXPECT_TRUE (reports.empty ());
  EXPECT_EQ (mafw_agent_get_current_meta_data (agent), nullptr);
  heard_track ("Artist A", "Song A", "Album A");
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> ({"Artist A|Song A|Album A|200"}));
  /* No second report once the wait for late tags is over. */
  cantilo_test::run_main_loop_until ([] { return false; }, 1800);
  EXPECT_EQ (reports.size (), 1u);
}

TEST_F (TagsTest, UntaggedFileIsReportedByItsNameThenOnceWhenTagsCome)
{
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  drain ();
  EXPECT_TRUE (reports.empty ());
  /* Nothing more comes: after a while the file's name is the title. */
  ASSERT_TRUE (wait_reports (1));
  EXPECT_EQ (tracks (), std::vector<std::string> ({"(null)|Some Song.flac|(null)|0"}));
  /* Tags that do come late still update the song, once. */
  heard_track ("Artist A", "Song A", "Album A");
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> ({"(null)|Some Song.flac|(null)|0",
                                                   "Artist A|Song A|Album A|0"}));
  /* Another title for the same media (a stream's next song) is reported
   * once; the artist repeated with it changes nothing. */
  heard ("title", "Song A (live)");
  heard ("artist", "Artist A");
  drain ();
  ASSERT_EQ (reports.size (), 3u);
  EXPECT_EQ (tracks ()[2], "Artist A|Song A (live)|Album A|0");
}

TEST_F (TagsTest, RendererErrorReportsTheSourcesAnswerAtOnce)
{
  mafw_control_renderer_fail_next_current_metadata (renderer, "no metadata");
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> ({"(null)|Some Song.flac|(null)|0"}));
}

TEST_F (TagsTest, SourceAnswerWithArtistAndTitleIsTakenAsItIs)
{
  mafw_control_source_set_track (uris, FILE_A, "Source Album", "Source Artist", "Source Song", 90);
  heard_track ("Renderer Artist", "Renderer Song", "Renderer Album");
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  drain ();
  EXPECT_EQ (tracks (),
             std::vector<std::string> ({"Source Artist|Source Song|Source Album|90"}));
  EXPECT_EQ (mafw_control_get_current_metadata_requests (renderer), 0u);
  heard ("title", "Other Song");
  drain ();
  EXPECT_EQ (reports.size (), 1u);
}

TEST_F (TagsTest, SourceFillsWhatTheRendererLacks)
{
  /* A source that knows the title (not the file's name) and the duration
   * but no artist. */
  mafw_control_source_set_track (uris, FILE_A, "Source Album", nullptr, "Source Song", 90);
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  heard ("artist", "Renderer Artist");
  drain ();
  EXPECT_EQ (tracks (),
             std::vector<std::string> ({"Renderer Artist|Source Song|Source Album|90"}));
}

TEST_F (TagsTest, NextFileGetsItsOwnTagsNotTheOnesBefore)
{
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  heard_track ("Artist A", "Song A", "Album A");
  drain ();
  ASSERT_EQ (reports.size (), 1u);
  /* The next file: the renderer names it, then plays it before its tags
   * are known. */
  mafw_control_renderer_play_object (renderer, FILE_B);
  drain ();
  EXPECT_EQ (reports.size (), 1u);
  heard_track ("Artist B", "Song B", "Album B");
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> (
                            {"Artist A|Song A|Album A|0", "Artist B|Song B|Album B|0"}));
}

TEST_F (TagsTest, PauseAndResumeReportTheCompletedTagsAgain)
{
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  heard_track ("Artist A", "Song A", "Album A");
  drain ();
  mafw_control_renderer_set_state (renderer, Paused);
  mafw_control_renderer_set_state (renderer, Playing);
  drain ();
  EXPECT_EQ (tracks (), std::vector<std::string> (
                            {"Artist A|Song A|Album A|0", "2", "Artist A|Song A|Album A|0"}));
}

TEST_F (TagsTest, FreedWhileWaitingForTagsLeavesNothingBehind)
{
  start_agent ();
  mafw_control_renderer_play_object (renderer, FILE_A);
  drain ();
  mafw_agent_free (agent);
  agent = nullptr;
  heard_track ("Artist A", "Song A", "Album A");
  cantilo_test::run_main_loop_until ([] { return false; }, 1800);
  EXPECT_TRUE (reports.empty ());
}

/* The duration, of whichever integer type, in whole seconds within int. */
TEST_F (AgentTest, DurationOfEveryIntegerType)
{
  struct Case {
    const char *name;
    GType type;
    gint64 value;
    gint duration;
  } cases[] = {
    {"gint", G_TYPE_INT, 181, 181},
    {"guint", G_TYPE_UINT, 182, 182},
    {"glong", G_TYPE_LONG, 183, 183},
    {"gulong", G_TYPE_ULONG, 184, 184},
    {"gint64", G_TYPE_INT64, 185, 185},
    {"guint64", G_TYPE_UINT64, 186, 186},
    {"gint64 past int", G_TYPE_INT64, gint64 (G_MAXINT) + 5, G_MAXINT},
    {"guint past int", G_TYPE_UINT, gint64 (G_MAXUINT), G_MAXINT},
    {"double", G_TYPE_DOUBLE, 187, 0},
  };
  renderer_before_init (Playing, "src::a");
  start_agent ();
  drain ();
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    std::string id = "src::d" + std::to_string (k++);
    GValue v = G_VALUE_INIT;
    g_value_init (&v, c.type);
    switch (c.type) {
    case G_TYPE_INT: g_value_set_int (&v, gint (c.value)); break;
    case G_TYPE_UINT: g_value_set_uint (&v, guint (c.value)); break;
    case G_TYPE_LONG: g_value_set_long (&v, glong (c.value)); break;
    case G_TYPE_ULONG: g_value_set_ulong (&v, gulong (c.value)); break;
    case G_TYPE_INT64: g_value_set_int64 (&v, c.value); break;
    case G_TYPE_UINT64: g_value_set_uint64 (&v, guint64 (c.value)); break;
    default: g_value_set_double (&v, double (c.value)); break;
    }
    GHashTable *md = mafw_metadata_new ();
    mafw_metadata_add_str (md, "artist", "Artist");
    mafw_metadata_add_str (md, "title", "Title");
    mafw_metadata_add_val (md, "duration", &v);
    mafw_control_source_set_metadata (source, id.c_str (), md);
    mafw_metadata_release (md);
    g_value_unset (&v);

    reports.clear ();
    mafw_control_renderer_change_media (renderer, k, id.c_str ());
    drain ();
    ASSERT_EQ (reports.size (), 1u);
    EXPECT_EQ (reports[0].duration, c.duration);
  }
}

} // namespace
} // namespace player_test
