/* The tracking-pixel counts, counted in memory and written in batches.
 *
 * Counted as requests come and written to their store (the catalogue or a
 * counts file) within half a second of a count, so a crash loses at most
 * the last moment of counts and a clean stop none. Thread-safe. */
#ifndef CANTILO_SERVICE_PIXEL_COUNTS_H
#define CANTILO_SERVICE_PIXEL_COUNTS_H

#include <glib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace cantilo::server {

class CountStore;

class PixelCounts {
public:
  /* Without a store the counts live in memory only. */
  explicit PixelCounts (CountStore *store);
  ~PixelCounts (); /* writes what is left */
  PixelCounts (const PixelCounts &) = delete;
  PixelCounts &operator= (const PixelCounts &) = delete;

  void add (const std::string &name);
  /* The counts written and the ones still to write, by name. */
  std::map<std::string, guint64> counts ();
  /* Writes the counts still to write now. */
  void flush ();

  /* How long a count waits at most before it is written. */
  static constexpr gint64 kFlushMs = 500;

private:
  void run ();

  CountStore *store_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::map<std::string, guint64> pending_;
  std::map<std::string, guint64> memory_; /* without a store */
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace cantilo::server

#endif
