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

/* Appends a copy of value under key. */
void mafw_metadata_add_val (GHashTable *metadata, const gchar *key, const GValue *value);
void mafw_metadata_add_str (GHashTable *metadata, const gchar *key, const gchar *value);
void mafw_metadata_add_int (GHashTable *metadata, const gchar *key, gint value);

/* The first value stored under key, borrowed from the table, or NULL. */
GValue *mafw_metadata_first (GHashTable *metadata, const gchar *key);

/* How many values are stored under key. */
guint mafw_metadata_nvalues (GHashTable *metadata, const gchar *key);

/* Drops one reference; NULL accepted. */
void mafw_metadata_release (GHashTable *metadata);

G_END_DECLS

#endif
