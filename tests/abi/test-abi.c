/* The C interface as C sees it: every record's field offsets and sizes are
 * checked at compile time against the LP64 layout of the agreed field order
 * and types, and at run time against what the C++ units of the module were
 * compiled with. */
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
#define KIND_OF(x) _Generic ((x), int: INT, unsigned int: UINT, float: FLOAT, default: ANY)
#define FIELD_ASSERT(T, f, off, size, kind)                                    \
  _Static_assert (offsetof (T, f) == (off), "offsetof (" #T ", " #f ") is not " #off); \
  _Static_assert (sizeof (((T *) 0)->f) == (size), "sizeof " #T "." #f " is not " #size); \
  _Static_assert (kind == ANY || KIND_OF (((T *) 0)->f) == kind, #T "." #f " is not of kind " #kind);

CANTILO_ABI_RECORDS (RECORD_ASSERT, FIELD_ASSERT)

/* The same entries measured here, with the expected numbers beside them. */
typedef struct {
  AbiEntry measured;
  size_t expected_offset;
  size_t expected_size;
} CEntry;

#define RECORD_C_ENTRY(T, size) {{#T, NULL, 0, sizeof (T)}, 0, (size)},
#define FIELD_C_ENTRY(T, f, off, size, kind) \
  {{#T, #f, offsetof (T, f), sizeof (((T *) 0)->f)}, (off), (size)},

static const CEntry c_entries[] = {CANTILO_ABI_RECORDS (RECORD_C_ENTRY, FIELD_C_ENTRY)};

static int
same_name (const char *a, const char *b)
{
  if (!a || !b)
    return a == b;
  return strcmp (a, b) == 0;
}

int
main (void)
{
  size_t n_c = sizeof c_entries / sizeof c_entries[0];
  size_t n_cxx = 0;
  const AbiEntry *cxx = abi_cxx_entries (&n_cxx);
  unsigned passed = 0, failed = 0;

  if (n_cxx != n_c) {
    printf ("FAIL: C table has %zu entries, C++ table %zu\n", n_c, n_cxx);
    failed++;
  }

  for (size_t i = 0; i < n_c && i < n_cxx; i++) {
    const CEntry *c = &c_entries[i];
    const AbiEntry *x = &cxx[i];
    const char *field = c->measured.field ? c->measured.field : "(record)";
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

  printf ("%u passed, %u failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
