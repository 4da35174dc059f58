/* Inside the HTTP agent: the libcurl callbacks, the connection handler and
 * the response parse. Not exported from the module; tests and benchmarks
 * reach them through the static library. */
#ifndef CANTILO_HTTP_AGENT_PRIVATE_H
#define CANTILO_HTTP_AGENT_PRIVATE_H

#include <stddef.h>
#include <sys/socket.h>
#include <curl/curl.h>

#include "http-agent.h"

G_BEGIN_DECLS

/* Room the response buffer starts with. */
#define HTTP_AGENT_INITIAL_BUFFER 5000

/* The most one response may hold, headers included. A transfer that would
 * deliver more fails (result 1) instead of growing the buffer further. */
#define HTTP_AGENT_MAX_RESPONSE (4 * 1024 * 1024)

/* Result of http_agent_run_outside for an address it will not fetch: not
 * http or https, carrying user information, unreadable, or leading only to
 * peers outside the open web. No request was sent. */
#define HTTP_AGENT_REFUSED 5

/* Initialises libcurl and libxml2's parser once for the process. Call it on
 * the main thread before any worker starts a transfer (cantilo_agent_new
 * does); later calls do nothing. http_agent_run calls it too, after its
 * argument check. */
void http_agent_global_init (void);

/* One GET of url, an address that came from outside (an ad's picture or
 * tracking pixel), used whole as http_agent_run uses a base URL without a
 * query. Beyond what http_agent_run does, the address must be http or
 * https without user information, no proxy is used, and the transfer
 * connects only to addresses of the open web
 * (http_agent_address_is_public), unless url names exactly the host and
 * port of trusted_host ("host[:port]" as the service host setting has it;
 * may be NULL). Results as http_agent_run's, or HTTP_AGENT_REFUSED. */
gint http_agent_run_outside (HttpAgent *self, ConIcConnection *connection, const gchar *url,
                             const gchar *trusted_host);

/* FALSE for a socket address that is loopback, link-local, private, shared,
 * unspecified, multicast or reserved (IPv4, or IPv6 with the IPv4 forms it
 * carries judged as IPv4), or of another family; TRUE for the open web. */
gboolean http_agent_address_is_public (const struct sockaddr *address, gsize length);

/* libcurl's write function: appends size * count bytes to res_buffer. */
size_t http_agent_write_response_data (char *data, size_t size, size_t count, void *self);

/* libcurl's progress function; non-zero stops the transfer. */
int http_agent_progress (void *self, double dltotal, double dlnow, double ultotal,
                         double ulnow);

/* Handler of "connection-event" during a transfer: a disconnected status
 * sets self->aborted. */
void http_agent_on_connection_event (ConIcConnection *connection, ConIcConnectionEvent *event,
                                     HttpAgent *self);

/* The result of a finished transfer: HTTP_AGENT_NO_CONNECTION when the
 * abort word was set, whatever libcurl returned; otherwise the result that
 * libcurl's code stands for. */
gint http_agent_transfer_result (gint aborted, CURLcode code);

/* Stops, from any thread, every transfer under way with connection and
 * refuses every later one with it: each ends with HTTP_AGENT_NO_CONNECTION
 * as soon as it notices, at once where it waits for its peer (its sockets
 * are shut down). For the owner that is about to give the connection up;
 * NULL does nothing. */
void http_agent_stop_transfers (ConIcConnection *connection);

/* Finds res_code and body_offset in res_buffer. */
void http_agent_parse_response_buffer (HttpAgent *self);

G_END_DECLS

#endif
