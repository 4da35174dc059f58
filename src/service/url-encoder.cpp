/* UrlEncoder: query fields as "name=escaped-value" strings, joined with
 * "&" into the query string of a GET address. */
#include "url-encoder.h"

#include <cstring>

#include "cantilo-check.h"
#include "cantilo-export.h"
#include "cantilo-gutils.h"

extern "C" {

CANTILO_EXPORT UrlEncoder *
url_encoder_add_field (UrlEncoder *encoder, const gchar *name, const gchar *value)
{
  CANTILO_RETURN_VAL_IF_FAIL (name != NULL && value != NULL, encoder);

  /* Only RFC 3986 unreserved characters stay as they are; every other byte,
   * each byte of a multi-byte character included, becomes %XX. */
  cantilo::GCharPtr escaped (g_uri_escape_string (value, NULL, FALSE));
  if (!escaped)
    return encoder;

  gsize name_len = strlen (name);
  gsize escaped_len = strlen (escaped.get ());
  auto *field = static_cast<gchar *> (g_try_malloc (name_len + 1 + escaped_len + 1));
  if (!field)
    return encoder;
  memcpy (field, name, name_len);
  field[name_len] = '=';
  memcpy (field + name_len + 1, escaped.get (), escaped_len + 1);

  return g_slist_append (encoder, field);
}

CANTILO_EXPORT gchar *
url_encoder_build (UrlEncoder *encoder)
{
  if (!encoder)
    return NULL;

  gsize total = 0;
  for (GSList *l = encoder; l; l = l->next)
    total += strlen (static_cast<const gchar *> (l->data)) + 1; /* the field and its "&" or NUL */

  auto *query = static_cast<gchar *> (g_try_malloc (total));
  if (!query)
    return NULL;

  gchar *out = query;
  for (GSList *l = encoder; l; l = l->next) {
    if (l != encoder)
      *out++ = '&';
    gsize n = strlen (static_cast<const gchar *> (l->data));
    memcpy (out, l->data, n);
    out += n;
  }
  *out = '\0';
  return query;
}

CANTILO_EXPORT void
url_encoder_free (UrlEncoder *encoder)
{
  g_slist_foreach (encoder, string_list_free_data, NULL);
  g_slist_free (encoder);
}

CANTILO_EXPORT void
string_list_free_data (gpointer data, gpointer /* user_data */)
{
  g_free (data);
}

} // extern "C"
