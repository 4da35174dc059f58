/* What the fuzzers share: a check that ends the run with a message, so
 * that libFuzzer keeps the input that broke it, and the setup that every
 * fuzzer makes once. */
#ifndef CANTILO_FUZZ_CHECK_H
#define CANTILO_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <glib.h>

#define FUZZ_CHECK(expr)                                                           \
  do {                                                                             \
    if (!(expr)) {                                                                 \
      fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #expr);   \
      abort ();                                                                    \
    }                                                                              \
  } while (0)

namespace cantilo_fuzz {

/* Every character of text is printable, the text is valid UTF-8, and no
 * white space stands at either end: what the normaliser promises. */
inline bool
is_normalised (const char *text)
{
  if (!text)
    return false;
  const size_t len = strlen (text);
  if (!g_utf8_validate (text, static_cast<gssize> (len), NULL))
    return false;
  for (const char *p = text; *p; p = g_utf8_next_char (p))
    if (!g_unichar_isprint (g_utf8_get_char (p)))
      return false;
  return len == 0 || (!g_ascii_isspace (text[0]) && !g_ascii_isspace (text[len - 1]));
}

} // namespace cantilo_fuzz

#endif
