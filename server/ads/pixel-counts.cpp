/* Pixel counts in batches to their store. */
#include "pixel-counts.h"

#include <chrono>

#include "count-store.h"

namespace cantilo::server {

PixelCounts::PixelCounts (CountStore *store) : store_ (store)
{
  if (store_)
    thread_ = std::thread ([this] { run (); });
}

PixelCounts::~PixelCounts ()
{
  {
    std::lock_guard<std::mutex> lock (mutex_);
    stopping_ = true;
  }
  cond_.notify_all ();
  if (thread_.joinable ())
    thread_.join ();
  flush ();
}

void
PixelCounts::add (const std::string &name)
{
  std::lock_guard<std::mutex> lock (mutex_);
  if (!store_) {
    memory_[name]++;
    return;
  }
  bool first = pending_.empty ();
  pending_[name]++;
  if (first)
    cond_.notify_all ();
}

void
PixelCounts::flush ()
{
  if (!store_)
    return;
  /* Held while writing, so that counts() never sees a count both written
   * and still pending, nor neither. */
  std::lock_guard<std::mutex> lock (mutex_);
  if (pending_.empty ())
    return;
  /* Counts that could not be written (a full disk) are kept for the next
   * time instead of being dropped. */
  if (store_->add_pixel_counts (pending_))
    pending_.clear ();
}

std::map<std::string, guint64>
PixelCounts::counts ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  if (!store_)
    return memory_;
  std::map<std::string, guint64> out = store_->pixel_counts ();
  for (const auto &[name, n] : pending_)
    out[name] += n;
  return out;
}

void
PixelCounts::run ()
{
  std::unique_lock<std::mutex> lock (mutex_);
  for (;;) {
    cond_.wait (lock, [this] { return stopping_ || !pending_.empty (); });
    if (stopping_)
      return;
    /* Gather for a moment, then write the batch. */
    cond_.wait_for (lock, std::chrono::milliseconds (kFlushMs), [this] { return stopping_; });
    if (stopping_)
      return;
    lock.unlock ();
    flush ();
    lock.lock ();
  }
}

} // namespace cantilo::server
