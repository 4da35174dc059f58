/* The C interface as C sees it: every record's field offsets and sizes are
 * checked at compile time against the LP64 layout of the agreed field order
 * and types, and so are the enumerations' sizes and values; at run time
 * both are compared with what the C++ compiler makes of the same headers. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "abi-headers.h"
#include "abi-layout.h"
#include "abi-records.h"

#if !defined(__x86_64__) || !defined(__LP64__)
#error "the expected layouts are those of x86-64 LP64"
#endif

/* Compile-time checks. */
#define RECORD_ASSERT(T, size) \
  _Static_assert (sizeof (T) == (size), "sizeof (" #T ") is not " #size);
/* The kind of a field's type: signed and unsigned integers and floats are
 * told apart, pointers and structures are not. */
enum { INT, UINT, FLOAT, ANY };
/* _Generic picks by the static type and does not evaluate x. GLib's gint and gboolean are both
   int, so they give INT; a type outside the three named ones, such as a pointer, falls to ANY. */
#define KIND_OF(x) _Generic ((x), int: INT, unsigned int: UINT, float: FLOAT, default: ANY)
/* The null pointer is never followed: sizeof and _Generic look at the type of the member alone. A
   field listed as ANY passes the third check whatever its type, so for it only offset and size
   count. The closing semicolons let entries follow one another without a separator. */
#define FIELD_ASSERT(T, f, off, size, kind)                                    \
  _Static_assert (offsetof (T, f) == (off), "offsetof (" #T ", " #f ") is not " #off); \
  _Static_assert (sizeof (((T *) 0)->f) == (size), "sizeof " #T "." #f " is not " #size); \
  _Static_assert (kind == ANY || KIND_OF (((T *) 0)->f) == kind, #T "." #f " is not of kind " #kind);

/* Expanded at file scope, so a layout that differs stops the build with the record and field named
   in the message. */
CANTILO_ABI_RECORDS (RECORD_ASSERT, FIELD_ASSERT)

#define ENUM_ASSERT(T, size) \
  _Static_assert (sizeof (T) == (size), "sizeof (" #T ") is not " #size);
#define VALUE_ASSERT(T, name, value) _Static_assert ((name) == (value), #name " is not " #value);

CANTILO_ABI_ENUMS (ENUM_ASSERT, VALUE_ASSERT)

/* The same entries measured here, with the expected numbers beside them. */
typedef struct {
  /* What offsetof and sizeof give in this unit, with the names used to match the C++ row. */
  AbiEntry measured;
  /* Taken from the list; 0 for a record's own row, whose measured offset is also written as 0. */
  size_t expected_offset;
  size_t expected_size;
} CEntry;

/* A NULL field marks the row for the whole record. The trailing comma separates array elements. */
#define RECORD_C_ENTRY(T, size) {{#T, NULL, 0, sizeof (T)}, 0, (size)},
#define FIELD_C_ENTRY(T, f, off, size, kind) \
  {{#T, #f, offsetof (T, f), sizeof (((T *) 0)->f)}, (off), (size)},

/* Rows stand in list order, platform records last; main relies on the C++ table having the same
   order. */
static const CEntry c_entries[] = {CANTILO_ABI_RECORDS (RECORD_C_ENTRY, FIELD_C_ENTRY)};

/* A size row has value 0 on both sides and an enumerator row has size 0 on both sides, so main can
   compare both numbers for either kind of row. */
typedef struct {
  AbiEnumEntry measured;
  long expected_value;
  size_t expected_size;
} CEnumEntry;

#define ENUM_C_ENTRY(T, size) {{#T, NULL, 0, sizeof (T)}, 0, (size)},
/* The cast to long keeps negative enumerators such as OSSO_ERROR, -1, comparable with the expected
   value. */
#define VALUE_C_ENTRY(T, name, value) {{#T, #name, (long) (name), 0}, (value), 0},

static const CEnumEntry c_enum_entries[] = {CANTILO_ABI_ENUMS (ENUM_C_ENTRY, VALUE_C_ENTRY)};

/* NULL matches only NULL, so a record's size row cannot pass for a field row. Other names are
   compared by content, since the strings come from two separately compiled units and may have
   different addresses. */
static int
same_name (const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  return strcmp (a, b) == 0;
}

/* Walks the two pairs of tables in step, counts each row as passed or failed, and goes on after a
   failure so that one run reports every difference. */
int
main (void)
{
  size_t n_c = sizeof c_entries / sizeof c_entries[0];
  size_t n_cxx = 0;
  const AbiEntry *cxx = abi_cxx_entries (&n_cxx);
  unsigned passed = 0, failed = 0;

  /* A length difference counts as one failure; the loop below still compares the rows both tables
     have. */
  if (n_cxx != n_c) {
    printf ("FAIL: C table has %zu entries, C++ table %zu\n", n_c, n_cxx);
    failed++;
  }

  for (size_t i = 0; i < n_c && i < n_cxx; i++) {
    const CEntry *c = &c_entries[i];
    const AbiEntry *x = &cxx[i];
    /* printf's %s needs a real string, and a record's own row has a NULL field. */
    const char *field = c->measured.field ? c->measured.field : "(record)";
    /* Both compilers are held to the expected numbers rather than to each other, so a mistake they
       share is still found. */
    int ok = same_name (c->measured.record, x->record) && same_name (c->measured.field, x->field) &&
             c->measured.offset == c->expected_offset && c->measured.size == c->expected_size &&
             x->offset == c->expected_offset && x->size == c->expected_size;
    if (ok) {
      passed++;
    } else {
      failed++;
      printf ("FAIL: %s.%s: expected offset %zu size %zu; C %zu/%zu; C++ %s.%s %zu/%zu\n",
              c->measured.record, field, c->expected_offset, c->expected_size,
              c->measured.offset, c->measured.size, x->record, x->field ? x->field : "(record)",
              x->offset, x->size);
    }
  }

  size_t n_c_enums = sizeof c_enum_entries / sizeof c_enum_entries[0];
  size_t n_cxx_enums = 0;
  const AbiEnumEntry *cxx_enums = abi_cxx_enum_entries (&n_cxx_enums);
  if (n_cxx_enums != n_c_enums) {
    printf ("FAIL: C enumeration table has %zu entries, C++ table %zu\n", n_c_enums, n_cxx_enums);
    failed++;
  }

  for (size_t i = 0; i < n_c_enums && i < n_cxx_enums; i++) {
    const CEnumEntry *c = &c_enum_entries[i];
    const AbiEnumEntry *x = &cxx_enums[i];
    const char *name = c->measured.name ? c->measured.name : "(size)";
    /* Same scheme as for the records, with the enumerator's value in place of the offset. */
    int ok = same_name (c->measured.type, x->type) && same_name (c->measured.name, x->name) &&
             c->measured.value == c->expected_value && c->measured.size == c->expected_size &&
             x->value == c->expected_value && x->size == c->expected_size;
    if (ok) {
      passed++;
    } else {
      failed++;
      printf ("FAIL: %s %s: expected value %ld size %zu; C %ld/%zu; C++ %s %s %ld/%zu\n",
              c->measured.type, name, c->expected_value, c->expected_size, c->measured.value,
              c->measured.size, x->type, x->name ? x->name : "(size)", x->value, x->size);
    }
  }

  printf ("%u passed, %u failed\n", passed, failed);
  /* A nonzero exit status tells the test runner that at least one row or table length differed. */
  return failed == 0 ? 0 : 1;
}
