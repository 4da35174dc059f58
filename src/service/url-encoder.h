/* UrlEncoder: the query fields of one request, as "name=escaped-value"
 * strings in a singly linked list. The list is the encoder; NULL is empty. */
#ifndef CANTILO_URL_ENCODER_H
#define CANTILO_URL_ENCODER_H

#include <glib.h>

G_BEGIN_DECLS

typedef GSList UrlEncoder;

UrlEncoder *url_encoder_add_field (UrlEncoder *encoder, const gchar *name, const gchar *value);
gchar *url_encoder_build (UrlEncoder *encoder);
void url_encoder_free (UrlEncoder *encoder);
void string_list_free_data (gpointer data, gpointer user_data);

G_END_DECLS

#endif
