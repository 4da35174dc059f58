/* Pixel counts in batches to the catalogue. */
#include "pixel-counts.h"

#include <chrono>

#include "catalogue.h"

namespace cantilo::server {

PixelCounts::PixelCounts (Catalogue *catalogue) : catalogue_ (catalogue)
{
  if (catalogue_)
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
  if (!catalogue_) {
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
  if (!catalogue_)
    return;
  /* Held while writing, so that counts() never sees a count both written
   * and still pending, nor neither. */
  std::lock_guard<std::mutex> lock (mutex_);
  if (pending_.empty ())
    return;
  catalogue_->add_pixel_counts (pending_);
  pending_.clear ();
}

std::map<std::string, guint64>
PixelCounts::counts ()
{
  std::lock_guard<std::mutex> lock (mutex_);
  if (!catalogue_)
    return memory_;
  std::map<std::string, guint64> out = catalogue_->pixel_counts ();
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
