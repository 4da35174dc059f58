/*
 * Records each call of the stubbed controller operation in one shared list, with the song time and
 * whether song_lock could be write-locked just then.
 */
#include "controller-double.h"

namespace player_test {

std::vector<SyncCall> &
sync_calls ()
{
  static std::vector<SyncCall> calls;
  return calls;
}

} // namespace player_test

extern "C" gboolean
cantilo_controller_on_start_sync_lyrics (CantiloController *controller)
{
  bool free = g_rw_lock_writer_trylock (&controller->song_lock);
  if (free)
    g_rw_lock_writer_unlock (&controller->song_lock);
  player_test::sync_calls ().push_back ({controller, controller->song_time, free});
  return FALSE;
}
