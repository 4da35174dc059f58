/* The service's encoding of line start times, read back by the module's
 * decoding: every digit d, every length of the number, the exact edges. */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cantilo-agent-private.h"
#include "timing-encoder.h"

using cantilo::server::encode_timing;
using cantilo::server::encode_timing_seeded;

namespace {

constexpr gint32 kDay = 24 * 60 * 60 * 1000;

gint32
decode (const std::string &text)
{
  std::string copy = text; /* the decoder works in place */
  return cantilo_agent_decode_timing (&copy[0]);
}

/* The times to try: every millisecond of the first 100 s (the number
 * ms x d passes every length up to six digits there), a prime stride over
 * the whole day, and around every power of ten both of the time and of
 * the time times each digit, where the number gains a digit. */
std::vector<gint32>
times_to_try ()
{
  std::set<gint64> times;
  for (gint64 ms = 0; ms <= 100000; ms++)
    times.insert (ms);
  for (gint64 ms = 0; ms <= kDay; ms += 997)
    times.insert (ms);
  for (gint64 p = 1; p <= 10000000000LL; p *= 10) {
    for (gint64 d = 1; d <= 9; d++) {
      for (gint64 delta = -2; delta <= 2; delta++) {
        times.insert (p + delta);
        times.insert (p / d + delta);
        times.insert ((p - 1) / d + delta);
      }
    }
  }
  for (gint64 edge : {gint64 (kDay) - 1, gint64 (kDay), gint64 (G_MAXINT32) / 9,
                      gint64 (G_MAXINT32) - 1, gint64 (G_MAXINT32)})
    times.insert (edge);

  std::vector<gint32> out;
  for (gint64 t : times)
    if (t >= 0 && t <= G_MAXINT32)
      out.push_back (static_cast<gint32> (t));
  return out;
}

} // namespace

TEST (TimingEncoding, WritesTheNumberAroundTheFiller)
{
  struct Case {
    gint32 ms;
    unsigned d;
    const char *filler, *text;
  } cases[] = {
      {12340, 3, "555", "320555073"}, /* 37020: "073" ends it reversed, "20" leads */
      {4500, 0, "", "04500"},
      {62345, 1, "2", "1234526"},
      {4500, 2, "55", "2005509"},
      {0, 0, "", "00"},
      {0, 4, "1234", "412340000"},   /* the number 0 is written as four zeros */
      {5, 9, "987654321", "9987654321540000000"}, /* 45, written 000000045 */
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.text);
    std::string text = encode_timing (c.ms, c.d, c.filler);
    EXPECT_EQ (text, c.text);
    EXPECT_EQ (decode (text), c.ms);
  }
}

TEST (TimingEncoding, RoundTripsThroughTheModuleForEveryDigitAndTime)
{
  const std::vector<gint32> times = times_to_try ();
  /* Filler of other digits than the number's, so that a reader that kept
   * the filler would read a different time. */
  const std::string filler = "987654321";
  size_t failures = 0;
  for (gint32 ms : times) {
    for (unsigned d = 0; d <= 9; d++) {
      std::string text = encode_timing (ms, d, filler);
      gint32 back = decode (text);
      bool shape = text[0] == static_cast<char> ('0' + d) &&
                   text.find_first_not_of ("0123456789") == std::string::npos &&
                   text.size () >= 2 * d + 1;
      if ((back != ms || !shape) && failures++ < 10)
        ADD_FAILURE () << "ms " << ms << " d " << d << ": \"" << text << "\" reads " << back;
    }
    std::string seeded = encode_timing_seeded (ms, static_cast<guint32> (ms) * 7u);
    if (decode (seeded) != ms && failures++ < 10)
      ADD_FAILURE () << "ms " << ms << " seeded: \"" << seeded << "\" reads " << decode (seeded);
  }
  EXPECT_EQ (failures, 0u);
}

TEST (TimingEncoding, SeededDigitsVaryFromLineToLineAndRepeatForTheSameLine)
{
  std::set<char> digits;
  std::set<std::string> texts;
  for (guint32 seed = 0; seed < 200; seed++) {
    std::string text = encode_timing_seeded (61000, seed);
    digits.insert (text[0]);
    texts.insert (text);
    EXPECT_EQ (text, encode_timing_seeded (61000, seed));
  }
  EXPECT_EQ (digits.size (), 10u);
  EXPECT_GT (texts.size (), 100u);
}
