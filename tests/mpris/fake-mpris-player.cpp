/* fake-mpris-player: the tests' MPRIS2 player as a process of its own, for
 * the end-to-end tests. It plays one track from the start and takes
 * commands on standard input, one a line: "play", "pause", "stop",
 * "seek SECONDS" (to that place, announced with Seeked), "calls" (prints
 * how often each method was called and each property read so far, one
 * "COUNT WHAT" a line, then "end") and "quit". It
 * prints "ready NAME" once it owns its bus name, and ends at the end of
 * its input. */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gio/gio.h>

#include "fake-player.h"

namespace {

struct App {
  mpris_test::FakePlayer *player;
  GMainLoop *loop;
  guint watch;
};

gboolean
on_input (GIOChannel *channel, GIOCondition, gpointer data)
{
  auto *app = static_cast<App *> (data);
  gchar *line = nullptr;
  GIOStatus status = g_io_channel_read_line (channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN)
    return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL || !line) {
    g_free (line);
    g_main_loop_quit (app->loop);
    app->watch = 0;
    return G_SOURCE_REMOVE;
  }
  gchar **words = g_strsplit (g_strstrip (line), " ", 2);
  std::string command = words[0] ? words[0] : "";
  if (command == "play")
    app->player->set_status ("Playing");
  else if (command == "pause")
    app->player->set_status ("Paused");
  else if (command == "stop")
    app->player->set_status ("Stopped");
  else if (command == "seek" && words[1])
    app->player->seek_to (gint64 (g_ascii_strtod (words[1], nullptr) * G_USEC_PER_SEC));
  else if (command == "calls") {
    std::map<std::string, int> counts;
    for (const std::string &c : app->player->calls)
      counts[c]++;
    for (const auto &entry : counts)
      std::printf ("%d %s\n", entry.second, entry.first.c_str ());
    std::printf ("end\n");
    std::fflush (stdout);
  } else if (command == "quit")
    g_main_loop_quit (app->loop);
  else if (!command.empty ())
    std::fprintf (stderr, "fake-mpris-player: unknown command '%s'\n", command.c_str ());
  g_strfreev (words);
  g_free (line);
  return G_SOURCE_CONTINUE;
}

} // namespace

int
main (int argc, char **argv)
{
  gchar *name = nullptr, *artist = nullptr, *title = nullptr, *album = nullptr;
  gchar *trackid = nullptr;
  gint length = -1;
  gboolean paused = FALSE;
  const GOptionEntry entries[] = {
      {"name", 0, 0, G_OPTION_ARG_STRING, &name, "org.mpris.MediaPlayer2.NAME", "NAME"},
      {"artist", 0, 0, G_OPTION_ARG_STRING, &artist, "The track's artist", "TEXT"},
      {"title", 0, 0, G_OPTION_ARG_STRING, &title, "The track's title", "TEXT"},
      {"album", 0, 0, G_OPTION_ARG_STRING, &album, "The track's album", "TEXT"},
      {"trackid", 0, 0, G_OPTION_ARG_STRING, &trackid, "The track's mpris:trackid", "PATH"},
      {"length", 0, 0, G_OPTION_ARG_INT, &length, "The track's length in seconds", "SECONDS"},
      {"paused", 0, 0, G_OPTION_ARG_NONE, &paused, "Start paused", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new ("- an MPRIS2 player for the tests");
  g_option_context_add_main_entries (context, entries, nullptr);
  GError *error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error) || !name) {
    std::fprintf (stderr, "fake-mpris-player: %s\n", error ? error->message : "--name is needed");
    return 2;
  }
  g_option_context_free (context);

  mpris_test::FakePlayer player (name);
  if (!player.ok ()) {
    std::fprintf (stderr, "fake-mpris-player: cannot own %s\n", player.bus_name ().c_str ());
    return 1;
  }
  mpris_test::FakeTrack track;
  track.trackid = trackid ? trackid : "";
  track.title = title ? title : "";
  if (artist)
    track.artists.push_back (artist);
  track.album = album ? album : "";
  track.length_us = length >= 0 ? gint64 (length) * G_USEC_PER_SEC : -1;
  player.set_track (track);
  player.set_status (paused ? "Paused" : "Playing");
  std::printf ("ready %s\n", player.bus_name ().c_str ());
  std::fflush (stdout);

  App app{&player, g_main_loop_new (nullptr, FALSE), 0};
  GIOChannel *input = g_io_channel_unix_new (0);
  app.watch = g_io_add_watch (input, GIOCondition (G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &app);
  g_main_loop_run (app.loop);
  if (app.watch)
    g_source_remove (app.watch);
  g_io_channel_unref (input);
  g_main_loop_unref (app.loop);
  g_free (name);
  g_free (artist);
  g_free (title);
  g_free (album);
  g_free (trackid);
  return 0;
}
