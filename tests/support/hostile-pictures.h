/* Pictures for the ad line, made on the spot: small true ones of each
 * format ads use, and hostile ones that declare enormous sizes in a few
 * kilobytes (the pixels compress to almost nothing), or that are of a
 * format ads do not use. */
#ifndef CANTILO_TEST_HOSTILE_PICTURES_H
#define CANTILO_TEST_HOSTILE_PICTURES_H

#include <string>
#include <vector>

namespace cantilo_test {

/* A whole 1-bit grey PNG of width x height, every pixel black. */
std::string png_picture (int width, int height);
/* A JPEG made of a small true one whose frame header is made to declare
 * width x height (at most 65535 each): its data ends long before that. */
std::string jpeg_picture (int width, int height);
/* A whole GIF of width x height, one colour, stored without compression
 * when small; a huge one carries only the start of its pixel data. */
std::string gif_picture (int width, int height);
/* SVG documents: a plain one of the given size, and one whose nested
 * <use> references multiply to a billion shapes. */
std::string svg_picture (int width, int height);
std::string svg_use_bomb ();
/* A picture of width x height of random pixels (the same each time) saved
 * as type ("png", "jpeg"): its data runs evenly from the first row to the
 * last, so that cut short it lacks its last rows. */
std::string noise_picture (const char *type, int width, int height);
/* A picture in another format gdk-pixbuf can write ("bmp", "ico", "tiff"). */
std::string other_format_picture (const char *type, int width, int height);

struct HostilePicture {
  std::string name;
  std::string bytes;
};
/* The hostile pictures of the ad line: a 30000 x 30000 PNG, SVG and JPEG, a
 * 20000 x 20000 GIF and an SVG <use> bomb. */
std::vector<HostilePicture> hostile_pictures ();

} // namespace cantilo_test

#endif
