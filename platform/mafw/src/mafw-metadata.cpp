/* Metadata tables: key (owned string) -> GPtrArray of owned GValues. */
#include "mafw-private.h"

namespace {

void
free_value (gpointer data)
{
  auto *value = static_cast<GValue *> (data);
  g_value_unset (value);
  g_free (value);
}

GPtrArray *
values_of (GHashTable *metadata, const gchar *key)
{
  return static_cast<GPtrArray *> (g_hash_table_lookup (metadata, key));
}

} // namespace

extern "C" {

MAFW_EXPORT GHashTable *
mafw_metadata_new (void)
{
  return g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                reinterpret_cast<GDestroyNotify> (g_ptr_array_unref));
}

MAFW_EXPORT void
mafw_metadata_add_val (GHashTable *metadata, const gchar *key, const GValue *value)
{
  PLATFORM_RETURN_IF_FAIL (metadata != NULL && key != NULL && G_IS_VALUE (value));
  GPtrArray *values = values_of (metadata, key);
  if (!values) {
    values = g_ptr_array_new_with_free_func (free_value);
    g_hash_table_insert (metadata, g_strdup (key), values);
  }
  GValue *copy = g_new0 (GValue, 1);
  g_value_init (copy, G_VALUE_TYPE (value));
  g_value_copy (value, copy);
  g_ptr_array_add (values, copy);
}

MAFW_EXPORT void
mafw_metadata_add_str (GHashTable *metadata, const gchar *key, const gchar *str)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_STRING);
  g_value_set_string (&value, str);
  mafw_metadata_add_val (metadata, key, &value);
  g_value_unset (&value);
}

MAFW_EXPORT void
mafw_metadata_add_int (GHashTable *metadata, const gchar *key, gint number)
{
  GValue value = G_VALUE_INIT;
  g_value_init (&value, G_TYPE_INT);
  g_value_set_int (&value, number);
  mafw_metadata_add_val (metadata, key, &value);
}

MAFW_EXPORT GValue *
mafw_metadata_first (GHashTable *metadata, const gchar *key)
{
  PLATFORM_RETURN_VAL_IF_FAIL (metadata != NULL && key != NULL, NULL);
  GPtrArray *values = values_of (metadata, key);
  if (!values || values->len == 0)
    return NULL;
  return static_cast<GValue *> (g_ptr_array_index (values, 0));
}

MAFW_EXPORT guint
mafw_metadata_nvalues (GHashTable *metadata, const gchar *key)
{
  PLATFORM_RETURN_VAL_IF_FAIL (metadata != NULL && key != NULL, 0);
  GPtrArray *values = values_of (metadata, key);
  return values ? values->len : 0;
}

MAFW_EXPORT void
mafw_metadata_release (GHashTable *metadata)
{
  if (metadata)
    g_hash_table_unref (metadata);
}

} // extern "C"
