/* cantilo-home: a small home-screen host that loads the applet module the
 * way the desktop does, shows one applet in a window and lets a person (or
 * a script) drive the player, the desktop and the display around it. What
 * the units of the host share. */
#ifndef CANTILO_HOME_H
#define CANTILO_HOME_H

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <libosso.h>
#include <mafw-demo.h>
#include <mafw-mpris.h>

namespace home {

/* Exit statuses. */
enum { STATUS_OK = 0, STATUS_FAILED = 1, STATUS_USAGE = 2 };

struct Options {
  std::string player;
  std::string mpris_player; /* --mpris-player: the one MPRIS2 player to follow */
  std::string playlist;
  std::string service_host;   /* empty: the module's default */
  std::string community_host; /* empty: the module's default */
  bool real_network = false;  /* --network real: the machine's, not the controls' */
  std::string theme_dir;
  std::string module;
  std::string fontconfig;
  double quit_after = -1; /* seconds; below 0: run until quit */
  bool headless = false;
  bool no_autoplay = false;
  bool stdin_keys = false;
  std::string screenshots; /* folder; empty: none */
  std::vector<double> shot_at;
  bool shot_on_change = false;
};

/* Parses the command line (GTK's own options included, without opening
 * the display) and checks the options against each other. Returns -1 when
 * the host is to run, or the status to exit with, the reason printed. */
int parse_options (int *argc, char ***argv, Options *options);

/* One line on standard output: the seconds since start, the subject and
 * the rest, e.g. "12.3 player playing 'Artist - Title'". */
void print_line (const char *subject, const char *format, ...) G_GNUC_PRINTF (2, 3);
/* text as it goes between single quotes in a line: control characters
 * written as \n, \t, \r. */
std::string quoted (const char *text);

/* What the host calls in the module, looked up by name. */
struct Module {
  gboolean (*set_service_host) (const char *host) = nullptr;
  gboolean (*set_community_host) (const char *host) = nullptr;
  gboolean (*set_theme_dir) (const char *dir) = nullptr;
  const char *(*get_service_host) (void) = nullptr;
  gboolean (*is_hidden) (gpointer applet) = nullptr;
  gchar *(*dup_text) (gpointer label) = nullptr;
  GType (*label_type) (void) = nullptr;
  const gchar *const *prompts = nullptr; /* the eleven status prompts */
};

/* Follows what the applet shows by reading its widgets after each expose
 * of its window, and prints a line for each change: of the presentation,
 * of the lyric area and of the ad line. */
class AppletWatch {
public:
  /* FALSE, with the reason printed, when the applet's widgets are not laid
   * out as expected. */
  bool attach (GtkWidget *applet, const Module *module);
  /* Called after a change was printed (after the expose that showed it). */
  void (*on_change) (gpointer data) = nullptr;
  gpointer on_change_data = nullptr;

private:
  static gboolean on_expose (GtkWidget *, GdkEventExpose *, gpointer self);
  void check ();
  std::string read_presentation ();
  std::string read_lyrics ();
  std::string read_ad ();

  GtkWidget *applet_ = nullptr;
  const Module *module_ = nullptr;
  GtkWidget *lyrics_ = nullptr, *next_line_ = nullptr;
  GtkWidget *back_arrow_ = nullptr, *forward_arrow_ = nullptr;
  GtkWidget *ad_header_ = nullptr, *ad_text_ = nullptr, *ad_image_ = nullptr;
  std::string presentation_, lyrics_line_, ad_line_;
};

/* Writes the applet's window, alpha included, over a wallpaper colour as a
 * PNG file. */
bool write_screenshot (GtkWidget *applet, const std::string &path);

/* The running host: the player, the applet and the platform state it
 * controls. */
struct Host {
  Options options;
  Module module;
  MafwDemoPlayer *player = nullptr;   /* --player demo */
  MafwMprisBridge *mpris = nullptr;   /* --player mpris */
  GtkWidget *applet = nullptr;
  GtkWidget *controls = nullptr; /* the control window, none when headless */
  GMainLoop *loop = nullptr;
  AppletWatch watch;
  bool on_desktop = false;
  osso_display_state_t display = OSSO_DISPLAY_ON;
  bool online = true;
  guint shots = 0;             /* screenshots written */
  guint change_shot_idle = 0;  /* a screenshot after a change, pending */
  guint stdin_watch = 0;       /* keys read from standard input */
  /* Control window widgets kept in step with the state. */
  GtkWidget *desktop_toggle = nullptr;
  GtkWidget *display_radio[3] = {nullptr, nullptr, nullptr};
  GtkWidget *network_toggle = nullptr;
  GtkWidget *track_label = nullptr;
  guint track_label_timer = 0; /* moves the position on while playing */
  bool syncing = false; /* the widgets are being set, not toggled */
  /* Playing the current track again: the track and position to come back
   * to, and the timer that comes back, while the neighbour plays. */
  gint replay_index = -1;
  gint replay_position = 0;
  bool replay_went_next = false;
  guint replay_timer = 0;
};

/* The controls, from keys and buttons alike. */
void control_play (Host *host);
void control_pause (Host *host);
void control_toggle_play (Host *host);
void control_stop (Host *host);
void control_next (Host *host);
void control_previous (Host *host);
void control_seek_by (Host *host, gint seconds);
/* Plays the current track again from where it is, so that the applet asks
 * the service for its lyrics once more: the applet keeps the lyrics of the
 * track it has and asks again only for another track, so the player plays
 * the neighbouring track for a moment and comes back (demo player only). */
void control_replay (Host *host);
void control_set_on_desktop (Host *host, bool on);
void control_set_display (Host *host, osso_display_state_t state);
void control_set_online (Host *host, bool online);
/* The desktop's settings button on the applet: its settings dialog. */
void control_show_settings (Host *host);
void control_quit (Host *host);

/* A single press on one of the applet's tap boxes, as a finger would make
 * it; the addresses the browser is asked to open are printed. */
enum Tap { TAP_LYRICS, TAP_BACK, TAP_FORWARD, TAP_COMMUNITY, TAP_AD };
void control_tap (Host *host, Tap tap);

/* The keys, as KEYS_HELP lists them: on the host's windows, and read from
 * standard input one character each (--stdin-keys). control_key is FALSE
 * for a key that is none of them. */
extern const char KEYS_HELP[];
bool control_key (Host *host, guint keyval);
gboolean on_key_press (GtkWidget *, GdkEventKey *event, gpointer host);
void watch_stdin_keys (Host *host);

/* The small control window beside the applet. */
void create_control_window (Host *host);
/* The control window's track line: the track, its position and the play
 * state, after a player event and every second while playing. */
void update_track_label (Host *host);

/* Built on the platform's own desktop library (CANTILO_REAL_DESKTOP,
 * home-real-desktop.cpp): the applet as its plugin manager loads it from a
 * configuration written for it, or NULL with the reason printed; the
 * window manager's on-current-desktop property, set or deleted on the
 * applet's window; the client message that asks for the settings, sent
 * when the applet's window says it has them (FALSE when it does not); and
 * the end, which removes the configuration. */
GtkWidget *real_desktop_load (const char *module_path);
void real_desktop_set_on_current (GtkWidget *applet, bool on);
bool real_desktop_show_settings (GtkWidget *applet);
void real_desktop_finish ();

/* "Artist - Title" of the playlist's track at index. */
std::string track_name (MafwDemoPlayer *player, guint index);

} // namespace home

#endif
