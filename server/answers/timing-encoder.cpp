/* Encoding of line start times for the lyrics answer. */
#include "timing-encoder.h"

#include <algorithm>

#include "cantilo-check.h"

namespace cantilo::server {

std::string
encode_timing (gint32 ms, unsigned d, const std::string &filler)
{
  CANTILO_RETURN_VAL_IF_FAIL (ms >= 0 && d <= 9 && filler.size () >= d, std::string ());

  /* 64 bits: ms x 9 does not fit 32. */
  gint64 number = d == 0 ? ms : static_cast<gint64> (ms) * d;
  std::string digits = std::to_string (number);
  if (digits.size () < d)
    digits.insert (0, d - digits.size (), '0');

  std::string head = digits.substr (0, d);
  std::reverse (head.begin (), head.end ());

  std::string out;
  out.reserve (1 + digits.size () + d);
  out += static_cast<char> ('0' + d);
  out.append (digits, d, std::string::npos);
  out.append (filler, 0, d);
  out += head;
  return out;
}

std::string
encode_timing_seeded (gint32 ms, guint32 seed)
{
  /* A small integer mix (the finaliser of a well-known 32-bit hash): every
   * bit of seed and ms moves the digit and the filler. */
  guint32 h = seed ^ (static_cast<guint32> (ms) * 0x9e3779b9u);
  auto next = [&h] () {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
  };
  unsigned d = next () % 10;
  std::string filler;
  for (unsigned i = 0; i < d; i++)
    filler += static_cast<char> ('0' + next () % 10);
  return encode_timing (ms, d, filler);
}

} // namespace cantilo::server
