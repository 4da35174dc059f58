/* Counts files: counts added and kept across an abrupt end of the writer,
 * one writer per file, the sum over several files read while they are
 * written, and the files that are no counts files left alone. */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include "counts-file.h"
#include "service-test-folder.h"

using cantilo::server::CountsFile;
using Counts = std::map<std::string, guint64>;

using cantilo_test::file_bytes;

// The same path passes through three writers in turn: one in this process, one in a forked child,
// and a last one that reads back what both left.
TEST (CountsFile, AddsCountsThatOutliveTheWriter)
{
  cantilo_test::TestFolder folder;
  std::string path = folder.path () + "/replica-1.counts";
  std::string error;
  {
    // The block's end destroys this writer. The child opens the same path later and would be
    // refused while this one was still held.
    auto file = CountsFile::open (path, &error);
    ASSERT_TRUE (file) << error;
    ASSERT_TRUE (file->add ({{"lantern-view", 2}, {"lantern-tap", 1}}, &error)) << error;
    ASSERT_TRUE (file->add ({{"lantern-view", 3}}, &error)) << error;
    // The two calls add up per name: 2 + 3 gives 5 for lantern-view, while lantern-tap, absent
    // from the second call, stays at 1.
    EXPECT_EQ (file->pixel_counts (), (Counts{{"lantern-view", 5}, {"lantern-tap", 1}}));

    /* A second writer is refused while the first has it open. */
    std::string second_error;
    EXPECT_FALSE (CountsFile::open (path, &second_error));
    EXPECT_EQ (second_error, path + " is in use by another cantilo-service; each one needs a "
                                    "counts file of its own");
  }

  /* A writer that ends without closing anything (as kill -9 would) keeps
   * what it added. */
  pid_t child = fork ();
  ASSERT_GE (child, 0);
  if (child == 0) {
    // The child reports only through its exit status, which the parent checks, since a failed
    // assertion here would not reach the parent's test run.
    std::string e;
    auto file = CountsFile::open (path, &e);
    if (!file || !file->add ({{"bakery-view", 4}}, &e))
      _exit (1);
    // _exit runs no destructors, so file is never closed by its own code and the child does not
    // tear down its copy of folder.
    _exit (0);
  }
  int status = 0;
  // Waiting comes before the next open, because the child counts as a writer until it has ended.
  ASSERT_EQ (waitpid (child, &status, 0), child);
  ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

  auto file = CountsFile::open (path, &error);
  ASSERT_TRUE (file) << error;
  EXPECT_EQ (file->pixel_counts (),
             (Counts{{"bakery-view", 4}, {"lantern-view", 5}, {"lantern-tap", 1}}));
}

TEST (CountsFile, SumsSeveralFilesWhileTheyAreWritten)
{
  cantilo_test::TestFolder folder;
  std::string a = folder.path () + "/a.counts", b = folder.path () + "/b.counts";
  std::string error;
  auto fa = CountsFile::open (a, &error);
  ASSERT_TRUE (fa) << error;
  auto fb = CountsFile::open (b, &error);
  ASSERT_TRUE (fb) << error;
  ASSERT_TRUE (fa->add ({{"x", 5}, {"y", 1}}, &error));
  ASSERT_TRUE (fb->add ({{"x", 1}, {"z", 7}}, &error));

  Counts sum;
  // Both writers are still open here; x is in both files, so 5 + 1 gives 6.
  ASSERT_TRUE (CountsFile::sum ({a, b}, &sum, &error)) << error;
  EXPECT_EQ (sum, (Counts{{"x", 6}, {"y", 1}, {"z", 7}}));

  ASSERT_TRUE (fb->add ({{"y", 2}}, &error));
  ASSERT_TRUE (CountsFile::sum ({a, b}, &sum, &error)) << error;
  // sum still held the earlier totals when passed in again. x stays 6 instead of doubling to 12,
  // so the call replaces the map's contents; y becomes 1 + 2 = 3.
  EXPECT_EQ (sum, (Counts{{"x", 6}, {"y", 3}, {"z", 7}}));
}

TEST (CountsFile, LeavesOtherFilesAlone)
{
  cantilo_test::TestFolder folder;
  std::string text = folder.write ("notes.counts", "x 5\ny 1\n");
  std::string empty = folder.write ("empty.counts", "");
  std::string foreign = folder.path () + "/foreign.sqlite3";
  {
    sqlite3 *db = nullptr;
    ASSERT_EQ (sqlite3_open (foreign.c_str (), &db), SQLITE_OK);
    // A valid SQLite database with a table named pixel_counts must still be refused, so that name
    // alone is not enough.
    ASSERT_EQ (sqlite3_exec (db, "CREATE TABLE pixel_counts (name TEXT, count INTEGER);"
                                 "INSERT INTO pixel_counts VALUES ('x', 1)",
                             nullptr, nullptr, nullptr),
               SQLITE_OK);
    sqlite3_close (db);
  }
  const std::string missing = folder.path () + "/missing.counts";
  const std::string other = " is not a cantilo-service counts file; it is left as it is";

  for (const std::string &path : {text, foreign}) {
    SCOPED_TRACE (path);
    std::string before = file_bytes (path), error;
    EXPECT_FALSE (CountsFile::open (path, &error));
    // rfind from position 0 matches only at the start, which leaves the rest of the message open.
    EXPECT_EQ (error.rfind (path + " is not a", 0), 0u) << error;
    EXPECT_EQ (file_bytes (path), before);
  }

  const struct {
    std::string path, error;
  } sums[] = {
      {missing, missing + ": no such file"},
      {empty, empty + other},
      {foreign, foreign + other},
  };
  for (const auto &c : sums) {
    Counts sum;
    std::string error;
    EXPECT_FALSE (CountsFile::sum ({c.path}, &sum, &error));
    EXPECT_EQ (error, c.error);
  }
  std::string error;
  Counts sum;
  EXPECT_FALSE (CountsFile::sum ({text}, &sum, &error));
  EXPECT_EQ (error.rfind (text + " is not a counts file (", 0), 0u) << error;
  // Summing a missing path must not create it, as a plain sqlite3_open would.
  EXPECT_FALSE (g_file_test (missing.c_str (), G_FILE_TEST_EXISTS));
}
