/* Where the service's songs and ads come from, as the answers ask them.
 *
 * A Backend, made ready once, hands each worker thread a Lookups of its
 * own. The service knows its
 * store only through these; catalogue-backend.h is the one it runs on. */
#ifndef CANTILO_SERVICE_BACKEND_H
#define CANTILO_SERVICE_BACKEND_H

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ad-store.h"
#include "lrc-reader.h"
#include "song-matcher.h"
#include "upstream.h"

namespace cantilo::server {

/* What the answers are made of, asked by one worker thread. */
class Lookups {
public:
  virtual ~Lookups () = default;
  /* The best version of the song the query names. */
  virtual std::optional<LyricFile> find_song (const SongQuery &query) = 0;
  /* Up to n ads, the next ones in turn. */
  virtual std::vector<AdEntry> next_ads (size_t n) = 0;
  /* The bytes of the picture called name (at most max_size), when an ad
   * names it; false otherwise, with *error empty when no ad names it. */
  virtual bool picture (const std::string &name, gsize max_size, std::string *bytes,
                        std::string *error) = 0;
  /* Counts one request of the pixel called name; false when no ad names it. */
  virtual bool count_pixel (const std::string &name) = 0;
  /* Every pixel with its count, in name order. */
  virtual std::vector<std::pair<std::string, guint64>> pixel_counts () = 0;
  /* For a song find_song did not find: when the store has an upstream to
   * ask (--upstream), hands the query to it and is true, and done is
   * called once with what it answered, before this returns or later from
   * another thread; false, done never called, when it has none. Never
   * waits for the upstream. */
  virtual bool ask_upstream (const SongQuery &, Upstream::Done) { return false; }
};

/* Where the songs and ads come from. */
class Backend {
public:
  virtual ~Backend () = default;
  /* Made ready before the service listens (the store opened); false with
   * *error when it cannot be. Called once. */
  virtual bool prepare (std::string *error) = 0;
  /* A Lookups for the calling worker thread, used by it alone; NULL when
   * none can be had (its requests are then answered busy). */
  virtual std::unique_ptr<Lookups> open_lookups () = 0;
  /* The songs it holds; -1 when they cannot be counted. */
  virtual gint64 song_count () = 0;
  virtual size_t ad_count () = 0;
  /* Answers whatever still waits on the store beyond the workers (the
   * upstream's clients); called once the workers have stopped and before
   * the server does, so that every request is answered while its
   * connection is there. */
  virtual void stop_waiting () {}
};

} // namespace cantilo::server

#endif
