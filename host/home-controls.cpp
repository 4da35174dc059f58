/* The controls a person needs to try the applet's states: the player, the
 * applet on and off the current desktop, the display on, dimmed and off,
 * and the network up and down. Each control prints a "host" line before it
 * acts; what the player and the applet make of it follows in their own
 * lines (a control with nothing to do, such as next on the last track,
 * is followed by none). The same
 * controls are keys on the applet and on the control window, and buttons
 * in the control window. */
#include "home.h"

#include <conic-control.h>
#ifndef CANTILO_HOME_REAL_DESKTOP
#include <hd-plugin-loader.h>
#endif
#include <gdk/gdkkeysyms.h>
#include <osso-control.h>

namespace home {

// The list shown in the control window. It is plain text that nothing ties to control_key, so a
// key added, moved or removed there has to be changed here by hand.
const char KEYS_HELP[] = "  p          play\n"
                         "  space      play or pause\n"
                         "  s          stop\n"
                         "  n, b       next, previous track\n"
                         "  Right, >   seek 10 s forward\n"
                         "  Left, <    seek 10 s back\n"
                         "  r          play this track again from where it is, so that the\n"
                         "             applet asks for its lyrics again\n"
                         "  d          applet on or off the current desktop\n"
                         "  1, 2, 3    display on, dimmed, off\n"
                         "  w          network up or down\n"
                         "  l          tap the lyrics (synced or manual)\n"
                         "  [, ]       tap the back, the forward arrow\n"
                         "  a          tap the ad\n"
                         "  c          tap the community spot\n"
                         "  o          open the applet's settings (the settings button of\n"
                         "             the desktop's edit mode)\n"
                         "  q, Escape  quit\n";

namespace {

// In seconds. The key list and the two seek buttons spell the 10 out in their texts, so a new
// value must be written there too.
const gint SEEK_STEP = 10;
/* How long the neighbouring track plays while a track is played again:
 * enough for the applet's lyrics worker to take up the other track. */
const guint REPLAY_AWAY_MS = 1000;

// The order is that of the enum, on, off, dimmed, since the state itself is the index. It differs
// from the order in which the keys 1, 2, 3 and the radio buttons offer them: on, dimmed, off.
const char *const DISPLAY_NAMES[] = {"on", "off", "dimmed"}; /* by osso_display_state_t */

} // namespace

// Gives "artist - title", or an empty string when the player has no track at that index, so
// callers can print the result without a check.
std::string
track_name (MafwDemoPlayer *player, guint index)
{
  const MafwDemoTrack *track = mafw_demo_player_get_track (player, index);
  if (!track)
    return "";
  return std::string (track->artist) + " - " + track->title;
}

namespace {

/* One player command: printed, then given to the desktop player's own
 * control or to the demo player. */
void
player_command (Host *host, const char *name, gboolean (*mpris) (MafwMprisBridge *),
                gboolean (*demo) (MafwDemoPlayer *))
{
  print_line ("host", "%s", name);
  // Both functions are passed in and the mode picks one, so a command is written once for both
  // kinds of player. Their results are not looked at: whether the command had an effect shows in
  // the player's own signals.
  if (host->mpris)
    mpris (host->mpris);
  else
    demo (host->player);
}

} // namespace

void
control_play (Host *host)
{
  player_command (host, "play", mafw_mpris_bridge_play, mafw_demo_player_play);
}

void
control_pause (Host *host)
{
  player_command (host, "pause", mafw_mpris_bridge_pause, mafw_demo_player_pause);
}

// Asks the player for its state at this moment and does not remember one, so it stays right when a
// desktop player is paused from elsewhere. Stopped, paused and changing states all lead to play.
void
control_toggle_play (Host *host)
{
  MafwPlayState state = host->mpris ? mafw_mpris_bridge_get_state (host->mpris)
                                    : mafw_demo_player_get_state (host->player);
  if (state == Playing)
    control_pause (host);
  else
    control_play (host);
}

void
control_stop (Host *host)
{
  player_command (host, "stop", mafw_mpris_bridge_stop, mafw_demo_player_stop);
}

void
control_next (Host *host)
{
  player_command (host, "next", mafw_mpris_bridge_next, mafw_demo_player_next);
}

void
control_previous (Host *host)
{
  player_command (host, "previous", mafw_mpris_bridge_previous, mafw_demo_player_previous);
}

// A desktop player is given the distance, the demo player the position it should go to. That
// position is kept from going below 0: at 4 s, a step of -10 gives -6 and so 0. No upper limit is
// applied here.
void
control_seek_by (Host *host, gint seconds)
{
  if (host->mpris) {
    print_line ("host", "seek by %d", seconds);
    mafw_mpris_bridge_seek_by (host->mpris, seconds);
    return;
  }
  gint to = MAX (mafw_demo_player_get_position (host->player) + seconds, 0);
  print_line ("host", "seek %d", to);
  mafw_demo_player_seek (host->player, to);
}

namespace {

// Second half of a replay, run once by the timer that control_replay starts. It returns to the
// remembered track and position by undoing the step to the neighbour.
gboolean
on_replay_back (gpointer data)
{
  auto *host = static_cast<Host *> (data);
  // The fields are cleared first, so that the early return below also leaves the host ready for
  // another replay. The index is copied before it is reset to -1.
  host->replay_timer = 0;
  guint index = guint (host->replay_index);
  host->replay_index = -1;
  guint now = mafw_demo_player_get_current_index (host->player);
  /* Someone else moved the player on meanwhile: theirs is the last word. */
  if (now != (host->replay_went_next ? index + 1 : index - 1))
    return G_SOURCE_REMOVE;
  print_line ("host", "replay back to %s at %d s",
              quoted (track_name (host->player, index).c_str ()).c_str (), host->replay_position);
  if (host->replay_went_next)
    mafw_demo_player_previous (host->player);
  else
    mafw_demo_player_next (host->player);
  // The seek follows the change of track, because a position applies to the track that is current
  // when it is given.
  mafw_demo_player_seek (host->player, host->replay_position);
  return G_SOURCE_REMOVE;
}

} // namespace

// Leaves the track for its neighbour and lets a timer bring it back, so that the applet sees two
// changes of track. It returns at once; on_replay_back does the rest about a second later. It
// works on the demo player alone, whose list and index it needs.
void
control_replay (Host *host)
{
  if (host->mpris) {
    print_line ("host", "replay needs the demo player");
    return;
  }
  if (host->replay_timer)
    return; /* under way */
  guint n = mafw_demo_player_get_n_tracks (host->player);
  guint index = mafw_demo_player_get_current_index (host->player);
  // With a single track there is no neighbour to go to. From two tracks on there is one on at
  // least one side, which the choice of direction below relies on.
  if (n < 2) {
    print_line ("host", "replay needs a second track in the playlist");
    return;
  }
  host->replay_index = gint (index);
  // A stopped player counts as being at the start, so the track is then played from 0.
  host->replay_position = mafw_demo_player_get_state (host->player) == Stopped
                              ? 0
                              : mafw_demo_player_get_position (host->player);
  // Goes forward if it can and back from the last track. With two tracks, index 0 gives 1 < 2 and
  // goes to the next; index 1 gives 2 < 2, which is false, and goes to the previous. The choice is
  // stored, as the way back is the opposite step.
  host->replay_went_next = index + 1 < n;
  print_line ("host", "replay %s from %d s",
              quoted (track_name (host->player, index).c_str ()).c_str (), host->replay_position);
  if (host->replay_went_next)
    mafw_demo_player_next (host->player);
  else
    mafw_demo_player_previous (host->player);
  // Starts the neighbour even if the player was paused or stopped, so a replay also ends that
  // state.
  mafw_demo_player_play (host->player);
  host->replay_timer = g_timeout_add (REPLAY_AWAY_MS, on_replay_back, host);
}

// The one place where the applet goes on or off the desktop, used by the start of the run, the key
// and the check box. It keeps host->on_desktop, which the key inverts, in step with the applet and
// the box.
void
control_set_on_desktop (Host *host, bool on)
{
  host->on_desktop = on;
  print_line ("host", "desktop %s", on ? "on" : "off");
#ifdef CANTILO_HOME_REAL_DESKTOP
  real_desktop_set_on_current (host->applet, on);
#else
  hd_plugin_loader_set_on_current_desktop (HD_HOME_PLUGIN_ITEM (host->applet), on);
#endif
  // The box is null when there is no control window. Setting it emits "toggled" if its value
  // changes, and the syncing flag makes on_desktop_toggled ignore that; otherwise one key press
  // would run this function twice and print two lines.
  if (host->desktop_toggle) {
    host->syncing = true;
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (host->desktop_toggle), on);
    host->syncing = false;
  }
}

// The state is used as an index into the names and the radio buttons, so it must be one of the
// three values 0 to 2.
void
control_set_display (Host *host, osso_display_state_t state)
{
  host->display = state;
  print_line ("host", "display %s", DISPLAY_NAMES[state]);
  /* The applet hears of it later, from the main loop. */
  osso_control_set_display_state (state);
  if (host->display_radio[state]) {
    host->syncing = true;
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (host->display_radio[state]), TRUE);
    host->syncing = false;
  }
}

// With the real network the host does not pretend: it says so and changes nothing, so the key has
// no effect there, and run makes the check box insensitive.
void
control_set_online (Host *host, bool online)
{
  if (host->options.real_network) {
    print_line ("host", "network follows the machine");
    return;
  }
  host->online = online;
  print_line ("host", "network %s", online ? "up" : "down");
  // The new state is set before the event goes out, so code that asks for the state while it
  // handles the event gets the new answer.
  conic_control_set_online (online);
  conic_control_emit_all (online ? CON_IC_STATUS_CONNECTED : CON_IC_STATUS_DISCONNECTED);
  if (host->network_toggle) {
    host->syncing = true;
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (host->network_toggle), online);
    host->syncing = false;
  }
}

// Sends a mouse press straight to one of the applet's tap boxes, without moving the pointer. The
// names are indexed by Tap, so their order has to follow that enum.
void
control_tap (Host *host, Tap tap)
{
  static const char *const names[] = {"lyrics", "back arrow", "forward arrow", "community",
                                      "ad"};
  print_line ("host", "tap %s", names[tap]);
  /* The applet's fixed container holds its seven pictures and labels,
   * then the five tap boxes in this order. */
  GtkWidget *fixed = gtk_bin_get_child (GTK_BIN (host->applet));
  GList *children = fixed ? gtk_container_get_children (GTK_CONTAINER (fixed)) : nullptr;
  // Finds the box by its place: the forward arrow is tap 2 and so child 7 + 2 = 9, counted from 0.
  // A change in the order in which the applet adds its children changes what is tapped. A list
  // that is too short gives null, and freeing the list leaves the widgets alone.
  auto *box = static_cast<GtkWidget *> (g_list_nth_data (children, 7 + tap));
  g_list_free (children);
  // Guards against a layout other than the expected one, and against a box that is not realized
  // and so has no window to put in the event. The tap is then dropped after its "host" line.
  if (!box || !GTK_IS_EVENT_BOX (box) || !gtk_widget_get_realized (box))
    return;

  // Remembered before the tap, so that the loop after it prints just the addresses this tap has
  // added and not those of earlier ones.
  guint opened = osso_control_get_browser_count ();
  GdkEvent *event = gdk_event_new (GDK_BUTTON_PRESS);
  // The event takes a reference of its own, because gdk_event_free gives one up for the window.
  // Without it the box's window would lose a reference that it still needs.
  event->button.window = GDK_WINDOW (g_object_ref (gtk_widget_get_window (box)));
  event->button.button = 1;
  event->button.time = GDK_CURRENT_TIME;
  // Delivers the event at once: the handlers have run when this returns, so addresses they ask to
  // open in the meantime can be read right below.
  gtk_widget_event (box, event);
  gdk_event_free (event);
  /* What the tap asked the browser to open. */
  for (guint i = opened; i < osso_control_get_browser_count (); i++)
    print_line ("browser", "open '%s'", osso_control_get_browser_address (i));
}

// When the applet offers no settings, a second line says so, after the "settings" line that
// announces the attempt.
void
control_show_settings (Host *host)
{
  print_line ("host", "settings");
#ifdef CANTILO_HOME_REAL_DESKTOP
  if (!real_desktop_show_settings (host->applet))
#else
  if (!hd_plugin_loader_show_settings (HD_HOME_PLUGIN_ITEM (host->applet)))
#endif
    print_line ("host", "the applet has no settings");
}

// Ends the loop and destroys nothing; the cleanup follows in run once the loop has returned. Needs
// host->loop, so it is meant for callbacks of the running loop.
void
control_quit (Host *host)
{
  print_line ("host", "quit");
  g_main_loop_quit (host->loop);
}

// The single table from keys to controls, shared by the applet, the control window and standard
// input. It tells whether the key was one of ours. Upper and lower case are different key values,
// so a capital P does nothing.
bool
control_key (Host *host, guint keyval)
{
  switch (keyval) {
  case GDK_p: control_play (host); break;
  case GDK_space: control_toggle_play (host); break;
  case GDK_s: control_stop (host); break;
  case GDK_n: control_next (host); break;
  case GDK_b: control_previous (host); break;
  case GDK_Right:
  // The characters > and < do the same as the arrow keys and, unlike them, can be sent as one
  // character through standard input.
  case GDK_greater: control_seek_by (host, SEEK_STEP); break;
  case GDK_Left:
  case GDK_less: control_seek_by (host, -SEEK_STEP); break;
  case GDK_r: control_replay (host); break;
  case GDK_d: control_set_on_desktop (host, !host->on_desktop); break;
  case GDK_1: control_set_display (host, OSSO_DISPLAY_ON); break;
  case GDK_2: control_set_display (host, OSSO_DISPLAY_DIMMED); break;
  case GDK_3: control_set_display (host, OSSO_DISPLAY_OFF); break;
  case GDK_w: control_set_online (host, !host->online); break;
  case GDK_l: control_tap (host, TAP_LYRICS); break;
  case GDK_bracketleft: control_tap (host, TAP_BACK); break;
  case GDK_bracketright: control_tap (host, TAP_FORWARD); break;
  case GDK_a: control_tap (host, TAP_AD); break;
  case GDK_c: control_tap (host, TAP_COMMUNITY); break;
  case GDK_o: control_show_settings (host); break;
  case GDK_q:
  case GDK_Escape: control_quit (host); break;
  default: return false;
  }
  return true;
}

// A key that control_key does not know returns FALSE, and GTK goes on with it, for instance Tab to
// move between the buttons. A known key stops here, so the space bar plays or pauses and does not
// press the focused button.
gboolean
on_key_press (GtkWidget *, GdkEventKey *event, gpointer host)
{
  return control_key (static_cast<Host *> (host), event->keyval);
}

namespace {

// Treats input as single keys: "n" and Enter means next track, as line ends are skipped. A read
// takes at most 64 bytes; if more are waiting, the watch calls again.
gboolean
on_stdin (GIOChannel *channel, GIOCondition, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  gchar keys[64];
  gsize n = 0;
  GIOStatus status = g_io_channel_read_chars (channel, keys, sizeof keys, &n, nullptr);
  // The bytes are acted on before the status is looked at, so those that arrive with the last read
  // still count. The cast to guchar keeps bytes above 127 from becoming negative numbers.
  for (gsize i = 0; i < n; i++) {
    if (keys[i] != '\n' && keys[i] != '\r')
      control_key (host, gdk_unicode_to_keyval (guchar (keys[i])));
  }
  if (status == G_IO_STATUS_NORMAL || status == G_IO_STATUS_AGAIN)
    return G_SOURCE_CONTINUE;
  /* The end of the input ends only the reading. */
  host->stdin_watch = 0;
  return G_SOURCE_REMOVE;
}

} // namespace

// Lets a script drive the host through a pipe. The id is kept so that run can remove the watch if
// input is still open when the loop ends.
void
watch_stdin_keys (Host *host)
{
  GIOChannel *channel = g_io_channel_unix_new (0);
  // The encoding has to go first, since GLib allows an unbuffered channel only without one.
  // Unbuffered, no byte waits inside the channel where the watch on the descriptor would not see
  // it.
  g_io_channel_set_encoding (channel, nullptr, nullptr);
  g_io_channel_set_buffered (channel, FALSE);
  host->stdin_watch =
      g_io_add_watch (channel, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, host);
  // The watch holds its own reference, so the channel lives as long as the watch does.
  g_io_channel_unref (channel);
}

/* The control window. */

namespace {

// One button of a row. The arrays of these are locals of create_control_window; that is enough,
// because GTK copies the label and button_row stores the action pointer itself.
struct Button {
  const char *label;
  void (*action) (Host *);
};

// One handler for the buttons made by button_row. The signal's data is the host, so the action
// travels as object data on the button, under a key that must be spelled the same in both places.
void
on_button (GtkButton *button, gpointer data)
{
  auto action = reinterpret_cast<void (*) (Host *)> (
      g_object_get_data (G_OBJECT (button), "cantilo-home-action"));
  action (static_cast<Host *> (data));
}

GtkWidget *
button_row (Host *host, const Button *buttons, guint n)
{
  // Homogeneous, so the buttons in a row share one width whatever their labels.
  GtkWidget *row = gtk_hbox_new (TRUE, 4);
  for (guint i = 0; i < n; i++) {
    GtkWidget *button = gtk_button_new_with_label (buttons[i].label);
    g_object_set_data (G_OBJECT (button), "cantilo-home-action",
                       reinterpret_cast<gpointer> (buttons[i].action));
    g_signal_connect (button, "clicked", G_CALLBACK (on_button), host);
    gtk_box_pack_start (GTK_BOX (row), button, TRUE, TRUE, 0);
  }
  return row;
}

void
on_desktop_toggled (GtkToggleButton *toggle, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (!host->syncing)
    control_set_on_desktop (host, gtk_toggle_button_get_active (toggle));
}

// GTK sends this signal for two buttons when the choice moves: the one that goes off and the one
// that goes on. Acting on the active one alone sets the display once.
void
on_display_toggled (GtkToggleButton *radio, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (host->syncing || !gtk_toggle_button_get_active (radio))
    return;
  for (int state = 0; state < 3; state++) {
    // The signal does not say which state is meant, so the button is looked up in the array, where
    // its place is the state.
    if (host->display_radio[state] == GTK_WIDGET (radio))
      control_set_display (host, osso_display_state_t (state));
  }
}

void
on_network_toggled (GtkToggleButton *toggle, gpointer data)
{
  auto *host = static_cast<Host *> (data);
  if (!host->syncing)
    control_set_online (host, gtk_toggle_button_get_active (toggle));
}

// TRUE stops GTK from destroying the control window now. Closing it ends the whole run, and run
// then destroys it.
gboolean
on_delete (GtkWidget *, GdkEvent *, gpointer data)
{
  control_quit (static_cast<Host *> (data));
  return TRUE;
}

} // namespace

namespace {

gboolean
on_track_label_tick (gpointer data)
{
  auto *host = static_cast<Host *> (data);
  // This source is removed when the callback returns, so its id must be forgotten before
  // update_track_label, which would otherwise try to remove it itself.
  host->track_label_timer = 0; /* armed again while playing */
  update_track_label (host);
  return G_SOURCE_REMOVE;
}

// Minutes are not turned into hours: 125 gives "2:05" and 3725 gives "62:05". Expects seconds that
// are not negative.
std::string
minutes (gint seconds)
{
  gchar *text = g_strdup_printf ("%d:%02d", seconds / 60, seconds % 60);
  std::string out = text;
  g_free (text);
  return out;
}

} // namespace

// Rebuilds the whole line from the player's present state, so it can be called at any time and as
// often as needed. Without a control window there is no label, and it does nothing, which also
// means that no timer is started in a headless run.
void
update_track_label (Host *host)
{
  if (!host->track_label)
    return;
  // Indexed by the play state, so the order must follow MafwPlayState.
  static const char *const STATES[] = {"stopped", "playing", "paused", "starting"};
  if (host->mpris) {
    const gchar *name = mafw_mpris_bridge_get_player (host->mpris);
    const gchar *title = mafw_mpris_bridge_get_title (host->mpris);
    // The line for a desktop player shows no position, so this branch needs no timer and returns
    // before that part.
    gchar *text = g_strdup_printf ("%s  %s  (%s)", name ? name : "no player", title ? title : "",
                                   STATES[mafw_mpris_bridge_get_state (host->mpris)]);
    gtk_label_set_text (GTK_LABEL (host->track_label), text);
    g_free (text);
    return;
  }
  guint index = mafw_demo_player_get_current_index (host->player);
  const MafwDemoTrack *track = mafw_demo_player_get_track (host->player, index);
  MafwPlayState state = mafw_demo_player_get_state (host->player);
  gint position = state == Stopped ? 0 : mafw_demo_player_get_position (host->player);
  // The second of five tracks, 65 s into 200 s, reads "2/5", the artist and title, and on the next
  // line "1:05 / 3:20  playing". A missing track counts as 0 s long.
  gchar *text = g_strdup_printf ("%u/%u  %s\n%s / %s  %s", index + 1,
                                 mafw_demo_player_get_n_tracks (host->player),
                                 track_name (host->player, index).c_str (),
                                 minutes (position).c_str (),
                                 minutes (track ? track->duration : 0).c_str (), STATES[state]);
  gtk_label_set_text (GTK_LABEL (host->track_label), text);
  g_free (text);
  /* The position moves on once a second while the track plays; the next
   * player event sets the line anew. */
  if (host->track_label_timer) {
    // A player event can arrive while a tick is pending. Dropping the old timer first keeps it at
    // one, where otherwise each event would add another.
    g_source_remove (host->track_label_timer);
    host->track_label_timer = 0;
  }
  if (state == Playing)
    host->track_label_timer = g_timeout_add_seconds (1, on_track_label_tick, host);
}

// Builds the window and stores in the host the widgets that the controls keep up to date. It does
// not show the window: run places it first. Called once, and not at all in a headless run, where
// those fields stay unset and the controls skip them.
void
create_control_window (Host *host)
{
  GtkWidget *window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title (GTK_WINDOW (window), "Cantilo home controls");
  gtk_container_set_border_width (GTK_CONTAINER (window), 8);
  g_signal_connect (window, "delete-event", G_CALLBACK (on_delete), host);
  g_signal_connect (window, "key-press-event", G_CALLBACK (on_key_press), host);

  GtkWidget *box = gtk_vbox_new (FALSE, 6);
  gtk_container_add (GTK_CONTAINER (window), box);

  host->track_label = gtk_label_new ("");
  gtk_label_set_ellipsize (GTK_LABEL (host->track_label), PANGO_ELLIPSIZE_END);
  gtk_box_pack_start (GTK_BOX (box), host->track_label, FALSE, FALSE, 0);

  const Button player[] = {
      {"Play", control_play},   {"Pause", control_pause},       {"Stop", control_stop},
      {"Previous", control_previous}, {"Next", control_next},
  };
  gtk_box_pack_start (GTK_BOX (box), button_row (host, player, G_N_ELEMENTS (player)), FALSE,
                      FALSE, 0);
  // A lambda that captures nothing converts to a plain function pointer, so it fits Button. The
  // two here supply the distance that control_seek_by needs besides the host.
  const Button seek[] = {
      {"Back 10 s", [] (Host *h) { control_seek_by (h, -SEEK_STEP); }},
      {"Forward 10 s", [] (Host *h) { control_seek_by (h, SEEK_STEP); }},
      {"Play again", control_replay},
  };
  gtk_box_pack_start (GTK_BOX (box), button_row (host, seek, G_N_ELEMENTS (seek)), FALSE,
                      FALSE, 0);

  host->desktop_toggle = gtk_check_button_new_with_label ("Applet on the current desktop");
  // The value is set before the handler is connected, so filling in the starting state does not
  // run the control.
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (host->desktop_toggle), host->on_desktop);
  g_signal_connect (host->desktop_toggle, "toggled", G_CALLBACK (on_desktop_toggled), host);
  gtk_box_pack_start (GTK_BOX (box), host->desktop_toggle, FALSE, FALSE, 0);

  GtkWidget *display = gtk_hbox_new (FALSE, 4);
  gtk_box_pack_start (GTK_BOX (display), gtk_label_new ("Display:"), FALSE, FALSE, 0);
  GSList *group = nullptr;
  const osso_display_state_t order[] = {OSSO_DISPLAY_ON, OSSO_DISPLAY_DIMMED, OSSO_DISPLAY_OFF};
  for (osso_display_state_t state : order) {
    GtkWidget *radio = gtk_radio_button_new_with_label (group, DISPLAY_NAMES[state]);
    // Taken again after each button, because a new member changes the head of the list and the
    // next button must join with the current one.
    group = gtk_radio_button_get_group (GTK_RADIO_BUTTON (radio));
    host->display_radio[state] = radio;
    // The first button of a group starts out active. If a later one is the right one, the first
    // goes off with its handler already connected; on_display_toggled ignores a button that is not
    // active, so no display change is made here.
    gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (radio), state == host->display);
    g_signal_connect (radio, "toggled", G_CALLBACK (on_display_toggled), host);
    gtk_box_pack_start (GTK_BOX (display), radio, FALSE, FALSE, 0);
  }
  gtk_box_pack_start (GTK_BOX (box), display, FALSE, FALSE, 0);

  const Button applet[] = {
      {"Applet settings", control_show_settings},
  };
  gtk_box_pack_start (GTK_BOX (box), button_row (host, applet, G_N_ELEMENTS (applet)), FALSE,
                      FALSE, 0);

  host->network_toggle = gtk_check_button_new_with_label ("Network up");
  gtk_toggle_button_set_active (GTK_TOGGLE_BUTTON (host->network_toggle), host->online);
  g_signal_connect (host->network_toggle, "toggled", G_CALLBACK (on_network_toggled), host);
  gtk_box_pack_start (GTK_BOX (box), host->network_toggle, FALSE, FALSE, 0);

  GtkWidget *keys = gtk_label_new (nullptr);
  // The escaping is needed because the list contains < and >, which would otherwise be read as
  // markup. The fixed-width font keeps its columns aligned.
  gchar *markup = g_markup_printf_escaped ("<tt>%s</tt>", KEYS_HELP);
  gtk_label_set_markup (GTK_LABEL (keys), markup);
  g_free (markup);
  gtk_misc_set_alignment (GTK_MISC (keys), 0, 0);
  gtk_box_pack_start (GTK_BOX (box), keys, FALSE, FALSE, 0);

  host->controls = window;
  // Fills the label that was created empty, and starts the one-second tick if the demo player is
  // already playing.
  update_track_label (host);
}

} // namespace home
