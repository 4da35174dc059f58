/* The real module against a service that misbehaves on purpose. The module
 * file is loaded in this process through the desktop's plugin loader, as
 * cantilo-home loads it, with the demo player and the test connectivity
 * backend; the service is our fault server on loopback. Each case follows
 * what the applet's lyric label and ad line show (read every 10 ms by a
 * probe on the main loop), what reached the server and when, and checks
 * the applet's rules: the prompt each fault leads to, the retries at their
 * intervals, no request repeated where none should be, the main loop never
 * held, and nothing left behind (threads, descriptors, connection objects).
 *
 * The slow cases wait out the transfer time-outs (20 s to connect, 60 s in
 * all) and the ad retries in real time; they run as CTest tests of their
 * own, label "slow" (see CMakeLists.txt). */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <conic-control.h>
#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>
#include <mafw-demo.h>

#include "fault-server.h"

namespace {

using cantilo_faults::FaultServer;
using cantilo_faults::FullBacklog;
using cantilo_faults::Reply;
using cantilo_faults::Served;
using cantilo_faults::http_answer;

const char LYRICS_PATH[] = "/cantilo/services/getLyricXML_2";
const char ADS_PATH[] = "/cantilo/services/adServiceXML";
const char FIRST_LINE[] = "First fault line";
const char AD_TEXT[] = "Fault ad";
const std::string LYRICS_XML = std::string ("<answer><lyric><line>") + FIRST_LINE +
                               "</line><line>Second fault line</line></lyric></answer>";
const std::string AD_XML = std::string ("<ads><ad ad_provider=\"faults\"><url>"
                                        "http://127.0.0.1/faults</url><text>") +
                           AD_TEXT + "</text></ad></ads>";

/* Prompt indices of the lyric area. */
enum { SERVICE_UNAVAILABLE = 4, RETRIEVING = 7 };

/* The main loop may be held by deactivation while a worker finishes its
 * request, and by nothing else for long: every request runs on a worker.
 * This bound is a correctness check that the loop is never held by a
 * transfer (which here would last seconds), not a measure of speed; it is
 * wide enough for a loaded machine and the sanitizer builds. */
const gint64 MAX_STALL_US = 500 * 1000;

long
status_field (const char *name)
{
  std::ifstream in ("/proc/self/status");
  std::string line;
  const std::string prefix = std::string (name) + ":";
  while (std::getline (in, line))
    if (line.rfind (prefix, 0) == 0)
      return std::strtol (line.c_str () + prefix.size (), nullptr, 10);
  return -1;
}

/* The names of this process's threads, sorted. */
std::vector<std::string>
thread_names ()
{
  std::vector<std::string> names;
  if (DIR *dir = opendir ("/proc/self/task")) {
    while (dirent *e = readdir (dir)) {
      if (e->d_name[0] == '.')
        continue;
      std::ifstream comm (std::string ("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline (comm, name);
      names.push_back (name);
    }
    closedir (dir);
  }
  std::sort (names.begin (), names.end ());
  return names;
}

/* The threads there are now beyond those in `before` (both by name). */
std::vector<std::string>
thread_names_since (const std::vector<std::string> &before)
{
  std::vector<std::string> now = thread_names (), extra;
  std::set_difference (now.begin (), now.end (), before.begin (), before.end (),
                       std::back_inserter (extra));
  return extra;
}

int
open_fds ()
{
  int n = 0;
  if (DIR *dir = opendir ("/proc/self/fd")) {
    while (readdir (dir))
      n++;
    closedir (dir);
  }
  return n;
}

/* A change of the lyric label or of the ad line, seconds after start. */
struct Seen {
  double t;
  std::string lyrics;
  std::string ad;
};

class Faults : public ::testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    g_setenv ("FONTCONFIG_FILE", CANTILO_FONTCONFIG_FILE, TRUE);
    gtk_init (nullptr, nullptr);
    /* The applet asks the session's screen saver to postpone blanking over
     * GLib's shared bus connection, which lives, with its worker thread
     * and socket, for the rest of the process once made. Made here, before
     * any count, it is not taken for something a case left behind. */
    if (g_getenv ("DBUS_SESSION_BUS_ADDRESS"))
      session_bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    HDPluginModule *plugin = hd_plugin_module_new (CANTILO_MODULE_PATH); /* kept: types */
    if (!g_type_module_use (G_TYPE_MODULE (plugin)))
      return;
    guint n = 0;
    GType *types = hd_plugin_module_get_types (plugin, &n);
    GType type = n == 1 ? types[0] : 0;
    g_free (types);
    void *handle = dlopen (CANTILO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD); /* kept open */
    if (!handle)
      return;
    set_service_host = reinterpret_cast<gboolean (*) (const char *)> (
        dlsym (handle, "cantilo_settings_set_service_host"));
    auto set_theme_dir = reinterpret_cast<gboolean (*) (const char *)> (
        dlsym (handle, "cantilo_settings_set_theme_dir"));
    dup_text = reinterpret_cast<gchar *(*) (gpointer)> (dlsym (handle, "text_view_label_dup_text"));
    prompts = static_cast<const gchar *const *> (dlsym (handle, "g_cantilo_prompts"));
    if (set_service_host && set_theme_dir && dup_text && prompts &&
        set_theme_dir (CANTILO_THEME_DIR))
      applet_type = type;
  }

  void SetUp () override
  {
    ASSERT_NE (applet_type, GType (0)) << "the module did not load";
    conic_control_reset ();
    fds_before = open_fds ();
    names_before = thread_names ();
    server = std::make_unique<FaultServer> ();
  }

  void TearDown () override
  {
    if (applet)
      finish ();
  }

  /* The applet on the desktop and the track playing, against host. */
  void start (const std::string &host)
  {
    ASSERT_TRUE (set_service_host (host.c_str ()));
    MafwDemoTrack track = {"Fault Band", "Fault Song", nullptr, 600};
    player = mafw_demo_player_new (&track, 1, nullptr);
    ASSERT_TRUE (player && mafw_demo_player_add_to_registry (player));
    applet = GTK_WIDGET (g_object_new (applet_type, nullptr));
    GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (applet));
    GList *children = gtk_container_get_children (GTK_CONTAINER (fixed));
    /* The lyric label first, the ad text sixth (see host/applet-watch.cpp). */
    ASSERT_GE (g_list_length (children), 6u);
    lyric_label = GTK_WIDGET (g_list_nth_data (children, 0));
    ad_label = GTK_WIDGET (g_list_nth_data (children, 5));
    g_list_free (children);
    gtk_widget_show (applet);
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);

    start_us = g_get_monotonic_time ();
    last_probe_us = start_us;
    probe = g_timeout_add (10, on_probe, this);
    ASSERT_TRUE (mafw_demo_player_play (player));
  }

  static gboolean on_probe (gpointer data)
  {
    static_cast<Faults *> (data)->look ();
    return G_SOURCE_CONTINUE;
  }

  void look ()
  {
    gint64 now = g_get_monotonic_time ();
    max_stall_us = std::max (max_stall_us, now - last_probe_us);
    last_probe_us = now;
    gchar *text = dup_text (lyric_label);
    std::string lyrics = text ? text : "";
    g_free (text);
    const gchar *ad_text = gtk_label_get_text (GTK_LABEL (ad_label));
    std::string ad = ad_text ? ad_text : "";
    if (seen.empty () || seen.back ().lyrics != lyrics || seen.back ().ad != ad)
      seen.push_back ({seconds (now), lyrics, ad});
  }

  double seconds (gint64 us) const { return double (us - start_us) / G_USEC_PER_SEC; }

  /* Runs the main loop until done() or for at most limit_s seconds. */
  bool run_until (const std::function<bool ()> &done, double limit_s)
  {
    gint64 end = g_get_monotonic_time () + gint64 (limit_s * G_USEC_PER_SEC);
    while (!done () && g_get_monotonic_time () < end)
      g_main_context_iteration (nullptr, TRUE); /* the probe wakes it every 10 ms */
    return done ();
  }
  void run_for (double s)
  {
    run_until ([] { return false; }, s);
  }

  std::string lyrics () const { return seen.empty () ? "" : seen.back ().lyrics; }
  std::string ad () const { return seen.empty () ? "" : seen.back ().ad; }
  bool showing (int prompt) const { return lyrics () == prompts[prompt]; }

  /* When the lyric label first showed text at or after from_s; -1 if never. */
  double first_seen (const std::string &text, double from_s = 0) const
  {
    for (const Seen &s : seen)
      if (s.t >= from_s && s.lyrics == text)
        return s.t;
    return -1;
  }
  double first_ad (const std::string &text) const
  {
    for (const Seen &s : seen)
      if (s.ad == text)
        return s.t;
    return -1;
  }

  std::string history () const
  {
    std::string out;
    for (const Seen &s : seen) {
      char t[32];
      std::snprintf (t, sizeof t, "%7.2f ", s.t);
      out += t + std::string ("lyrics '") + s.lyrics + "' ad '" + s.ad + "'\n";
    }
    return out;
  }

  /* Ends the case: the server lets go of every connection (so that no
   * worker is still waiting when the applet deactivates), the applet and
   * the player go, and then nothing of them may be left: no connection
   * object, no thread, no descriptor. */
  void finish ()
  {
    if (probe)
      g_source_remove (probe);
    probe = 0;
    std::printf ("[ stall    ] longest main-loop stall %.1f ms\n", max_stall_us / 1000.0);
    EXPECT_LT (max_stall_us, MAX_STALL_US) << "the main loop was held";
    server->drop_all ();
    mafw_demo_player_stop (player);
    gtk_widget_destroy (applet);
    applet = nullptr;
    mafw_demo_player_free (player);
    player = nullptr;
    for (int i = 0; i < 50; i++)
      while (g_main_context_iteration (nullptr, FALSE)) {
      }
    EXPECT_EQ (server->open_connections (), 0);
    server.reset ();
    EXPECT_EQ (conic_control_get_live_connections (), 0u);
    /* The applet's own threads (its workers, curl's resolver) are gone.
     * GLib may keep a service thread of its own (a thread pool's spawner,
     * the bus worker), which lives for the process whoever started it. */
    std::vector<std::string> left = thread_names_since (names_before);
    for (const std::string &name : left)
      EXPECT_TRUE (name == "gdbus" || name == "gmain" || name.rfind ("pool", 0) == 0)
          << "a thread outlived the applet: " << name;
    EXPECT_EQ (open_fds (), fds_before) << "a descriptor outlived the applet";
  }

  static GType applet_type;
  static gboolean (*set_service_host) (const char *);
  static gchar *(*dup_text) (gpointer);
  static const gchar *const *prompts;

  std::unique_ptr<FaultServer> server;
  MafwDemoPlayer *player = nullptr;
  GtkWidget *applet = nullptr;
  GtkWidget *lyric_label = nullptr, *ad_label = nullptr;
  guint probe = 0;
  gint64 start_us = 0, last_probe_us = 0, max_stall_us = 0;
  std::vector<Seen> seen;
  int fds_before = 0;
  std::vector<std::string> names_before;
  static GDBusConnection *session_bus; /* kept for the whole run */
};

GType Faults::applet_type = 0;
gboolean (*Faults::set_service_host) (const char *) = nullptr;
gchar *(*Faults::dup_text) (gpointer) = nullptr;
const gchar *const *Faults::prompts = nullptr;
GDBusConnection *Faults::session_bus = nullptr;

double
secs (gint64 us)
{
  return double (us) / G_USEC_PER_SEC;
}

/* ---- quick faults ------------------------------------------------------- */

/* Answers that fail at once: each is a failed request, which says nothing
 * of the track's lyrics, so the applet says "Service unavailable", asks
 * again only 30 s later and starts no ad cycle. */
TEST_F (Faults, BrokenLyricsAnswersSayTheServiceIsUnavailable)
{
  const std::string xml_500 = "<error>internal</error>";
  static const char GARBAGE[] = "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not HTTP \xff\xfe\n\n";
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"500", http_answer (500, xml_500)},
      {"cut mid-body",
       "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string (LYRICS_XML.size ()) + "\r\n\r\n" + LYRICS_XML.substr (0, 30)},
      {"garbage", std::string (GARBAGE, sizeof GARBAGE - 1)},
      {"200, not XML", http_answer (200, "<answer><lyric><line>unclosed")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.name);
    if (!server)
      SetUp ();
    server->script (LYRICS_PATH, {Reply::send (c.bytes)});
    server->script (ADS_PATH, {Reply::send (http_answer (200, AD_XML))});
    start (server->host ());
    EXPECT_TRUE (run_until ([&] { return showing (SERVICE_UNAVAILABLE); }, 15)) << history ();
    run_for (2);
    EXPECT_TRUE (showing (SERVICE_UNAVAILABLE)) << history ();
    EXPECT_EQ (server->served (LYRICS_PATH).size (), 1u);
    EXPECT_EQ (server->served (ADS_PATH).size (), 0u);
    std::printf ("[ %-8s ] '%s' after %.2f s\n", c.name, prompts[SERVICE_UNAVAILABLE],
                 first_seen (prompts[SERVICE_UNAVAILABLE]));
    finish ();
    seen.clear ();
    max_stall_us = 0;
  }
}

/* A body without end: the answer cap ends the transfer near 4 MiB, the
 * request fails ("Service unavailable"), the client is the one that
 * closes, and the memory it took is given back. */
TEST_F (Faults, EndlessLyricsAnswerStopsAtTheCap)
{
  const guint64 cap = 4 * 1024 * 1024;
  server->script (LYRICS_PATH, {Reply::endless ("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                                                "Connection: close\r\n\r\n<answer>")});
  long rss_before = status_field ("VmRSS");
  start (server->host ());
  EXPECT_TRUE (run_until ([&] { return showing (SERVICE_UNAVAILABLE); }, 30)) << history ();
  run_for (1);
  long rss_after = status_field ("VmRSS");

  auto served = server->served (LYRICS_PATH);
  ASSERT_EQ (served.size (), 1u);
  EXPECT_TRUE (served[0].client_left);
  /* What was sent: what the client took before it refused more, plus what
   * the two sockets' buffers held. */
  EXPECT_GE (served[0].bytes_sent, cap - 64 * 1024);
  EXPECT_LT (served[0].bytes_sent, cap + 64 * 1024 * 1024);
  EXPECT_LT (rss_after - rss_before, 32 * 1024) << "KiB of resident memory kept";
  std::printf ("[ endless  ] server sent %llu bytes; VmRSS %ld KiB before, %ld KiB after "
               "(VmHWM %ld KiB); '%s' after %.2f s\n",
               (unsigned long long) served[0].bytes_sent, rss_before, rss_after,
               status_field ("VmHWM"), prompts[SERVICE_UNAVAILABLE], first_seen (prompts[SERVICE_UNAVAILABLE]));
  EXPECT_EQ (server->served (ADS_PATH).size (), 0u);
}

/* ---- slow faults: the transfer time-outs in real time ------------------- */

/* The service accepts the request and never answers: the 60 s time-out of
 * the whole transfer ends it as "no connection"; the service retry then
 * finds the network up and the applet says "Service unavailable"; the
 * service is asked again only 30 s later. */
TEST_F (Faults, SlowLyricsNeverAnsweredTimesOut)
{
  server->script (LYRICS_PATH, {Reply::hold ()});
  start (server->host ());
  EXPECT_TRUE (run_until ([&] { return showing (SERVICE_UNAVAILABLE); }, 80)) << history ();
  run_for (2);
  EXPECT_TRUE (showing (SERVICE_UNAVAILABLE)) << history ();

  auto served = server->served (LYRICS_PATH);
  ASSERT_EQ (served.size (), 1u);
  EXPECT_TRUE (served[0].client_left);
  double held = secs (served[0].ended_us - served[0].arrived_us);
  EXPECT_GE (held, 59.0);
  EXPECT_LE (held, 66.0);
  double prompt_at = first_seen (prompts[SERVICE_UNAVAILABLE]);
  EXPECT_LE (prompt_at - seconds (served[0].ended_us), 3.0) << history ();
  EXPECT_GE (first_seen (prompts[RETRIEVING]), 0) << history ();
  EXPECT_EQ (server->served (ADS_PATH).size (), 0u);
  std::printf ("[ hold     ] request at %.2f s, client gave up after %.2f s, '%s' at %.2f s\n",
               seconds (served[0].arrived_us), held, prompts[SERVICE_UNAVAILABLE], prompt_at);
}

/* One byte a second: the answer is still coming when the 60 s are up, and
 * the applet ends as when nothing came at all. */
TEST_F (Faults, SlowLyricsOneBytePerSecondTimesOut)
{
  server->script (LYRICS_PATH, {Reply::drip (http_answer (200, LYRICS_XML))});
  start (server->host ());
  EXPECT_TRUE (run_until ([&] { return showing (SERVICE_UNAVAILABLE); }, 80)) << history ();
  run_for (2);
  EXPECT_TRUE (showing (SERVICE_UNAVAILABLE)) << history ();

  auto served = server->served (LYRICS_PATH);
  ASSERT_EQ (served.size (), 1u);
  EXPECT_TRUE (served[0].client_left);
  double held = secs (served[0].ended_us - served[0].arrived_us);
  EXPECT_GE (held, 59.0);
  EXPECT_LE (held, 66.0);
  EXPECT_GE (served[0].bytes_sent, 55u);
  EXPECT_LE (served[0].bytes_sent, 66u);
  EXPECT_EQ (first_seen (FIRST_LINE), -1) << history ();
  std::printf ("[ drip     ] %llu bytes in %.2f s, '%s' at %.2f s\n",
               (unsigned long long) served[0].bytes_sent, held, prompts[SERVICE_UNAVAILABLE],
               first_seen (prompts[SERVICE_UNAVAILABLE]));
}

/* A service address whose listen queue is full: the connection attempt is
 * never answered, and the 20 s connect time-out ends it as "no
 * connection", then "Service unavailable". No request ever arrives. */
TEST_F (Faults, SlowConnectNeverAnsweredTimesOut)
{
  FullBacklog silent;
  ASSERT_TRUE (silent.ok ());
  start (silent.host ());
  EXPECT_TRUE (run_until ([&] { return showing (SERVICE_UNAVAILABLE); }, 40)) << history ();
  double retrieving = first_seen (prompts[RETRIEVING]);
  double prompt_at = first_seen (prompts[SERVICE_UNAVAILABLE]);
  EXPECT_GE (retrieving, 0) << history ();
  EXPECT_GE (prompt_at - retrieving, 19.0) << history ();
  EXPECT_LE (prompt_at - retrieving, 26.0) << history ();
  std::printf ("[ connect  ] '%s' at %.2f s, '%s' at %.2f s\n", prompts[RETRIEVING], retrieving,
               prompts[SERVICE_UNAVAILABLE], prompt_at);
}

/* The ad service never answers while the lyrics came: after the 60 s
 * time-out, with no ad held, the ad is asked for again 5 s later and
 * shown; the lyrics stay on show throughout. */
TEST_F (Faults, SlowAdNeverAnsweredIsRetriedIn5s)
{
  server->script (LYRICS_PATH, {Reply::send (http_answer (200, LYRICS_XML))});
  server->script (ADS_PATH, {Reply::hold (), Reply::send (http_answer (200, AD_XML))});
  start (server->host ());
  EXPECT_TRUE (run_until ([&] { return ad () == AD_TEXT; }, 85)) << history ();

  auto ads = server->served (ADS_PATH);
  ASSERT_EQ (ads.size (), 2u);
  double held = secs (ads[0].ended_us - ads[0].arrived_us);
  double retry = secs (ads[1].arrived_us - ads[0].ended_us);
  EXPECT_GE (held, 59.0);
  EXPECT_LE (held, 66.0);
  EXPECT_GE (retry, 4.5);
  EXPECT_LE (retry, 7.0);
  double line_at = first_seen (FIRST_LINE);
  ASSERT_GE (line_at, 0) << history ();
  for (const Seen &s : seen) {
    if (s.t >= line_at) {
      EXPECT_EQ (s.lyrics, FIRST_LINE) << history ();
    }
  }
  EXPECT_EQ (server->served (LYRICS_PATH).size (), 1u);
  std::printf ("[ ad hold  ] lyrics at %.2f s, ad request held %.2f s, retried %.2f s later, "
               "ad shown at %.2f s\n",
               line_at, held, retry, first_ad (AD_TEXT));
}

/* The ad service fails (a 500, then an answer cut short): each failure
 * keeps the ad line as it is and asks again 30 s later. */
TEST_F (Faults, SlowFailedAdsAreRetriedIn30s)
{
  const std::string cut = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                          std::to_string (AD_XML.size ()) + "\r\n\r\n" + AD_XML.substr (0, 20);
  server->script (LYRICS_PATH, {Reply::send (http_answer (200, LYRICS_XML))});
  server->script (ADS_PATH, {Reply::send (http_answer (500, "<error/>")), Reply::send (cut),
                             Reply::send (http_answer (200, AD_XML))});
  start (server->host ());
  EXPECT_TRUE (run_until ([&] { return ad () == AD_TEXT; }, 80)) << history ();

  auto ads = server->served (ADS_PATH);
  ASSERT_EQ (ads.size (), 3u);
  for (size_t i = 1; i < ads.size (); i++) {
    double gap = secs (ads[i].arrived_us - ads[i - 1].ended_us);
    EXPECT_GE (gap, 29.5) << "before request " << i + 1;
    EXPECT_LE (gap, 33.0) << "before request " << i + 1;
    std::printf ("[ ad fail  ] ad request %zu came %.2f s after the failed one\n", i + 1, gap);
  }
  EXPECT_EQ (first_ad (AD_TEXT), seen.back ().t) << history ();
  EXPECT_EQ (lyrics (), FIRST_LINE) << history ();
  EXPECT_EQ (server->served (LYRICS_PATH).size (), 1u);
}

/* The network goes down and up every 100 ms for a minute while the track
 * plays, against a service that answers a little later (the lyrics 50 ms,
 * the ad 150 ms, so many transfers are cut by the flap). Once it stays up
 * the lyrics and the ad come back; nothing crashes, the loop is never
 * held, and every connection and thread is gone with the applet. */
TEST_F (Faults, SlowFlappingNetworkRecovers)
{
  server->script (LYRICS_PATH, {Reply::send (http_answer (200, LYRICS_XML), 50)});
  server->script (ADS_PATH, {Reply::send (http_answer (200, AD_XML), 150)});
  start (server->host ());

  struct Flap {
    int left = 600;
    bool up = true;
  } flap;
  guint flapper = g_timeout_add (
      100,
      [] (gpointer data) -> gboolean {
        auto *f = static_cast<Flap *> (data);
        f->up = !f->up;
        conic_control_emit_all (f->up ? CON_IC_STATUS_CONNECTED : CON_IC_STATUS_DISCONNECTED);
        return --f->left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &flap);
  run_until ([&] { return flap.left == 0; }, 75);
  if (flap.left > 0)
    g_source_remove (flapper);
  ASSERT_EQ (flap.left, 0);
  ASSERT_TRUE (flap.up);
  double settled = seconds (g_get_monotonic_time ());

  EXPECT_TRUE (run_until ([&] { return lyrics () == FIRST_LINE && ad () == AD_TEXT; }, 15))
      << history ();
  run_for (1);
  EXPECT_EQ (lyrics (), FIRST_LINE);
  std::printf ("[ flapping ] %zu lyrics and %zu ad requests in %.1f s; lyrics and ad back "
               "%.2f s after the last flap; %zu changes seen\n",
               server->served (LYRICS_PATH).size (), server->served (ADS_PATH).size (), settled,
               seen.back ().t - settled, seen.size ());
}

} // namespace
