/* The response parse of the HTTP agent over buffers of growing size, in
 * the shapes that make it do the most work: the status line at the very
 * end, a long run of interim 100 blocks before the real status, and a
 * header block that ends only at the end of the buffer. The time should
 * grow linearly with the buffer. */
#include <benchmark/benchmark.h>

#include <string>

#include "http-agent-private.h"

namespace {

/* Filler made of the prefix's first byte, so that every position is a
 * candidate that has to be compared. */
std::string
status_at_end (size_t size)
{
  const std::string tail = "HTTP/1.1 200 OK\r\n\r\n";
  std::string s (size - tail.size (), 'H');
  return s + tail;
}

std::string
many_interim_blocks (size_t size)
{
  const std::string block = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string tail = "HTTP/1.1 200 OK\r\n\r\n";
  std::string s;
  s.reserve (size);
  while (s.size () + block.size () + tail.size () <= size)
    s += block;
  s.append (size - tail.size () - s.size (), 'x');
  return s + tail;
}

/* CR and LF everywhere but never CR LF CR LF, until the last four bytes. */
std::string
header_end_at_end (size_t size)
{
  std::string s = "HTTP/1.1 200 OK\r\nA: b";
  while (s.size () + 4 + 3 <= size)
    s += "\r\n\r";
  s.append (size - 4 - s.size (), 'a');
  return s + "\r\n\r\n";
}

template <std::string (*Make) (size_t)>
void
BM_Parse (benchmark::State &state)
{
  const std::string bytes = Make (static_cast<size_t> (state.range (0)));
  HttpAgent agent;
  http_agent_set (&agent);
  agent.res_buffer = g_string_new_len (bytes.data (), static_cast<gssize> (bytes.size ()));
  for (auto _ : state) {
    agent.res_code = -1;
    agent.body_offset = 0;
    http_agent_parse_response_buffer (&agent);
    benchmark::DoNotOptimize (agent.res_code);
    benchmark::DoNotOptimize (agent.body_offset);
  }
  if (agent.res_code != 200)
    state.SkipWithError ("the final status was not found");
  state.SetBytesProcessed (static_cast<int64_t> (state.iterations ()) *
                           static_cast<int64_t> (bytes.size ()));
  state.SetComplexityN (state.range (0));
  http_agent_clean (&agent);
}

constexpr int64_t kMin = 16 << 10;
constexpr int64_t kMax = 1 << 20;

BENCHMARK_TEMPLATE (BM_Parse, status_at_end)
    ->RangeMultiplier (2)->Range (kMin, kMax)->Complexity (benchmark::oN);
BENCHMARK_TEMPLATE (BM_Parse, many_interim_blocks)
    ->RangeMultiplier (2)->Range (kMin, kMax)->Complexity (benchmark::oN);
BENCHMARK_TEMPLATE (BM_Parse, header_end_at_end)
    ->RangeMultiplier (2)->Range (kMin, kMax)->Complexity (benchmark::oN);

} // namespace

BENCHMARK_MAIN ();
