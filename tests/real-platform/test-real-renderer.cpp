/* The player monitor, built against the device's own media framework,
 * following the device's GStreamer renderer as it plays tagged files by
 * their URI (the framework's URI source, which knows only a file's name):
 * play, pause, resume, seek, another file, stop, and the renderer going
 * away and coming back. At each step the monitor's play state and tags
 * are checked, and the position it hands the lyric timing against the
 * renderer's own. */
#include <libmafw-shared/mafw-shared.h>

#include <memory>

#include "controller-double.h"
#include "mafw-agent.h"
#include "real-platform-support.h"

namespace {

using cantilo_test::run_main_loop_until;
using namespace real_platform;

struct Report {
  int status;
  std::string artist, title, album;
  gint duration;
};

std::string
or_null (const gchar *s)
{
  return s ? s : "(null)";
}

std::string
describe (const Report &r)
{
  if (r.status != 1)
    return std::to_string (r.status);
  return r.artist + "|" + r.title + "|" + r.album + "|" + std::to_string (r.duration);
}

class RealRenderer : public ::testing::Test {
protected:
  void SetUp () override
  {
    a_ = make_tagged_flac ("first", 30, "Real Artist", "Real Song", "Real Album");
    b_ = make_tagged_flac ("second", 20, "Other Artist", "Other Song", "Other Album");
    ASSERT_FALSE (a_.empty () || b_.empty ());
    ASSERT_TRUE (wrapper_.start ());

    agent_ = mafw_agent_new ();
    ASSERT_NE (agent_, nullptr);
    ASSERT_TRUE (mafw_agent_init (agent_, on_status, this));
    ASSERT_TRUE (run_main_loop_until ([&] { return agent_->renderer != nullptr; }, 20000))
        << "the renderer never appeared on the bus";
    renderer_ = MAFW_RENDERER (g_object_ref (agent_->renderer));
    controller_.reset (new CantiloController ());
  }

  void TearDown () override
  {
    if (renderer_) {
      Asked stopped;
      mafw_renderer_stop (renderer_, on_done, &stopped);
      run_main_loop_until ([&] { return stopped.done; }, 5000);
      g_object_unref (renderer_);
    }
    mafw_agent_free (agent_);
    cantilo_test::run_main_loop_pending ();
    wrapper_.stop ();
    if (controller_)
      g_rw_lock_clear (&controller_->song_lock);
  }

  static void on_status (int status, MetaData *md, gpointer user_data, MafwItem *)
  {
    auto *self = static_cast<RealRenderer *> (user_data);
    Report r{status, "", "", "", 0};
    if (md) {
      r.artist = or_null (md->artist);
      r.title = or_null (md->title);
      r.album = or_null (md->album);
      r.duration = md->duration;
    }
    self->reports_.push_back (r);
  }

  void play (const std::string &file)
  {
    Asked a;
    mafw_renderer_play_object (renderer_, object_id_of_file (file).c_str (), on_done, &a);
    ASSERT_TRUE (wait_done (a));
  }

  /* Waits for the report of this step and checks that it is the only one. */
  void expect_reports (size_t from, const std::vector<std::string> &expected,
                       int timeout_ms = 15000)
  {
    run_main_loop_until ([&] { return reports_.size () >= from + expected.size (); },
                         timeout_ms);
    /* Anything that would follow (a second report of the same song) has
     * had time to come. */
    run_main_loop_until ([] { return false; }, 2000);
    std::vector<std::string> got;
    for (size_t i = from; i < reports_.size (); i++)
      got.push_back (describe (reports_[i]));
    EXPECT_EQ (got, expected);
  }

  /* The position the monitor hands the lyric timing, in milliseconds, and
   * the renderer's own, asked right after it; the two within a second.
   * The device's renderer has no rate nor a position in milliseconds: the
   * monitor takes it at normal speed and in whole seconds. */
  void expect_position_near (gint renderer_seconds_at_least)
  {
    player_test::sync_calls ().clear ();
    controller_->song_time = -1;
    ASSERT_TRUE (mafw_agent_get_current_position (agent_, controller_.get ()));
    ASSERT_TRUE (run_main_loop_until ([] { return !player_test::sync_calls ().empty (); },
                                      10000));
    gint monitor_ms = player_test::sync_calls ()[0].song_time;
    gint renderer_s = renderer_position (renderer_);
    EXPECT_GE (renderer_s, renderer_seconds_at_least);
    EXPECT_LE (std::abs (monitor_ms - renderer_s * 1000), 1000)
        << "monitor " << monitor_ms << " ms, renderer " << renderer_s << " s";
    EXPECT_EQ (monitor_ms % 1000, 0);
    EXPECT_EQ (mafw_agent_get_rate (agent_), 1.0);
  }

  std::string a_, b_;
  RendererProcess wrapper_;
  MafwAgent *agent_ = nullptr;
  MafwRenderer *renderer_ = nullptr;
  std::unique_ptr<CantiloController> controller_;
  std::vector<Report> reports_;
};

TEST_F (RealRenderer, FollowsPlayPauseSeekNextStopAndTheRendererComingBack)
{
  const std::string A = "Real Artist|Real Song|Real Album|30";
  const std::string B = "Other Artist|Other Song|Other Album|20";

  SCOPED_TRACE ("play");
  play (a_);
  /* The source names only the file: the tags are the renderer's, in one
   * report, never the file's name. */
  expect_reports (0, {A});
  EXPECT_EQ (mafw_agent_get_state (agent_), 1);
  run_main_loop_until ([] { return false; }, 1500);
  expect_position_near (1);

  SCOPED_TRACE ("pause");
  size_t n = reports_.size ();
  Asked paused;
  mafw_renderer_pause (renderer_, on_done, &paused);
  ASSERT_TRUE (wait_done (paused));
  expect_reports (n, {"2"});
  EXPECT_EQ (mafw_agent_get_state (agent_), 0);
  gint at_pause = renderer_position (renderer_);
  run_main_loop_until ([] { return false; }, 1500);
  EXPECT_EQ (renderer_position (renderer_), at_pause) << "the renderer moved on while paused";

  SCOPED_TRACE ("resume");
  n = reports_.size ();
  Asked resumed;
  mafw_renderer_resume (renderer_, on_done, &resumed);
  ASSERT_TRUE (wait_done (resumed));
  expect_reports (n, {A});
  expect_position_near (at_pause);

  SCOPED_TRACE ("seek");
  n = reports_.size ();
  Asked seeked;
  mafw_renderer_set_position (renderer_, SeekAbsolute, 20, on_position, &seeked);
  ASSERT_TRUE (wait_done (seeked));
  run_main_loop_until ([] { return false; }, 1000);
  expect_position_near (19);
  EXPECT_EQ (reports_.size (), n) << "a seek is no new song";

  SCOPED_TRACE ("another file");
  n = reports_.size ();
  play (b_);
  expect_reports (n, {B});
  EXPECT_EQ (mafw_agent_get_state (agent_), 1);
  run_main_loop_until ([] { return false; }, 1000);
  expect_position_near (0);

  SCOPED_TRACE ("stop");
  n = reports_.size ();
  Asked stopped;
  mafw_renderer_stop (renderer_, on_done, &stopped);
  ASSERT_TRUE (wait_done (stopped));
  expect_reports (n, {"0"});
  EXPECT_EQ (mafw_agent_get_state (agent_), 0);
  EXPECT_EQ (renderer_position (renderer_), -1) << "no position while stopped";

  SCOPED_TRACE ("the renderer goes away");
  n = reports_.size ();
  wrapper_.stop ();
  ASSERT_TRUE (run_main_loop_until ([&] { return agent_->renderer == nullptr; }, 15000))
      << "the monitor still follows a renderer that is gone";
  EXPECT_FALSE (mafw_agent_get_current_position (agent_, controller_.get ()));
  EXPECT_EQ (reports_.size (), n);
  g_clear_object (&renderer_);

  SCOPED_TRACE ("and comes back");
  ASSERT_TRUE (wrapper_.start ());
  ASSERT_TRUE (run_main_loop_until ([&] { return agent_->renderer != nullptr; }, 20000))
      << "the monitor did not follow the renderer again";
  renderer_ = MAFW_RENDERER (g_object_ref (agent_->renderer));
  play (b_);
  expect_reports (n, {B});
  run_main_loop_until ([] { return false; }, 1500);
  expect_position_near (1);
}

} // namespace
