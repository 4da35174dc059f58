/* The record layouts as the C++ compiler sees them. */
#include <cstddef>

#include "abi-headers.h"
#include "abi-layout.h"
#include "abi-records.h"

namespace {

#define RECORD_ENTRY(T, size) {#T, nullptr, 0, sizeof (T)},
#define FIELD_ENTRY(T, f, off, size, kind) {#T, #f, offsetof (T, f), sizeof (((T *) nullptr)->f)},

const AbiEntry kEntries[] = {CANTILO_ABI_RECORDS (RECORD_ENTRY, FIELD_ENTRY)};

} // namespace

extern "C" const AbiEntry *
abi_cxx_entries (size_t *count)
{
  *count = sizeof kEntries / sizeof kEntries[0];
  return kEntries;
}
