/* A temporary folder for a test's lyric and ad files, removed with
 * everything in it when the test ends. */
#ifndef CANTILO_TEST_SERVICE_TEST_FOLDER_H
#define CANTILO_TEST_SERVICE_TEST_FOLDER_H

#include <string>

namespace cantilo_test {

class TestFolder {
public:
  TestFolder ();
  ~TestFolder ();
  TestFolder (const TestFolder &) = delete;
  TestFolder &operator= (const TestFolder &) = delete;

  const std::string &path () const { return path_; }
  /* Writes bytes to relative (its folders are made); returns the path. */
  std::string write (const std::string &relative, const std::string &bytes) const;
  /* A symbolic link at relative pointing to target. */
  void link (const std::string &relative, const std::string &target) const;
  void remove (const std::string &relative) const;

private:
  std::string path_;
};

/* The whole content of the file at path; empty when it cannot be read. */
std::string file_bytes (const std::string &path);

/* True when s holds a byte or character that a terminal or log viewer acts
 * on instead of showing: C0 controls, DEL, C1 controls, line and paragraph
 * separators, bidirectional embeddings, overrides and isolates, or bytes
 * that are no UTF-8. */
bool holds_control (const std::string &s);

} // namespace cantilo_test

#endif
