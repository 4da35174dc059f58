/* A fuzzer built without libFuzzer: each file named, or each file of each
 * folder named (in name order), is fed once to the target, as libFuzzer
 * would feed it, so that the normal build runs every target over its
 * seeds and the findings kept beside them. A check that fails aborts, as
 * it does under libFuzzer. Missing folders are passed over; no input at
 * all is an error, so that a misnamed corpus cannot pass for a clean one.
 *
 * usage: fuzz-TARGET-replay FILE-OR-FOLDER ... */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <glib.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int *argc, char ***argv);

namespace {

bool
feed (const std::string &path)
{
  gchar *bytes = nullptr;
  gsize size = 0;
  GError *error = nullptr;
  if (!g_file_get_contents (path.c_str (), &bytes, &size, &error)) {
    fprintf (stderr, "%s\n", error->message);
    g_error_free (error);
    return false;
  }
  /* A copy of exactly the bytes, as libFuzzer hands them (the file's
   * buffer has a NUL after them): a read one byte past the input is caught
   * by the address sanitizer build. */
  fprintf (stderr, "%s (%zu bytes)\n", path.c_str (), static_cast<size_t> (size));
  uint8_t *exact = static_cast<uint8_t *> (malloc (size ? size : 1));
  memcpy (exact, bytes, size);
  g_free (bytes);
  LLVMFuzzerTestOneInput (exact, size);
  free (exact);
  return true;
}

} // namespace

int
main (int argc, char **argv)
{
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize (&argc, &argv);
  size_t fed = 0;
  for (int i = 1; i < argc; i++) {
    const std::string path = argv[i];
    if (!g_file_test (path.c_str (), G_FILE_TEST_IS_DIR)) {
      if (!g_file_test (path.c_str (), G_FILE_TEST_EXISTS))
        continue;
      if (!feed (path))
        return 1;
      fed++;
      continue;
    }
    GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
    if (!dir)
      return 1;
    std::vector<std::string> names;
    while (const gchar *name = g_dir_read_name (dir))
      names.push_back (name);
    g_dir_close (dir);
    std::sort (names.begin (), names.end ());
    for (const std::string &name : names) {
      const std::string file = path + "/" + name;
      if (!g_file_test (file.c_str (), G_FILE_TEST_IS_REGULAR))
        continue;
      if (!feed (file))
        return 1;
      fed++;
    }
  }
  if (fed == 0) {
    fprintf (stderr, "%s: no input found\n", argv[0]);
    return 1;
  }
  printf ("%zu inputs, no finding\n", fed);
  return 0;
}
