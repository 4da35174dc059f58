/* CantiloAd: one advertisement as the ad service described it. */
#ifndef CANTILO_AD_H
#define CANTILO_AD_H

#include <glib.h>

G_BEGIN_DECLS

/* The ad image file where the user has no runtime folder of their own. */
#define CANTILO_AD_IMAGE_FILE "/tmp/.ad_image"

/* The most tracking pixels one ad carries; later ones are not kept. Also
 * the most pixel addresses that wait to be sent at any time. */
#define CANTILO_AD_MAX_PIXELS 20

typedef enum {
  CANTILO_AD_TYPE_NONE = 0,
  CANTILO_AD_TYPE_TEXT = 1,
  CANTILO_AD_TYPE_IMAGE = 2
} CantiloAdType;

typedef struct _CantiloAd {
  gchar *ad_provider;
  gchar *url;
  gchar *text;
  gchar *image_url;
  GSList *pixels;     /* of owned strings, document order */
  gchar *image_file;
  gint32 height;
  gint32 width;
} CantiloAd;

CantiloAd *cantilo_ad_new (void);
void cantilo_ad_free (CantiloAd *ad);
gint cantilo_ad_get_type (const CantiloAd *ad);
gboolean cantilo_ad_save_image (CantiloAd *ad, gconstpointer data, gsize length);

/* Where cantilo_ad_save_image puts the picture: ".ad_image" in the user's
 * runtime folder ($XDG_RUNTIME_DIR) when it names an absolute folder of
 * this user that no one else may write to, else CANTILO_AD_IMAGE_FILE. A
 * file every account on the machine shares could be made first by another
 * account, which would then block (or replace) everyone's pictures. The
 * caller frees the result; NULL only when memory is exhausted. */
gchar *cantilo_ad_image_path (void);

G_END_DECLS

#endif
