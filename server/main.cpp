/* cantilo-service: its options, the subcommands and the serving run.
 *
 * The lyrics and ad service that the applet asks, on a local library of
 * lyric files and a folder of ads. */
#include <glib-unix.h>
#include <gio/gio.h>
#include <glib.h>
#include <locale.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cantilo-gutils.h"
#include "catalogue-backend.h"
#include "catalogue.h"
#include "commands.h"
#include "service.h"

namespace {

/* How long a stop waits for the requests already read to be answered. */
constexpr gint64 kDrainMs = 5000;

/* Set when the service is asked to stop: the folders' reading stops at
 * the next file. Set by a plain signal handler until the main loop takes
 * the signals over. */
std::atomic<bool> stop_requested{false};
static_assert (std::atomic<bool>::is_always_lock_free, "set in a signal handler");

extern "C" void
request_stop (int)
{
  stop_requested.store (true);
}

/* SIGINT and SIGTERM from the start on, so that a stop during the first
 * reading of the folders, before there is a main loop, ends the service
 * as cleanly as a later one. */
void
take_stop_signals ()
{
  struct sigaction action = {};
  action.sa_handler = request_stop;
  sigemptyset (&action.sa_mask);
  sigaction (SIGINT, &action, nullptr);
  sigaction (SIGTERM, &action, nullptr);
}

gboolean
quit_loop (gpointer loop)
{
  stop_requested.store (true);
  g_main_loop_quit (static_cast<GMainLoop *> (loop));
  return G_SOURCE_REMOVE;
}

/* The log on standard output. Lines are gathered and written together a
 * few milliseconds after the first of them, so that a busy service does not
 * make one write for every request; each write holds whole lines, and
 * whatever is gathered is written before the program ends. An idle log
 * sleeps. */
class LogWriter {
public:
  LogWriter () : flusher_ ([this] { run (); }) {}
  ~LogWriter () { close (); }

  void line (const std::string &text)
  {
    gint64 now_us = g_get_real_time ();
    std::lock_guard<std::mutex> lock (mutex_);
    gint64 second = now_us / G_USEC_PER_SEC;
    if (second != stamp_second_) {
      GDateTime *now = g_date_time_new_from_unix_local (second);
      cantilo::GCharPtr stamp (g_date_time_format (now, "%H:%M:%S"));
      g_date_time_unref (now);
      stamp_ = stamp.get ();
      stamp_second_ = second;
    }
    bool was_empty = pending_.empty ();
    pending_ += stamp_;
    pending_ += ' ';
    pending_ += text;
    pending_ += '\n';
    if (was_empty)
      wake_.notify_one ();
  }

  /* Writes what is left and stops the writing thread. */
  void close ()
  {
    {
      std::lock_guard<std::mutex> lock (mutex_);
      if (closed_)
        return;
      closed_ = true;
    }
    wake_.notify_one ();
    flusher_.join ();
  }

private:
  static constexpr auto kGather = std::chrono::milliseconds (3);

  void run ()
  {
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;) {
      wake_.wait (lock, [this] { return closed_ || !pending_.empty (); });
      if (!closed_) {
        lock.unlock ();
        std::this_thread::sleep_for (kGather);
        lock.lock ();
      }
      std::string text;
      text.swap (pending_);
      bool done = closed_;
      lock.unlock ();
      fwrite (text.data (), 1, text.size (), stdout);
      fflush (stdout);
      lock.lock ();
      if (done && pending_.empty ())
        return;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string pending_;
  std::string stamp_;
  gint64 stamp_second_ = -1;
  bool closed_ = false;
  std::thread flusher_;
};

LogWriter *the_log;

void
log_line (const std::string &line)
{
  the_log->line (line);
}

/* "Usage: cantilo-service [--port PORT] ..." from the options themselves. */
std::string
usage_line (const GOptionEntry *entries)
{
  std::string line = "Usage: cantilo-service";
  for (const GOptionEntry *e = entries; e->long_name; e++) {
    if (e->flags & G_OPTION_FLAG_HIDDEN)
      continue;
    line += std::string (" [--") + e->long_name;
    if (e->arg != G_OPTION_ARG_NONE && e->arg_description)
      line += std::string (" ") + e->arg_description;
    line += "]";
  }
  return line;
}

/* A folder option: empty for none, otherwise an existing folder. */
bool
folder_usable (const char *option, const char *path)
{
  if (!*path || g_file_test (path, G_FILE_TEST_IS_DIR))
    return true;
  fprintf (stderr, "cantilo-service: --%s: %s \"%s\"\n", option,
           g_file_test (path, G_FILE_TEST_EXISTS) ? "not a folder:" : "no such folder:", path);
  return false;
}

/* Every connection takes a descriptor: allow as many as the system lets
 * this process have. */
void
raise_descriptor_limit ()
{
  struct rlimit limit;
  if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit (RLIMIT_NOFILE, &limit);
  }
}

/* What the parse of the command line fills in; owned here, whichever way
 * the program ends. */
struct RawOptions {
  gint port = 8642;
  gint quit_after = 0;
  gint upstream_misses = 24, upstream_connections = 4;
  gboolean help = FALSE, version = FALSE, read_only = FALSE;
  gchar *bind = nullptr, *ads = nullptr, *catalogue = nullptr, *counts = nullptr;
  gchar *upstream = nullptr;
  gchar **library = nullptr, **music = nullptr;

  RawOptions () = default;
  RawOptions (const RawOptions &) = delete;
  RawOptions &operator= (const RawOptions &) = delete;
  ~RawOptions ()
  {
    g_free (bind);
    g_free (ads);
    g_free (catalogue);
    g_free (counts);
    g_free (upstream);
    g_strfreev (library);
    g_strfreev (music);
  }
};

/* What the program is asked to serve. */
struct Options {
  gint port = 8642;
  gint quit_after = 0;
  std::string bind = "127.0.0.1";
  cantilo::server::ServiceStore store;
};

/* The exit status that says the program goes on. */
constexpr int kGoOn = -1;

constexpr const char kSummary[] =
    "Answers the applet's lyrics and ad queries from a folder of lyric files and a\n"
    "folder of ads, and serves the ad pictures, the tracking pixels (counted at\n"
    "/status/pixels) and the community page /wiki/community-maemo. The songs are\n"
    "kept in a catalogue that the folders feed while they are watched.\n"
    "\n"
    "  cantilo-service import [--catalogue FILE] DIR...  reads folders into the\n"
    "                                                     catalogue without serving\n"
    "  cantilo-service check [--catalogue FILE]           reports its songs, versions\n"
    "                                                     and problems\n"
    "  cantilo-service import-lrclib [--catalogue FILE] DATABASE\n"
    "                                                     reads a lyrics database of\n"
    "                                                     the LRCLIB kind into it\n"
    "  cantilo-service counts FILE...                     sums the counts files of\n"
    "                                                     several services";

/* The serving options, filling in raw; the last entry ends the table. */
std::vector<GOptionEntry>
option_entries (RawOptions *raw)
{
  return {
      {"port", 'p', 0, G_OPTION_ARG_INT, &raw->port,
       "Port to listen on, 0 for any free one (8642)", "PORT"},
      {"bind", 'b', 0, G_OPTION_ARG_STRING, &raw->bind,
       "IP address to listen on (127.0.0.1, this machine only)", "ADDRESS"},
      {"library", 'l', 0, G_OPTION_ARG_FILENAME_ARRAY, &raw->library,
       "Folder of .lrc and .txt lyric files, may be given more than once (the sample library)",
       "DIR"},
      {"music", 'm', 0, G_OPTION_ARG_FILENAME_ARRAY, &raw->music,
       "Folder of music files whose lyrics are inside them or in an .lrc or .txt file of the "
       "same name beside them, may be given more than once",
       "DIR"},
      {"catalogue", 'c', 0, G_OPTION_ARG_FILENAME, &raw->catalogue,
       "The catalogue file (cantilo/catalogue.sqlite3 in the user's data folder); empty for "
       "one of its own, removed when it stops",
       "FILE"},
      {"read-only", 'r', 0, G_OPTION_ARG_NONE, &raw->read_only,
       "Serve the catalogue as it is, opened read-only: no folders feed it and no counts are "
       "written to it (one of several services behind a proxy)",
       nullptr},
      {"counts", 0, 0, G_OPTION_ARG_FILENAME, &raw->counts,
       "Count the tracking pixels into this counts file of the service's own instead of the "
       "catalogue",
       "FILE"},
      {"ads", 'a', 0, G_OPTION_ARG_FILENAME, &raw->ads,
       "Folder of .ad files and their pictures (the sample ads)", "DIR"},
      {"upstream", 0, 0, G_OPTION_ARG_STRING, &raw->upstream,
       "Ask this online lyrics database of the LRCLIB kind (http:// or https://) for the songs "
       "the catalogue lacks, and keep what it answers (none: nothing is asked online)",
       "URL"},
      {"upstream-misses", 0, 0, G_OPTION_ARG_INT, &raw->upstream_misses,
       "Hours a song the upstream does not know is not asked again (24; 0: asked every time)",
       "HOURS"},
      {"upstream-connections", 0, 0, G_OPTION_ARG_INT, &raw->upstream_connections,
       "Requests to the upstream under way at once (4)", "N"},
      {"quit-after", 'q', 0, G_OPTION_ARG_INT, &raw->quit_after,
       "Stop after this many seconds (0: run until interrupted)", "SECONDS"},
      {"help", 'h', 0, G_OPTION_ARG_NONE, &raw->help, "Show this help", nullptr},
      {"version", 0, 0, G_OPTION_ARG_NONE, &raw->version, "Print the version and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
}

/* Parses the command line into raw, leaving in argv what no option took;
 * answers --help and --version. kGoOn, or the exit status. */
int
parse_command_line (int *argc, char ***argv, RawOptions *raw)
{
  std::vector<GOptionEntry> entries = option_entries (raw);
  GOptionContext *context = g_option_context_new ("- lyrics and ad service for the Cantilo applet");
  g_option_context_set_summary (context, kSummary);
  g_option_context_add_main_entries (context, entries.data (), nullptr);
  /* The help is our own, so that its first line sums the options up. */
  g_option_context_set_help_enabled (context, FALSE);
  cantilo::GErrorOut err;
  gboolean parsed = g_option_context_parse (context, argc, argv, err.out ());
  if (parsed && raw->help) {
    cantilo::GCharPtr text (g_option_context_get_help (context, TRUE, nullptr));
    const char *rest = strstr (text.get (), "\n\n");
    printf ("%s%s", usage_line (entries.data ()).c_str (), rest ? rest : "\n");
    g_option_context_free (context);
    return 0;
  }
  g_option_context_free (context);
  if (!parsed) {
    fprintf (stderr, "cantilo-service: %s (see --help)\n", err.get ()->message);
    return 2;
  }
  if (raw->version) {
    printf ("cantilo-service %s\n", CANTILO_VERSION);
    return 0;
  }
  return kGoOn;
}

/* The online database to ask, as raw names it. kGoOn, or 2 for a bad
 * option. */
int
upstream_from (const RawOptions &raw, cantilo::server::UpstreamSettings *upstream)
{
  if (raw.upstream && *raw.upstream) {
    std::string why;
    if (!cantilo::server::upstream_url_usable (raw.upstream, &why)) {
      fprintf (stderr, "cantilo-service: --upstream: %s (see --help)\n", why.c_str ());
      return 2;
    }
    upstream->url = raw.upstream;
  }
  if (raw.upstream_misses < 0 || raw.upstream_misses > 8760) {
    fprintf (stderr, "cantilo-service: --upstream-misses must be 0 to 8760 hours\n");
    return 2;
  }
  if (raw.upstream_connections < 1 || raw.upstream_connections > 32) {
    fprintf (stderr, "cantilo-service: --upstream-connections must be 1 to 32\n");
    return 2;
  }
  upstream->miss_ttl_s = static_cast<gint64> (raw.upstream_misses) * 3600;
  upstream->connections = static_cast<size_t> (raw.upstream_connections);
  return kGoOn;
}

/* The folders and files to serve from, as raw names them: the sample
 * library when no folder is named. kGoOn, or 2 for options that do not
 * go together. */
int
store_from (const RawOptions &raw, cantilo::server::ServiceStore *store)
{
  store->read_only = raw.read_only;
  if (raw.counts)
    store->counts = raw.counts;
  if (int status = upstream_from (raw, &store->upstream); status != kGoOn)
    return status;
  for (gchar **m = raw.music; m && *m; m++)
    if (**m)
      store->music.push_back (*m);
  if (raw.read_only && (raw.library || !store->music.empty ())) {
    fprintf (stderr, "cantilo-service: --read-only serves the catalogue as it is; no --library "
                     "or --music can feed it (see --help)\n");
    return 2;
  }
  if (raw.read_only) {
    /* No folder feeds it. */
  } else if (raw.library) {
    for (gchar **l = raw.library; *l; l++)
      if (**l)
        store->libraries.push_back (*l);
  } else {
    store->libraries.push_back (CANTILO_SERVICE_SAMPLE_DIR "/library");
  }
  store->catalogue = raw.catalogue ? raw.catalogue : cantilo::server::Catalogue::default_path ();
  if (raw.read_only && store->catalogue.empty ()) {
    fprintf (stderr, "cantilo-service: --read-only needs a catalogue to serve (--catalogue FILE)\n");
    return 2;
  }
  store->ads = raw.ads ? raw.ads : CANTILO_SERVICE_SAMPLE_DIR "/ads";
  return kGoOn;
}

/* The options of a serving run, checked: 2 for bad options, 1 for a folder
 * that cannot be served, kGoOn otherwise. */
int
read_options (int argc, char **argv, Options *out)
{
  RawOptions raw;
  int status = parse_command_line (&argc, &argv, &raw);
  if (status == kGoOn)
    status = store_from (raw, &out->store);
  if (status != kGoOn)
    return status;
  if (argc > 1) {
    fprintf (stderr, "cantilo-service: unexpected argument \"%s\" (see --help)\n", argv[1]);
    return 2;
  }
  if (raw.port < 0 || raw.port > 65535) {
    fprintf (stderr, "cantilo-service: --port must be 0 to 65535\n");
    return 2;
  }
  if (raw.quit_after < 0 || raw.quit_after > 4000000) {
    fprintf (stderr, "cantilo-service: --quit-after must be 0 to 4000000 seconds\n");
    return 2;
  }
  out->port = raw.port;
  out->quit_after = raw.quit_after;
  if (raw.bind)
    out->bind = raw.bind;

  for (const std::string &library : out->store.libraries)
    if (!folder_usable ("library", library.c_str ()))
      return 1;
  for (const std::string &music : out->store.music)
    if (!folder_usable ("music", music.c_str ()))
      return 1;
  if (!folder_usable ("ads", out->store.ads.c_str ()))
    return 1;
  return kGoOn;
}

/* Says so when address lets other machines in. */
void
note_reachable (const std::string &address)
{
  GInetAddress *bound = g_inet_address_new_from_string (address.c_str ());
  if (bound && !g_inet_address_get_is_loopback (bound))
    log_line ("note: listening on " + address + ", reachable from other machines");
  if (bound)
    g_object_unref (bound);
}

/* Runs the main loop until an interrupt, a stop, or quit_after seconds
 * (0: no end). */
void
run_until_stopped (gint quit_after)
{
  GMainLoop *loop = g_main_loop_new (nullptr, FALSE);
  g_unix_signal_add (SIGINT, quit_loop, loop);
  g_unix_signal_add (SIGTERM, quit_loop, loop);
  if (quit_after > 0)
    g_timeout_add (static_cast<guint> (quit_after) * 1000u, quit_loop, loop);
  /* A signal that came before the loop took them over was noted. */
  if (!stop_requested.load ())
    g_main_loop_run (loop);
  g_main_loop_unref (loop);
}

/* The serving run: listens, answers until stopped, and drains. The exit
 * status. */
int
serve (Options &options)
{
  raise_descriptor_limit ();
  take_stop_signals ();
  options.store.stop = &stop_requested;
  /* Made before the service and gone after it, so that every line the
   * service says, to its last, is written. */
  LogWriter log;
  the_log = &log;
  const cantilo::server::ServiceStore &store = options.store;
  cantilo::server::Service service (
      [&store] (cantilo::server::Service::Log report) {
        return cantilo::server::catalogue_backend (store, std::move (report));
      },
      log_line);
  std::string error;
  if (!service.prepare (&error)) {
    fprintf (stderr, "cantilo-service: %s\n", error.c_str ());
    return 1;
  }
  if (stop_requested.load ()) {
    log_line ("stopped");
    return 0;
  }
  if (!service.listen (options.bind, static_cast<guint16> (options.port), &error)) {
    fprintf (stderr, "cantilo-service: cannot listen on %s port %d: %s\n",
             options.bind.c_str (), options.port, error.c_str ());
    return 1;
  }
  gint64 songs = service.song_count ();
  log_line ("listening on " + service.base_url () + "/ with " +
            (songs < 0 ? std::string ("songs that cannot be counted")
                       : std::to_string (songs) + " songs") +
            " and " + std::to_string (service.ad_count ()) + " ads");
  note_reachable (options.bind);

  run_until_stopped (options.quit_after);
  /* Behind a proxy, a stop answers what it has read, and the proxy sends
   * what comes next to another service. */
  if (!service.drain (kDrainMs))
    log_line ("stopping with connections still open after " + std::to_string (kDrainMs / 1000) +
              " s");
  log_line ("stopped");
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  /* The user's language and character set, for the help texts of the
   * options; numbers keep their full stop, as the logs and figures are
   * read by programs too. */
  setlocale (LC_ALL, "");
  setlocale (LC_NUMERIC, "C");

  /* The catalogue's subcommands take their own options. */
  if (argc > 1 && cantilo::server::is_command (argv[1]))
    return cantilo::server::run_command (argc, argv);
  Options options;
  int status = read_options (argc, argv, &options);
  if (status != kGoOn)
    return status;
  return serve (options);
}
