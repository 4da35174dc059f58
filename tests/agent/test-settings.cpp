/*
 * Checks the settings that the whole process shares: service host, community host and theme
 * folder. Values go in through the setters and are read back through the getters, and the host
 * tests run lists of good and bad spellings through both host setters. Other tests cover the link
 * between the two hosts, null arguments, how long a returned string lives, and use from several
 * threads. Because the state is shared, the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "log-recorder.h"
#include "settings-private.h"

namespace {

using cantilo_test::LogRecorder;

class Settings : public ::testing::Test {
protected:
  // The first reset clears values left by code outside this fixture, the second keeps this test's
  // values from reaching such code.
  void SetUp () override { cantilo_settings_reset (); }
  void TearDown () override { cantilo_settings_reset (); }
};

TEST_F (Settings, DefaultsAreTheBuiltInValuesAndWellFormed)
{
  EXPECT_STREQ (cantilo_settings_get_service_host (), CANTILO_DEFAULT_SERVICE_HOST);
  EXPECT_STREQ (cantilo_settings_get_theme_dir (), CANTILO_DEFAULT_THEME_DIR);
  // An empty built-in community host means there is none, and the getter then answers with the
  // service host.
  if (CANTILO_DEFAULT_COMMUNITY_HOST[0] == '\0')
    EXPECT_STREQ (cantilo_settings_get_community_host (), CANTILO_DEFAULT_SERVICE_HOST);
  else
    EXPECT_STREQ (cantilo_settings_get_community_host (), CANTILO_DEFAULT_COMMUNITY_HOST);

  /* A default that the setters would refuse would end up in request URLs. */
  EXPECT_TRUE (cantilo_settings_host_is_valid (CANTILO_DEFAULT_SERVICE_HOST));
  if (CANTILO_DEFAULT_COMMUNITY_HOST[0] != '\0') {
    EXPECT_TRUE (cantilo_settings_host_is_valid (CANTILO_DEFAULT_COMMUNITY_HOST));
  }
}

TEST_F (Settings, AcceptedHosts)
{
  // The ports 1 and 65535 are the two ends of the range. An IPv6 address counts only in brackets,
  // with or without a port. A label may begin with digits, as in 123abc.example, and capitals are
  // read back as they were given.
  const char *hosts[] = {
      "example.com",        "localhost",         "a-b.c-d.example",  "EXAMPLE.Org",
      "xn--bcher-kva.example", "127.0.0.1",      "127.0.0.1:8642",   "0.0.0.0:1",
      "255.255.255.255",    "host:65535",        "[::1]",            "[::1]:80",
      "[2001:db8::1]:8080", "[::ffff:10.0.0.1]", "a1.b2",            "123abc.example",
      "a.b.c.d.e.f.g.h",
  };
  for (const char *host : hosts) {
    SCOPED_TRACE (host);
    ASSERT_TRUE (cantilo_settings_set_service_host (host));
    EXPECT_STREQ (cantilo_settings_get_service_host (), host);
    ASSERT_TRUE (cantilo_settings_set_community_host (host));
    EXPECT_STREQ (cantilo_settings_get_community_host (), host);
  }
}

TEST_F (Settings, RefusedHostsLeaveTheSettingUnchanged)
{
  // One character over the 63 a label may have.
  const std::string long_label (64, 'a');
  // Four labels of 63 and three dots make 255 characters. Each label is within its own limit, so
  // only the total length can get this name refused.
  const std::string long_name = std::string (63, 'a') + "." + std::string (63, 'b') + "." +
                                std::string (63, 'c') + "." + std::string (63, 'd');
  const std::string hosts[] = {
      "",              "http://x",      "x/y",          "x?y",          "x#y",
      "user@x",        "x y",           " x",           "x\n",          "x\t",
      "x\x01",         "x:",            "x:0",          "x:65536",      "x:123456",
      "x:8a",          "x:-1",          "x:80:90",      ":80",          "[::1",
      "[::1]x",        "[::1]:",        "[zz::1]",      "[]",           "::1",
      "1.2.3",         "1.2.3.4.5",     "256.1.1.1",    "01.2.3.4",     "1.2.3.4.",
      "1234",          "-x.com",        "x-.com",       "a..b",         ".x",
      "x.",            "caf\xc3\xa9.com", "x_y.com",    "x%41",         "x\\y",
      long_label + ".com", long_name,
  };
  // The two starting values differ from each other and from the list, so a refused host that was
  // stored, or one stored in the wrong setting, would show.
  ASSERT_TRUE (cantilo_settings_set_service_host ("before.example:1"));
  ASSERT_TRUE (cantilo_settings_set_community_host ("community.example"));
  for (const std::string &host : hosts) {
    SCOPED_TRACE (host);
    EXPECT_FALSE (cantilo_settings_set_service_host (host.c_str ()));
    EXPECT_FALSE (cantilo_settings_set_community_host (host.c_str ()));
    EXPECT_STREQ (cantilo_settings_get_service_host (), "before.example:1");
    EXPECT_STREQ (cantilo_settings_get_community_host (), "community.example");
  }
}

TEST_F (Settings, HostNameLengthLimits)
{
  /* 63-character labels and 253-character names are the largest allowed. */
  std::string name = std::string (63, 'a') + "." + std::string (63, 'b') + "." +
                     std::string (63, 'c') + "." + std::string (61, 'd');
  // 3 * 63 + 61 letters and 3 dots are 253.
  ASSERT_EQ (name.size (), 253u);
  EXPECT_TRUE (cantilo_settings_host_is_valid (name.c_str ()));
  // The port does not count towards the limit: this string has 256 characters and is still valid.
  EXPECT_TRUE (cantilo_settings_host_is_valid ((name + ":80").c_str ()));
  // The last label grows to 62, still a legal label, so it is the total of 254 that is refused.
  EXPECT_FALSE (cantilo_settings_host_is_valid ((name + "d").c_str ()));
}

TEST_F (Settings, CommunityHostFollowsTheServiceHostUntilSet)
{
  // The fallback exists only without a built-in community host, so there is nothing to check in
  // other builds.
  if (CANTILO_DEFAULT_COMMUNITY_HOST[0] != '\0')
    GTEST_SKIP () << "built with a community host of its own";
  ASSERT_TRUE (cantilo_settings_set_service_host ("lyrics.example:8080"));
  EXPECT_STREQ (cantilo_settings_get_community_host (), "lyrics.example:8080");

  // The community host is set before the service host changes, to show that a value of its own is
  // not overwritten by the later set.
  ASSERT_TRUE (cantilo_settings_set_community_host ("community.example"));
  ASSERT_TRUE (cantilo_settings_set_service_host ("other.example"));
  EXPECT_STREQ (cantilo_settings_get_community_host (), "community.example");

  // The reset also drops the community host's own value, so it follows the service host again.
  cantilo_settings_reset ();
  EXPECT_STREQ (cantilo_settings_get_service_host (), CANTILO_DEFAULT_SERVICE_HOST);
  EXPECT_STREQ (cantilo_settings_get_community_host (), CANTILO_DEFAULT_SERVICE_HOST);
}

TEST_F (Settings, ThemeDir)
{
  EXPECT_FALSE (cantilo_settings_set_theme_dir (""));
  EXPECT_STREQ (cantilo_settings_get_theme_dir (), CANTILO_DEFAULT_THEME_DIR);
  // The trailing slash is kept: the folder is stored as given.
  ASSERT_TRUE (cantilo_settings_set_theme_dir ("/opt/cantilo/theme/"));
  EXPECT_STREQ (cantilo_settings_get_theme_dir (), "/opt/cantilo/theme/");
  cantilo_settings_reset ();
  EXPECT_STREQ (cantilo_settings_get_theme_dir (), CANTILO_DEFAULT_THEME_DIR);
}

TEST_F (Settings, NullValueIsACallerMistake)
{
  // The function name and the expression are the parts of the logged assertion message, so
  // renaming a setter or its parameter means changing this table too.
  struct Case {
    gboolean (*set) (const char *);
    const char *function;
    const char *expression;
  } cases[] = {
      {cantilo_settings_set_service_host, "cantilo_settings_set_service_host", "host != NULL"},
      {cantilo_settings_set_community_host, "cantilo_settings_set_community_host", "host != NULL"},
      {cantilo_settings_set_theme_dir, "cantilo_settings_set_theme_dir", "dir != NULL"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.function);
    // A new recorder for each case, so the comparison holds only if this one call logged exactly
    // one message.
    LogRecorder log;
    EXPECT_FALSE (c.set (nullptr));
    EXPECT_EQ (log.messages (),
               std::vector<std::string> ({LogRecorder::assertion (c.function, c.expression)}));
  }
  EXPECT_STREQ (cantilo_settings_get_service_host (), CANTILO_DEFAULT_SERVICE_HOST);
  EXPECT_STREQ (cantilo_settings_get_theme_dir (), CANTILO_DEFAULT_THEME_DIR);
}

TEST_F (Settings, HandedOutStringsOutliveLaterSets)
{
  /* The caller's buffer is copied, and what the getter returned stays
   * readable after the setting moves on. */
  char buffer[] = "first.example";
  ASSERT_TRUE (cantilo_settings_set_service_host (buffer));
  buffer[0] = 'X';
  const char *first = cantilo_settings_get_service_host ();
  EXPECT_STREQ (first, "first.example");
  // Comparing pointers is intended. GLib keeps one copy of each interned string until the process
  // ends, which is why the string may still be read after the next set.
  EXPECT_EQ (first, g_intern_string ("first.example"));

  ASSERT_TRUE (cantilo_settings_set_service_host ("second.example"));
  EXPECT_STREQ (first, "first.example");
  EXPECT_STREQ (cantilo_settings_get_service_host (), "second.example");
}

TEST_F (Settings, ConcurrentSetsAndGets)
{
  const char *values[] = {"a.example:1", "b.example:2", "[::1]:3"};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    // Readers only count bad rounds in an atomic; the expectation is checked once, after they have
    // been joined.
    readers.emplace_back ([&] {
      while (!stop.load ()) {
        std::string host = cantilo_settings_get_service_host ();
        std::string community = cantilo_settings_get_community_host ();
        // The default is allowed because the readers start before the first set.
        bool known = host == CANTILO_DEFAULT_SERVICE_HOST;
        bool known_community = community == CANTILO_DEFAULT_SERVICE_HOST ||
                               community == CANTILO_DEFAULT_COMMUNITY_HOST;
        // Until it is first set, the community host follows the service host, so it too may show
        // any of these values.
        for (const char *v : values) {
          known = known || host == v;
          known_community = known_community || community == v;
        }
        if (!known || !known_community)
          bad++;
      }
    });
  }
  for (int i = 0; i < 3000; i++) {
    cantilo_settings_set_service_host (values[i % 3]);
    // Steps of 7 over 3 values reach all of them: i = 0, 7 and 14 pick the values 1, 2 and 0.
    if (i % 7 == 0)
      cantilo_settings_set_community_host (values[(i + 1) % 3]);
  }
  // Without this the readers would loop on and the joins would not return.
  stop = true;
  for (std::thread &t : readers)
    t.join ();
  EXPECT_EQ (bad.load (), 0);
}

} // namespace
