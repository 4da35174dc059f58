/* The HTTP response parse on whatever bytes a server sends: the final
 * status and the start of the body, compared with a plain byte-by-byte
 * reading of the same rules. */
#include <cstdint>
#include <cstring>

#include "fuzz-check.h"
#include "http-agent-private.h"

namespace {

struct Expected {
  gint32 res_code;
  gint32 body_offset;
};

/* A status line at i: "HTTP/", one digit, optionally a dot and a digit,
 * a space, three bytes read as strtol reads them (not 0) and at least one
 * byte after them. Gives the code and where its three bytes end. */
bool
status_at (const char *s, gssize len, gssize i, long *code, gssize *end)
{
  gssize p = i;
  const char *want = "HTTP/";
  for (int n = 0; n < 5; n++, p++)
    if (p >= len || s[p] != want[n])
      return false;
  if (p >= len || s[p] < '0' || s[p] > '9')
    return false;
  p++;
  if (p + 1 < len && s[p] == '.' && s[p + 1] >= '0' && s[p + 1] <= '9')
    p += 2;
  if (p >= len || s[p] != ' ')
    return false;
  p++;
  if (p + 3 >= len)
    return false;
  char digits[4] = {s[p], s[p + 1], s[p + 2], '\0'};
  *code = strtol (digits, NULL, 10);
  *end = p + 3;
  return *code != 0;
}

/* The rules, one position at a time: the first status line anywhere; it
 * needs a line feed before the last byte; its block ends at the first
 * CR LF CR LF from that line's own line end on. A 1xx block is passed
 * over for a status line that starts right where it ends, and without
 * one there is no answer; a 301 or 302 is no answer whatever follows. */
Expected
expected_parse (const char *s, gssize len)
{
  long code = 0;
  gssize digits_end = 0;
  gssize i = 0;
  while (i < len && !status_at (s, len, i, &code, &digits_end))
    i++;
  if (i >= len)
    return {-1, 0};
  for (;;) {
    gssize j = digits_end;
    while (j < len - 1 && s[j] != '\n')
      j++;
    if (j >= len - 1)
      return {-1, 0};
    gssize block_end = -1;
    for (gssize k = j - 1; k + 3 < len; k++)
      if (s[k] == '\r' && s[k + 1] == '\n' && s[k + 2] == '\r' && s[k + 3] == '\n') {
        block_end = k + 4;
        break;
      }
    if (code == 301 || code == 302)
      return {-1, 0};
    if (code < 100 || code > 199)
      return {static_cast<gint32> (code), static_cast<gint32> (block_end > 0 ? block_end : 0)};
    if (block_end < 0 || !status_at (s, len, block_end, &code, &digits_end))
      return {-1, 0};
  }
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  /* A response buffer of exactly the bytes received plus GString's
   * terminator, so that any read beyond it is caught. */
  char *bytes = static_cast<char *> (malloc (size + 1));
  if (size)
    memcpy (bytes, data, size);
  bytes[size] = '\0';
  GString buffer;
  buffer.str = bytes;
  buffer.len = size;
  buffer.allocated_len = size + 1;

  HttpAgent agent;
  http_agent_set (&agent);
  agent.res_buffer = &buffer;
  http_agent_parse_response_buffer (&agent);

  const gint32 code = agent.res_code;
  const gint32 offset = agent.body_offset;
  /* Three bytes read as strtol reads them: "-99" to "999". */
  FUZZ_CHECK (code == -1 || (code >= -99 && code <= 999 && code != 0 &&
                             (code < 100 || code > 199) && code != 301 && code != 302));
  FUZZ_CHECK (offset == 0 || (offset > 0 && static_cast<size_t> (offset) <= size));

  gsize length = 12345;
  const gchar *body = http_agent_get_res_body (&agent, &length);
  FUZZ_CHECK (body != NULL);
  FUZZ_CHECK (body >= bytes && body <= bytes + size);
  FUZZ_CHECK (length <= size && body + length == bytes + size);

  Expected want = expected_parse (bytes, static_cast<gssize> (size));
  FUZZ_CHECK (code == want.res_code);
  FUZZ_CHECK (offset == want.body_offset);

  /* The buffer is ours: take it back before clean, which would free it. */
  agent.res_buffer = NULL;
  http_agent_clean (&agent);
  free (bytes);
  return 0;
}
