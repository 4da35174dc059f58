/* The start of a PNG file as the ads folder reads it: the signature and an
 * IHDR chunk of width x height (8-bit RGBA), nothing after it. Header
 * only, for the fuzz targets too. */
#ifndef CANTILO_TEST_PNG_HEADER_H
#define CANTILO_TEST_PNG_HEADER_H

#include <glib.h>

#include <string>

namespace cantilo_test {

inline std::string
png_header (guint32 width, guint32 height)
{
  std::string out ("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (guint32 v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8)
      out += static_cast<char> ((v >> shift) & 0xff);
  return out + std::string ("\x08\x06\0\0\0", 5);
}

} // namespace cantilo_test

#endif
