/* The query encoder on arbitrary values, read back by the reference
 * service's query reader: every value comes back exactly (the two sides
 * agree on the escaping), and the query holds only unreserved characters,
 * percent escapes, "=" and "&". Values are the input's pieces between NUL
 * bytes; names are fixed. */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz-check.h"
#include "service-answers.h"
#include "url-encoder.h"

namespace {

bool
allowed (char c)
{
  return g_ascii_isalnum (c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '%' ||
         c == '=' || c == '&';
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  std::vector<std::string> values;
  std::string piece;
  for (size_t i = 0; i < size && values.size () < 16; i++) {
    if (data[i] == 0) {
      values.push_back (piece);
      piece.clear ();
    } else {
      piece += static_cast<char> (data[i]);
    }
  }
  if (values.size () < 16)
    values.push_back (piece);

  UrlEncoder *encoder = nullptr;
  for (size_t i = 0; i < values.size (); i++)
    encoder = url_encoder_add_field (encoder, ("f" + std::to_string (i)).c_str (),
                                     values[i].c_str ());
  gchar *query = url_encoder_build (encoder);
  url_encoder_free (encoder);
  FUZZ_CHECK (query != nullptr);

  for (const char *p = query; *p; p++)
    FUZZ_CHECK (allowed (*p));
  /* Every escape is "%" and two upper-case hex digits. */
  for (const char *p = strchr (query, '%'); p; p = strchr (p + 1, '%'))
    FUZZ_CHECK (g_ascii_isxdigit (p[1]) && g_ascii_isxdigit (p[2]) && !g_ascii_islower (p[1]) &&
                !g_ascii_islower (p[2]));

  /* The service reads back what was sent, unless a value is not text it
   * accepts (not UTF-8, or longer than its limit): then it refuses the
   * query as a whole. */
  bool acceptable = true;
  for (const std::string &v : values)
    acceptable = acceptable && g_utf8_validate (v.data (), static_cast<gssize> (v.size ()), NULL) &&
                 v.size () <= 1024;
  std::map<std::string, std::string> fields;
  std::string error;
  bool read = cantilo::server::parse_query (query, &fields, &error);
  FUZZ_CHECK (read == acceptable);
  if (read) {
    size_t nonempty = 0;
    for (size_t i = 0; i < values.size (); i++) {
      auto it = fields.find ("f" + std::to_string (i));
      FUZZ_CHECK (it != fields.end ());
      FUZZ_CHECK (it->second == values[i]);
      nonempty++;
    }
    FUZZ_CHECK (fields.size () == nonempty);
  }
  g_free (query);
  return 0;
}
