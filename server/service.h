/* The service on its HTTP server: the lyrics and ad paths that the applet
 * asks, the ad pictures, the tracking pixels with their counts, and the
 * community page. It runs on the thread-default main context of the thread
 * that calls listen(); every request is handled there. */
#ifndef CANTILO_SERVICE_SERVICE_H
#define CANTILO_SERVICE_SERVICE_H

#include <glib.h>

#include <functional>
#include <string>

#include "ad-store.h"
#include "lyrics-library.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace cantilo::server {

class Service {
public:
  /* log receives one line per request and the library's and ads' reports.
   * Empty folders give a service without songs or without ads. */
  using Log = std::function<void (const std::string &)>;
  Service (const std::string &library_dir, const std::string &ads_dir, Log log);
  ~Service ();
  Service (const Service &) = delete;
  Service &operator= (const Service &) = delete;

  /* Reads the folders and starts listening on address (an IPv4 or IPv6
   * literal) and port (0: any free port). False with *error on failure. */
  bool listen (const std::string &address, guint16 port, std::string *error);

  /* The port listened on, once listening. */
  guint16 port () const { return port_; }
  /* "http://ADDRESS:PORT" of the listening socket. */
  std::string base_url () const;

  LyricsLibrary &library () { return library_; }
  AdStore &ads () { return ads_; }

private:
  static void on_request (SoupServer *server, SoupServerMessage *msg, const char *path,
                          GHashTable *query, gpointer self);
  static void on_started (SoupServer *server, SoupServerMessage *msg, gpointer self);
  static void on_finished (SoupServer *server, SoupServerMessage *msg, gpointer self);
  static void on_aborted (SoupServer *server, SoupServerMessage *msg, gpointer self);
  void handle (SoupServerMessage *msg);
  void serve_lyrics (SoupServerMessage *msg, const char *query);
  void serve_ads (SoupServerMessage *msg, const char *query);
  void serve_picture (SoupServerMessage *msg, const std::string &encoded_name);
  void serve_pixel (SoupServerMessage *msg, const std::string &name);
  void serve_pixel_counts (SoupServerMessage *msg);
  void serve_community (SoupServerMessage *msg);

  Log log_;
  LyricsLibrary library_;
  AdStore ads_;
  SoupServer *server_ = nullptr;
  std::string address_;
  guint16 port_ = 0;
};

} // namespace cantilo::server

#endif
