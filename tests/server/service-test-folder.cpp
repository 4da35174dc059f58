/*
 * Makes a temporary folder, fills it with files and links for a test, and deletes the tree when
 * the TestFolder goes. Paths given to its methods are joined to the folder's own path. A setup
 * step that fails aborts the whole test program, while removal ignores errors. Two free helpers
 * read a file back and look for control characters in a string.
 */
#include "service-test-folder.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace cantilo_test {

namespace {

// Goes depth first, since g_rmdir removes only an empty folder.
void
remove_tree (const std::string &path)
{
  GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
  if (dir) {
    /* g_dir_read_name lists entries without following links. */
    while (const char *name = g_dir_read_name (dir)) {
      std::string child = path + "/" + name;
      // G_FILE_TEST_IS_DIR follows links, so links are tested first: a link to a folder is
      // unlinked and the files in its target stay.
      if (g_file_test (child.c_str (), G_FILE_TEST_IS_SYMLINK) ||
          !g_file_test (child.c_str (), G_FILE_TEST_IS_DIR))
        g_unlink (child.c_str ());
      else
        remove_tree (child);
    }
    g_dir_close (dir);
  }
  g_rmdir (path.c_str ());
}

} // namespace

TestFolder::TestFolder ()
{
  gchar *made = g_dir_make_tmp ("cantilo-service-XXXXXX", nullptr);
  if (!made)
    abort ();
  path_ = made;
  g_free (made);
}

TestFolder::~TestFolder ()
{
  remove_tree (path_);
}

std::string
TestFolder::write (const std::string &relative, const std::string &bytes) const
{
  std::string full = path_ + "/" + relative;
  gchar *dir = g_path_get_dirname (full.c_str ());
  g_mkdir_with_parents (dir, 0700);
  g_free (dir);
  if (!g_file_set_contents (full.c_str (), bytes.data (), static_cast<gssize> (bytes.size ()),
                            nullptr))
    abort ();
  return full;
}

void
TestFolder::link (const std::string &relative, const std::string &target) const
{
  std::string full = path_ + "/" + relative;
  if (symlink (target.c_str (), full.c_str ()) != 0)
    abort ();
}

void
TestFolder::remove (const std::string &relative) const
{
  g_unlink ((path_ + "/" + relative).c_str ());
}

bool
holds_control (const std::string &s)
{
  // A zero byte is below 0x20 and returns here, so the walk over c_str () below reaches the end of
  // s.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f)
      return true;
  const char *p = s.c_str ();
  while (*p) {
    gunichar c = g_utf8_get_char_validated (p, -1);
    // -1 is an invalid sequence and -2 one cut short. Both must return before g_utf8_next_char,
    // which trusts the lead byte for its step.
    if (c == static_cast<gunichar> (-1) || c == static_cast<gunichar> (-2))
      return true;
    // These are encoded in bytes that pass the first loop: U+202E is e2 80 ae, U+0085 is c2 85.
    if ((c >= 0x80 && c <= 0x9f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069))
      return true;
    p = g_utf8_next_char (p);
  }
  return false;
}

std::string
file_bytes (const std::string &path)
{
  gchar *bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &bytes, &length, nullptr))
    return std::string ();
  // Built with the length, so zero bytes in the file are kept.
  std::string out (bytes, length);
  g_free (bytes);
  return out;
}

} // namespace cantilo_test
