/* One measured entry of the layout table: a record's size (field NULL) or
 * one field's offset and size; and one entry of the enumeration table: an
 * enumeration's size (name NULL) or one enumerator's value. */
#ifndef CANTILO_ABI_LAYOUT_H
#define CANTILO_ABI_LAYOUT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  const char *record;
  const char *field; /* NULL for the record's own size */
  size_t offset;
  size_t size;
} AbiEntry;

typedef struct {
  const char *type;
  const char *name; /* NULL for the enumeration's own size */
  long value;
  size_t size;
} AbiEnumEntry;

/* The same tables as the C compiler sees them, measured by the C++
 * compiler. */
const AbiEntry *abi_cxx_entries (size_t *count);
const AbiEnumEntry *abi_cxx_enum_entries (size_t *count);

#ifdef __cplusplus
}
#endif

#endif
