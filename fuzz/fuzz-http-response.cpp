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

/* The rules, one position at a time: the first "HTTP/1.1 " whose three
 * following bytes read (as strtol reads them) as anything but 100, 301,
 * 302 or 0 is the final status line; it needs a line feed before the last
 * byte; the header block ends at the first CR LF CR LF from that line's
 * own line end on. */
Expected
expected_parse (const char *s, gssize len)
{
  static const char prefix[] = "HTTP/1.1 ";
  for (gssize i = 0; i < len - 12; i++) {
    if (memcmp (s + i, prefix, 9) != 0)
      continue;
    char digits[4] = {s[i + 9], s[i + 10], s[i + 11], '\0'};
    long code = strtol (digits, NULL, 10);
    if (code == 100 || code == 301 || code == 302 || code == 0)
      continue;

    gssize j = i + 12;
    while (j < len - 1 && s[j] != '\n')
      j++;
    if (j >= len - 1)
      return {-1, 0};
    for (gssize k = j - 1; k + 3 < len; k++)
      if (s[k] == '\r' && s[k + 1] == '\n' && s[k + 2] == '\r' && s[k + 3] == '\n')
        return {static_cast<gint32> (code), static_cast<gint32> (k + 4)};
    return {static_cast<gint32> (code), 0};
  }
  return {-1, 0};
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
  FUZZ_CHECK (code == -1 || (code >= -99 && code <= 999 && code != 0 && code != 100 &&
                             code != 301 && code != 302));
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
