/* Two figures of the applet module, loaded in this process as the desktop
 * loads it:
 *
 * - Label set time: the lyric text as the applet gives it to a 300 x 66
 *   label of three lines (markup of one span around the escaped text), for
 *   an ordinary line, lines of 1500 and 20000 paragraph separators and a
 *   line of 4 MB, each set ten times on a shown label; and the 4 MB line
 *   through the service agent's normaliser first, as a lyric line comes.
 * - Deactivation while the service holds a request: the demo player plays,
 *   the lyrics request reaches a service that takes the connection and
 *   never answers, and the applet is destroyed (its dispose deactivates the
 *   controller and joins the workers); the time of that call, which is the
 *   main loop's stall, five times.
 *
 * It prints one tab-separated row per case: kind, case, median ms, max ms,
 * runs. It needs an X display; bench/faults/run starts a virtual one when
 * there is none. */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <hd-plugin-loader.h>
#include <libhildondesktop/libhildondesktop.h>
#include <mafw-demo.h>

#include "applet-module.h"
#include "stats.h"

namespace {

using cantilo_bench::AppletModule;

/* A service on loopback that takes every connection, reads what comes and
 * never answers. */
class HoldingService {
public:
  HoldingService ()
  {
    fd_ = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind (fd_, reinterpret_cast<sockaddr *> (&addr), sizeof addr) != 0 ||
        listen (fd_, 16) != 0 || getsockname (fd_, reinterpret_cast<sockaddr *> (&addr), &len) != 0)
      return;
    port_ = ntohs (addr.sin_port);
    thread_ = std::thread ([this] { serve (); });
  }
  ~HoldingService ()
  {
    stop_ = true;
    if (thread_.joinable ())
      thread_.join ();
    for (int c : clients_)
      close (c);
    if (fd_ >= 0)
      close (fd_);
  }
  int port () const { return port_; }
  int connections () const { return connections_; }

private:
  void serve ()
  {
    while (!stop_) {
      std::vector<pollfd> fds = {{fd_, POLLIN, 0}};
      for (int c : clients_)
        fds.push_back ({c, POLLIN, 0});
      if (poll (fds.data (), fds.size (), 50) <= 0)
        continue;
      if (fds[0].revents & POLLIN) {
        int c = accept4 (fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          clients_.push_back (c);
          connections_++;
        }
      }
      for (size_t i = 1; i < fds.size (); i++) {
        if (fds[i].revents) {
          char buf[4096];
          if (read (fds[i].fd, buf, sizeof buf) <= 0) {
            close (fds[i].fd);
            clients_.erase (std::find (clients_.begin (), clients_.end (), fds[i].fd));
          }
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::vector<int> clients_; /* the serving thread's */
  std::thread thread_;
};

void
iterate_for (gint64 ms)
{
  gint64 end = g_get_monotonic_time () + ms * 1000;
  while (g_get_monotonic_time () < end) {
    while (g_main_context_iteration (nullptr, FALSE)) {
    }
    g_usleep (1000);
  }
}

std::string
repeat (const std::string &unit, size_t times)
{
  std::string out;
  out.reserve (unit.size () * times);
  for (size_t i = 0; i < times; i++)
    out += unit;
  return out;
}

std::string
styled (const std::string &text)
{
  gchar *markup = g_markup_printf_escaped (
      "<span font_desc=\"Nokia Sans 18\" foreground=\"white\">%s</span>", text.c_str ());
  std::string s (markup);
  g_free (markup);
  return s;
}

void
row (const char *kind, const std::string &name, std::vector<double> ms)
{
  std::sort (ms.begin (), ms.end ());
  std::printf ("%s\t%s\t%.2f\t%.2f\t%zu\n", kind, name.c_str (), cantilo_bench::median (ms),
               ms.back (), ms.size ());
  std::fflush (stdout);
}

double
elapsed_ms (gint64 since_us)
{
  return double (g_get_monotonic_time () - since_us) / 1000.0;
}

void
label_rows (const AppletModule &m)
{
  GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size (GTK_WINDOW (window), 340, 120);
  GtkWidget *fixed = gtk_fixed_new ();
  gtk_container_add (GTK_CONTAINER (window), fixed);
  GtkWidget *label = m.label_new (300, 66, 3);
  gtk_fixed_put (GTK_FIXED (fixed), label, 10, 10);
  gtk_widget_show_all (window);
  iterate_for (300);

  const std::string four_mb = repeat ("lyric ", 4 * 1024 * 1024 / 6);
  struct Case {
    std::string name;
    std::string text;
    bool normalise;
  } cases[] = {
      {"an ordinary line", "Second line, sung softly over the bridge", false},
      {"1500 paragraph separators", repeat ("word\u2029", 1500), false},
      {"20000 paragraph separators", "start" + repeat ("\u2029", 20000), false},
      {"a line of 4 MB", four_mb, false},
      {"a line of 4 MB, normalised first as a lyric line is", four_mb, true},
  };
  for (const Case &c : cases) {
    std::vector<double> ms;
    for (int i = 0; i < 10; i++) {
      gint64 start = g_get_monotonic_time ();
      std::string text = c.text;
      if (c.normalise) {
        gchar *normal = m.normalize_string (text.c_str ());
        text = normal;
        g_free (normal);
      }
      m.label_set_markup (label, styled (text).c_str ());
      ms.push_back (elapsed_ms (start));
      iterate_for (20);
    }
    row ("label", c.name, ms);
  }
  gtk_widget_destroy (window);
}

bool
stall_rows (GType type, const AppletModule &m)
{
  HoldingService service;
  if (!service.port ()) {
    std::fprintf (stderr, "bench-faults: no loopback port\n");
    return false;
  }
  if (!m.set_service_host (("127.0.0.1:" + std::to_string (service.port ())).c_str ()))
    return false;
  MafwDemoTrack track = {const_cast<gchar *> ("Bench Ensemble"),
                         const_cast<gchar *> ("Held Answer"), nullptr, 240};
  MafwDemoPlayer *player = mafw_demo_player_new (&track, 1, nullptr);
  if (!player || !mafw_demo_player_add_to_registry (player)) {
    std::fprintf (stderr, "bench-faults: cannot set up the demo player\n");
    return false;
  }
  std::vector<double> ms;
  for (int i = 0; i < 5; i++) {
    GtkWidget *applet = GTK_WIDGET (g_object_new (type, nullptr));
    gtk_widget_show (applet);
    hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (applet), TRUE);
    iterate_for (200);
    const int before = service.connections ();
    mafw_demo_player_play (player);
    gint64 wait_until = g_get_monotonic_time () + 10 * G_USEC_PER_SEC;
    while (service.connections () == before && g_get_monotonic_time () < wait_until)
      iterate_for (5);
    if (service.connections () == before) {
      std::fprintf (stderr, "bench-faults: no lyrics request reached the service\n");
      return false;
    }
    iterate_for (100); /* the request is sent and waits for its answer */
    gint64 start = g_get_monotonic_time ();
    gtk_widget_destroy (applet);
    ms.push_back (elapsed_ms (start));
    mafw_demo_player_stop (player);
    iterate_for (100);
  }
  row ("stall", "applet destroyed while the lyrics request is held", ms);
  mafw_demo_player_free (player);
  return true;
}

} // namespace

int
main ()
{
  AppletModule module;
  GType type = cantilo_bench::load_applet_module ("bench-faults", CANTILO_BENCH_MODULE, &module);
  if (!type)
    return 1;
  if (!module.set_theme_dir (CANTILO_BENCH_THEME_DIR)) {
    std::fprintf (stderr, "bench-faults: the module refuses its settings\n");
    return 1;
  }
  g_setenv ("FONTCONFIG_FILE", CANTILO_BENCH_FONTCONFIG_FILE, TRUE);
  if (!gtk_init_check (nullptr, nullptr)) {
    std::fprintf (stderr, "bench-faults: cannot open the display\n");
    return 1;
  }
  label_rows (module);
  return stall_rows (type, module) ? 0 : 1;
}
