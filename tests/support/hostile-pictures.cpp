/*
 * Builds picture files as byte strings, either by writing the format by hand or by letting
 * gdk-pixbuf save a real picture. The hand-written PNG and GIF share small helpers that append
 * numbers in each format's byte order, while the JPEG is a saved picture with its size fields
 * overwritten. Nothing is kept between calls, and the random picture uses a fixed seed, so equal
 * arguments describe equal pictures. hostile_pictures gathers the oversized ones under names a
 * test can print.
 */
#include "hostile-pictures.h"

#include <algorithm>
#include <cstdint>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

namespace cantilo_test {

namespace {

// Appends the highest byte first, as PNG wants: 30000 is 0x7530 and becomes 00 00 75 30.
void
put32 (std::string &out, uint32_t v)
{
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char> ((v >> shift) & 0xff);
}

// Appends the lowest byte first, as GIF wants: 20000 is 0x4E20 and becomes 20 4E. Values above
// 65535 lose their upper bits.
void
put16le (std::string &out, int v)
{
  out += static_cast<char> (v & 0xff);
  out += static_cast<char> ((v >> 8) & 0xff);
}

// The length counts the data alone, while the checksum covers the type and the data. The type must
// have four characters.
void
png_chunk (std::string &out, const char *type, const std::string &data)
{
  put32 (out, static_cast<uint32_t> (data.size ()));
  std::string body = std::string (type, 4) + data;
  out += body;
  put32 (out, static_cast<uint32_t> (
                  crc32 (0, reinterpret_cast<const Bytef *> (body.data ()), body.size ())));
}

/* Bytes of a GdkPixbuf of width x height saved as type. */
std::string
saved (const char *type, int width, int height)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill (pixbuf, 0x336699ff);
  gchar *buffer = nullptr;
  gsize length = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer (pixbuf, &buffer, &length, type, nullptr, NULL);
  g_object_unref (pixbuf);
  // The length is passed because the bytes contain zeros. A failed save gives an empty string.
  std::string out = ok ? std::string (buffer, length) : std::string ();
  g_free (buffer);
  return out;
}

} // namespace

std::string
png_picture (int width, int height)
{
  std::string out ("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put32 (header, static_cast<uint32_t> (width));
  put32 (header, static_cast<uint32_t> (height));
  // The explicit length keeps the zero bytes, at which a plain string literal would end.
  header += std::string ("\x01\x00\x00\x00\x00", 5); /* 1 bit, grey, no interlace */
  png_chunk (out, "IHDR", header);

  /* Each row: filter byte 0, then width bits of zero. */
  const std::string row (1 + (static_cast<size_t> (width) + 7) / 8, '\0');
  z_stream z = {};
  deflateInit (&z, Z_BEST_COMPRESSION);
  std::string compressed;
  unsigned char buffer[1 << 16];
  // One extra pass without input finishes the stream. The same row is fed each time, so the raw
  // image is never held in memory: at 30000 x 30000 a row is 3751 bytes and the whole would be
  // over 112 million.
  for (int y = 0; y <= height; y++) {
    bool last = y == height;
    z.next_in = reinterpret_cast<Bytef *> (const_cast<char *> (row.data ()));
    z.avail_in = last ? 0 : static_cast<uInt> (row.size ());
    // A full output buffer may mean that more output is pending, so deflate is called again until
    // it leaves room.
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate (&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append (reinterpret_cast<char *> (buffer), sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd (&z);
  png_chunk (out, "IDAT", compressed);
  png_chunk (out, "IEND", "");
  return out;
}

std::string
jpeg_picture (int width, int height)
{
  std::string out = saved ("jpeg", 16, 16);
  /* The baseline frame header: FF C0, length, precision, height, width. */
  size_t sof = out.find ("\xff\xc0");
  // Without a frame header, or with a size that does not fit in 16 bits, the small picture is
  // returned as it is.
  if (sof == std::string::npos || width > 65535 || height > 65535)
    return out;
  // The marker and the length take two bytes each and the precision one, so the height starts at
  // offset 5 and the width at 7, both highest byte first.
  out[sof + 5] = static_cast<char> (height >> 8);
  out[sof + 6] = static_cast<char> (height & 0xff);
  out[sof + 7] = static_cast<char> (width >> 8);
  out[sof + 8] = static_cast<char> (width & 0xff);
  return out;
}

std::string
gif_picture (int width, int height)
{
  std::string out = "GIF89a";
  put16le (out, width);
  put16le (out, height);
  out += std::string ("\x80\x00\x00", 3);                 /* 2-colour table */
  out += std::string ("\x00\x00\x00\xff\xff\xff", 6);
  // The image block that starts here covers the whole screen: offset 0, 0 and the same width and
  // height.
  out += ',';
  put16le (out, 0);
  put16le (out, 0);
  put16le (out, width);
  put16le (out, height);
  out += '\0';

  /* LZW with 2-bit pixels: a clear code before every two pixels keeps the
   * codes 3 bits wide, so the data is the pixels themselves. A huge
   * picture gets the first 10000 pixels only. */
  const long pixels = std::min (static_cast<long> (width) * height, 10000L);
  std::string data;
  uint32_t bits = 0;
  int nbits = 0;
  // Packs 3-bit codes from the lowest bit up and moves out each full byte. The first group 4, 0, 0
  // makes nine bits: the byte 0x04 goes out and one bit waits for the next code.
  auto code = [&] (uint32_t c) {
    bits |= c << nbits;
    nbits += 3;
    while (nbits >= 8) {
      data += static_cast<char> (bits & 0xff);
      bits >>= 8;
      nbits -= 8;
    }
  };
  for (long i = 0; i < pixels; i += 2) {
    // With 2-bit pixels, 4 is the clear code and 5 the end code; 0 is a pixel of the first colour.
    // An odd pixel count leaves one pixel in the last group.
    code (4);
    code (0);
    if (i + 1 < pixels)
      code (0);
  }
  code (5);
  // The last bits go out in a byte padded with zeros.
  if (nbits > 0)
    data += static_cast<char> (bits & 0xff);
  out += '\x02';
  // GIF data comes in blocks of at most 255 bytes, each after its length. The 10000 pixels of a
  // huge picture make 45003 bits, or 5626 bytes, in 23 blocks; the zero after the loop marks the
  // end of the data.
  for (size_t at = 0; at < data.size (); at += 255) {
    std::string block = data.substr (at, 255);
    out += static_cast<char> (block.size ());
    out += block;
  }
  out += '\0';
  out += ';';
  return out;
}

std::string
svg_picture (int width, int height)
{
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string (width) +
         "\" height=\"" + std::to_string (height) + "\"><rect width=\"100%\" height=\"100%\" "
         "fill=\"red\"/></svg>";
}

std::string
svg_use_bomb ()
{
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"296\" height=\"42\">"
                    "<defs><rect id=\"l0\" width=\"1\" height=\"1\"/>";
  // Each level refers ten times to the one below, so l1 draws 10 shapes, l2 100 and l9 a billion,
  // from only 91 <use> elements.
  for (int level = 1; level <= 9; level++) {
    out += "<g id=\"l" + std::to_string (level) + "\">";
    for (int k = 0; k < 10; k++)
      out += "<use xlink:href=\"#l" + std::to_string (level - 1) + "\"/>";
    out += "</g>";
  }
  return out + "</defs><use xlink:href=\"#l9\"/></svg>";
}

std::string
noise_picture (const char *type, int width, int height)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new (GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  GRand *rand = g_rand_new_with_seed (42);
  guchar *pixels = gdk_pixbuf_get_pixels (pixbuf);
  const int stride = gdk_pixbuf_get_rowstride (pixbuf);
  // Rows are addressed through the stride because gdk-pixbuf may pad them; a pixel takes three
  // bytes.
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width * 3; x++)
      pixels[y * stride + x] = static_cast<guchar> (g_rand_int (rand));
  g_rand_free (rand);
  gchar *buffer = nullptr;
  gsize length = 0;
  gboolean ok = gdk_pixbuf_save_to_buffer (pixbuf, &buffer, &length, type, nullptr, NULL);
  g_object_unref (pixbuf);
  std::string out = ok ? std::string (buffer, length) : std::string ();
  g_free (buffer);
  return out;
}

// The picture has a single colour, and the string is empty when gdk-pixbuf cannot write the type.
std::string
other_format_picture (const char *type, int width, int height)
{
  return saved (type, width, height);
}

std::vector<HostilePicture>
hostile_pictures ()
{
  return {
      {"png 30000x30000", png_picture (30000, 30000)},
      {"svg 30000x30000", svg_picture (30000, 30000)},
      {"jpeg 30000x30000", jpeg_picture (30000, 30000)},
      {"gif 20000x20000", gif_picture (20000, 20000)},
      {"svg use bomb", svg_use_bomb ()},
  };
}

} // namespace cantilo_test
