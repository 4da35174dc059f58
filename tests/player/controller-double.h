/* A recording stand-in for the one controller operation the player monitor
 * calls, linked into the player tests only. */
#ifndef PLAYER_TEST_CONTROLLER_DOUBLE_H
#define PLAYER_TEST_CONTROLLER_DOUBLE_H

#include <vector>

#include "cantilo-controller.h"

namespace player_test {

struct SyncCall {
  CantiloController *controller;
  gint song_time;      /* as the call found it */
  bool song_lock_free; /* the writer side could be taken during the call */
};

/* Calls of cantilo_controller_on_start_sync_lyrics, in order. */
std::vector<SyncCall> &sync_calls ();

} // namespace player_test

#endif
