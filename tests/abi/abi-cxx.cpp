/* The record layouts and enumerations as the C++ compiler sees them. */
#include <cstddef>
#include <type_traits>

#include "abi-headers.h"
#include "abi-layout.h"
#include "abi-records.h"

namespace {

#define RECORD_ENTRY(T, size) {#T, nullptr, 0, sizeof (T)},
#define FIELD_ENTRY(T, f, off, size, kind) {#T, #f, offsetof (T, f), sizeof (((T *) nullptr)->f)},

const AbiEntry kEntries[] = {CANTILO_ABI_RECORDS (RECORD_ENTRY, FIELD_ENTRY)};

/* In C++ an enumerator has its enumeration's type, so each one is checked
 * to belong to the enumeration it is listed under. */
#define ENUM_MEMBER(T, size)
#define VALUE_MEMBER(T, name, expected) \
  static_assert (std::is_same<decltype (name), T>::value, #name " is not a " #T);
CANTILO_ABI_ENUMS (ENUM_MEMBER, VALUE_MEMBER)

#define ENUM_ENTRY(T, size) {#T, nullptr, 0, sizeof (T)},
#define VALUE_ENTRY(T, name, expected) {#T, #name, static_cast<long> (name), 0},

const AbiEnumEntry kEnumEntries[] = {CANTILO_ABI_ENUMS (ENUM_ENTRY, VALUE_ENTRY)};

} // namespace

extern "C" const AbiEntry *
abi_cxx_entries (size_t *count)
{
  *count = sizeof kEntries / sizeof kEntries[0];
  return kEntries;
}

extern "C" const AbiEnumEntry *
abi_cxx_enum_entries (size_t *count)
{
  *count = sizeof kEnumEntries / sizeof kEnumEntries[0];
  return kEnumEntries;
}
