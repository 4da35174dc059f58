/* While set, the soft zero-filled allocations (g_try_malloc0 and
 * g_try_malloc0_n) made from the test binary's own code fail; the player
 * test binary interposes them. */
#ifndef PLAYER_TEST_ALLOC_REFUSAL_H
#define PLAYER_TEST_ALLOC_REFUSAL_H

namespace player_test {

extern volatile bool refuse_allocations;

} // namespace player_test

#endif
