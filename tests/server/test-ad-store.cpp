/* The ads folder: the ad file format, its refusals, the turn of the ads,
 * which pictures may be served, and the pixel counts. */
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ad-store.h"
#include "png-header.h"
#include "service-test-folder.h"

using cantilo::server::AdEntry;
using cantilo::server::AdStore;
using cantilo::server::png_size;
using cantilo::server::read_ad_file;
using cantilo_test::png_header;
using cantilo_test::TestFolder;

TEST (AdFile, ReadsTextAndPictureAds)
{
  TestFolder folder;
  folder.write ("banner.png", png_header (296, 42));
  // These bytes are no picture, so the read that succeeds below shows that a given Width and
  // Height are taken without decoding the file.
  folder.write ("photo.jpg", "not really a jpeg");

  AdEntry ad;
  std::string error;
  ASSERT_TRUE (read_ad_file ("[Ad]\nText=Warm bread\nUrl=http://example.org/b\n"
                             "Provider=p1\nPixels=b-view;b-tap;\n",
                             "bread", folder.path (), &ad, &error))
      << error;
  // The name is the second argument of read_ad_file, not something in the text.
  EXPECT_EQ (ad.name, "bread");
  EXPECT_EQ (ad.text, "Warm bread");
  EXPECT_EQ (ad.url, "http://example.org/b");
  EXPECT_EQ (ad.provider, "p1");
  // The semicolon after the last name adds no empty third one.
  EXPECT_EQ (ad.pixels, (std::vector<std::string>{"b-view", "b-tap"}));
  EXPECT_TRUE (ad.image.empty ());

  /* The size comes from the PNG header, or from the file when given. */
  ASSERT_TRUE (read_ad_file ("[Ad]\nImage=banner.png\n", "b", folder.path (), &ad, &error));
  EXPECT_EQ (ad.image, "banner.png");
  EXPECT_EQ (std::make_pair (ad.width, ad.height), std::make_pair (296, 42));
  ASSERT_TRUE (read_ad_file ("[Ad]\nImage=photo.jpg\nWidth=120\nHeight=40\nText=also\n", "p",
                             folder.path (), &ad, &error));
  EXPECT_EQ (std::make_pair (ad.width, ad.height), std::make_pair (120, 40));
  EXPECT_EQ (ad.text, "also");
}

TEST (AdFile, RefusesAdsThatCannotBeServed)
{
  TestFolder folder, outside;
  folder.write ("banner.png", png_header (296, 42));
  folder.write ("photo.jpg", "jpeg bytes");
  folder.write ("empty.png", "");
  // The target is a PNG with a proper size, so the refusal of linked.png can come only from its
  // being a link.
  outside.write ("secret.png", png_header (10, 10));
  folder.link ("linked.png", outside.path () + "/secret.png");

  // Each text has one mistake. The size and pixel cases carry Text=x, for instance, so that the
  // missing content is not what refuses them. The messages are compared whole, so a change of
  // wording in the reader has to be made here too.
  const struct {
    const char *file, *error;
  } cases[] = {
      {"[Ad]\nUrl=http://example.org/\n", "neither Text nor Image"},
      {"[Other]\nText=x\n", "no [Ad] group"},
      {"Text=x\n", "Key file does not start with a group"},
      {"[Ad]\nImage=../banner.png\n", "Image must be a file name in the ads folder: \"../banner.png\""},
      {"[Ad]\nImage=.hidden.png\n", "Image must be a file name in the ads folder: \".hidden.png\""},
      {"[Ad]\nImage=missing.png\n", "picture missing.png: No such file or directory"},
      {"[Ad]\nImage=linked.png\n", "picture linked.png: is a symbolic link"},
      {"[Ad]\nImage=empty.png\n", "picture empty.png is empty"},
      {"[Ad]\nImage=photo.jpg\n", "Width and Height are needed for a picture that is not a PNG"},
      {"[Ad]\nText=x\nWidth=wide\n", "Width is not a size in pixels: \"wide\""},
      {"[Ad]\nText=x\nHeight=0\n", "Height is not a size in pixels: \"0\""},
      {"[Ad]\nText=x\nPixels=ok;../up\n", "bad pixel name \"../up\""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.file);
    // Fresh for each case, so that a message left by the one before cannot pass for this one's.
    AdEntry ad;
    std::string error;
    EXPECT_FALSE (read_ad_file (c.file, "x", folder.path (), &ad, &error));
    EXPECT_EQ (error, c.error);
  }
}

TEST (AdFile, ReadsThePngSizeOnlyFromAPngHeader)
{
  gint w = 0, h = 0;
  // 70000 does not fit in 16 bits, so a reader that took only the low two bytes of the height
  // would give 4464. The unequal sides also show a swapped width and height.
  EXPECT_TRUE (png_size (png_header (1, 70000), &w, &h));
  EXPECT_EQ (std::make_pair (w, h), std::make_pair (1, 70000));
  EXPECT_FALSE (png_size (png_header (0, 5), &w, &h));
  // One byte short: the signature (8), the chunk's length and type (4 + 4), the width (4) and the
  // height (4) make 24.
  EXPECT_FALSE (png_size (png_header (5, 5).substr (0, 23), &w, &h));
  // 36 bytes are long enough for a header, so it is the wrong signature that must refuse them.
  EXPECT_FALSE (png_size ("GIF89a" + std::string (30, '\0'), &w, &h));
}

TEST (AdStore, TakesTurnsAndServesOnlyNamedPicturesAndPixels)
{
  TestFolder folder, outside;
  folder.write ("a-text.ad", "[Ad]\nText=first\nPixels=a-tap\n");
  folder.write ("b-picture.ad", "[Ad]\nImage=banner.png\nPixels=b-view;b-tap\n");
  folder.write ("banner.png", png_header (296, 42));
  folder.write ("unnamed.png", png_header (5, 5));
  folder.write ("c-broken.ad", "[Ad]\nUrl=x\n");
  outside.write ("d-outside.ad", "[Ad]\nText=outside\n");
  folder.link ("d-outside.ad", outside.path () + "/d-outside.ad");
  std::vector<std::string> reports;
  // The callback holds a reference to reports, which is declared before the store and so outlives
  // it.
  AdStore store (folder.path (), [&] (const std::string &line) { reports.push_back (line); });
  store.refresh ();

  // The whole list is compared: the broken ad is reported once, and the linked d-outside.ad is
  // left out without a line.
  EXPECT_EQ (reports, (std::vector<std::string>{"ads: skipping c-broken.ad: neither Text nor Image"}));
  ASSERT_EQ (store.ad_count (), 2u);
  std::vector<std::string> turns;
  // Five turns over two ads go past the end of the list twice, which shows that it starts again
  // from the first.
  for (int i = 0; i < 5; i++)
    turns.push_back (store.next ()->name);
  EXPECT_EQ (turns, (std::vector<std::string>{"a-text", "b-picture", "a-text", "b-picture",
                                              "a-text"}));

  std::string bytes, why;
  EXPECT_TRUE (store.picture ("banner.png", 1024, &bytes, &why)) << why;
  EXPECT_EQ (bytes, png_header (296, 42));
  // The picture is there and well formed, but no ad names it; being in the folder is not enough.
  // The same goes for the ad file asked for next.
  EXPECT_FALSE (store.picture ("unnamed.png", 1024, &bytes, &why));
  EXPECT_FALSE (store.picture ("a-text.ad", 1024, &bytes, &why));

  EXPECT_TRUE (store.count_pixel ("b-tap"));
  EXPECT_TRUE (store.count_pixel ("b-tap"));
  EXPECT_TRUE (store.count_pixel ("a-tap"));
  EXPECT_FALSE (store.count_pixel ("nobody"));
  using Counts = std::vector<std::pair<std::string, guint64>>;
  // b-view is listed with 0 because an ad names it, while the refused "nobody" leaves no entry.
  EXPECT_EQ (store.pixel_counts (), (Counts{{"a-tap", 1}, {"b-tap", 2}, {"b-view", 0}}));

  /* An ad added and one removed while running; the counts stay. */
  folder.write ("0-new.ad", "[Ad]\nText=newest\n");
  // One ad comes and one goes between two refreshes, so the number stays at two and the checks on
  // a-tap have to tell the difference.
  folder.remove ("a-text.ad");
  store.refresh ();
  ASSERT_EQ (store.ad_count (), 2u);
  // With its ad gone a-tap takes no more counts, yet the 1 it had is still listed below.
  EXPECT_FALSE (store.count_pixel ("a-tap"));
  EXPECT_EQ (store.pixel_counts (), (Counts{{"a-tap", 1}, {"b-tap", 2}, {"b-view", 0}}));
}

/* An image ad is read again when the picture it names appears, changes
 * or goes, its own file unchanged. */
TEST (AdStore, AnAdFollowsItsPicture)
{
  TestFolder folder;
  folder.write ("new.ad", "[Ad]\nImage=new.png\n");
  std::vector<std::string> reports;
  AdStore store (folder.path (), [&] (const std::string &line) { reports.push_back (line); });
  // Each call uses up a turn, which does not matter here: there is at most one ad.
  auto size = [&store] {
    std::optional<AdEntry> ad = store.next ();
    return ad ? std::to_string (ad->width) + "x" + std::to_string (ad->height) : "no ad";
  };
  store.refresh ();
  EXPECT_EQ (size (), "no ad");

  /* The picture copied in after its ad. */
  folder.write ("new.png", png_header (296, 42));
  store.refresh ();
  EXPECT_EQ (size (), "296x42");
  std::string bytes, why;
  EXPECT_TRUE (store.picture ("new.png", 1024, &bytes, &why)) << why;

  // The new header gives another size, and the added bytes make the file longer too; bytes after
  // the header must not disturb the reading of the size.
  folder.write ("new.png", png_header (100, 20) + "and more");
  store.refresh ();
  EXPECT_EQ (size (), "100x20");

  folder.remove ("new.png");
  store.refresh ();
  EXPECT_EQ (size (), "no ad");
  EXPECT_FALSE (store.picture ("new.png", 1024, &bytes, &why));
  const std::string missing = "ads: skipping new.ad: picture new.png: No such file or directory";
  // One line for each time the picture was found missing: at the first refresh and after the
  // removal. The two refreshes with the picture in place add none.
  EXPECT_EQ (reports, (std::vector<std::string>{missing, missing}));
}

TEST (AdStore, WatchedItSeesChangesWithinASecondAndRequestsNeverLookAtTheFolder)
{
  TestFolder folder;
  folder.write ("a.ad", "[Ad]\nText=first\nPixels=a-tap\n");
  std::vector<std::string> reports;
  // Reports may arrive from another thread while the store watches, so the callback and the check
  // below both take this lock. Like reports, it is declared before the store and outlives it.
  std::mutex mutex;
  AdStore store (folder.path (), [&] (const std::string &line) {
    std::lock_guard<std::mutex> lock (mutex);
    reports.push_back (line);
  });
  store.watch ();
  // Taken once watch () has returned; if one of the 200 rounds of requests below looked at the
  // folder, the number would have grown.
  size_t looks = store.looks ();
  for (int i = 0; i < 200; i++) {
    store.next_ads (3);
    store.count_pixel ("a-tap");
    std::string bytes, why;
    store.picture ("none.png", 1024, &bytes, &why);
    store.pixel_counts ();
  }
  EXPECT_EQ (store.looks (), looks);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const gint64 within = 5 * G_USEC_PER_SEC; /* the sanitizers slow everything down */
#else
  const gint64 within = G_USEC_PER_SEC;
#endif
  // Asks for more ads than the test ever has and sorts the names, since the order depends on whose
  // turn it is.
  auto names = [&] {
    std::vector<std::string> out;
    for (const AdEntry &ad : store.next_ads (10))
      out.push_back (ad.name);
    std::sort (out.begin (), out.end ());
    return out;
  };
  // Polls every 10 ms until the names match or the time is up, then reads them once more, so that
  // a failed comparison prints what the store really held.
  auto wait_for = [&] (const std::vector<std::string> &want) {
    gint64 end = g_get_monotonic_time () + within;
    while (names () != want && g_get_monotonic_time () < end)
      g_usleep (10000);
    return names ();
  };
  folder.write ("b.ad", "[Ad]\nText=second\n");
  EXPECT_EQ (wait_for ({"a", "b"}), (std::vector<std::string>{"a", "b"}));
  folder.remove ("a.ad");
  EXPECT_EQ (wait_for ({"b"}), (std::vector<std::string>{"b"}));
  {
    // Checked before c.ad is written, because an ad whose picture is missing does bring a report.
    std::lock_guard<std::mutex> lock (mutex);
    EXPECT_TRUE (reports.empty ());
  }
  /* An image ad copied in before its picture, looked at before the
   * picture comes. */
  looks = store.looks ();
  folder.write ("c.ad", "[Ad]\nImage=c.png\n");
  // Waits for a look that can find c.ad without its picture. If both files were written at once, a
  // single look could take them together and the late picture would go untested.
  for (gint64 end = g_get_monotonic_time () + within;
       store.looks () == looks && g_get_monotonic_time () < end;)
    g_usleep (10000);
  // Only the picture is written now and c.ad stays as it was, so c can join the ads only if the
  // store notices the picture.
  folder.write ("c.png", png_header (10, 10));
  EXPECT_EQ (wait_for ({"b", "c"}), (std::vector<std::string>{"b", "c"}));
}
