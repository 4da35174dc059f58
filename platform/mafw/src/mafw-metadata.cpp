/* Metadata tables: key (owned string) -> GPtrArray of owned GValues. */
#include "mafw-private.h"

#include <cstdarg>

namespace {

// Undoes what mafw_metadata_add_something allocates: the unset releases what the value holds, such
// as its string, and g_free the GValue itself. Freeing alone would leak the contents.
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

/* Stores value (taken) after the values already under key. */
void
append (GHashTable *metadata, const gchar *key, GValue *value)
{
  // The key is duplicated only for its first value, when the array is made; later values join that
  // array and leave the table's key as it is. The table then owns both key and array.
  GPtrArray *values = values_of (metadata, key);
  if (!values) {
    values = g_ptr_array_new_with_free_func (free_value);
    g_hash_table_insert (metadata, g_strdup (key), values);
  }
  g_ptr_array_add (values, value);
}

} // namespace

extern "C" {

// Releasing the table is enough to free everything: it frees its keys and unrefs its arrays, and
// an array's last unref runs free_value on its values.
MAFW_EXPORT GHashTable *
mafw_metadata_new (void)
{
  return g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                reinterpret_cast<GDestroyNotify> (g_ptr_array_unref));
}

// The arguments after n_values must match type: strings, ints or GValue pointers. With G_TYPE_INT,
// 2, 3, 4 the values 3 and 4 are appended under key, in that order. With n_values 0 no entry is
// made. The table itself is returned, also when a check fails.
MAFW_EXPORT GHashTable *
mafw_metadata_add_something (GHashTable *metadata, const gchar *key, GType type,
                             guint n_values, ...)
{
  PLATFORM_RETURN_VAL_IF_FAIL (metadata != NULL && key != NULL, metadata);
  // Other types are refused before an argument is read, since va_arg must be told the C type that
  // was really passed.
  PLATFORM_RETURN_VAL_IF_FAIL (type == G_TYPE_STRING || type == G_TYPE_INT || type == G_TYPE_VALUE,
                               metadata);
  va_list args;
  va_start (args, n_values);
  for (guint i = 0; i < n_values; i++) {
    GValue *copy = g_new0 (GValue, 1);
    if (type == G_TYPE_STRING) {
      g_value_init (copy, G_TYPE_STRING);
      g_value_set_string (copy, va_arg (args, const gchar *));
    } else if (type == G_TYPE_INT) {
      g_value_init (copy, G_TYPE_INT);
      g_value_set_int (copy, va_arg (args, gint));
    } else {
      const GValue *value = va_arg (args, const GValue *);
      if (!G_IS_VALUE (value)) {
        // The copy has not been initialised yet, so it is freed without an unset. Its argument has
        // already been consumed, so the loop can go on to the next one.
        g_free (copy);
        g_return_if_fail_warning (G_LOG_DOMAIN, __func__, "G_IS_VALUE (value)");
        continue;
      }
      g_value_init (copy, G_VALUE_TYPE (value));
      g_value_copy (value, copy);
    }
    append (metadata, key, copy);
  }
  va_end (args);
  return metadata;
}

// The value returned is still the table's; it goes away with the table or its entry.
MAFW_EXPORT GValue *
mafw_metadata_first (GHashTable *metadata, const gchar *key)
{
  PLATFORM_RETURN_VAL_IF_FAIL (metadata != NULL && key != NULL, NULL);
  GPtrArray *values = values_of (metadata, key);
  if (!values || values->len == 0)
    return NULL;
  return static_cast<GValue *> (g_ptr_array_index (values, 0));
}

// Expects the array stored under a key, as a plain table lookup gives it, not a GValue from
// mafw_metadata_first. NULL, the result for an absent key, counts as 0.
MAFW_EXPORT guint
mafw_metadata_nvalues (gconstpointer value)
{
  return value ? static_cast<const GPtrArray *> (value)->len : 0;
}

MAFW_EXPORT void
mafw_metadata_release (GHashTable *metadata)
{
  if (metadata)
    g_hash_table_unref (metadata);
}

} // extern "C"
