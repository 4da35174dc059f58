/* Metadata tables: a GHashTable from key to the values stored under it, in
 * order. Use the functions below rather than the table's layout. */
#ifndef MAFW_METADATA_H
#define MAFW_METADATA_H

#include <glib-object.h>

G_BEGIN_DECLS

#define MAFW_METADATA_KEY_TITLE "title"
#define MAFW_METADATA_KEY_ARTIST "artist"
#define MAFW_METADATA_KEY_ALBUM "album"
#define MAFW_METADATA_KEY_DURATION "duration"

/* A new, empty table (one reference). */
GHashTable *mafw_metadata_new (void);

/* Appends n_values values of type under key and returns metadata. The
 * values follow as arguments: a const gchar * for G_TYPE_STRING, a gint for
 * G_TYPE_INT, or a const GValue * (copied) for G_TYPE_VALUE. Any other type
 * is refused. */
GHashTable *mafw_metadata_add_something (GHashTable *metadata, const gchar *key, GType type,
                                         guint n_values, ...);

/* How many arguments follow the key, from 1 to 8. */
#define MAFW_METADATA_N_ARGS(...) MAFW_METADATA_N_ARGS_ (__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define MAFW_METADATA_N_ARGS_(a1, a2, a3, a4, a5, a6, a7, a8, n, ...) n

/* Append one or more values of one type under key. */
#define mafw_metadata_add_str(metadata, key, ...)                                  \
  mafw_metadata_add_something ((metadata), (key), G_TYPE_STRING,                   \
                               MAFW_METADATA_N_ARGS (__VA_ARGS__), __VA_ARGS__)
#define mafw_metadata_add_int(metadata, key, ...)                                  \
  mafw_metadata_add_something ((metadata), (key), G_TYPE_INT,                      \
                               MAFW_METADATA_N_ARGS (__VA_ARGS__), __VA_ARGS__)
#define mafw_metadata_add_val(metadata, key, ...)                                  \
  mafw_metadata_add_something ((metadata), (key), G_TYPE_VALUE,                    \
                               MAFW_METADATA_N_ARGS (__VA_ARGS__), __VA_ARGS__)

/* The first value stored under key, borrowed from the table, or NULL. */
GValue *mafw_metadata_first (GHashTable *metadata, const gchar *key);

/* How many values value holds, where value is what the table stores under
 * a key (g_hash_table_lookup); 0 for NULL. */
guint mafw_metadata_nvalues (gconstpointer value);

/* Drops one reference; NULL accepted. */
void mafw_metadata_release (GHashTable *metadata);

G_END_DECLS

#endif
