/* A followed "gstrenderer" renderer and a source "src" in the scriptable
 * framework, an agent under test and a record of its status reports. */
#ifndef PLAYER_TEST_AGENT_FIXTURE_H
#define PLAYER_TEST_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mafw-control.h>

#include "controller-double.h"
#include "log-recorder.h"
#include "mafw-agent.h"
#include "main-loop.h"

namespace player_test {

struct Report {
  int status;
  bool has_meta_data;
  std::string album; /* "(null)" for none */
  std::string artist;
  std::string title;
  gint duration;
  MafwItem *item;
  bool meta_data_is_items; /* meta_data is item->meta_data */
  bool lock_free;          /* the agent's lock could be taken for writing */
  gint state_seen;         /* mafw_agent_get_state during the call */
};

inline std::string
str_or_null (const gchar *s)
{
  return s ? s : "(null)";
}

class AgentTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    mafw_control_reset ();
    sync_calls ().clear ();
    reports.clear ();
    on_report = nullptr;
    renderer = mafw_control_renderer_new ("gstrenderer");
    source = mafw_control_source_new ("src");
    mafw_control_add (renderer);
    mafw_control_add (source);
    mafw_control_source_set_track (source, "src::a", "Album A", "Artist A", "Title A", 180);
    mafw_control_source_set_track (source, "src::b", "Album B", "Artist B", "Title B", 200);
    mafw_control_source_set_track (source, "src::c", "Album C", "Artist C", "Title C", 220);
  }

  void TearDown () override
  {
    mafw_agent_free (agent);
    agent = nullptr;
    cantilo_test::run_main_loop_pending ();
    mafw_control_reset ();
    g_object_unref (renderer);
    g_object_unref (source);
    EXPECT_TRUE (log.messages ().empty ());
  }

  /* The renderer plays object_id at index 0 before the agent exists. */
  void renderer_before_init (MafwPlayState state, const gchar *object_id = "src::a")
  {
    mafw_control_renderer_change_media (renderer, 0, object_id);
    mafw_control_renderer_set_state (renderer, state);
  }

  MafwAgent *start_agent ()
  {
    agent = mafw_agent_new ();
    EXPECT_NE (agent, nullptr);
    EXPECT_TRUE (mafw_agent_init (agent, on_status, this));
    return agent;
  }

  static void drain () { cantilo_test::run_main_loop_pending (); }

  /* "0", "2", or "1 <title>" for each report so far. */
  std::vector<std::string> summary () const
  {
    std::vector<std::string> out;
    for (const Report &r : reports)
      out.push_back (r.status == 1 ? "1 " + r.title : std::to_string (r.status));
    return out;
  }

  static void on_status (int status, MetaData *meta_data, gpointer user_data, MafwItem *item)
  {
    auto *self = static_cast<AgentTest *> (user_data);
    Report r{};
    r.status = status;
    r.has_meta_data = meta_data != nullptr;
    if (meta_data) {
      r.album = str_or_null (meta_data->album);
      r.artist = str_or_null (meta_data->artist);
      r.title = str_or_null (meta_data->title);
      r.duration = meta_data->duration;
    }
    r.item = item;
    r.meta_data_is_items = item && item->meta_data == meta_data;
    r.lock_free = g_rw_lock_writer_trylock (&self->agent->lock);
    if (r.lock_free)
      g_rw_lock_writer_unlock (&self->agent->lock);
    r.state_seen = mafw_agent_get_state (self->agent);
    self->reports.push_back (r);
    if (self->on_report)
      self->on_report (*self, status);
  }

public:
  cantilo_test::LogRecorder log;
  MafwRenderer *renderer = nullptr;
  MafwSource *source = nullptr;
  MafwAgent *agent = nullptr;
  std::vector<Report> reports;
  /* Run from inside the status callback, after it was recorded. */
  void (*on_report) (AgentTest &, int status) = nullptr;
};

} // namespace player_test

#endif
