/* A small online lyrics database of the LRCLIB kind on 127.0.0.1 (port 0,
 * read back), for the service's upstream tests: /api/get answers the
 * record of a track, artist, album and duration (within 2 s) or 404, and
 * /api/search the records whose title or artist is the query's, as JSON.
 * A title can be made to misbehave (500, never answer, a huge or broken
 * body, a redirect, or an answer held back until released), and every
 * request is recorded. */
#ifndef CANTILO_TEST_FAKE_UPSTREAM_H
#define CANTILO_TEST_FAKE_UPSTREAM_H

#include <glib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace cantilo_test {

struct UpstreamRecord {
  gint64 id = 0;
  std::string track, artist, album;
  double duration = 0;
  bool instrumental = false;
  std::optional<std::string> plain, synced;
};

struct UpstreamRequest {
  std::string path;                          /* "/api/search" */
  std::map<std::string, std::string> query;  /* decoded */
  std::string user_agent;
};

class FakeUpstream {
public:
  enum class Behaviour {
    kNormal,
    kError,     /* 500 with a JSON body */
    kHang,      /* reads the request and never answers (until the fake stops) */
    kHuge,      /* 200 with a body of many megabytes, sent without a length */
    kLong,      /* 200 with a length of a megabyte, said before the body */
    kMalformed, /* 200 with a body that is not JSON */
    kRedirect,  /* 302 to the same search on this fake */
    kHold,      /* the normal answer, once release() is called */
  };

  /* With tls, it speaks HTTPS with a certificate of its own that no
   * authority signed (for 127.0.0.1). */
  explicit FakeUpstream (bool tls = false);
  ~FakeUpstream ();
  FakeUpstream (const FakeUpstream &) = delete;
  FakeUpstream &operator= (const FakeUpstream &) = delete;

  std::string url () const; /* "http://127.0.0.1:PORT" (https with tls) */

  void add (UpstreamRecord record);
  /* How requests whose track_name is title are answered ("" for all the
   * others). */
  void behave (const std::string &title, Behaviour behaviour);
  void release ();

  std::vector<UpstreamRequest> requests () const;
  size_t request_count () const;
  /* Waits until at least n requests came; false after timeout_ms. */
  bool wait_for_requests (size_t n, int timeout_ms) const;

  /* Handles one request (the library's callback). */
  int answer (MHD_Connection *connection, const char *url, void **state);

private:
  Behaviour behaviour_for (const std::string &title) const;
  std::string records_json (const std::vector<const UpstreamRecord *> &records, bool one) const;

  MHD_Daemon *daemon_ = nullptr;
  guint16 port_ = 0;
  bool tls_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool released_ = false, stopping_ = false;
  std::vector<UpstreamRecord> records_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<UpstreamRequest> requests_;
};

} // namespace cantilo_test

#endif
