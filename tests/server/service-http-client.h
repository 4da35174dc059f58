/* Asking a service on loopback the way the module does, from a test:
 * plain GETs through the module's HTTP agent and exact request bytes
 * through a socket. */
#ifndef CANTILO_TEST_SERVICE_HTTP_CLIENT_H
#define CANTILO_TEST_SERVICE_HTTP_CLIENT_H

#include <glib.h>

#include <string>
#include <utility>
#include <vector>

#include "cantilo-song.h"

namespace cantilo_test {

struct Fetched {
  int result = -1;     /* of http_agent_run */
  int code = -1;       /* HTTP status */
  std::string body;
  std::string headers; /* the response before the body */
};

/* One GET of url through the module's HttpAgent. */
Fetched fetch (const std::string &url);

/* Sends bytes to 127.0.0.1:port as they are and returns everything the
 * server answers until it closes the connection. */
std::string raw_exchange (guint16 port, const std::string &bytes);
/* The same with the server at host (an address literal). */
std::string raw_exchange_with (const std::string &host, guint16 port, const std::string &bytes);

/* The status of a raw answer's HTTP/1.x status line, -1 when there is none. */
int raw_status (const std::string &answer);

/* A song's lines as (time, text). */
std::vector<std::pair<gint32, std::string>> song_lines (const CantiloSong *song);

} // namespace cantilo_test

#endif
