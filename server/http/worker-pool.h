/* A small pool of worker threads for the lookups behind the answers.
 *
 * With it the I/O threads that read and write the connections never wait
 * for a lookup.
 *
 * Jobs come in two kinds: lyrics, which are never refused and always run
 * first, and the rest (ads, pictures, pixels), of which only so many may
 * wait; beyond that they are shed, so that an overload slows the lyrics
 * but does not stop them. Within a kind, clients take turns: each client
 * address has a queue of its own and the workers take one job from each
 * in turn, so that one client's many requests hold up another's by no more
 * than one lookup of its own. */
#ifndef CANTILO_SERVICE_WORKER_POOL_H
#define CANTILO_SERVICE_WORKER_POOL_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cantilo::server {

enum class JobKind { kLyrics, kOther };

/* The waiting jobs of one kind, one queue per client, served in turn. */
template <typename Job> class TurnQueue {
public:
  void push (const std::string &client, Job job)
  {
    std::deque<Job> &queue = by_client_[client];
    if (queue.empty ())
      turns_.push_back (client);
    queue.push_back (std::move (job));
    size_++;
  }

  bool empty () const { return size_ == 0; }
  size_t size () const { return size_; }

  /* The first job of the client whose turn it is. */
  Job pop ()
  {
    std::string client = std::move (turns_.front ());
    turns_.pop_front ();
    auto it = by_client_.find (client);
    Job job = std::move (it->second.front ());
    it->second.pop_front ();
    if (it->second.empty ())
      by_client_.erase (it);
    else
      turns_.push_back (std::move (client));
    size_--;
    return job;
  }

private:
  std::map<std::string, std::deque<Job>> by_client_;
  std::deque<std::string> turns_;
  size_t size_ = 0;
};

class WorkerPool {
public:
  /* A job runs with true, or is dropped with false (shed, or the pool
   * stopping); it is called exactly once either way. */
  using Job = std::function<void (bool run)>;
  /* Called once on each worker thread before its first job and after its
   * last (with false), for what each thread keeps of its own. */
  using ThreadHook = std::function<void (bool starting)>;

  WorkerPool (size_t threads, size_t max_other_waiting, ThreadHook hook = ThreadHook ());
  ~WorkerPool ();
  WorkerPool (const WorkerPool &) = delete;
  WorkerPool &operator= (const WorkerPool &) = delete;

  /* Queues job for client; a job that is shed is called with false before
   * this returns. */
  void submit (JobKind kind, const std::string &client, Job job);

  /* Drops what waits (each job called with false), lets the running jobs
   * end and the threads go. */
  void stop ();

private:
  void work ();

  size_t max_other_waiting_;
  ThreadHook hook_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  TurnQueue<Job> lyrics_, other_;
  std::vector<std::thread> threads_;
};

} // namespace cantilo::server

#endif
