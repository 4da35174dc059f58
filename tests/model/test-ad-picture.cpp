/* The ad picture's decode on the worker and the header check before the
 * applet loads one: true pictures of the three formats pass, and every
 * hostile one is refused at its declared size, before its pixels are
 * decoded. */
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <string>

#include "ad-picture.h"
#include "hostile-pictures.h"

namespace {

using namespace cantilo_test;

// Outcome of one decode call. The fields start at the values of a refusal, and png stays empty
// when the decoder hands back no buffer, which is what the refusal tests look for.
struct Decoded {
  gboolean ok = FALSE;
  std::string png;
  gint width = 0, height = 0;
};

// Runs the decoder once and moves its C results into a Decoded. With the default limits of 296x42,
// pictures up to 592x84 are still accepted, so the refusal cases start at width 593 or height 85.
Decoded
decode (const std::string &bytes, gint max_width = 296, gint max_height = 42)
{
  Decoded d;
  gchar *png = nullptr;
  gsize length = 0;
  d.ok = cantilo_ad_picture_decode (reinterpret_cast<const guint8 *> (bytes.data ()),
                                    bytes.size (), max_width, max_height, &png, &length,
                                    &d.width, &d.height);
  // The length is passed because PNG data contains zero bytes, at which an assign from the bare
  // pointer would stop. A null pointer must not reach assign at all.
  if (png)
    d.png.assign (png, length);
  // g_free ignores NULL, so a refused picture needs no branch of its own.
  g_free (png);
  return d;
}

/* A 1x1 GIF as ad servers send them for tracking. */
const std::string kTinyGif ("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                            "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                            "\x00\x02\x02" "D\x01\x00;",
                            43);

// Checks the output in two steps: the format is recognised as PNG whatever the input was, and then
// gdk-pixbuf reads it back, so a correct signature before broken data would not pass.
TEST (AdPicture, TruePicturesComeBackAsPng)
{
  struct Case {
    const char *name;
    std::string bytes;
    gint width, height;
  } cases[] = {
      {"png", png_picture (296, 42), 296, 42},
      {"jpeg", jpeg_picture (16, 16), 16, 16},
      {"gif", gif_picture (100, 30), 100, 30},
      {"tiny gif", kTinyGif, 1, 1},
      /* Up to twice the limits in each direction. */
      {"png at the margin", png_picture (592, 84), 592, 84},
      {"png of many rows of data", noise_picture ("png", 296, 42), 296, 42},
      {"jpeg of many rows of data", noise_picture ("jpeg", 296, 42), 296, 42},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    Decoded d = decode (c.bytes);
    ASSERT_TRUE (d.ok);
    EXPECT_EQ (d.width, c.width);
    EXPECT_EQ (d.height, c.height);
    EXPECT_STREQ (cantilo_ad_picture_format (reinterpret_cast<const guint8 *> (d.png.data ()),
                                             d.png.size ()),
                  "png");
    // The loader is tied to PNG, so it cannot fall back on another format that it might recognise
    // in the bytes.
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type ("png", nullptr);
    ASSERT_TRUE (gdk_pixbuf_loader_write (loader, reinterpret_cast<const guint8 *> (d.png.data ()),
                                          d.png.size (), nullptr));
    // Closing tells the loader that no more data comes, which lets it report an incomplete
    // picture. It must also happen before the last reference is dropped.
    ASSERT_TRUE (gdk_pixbuf_loader_close (loader, nullptr));
    // The pixbuf belongs to the loader, so its size is read before the unref below and it gets no
    // unref of its own.
    GdkPixbuf *again = gdk_pixbuf_loader_get_pixbuf (loader);
    EXPECT_EQ (gdk_pixbuf_get_width (again), c.width);
    EXPECT_EQ (gdk_pixbuf_get_height (again), c.height);
    g_object_unref (loader);
  }
}

TEST (AdPicture, RefusesWhatTheAdLineMustNotDecode)
{
  std::vector<HostilePicture> cases = hostile_pictures ();
  // Each of these two breaks one limit by a single pixel (2 * 296 + 1 = 593, 2 * 42 + 1 = 85) and
  // stays well inside the other, so both directions are tested separately.
  cases.push_back ({"png past the margin (width)", png_picture (593, 10)});
  cases.push_back ({"png past the margin (height)", png_picture (10, 85)});
  cases.push_back ({"gif past the margin", gif_picture (600, 10)});
  cases.push_back ({"jpeg past the margin", jpeg_picture (16, 100)});
  // The next three are small enough for the limits, so their format has to be the reason for the
  // refusal.
  cases.push_back ({"bmp", other_format_picture ("bmp", 10, 10)});
  cases.push_back ({"ico", other_format_picture ("ico", 16, 16)});
  cases.push_back ({"tiff", other_format_picture ("tiff", 10, 10)});
  cases.push_back ({"xpm", "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};\n"});
  // The explicit length of 16 (8 bytes of signature, then a zero byte and 7 letters) keeps what
  // follows the zero byte; without it the string would end there.
  cases.push_back ({"png signature only", std::string ("\x89PNG\r\n\x1a\n\0picture", 16)});
  // 40 bytes cover the signature (8) and the whole header chunk (25), so the declared size can be
  // read and fits. The refusal has to come from the missing picture data.
  cases.push_back ({"png cut short", png_picture (296, 42).substr (0, 40)});
  cases.push_back ({"empty", ""});
  for (const HostilePicture &c : cases) {
    SCOPED_TRACE (c.name);
    // An empty string is refused too, so a helper that failed to build its picture would make its
    // case pass without testing anything.
    ASSERT_TRUE (c.name == "empty" || !c.bytes.empty ());
    Decoded d = decode (c.bytes);
    EXPECT_FALSE (d.ok);
    EXPECT_TRUE (d.png.empty ());
  }
}

/* A picture that does not decode whole is refused like any other that is
 * of no use, although its loader reports no error for it. */
TEST (AdPicture, PicturesCutShortAreRefused)
{
  // The cuts below need a PNG longer than 400 bytes: with a shorter one the unsigned subtraction
  // would wrap and substr would return the picture uncut.
  const std::string png = noise_picture ("png", 296, 42);
  // The last two bytes of a JPEG are its end marker, so the mildest cut below removes no picture
  // data, only the sign that the picture is complete.
  const std::string jpeg = noise_picture ("jpeg", 296, 42);
  const std::string gif = gif_picture (100, 30);
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"png cut at half", png.substr (0, png.size () / 2)},
      {"png without its last rows", png.substr (0, png.size () - 400)},
      {"jpeg cut at half", jpeg.substr (0, jpeg.size () / 2)},
      {"jpeg without its end", jpeg.substr (0, jpeg.size () - 2)},
      {"gif cut at half", gif.substr (0, gif.size () / 2)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    Decoded d = decode (c.bytes);
    EXPECT_FALSE (d.ok);
    EXPECT_TRUE (d.png.empty ());
  }
}

/* The applet's check reads only the header: the size a picture declares
 * and its format by its first bytes. */
TEST (AdPicture, FileCheckReadsTheHeaderOnly)
{
  gchar *dir = g_dir_make_tmp ("cantilo-picture-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  std::vector<HostilePicture> refused = hostile_pictures ();
  refused.push_back ({"bmp", other_format_picture ("bmp", 10, 10)});
  // 10x10 is far below the limits, so this one is refused for its format and not for its size.
  refused.push_back ({"svg small", svg_picture (10, 10)});
  refused.push_back ({"empty", ""});
  struct Case {
    HostilePicture picture;
    bool fits;
  };
  // The limits passed below are 323x42, so the widest picture that fits is 2 * 323 = 646 pixels
  // and 647 is the first one refused.
  std::vector<Case> cases = {{{"png", png_picture (296, 42)}, true},
                             {{"jpeg", jpeg_picture (16, 16)}, true},
                             {{"gif", gif_picture (100, 30)}, true},
                             {{"png at the margin", png_picture (646, 84)}, true},
                             {{"png past the margin", png_picture (647, 84)}, false}};
  for (const HostilePicture &p : refused)
    cases.push_back ({p, false});
  // One path serves all cases; each write replaces the whole content, so nothing of the previous
  // picture remains.
  const std::string path = std::string (dir) + "/picture";
  for (const Case &c : cases) {
    SCOPED_TRACE (c.picture.name);
    ASSERT_TRUE (g_file_set_contents (path.c_str (), c.picture.bytes.data (),
                                      static_cast<gssize> (c.picture.bytes.size ()), nullptr));
    EXPECT_EQ (cantilo_ad_picture_file_fits (path.c_str (), 323, 42), c.fits);
  }
  // With the file gone the same path stands for a missing file, which must give FALSE just as a
  // null path does. The folder also has to be empty for g_rmdir.
  g_unlink (path.c_str ());
  EXPECT_FALSE (cantilo_ad_picture_file_fits (path.c_str (), 323, 42));
  EXPECT_FALSE (cantilo_ad_picture_file_fits (nullptr, 323, 42));
  g_rmdir (dir);
  g_free (dir);
}

} // namespace
