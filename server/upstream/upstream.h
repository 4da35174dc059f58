/* The online lyrics database of the LRCLIB kind, asked for the songs the
 * catalogue lacks ("--upstream URL"), and what it answered kept.
 *
 * A song the catalogue does not hold is asked of the upstream: /api/get
 * when the query gives an album and a duration (the four fields it needs),
 * then /api/search by artist and title when that finds nothing. A record
 * taken (upstream-record.h) is stored in the catalogue as a source of its
 * own, after the user's files and the imported database, with the time it
 * was fetched; a song the upstream does not know is remembered for a while
 * so that it is not asked again. A replica, whose catalogue is read-only,
 * keeps both in memory instead, within bounds.
 *
 * The requests run on a thread of their own, a few at once over libcurl's
 * multi interface, so that the lookup workers never wait for them: a
 * lookup hands the song over and goes on, and its answer comes when the
 * upstream's does. Clients asking for the same song at the same time share
 * one request. While the upstream fails (errors, time-outs, answers that
 * cannot be read), it is not asked for a while, and a song that would
 * need it is answered "unavailable, ask again later". */
#ifndef CANTILO_SERVICE_UPSTREAM_H
#define CANTILO_SERVICE_UPSTREAM_H

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "lrc-reader.h"
#include "song-matcher.h"

namespace cantilo::server {

class Catalogue;

struct UpstreamSettings {
  /* The database's address, "https://host[:port][/path]"; empty: none. */
  std::string url;
  size_t connections = 4;                    /* requests under way at once */
  gint64 miss_ttl_s = 24 * 3600;             /* how long a miss is remembered */
  gint64 connect_timeout_ms = 3000;
  gint64 total_timeout_ms = 8000;            /* a whole request, its answer read */
  size_t max_body = 4 * 1024 * 1024;         /* bytes of an answer, unpacked */
  int failures_before_pause = 3;             /* failed requests in a row */
  gint64 pause_s = 30;                       /* the first pause; doubled while it fails */
  gint64 max_pause_s = 600;
  gint64 retry_after_s = 30;                 /* told to a client after one failure */
  size_t max_waiting = 1024;                 /* songs waiting for a request */
  size_t memory_entries = 20000;             /* songs and misses kept in memory */
  size_t memory_bytes = 32 * 1024 * 1024;
};

/* Whether url can be an upstream's address: http or https, with a host,
 * without a query or fragment. False with *why otherwise. */
bool upstream_url_usable (const std::string &url, std::string *why);

/* The User-Agent the requests carry: the program, its version and a link. */
std::string upstream_user_agent ();

/* What the upstream answered for a song. */
struct UpstreamAnswer {
  enum class Kind {
    kSong,        /* its lyrics (an instrumental song has no lines) */
    kMissing,     /* the upstream does not know it */
    kUnavailable, /* it could not be asked; ask again after retry_after_s */
  };
  Kind kind = Kind::kMissing;
  std::shared_ptr<const LyricFile> song;
  gint64 retry_after_s = 0;
  std::string note; /* for the request's log line: where the answer came from */
};

class Upstream {
public:
  using Done = std::function<void (UpstreamAnswer)>;
  using Report = std::function<void (const std::string &)>;

  /* Asks the upstream of settings.url. What it answers is kept in
   * catalogue (opened for writing) and in memory, or in memory alone
   * when catalogue is NULL. report receives a line per request and the
   * pauses; every line passes the log guard there. */
  Upstream (UpstreamSettings settings, Catalogue *catalogue, Report report);
  ~Upstream ();
  Upstream (const Upstream &) = delete;
  Upstream &operator= (const Upstream &) = delete;

  /* The song query names, which the catalogue lacks. done is called
   * exactly once: at once when the answer is kept or the upstream is
   * paused, otherwise from the upstream's thread when it has answered.
   * Never waits for the upstream. */
  void ask (const SongQuery &query, Done done);

  /* Answers every client still waiting "unavailable" and ends the
   * requests under way; ask() answers "unavailable" from then on. */
  void stop ();

  struct Counts {
    gint64 songs = 0;    /* songs kept from it (stored or in memory) */
    gint64 misses = 0;   /* misses remembered in memory */
    gint64 requests = 0; /* requests made since the start */
    gint64 failures = 0; /* of them failed */
  };
  Counts counts ();

  /* Where a line of a report names the upstream: its address without the
   * user name and password it may hold. */
  const std::string &shown_url () const;

private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace cantilo::server

#endif
