/* Lyrics requests answered and read per second on loopback: the module's
 * lyrics request (query, HTTP transfer and reading of the answer into a
 * song) against a running cantilo-service, one after another on one
 * thread, for a fixed time.
 *
 *   bench-service-rate --service-host HOST:PORT --artist A --title T
 *                      [--seconds S] [--lines N]
 *
 * The song must be in the service's library with N lines (synced or not);
 * every answer is checked for them. It prints one line of figures:
 * requests, seconds, requests per second and the median and 99th
 * percentile of one request in milliseconds. Exit status 1 when a request
 * failed or gave another song. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cantilo-agent.h"
#include "settings.h"

int
main (int argc, char **argv)
{
  gchar *service_host = nullptr, *artist = nullptr, *title = nullptr;
  gdouble seconds = 10;
  gint lines = 0;
  const GOptionEntry entries[] = {
      {"service-host", 0, 0, G_OPTION_ARG_STRING, &service_host, "The service", "HOST:PORT"},
      {"artist", 0, 0, G_OPTION_ARG_STRING, &artist, "The song's artist", "A"},
      {"title", 0, 0, G_OPTION_ARG_STRING, &title, "The song's title", "T"},
      {"seconds", 0, 0, G_OPTION_ARG_DOUBLE, &seconds, "How long to ask (default 10)", "S"},
      {"lines", 0, 0, G_OPTION_ARG_INT, &lines, "Lines every answer must have", "N"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new ("- lyrics requests per second");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  bool parsed = g_option_context_parse (context, &argc, &argv, &error);
  g_option_context_free (context);
  if (!parsed || !service_host || !artist || !title || lines < 1 || !(seconds > 0 && seconds <= 120)) {
    std::fprintf (stderr, "bench-service-rate: %s\n",
                  error ? error->message : "missing or bad options (see --help)");
    return 2;
  }
  if (!cantilo_settings_set_service_host (service_host)) {
    std::fprintf (stderr, "bench-service-rate: the service host is refused\n");
    return 2;
  }
  CantiloAgent *agent = cantilo_agent_new ();
  cantilo_agent_init (agent, nullptr, "8181", nullptr, nullptr);
  MetaData *meta = meta_data_new ();
  meta_data_set (meta, nullptr, artist, title, 0);

  std::vector<double> ms;
  int failed = 0;
  gint64 start = g_get_monotonic_time ();
  gint64 end = start + gint64 (seconds * G_USEC_PER_SEC);
  gint64 now = start;
  while (now < end) {
    CantiloSong *song = nullptr;
    gint status = cantilo_agent_get_lyrics_request (agent, meta, &song);
    gint64 after = g_get_monotonic_time ();
    if (status != CANTILO_AGENT_OK || !song || song->line_count != lines)
      failed++;
    cantilo_song_free (song);
    ms.push_back (double (after - now) / 1000);
    now = after;
  }
  double elapsed = double (now - start) / G_USEC_PER_SEC;
  std::sort (ms.begin (), ms.end ());
  size_t rank99 = size_t (std::ceil (0.99 * double (ms.size ())));
  std::printf ("requests %zu failed %d seconds %.3f per_second %.1f median_ms %.3f p99_ms %.3f\n",
               ms.size (), failed, elapsed, double (ms.size ()) / elapsed, ms[ms.size () / 2],
               ms[std::max<size_t> (rank99, 1) - 1]);
  meta_data_free (meta);
  cantilo_agent_free (agent);
  return failed ? 1 : 0;
}
