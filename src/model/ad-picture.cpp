/* Ad pictures: sniffing, the bounded decode on the ads worker and the
 * header check before the applet loads one. */
#include "ad-picture.h"

#include <cstdio>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "cantilo-gutils.h"

namespace {

/* How much of a picture goes to the loader at a time: small pieces until
 * it has declared its size, so that a refusal comes before much of the
 * rest is even inflated (4 KiB of a PNG bomb's pixel data inflate to
 * megabytes), then larger ones. */
constexpr gsize kHeadChunk = 256;
constexpr gsize kChunk = 64 * 1024;

bool
within (gint width, gint height, gint max_width, gint max_height)
{
  return width > 0 && height > 0 && max_width > 0 && max_height > 0 &&
         width <= max_width * CANTILO_AD_PICTURE_MARGIN &&
         height <= max_height * CANTILO_AD_PICTURE_MARGIN;
}

/* What the loader has seen of one picture. */
struct Declared {
  gint max_width, max_height;
  gint width = 0, height = 0;
  bool too_large = false;
  gint rows = 0; /* the rows decoded so far, from the top */
};

/* "size-prepared": the size the picture declares, before the loader
 * allocates anything for its pixels. A size of 0 x 0 stops the loader
 * there. */
void
on_size_prepared (GdkPixbufLoader *loader, gint width, gint height, gpointer data)
{
  auto *declared = static_cast<Declared *> (data);
  declared->width = width;
  declared->height = height;
  if (!within (width, height, declared->max_width, declared->max_height)) {
    declared->too_large = true;
    gdk_pixbuf_loader_set_size (loader, 0, 0);
  }
}

/* "area-updated": rows of pixels decoded from the data. Rows come from
 * the top down (an interlaced picture's first pass spans all of them). */
void
on_area_updated (GdkPixbufLoader *, gint, gint y, gint, gint height, gpointer data)
{
  auto *declared = static_cast<Declared *> (data);
  declared->rows = MAX (declared->rows, y + height);
}

} // namespace

extern "C" {

const char *
cantilo_ad_picture_format (const guint8 *head, gsize length)
{
  static const guint8 kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!head)
    return nullptr;
  if (length >= sizeof kPng && memcmp (head, kPng, sizeof kPng) == 0)
    return "png";
  if (length >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
    return "jpeg";
  if (length >= 6 && (memcmp (head, "GIF87a", 6) == 0 || memcmp (head, "GIF89a", 6) == 0))
    return "gif";
  return nullptr;
}

gboolean
cantilo_ad_picture_decode (const guint8 *data, gsize length, gint max_width, gint max_height,
                           gchar **png, gsize *png_length, gint *width, gint *height)
{
  if (!data || !png || !png_length || !width || !height)
    return FALSE;
  *png = nullptr;
  *png_length = 0;
  const char *format = cantilo_ad_picture_format (data, length);
  if (!format)
    return FALSE;

  /* The loader of the sniffed format alone: gdk-pixbuf would otherwise
   * pick any loader it has (SVG, TIFF, ICO, ...) by its own sniffing. */
  auto loader = cantilo::GRefPtr<GdkPixbufLoader>::adopt (
      gdk_pixbuf_loader_new_with_type (format, nullptr));
  if (!loader)
    return FALSE;
  Declared declared{max_width, max_height};
  g_signal_connect (loader.get (), "size-prepared", G_CALLBACK (on_size_prepared), &declared);
  g_signal_connect (loader.get (), "area-updated", G_CALLBACK (on_area_updated), &declared);

  bool written = true;
  for (gsize at = 0; at < length && written && !declared.too_large;) {
    gsize n = MIN (declared.width > 0 ? kChunk : kHeadChunk, length - at);
    written = gdk_pixbuf_loader_write (loader.get (), data + at, n, nullptr);
    at += n;
  }
  /* The rows the data itself held. A picture cut short is not reported
   * by every loader: the JPEG one fills the missing rows with grey when
   * it is closed, the PNG one leaves them blank. */
  const gint decoded_rows = declared.rows;
  /* Closed on every path, also after a refusal: a loader must be. */
  gboolean closed = gdk_pixbuf_loader_close (loader.get (), nullptr);
  if (!written || !closed || declared.too_large)
    return FALSE;
  GdkPixbuf *pixbuf = gdk_pixbuf_loader_get_pixbuf (loader.get ());
  if (!pixbuf || !within (gdk_pixbuf_get_width (pixbuf), gdk_pixbuf_get_height (pixbuf),
                          max_width, max_height))
    return FALSE;
  if (decoded_rows < gdk_pixbuf_get_height (pixbuf))
    return FALSE;

  if (!gdk_pixbuf_save_to_buffer (pixbuf, png, png_length, "png", nullptr, NULL))
    return FALSE;
  *width = gdk_pixbuf_get_width (pixbuf);
  *height = gdk_pixbuf_get_height (pixbuf);
  return TRUE;
}

gboolean
cantilo_ad_picture_file_fits (const char *path, gint max_width, gint max_height)
{
  if (!path)
    return FALSE;
  guint8 head[8];
  gsize got = 0;
  if (FILE *f = fopen (path, "rb")) {
    got = fread (head, 1, sizeof head, f);
    fclose (f);
  }
  const char *format = cantilo_ad_picture_format (head, got);
  if (!format)
    return FALSE;
  gint width = 0, height = 0;
  GdkPixbufFormat *info = gdk_pixbuf_get_file_info (path, &width, &height);
  if (!info)
    return FALSE;
  cantilo::GCharPtr name (gdk_pixbuf_format_get_name (info));
  return name && strcmp (name.get (), format) == 0 &&
         within (width, height, max_width, max_height);
}

} // extern "C"
