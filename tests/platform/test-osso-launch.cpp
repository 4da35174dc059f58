/* The browser service with launching on: an accepted address reaches the
 * desktop's default web browser, as it is after the http default, and a
 * refused one never does. The default browser here is a script of ours,
 * made the default for http and https in a desktop configuration of this
 * test's own; it writes each address it is given to a file. The suite sets
 * that configuration up before anything reads it, so this binary holds
 * nothing else. */
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libosso.h>
#include <osso-control.h>

#include <string>

#include "main-loop.h"

using cantilo_test::run_main_loop_until;

namespace {

std::string root;

std::string
path_in (const char *name)
{
  return root + "/" + name;
}

void
write_file (const std::string &path, const std::string &text)
{
  ASSERT_TRUE (g_file_set_contents (path.c_str (), text.c_str (), -1, nullptr)) << path;
}

std::string
opened ()
{
  gchar *text = nullptr;
  if (!g_file_get_contents (path_in ("opened").c_str (), &text, nullptr, nullptr))
    return "";
  std::string s = text;
  g_free (text);
  return s;
}

class OssoLaunchTest : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    gchar *dir = g_dir_make_tmp ("osso-launch-XXXXXX", nullptr);
    ASSERT_NE (dir, nullptr);
    root = dir;
    g_free (dir);
    g_mkdir_with_parents (path_in ("data/applications").c_str (), 0700);
    g_mkdir_with_parents (path_in ("config").c_str (), 0700);

    write_file (path_in ("browser.sh"),
                "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + path_in ("opened") + "'\n");
    g_chmod (path_in ("browser.sh").c_str (), 0700);
    write_file (path_in ("data/applications/test-browser.desktop"),
                "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                    path_in ("browser.sh") +
                    " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    write_file (path_in ("config/mimeapps.list"),
                "[Default Applications]\n"
                "x-scheme-handler/http=test-browser.desktop\n"
                "x-scheme-handler/https=test-browser.desktop\n");
    g_setenv ("XDG_DATA_HOME", path_in ("data").c_str (), TRUE);
    g_setenv ("XDG_CONFIG_HOME", path_in ("config").c_str (), TRUE);
    ASSERT_EQ (std::string (g_get_user_config_dir ()), path_in ("config"))
        << "read before it was set";
  }

  static void TearDownTestSuite ()
  {
    for (const char *name : {"opened", "browser.sh", "data/applications/test-browser.desktop",
                             "config/mimeapps.list", "data/applications", "data", "config"})
      g_remove (path_in (name).c_str ());
    g_rmdir (root.c_str ());
  }
};

TEST_F (OssoLaunchTest, AcceptedAddressesReachTheDefaultBrowser)
{
  osso_control_reset ();
  osso_control_set_browser_launch (TRUE);
  osso_context_t *osso = osso_initialize ("a", "1", FALSE, NULL);
  for (const char *address :
       {"file:///etc/passwd", "javascript:alert(1)", "example.com/page?a=1&b=2",
        "https://example.com/s"})
    osso_rpc_run_with_defaults (osso, "osso_browser", "open_new_window", NULL, DBUS_TYPE_STRING,
                                address, DBUS_TYPE_BOOLEAN, FALSE, DBUS_TYPE_INVALID);
  EXPECT_EQ (osso_control_get_browser_count (), 2u);
  EXPECT_EQ (osso_control_get_browser_refused (), 2u);

  const std::string expected = "http://example.com/page?a=1&b=2\nhttps://example.com/s\n";
  EXPECT_TRUE (run_main_loop_until ([&] { return opened ().size () >= expected.size (); }));
  /* Either order: the two launches run side by side. */
  std::string got = opened ();
  EXPECT_TRUE (got == expected || got == "https://example.com/s\nhttp://example.com/page?a=1&b=2\n")
      << got;
  osso_deinitialize (osso);
  osso_control_reset ();
}

} // namespace
