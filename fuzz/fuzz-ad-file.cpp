/* An ad file of the ads folder, any bytes, read as the service reads it
 * to decide whether the ad is served, in a folder of a few pictures (a
 * PNG, one larger than the ad line, one whose header says no size, a
 * GIF, an empty file, a link and a folder). An ad it takes has a text or
 * a picture that is a regular file of the folder with a size, pixel names
 * that stay one path component, and trimmed UTF-8 strings; its answer is
 * one the module reads back, with the same picture size and pixels, and
 * the same strings where they are plain ASCII. */
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "ad-store.h"
#include "cantilo-agent-private.h"
#include "folder-scan.h"
#include "fuzz-check.h"
#include "png-header.h"
#include "service-answers.h"

namespace {

using cantilo::server::AdEntry;
using cantilo_test::png_header;

std::string g_dir;
cantilo::server::Folder *g_folder;

const char *const kPictures[] = {"ad.png", "wide.png", "nosize.png", "ad.gif", "empty.png"};

void
remove_folder ()
{
  for (const char *name : kPictures)
    g_unlink ((g_dir + "/" + name).c_str ());
  g_unlink ((g_dir + "/link.png").c_str ());
  g_rmdir ((g_dir + "/sub.png").c_str ());
  g_rmdir (g_dir.c_str ());
}

void
write (const char *name, const std::string &bytes)
{
  FUZZ_CHECK (g_file_set_contents ((g_dir + "/" + name).c_str (), bytes.data (),
                                   static_cast<gssize> (bytes.size ()), nullptr));
}

bool
whole_utf8 (const std::string &s)
{
  return g_utf8_validate (s.data (), static_cast<gssize> (s.size ()), nullptr);
}

bool
trimmed (const std::string &s)
{
  return s.empty () || (!g_ascii_isspace (s.front ()) && !g_ascii_isspace (s.back ()));
}

bool
plain_ascii (const std::string &s)
{
  for (char c : s)
    if (c < 0x20 || c > 0x7e)
      return false;
  return true;
}

bool
pixel_name (const std::string &name)
{
  if (name.empty () || name[0] == '.')
    return false;
  for (char c : name)
    if (!g_ascii_isalnum (c) && c != '-' && c != '_' && c != '.')
      return false;
  return true;
}

void
check_answer (const AdEntry &ad)
{
  const std::string base = "http://127.0.0.1:8642";
  const std::string body = cantilo::server::ads_answer ({&ad}, base);
  CantiloAd *read = cantilo_ad_new ();
  FUZZ_CHECK (cantilo_agent_parse_ads (body.data (), body.size (), read) == CANTILO_AGENT_OK);

  if (ad.image.empty ()) {
    FUZZ_CHECK (read->image_url == NULL);
  } else {
    FUZZ_CHECK (g_strcmp0 (read->image_url, (base + "/ads/images/" + ad.image).c_str ()) == 0);
    FUZZ_CHECK (read->width == ad.width && read->height == ad.height);
  }
  size_t pixels = 0;
  for (const GSList *p = read->pixels; p; p = p->next, pixels++)
    FUZZ_CHECK (std::string (static_cast<const char *> (p->data)) ==
                base + "/pixel/" + ad.pixels[pixels]);
  FUZZ_CHECK (pixels == std::min<size_t> (ad.pixels.size (), CANTILO_AD_MAX_PIXELS));

  if (plain_ascii (ad.provider))
    FUZZ_CHECK (ad.provider.empty () ? read->ad_provider == NULL
                                     : g_strcmp0 (read->ad_provider, ad.provider.c_str ()) == 0);
  if (plain_ascii (ad.url))
    FUZZ_CHECK (ad.url.empty () ? read->url == NULL
                                : g_strcmp0 (read->url, ad.url.c_str ()) == 0);
  if (plain_ascii (ad.text))
    FUZZ_CHECK (ad.text.empty () ? read->text == NULL
                                 : g_strcmp0 (read->text, ad.text.c_str ()) == 0 ||
                                       ad.text.size () > CANTILO_AGENT_MAX_TEXT_CHARS);
  cantilo_ad_free (read);
}

} // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  gchar *dir = g_dir_make_tmp ("fuzz-ad-file-XXXXXX", nullptr);
  FUZZ_CHECK (dir != nullptr);
  g_dir = dir;
  g_free (dir);
  atexit (remove_folder);
  write ("ad.png", png_header (296, 42) + std::string (40, '\0'));
  write ("wide.png", png_header (400, 60));
  write ("nosize.png", png_header (0, 42));
  write ("ad.gif", std::string ("GIF89a\x01\0\x01\0\x80\0\0", 13));
  write ("empty.png", std::string ());
  FUZZ_CHECK (symlink ("ad.png", (g_dir + "/link.png").c_str ()) == 0);
  FUZZ_CHECK (g_mkdir ((g_dir + "/sub.png").c_str (), 0700) == 0);
  g_folder = new cantilo::server::Folder ();
  std::string error;
  FUZZ_CHECK (g_folder->open (g_dir, &error));
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string bytes (reinterpret_cast<const char *> (data), size);
  AdEntry ad;
  std::string error;
  const bool usable = cantilo::server::read_ad_file (bytes, "fuzzed", *g_folder, &ad, &error);
  FUZZ_CHECK (usable == error.empty ());
  if (!usable)
    return 0;

  FUZZ_CHECK (ad.name == "fuzzed");
  FUZZ_CHECK (!ad.text.empty () || !ad.image.empty ());
  for (const std::string *s : {&ad.text, &ad.image, &ad.url, &ad.provider})
    FUZZ_CHECK (whole_utf8 (*s) && trimmed (*s));
  for (const std::string &pixel : ad.pixels)
    FUZZ_CHECK (pixel_name (pixel));
  if (!ad.image.empty ()) {
    /* Only the regular files with a size are pictures. */
    FUZZ_CHECK (ad.image == "ad.png" || ad.image == "wide.png" || ad.image == "nosize.png" ||
                ad.image == "ad.gif");
    FUZZ_CHECK (ad.width >= 1 && ad.width <= 10000 && ad.height >= 1 && ad.height <= 10000);
  } else {
    FUZZ_CHECK (ad.width >= 0 && ad.width <= 10000 && ad.height >= 0 && ad.height <= 10000);
  }
  check_answer (ad);
  return 0;
}
