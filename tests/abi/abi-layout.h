/* One measured entry of the layout table: a record's size (field NULL) or
 * one field's offset and size. */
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

/* The same table as the C compiler sees it, measured by the C++ compiler. */
const AbiEntry *abi_cxx_entries (size_t *count);

#ifdef __cplusplus
}
#endif

#endif
