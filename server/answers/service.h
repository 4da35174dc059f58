/* The service's HTTP paths: lyrics, ads, pictures, pixels, the community page.
 *
 * The lyrics and ad paths that the applet asks, the ad pictures, the
 * tracking pixels with their counts, and the community page, on the HTTP
 * server. The server's thread reads each request and answers
 * at once what needs no lookup; the lookups run on a small pool of worker
 * threads, each asking the songs and ads through a Lookups of its own. */
#ifndef CANTILO_SERVICE_SERVICE_H
#define CANTILO_SERVICE_SERVICE_H

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend.h"
#include "http-server.h"

namespace cantilo::server {

class WorkerPool;

class Service {
public:
  /* log receives one line per request and the library's and ads' reports,
   * one call at a time, from the service's threads; every line has passed
   * the log guard. */
  using Log = std::function<void (const std::string &)>;
  /* Makes the backend, given the guarded log for its reports. */
  using MakeBackend = std::function<std::unique_ptr<Backend> (Log report)>;

  /* The library and ads folders through a catalogue of the service's
   * own, removed with it. Empty folders give a service without songs or
   * without ads. */
  Service (const std::string &library_dir, const std::string &ads_dir, Log log);
  Service (const MakeBackend &make_backend, Log log, HttpLimits limits = HttpLimits ());
  ~Service ();
  Service (const Service &) = delete;
  Service &operator= (const Service &) = delete;

  /* Prepares the backend; false with *error when it cannot be. listen()
   * does it when it was not done. */
  bool prepare (std::string *error);

  /* Prepares the backend and starts listening on address (an IPv4 or IPv6
   * literal) and port (0: any free port). False with *error on failure. */
  bool listen (const std::string &address, guint16 port, std::string *error);

  /* The port listened on, once listening. */
  guint16 port () const { return http_.port (); }
  /* "http://ADDRESS:PORT" of the listening socket. */
  std::string base_url () const;

  /* A clean stop: no new connection is taken, and the requests already
   * read are answered (up to timeout_ms), so that none that was counted
   * goes unanswered. */
  bool drain (gint64 timeout_ms) { return http_.drain (timeout_ms); }

  gint64 song_count () { return backend_->song_count (); }
  size_t ad_count () { return backend_->ad_count (); }

private:
  void handle (const HttpRequest &request, HttpServer::Respond respond);
  void serve_lyrics (const HttpRequest &request, HttpServer::Respond respond);
  void serve_ads (const HttpRequest &request, HttpServer::Respond respond);
  void serve_picture (const HttpRequest &request, HttpServer::Respond respond);
  void serve_pixel (const HttpRequest &request, HttpServer::Respond respond);
  void serve_pixel_counts (const HttpRequest &request, HttpServer::Respond respond);

  Log log_;
  std::unique_ptr<Backend> backend_;
  bool prepared_ = false;
  std::unique_ptr<WorkerPool> pool_;
  HttpServer http_;
  std::string address_;
};

} // namespace cantilo::server

#endif
