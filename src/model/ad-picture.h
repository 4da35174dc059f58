/* Reading an ad's picture without letting it take the device: only the
 * formats ads use, and never a picture far larger than the ad line, whose
 * decoding would stall the applet and exhaust memory. Not part of the
 * module's interface. */
#ifndef CANTILO_AD_PICTURE_H
#define CANTILO_AD_PICTURE_H

#include <glib.h>

G_BEGIN_DECLS

/* How many times the given limits a picture may be in each direction: a
 * picture slightly larger than its ad declares is still shown (placed by
 * the declared size); anything beyond is refused unread. */
#define CANTILO_AD_PICTURE_MARGIN 2

/* The format an ad picture's first bytes name: "png", "jpeg" or "gif" (the
 * loader names of gdk-pixbuf), or NULL for anything else. */
const char *cantilo_ad_picture_format (const guint8 *head, gsize length);

/* Decodes the picture of length bytes on the calling thread (the ads
 * worker, never the main loop) and encodes its first frame again as PNG:
 * the applet then only ever decodes a small PNG made here. Refused with
 * FALSE, before any pixel is decoded, when the format is not PNG, JPEG or
 * GIF or the size the picture declares exceeds max_width x max_height by
 * more than the margin; also FALSE when it does not decode whole (its data
 * ends before its last row, or the loader reports an error). On TRUE,
 * *png (g_free) and *png_length hold the PNG, *width and *height its size. */
gboolean cantilo_ad_picture_decode (const guint8 *data, gsize length, gint max_width,
                                    gint max_height, gchar **png, gsize *png_length,
                                    gint *width, gint *height);

/* Whether the picture file at path may be loaded on the main loop: PNG,
 * JPEG or GIF by its first bytes, with a size, read from its header alone,
 * within max_width x max_height and the margin. */
gboolean cantilo_ad_picture_file_fits (const char *path, gint max_width, gint max_height);

G_END_DECLS

#endif
