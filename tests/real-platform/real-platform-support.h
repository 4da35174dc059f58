/* For the tests against the device's own media framework: tagged audio
 * files made for the test, the renderer's D-Bus wrapper as a process the
 * test starts and stops, and the renderer's own answers, waited for on the
 * main loop. Run inside tests/real-platform/with-real-platform. */
#ifndef REAL_PLATFORM_SUPPORT_H
#define REAL_PLATFORM_SUPPORT_H

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libmafw/mafw.h>

#include <csignal>
#include <string>
#include <vector>

#include "main-loop.h"

namespace real_platform {

/* The scratch folder of with-real-platform. */
inline std::string
work_dir ()
{
  const char *dir = g_getenv ("REAL_PLATFORM_WORK");
  return dir ? dir : g_get_tmp_dir ();
}

/* Runs argv, waiting for it; its output goes to the test's. */
inline bool
run (const std::vector<std::string> &argv)
{
  std::vector<const gchar *> args;
  for (const std::string &a : argv)
    args.push_back (a.c_str ());
  args.push_back (nullptr);
  GError *error = nullptr;
  gint status = 0;
  gboolean ok = g_spawn_sync (nullptr, const_cast<gchar **> (args.data ()), nullptr,
                              G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr, &status,
                              &error);
  if (!ok) {
    ADD_FAILURE () << argv[0] << ": " << error->message;
    g_error_free (error);
    return false;
  }
  if (!g_spawn_check_wait_status (status, &error)) {
    ADD_FAILURE () << argv[0] << ": " << error->message;
    g_error_free (error);
    return false;
  }
  return true;
}

/* A FLAC file of seconds of quiet tone, tagged with artist, title and
 * album, made with sox and flac; returns its path. */
inline std::string
make_tagged_flac (const std::string &name, int seconds, const std::string &artist,
                  const std::string &title, const std::string &album)
{
  std::string wav = work_dir () + "/" + name + ".wav";
  std::string flac = work_dir () + "/" + name + ".flac";
  if (!run ({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
             std::to_string (seconds), "sine", "440", "vol", "0.05"}))
    return "";
  if (!run ({"flac", "--silent", "--force", "-T", "ARTIST=" + artist, "-T", "TITLE=" + title,
             "-T", "ALBUM=" + album, "-o", flac, wav}))
    return "";
  g_unlink (wav.c_str ());
  return flac;
}

/* The framework's URI source's object id of a file. */
inline std::string
object_id_of_file (const std::string &path)
{
  gchar *uri = g_filename_to_uri (path.c_str (), nullptr, nullptr);
  std::string id = std::string ("urisource::") + uri;
  g_free (uri);
  return id;
}

/* mafw-dbus-wrapper running the GStreamer renderer plugin, its output in
 * the scratch folder. */
class RendererProcess {
public:
  ~RendererProcess () { stop (); }

  bool start ()
  {
    stop ();
    GSubprocessLauncher *launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDIN_PIPE);
    std::string log = work_dir () + "/renderer-" + std::to_string (++starts_) + ".log";
    g_subprocess_launcher_set_stdout_file_path (launcher, log.c_str ());
    g_subprocess_launcher_set_stderr_file_path (launcher, log.c_str ());
    GError *error = nullptr;
    process_ = g_subprocess_launcher_spawn (launcher, &error, "mafw-dbus-wrapper",
                                            "mafw-gst-renderer", nullptr);
    g_object_unref (launcher);
    if (!process_) {
      ADD_FAILURE () << "mafw-dbus-wrapper: " << error->message;
      g_error_free (error);
      return false;
    }
    return true;
  }

  void stop ()
  {
    if (!process_)
      return;
    g_subprocess_send_signal (process_, SIGTERM);
    g_subprocess_wait (process_, nullptr, nullptr);
    g_clear_object (&process_);
  }

private:
  GSubprocess *process_ = nullptr;
  int starts_ = 0;
};

/* The renderer's own word, asked and waited for. */
struct Asked {
  bool done = false;
  gint position = -1;
  std::string error;
};

inline void
on_position (MafwRenderer *, gint position, gpointer data, const GError *error)
{
  auto *a = static_cast<Asked *> (data);
  a->done = true;
  a->position = position;
  a->error = error ? error->message : "";
}

inline void
on_done (MafwRenderer *, gpointer data, const GError *error)
{
  auto *a = static_cast<Asked *> (data);
  a->done = true;
  a->error = error ? error->message : "";
}

/* The renderer's position, or -1 when it gave none (stopped). */
inline gint
renderer_position (MafwRenderer *renderer)
{
  Asked a;
  mafw_renderer_get_position (renderer, on_position, &a);
  EXPECT_TRUE (cantilo_test::run_main_loop_until ([&] { return a.done; }, 10000));
  return a.error.empty () ? a.position : -1;
}

/* Waits for the renderer to accept a playback command. */
inline bool
wait_done (Asked &a)
{
  if (!cantilo_test::run_main_loop_until ([&] { return a.done; }, 10000))
    return false;
  EXPECT_EQ (a.error, "");
  return a.error.empty ();
}

} // namespace real_platform

#endif
