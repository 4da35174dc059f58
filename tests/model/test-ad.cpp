/*
 * Exercises the CantiloAd record: how its type follows from image_url and text, how it is freed,
 * and how a picture is saved to disk and its path noted in image_file. The Ad tests work in
 * memory, while the AdImage tests write to the real shared path in /tmp. Their fixture therefore
 * unsets XDG_RUNTIME_DIR, empties that path before and after each test and compares the temporary
 * files around it. Because path and environment are shared by the whole process or machine, two
 * runs of these tests at once would disturb each other.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <glob.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "cantilo-ad.h"
#include "log-recorder.h"

namespace {

// Lets a unique_ptr release the record through cantilo_ad_free, also when a failed ASSERT leaves
// the test early.
struct AdDeleter {
  void operator() (CantiloAd *a) const { cantilo_ad_free (a); }
};
using AdPtr = std::unique_ptr<CantiloAd, AdDeleter>;

const char kImagePath[] = "/tmp/.ad_image";

// A file that cannot be opened gives an empty string and no error, so callers compare the result
// with content that is not empty.
std::string
read_file (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf ();
  return out.str ();
}

// The stream is flushed and closed when it goes out of scope, so the bytes are in the file by the
// time this returns.
void
write_file (const std::string &path, const std::string &bytes)
{
  std::ofstream out (path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

/* Temporary files the save may have left beside the picture. */
std::set<std::string>
leftover_temp_files ()
{
  std::set<std::string> names;
  glob_t g;
  // glob returns a nonzero code when nothing matches, and the set then stays empty.
  if (glob ("/tmp/.ad_image.*", 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; i++)
      names.insert (g.gl_pathv[i]);
  }
  globfree (&g);
  return names;
}

/* Removes whatever is at the picture path (file, link or directory), so each
 * test starts from nothing. */
void
clear_image_path ()
{
  // unlink removes a symbolic link itself and not its target. For a directory Linux reports
  // EISDIR, and rmdir then succeeds only if it is empty, so a test that puts files into it must
  // delete them first.
  if (unlink (kImagePath) != 0 && errno == EISDIR)
    rmdir (kImagePath);
}

// Gives each picture test an empty shared path and fails it if a save leaves a temporary file,
// whether that save succeeded or not.
class AdImage : public testing::Test {
protected:
  void SetUp () override
  {
    /* The shared fallback path, as where the user has no runtime folder. */
    g_unsetenv ("XDG_RUNTIME_DIR");
    clear_image_path ();
    // Names already present, perhaps from another program, are recorded so that they do not count
    // against this test.
    before_ = leftover_temp_files ();
  }
  void TearDown () override
  {
    EXPECT_EQ (leftover_temp_files (), before_) << "temporary file left behind";
    clear_image_path ();
  }

  std::set<std::string> before_;
};

TEST (Ad, NewRecordIsEmpty)
{
  AdPtr ad (cantilo_ad_new ());
  ASSERT_NE (ad, nullptr);
  EXPECT_EQ (ad->ad_provider, nullptr);
  EXPECT_EQ (ad->url, nullptr);
  EXPECT_EQ (ad->text, nullptr);
  EXPECT_EQ (ad->image_url, nullptr);
  EXPECT_EQ (ad->pixels, nullptr);
  EXPECT_EQ (ad->image_file, nullptr);
  EXPECT_EQ (ad->height, 0);
  EXPECT_EQ (ad->width, 0);
}

// An image URL wins over a text, and an empty string counts like null. A single space is not
// empty, so it already makes an image ad: nothing is trimmed.
TEST (Ad, Type)
{
  struct Case {
    const char *image_url, *text;
    gint expected;
  };
  const Case cases[] = {
    {nullptr, nullptr, CANTILO_AD_TYPE_NONE},
    {"", nullptr, CANTILO_AD_TYPE_NONE},
    {nullptr, "", CANTILO_AD_TYPE_NONE},
    {"", "", CANTILO_AD_TYPE_NONE},
    {"", "Hi", CANTILO_AD_TYPE_TEXT},
    {nullptr, "x", CANTILO_AD_TYPE_TEXT},
    {"http://ads/p.png", nullptr, CANTILO_AD_TYPE_IMAGE},
    {"http://ads/p.png", "", CANTILO_AD_TYPE_IMAGE},
    {"http://ads/p.png", "Hi", CANTILO_AD_TYPE_IMAGE},
    {" ", nullptr, CANTILO_AD_TYPE_IMAGE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (testing::Message () << "image_url " << (c.image_url ? c.image_url : "(null)")
                                      << ", text " << (c.text ? c.text : "(null)"));
    AdPtr ad (cantilo_ad_new ());
    // The record frees its strings, so it needs heap copies. g_strdup returns NULL for NULL, which
    // keeps the null cases null.
    ad->image_url = g_strdup (c.image_url);
    ad->text = g_strdup (c.text);
    EXPECT_EQ (cantilo_ad_get_type (ad.get ()), c.expected);
  }
  EXPECT_EQ (cantilo_ad_get_type (nullptr), CANTILO_AD_TYPE_NONE);
}

TEST (Ad, FreeReleasesStringsAndEveryPixel)
{
  /* Leaks show up in the ASan build. */
  AdPtr ad (cantilo_ad_new ());
  ad->ad_provider = g_strdup ("provider");
  ad->url = g_strdup ("http://ads/click");
  ad->text = g_strdup ("text");
  ad->image_url = g_strdup ("http://ads/p.png");
  ad->image_file = g_strdup (kImagePath);
  // Several entries are needed to show that the whole list is released and not just its head.
  // g_slist_append returns the head, which changes when the list was empty, hence the assignment.
  for (const char *p : {"http://px/1", "http://px/2", "http://px/3"})
    ad->pixels = g_slist_append (ad->pixels, g_strdup (p));
  // Frees the record here, before the recorder below takes over the log handler.
  ad.reset ();

  // A GLib precondition check that fails logs a critical message, so an empty log shows that null
  // is accepted quietly.
  cantilo_test::LogRecorder log;
  cantilo_ad_free (nullptr);
  EXPECT_TRUE (log.messages ().empty ());
}

TEST_F (AdImage, RefusesMissingDataWithoutWriting)
{
  AdPtr ad (cantilo_ad_new ());
  const char bytes[] = "PNG";
  cantilo_test::LogRecorder log;
  // Each of the three calls has one bad argument and otherwise good ones, so no check can hide
  // behind another.
  EXPECT_FALSE (cantilo_ad_save_image (ad.get (), bytes, 0));
  EXPECT_FALSE (cantilo_ad_save_image (ad.get (), nullptr, 3));
  EXPECT_FALSE (cantilo_ad_save_image (nullptr, bytes, 3));
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_EQ (ad->image_file, nullptr);
  struct stat st;
  // lstat also finds a dangling link, so its failure means that nothing at all is at the path.
  EXPECT_NE (lstat (kImagePath, &st), 0) << "a file was written";
}

TEST_F (AdImage, SavesEveryByteAndNamesTheFile)
{
  /* Binary data with zero bytes, larger than one write buffer. */
  std::string picture (300000, '\0');
  // The term i / 251 shifts the pattern, which would otherwise repeat every 256 bytes: byte 0 is
  // 0, but byte 256 is (1792 + 1) & 0xff = 1. A block written twice or in the wrong place
  // therefore shows.
  for (size_t i = 0; i < picture.size (); i++)
    picture[i] = static_cast<char> ((i * 7 + i / 251) & 0xff);

  AdPtr ad (cantilo_ad_new ());
  ASSERT_TRUE (cantilo_ad_save_image (ad.get (), picture.data (), picture.size ()));
  EXPECT_STREQ (ad->image_file, kImagePath);
  EXPECT_EQ (read_file (kImagePath), picture);

  struct stat st;
  ASSERT_EQ (lstat (kImagePath, &st), 0);
  EXPECT_TRUE (S_ISREG (st.st_mode));
  // The mask drops the file type and keeps the permission bits. The mode must be exactly 0644, so
  // a picture readable by its owner alone would fail.
  EXPECT_EQ (st.st_mode & 07777, 0644u);
}

TEST_F (AdImage, SecondSaveReplacesThePicture)
{
  AdPtr first (cantilo_ad_new ());
  AdPtr second (cantilo_ad_new ());
  const std::string big (5000, 'a'), small = "bb";
  ASSERT_TRUE (cantilo_ad_save_image (first.get (), big.data (), big.size ()));
  ASSERT_TRUE (cantilo_ad_save_image (second.get (), small.data (), small.size ()));
  /* The shorter second picture leaves nothing of the first behind. */
  EXPECT_EQ (read_file (kImagePath), small);
  EXPECT_STREQ (first->image_file, kImagePath);
  EXPECT_STREQ (second->image_file, kImagePath);
  // Each record owns its path string; one string shared by both would be freed twice when they go
  // out of scope.
  EXPECT_NE (first->image_file, second->image_file);

  /* Saving again on the same record replaces its path string (ASan). */
  ASSERT_TRUE (cantilo_ad_save_image (second.get (), big.data (), big.size ()));
  EXPECT_STREQ (second->image_file, kImagePath);
  EXPECT_EQ (read_file (kImagePath), big);
}

TEST_F (AdImage, PlantedSymlinkIsReplacedNotFollowed)
{
  gchar *dir = g_dir_make_tmp ("cantilo-ad-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  std::string victim = std::string (dir) + "/victim";
  write_file (victim, "precious");
  // A save that simply opened the path for writing would go through this link and overwrite the
  // victim.
  ASSERT_EQ (symlink (victim.c_str (), kImagePath), 0);

  AdPtr ad (cantilo_ad_new ());
  const std::string picture = "\x89PNG\r\n\x1a\n picture";
  EXPECT_TRUE (cantilo_ad_save_image (ad.get (), picture.data (), picture.size ()));

  EXPECT_EQ (read_file (victim), "precious");
  struct stat st;
  // stat would follow a link and report the victim as a regular file; lstat looks at the entry
  // itself, so it proves that the link is gone.
  ASSERT_EQ (lstat (kImagePath, &st), 0);
  EXPECT_TRUE (S_ISREG (st.st_mode));
  EXPECT_EQ (read_file (kImagePath), picture);

  unlink (victim.c_str ());
  rmdir (dir);
  g_free (dir);
}

TEST_F (AdImage, FailedSaveReportsFailureAndLeavesNoTemporaryFile)
{
  /* A directory in the way cannot be replaced by the picture. */
  ASSERT_EQ (mkdir (kImagePath, 0700), 0);
  // The file inside shows afterwards that the failed save did not touch the directory's content.
  std::string inside = std::string (kImagePath) + "/keep";
  write_file (inside, "x");

  AdPtr ad (cantilo_ad_new ());
  const std::string picture = "picture";
  EXPECT_FALSE (cantilo_ad_save_image (ad.get (), picture.data (), picture.size ()));
  // The path is set even though the save failed, so a caller has to go by the return value and not
  // by image_file.
  EXPECT_STREQ (ad->image_file, kImagePath);
  EXPECT_EQ (read_file (inside), "x");

  // TearDown can remove the directory only when it is empty.
  unlink (inside.c_str ());
}


/* The picture goes to the user's own runtime folder when there is a
 * private one, and to the shared path only where there is none. */
TEST_F (AdImage, PictureGoesToThePrivateRuntimeFolder)
{
  gchar *dir = g_dir_make_tmp ("cantilo-runtime-XXXXXX", nullptr);
  ASSERT_NE (dir, nullptr);
  const std::string runtime = dir;
  const std::string shared_with_group = runtime + "/group";
  const std::string plain_file = runtime + "/file";
  ASSERT_EQ (mkdir (shared_with_group.c_str (), 0770), 0);
  // mkdir applies the umask, which could turn 0770 into 0750; chmod makes sure that the group
  // really may write.
  ASSERT_EQ (chmod (shared_with_group.c_str (), 0770), 0);
  write_file (plain_file, "x");

  // Only the first folder qualifies, since g_dir_make_tmp creates it with mode 0700. The others
  // are unset, empty, writable by others, not a directory, relative or missing, and fall back to
  // the shared path.
  struct Case {
    const char *runtime_dir; /* NULL: unset */
    std::string path;
  } cases[] = {
      {dir, runtime + "/.ad_image"},
      {nullptr, kImagePath},
      {"", kImagePath},
      {"/tmp", kImagePath},                       /* anyone may write there */
      {shared_with_group.c_str (), kImagePath},
      {plain_file.c_str (), kImagePath},
      {"relative/run", kImagePath},
      {"/nonexistent/cantilo-run", kImagePath},
  };
  const std::string picture = "\x89PNG\r\n\x1a\n picture";
  for (const Case &c : cases) {
    SCOPED_TRACE (c.runtime_dir ? c.runtime_dir : "(unset)");
    if (c.runtime_dir)
      g_setenv ("XDG_RUNTIME_DIR", c.runtime_dir, TRUE);
    else
      g_unsetenv ("XDG_RUNTIME_DIR");
    gchar *path = cantilo_ad_image_path ();
    // Compares the text, because one side is a std::string. The returned path is the caller's to
    // free.
    EXPECT_EQ (path, c.path);
    g_free (path);

    // Removes the picture of the previous case, which would otherwise make the last check see a
    // file that this case did not write.
    clear_image_path ();
    AdPtr ad (cantilo_ad_new ());
    ASSERT_TRUE (cantilo_ad_save_image (ad.get (), picture.data (), picture.size ()));
    EXPECT_EQ (ad->image_file, c.path);
    EXPECT_EQ (read_file (c.path), picture);
    struct stat st;
    // The shared path must exist exactly when it is the expected one, so a save to the private
    // folder may not leave a second copy there.
    EXPECT_EQ (lstat (kImagePath, &st) == 0, c.path == kImagePath) << "the shared path";
  }
  g_unsetenv ("XDG_RUNTIME_DIR");
  // The entries go first, because rmdir refuses a folder that still holds something.
  unlink ((runtime + "/.ad_image").c_str ());
  unlink (plain_file.c_str ());
  rmdir (shared_with_group.c_str ());
  rmdir (dir);
  g_free (dir);
}

} // namespace
