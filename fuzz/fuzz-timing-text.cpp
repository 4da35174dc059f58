/* Line timings and the text normaliser on arbitrary bytes (up to the first
 * NUL). The timing decoding, done in place, is compared with its closed
 * form: the last d bytes reversed, then bytes 1 to n - 1 - 2d, divided by
 * d. The normaliser's result must be normalised, no longer than its input,
 * and unchanged by a second pass. */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "cantilo-agent-private.h"
#include "fuzz-check.h"

namespace {

/* A heap copy of exactly the string and its terminator, so that a read or
 * write one byte outside it is caught. */
char *
exact_copy (const std::string &s)
{
  char *copy = static_cast<char *> (malloc (s.size () + 1));
  memcpy (copy, s.c_str (), s.size () + 1);
  return copy;
}

gint32
expected_timing (const std::string &t)
{
  const size_t n = t.size ();
  if (n == 0 || !g_ascii_isdigit (t[0]))
    return 0;
  const size_t d = static_cast<size_t> (t[0] - '0');
  if (n < 2 * d + 1)
    return 0;
  std::string digits (t.rbegin (), t.rbegin () + static_cast<std::ptrdiff_t> (d));
  digits += t.substr (1, n - 1 - 2 * d);

  errno = 0;
  long number = strtol (digits.c_str (), NULL, 10);
  if (errno == ERANGE)
    return 0;
  if (d != 0)
    number /= static_cast<long> (d);
  if (number < G_MININT32 || number > G_MAXINT32)
    return 0;
  return static_cast<gint32> (number);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string text (reinterpret_cast<const char *> (data),
                          strnlen (reinterpret_cast<const char *> (data), size));

  char *reversed = exact_copy (text);
  FUZZ_CHECK (cantilo_agent_reverse_string (reversed) == text.size ());
  FUZZ_CHECK (std::string (reversed) == std::string (text.rbegin (), text.rend ()));
  free (reversed);

  char *timing = exact_copy (text);
  FUZZ_CHECK (cantilo_agent_decode_timing (timing) == expected_timing (text));
  free (timing);

  char *input = exact_copy (text);
  gchar *once = cantilo_agent_normalize_string (input);
  FUZZ_CHECK (once != NULL);
  FUZZ_CHECK (strcmp (input, text.c_str ()) == 0); /* the input is not touched */
  FUZZ_CHECK (cantilo_fuzz::is_normalised (once));
  FUZZ_CHECK (strlen (once) <= text.size ());
  gchar *twice = cantilo_agent_normalize_string (once);
  FUZZ_CHECK (twice != NULL && strcmp (once, twice) == 0);
  g_free (twice);
  g_free (once);
  free (input);
  return 0;
}
