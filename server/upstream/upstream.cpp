/* The upstream's requests on libcurl's multi interface, and what they
 * answered kept. */
#include "upstream.h"

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cantilo-gutils.h"
#include "catalogue.h"
#include "log-guard.h"
#include "upstream-record.h"

#ifndef CANTILO_VERSION
// Stands in when the build defines no version. Together with the contact below it ends up in the
// User-Agent of each request, see upstream_user_agent.
#define CANTILO_VERSION "1.0"
#endif
#ifndef CANTILO_SERVICE_CONTACT
#define CANTILO_SERVICE_CONTACT "https://cantilo.example/"
#endif

namespace cantilo::server {

namespace {

using cantilo::GCharPtr;

/* The answers kept in memory, the least recently used going first when
 * there are too many or they take too much room. A song is held whole; a
 * miss holds the time it was asked. */
class Memory {
public:
  // Both kinds of answer share this type: song set means a kept song, which ask serves whatever
  // its age, while a miss is in force only until at_us plus the miss lifetime.
  struct Entry {
    gint64 at_us = 0;
    std::shared_ptr<const LyricFile> song; /* NULL: a miss */
  };

  // Either limit at 0 keeps nothing: put then returns before it stores. The class has no lock of
  // its own, so once the upstream thread runs its callers hold Impl's mutex_.
  Memory (size_t max_entries, size_t max_bytes) : max_entries_ (max_entries), max_bytes_ (max_bytes)
  {
  }

  /* The entry of key, made the most recently used; NULL when none. */
  const Entry *get (const std::string &key)
  {
    auto it = entries_.find (key);
    if (it == entries_.end ())
      return nullptr;
    // splice moves the list node without copying it, so the iterator kept in place stays valid.
    // The pointer returned below is good only until the entry is next replaced or forgotten.
    order_.splice (order_.begin (), order_, it->second.place);
    return &it->second.entry;
  }

  // Replaces what the key held. An entry that alone exceeds max_bytes is not stored, and the old
  // one is gone all the same, so a stale answer cannot outlive a newer one.
  void put (const std::string &key, Entry entry)
  {
    forget (key);
    size_t bytes = cost (key, entry);
    if (bytes > max_bytes_ || max_entries_ == 0)
      return;
    order_.push_front (key);
    Held &held = entries_[key];
    held.entry = std::move (entry);
    held.bytes = bytes;
    held.place = order_.begin ();
    bytes_ += bytes;
    (held.entry.song ? songs_ : misses_)++;
    // Drops from the old end until both limits hold. The entry just added is at the front and fits
    // by itself, so the loop ends before reaching it: with max_entries 2 and entries A, B, then C,
    // A goes.
    while (entries_.size () > max_entries_ || bytes_ > max_bytes_)
      forget (order_.back ());
  }

  // The key may be a reference into order_ itself, as when put passes order_.back (), so it must
  // not be read once its list node is erased; the lookup by key therefore comes first.
  void forget (const std::string &key)
  {
    auto it = entries_.find (key);
    if (it == entries_.end ())
      return;
    bytes_ -= it->second.bytes;
    (it->second.entry.song ? songs_ : misses_)--;
    order_.erase (it->second.place);
    entries_.erase (it);
  }

  size_t songs () const { return songs_; }
  size_t misses () const { return misses_; }

private:
  struct Held {
    Entry entry;
    size_t bytes = 0;
    std::list<std::string>::iterator place;
  };

  // An estimate of the room an entry takes, not an exact measure. The key counts twice because
  // both the map and the list hold a copy: a miss with a key of 20 bytes costs 2 * 20 + 128 = 168.
  // It has to be worked out before put moves the entry away.
  static size_t cost (const std::string &key, const Entry &entry)
  {
    size_t bytes = 2 * key.size () + 128;
    if (entry.song) {
      const LyricFile &s = *entry.song;
      bytes += sizeof (LyricFile) + s.artist.size () + s.title.size () + s.album.size ();
      for (const LyricLine &line : s.lines)
        bytes += sizeof (LyricLine) + line.text.size ();
    }
    return bytes;
  }

  size_t max_entries_, max_bytes_;
  std::map<std::string, Held> entries_;
  std::list<std::string> order_; /* most recently used first */
  size_t bytes_ = 0, songs_ = 0, misses_ = 0;
};

// Lets a unique_ptr own an easy handle. A handle added to the multi handle must be removed from it
// before this runs.
struct CurlDeleter {
  void operator() (CURL *easy) const { curl_easy_cleanup (easy); }
};

// Percent-encodes everything but letters, digits and "-._~", bytes beyond ASCII included, so that
// a name cannot end its parameter early: "A&B/C" becomes "A%26B%2FC".
std::string
escaped (const std::string &text)
{
  GCharPtr e (g_uri_escape_string (text.c_str (), nullptr, FALSE));
  return e.get ();
}

// The query as log lines show it. Album and duration are left out when the query has none, and
// names go through log_quoted because they come from the client.
std::string
quoted_query (const SongQuery &query)
{
  std::string out = "artist=" + log_quoted (query.artist) + " title=" + log_quoted (query.title);
  if (!query.album.empty ())
    out += " album=" + log_quoted (query.album);
  if (query.duration_s > 0)
    out += " duration=" + std::to_string (query.duration_s);
  return out;
}

// Rounds up, so that a client told to wait does not come back before the time is reached: 1500000
// us left give (1500000 + 999999) / 1000000 = 2. The result is at least 1, even when the time has
// passed.
gint64
whole_seconds_until (gint64 until_us, gint64 now_us)
{
  gint64 s = (until_us - now_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC;
  return s < 1 ? 1 : s;
}

} // namespace

// Checks an address before it is used as the base of requests. A query or fragment is refused
// because start appends "/api/..." to the text: after "?a=b" that path would become part of the
// query. *why is written only when the result is false, and must not be NULL.
bool
upstream_url_usable (const std::string &url, std::string *why)
{
  GErrorOut err;
  GUri *uri = g_uri_parse (url.c_str (), G_URI_FLAGS_NONE, err.out ());
  if (!uri) {
    *why = "not an address: " + log_text (url);
    return false;
  }
  std::string scheme = g_uri_get_scheme (uri) ? g_uri_get_scheme (uri) : "";
  bool ok = false;
  if (scheme != "http" && scheme != "https")
    *why = "the address must start with http:// or https://";
  else if (!g_uri_get_host (uri) || !*g_uri_get_host (uri))
    *why = "the address has no host";
  else if (g_uri_get_query (uri) || g_uri_get_fragment (uri))
    *why = "the address must have no query or fragment";
  else
    ok = true;
  g_uri_unref (uri);
  return ok;
}

// With the default version this begins "cantilo-service/1.0 (+", followed by the contact and a
// closing bracket.
std::string
upstream_user_agent ()
{
  return std::string ("cantilo-service/") + CANTILO_VERSION + " (+" + CANTILO_SERVICE_CONTACT + ")";
}

// One thread, started by the constructor, does the transfers; ask, stop and counts are called from
// other threads and meet it under mutex_. A song asked for becomes a Job that sits in waiting_ by
// key from ask until its answer is known, first in queue_ and then in running_. Done and Report
// callbacks are called with mutex_ released, so they may call ask or counts.
class Upstream::Impl {
public:
  // The thread is started last, when the settings have their final form and the members it uses
  // are set up. memory_ takes its limits from settings_, not from the parameter, which has been
  // moved from by then.
  Impl (UpstreamSettings settings, Catalogue *catalogue, Report report)
      : settings_ (std::move (settings)), catalogue_ (catalogue), report_ (std::move (report)),
        memory_ (settings_.memory_entries, settings_.memory_bytes)
  {
    curl_global_init (CURL_GLOBAL_DEFAULT);
    // The request paths begin with a slash, so a base ending in "/base//" is cut to "/base" to
    // avoid doubled ones.
    while (!settings_.url.empty () && settings_.url.back () == '/')
      settings_.url.pop_back ();
    shown_url_ = settings_.url;
    // The address for display leaves out a user name and password; requests go on using
    // settings_.url, which keeps them.
    if (GUri *uri = g_uri_parse (settings_.url.c_str (), G_URI_FLAGS_NONE, nullptr)) {
      GCharPtr text (g_uri_to_string_partial (uri, G_URI_HIDE_USERINFO));
      shown_url_ = text.get ();
      g_uri_unref (uri);
    }
    // With no connection allowed, a queued job would never be started and the thread would loop
    // without waiting.
    if (settings_.connections == 0)
      settings_.connections = 1;
    user_agent_ = upstream_user_agent ();

    /* The misses remembered from before, still in force, the latest first. */
    if (catalogue_) {
      // Wall-clock time, as the times of misses are stored in the catalogue and compared again
      // after a restart. With a lifetime of 3600 s, misses asked more than an hour ago are not
      // loaded.
      gint64 now = g_get_real_time ();
      auto misses = catalogue_->upstream_misses (now - settings_.miss_ttl_s * G_USEC_PER_SEC,
                                                 settings_.memory_entries);
      // Walked backwards so that the latest miss is put last and ends up most recently used; the
      // oldest are then the first to make room.
      for (auto it = misses.rbegin (); it != misses.rend (); ++it)
        memory_.put (it->first, Memory::Entry{it->second, nullptr});
      kept_songs_ = catalogue_->upstream_counts ().songs;
    }
    multi_ = curl_multi_init ();
    thread_ = std::thread ([this] { run (); });
  }

  // The thread must have ended before the multi handle it works on is freed, and libcurl's global
  // state goes after that.
  ~Impl ()
  {
    stop ();
    curl_multi_cleanup (multi_);
    curl_global_cleanup ();
  }

  // Answers at once on the caller's thread when memory or the present state settles it; otherwise
  // done is kept and called later from the upstream thread. The order of the tests matters: kept
  // answers are served even during a pause or with a full queue, and a song already asked for is
  // joined before either can refuse it.
  void ask (const SongQuery &query, Done done)
  {
    std::string key = song_key (query.artist, query.title);
    gint64 now = g_get_real_time ();
    UpstreamAnswer answer;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      if (stopping_) {
        answer.kind = UpstreamAnswer::Kind::kUnavailable;
        answer.retry_after_s = 5;
        answer.note = "upstream: stopping";
      } else if (key.front () == '\n' || key.back () == '\n') {
        /* No name is left once folded: no record can be this song's. */
        answer.kind = UpstreamAnswer::Kind::kMissing;
        answer.note = "no name to ask the upstream";
      } else if (const Memory::Entry *kept = memory_.get (key);
                 kept && (kept->song || kept->at_us + settings_.miss_ttl_s * G_USEC_PER_SEC > now)) {
        answer.kind = kept->song ? UpstreamAnswer::Kind::kSong : UpstreamAnswer::Kind::kMissing;
        answer.song = kept->song;
        answer.note = kept->song ? "upstream, kept" : "upstream miss, remembered";
      } else if (auto it = waiting_.find (key); it != waiting_.end ()) {
        /* Asked already: this client shares that request. */
        it->second->waiters.push_back (std::move (done));
        return;
      } else if (paused_until_us_ > now) {
        answer.kind = UpstreamAnswer::Kind::kUnavailable;
        answer.retry_after_s = whole_seconds_until (paused_until_us_, now);
        answer.note = "upstream paused after failures";
      } else if (queue_.size () >= settings_.max_waiting) {
        answer.kind = UpstreamAnswer::Kind::kUnavailable;
        answer.retry_after_s = 5;
        answer.note = "upstream busy: " + std::to_string (queue_.size ()) + " songs waiting";
      } else {
        // kept is still in scope here and can only be a miss past its lifetime. Until a new
        // request is queued it stays in memory, though get has already made it the most recently
        // used.
        if (kept)
          memory_.forget (key); /* a miss no longer in force */
        auto job = std::make_shared<Job> ();
        job->key = key;
        job->query = query;
        job->waiters.push_back (std::move (done));
        waiting_[key] = job;
        queue_.push_back (job);
        // The thread may be asleep in either of two places: on wake_ when no transfer is running,
        // or in curl_multi_poll when one is. Both are woken, as the caller does not know which it
        // is.
        wake_.notify_one ();
        curl_multi_wakeup (multi_);
        return;
      }
    }
    // Reached only by the branches that filled answer; those that moved done away have returned.
    // The lock is released by now, so done may call ask again.
    done (std::move (answer));
  }

  // Ends the thread and waits for it, which includes answering the clients still waiting. A later
  // call returns at once. It must not be called from a callback running on the upstream thread,
  // since a thread cannot join itself.
  void stop ()
  {
    {
      std::lock_guard<std::mutex> lock (mutex_);
      if (stopping_)
        return;
      stopping_ = true;
      wake_.notify_one ();
    }
    curl_multi_wakeup (multi_);
    if (thread_.joinable ())
      thread_.join ();
  }

  // With a catalogue the songs are its count, read at the start and carried on in kept_songs_, so
  // asking for the counts does not touch the catalogue itself.
  Counts counts ()
  {
    std::lock_guard<std::mutex> lock (mutex_);
    Counts c;
    c.songs = catalogue_ ? kept_songs_ : static_cast<gint64> (memory_.songs ());
    c.misses = static_cast<gint64> (memory_.misses ());
    c.requests = requests_;
    c.failures = failures_;
    return c;
  }

  const std::string &shown_url () const { return shown_url_; }

private:
  enum class Step { kGet, kSearch };

  // The upstream thread works on a job once it has left queue_. waiters is the exception: ask
  // appends to it under mutex_ for as long as waiting_ holds the key.
  struct Job {
    std::string key;
    SongQuery query;
    std::vector<Done> waiters;
    Step step = Step::kSearch;
    std::unique_ptr<CURL, CurlDeleter> easy;
    std::string url;
    std::string body;
    bool too_large = false;
    size_t max_body = 0;
    gint64 started_us = 0;
  };

  // Called by libcurl for each piece of the unpacked body. Exactly max_body bytes are accepted:
  // with a bound of 100 and 90 held, 10 more are kept and 11 end the transfer. Returning fewer
  // bytes than given makes libcurl report a write error, so too_large records the real reason for
  // finished.
  static size_t on_body (char *data, size_t size, size_t n, void *user)
  {
    auto *job = static_cast<Job *> (user);
    size_t bytes = size * n;
    if (job->body.size () + bytes > job->max_body) {
      job->too_large = true;
      return 0; /* ends the transfer */
    }
    job->body.append (data, bytes);
    return bytes;
  }

  /* The request of the job's step, added to the multi handle. */
  bool start (const std::shared_ptr<Job> &job)
  {
    const SongQuery &q = job->query;
    if (job->step == Step::kGet)
      job->url = settings_.url + "/api/get?track_name=" + escaped (q.title) +
                 "&artist_name=" + escaped (q.artist) + "&album_name=" + escaped (q.album) +
                 "&duration=" + std::to_string (q.duration_s);
    else
      job->url = settings_.url + "/api/search?track_name=" + escaped (q.title) +
                 "&artist_name=" + escaped (q.artist);
    // A job may come through here twice, first for get and then for search, so what the first
    // answer left is cleared.
    job->body.clear ();
    job->too_large = false;
    job->max_body = settings_.max_body;
    job->easy.reset (curl_easy_init ());
    CURL *e = job->easy.get ();
    if (!e)
      return false;
    curl_easy_setopt (e, CURLOPT_URL, job->url.c_str ());
    curl_easy_setopt (e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect therefore comes back as a 3xx status, which finished treats as a failure.
    curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would not do in a program with
    // several threads.
    curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt (e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (settings_.connect_timeout_ms));
    curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, static_cast<long> (settings_.total_timeout_ms));
    curl_easy_setopt (e, CURLOPT_USERAGENT, user_agent_.c_str ());
    curl_easy_setopt (e, CURLOPT_HTTPHEADER, headers_);
    /* Packed answers are welcome; the bound is on the unpacked bytes. */
    curl_easy_setopt (e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt (e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (settings_.max_body));
    curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt (e, CURLOPT_WRITEDATA, job.get ());
    // A plain pointer that leads run from a finished handle back to its job. The shared pointer in
    // running_ keeps the job alive while libcurl holds it.
    curl_easy_setopt (e, CURLOPT_PRIVATE, job.get ());
    job->started_us = g_get_monotonic_time ();
    // On false the job is not in running_ and nothing will ever finish it, so the caller has to
    // pass it to fail.
    if (curl_multi_add_handle (multi_, e) != CURLM_OK)
      return false;
    running_[job.get ()] = job;
    return true;
  }

  // Each round takes queued jobs up to the connection limit, moves the transfers on, deals with
  // those that ended, then sleeps until there is something to do. After stop it leaves the loop
  // and settles what remains.
  void run ()
  {
    // libcurl does not copy a header list, so this one is shared by the requests and freed only
    // after the last transfer has been removed.
    headers_ = curl_slist_append (nullptr, "Accept: application/json");
    for (;;) {
      std::vector<std::shared_ptr<Job>> starting;
      {
        std::unique_lock<std::mutex> lock (mutex_);
        // With transfers running the thread must not block here, or they would stand still; it
        // sleeps in curl_multi_poll instead.
        if (running_.empty ())
          wake_.wait (lock, [this] { return stopping_ || !queue_.empty (); });
        if (stopping_)
          break;
        // Jobs taken in this round count too: with 3 connections and 1 running, at most 2 are
        // taken. They are started after the lock is released, because fail locks mutex_ itself.
        while (running_.size () + starting.size () < settings_.connections && !queue_.empty ()) {
          starting.push_back (std::move (queue_.front ()));
          queue_.pop_front ();
        }
      }
      for (const std::shared_ptr<Job> &job : starting) {
        // The get request sends album and duration, so it is used only when the query has both;
        // otherwise the search comes first.
        job->step = job->query.album.empty () || job->query.duration_s <= 0 ? Step::kSearch
                                                                              : Step::kGet;
        if (!start (job))
          fail (job, "cannot make a request");
      }
      int still = 0;
      curl_multi_perform (multi_, &still);
      int left = 0;
      while (CURLMsg *msg = curl_multi_info_read (multi_, &left)) {
        if (msg->msg != CURLMSG_DONE)
          continue;
        Job *raw = nullptr;
        curl_easy_getinfo (msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **> (&raw));
        // Read before the handle is removed, since removing it makes msg invalid.
        CURLcode code = msg->data.result;
        curl_multi_remove_handle (multi_, msg->easy_handle);
        auto it = running_.find (raw);
        if (it == running_.end ())
          continue;
        // The job leaves running_ before finished is called, as finished may start it again for
        // the search and enter it anew.
        std::shared_ptr<Job> job = std::move (it->second);
        running_.erase (it);
        finished (job, code);
      }
      // Wakes on network activity, on curl_multi_wakeup or after 10 s. With nothing running the
      // next round waits on wake_ instead.
      if (!running_.empty ())
        curl_multi_poll (multi_, nullptr, 0, 10000, nullptr);
    }

    /* Stopping: the requests under way are ended, and every client still
     * waiting is told to ask again. */
    std::vector<std::shared_ptr<Job>> ended;
    for (auto &[raw, job] : running_) {
      curl_multi_remove_handle (multi_, job->easy.get ());
      ended.push_back (job);
    }
    running_.clear ();
    {
      // From here ask refuses new songs because stopping_ is set, so no waiter can be added to the
      // jobs collected in ended.
      std::lock_guard<std::mutex> lock (mutex_);
      for (auto &job : queue_)
        ended.push_back (job);
      queue_.clear ();
      waiting_.clear ();
    }
    for (auto &job : ended)
      answer_all (job, unavailable ("upstream: stopping", 5));
    curl_slist_free_all (headers_);
    headers_ = nullptr;
  }

  static UpstreamAnswer unavailable (std::string note, gint64 retry_after_s)
  {
    UpstreamAnswer a;
    a.kind = UpstreamAnswer::Kind::kUnavailable;
    a.retry_after_s = retry_after_s;
    a.note = std::move (note);
    return a;
  }

  // Call it without mutex_ and only after the job's key has left waiting_; from then on ask can no
  // longer append to waiters, and the list can be walked without the lock.
  void answer_all (const std::shared_ptr<Job> &job, const UpstreamAnswer &answer)
  {
    for (Done &done : job->waiters)
      done (answer);
    job->waiters.clear ();
  }

  // Names the job's present step, so finished builds its text before it turns a get into a search.
  std::string request_text (const Job &job) const
  {
    return std::string ("upstream: ") + (job.step == Step::kGet ? "get " : "search ") +
           quoted_query (job.query);
  }

  /* A transfer ended: what it says of the song, or the next step. */
  void finished (const std::shared_ptr<Job> &job, CURLcode code)
  {
    long status = 0;
    curl_easy_getinfo (job->easy.get (), CURLINFO_RESPONSE_CODE, &status);
    gint64 ms = (g_get_monotonic_time () - job->started_us) / 1000;
    // The status had to be read first, as this frees the handle; the body stays in the job.
    job->easy.reset ();
    {
      std::lock_guard<std::mutex> lock (mutex_);
      requests_++;
    }
    std::string head = request_text (*job) + " -> ";
    std::string took = " in " + std::to_string (ms) + " ms";
    if (code != CURLE_OK) {
      /* Larger than the bound: said so by its length, or found reading it. */
      bool too_large = job->too_large || code == CURLE_FILESIZE_EXCEEDED;
      std::string why = too_large ? "answer larger than " + std::to_string (settings_.max_body) +
                                             " bytes"
                                       : curl_easy_strerror (code);
      fail (job, head + "failed: " + why + took);
      return;
    }
    // A 404 is an answer, not a failure: choice keeps its default of kNone and the job goes on to
    // the search or is a miss. A 200 whose body has the wrong shape does count as a failure.
    if (status == 404 || status == 200) {
      UpstreamChoice choice;
      if (status == 200) {
        choice = upstream_choose (job->body.data (), job->body.size (), job->step == Step::kSearch,
                                  job->query);
        if (choice.pick == UpstreamPick::kMalformed) {
          fail (job, head + "failed: an answer that is no " +
                         (job->step == Step::kSearch ? "list of records" : "record") + " (" +
                         choice.why + ")" + took);
          return;
        }
      }
      if (choice.pick == UpstreamPick::kTaken) {
        std::string said =
            head + std::to_string (status) + ", " + std::to_string (choice.records) + " record(s)";
        take (job, std::move (choice), said, took);
        return;
      }
      std::string said = head + std::to_string (status) +
                         (status == 200 ? ", " + std::to_string (choice.records) +
                                              " record(s), none of this song"
                                        : "");
      // A get without a match is not yet a miss, since the search may find the song under another
      // album or length. The key stays in waiting_ meanwhile, so clients asking now still join
      // this job.
      if (job->step == Step::kGet) {
        report_ (said + took + "; searching");
        job->step = Step::kSearch;
        if (!start (job))
          fail (job, request_text (*job) + " -> failed: cannot make a request");
        return;
      }
      miss (job, said + took);
      return;
    }
    if (status >= 300 && status < 400)
      fail (job, head + std::to_string (status) + ", a redirect (not followed)" + took);
    else
      fail (job, head + "HTTP status " + std::to_string (status) + took);
  }

  // The catalogue is written before mutex_ is taken, so that ask does not wait for the disk.
  // Memory and the clients then share one constant song.
  void take (const std::shared_ptr<Job> &job, UpstreamChoice choice, const std::string &said,
             const std::string &took)
  {
    gint64 now = g_get_real_time ();
    auto song = std::make_shared<const LyricFile> (std::move (choice.song));
    if (catalogue_) {
      catalogue_->put_upstream_song (job->key, choice.id, *song, now);
      said_write_error ();
    }
    UpstreamAnswer answer;
    answer.kind = UpstreamAnswer::Kind::kSong;
    answer.song = song;
    answer.note = "upstream";
    std::string kept, again;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      // Storing the song and erasing the key from waiting_ happen under one lock: another client
      // either joins this job or looks in memory afterwards, and never falls between the two.
      memory_.put (job->key, Memory::Entry{now, song});
      if (catalogue_)
        kept_songs_++;
      waiting_.erase (job->key);
      again = answered_locked ();
      kept = kept_text_locked ();
    }
    report_ (said + ", took " + std::to_string (choice.id) + " (" +
             (choice.instrumental ? std::string ("instrumental")
                                  : std::string (song->synced ? "synced, " : "unsynced, ") +
                                        std::to_string (song->lines.size ()) + " lines") +
             ")" + took + kept);
    if (!again.empty ())
      report_ (again);
    answer_all (job, answer);
  }

  // Follows the same order as take. The catalogue and memory get the same time, so the miss lapses
  // at the same moment whether or not the program is restarted in between.
  void miss (const std::shared_ptr<Job> &job, const std::string &said)
  {
    gint64 now = g_get_real_time ();
    if (catalogue_) {
      catalogue_->put_upstream_miss (job->key, now);
      said_write_error ();
    }
    std::string kept, again;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      memory_.put (job->key, Memory::Entry{now, nullptr});
      waiting_.erase (job->key);
      again = answered_locked ();
      kept = kept_text_locked ();
    }
    report_ (said + kept);
    if (!again.empty ())
      report_ (again);
    UpstreamAnswer answer;
    answer.kind = UpstreamAnswer::Kind::kMissing;
    answer.note = "upstream miss";
    answer_all (job, answer);
  }

  /* A request that failed: its clients are told to ask again, and after
   * several in a row the upstream is paused, the songs waiting for it
   * answered the same way. */
  void fail (const std::shared_ptr<Job> &job, const std::string &said)
  {
    gint64 now = g_get_real_time ();
    std::vector<std::shared_ptr<Job>> dropped;
    std::string paused;
    gint64 retry_after = settings_.retry_after_s;
    {
      std::lock_guard<std::mutex> lock (mutex_);
      failures_++;
      waiting_.erase (job->key);
      // The count goes on across pauses, so each further failure doubles the pause up to the
      // limit. With a threshold of 3, a pause of 60 s and a limit of 600 s, the third failure
      // gives 60, the fourth 120, the fifth 240 and the seventh 600.
      if (++failed_in_a_row_ >= settings_.failures_before_pause) {
        int beyond = failed_in_a_row_ - settings_.failures_before_pause;
        gint64 pause = settings_.pause_s;
        for (int i = 0; i < beyond && pause < settings_.max_pause_s; i++)
          pause *= 2;
        if (pause > settings_.max_pause_s)
          pause = settings_.max_pause_s;
        paused_until_us_ = now + pause * G_USEC_PER_SEC;
        retry_after = pause;
        // Only queued jobs are dropped; requests under way run on, and one that succeeds ends the
        // pause early through answered_locked.
        for (auto &waiting : queue_) {
          waiting_.erase (waiting->key);
          dropped.push_back (waiting);
        }
        queue_.clear ();
        paused = "; " + std::to_string (failed_in_a_row_) +
                 " failures in a row, not asked for " + std::to_string (pause) + " s" +
                 (dropped.empty () ? std::string ()
                                   : " (" + std::to_string (dropped.size ()) +
                                         " waiting songs answered unavailable)");
      }
    }
    report_ (said + paused);
    UpstreamAnswer answer = unavailable ("upstream failed", retry_after);
    answer_all (job, answer);
    for (auto &d : dropped)
      answer_all (d, unavailable ("upstream paused after failures", retry_after));
  }

  /* A write to the catalogue that failed (a full disk) is said; what it
   * would have kept stays in memory. */
  void said_write_error ()
  {
    std::string why = catalogue_->take_error ();
    if (!why.empty ())
      report_ ("catalogue: " + why + " (the upstream's answer is kept in memory only)");
  }

  /* An answer came: the upstream works. The line that says it is no
   * longer paused, or empty. */
  std::string answered_locked ()
  {
    std::string line;
    if (failed_in_a_row_ >= settings_.failures_before_pause)
      line = "upstream: answering again after " + std::to_string (failed_in_a_row_) + " failures";
    failed_in_a_row_ = 0;
    paused_until_us_ = 0;
    return line;
  }

  std::string kept_text_locked ()
  {
    gint64 songs = catalogue_ ? kept_songs_ : static_cast<gint64> (memory_.songs ());
    return " (kept: " + std::to_string (songs) + " songs, " +
           std::to_string (memory_.misses ()) + " misses" + (catalogue_ ? "" : " in memory") + ")";
  }

  // The address and the connection count are adjusted in the constructor only, before the thread
  // starts, so both sides read the settings without the lock.
  UpstreamSettings settings_;
  // NULL when answers are kept in memory only. It is not owned here and must last until the thread
  // has ended.
  Catalogue *catalogue_;
  Report report_;
  std::string shown_url_, user_agent_;
  // Worked on by the upstream thread alone while that runs, apart from curl_multi_wakeup, which
  // libcurl allows from other threads.
  CURLM *multi_ = nullptr;
  curl_slist *headers_ = nullptr; /* the upstream thread's */
  std::map<Job *, std::shared_ptr<Job>> running_; /* the upstream thread's */
  std::thread thread_;

  std::mutex mutex_; /* guards what follows */
  std::condition_variable wake_;
  bool stopping_ = false;
  Memory memory_;
  std::deque<std::shared_ptr<Job>> queue_;                 /* waiting for a request */
  std::map<std::string, std::shared_ptr<Job>> waiting_;    /* queued or under way, by key */
  int failed_in_a_row_ = 0;
  // Wall-clock microseconds; 0 or a time gone by means not paused.
  gint64 paused_until_us_ = 0;
  gint64 kept_songs_ = 0, requests_ = 0, failures_ = 0;
};

Upstream::Upstream (UpstreamSettings settings, Catalogue *catalogue, Report report)
    : impl_ (std::make_unique<Impl> (std::move (settings), catalogue, std::move (report)))
{
}

// Defined here, where Impl is a complete type, as its unique_ptr needs. Destroying Impl stops the
// thread and answers the clients still waiting.
Upstream::~Upstream () = default;

void
Upstream::ask (const SongQuery &query, Done done)
{
  impl_->ask (query, std::move (done));
}

void
Upstream::stop ()
{
  impl_->stop ();
}

Upstream::Counts
Upstream::counts ()
{
  return impl_->counts ();
}

const std::string &
Upstream::shown_url () const
{
  return impl_->shown_url ();
}

} // namespace cantilo::server
