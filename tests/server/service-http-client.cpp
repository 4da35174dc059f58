/*
 * Asks a server over HTTP in two ways and puts the answers into plain C++ values. fetch runs one
 * GET through an HttpAgent of its own, while the raw calls write the given bytes to a socket and
 * gather what comes back, which raw_status can then read. song_lines turns a song's linked list
 * into pairs for comparison. No state is kept between calls.
 */
#include "service-http-client.h"

#include <gio/gio.h>

#include <cstdlib>

#include "http-agent.h"

namespace cantilo_test {

Fetched
fetch (const std::string &url)
{
  HttpAgent http;
  http_agent_set (&http);
  Fetched out;
  out.result = http_agent_run (&http, nullptr, url.c_str (), nullptr, nullptr);
  out.code = http_agent_get_res_code (&http);
  gsize length = 0;
  const gchar *body = http_agent_get_res_body (&http, &length);
  if (body) {
    out.body.assign (body, length);
    // The response buffer holds the headers in front of body_offset. Both parts are copied here
    // because the agent is cleaned before the return.
    out.headers.assign (http.res_buffer->str, static_cast<size_t> (http.body_offset));
  }
  http_agent_clean (&http);
  return out;
}

std::string
raw_exchange (guint16 port, const std::string &bytes)
{
  return raw_exchange_with ("127.0.0.1", port, bytes);
}

std::string
raw_exchange_with (const std::string &host, guint16 port, const std::string &bytes)
{
  GSocketClient *client = g_socket_client_new ();
  // Twenty seconds without progress end a blocking read with an error, so a server that keeps the
  // connection open cannot hang the test.
  g_socket_client_set_timeout (client, 20);
  GSocketConnection *connection =
      g_socket_client_connect_to_host (client, host.c_str (), port, nullptr, nullptr);
  g_object_unref (client);
  if (!connection)
    return std::string ();
  GOutputStream *out = g_io_stream_get_output_stream (G_IO_STREAM (connection));
  g_output_stream_write_all (out, bytes.data (), bytes.size (), nullptr, nullptr, nullptr);
  GInputStream *in = g_io_stream_get_input_stream (G_IO_STREAM (connection));
  std::string answer;
  char buf[4096];
  for (;;) {
    gssize n = g_input_stream_read (in, buf, sizeof buf, nullptr, nullptr);
    // 0 is the end of the stream and -1 an error or the timeout; either way the bytes received so
    // far are returned.
    if (n <= 0)
      break;
    answer.append (buf, static_cast<size_t> (n));
  }
  g_object_unref (connection);
  return answer;
}

int
raw_status (const std::string &answer)
{
  // Twelve characters are the nine of the prefix and three of the status: "HTTP/1.1 404 Not Found"
  // gives 404, an empty answer -1.
  if ((answer.compare (0, 9, "HTTP/1.1 ") != 0 && answer.compare (0, 9, "HTTP/1.0 ") != 0) ||
      answer.size () < 12)
    return -1;
  return atoi (answer.substr (9, 3).c_str ());
}

std::vector<std::pair<gint32, std::string>>
song_lines (const CantiloSong *song)
{
  std::vector<std::pair<gint32, std::string>> out;
  for (GList *l = song ? song->lines : nullptr; l; l = l->next) {
    auto *line = static_cast<LyricLine *> (l->data);
    out.emplace_back (line->time, line->text);
  }
  return out;
}

} // namespace cantilo_test
