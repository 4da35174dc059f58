/* A media player of the tests' own on the session bus: the MPRIS2 object
 * /org/mpris/MediaPlayer2 under org.mpris.MediaPlayer2.<name>, on a bus
 * connection of its own, so that it comes and goes like a process. Its
 * methods (Play, Pause, Seek and the others) and the setters below change
 * it alike; each change is announced with PropertiesChanged (and a seek
 * with Seeked) unless the player is made silent. Runs on the default main
 * context. */
#ifndef MPRIS_TEST_FAKE_PLAYER_H
#define MPRIS_TEST_FAKE_PLAYER_H

#include <string>
#include <vector>

#include <gio/gio.h>

namespace mpris_test {

struct FakeTrack {
  std::string trackid; /* empty: no mpris:trackid */
  std::string title;   /* empty: no xesam:title */
  std::vector<std::string> artists; /* empty: no xesam:artist */
  std::string album;   /* empty: no xesam:album */
  gint64 length_us = -1; /* below 0: no mpris:length */
};

class FakePlayer {
public:
  /* Owns org.mpris.MediaPlayer2.<name> on a new connection to the session
   * bus; ok() tells whether it does. */
  explicit FakePlayer (const std::string &name, bool signals = true);
  ~FakePlayer ();
  FakePlayer (const FakePlayer &) = delete;
  FakePlayer &operator= (const FakePlayer &) = delete;

  bool ok () const { return connection_ != nullptr; }
  const std::string &bus_name () const { return bus_name_; }

  /* "Playing", "Paused" or "Stopped". Stopping goes back to 0. */
  void set_status (const std::string &status);
  /* Another track (Metadata), at position 0. */
  void set_track (const FakeTrack &track);
  /* Moves to position_us; a seek (Seeked) unless announce is false. */
  void seek_to (gint64 position_us, bool announce = true);
  /* Announces Position in PropertiesChanged, as some players do. */
  void announce_position ();
  /* While false the position does not run on its own (for exact answers). */
  void set_clock_runs (bool runs);
  gint64 position_us () const;
  const std::string &status () const { return status_; }

  /* The connection closes, as when the process ends. */
  void vanish ();

  /* Method calls and property reads so far, e.g. "Play", "Get Position",
   * "GetAll". */
  std::vector<std::string> calls;

private:
  static void on_method (GDBusConnection *, const gchar *, const gchar *, const gchar *,
                         const gchar *method, GVariant *parameters,
                         GDBusMethodInvocation *invocation, gpointer self);
  static GVariant *on_get (GDBusConnection *, const gchar *, const gchar *, const gchar *iface,
                           const gchar *property, GError **, gpointer self);
  GVariant *property (const gchar *iface, const gchar *name);
  GVariant *metadata () const;
  void changed (const std::vector<const char *> &names);
  void freeze ();

  std::string bus_name_;
  bool signals_;
  GDBusConnection *connection_ = nullptr;
  guint objects_[2] = {0, 0};
  std::string status_ = "Stopped";
  FakeTrack track_;
  bool clock_runs_ = true;
  gint64 base_us_ = 0;  /* the position when it last started running */
  gint64 since_us_ = 0; /* when that was (monotonic) */
};

} // namespace mpris_test

#endif
