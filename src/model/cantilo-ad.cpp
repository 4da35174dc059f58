/* CantiloAd: one advertisement, and the saving of its picture to the one
 * file that the applet shows image ads from. */
#include "cantilo-ad.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cantilo-export.h"
#include "cantilo-gutils.h"
#include "model-private.h"

namespace {

/* Writes all length bytes to fd, going on after short writes and
 * interrupted calls. */
bool
write_all (int fd, const guint8 *data, gsize length)
{
  while (length > 0) {
    ssize_t n = write (fd, data, length);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    if (n == 0)
      return false;
    data += n;
    length -= static_cast<gsize> (n);
  }
  return true;
}

/* Puts the picture in place under path without ever opening path itself:
 * the bytes go to a new private file beside it, which then replaces path in
 * one rename. Whatever was at path before (a planted symbolic link
 * included) is replaced, never followed, and a reader sees either the old
 * picture or the whole new one. */
bool
replace_file_contents (const char *path, const guint8 *data, gsize length)
{
  cantilo::GCharPtr tmp_path (g_strconcat (path, ".XXXXXX", NULL));
  int fd = mkstemp (tmp_path.get ());
  if (fd < 0)
    return false;

  bool ok = write_all (fd, data, length);
  /* mkstemp makes the file readable by its owner only; the picture is not
   * private, and the applet may read it under another identity. */
  if (ok && fchmod (fd, 0644) != 0)
    ok = false;
  if (close (fd) != 0)
    ok = false;
  if (ok && rename (tmp_path.get (), path) != 0)
    ok = false;

  if (!ok)
    unlink (tmp_path.get ());
  return ok;
}

/* Whether dir is an absolute path to a folder of this user that only this
 * user may write to, as a runtime folder is made. */
bool
private_folder (const char *dir)
{
  struct stat st;
  return dir && g_path_is_absolute (dir) && stat (dir, &st) == 0 && S_ISDIR (st.st_mode) &&
         st.st_uid == getuid () && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

extern "C" {

gchar *
cantilo_ad_image_path (void)
{
  const char *runtime = g_getenv ("XDG_RUNTIME_DIR");
  if (private_folder (runtime)) {
    gchar *path = static_cast<gchar *> (
        g_try_malloc (strlen (runtime) + sizeof "/.ad_image"));
    if (path)
      strcpy (g_stpcpy (path, runtime), "/.ad_image");
    return path;
  }
  return cantilo::try_strdup (CANTILO_AD_IMAGE_FILE);
}

CANTILO_EXPORT CantiloAd *
cantilo_ad_new (void)
{
  return g_try_new0 (CantiloAd, 1);
}

CANTILO_EXPORT void
cantilo_ad_free (CantiloAd *ad)
{
  if (!ad)
    return;
  g_free (ad->ad_provider);
  g_free (ad->url);
  g_free (ad->text);
  g_free (ad->image_url);
  g_free (ad->image_file);
  /* Each tracking pixel is a plain g_malloc'ed string. */
  g_slist_free_full (ad->pixels, g_free);
  g_free (ad);
}

CANTILO_EXPORT gint
cantilo_ad_get_type (const CantiloAd *ad)
{
  if (!ad)
    return CANTILO_AD_TYPE_NONE;
  if (ad->image_url && ad->image_url[0] != '\0')
    return CANTILO_AD_TYPE_IMAGE;
  if (ad->text && ad->text[0] != '\0')
    return CANTILO_AD_TYPE_TEXT;
  return CANTILO_AD_TYPE_NONE;
}

CANTILO_EXPORT gboolean
cantilo_ad_save_image (CantiloAd *ad, gconstpointer data, gsize length)
{
  if (!ad || !data || length == 0)
    return FALSE;

  gchar *path = cantilo_ad_image_path ();
  if (!path)
    return FALSE;
  g_free (ad->image_file);
  ad->image_file = path;

  return replace_file_contents (path, static_cast<const guint8 *> (data), length);
}

} // extern "C"
