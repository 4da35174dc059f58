/* cantilo-home: loads the applet module through the desktop's plugin
 * loader, creates one applet, puts it on the current desktop and runs the
 * demo player under it. See home.h and `cantilo-home --help`. */
#include "home.h"

#include <cstdio>

#include <glib-unix.h>
#include <glib/gstdio.h>
#ifndef CANTILO_HOME_REAL_DESKTOP
#include <hd-plugin-loader.h>
#endif
#include <libhildondesktop/libhildondesktop.h>
#include <conic-control.h>
#include <osso-control.h>

namespace {

using home::Host;
using home::print_line;
using home::quoted;

// Screen position of the applet's window in pixels. The control window is placed from the same two
// values, so moving the applet moves both.
const gint APPLET_X = 40, APPLET_Y = 40;

// Runs for the demo player's "state-changed" signal. It prints one "player" line and then
// refreshes the label of the control window, so the log and the window tell the same story. A
// state without a case here is printed as its number.
void
on_state_changed (MafwRenderer *, gint state, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  guint index = mafw_demo_player_get_current_index (host->player);
  switch (state) {
  case Playing:
    // The strings made by track_name and quoted are temporaries. They live until the whole
    // print_line call has ended, so their c_str pointers are valid inside it but must not be kept
    // for later.
    print_line ("player", "playing %s",
                quoted (home::track_name (host->player, index).c_str ()).c_str ());
    break;
  case Paused: print_line ("player", "paused"); break;
  case Stopped: print_line ("player", "stopped"); break;
  case Transitioning: print_line ("player", "transitioning"); break;
  default: print_line ("player", "state %d", state);
  }
  home::update_track_label (host);
}

// The signal counts tracks from 0 and the printed line from 1: index 0 in a playlist of three
// gives "track 1/3". A negative index means that there is no current track, and it must be tested
// before the cast to guint, which would turn -1 into a huge number.
void
on_media_changed (MafwRenderer *, gint index, const gchar *, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (index < 0)
    print_line ("player", "track none");
  else
    print_line ("player", "track %d/%u %s", index + 1,
                mafw_demo_player_get_n_tracks (host->player),
                quoted (home::track_name (host->player, guint (index)).c_str ()).c_str ());
  home::update_track_label (host);
}

/* The events of an MPRIS2 player, through the bridge, with the track it
 * presents. */
std::string
mpris_track (Host *host)
{
  // Either text may be null when the player gives none, and std::string cannot be built from null,
  // so an empty string takes its place. With neither known the result is just " - ".
  const gchar *artist = mafw_mpris_bridge_get_artist (host->mpris);
  const gchar *title = mafw_mpris_bridge_get_title (host->mpris);
  return std::string (artist ? artist : "") + " - " + (title ? title : "");
}

// The desktop player's counterpart of on_state_changed. Here each state other than Playing and
// Paused is printed as "stopped", a transition included.
void
on_mpris_state_changed (MafwRenderer *, gint state, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (state == Playing)
    print_line ("player", "playing %s", quoted (mpris_track (host).c_str ()).c_str ());
  else
    print_line ("player", "%s", state == Paused ? "paused" : "stopped");
  home::update_track_label (host);
}

// Only the sign of the index is used: a negative one means no track. The line carries no track
// number or count, unlike that of the demo player, and the name comes from the bridge.
void
on_mpris_media_changed (MafwRenderer *, gint index, const gchar *, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (index < 0)
    print_line ("player", "track none");
  else
    print_line ("player", "track %s", quoted (mpris_track (host).c_str ()).c_str ());
  home::update_track_label (host);
}

// Tells which desktop player the bridge follows now. A null name means that it follows none, and
// is printed as an unquoted "none".
void
on_mpris_player_changed (MafwMprisBridge *, const gchar *name, gpointer)
{
  print_line ("player", "follows %s", name ? quoted (name).c_str () : "none");
}

/* The player's renderer signals, and its extensions in the registry. */
bool
attach_player (Host *host)
{
  MafwRenderer *renderer;
  bool added;
  // A non-null bridge is what marks a run with a desktop player, here and in the controls.
  // Otherwise host->player must be set, which run has seen to before it calls this.
  if (host->mpris) {
    renderer = mafw_mpris_bridge_get_renderer (host->mpris);
    g_signal_connect (renderer, "state-changed", G_CALLBACK (on_mpris_state_changed), host);
    g_signal_connect (renderer, "media-changed", G_CALLBACK (on_mpris_media_changed), host);
    mafw_mpris_bridge_set_player_changed (host->mpris, on_mpris_player_changed, host);
    added = mafw_mpris_bridge_add_to_registry (host->mpris);
  } else {
    renderer = mafw_demo_player_get_renderer (host->player);
    g_signal_connect (renderer, "state-changed", G_CALLBACK (on_state_changed), host);
    g_signal_connect (renderer, "media-changed", G_CALLBACK (on_media_changed), host);
    added = mafw_demo_player_add_to_registry (host->player);
  }
  // A refused registration ends the run: run returns STATUS_FAILED on false, before the applet is
  // created.
  if (!added)
    std::fprintf (stderr, "cantilo-home: the player's names are taken in the registry\n");
  return added;
}

void
take_screenshot (Host *host)
{
  // The count goes up before it is used, so a count of 0 gives applet-001.png and the next shot
  // applet-002.png. A shot that cannot be written still uses up its number. Timed shots and shots
  // on change share the count, so the names follow the order in which they were taken.
  gchar *name = g_strdup_printf ("applet-%03u.png", ++host->shots);
  gchar *path = g_build_filename (host->options.screenshots.c_str (), name, nullptr);
  if (home::write_screenshot (host->applet, path))
    print_line ("shot", "%s", quoted (path).c_str ());
  else
    std::fprintf (stderr, "cantilo-home: cannot write the screenshot %s\n", path);
  g_free (path);
  g_free (name);
}

gboolean
on_change_shot (gpointer data)
{
  auto *host = static_cast<Host *> (data);
  /* A change drawn while the shot brings the window up to date is in it. */
  take_screenshot (host);
  // Cleared after the shot and not before it. While the id is still set, on_applet_change queues
  // nothing, so a change drawn during the shot does not lead to a second picture of the same
  // state.
  host->change_shot_idle = 0;
  return G_SOURCE_REMOVE;
}

/* After a change is drawn, once the expose is over and before the next
 * idle callbacks of the applet can change it again. */
void
on_applet_change (gpointer data)
{
  auto *host = static_cast<Host *> (data);
  // The stored id lets several changes in a row share one pending shot. The priority is GDK's
  // redraw priority, 120, plus 10: a larger number runs later, so 130 comes after drawing but
  // ahead of ordinary idle callbacks at 200.
  if (host->options.shot_on_change && !host->change_shot_idle)
    host->change_shot_idle =
        g_idle_add_full (GDK_PRIORITY_REDRAW + 10, on_change_shot, host, nullptr);
}

// One timer is started for each requested time, and each fires once. A failed shot is reported by
// take_screenshot and does not stop the run.
gboolean
on_shot_time (gpointer data)
{
  take_screenshot (static_cast<Host *> (data));
  return G_SOURCE_REMOVE;
}

gboolean
on_quit_time (gpointer data)
{
  home::control_quit (static_cast<Host *> (data));
  return G_SOURCE_REMOVE;
}

// Returning TRUE keeps GTK from destroying the window on the spot. The loop is asked to end
// instead, and run destroys the applet itself during its cleanup, while host->applet is still
// valid.
gboolean
on_applet_delete (GtkWidget *, GdkEvent *, gpointer data)
{
  home::control_quit (static_cast<Host *> (data));
  return TRUE;
}

// Called from the main loop and not from inside the signal handler, so it may print and use GLib
// freely. The source stays installed, so a second SIGINT during the run comes here as well and
// does not kill the process.
gboolean
on_signal (gpointer data)
{
  home::control_quit (static_cast<Host *> (data));
  return G_SOURCE_CONTINUE;
}

// Rounds to the nearest millisecond, because the cast alone cuts the fraction off: 0.0296 s
// becomes 29.6 + 0.5 = 30.1 and so 30. Expects a value that is not negative.
guint
milliseconds (double seconds)
{
  return guint (seconds * 1000 + 0.5);
}

// Finds one symbol of the module and stores it as the type that out points to. Nothing checks that
// type against the module, so the fields of home::Module must match the real declarations. On
// failure the reason is printed and *out is left as it was.
template <typename T>
bool
look_up (GModule *module, const char *name, T *out)
{
  gpointer symbol = nullptr;
  // The lookup can succeed for a symbol whose address is null, so the address is tested too.
  if (!g_module_symbol (module, name, &symbol) || !symbol) {
    std::fprintf (stderr, "cantilo-home: the module does not export %s\n", name);
    return false;
  }
  *out = reinterpret_cast<T> (symbol);
  return true;
}

/* Loads the module as the desktop does and finds what the host calls in
 * it. The type of the applet, or 0 with the reason printed. */
GType
load_module (Host *host, GModule **handle)
{
  const char *path = host->options.module.c_str ();
  if (!g_file_test (path, G_FILE_TEST_EXISTS)) {
    /* The module comes in a package of its own. */
    std::fprintf (stderr,
                  "cantilo-home: cannot load the module %s: it is not installed; it comes "
                  "in the package cantilo-applet (sudo apt install cantilo-applet), or name "
                  "another with --module PATH\n",
                  path);
    return 0;
  }
#ifdef CANTILO_HOME_REAL_DESKTOP
  /* The desktop library's plugin manager loads it, once the display is
   * open; its type is the item's. */
  GType type = G_TYPE_OBJECT;
#else
  /* A plugin module that has registered types is never freed. */
  HDPluginModule *plugin = hd_plugin_module_new (path);
  // Using the type module loads the library and lets it register its types, which have to exist
  // before they can be asked for below.
  if (!g_type_module_use (G_TYPE_MODULE (plugin))) {
    std::fprintf (stderr, "cantilo-home: cannot load the module %s: %s\n", path,
                  hd_plugin_module_get_error (plugin));
    return 0;
  }
  guint n = 0;
  GType *types = hd_plugin_module_get_types (plugin, &n);
  // Only the first announced type is considered, and it must derive from the home plugin item. The
  // test of n comes first, so an empty list is not read. The array is freed right after, as the
  // type is a plain number.
  GType type = n > 0 && g_type_is_a (types[0], HD_TYPE_HOME_PLUGIN_ITEM) ? types[0] : 0;
  g_free (types);
  if (!type) {
    std::fprintf (stderr, "cantilo-home: the module %s announces no home-screen item\n", path);
    return 0;
  }
#endif
  *handle = g_module_open (path, G_MODULE_BIND_LOCAL);
  home::Module &m = host->module;
  // This second opening gives the host a handle for symbol lookups, and run closes it at the end.
  // The chain stops at the first symbol that is missing, so one message is printed and a module
  // that lacks any of them is refused before an applet exists.
  if (!*handle || !look_up (*handle, "cantilo_settings_set_service_host", &m.set_service_host) ||
      !look_up (*handle, "cantilo_settings_set_community_host", &m.set_community_host) ||
      !look_up (*handle, "cantilo_settings_set_theme_dir", &m.set_theme_dir) ||
      !look_up (*handle, "cantilo_settings_get_service_host", &m.get_service_host) ||
      !look_up (*handle, "cantilo_applet_is_hidden", &m.is_hidden) ||
      !look_up (*handle, "text_view_label_dup_text", &m.dup_text) ||
      !look_up (*handle, "text_view_label_get_type", &m.label_type) ||
      !look_up (*handle, "g_cantilo_prompts", &m.prompts))
    return 0;
  return type;
}

/* The applet draws without a picture it cannot load and says nothing: the
 * host says once, at the start, which of them the theme folder lacks. */
void
check_theme_dir (const std::string &dir)
{
  // File names that the applet looks for in the theme folder. A picture added to the applet needs
  // its name here too, or its absence goes unreported.
  static const char *const PICTURES[] = {"cantilo_applet.png", "cantilo_applet_trans.png",
                                         "cantilo_arrow_back.png", "cantilo_arrow_forward.png"};
  if (!g_file_test (dir.c_str (), G_FILE_TEST_IS_DIR)) {
    std::fprintf (stderr,
                  "cantilo-home: warning: the theme folder %s does not exist: the applet is "
                  "drawn without its background and arrows\n",
                  dir.c_str ());
    return;
  }
  // Collects the missing names into one warning, with a comma before each name but the first. With
  // both arrows absent it reads "cantilo_arrow_back.png, cantilo_arrow_forward.png".
  std::string missing;
  for (const char *name : PICTURES) {
    gchar *path = g_build_filename (dir.c_str (), name, nullptr);
    if (!g_file_test (path, G_FILE_TEST_IS_REGULAR))
      missing += std::string (missing.empty () ? "" : ", ") + name;
    g_free (path);
  }
  if (!missing.empty ())
    std::fprintf (stderr, "cantilo-home: warning: the theme folder %s has no %s: the applet is "
                          "drawn without them\n",
                  dir.c_str (), missing.c_str ());
}

/* The options that are settings of the module. */
int
apply_settings (Host *host)
{
  const home::Options &o = host->options;
  check_theme_dir (o.theme_dir);
  // One row for each option: its name for the error message, its value, the module's setter and
  // whether an empty value is passed on as well. The values are references into host->options, so
  // nothing is copied. load_module must have filled host->module first.
  struct {
    const char *option;
    const std::string &value;
    gboolean (*set) (const char *);
    bool always; /* also when empty: the module's own default is not for here */
  } settings[] = {
      {"--theme-dir", o.theme_dir, host->module.set_theme_dir, true},
      {"--service-host", o.service_host, host->module.set_service_host, false},
      {"--community-host", o.community_host, host->module.set_community_host, false},
  };
  for (const auto &s : settings) {
    // An empty host option means that it was not given, so the module keeps what it has. The theme
    // folder is handed over even when empty.
    if (s.value.empty () && !s.always)
      continue;
    if (!s.set (s.value.c_str ())) {
      std::fprintf (stderr, "cantilo-home: %s: the module refuses '%s'\n", s.option,
                    s.value.c_str ());
      return home::STATUS_USAGE;
    }
  }
  // Minus one means carry on. Values from 0 up are exit statuses, the same convention that main
  // relies on for parse_options.
  return -1;
}

// Does the whole run in an order that matters: player, module, settings, display, registry,
// applet, windows, main loop, cleanup. The settings go in before the applet is created, so it
// starts with them. The result is the exit status of the program.
int
run (Host *host)
{
  home::Options &o = host->options;
  GError *error = nullptr;
  if (o.player == "mpris") {
    // Null leaves the choice of desktop player to the bridge, while a name asks for that one. Of
    // the two player pointers just one is filled here, and the rest of the host tells the modes
    // apart by it.
    const char *name = o.mpris_player.empty () ? nullptr : o.mpris_player.c_str ();
    host->mpris = mafw_mpris_bridge_new (nullptr, name, &error);
    if (!host->mpris) {
      std::fprintf (stderr, "cantilo-home: --player mpris: %s\n", error->message);
      g_error_free (error);
      return home::STATUS_FAILED;
    }
  } else if (!(host->player =
                   mafw_demo_player_new_from_file (o.playlist.c_str (), nullptr, &error))) {
    std::fprintf (stderr, "cantilo-home: cannot read the playlist: %s\n", error->message);
    g_error_free (error);
    return home::STATUS_FAILED;
  }

  GModule *handle = nullptr;
  GType type = load_module (host, &handle);
  if (!type)
    return home::STATUS_FAILED;
  int status = apply_settings (host);
  if (status >= 0)
    return status;
  if (!o.screenshots.empty () && g_mkdir_with_parents (o.screenshots.c_str (), 0755) != 0) {
    std::fprintf (stderr, "cantilo-home: cannot make the screenshot folder %s\n",
                  o.screenshots.c_str ());
    return home::STATUS_FAILED;
  }

  /* The platform font family maps through our font configuration, which
   * has to be in place before GTK starts fontconfig. */
  g_setenv ("FONTCONFIG_FILE", o.fontconfig.c_str (), TRUE);
  if (!gtk_init_check (nullptr, nullptr)) {
    const gchar *display = g_getenv ("DISPLAY");
    if (display && *display)
      std::fprintf (stderr, "cantilo-home: cannot open the display %s\n", display);
    else
      std::fprintf (stderr, "cantilo-home: cannot open the display: DISPLAY is not set. Without "
                            "a screen, run it under a virtual X server:\n"
                            "  xvfb-run -a -s \"-screen 0 1024x768x24\" cantilo-home --headless "
                            "...\n");
    return home::STATUS_FAILED;
  }
  // In a headless run nobody is there to look at a browser, so launching is not turned on. The
  // addresses are still counted, and control_tap prints them.
  if (!o.headless)
    osso_control_set_browser_launch (TRUE);
  if (!attach_player (host))
    return home::STATUS_FAILED;

#ifdef CANTILO_HOME_REAL_DESKTOP
  (void) type;
  host->applet = home::real_desktop_load (o.module.c_str ());
  if (!host->applet)
    return home::STATUS_FAILED;
#else
  /* Named as the desktop names the first item of the module's desktop
   * entry in its items file. */
  host->applet = hd_plugin_loader_new_item (type, "cantilo-applet.desktop-0");
#endif
  // The watch needs the functions found in the module as well as the applet. If it cannot attach,
  // the applet is destroyed before the early return, which skips the cleanup at the end.
  if (!host->watch.attach (host->applet, &host->module)) {
    gtk_widget_destroy (host->applet);
    return home::STATUS_FAILED;
  }
  if (o.real_network) {
    /* The service host the applet asks: this run's, or the one of the
     * user's settings, which the applet has read by now. */
    const std::string service = host->module.get_service_host ();
    if (!conic_control_use_real_network (service.c_str ())) {
      std::fprintf (stderr, "cantilo-home: --network real: '%s' is not HOST[:PORT]\n",
                    service.c_str ());
      gtk_widget_destroy (host->applet);
      return home::STATUS_USAGE;
    }
    osso_control_follow_screen_saver (TRUE);
    home::print_line ("host", "network real, service host %s", service.c_str ());
  }
  // Set before the window is shown, so that changes drawn from the first showing on can be caught
  // with a shot.
  host->watch.on_change = on_applet_change;
  host->watch.on_change_data = host;
  gtk_window_move (GTK_WINDOW (host->applet), APPLET_X, APPLET_Y);
  g_signal_connect (host->applet, "key-press-event", G_CALLBACK (home::on_key_press), host);
  g_signal_connect (host->applet, "delete-event", G_CALLBACK (on_applet_delete), host);
  gtk_widget_show (host->applet);
  if (!o.headless) {
    home::create_control_window (host);
    GtkRequisition size;
    // The applet's requested width decides where the controls go, to the right of it with a gap of
    // 24 pixels. An applet 400 pixels wide puts them at 40 + 400 + 24 = 464.
    gtk_widget_size_request (host->applet, &size);
    gtk_window_move (GTK_WINDOW (host->controls), APPLET_X + size.width + 24, APPLET_Y);
    if (o.real_network)
      gtk_widget_set_sensitive (host->network_toggle, FALSE);
    gtk_widget_show_all (host->controls);
  }

  // The loop has to exist before it can run callbacks, since control_quit uses host->loop. Keys,
  // buttons, timers and signals reach the host from this loop.
  host->loop = g_main_loop_new (nullptr, FALSE);
  // Comes after the control window is made, so the check box there is set along with the applet.
  home::control_set_on_desktop (host, true);
  /* A desktop player plays when its user says so. */
  if (!o.no_autoplay && host->player)
    home::control_play (host);
  // A negative value means that no time limit was set. Zero is a real limit and ends the run
  // almost as soon as the loop starts.
  if (o.quit_after >= 0)
    g_timeout_add (milliseconds (o.quit_after), on_quit_time, host);
  for (double t : o.shot_at)
    g_timeout_add (milliseconds (t), on_shot_time, host);
  if (o.stdin_keys)
    home::watch_stdin_keys (host);
  g_unix_signal_add (SIGINT, on_signal, host);
  g_unix_signal_add (SIGTERM, on_signal, host);

  g_main_loop_run (host->loop);

  // The sources still pending carry the host as their data, so they are removed before the widgets
  // they would touch are destroyed. An id of 0 means that none is pending, which is why the
  // callbacks clear their id when they end.
  if (host->change_shot_idle)
    g_source_remove (host->change_shot_idle);
  if (host->replay_timer)
    g_source_remove (host->replay_timer);
  if (host->track_label_timer)
    g_source_remove (host->track_label_timer);
  if (host->stdin_watch)
    g_source_remove (host->stdin_watch);
  if (host->controls)
    gtk_widget_destroy (host->controls);
  gtk_widget_destroy (host->applet);
#ifdef CANTILO_HOME_REAL_DESKTOP
  home::real_desktop_finish ();
#endif
  g_main_loop_unref (host->loop);
  // Closed after the applet is destroyed, because the applet's own code lies in this module and
  // runs during the destruction.
  g_module_close (handle);
  return home::STATUS_OK;
}

} // namespace

int
main (int argc, char **argv)
{
  // The host lives on the stack of main and its address is given to the callbacks, so it must
  // outlast run. The player is freed here, after run has destroyed the applet that used it, and on
  // the early failures of run as well.
  Host host;
  int status = home::parse_options (&argc, &argv, &host.options);
  if (status >= 0)
    return status;
  status = run (&host);
  mafw_demo_player_free (host.player);
  mafw_mpris_bridge_free (host.mpris);
  return status;
}
