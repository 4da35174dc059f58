/* A media player of the tests' own on the session bus: the MPRIS2 object
 * /org/mpris/MediaPlayer2 under org.mpris.MediaPlayer2.<name>, on a bus
 * connection of its own, so that it comes and goes like a process. Its
 * methods (Play, Pause, Seek and the others) and the setters below change
 * it alike; each change is announced with PropertiesChanged (and a seek
 * with Seeked) unless the player is made silent. A Behaviour makes it act
 * like one of the players seen in the wild. Runs on the default main
 * context; its own clock is GLib's monotonic clock, or a manual one. */
#ifndef MPRIS_TEST_FAKE_PLAYER_H
#define MPRIS_TEST_FAKE_PLAYER_H

#include <functional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <mafw-demo.h>

namespace mpris_test {

struct FakeTrack {
  std::string trackid; /* empty: no mpris:trackid */
  std::string title;   /* empty: no xesam:title */
  std::vector<std::string> artists; /* empty: no xesam:artist */
  std::string album;   /* empty: no xesam:album */
  gint64 length_us = -1; /* below 0: no mpris:length */
};

/* Ways real players differ from the plain one. */
struct Behaviour {
  const char *what = "plain";
  /* After a seek, Position keeps to the old place this long (Seeked
   * carries the new one at once). */
  gint64 seek_lag_us = 0;
  /* Position (read or announced) in whole seconds. */
  bool whole_seconds = false;
  /* When a track starts playing, the clock stands still this long. */
  gint64 stall_us = 0;
  /* Another track while playing passes through Stopped for this long
   * before the new track plays; below 0: it does not. */
  gint64 stop_between_us = -1;
  /* A new track's Metadata is announced without title or artist first
   * (a trackid that names no track) and in full this long after (also on
   * a Play after a Stop); below 0: at once. */
  gint64 metadata_late_us = -1;
  /* Also owns <name>.instance<pid> on a second connection, and says
   * everything on both. */
  bool two_names = false;
  /* mpris:trackid as a string instead of an object path. */
  bool string_trackid = false;
  /* Position moves on in steps of this much play, each the place the
   * track had then; 0: smoothly. */
  gint64 step_us = 0;
  /* Position this much ahead of where the track is. */
  gint64 ahead_us = 0;
  /* Reading Position fails. */
  bool position_fails = false;
  /* Rate, at which its clock runs. */
  double rate = 1.0;
  /* Another track while playing is announced (Metadata) this long after
   * it starts playing. */
  gint64 track_signal_lag_us = 0;
  /* Another rate while playing moves the track on at once by this much
   * (the sound it had made ready at the old rate dropped), with no
   * Seeked. */
  gint64 rate_skip_us = 0;
};

class FakePlayer {
public:
  /* Owns org.mpris.MediaPlayer2.<name> on a new connection to the session
   * bus; ok() tells whether it does. clock, when given, must outlive the
   * player. */
  explicit FakePlayer (const std::string &name, bool signals = true,
                       const Behaviour &behaviour = Behaviour (),
                       MafwDemoClock *clock = nullptr);
  ~FakePlayer ();
  FakePlayer (const FakePlayer &) = delete;
  FakePlayer &operator= (const FakePlayer &) = delete;

  bool ok () const { return connections_[0] != nullptr; }
  const std::string &bus_name () const { return bus_name_; }

  /* "Playing", "Paused" or "Stopped". Stopping goes back to 0. */
  void set_status (const std::string &status);
  /* Another track (Metadata), at position 0. */
  void set_track (const FakeTrack &track);
  /* Moves to position_us; a seek (Seeked) unless announce is false. */
  void seek_to (gint64 position_us, bool announce = true);
  /* Announces Position in PropertiesChanged, as some players do. */
  void announce_position ();
  /* Plays on at another rate from now, announced in PropertiesChanged. */
  void set_rate (double rate);
  /* While false the position does not run on its own (for exact answers). */
  void set_clock_runs (bool runs);
  /* Where the track really is, on the player's clock. */
  gint64 position_us () const;
  const std::string &status () const { return status_; }

  /* The connections close, as when the process ends. */
  void vanish ();

  /* Method calls and property reads so far, e.g. "Play", "read Position",
   * "GetAll". */
  std::vector<std::string> calls;

private:
  static void on_method (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                         const gchar *method, GVariant *parameters,
                         GDBusMethodInvocation *invocation, gpointer self);
  static GVariant *on_get (GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                           const gchar *property, GError **, gpointer self);
  bool own (int index, const std::string &name);
  GVariant *property (const gchar *iface, const gchar *name);
  GVariant *metadata () const;
  gint64 now_us () const;
  gint64 reported_position_us () const;
  void changed (const std::vector<const char *> &names);
  void emit (const char *iface, const char *signal, GVariant *parameters);
  void freeze ();
  void start_running ();
  void later (gint64 us, std::function<void ()> action);

  std::string bus_name_;
  bool signals_;
  Behaviour behaviour_;
  MafwDemoClock *clock_;
  GDBusConnection *connections_[2] = {nullptr, nullptr};
  guint objects_[2][2] = {{0, 0}, {0, 0}};
  std::string status_ = "Stopped";
  FakeTrack track_;
  bool clock_runs_ = true;
  bool metadata_hidden_ = false;
  gint64 base_us_ = 0;  /* the position when it last started running */
  gint64 since_us_ = 0; /* when that was; later than now while it stalls */
  gint64 stale_until_us_ = -1, stale_base_us_ = 0, stale_since_us_ = 0;
  struct Later;
  std::vector<Later *> pending_; /* actions of later () not yet run */
};

} // namespace mpris_test

#endif
