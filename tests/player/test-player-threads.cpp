/* Worker threads read the current metadata and the state while the main
 * loop replaces the current item over and over. Run under ThreadSanitizer
 * too: the item and the play state must be shared soundly. */
#include "agent-fixture.h"

#include <atomic>
#include <string>

namespace player_test {
namespace {

const int TRACKS = 8;
const int CHANGES = 400;
const int READERS = 4;

struct Shared {
  MafwAgent *agent;
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  std::atomic<int> mismatches{0};
};

gpointer
reader (gpointer data)
{
  auto *shared = static_cast<Shared *> (data);
  while (!shared->stop.load ()) {
    gint state = mafw_agent_get_state (shared->agent);
    if (state != 0 && state != 1 && state != 2)
      shared->mismatches++;
    MetaData *md = mafw_agent_get_current_meta_data (shared->agent);
    if (md) {
      /* Each track's fields belong together: "Artist n", "Title n", n. */
      std::string n = std::to_string (md->duration);
      if (g_strcmp0 (md->artist, ("Artist " + n).c_str ()) != 0 ||
          g_strcmp0 (md->title, ("Title " + n).c_str ()) != 0 ||
          g_strcmp0 (md->album, ("Album " + n).c_str ()) != 0)
        shared->mismatches++;
      shared->copies++;
      meta_data_free (md);
    }
  }
  return nullptr;
}

TEST_F (AgentTest, WorkersReadWhileItemsAreReplaced)
{
  for (int i = 1; i <= TRACKS; i++) {
    std::string n = std::to_string (i);
    mafw_control_source_set_track (source, ("src::" + n).c_str (), ("Album " + n).c_str (),
                                   ("Artist " + n).c_str (), ("Title " + n).c_str (), i);
  }
  renderer_before_init (Playing, "src::1");
  start_agent ();
  drain ();

  Shared shared;
  shared.agent = agent;
  GThread *threads[READERS];
  for (GThread *&t : threads)
    t = g_thread_new ("reader", reader, &shared);

  for (int i = 0; i < CHANGES; i++) {
    std::string id = "src::" + std::to_string (i % TRACKS + 1);
    mafw_control_renderer_change_media (renderer, i, id.c_str ());
    drain ();
    if (i % 50 == 25) {
      /* Pausing releases the item; resuming makes it anew. */
      mafw_control_renderer_set_state (renderer, Paused);
      mafw_control_renderer_set_state (renderer, Playing);
      drain ();
    }
  }
  /* Give the readers a chance to see the last item. */
  cantilo_test::run_main_loop_until ([&] { return shared.copies.load () > 0; });

  shared.stop = true;
  for (GThread *t : threads)
    g_thread_join (t);

  EXPECT_EQ (shared.mismatches.load (), 0);
  EXPECT_GT (shared.copies.load (), 0);
  EXPECT_EQ (reports.size (), static_cast<size_t> (1 + CHANGES + 2 * (CHANGES / 50)));
  EXPECT_EQ (mafw_agent_get_state (agent), 1);
}

} // namespace
} // namespace player_test
