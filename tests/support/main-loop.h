/* Runs the default GMainContext from the test's main thread until a
 * condition holds or a bounded time has passed. */
#ifndef CANTILO_TEST_SUPPORT_MAIN_LOOP_H
#define CANTILO_TEST_SUPPORT_MAIN_LOOP_H

#include <functional>

namespace cantilo_test {

/* Dispatches sources of the default context until done() is true or
 * timeout_ms have passed; returns done(). done() is checked at least every
 * few milliseconds, so it may watch state changed by other threads. */
bool run_main_loop_until (const std::function<bool ()> &done, int timeout_ms = 5000);

/* Dispatches what is ready now in the default context, without waiting. */
void run_main_loop_pending ();

} // namespace cantilo_test

#endif
