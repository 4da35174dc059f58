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

} // namespace cantilo_test

#endif
