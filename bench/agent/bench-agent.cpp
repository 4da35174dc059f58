/* Time and heap allocations of one lyrics request (loopback server, 100
 * synced lines), of the XML-to-song step alone on the same answer, and of
 * the reading of one ads answer (an image ad with its link, text and
 * tracking pixels).
 *
 *   bench-agent [--benchmark_repetitions=N]
 *
 * Allocations are counted by wrapping malloc, calloc, realloc and free in
 * this binary; only those made on the benchmark's own thread count (the
 * loopback server's threads are left out). */
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "cantilo-agent-private.h"
#include "raw-http-server.h"
#include "settings.h"

extern "C" {
void *__libc_malloc (size_t size);
void *__libc_calloc (size_t n, size_t size);
void *__libc_realloc (void *p, size_t size);
void __libc_free (void *p);
}

namespace {

/* Initial-exec TLS of the executable: reading it never allocates, so the
 * wrappers below cannot recurse. */
thread_local unsigned long long allocations
    __attribute__ ((tls_model ("initial-exec"))) = 0;

} // namespace

extern "C" {

void *
malloc (size_t size)
{
  allocations++;
  return __libc_malloc (size);
}

void *
calloc (size_t n, size_t size)
{
  allocations++;
  return __libc_calloc (n, size);
}

void *
realloc (void *p, size_t size)
{
  allocations++;
  return __libc_realloc (p, size);
}

void
free (void *p)
{
  __libc_free (p);
}

} // extern "C"

namespace {

const char kLyricsPath[] = "/cantilo/services/getLyricXML_2";
constexpr int kLines = 100;

/* The timing encoding that the service applies, for a digit d: the number
 * t * d, its first d digits moved to the end reversed, d filler bytes
 * before them, and d in front. */
std::string
encode_timing (int ms, int d)
{
  std::string number = std::to_string (static_cast<long> (ms) * d);
  while (number.size () < static_cast<size_t> (d))
    number.insert (number.begin (), '0');
  std::string head = number.substr (0, d);
  return std::string (1, static_cast<char> ('0' + d)) + number.substr (d) +
         std::string (d, '5') + std::string (head.rbegin (), head.rend ());
}

std::string
synced_document ()
{
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<answer>\n<lyric>\n";
  for (int i = 0; i < kLines; i++) {
    doc += "  <line timing=\"" + encode_timing (1000 + i * 2300, 1 + i % 9) +
           "\">Line number " + std::to_string (i + 1) +
           " of the song, with a few more words</line>\n";
  }
  doc += "</lyric>\n</answer>\n";
  return doc;
}

bool
is_expected_song (const CantiloSong *song)
{
  if (!song || song->line_count != kLines || !song->synced)
    return false;
  const LyricLine *last = static_cast<const LyricLine *> (g_list_last (song->lines)->data);
  return last->time == 1000 + (kLines - 1) * 2300;
}

MetaData *
make_meta ()
{
  MetaData *meta = meta_data_new ();
  meta_data_set (meta, "Album", "Some Artist", "Some Title", 300);
  return meta;
}

void
BM_LyricsRequest (benchmark::State &state)
{
  cantilo_test::RawHttpServer server;
  server.set_reply (kLyricsPath, cantilo_test::http_response (200, synced_document ()));
  cantilo_settings_set_service_host (server.host ().c_str ());
  CantiloAgent *agent = cantilo_agent_new ();
  cantilo_agent_init (agent, nullptr, "8181", nullptr, nullptr);
  MetaData *meta = make_meta ();

  {
    CantiloSong *song = nullptr;
    if (cantilo_agent_get_lyrics_request (agent, meta, &song) != 0 || !is_expected_song (song))
      state.SkipWithError ("the request did not give the expected song");
    cantilo_song_free (song);
  }

  unsigned long long counted = 0;
  for (auto _ : state) {
    unsigned long long before = allocations;
    CantiloSong *song = nullptr;
    benchmark::DoNotOptimize (cantilo_agent_get_lyrics_request (agent, meta, &song));
    cantilo_song_free (song);
    counted += allocations - before;
  }
  state.counters["allocs"] =
      benchmark::Counter (static_cast<double> (counted), benchmark::Counter::kAvgIterations);

  meta_data_free (meta);
  cantilo_agent_free (agent);
}

void
BM_ParseLyrics (benchmark::State &state)
{
  const std::string body = synced_document ();
  MetaData *meta = make_meta ();
  {
    CantiloSong *song = nullptr;
    if (cantilo_agent_parse_lyrics (body.data (), body.size (), meta, &song) != 0 ||
        !is_expected_song (song))
      state.SkipWithError ("the parse did not give the expected song");
    cantilo_song_free (song);
  }

  unsigned long long counted = 0;
  for (auto _ : state) {
    unsigned long long before = allocations;
    CantiloSong *song = nullptr;
    benchmark::DoNotOptimize (cantilo_agent_parse_lyrics (body.data (), body.size (), meta, &song));
    cantilo_song_free (song);
    counted += allocations - before;
  }
  state.counters["allocs"] =
      benchmark::Counter (static_cast<double> (counted), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) *
                           static_cast<int64_t> (body.size ()));
  meta_data_free (meta);
}

/* One image ad as the ad service sends it. */
const char kAdsDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ads>\n"
    "<ad ad_provider=\"Some Provider\">\n"
    "  <url>http://shop.example/click?campaign=42&amp;track=7</url>\n"
    "  <image width=\"296\" height=\"42\">http://ads.example/pictures/banner-296x42.png</image>\n"
    "  <text>Hear the whole album tonight</text>\n"
    "  <pixels>\n"
    "    <tracking_pixel>http://pixels.example/p?id=1</tracking_pixel>\n"
    "    <tracking_pixel>http://pixels.example/p?id=2</tracking_pixel>\n"
    "    <tracking_pixel>http://pixels.example/p?id=3</tracking_pixel>\n"
    "  </pixels>\n"
    "</ad>\n</ads>\n";

void
BM_ParseAds (benchmark::State &state)
{
  const std::string body = kAdsDocument;
  {
    CantiloAd *ad = cantilo_ad_new ();
    if (cantilo_agent_parse_ads (body.data (), body.size (), ad) != 0 || ad->height != 42 ||
        g_slist_length (ad->pixels) != 3)
      state.SkipWithError ("the parse did not give the expected ad");
    cantilo_ad_free (ad);
  }

  unsigned long long counted = 0;
  for (auto _ : state) {
    unsigned long long before = allocations;
    CantiloAd *ad = cantilo_ad_new ();
    benchmark::DoNotOptimize (cantilo_agent_parse_ads (body.data (), body.size (), ad));
    cantilo_ad_free (ad);
    counted += allocations - before;
  }
  state.counters["allocs"] =
      benchmark::Counter (static_cast<double> (counted), benchmark::Counter::kAvgIterations);
}

BENCHMARK (BM_LyricsRequest)
    ->Unit (benchmark::kMicrosecond)
    ->Repetitions (9)
    ->ReportAggregatesOnly (true)
    ->ComputeStatistics ("min", [] (const std::vector<double> &v) {
      return *std::min_element (v.begin (), v.end ());
    });
BENCHMARK (BM_ParseLyrics)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
BENCHMARK (BM_ParseAds)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);

} // namespace

BENCHMARK_MAIN ();
