/* The worker threads and their two queues. */
#include "worker-pool.h"

namespace cantilo::server {

WorkerPool::WorkerPool (size_t threads, size_t max_other_waiting, ThreadHook hook)
    : max_other_waiting_ (max_other_waiting), hook_ (std::move (hook))
{
  for (size_t i = 0; i < threads; i++)
    threads_.emplace_back ([this] { work (); });
}

WorkerPool::~WorkerPool ()
{
  stop ();
}

void
WorkerPool::submit (JobKind kind, const std::string &client, Job job)
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    // Lyrics get in however many wait. With max_other_waiting_ at 2 and two other jobs queued, a
    // third falls through to the call below.
    if (!stopping_ && (kind == JobKind::kLyrics || other_.size () < max_other_waiting_)) {
      (kind == JobKind::kLyrics ? lyrics_ : other_).push (client, std::move (job));
      wake_.notify_one ();
      return;
    }
  }
  // Reached with the lock released and on the submitter's own thread, so a refused job may itself
  // submit another without deadlocking on mutex_.
  job (false);
}

void
WorkerPool::stop ()
{
  std::vector<Job> dropped;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    stopping_ = true;
    while (!lyrics_.empty ())
      dropped.push_back (lyrics_.pop ());
    while (!other_.empty ())
      dropped.push_back (other_.pop ());
  }
  wake_.notify_all ();
  for (Job &job : dropped)
    job (false);
  for (std::thread &t : threads_)
    if (t.joinable ())
      t.join ();
  threads_.clear ();
}

void
WorkerPool::work ()
{
  if (hook_)
    hook_ (true);
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock (mutex_);
      wake_.wait (lock, [this] { return stopping_ || !lyrics_.empty () || !other_.empty (); });
      // Checked before the queues, so a worker takes no further job once stopping_ is set; the
      // waiting ones are left to stop(), which calls them with false.
      if (stopping_)
        break;
      job = lyrics_.empty () ? other_.pop () : lyrics_.pop ();
    }
    job (true);
  }
  if (hook_)
    hook_ (false);
}

} // namespace cantilo::server
