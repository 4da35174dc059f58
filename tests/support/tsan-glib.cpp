/* Under ThreadSanitizer: what GLib's futex-based locks and queues do,
 * told to the sanitizer. Linked into every test binary that the
 * ThreadSanitizer build runs; in other builds it holds nothing. */
#include <glib.h>

#if defined(__SANITIZE_THREAD__)
#define CANTILO_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CANTILO_TEST_TSAN 1
#endif
#endif

#ifdef CANTILO_TEST_TSAN
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

/* GLib's GMutex is built on futexes here, out of ThreadSanitizer's sight,
 * and so is the hand-over through a GAsyncQueue: every access ordered only
 * by one of them (the controller's timer lock, GObject's signal lock
 * between a transfer that starts watching the connection and a
 * connectivity event, the command that hands a worker its work) would read
 * as a race. These wrappers of the real calls tell the sanitizer what the
 * calls do: a lock acquires, an unlock releases, a push releases and a pop
 * acquires. GLib's reader-writer locks and threads are pthread's, which it
 * sees already. */
namespace {

template <typename F>
F
real_glib (const char *name, F *slot)
{
  F f = __atomic_load_n (slot, __ATOMIC_ACQUIRE);
  if (!f) {
    f = reinterpret_cast<F> (dlsym (RTLD_NEXT, name));
    __atomic_store_n (slot, f, __ATOMIC_RELEASE);
  }
  return f;
}

void (*real_mutex_lock) (GMutex *);
gboolean (*real_mutex_trylock) (GMutex *);
void (*real_mutex_unlock) (GMutex *);
void (*real_queue_push) (GAsyncQueue *, gpointer);
gpointer (*real_queue_pop) (GAsyncQueue *);

} // namespace

/* Visible, so that GLib's other libraries reach them too. */
#define TSAN_WRAPPER __attribute__ ((visibility ("default")))

extern "C" {

TSAN_WRAPPER void
g_mutex_lock (GMutex *mutex)
{
  real_glib ("g_mutex_lock", &real_mutex_lock) (mutex);
  __tsan_acquire (mutex);
}

TSAN_WRAPPER gboolean
g_mutex_trylock (GMutex *mutex)
{
  gboolean locked = real_glib ("g_mutex_trylock", &real_mutex_trylock) (mutex);
  if (locked)
    __tsan_acquire (mutex);
  return locked;
}

TSAN_WRAPPER void
g_mutex_unlock (GMutex *mutex)
{
  __tsan_release (mutex);
  real_glib ("g_mutex_unlock", &real_mutex_unlock) (mutex);
}

TSAN_WRAPPER void
g_async_queue_push (GAsyncQueue *queue, gpointer data)
{
  __tsan_release (queue);
  real_glib ("g_async_queue_push", &real_queue_push) (queue, data);
}

TSAN_WRAPPER gpointer
g_async_queue_pop (GAsyncQueue *queue)
{
  gpointer data = real_glib ("g_async_queue_pop", &real_queue_pop) (queue);
  __tsan_acquire (queue);
  return data;
}

} // extern "C"
#endif
