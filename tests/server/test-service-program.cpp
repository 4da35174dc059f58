/* The cantilo-service program: its options, and the sample folders served
 * on a free loopback port and asked by the module for every song of the
 * sample playlist, then stopped with SIGTERM. */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "audio-fixtures.h"
#include "cantilo-agent.h"
#include "meta-data.h"
#include "service-http-client.h"
#include "service-test-folder.h"
#include "settings.h"

namespace {

// exit_status stays -1 when the program could not be started or was ended by a signal, so a check
// for 0, 1 or 2 passes only after a real exit.
struct ProgramRun {
  int exit_status = -1;
  std::string out, err;
};

/* Runs the program with args to its end and returns what it printed.
 * Unless args name one, the service gets a throw-away catalogue of its
 * own, never the user's. */
ProgramRun
run_program (const std::vector<std::string> &args)
{
  // argv only points into the strings of args, so args must stay unchanged until the program has
  // been started.
  std::vector<const char *> argv = {CANTILO_SERVICE_PROGRAM};
  bool named = false;
  for (const std::string &a : args) {
    argv.push_back (a.c_str ());
    // rfind with position 0 is a starts-with test: "--catalogue=/x" matches, "--counts=/x" does
    // not. The subcommand words must match a whole argument.
    named = named || a.rfind ("--catalogue", 0) == 0 || a == "import" || a == "check" ||
            a == "import-lrclib" || a == "counts";
  }
  if (!named)
    argv.push_back ("--catalogue=");
  // g_subprocess_newv finds the end of the arguments by this null pointer.
  argv.push_back (nullptr);
  ProgramRun run;
  GSubprocess *child = g_subprocess_newv (argv.data (),
                                          static_cast<GSubprocessFlags> (
                                              G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                              G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                          nullptr);
  if (!child)
    return run;
  gchar *out = nullptr, *err = nullptr;
  // Reads both pipes side by side until they end and waits for the program. Reading one to its end
  // before the other could hang on a program that had filled the second pipe.
  g_subprocess_communicate_utf8 (child, nullptr, nullptr, &out, &err, nullptr);
  // out or err can still be null, for instance when the output is not valid UTF-8, and a
  // std::string must not be built from a null pointer.
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free (out);
  g_free (err);
  // GLib allows the exit status to be asked for only after a normal exit; a program ended by a
  // signal keeps the -1.
  if (g_subprocess_get_if_exited (child))
    run.exit_status = g_subprocess_get_exit_status (child);
  g_object_unref (child);
  return run;
}

// Collects bytes until the stream ends or fails. On a program's output the end comes only when the
// program closes it, so callers send SIGTERM first or this would block.
std::string
read_all (GInputStream *in)
{
  std::string out;
  char buf[4096];
  gssize n;
  while ((n = g_input_stream_read (in, buf, sizeof buf, nullptr, nullptr)) > 0)
    out.append (buf, static_cast<size_t> (n));
  return out;
}

/* The bytes of the file at path, "<missing>" when there is none. */
std::string
read_file (const std::string &path)
{
  gchar *bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &bytes, &length, nullptr))
    return "<missing>";
  // The length is passed because a catalogue is binary: built from the pointer alone, the string
  // would stop at the first zero byte and a comparison would miss what follows.
  std::string out (bytes, length);
  g_free (bytes);
  return out;
}

// One row of playlist.tsv, its fields in the order of the columns. The duration is in whole
// seconds, while the times of song lines are in milliseconds.
struct PlaylistRow {
  std::string artist, title, album;
  int duration_s;
};

// Gives an empty list when the file cannot be read; the caller notices because it insists on five
// rows.
std::vector<PlaylistRow>
sample_playlist ()
{
  gchar *text = nullptr;
  if (!g_file_get_contents (CANTILO_SERVICE_SAMPLE_DIR "/playlist.tsv", &text, nullptr, nullptr))
    return {};
  // The stream takes its own copy of the text, so the buffer can be freed at once.
  std::istringstream in (text);
  g_free (text);
  std::vector<PlaylistRow> rows;
  std::string line;
  std::getline (in, line); /* the column names */
  while (std::getline (in, line)) {
    gchar **f = g_strsplit (line.c_str (), "\t", -1);
    // A row without exactly four fields is skipped. That covers a blank line, which g_strsplit
    // turns into no fields at all.
    if (g_strv_length (f) == 4)
      rows.push_back ({f[0], f[1], f[2], atoi (f[3])});
    g_strfreev (f);
  }
  return rows;
}

} // namespace

TEST (ServiceProgram, ExplainsItsOptionsAndRefusesBadOnes)
{
  ProgramRun help = run_program ({"--help"});
  EXPECT_EQ (help.exit_status, 0);
  /* The first line sums the options up. */
  EXPECT_EQ (help.out.substr (0, help.out.find ('\n')),
             "Usage: cantilo-service [--port PORT] [--bind ADDRESS] [--library DIR] "
             "[--music DIR] [--catalogue FILE] [--read-only] [--counts FILE] [--ads DIR] "
             "[--upstream URL] [--upstream-misses HOURS] [--upstream-connections N] "
             "[--quit-after SECONDS] [--help] [--version]");
  // GLib's own usage line would hold "[OPTION" followed by an ellipsis. Looking for the part
  // before the ellipsis finds it in whatever character set it was printed.
  EXPECT_EQ (help.out.find ("[OPTION"), std::string::npos) << help.out;
  for (const char *option : {"--port=PORT", "--bind=ADDRESS", "--library=DIR", "--ads=DIR",
                             "--catalogue=FILE",
                             "--quit-after=SECONDS", "/status/pixels", "/wiki/community-maemo",
                             "cantilo-service import", "cantilo-service check",
                             "--read-only", "--counts=FILE", "cantilo-service import-lrclib",
                             "cantilo-service counts FILE...", "--upstream=URL",
                             "--upstream-misses=HOURS", "--upstream-connections=N"})
    EXPECT_NE (help.out.find (option), std::string::npos) << option << "\n" << help.out;

  // Status 2 stands for a command line refused as such, status 1 for one that is well formed but
  // names something that cannot be used, such as a missing folder. Each status 1 case also asks
  // for port 0, so a fixed port already in use cannot be what made it fail.
  const struct {
    std::vector<std::string> args;
    int exit_status;
    const char *says;
  } cases[] = {
      {{"--port=x"}, 2, "for --port (see --help)"},
      {{"--port=70000"}, 2, "--port must be 0 to 65535"},
      {{"--quit-after=-1"}, 2, "--quit-after must be 0 to 4000000 seconds"},
      {{"--bind=localhost", "--port=0"}, 1, "not an IP address: localhost"},
      {{"extra"}, 2, "unexpected argument \"extra\""},
      {{"--library=/nonexistent/lyrics", "--port=0"}, 1,
       "--library: no such folder: \"/nonexistent/lyrics\""},
      {{"--ads=" CANTILO_SERVICE_SAMPLE_DIR "/playlist.tsv", "--port=0"}, 1,
       "--ads: not a folder: \"" CANTILO_SERVICE_SAMPLE_DIR "/playlist.tsv\""},
      {{"--read-only", "--library=" CANTILO_SERVICE_SAMPLE_DIR "/library"}, 2,
       "--read-only serves the catalogue as it is; no --library or --music can feed it"},
      {{"--music=/nonexistent/music", "--port=0"}, 1,
       "--music: no such folder: \"/nonexistent/music\""},
      {{"--read-only", "--catalogue="}, 2, "--read-only needs a catalogue to serve"},
      {{"--read-only", "--catalogue=/nonexistent/catalogue.sqlite3", "--port=0"}, 1,
       "/nonexistent/catalogue.sqlite3: No such file or directory"},
      {{"--upstream=ftp://lrclib.example"}, 2,
       "--upstream: the address must start with http:// or https://"},
      {{"--upstream=https://lrclib.example/api?x=1"}, 2,
       "--upstream: the address must have no query or fragment"},
      {{"--upstream-misses=-1"}, 2, "--upstream-misses must be 0 to 8760 hours"},
      {{"--upstream-connections=0"}, 2, "--upstream-connections must be 1 to 32"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE (c.args[0]);
    // run_program adds an empty --catalogue= to the cases that name none. The case of --read-only
    // with --library therefore has no catalogue either, and the complaint about the library is the
    // one expected.
    ProgramRun run = run_program (c.args);
    EXPECT_EQ (run.exit_status, c.exit_status);
    EXPECT_NE (run.err.find (c.says), std::string::npos) << run.err;
  }
}

TEST (ServiceProgram, StopsByItselfAfterQuitAfter)
{
  // With port 0 the system picks a free port, so the check below stops at the colon before the
  // number. The empty folder options are what make the counts 0 songs and 0 ads.
  ProgramRun run = run_program ({"--port=0", "--quit-after=1", "--library=", "--ads="});
  EXPECT_EQ (run.exit_status, 0) << run.err;
  EXPECT_NE (run.out.find (" listening on http://127.0.0.1:"), std::string::npos) << run.out;
  EXPECT_NE (run.out.find (" with 0 songs and 0 ads"), std::string::npos) << run.out;
  EXPECT_NE (run.out.find (" stopped\n"), std::string::npos) << run.out;
}

// The first line of output gives the port, the module is pointed at it and asks for songs and ads,
// and the output left after SIGTERM is then checked for the requests the module made.
TEST (ServiceProgram, ServesTheSamplePlaylistToTheModuleAndStopsOnSigterm)
{
  const char *argv[] = {CANTILO_SERVICE_PROGRAM,
                        "--port=0",
                        "--library=" CANTILO_SERVICE_SAMPLE_DIR "/library",
                        "--ads=" CANTILO_SERVICE_SAMPLE_DIR "/ads",
                        "--catalogue=",
                        nullptr};
  GSubprocess *child = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  ASSERT_NE (child, nullptr);
  // This stream reads ahead into its own buffer. The rest of the output must be read through it
  // too, since lines already buffered are no longer in the pipe.
  GDataInputStream *out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (child));
  // Blocks until the service has announced itself, so the requests below find it listening. The
  // result is null if the program ends without printing a line.
  gchar *first = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr);
  ASSERT_NE (first, nullptr);
  std::string listening = first;
  g_free (first);
  size_t at = listening.find ("listening on http://127.0.0.1:");
  ASSERT_NE (at, std::string::npos) << listening;
  EXPECT_NE (listening.find ("with 4 songs and 2 ads"), std::string::npos) << listening;
  std::string port = listening.substr (at + 30);
  port = port.substr (0, port.find ('/'));
  // Must come before the first request, which would otherwise go to whatever host the settings
  // held.
  ASSERT_TRUE (cantilo_settings_set_service_host (("127.0.0.1:" + port).c_str ()));

  CantiloAgent *agent = cantilo_agent_new ();
  cantilo_agent_init (agent, nullptr, "8181", nullptr, nullptr);
  std::vector<PlaylistRow> playlist = sample_playlist ();
  ASSERT_EQ (playlist.size (), 5u);
  std::vector<std::pair<size_t, bool>> found; /* lines and synced, per row */
  for (const PlaylistRow &row : playlist) {
    SCOPED_TRACE (row.title + " / " + row.album);
    MetaData *meta = meta_data_new ();
    meta_data_set (meta, row.album.c_str (), row.artist.c_str (), row.title.c_str (),
                   row.duration_s);
    // Starts as null for each row, so nothing of the previous song, already freed, can be taken
    // for this one's answer.
    CantiloSong *song = nullptr;
    EXPECT_EQ (cantilo_agent_get_lyrics_request (agent, meta, &song), CANTILO_AGENT_OK);
    auto lines = cantilo_test::song_lines (song);
    // A miss also returns CANTILO_AGENT_OK, so only the count of lines tells it from a hit. The
    // test of song guards against a null pointer.
    found.emplace_back (lines.size (), song && song->synced);
    if (row.album == "Night Ferry") {
      ASSERT_FALSE (lines.empty ());
      EXPECT_EQ (lines[0], std::make_pair (12400, std::string ("The ferry hums a low, slow tune")));
    }
    if (row.album == "Live at the Pier") {
      ASSERT_FALSE (lines.empty ());
      EXPECT_EQ (lines[0].first, 4750); /* its offset of +250 ms */
    }
    if (row.album == "Signal Box") {
      /* Its last line starts before the track ends: a whole song, shown. */
      ASSERT_FALSE (lines.empty ());
      // The duration is in seconds and line times are in milliseconds, hence the factor: a track
      // of 200 s allows a last line at 200000 at the latest.
      EXPECT_LE (lines.back ().first, row.duration_s * 1000);
      EXPECT_FALSE (song->fragment);
    }
    cantilo_song_free (song);
    meta_data_free (meta);
  }
  /* Synced, unsynced, synced, the live version, and a miss. */
  EXPECT_EQ (found, (std::vector<std::pair<size_t, bool>>{
                        {29, true}, {12, false}, {20, true}, {25, true}, {0, false}}));

  // The same request is made twice and must bring the text ad first and the image ad second. The
  // order holds because the service was just started and nobody else has asked it for ads.
  CantiloAd *ad = nullptr;
  EXPECT_EQ (cantilo_agent_get_ads_request (agent, nullptr, 296, 42, &ad), CANTILO_AGENT_OK);
  EXPECT_EQ (cantilo_ad_get_type (ad), CANTILO_AD_TYPE_TEXT);
  cantilo_ad_free (ad);
  // The old ad is freed, so the pointer is cleared before it is handed in again.
  ad = nullptr;
  EXPECT_EQ (cantilo_agent_get_ads_request (agent, nullptr, 296, 42, &ad), CANTILO_AGENT_OK);
  EXPECT_EQ (cantilo_ad_get_type (ad), CANTILO_AD_TYPE_IMAGE);
  cantilo_ad_free (ad);
  cantilo_agent_free (agent);

  g_subprocess_send_signal (child, SIGTERM);
  // Reading to the end before waiting matters: a service still writing to a full pipe could not
  // exit, and the wait would never return.
  std::string rest = read_all (G_INPUT_STREAM (out));
  ASSERT_TRUE (g_subprocess_wait (child, nullptr, nullptr));
  EXPECT_TRUE (g_subprocess_get_if_exited (child));
  // Status 0 after a normal exit shows that the service handled SIGTERM; left to its default
  // action, the signal would have ended it without an exit status.
  EXPECT_EQ (g_subprocess_get_exit_status (child), 0);
  EXPECT_NE (rest.find (" 127.0.0.1 GET /cantilo/services/getLyricXML_2 200 "), std::string::npos)
      << rest;
  // The picture was fetched by the module while it handled the image ad above; the test never asks
  // for it directly.
  EXPECT_NE (rest.find (" 127.0.0.1 GET /ads/images/lantern.png 200 "), std::string::npos) << rest;
  EXPECT_EQ (rest.substr (rest.size () - 8), "stopped\n") << rest;
  g_object_unref (out);
  g_object_unref (child);
}

// An import makes the catalogue and its bytes are kept. The service then runs on it read-only
// while pixels are counted, and at the end the counts must be in their own file and the
// catalogue's bytes the same as before.
TEST (ServiceProgram, AReadOnlyServiceLeavesItsCatalogueAsItIsAndCountsIntoItsOwnFile)
{
  cantilo_test::TestFolder folder;
  std::string catalogue = folder.path () + "/catalogue.sqlite3";
  std::string counts = folder.path () + "/counts.sqlite3";
  ProgramRun import = run_program (
      {"import", "--catalogue=" + catalogue, CANTILO_SERVICE_SAMPLE_DIR "/library"});
  ASSERT_EQ (import.exit_status, 0) << import.out << import.err;
  gchar *bytes = nullptr;
  gsize length = 0;
  ASSERT_TRUE (g_file_get_contents (catalogue.c_str (), &bytes, &length, nullptr));
  std::string before (bytes, length);
  g_free (bytes);

  // These strings have names because argv below holds pointers into them; temporaries would be
  // gone before the program is started.
  std::string catalogue_arg = "--catalogue=" + catalogue, counts_arg = "--counts=" + counts;
  const char *argv[] = {CANTILO_SERVICE_PROGRAM,
                        "--port=0",
                        "--read-only",
                        catalogue_arg.c_str (),
                        counts_arg.c_str (),
                        "--ads=" CANTILO_SERVICE_SAMPLE_DIR "/ads",
                        nullptr};
  GSubprocess *child = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
  ASSERT_NE (child, nullptr);
  GDataInputStream *out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (child));
  gchar *first = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr);
  ASSERT_NE (first, nullptr);
  std::string listening = first;
  g_free (first);
  EXPECT_NE (listening.find ("with 4 songs and 2 ads"), std::string::npos) << listening;
  size_t at = listening.find ("listening on http://127.0.0.1:");
  ASSERT_NE (at, std::string::npos) << listening;
  // Skips the same 30 characters as the test above; atoi stops at the first character that is no
  // digit, so "40123/" gives 40123.
  guint16 port = static_cast<guint16> (atoi (listening.c_str () + at + 30));

  auto get = [port] (const std::string &path) {
    return cantilo_test::raw_exchange (port, "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n");
  };
  std::string song =
      get ("/cantilo/services/getLyricXML_2?artist=Quiet+Engines&title=Last+Train+Home");
  EXPECT_NE (song.find ("<lyric "), std::string::npos) << song;
  // Three requests for one pixel must show as exactly 3, first in the running service and later in
  // the counts file.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ (cantilo_test::raw_status (get ("/pixel/lantern-tap")), 200);
  std::string status = get ("/status/pixels");
  EXPECT_NE (status.find ("lantern-tap 3\n"), std::string::npos) << status;

  g_subprocess_send_signal (child, SIGTERM);
  // The text is not needed, but it has to be drained so that the service can finish writing and
  // exit.
  read_all (G_INPUT_STREAM (out));
  ASSERT_TRUE (g_subprocess_wait (child, nullptr, nullptr));
  EXPECT_EQ (g_subprocess_get_exit_status (child), 0);
  g_object_unref (out);
  g_object_unref (child);

  // Run after the service has exited, so the number can only come from the file and not from the
  // service's memory.
  ProgramRun summed = run_program ({"counts", counts});
  EXPECT_EQ (summed.exit_status, 0) << summed.err;
  EXPECT_EQ (summed.out, "lantern-tap 3\n");
  ASSERT_TRUE (g_file_get_contents (catalogue.c_str (), &bytes, &length, nullptr));
  // Compared inside EXPECT_TRUE, so a difference prints the short message and not two whole binary
  // files.
  EXPECT_TRUE (std::string (bytes, length) == before) << "the catalogue was written to";
  g_free (bytes);
}

namespace {

/* The songs of the catalogue at path, as check counts them; -1 when it
 * cannot say. */
long
songs_in (const std::string &catalogue)
{
  ProgramRun check = run_program ({"check", "--catalogue=" + catalogue});
  size_t at = check.out.find ("songs: ");
  // "songs: " is 7 characters long and atol reads the digits after it: "songs: 10001" gives 10001.
  return at == std::string::npos ? -1 : atol (check.out.c_str () + at + 7);
}

/* The service on two library folders with the catalogue at catalogue,
 * its standard output read line by line; it ends by itself after a
 * minute. */
struct ServiceRun {
  // The argument strings need to live only until g_subprocess_newv returns. If the start fails,
  // child and out both stay null, which the destructor copes with.
  ServiceRun (const std::string &library, const std::string &other, const std::string &catalogue)
  {
    std::string library_arg = "--library=" + library, other_arg = "--library=" + other,
                catalogue_arg = "--catalogue=" + catalogue;
    const char *argv[] = {CANTILO_SERVICE_PROGRAM, "--port=0", library_arg.c_str (),
                          other_arg.c_str (), catalogue_arg.c_str (), "--ads=",
                          "--quit-after=60", nullptr};
    child = g_subprocess_newv (argv, G_SUBPROCESS_FLAGS_STDOUT_PIPE, nullptr);
    if (child)
      out = g_data_input_stream_new (g_subprocess_get_stdout_pipe (child));
  }
  ~ServiceRun ()
  {
    // The identifier is null once the process has ended and been noticed, as after stop(), and
    // then only the reference is dropped.
    if (child && !g_subprocess_get_identifier (child))
      g_object_unref (child);
    else if (child) {
      // Reached when a failed ASSERT leaves the test early. Killing and waiting here keeps the
      // service from running on in a folder that the test is about to remove.
      g_subprocess_force_exit (child);
      g_subprocess_wait (child, nullptr, nullptr);
      g_object_unref (child);
    }
    if (out)
      g_object_unref (out);
  }
  /* Reads lines up to the first that holds part; false at the end. */
  bool read_until (const std::string &part)
  {
    // Lines read here are used up and do not appear in what stop() returns. The wait for a line
    // has a bound, because the service quits after 60 seconds and the stream then ends.
    while (gchar *line = g_data_input_stream_read_line (out, nullptr, nullptr, nullptr)) {
      bool found = std::string (line).find (part) != std::string::npos;
      g_free (line);
      if (found)
        return true;
    }
    return false;
  }
  /* Stops it with SIGTERM; what it wrote from then on, and its exit status
   * (-1 when it did not exit by itself). */
  std::string stop (int *status)
  {
    g_subprocess_send_signal (child, SIGTERM);
    // Uses the same buffered stream as read_until, so lines that had already been read ahead are
    // included.
    std::string rest = read_all (G_INPUT_STREAM (out));
    g_subprocess_wait (child, nullptr, nullptr);
    *status = g_subprocess_get_if_exited (child) ? g_subprocess_get_exit_status (child) : -1;
    return rest;
  }
  GSubprocess *child = nullptr;
  GDataInputStream *out = nullptr;
};

} // namespace

/* A stop while the folders are first read, before the service listens,
 * ends it as cleanly as a later stop does; a stop while a later start
 * looks the folders over ends that at the next file without waiting for
 * the rest, which the next start looks over. */
TEST (ServiceProgram, AStopWhileTheFoldersAreReadEndsTheReadingAtTheNextFile)
{
  // Three runs share one catalogue. Each sits in its own block, so its service has ended before
  // the next one opens the file.
  cantilo_test::TestFolder folder;
  const std::string library = folder.path () + "/library";
  const std::string catalogue = folder.path () + "/catalogue.sqlite3";
  const std::string seed = folder.path () + "/seed";
  /* Read in about a third of a second here. */
  const long kFiles = 10000;
  for (long i = 0; i < kFiles; i++)
    folder.write ("library/Artist - Song " + std::to_string (i) + ".lrc", "[00:01.00]line\n");
  // A second folder with a single song, which can be imported quickly by itself. It brings the
  // full total to 10000 + 1 = 10001 songs.
  folder.write ("seed/Seed - Song.lrc", "[00:01.00]seed\n");

  {
    SCOPED_TRACE ("the first start");
    ServiceRun run (library, seed, catalogue);
    ASSERT_NE (run.child, nullptr);
    /* The catalogue is made just before the folders are read. */
    for (int i = 0; i < 10000 && !g_file_test (catalogue.c_str (), G_FILE_TEST_EXISTS); i++)
      g_usleep (1000);
    int status = 0;
    std::string rest = run.stop (&status);
    EXPECT_EQ (status, 0);
    // "stopped\n" is 8 characters. The minimum keeps the start from going below zero: 50
    // characters of output start at 42, and 3 characters start at 0.
    EXPECT_EQ (rest.substr (rest.size () - std::min<size_t> (rest.size (), 8)), "stopped\n")
        << rest;
  }
  {
    SCOPED_TRACE ("a later start, stopped while it looks the folders over");
    /* However far the first start came, the catalogue holds a song, and
     * the service keeps it. */
    ProgramRun import = run_program ({"import", "--catalogue=" + catalogue, seed});
    ASSERT_EQ (import.exit_status, 0) << import.err;
    ServiceRun run (library, seed, catalogue);
    // With a song in the catalogue the service listens before it has looked over all the folders,
    // so a stop right after this line arrives during that work.
    ASSERT_TRUE (run.read_until (" listening on "));
    int status = 0;
    std::string rest = run.stop (&status);
    EXPECT_EQ (status, 0);
    EXPECT_NE (rest.find ("library: stopped looking over the folders after "), std::string::npos)
        << rest;
    // Fewer than all 10001 songs shows that the stop really cut the work short and that the files
    // left over were not read on the way out.
    EXPECT_LT (songs_in (catalogue), kFiles + 1);
  }
  {
    SCOPED_TRACE ("the next start");
    ServiceRun run (library, seed, catalogue);
    // This line is written when the whole look-over is done, so every song must be in the
    // catalogue by the time it is counted below.
    ASSERT_TRUE (run.read_until ("library: looked over "));
    int status = 0;
    run.stop (&status);
    EXPECT_EQ (status, 0);
    EXPECT_EQ (songs_in (catalogue), kFiles + 1);
  }
}

/* check names each folder of the catalogue by its kind: a music folder
 * with songs, or only with audio files that hold none, is no library
 * folder. */
TEST (ServiceProgram, CheckNamesEachFolderByItsKind)
{
  cantilo_test::TestFolder folder;
  const std::string library = folder.path () + "/library", music = folder.path () + "/music",
                    silent = folder.path () + "/silent",
                    catalogue = folder.path () + "/catalogue.sqlite3";
  folder.write ("library/Ada Lumen - Tide.lrc", "[00:01.00]tide\n");
  std::string error;
  ASSERT_TRUE (cantilo_test::make_audio_file (music + "/b.mp3", 1.0, &error)) << error;
  // Lies beside b.mp3 under the same base name. The tags give artist and title, which the name "b"
  // does not. The silent folder gets an audio file without such a companion.
  folder.write ("music/b.lrc", "[ar:Ada Lumen]\n[ti:Glass]\n[00:01.00]glass\n");
  ASSERT_TRUE (cantilo_test::make_audio_file (silent + "/x.mp3", 1.0, &error)) << error;
  ProgramRun run = run_program ({"--port=0", "--quit-after=1", "--library=" + library,
                                 "--music=" + music, "--music=" + silent,
                                 "--catalogue=" + catalogue, "--ads="});
  ASSERT_EQ (run.exit_status, 0) << run.err;

  ProgramRun check = run_program ({"check", "--catalogue=" + catalogue});
  // The line break added in the check fixes the end of the path, so a longer path that merely
  // begins the same way does not count.
  for (const std::string &line :
       {"library folder: " + library, "music folder: " + music, "music folder: " + silent})
    EXPECT_NE (check.out.find (line + "\n"), std::string::npos) << line << "\n" << check.out;
}

/* A catalogue damaged while the service was away is served and never
 * written: the log names it and says what to do, a file added to the
 * library is not read into it, and an import refuses it. */
TEST (ServiceProgram, ADamagedCatalogueIsServedAndNeverWritten)
{
  cantilo_test::TestFolder folder;
  const std::string library = folder.path () + "/library",
                    catalogue = folder.path () + "/catalogue.sqlite3";
  // 300 songs of 600 characters put 180000 characters of lyrics into the catalogue, so that it has
  // pages well away from its start to damage. The remainder by 26 keeps the letters within a to z.
  for (int i = 0; i < 300; i++)
    folder.write ("library/Ada Lumen - Song " + std::to_string (i) + ".lrc",
                  "[00:01.00]" + std::string (600, 'a' + i % 26) + "\n");
  ProgramRun made = run_program ({"import", "--catalogue=" + catalogue, library});
  ASSERT_EQ (made.exit_status, 0) << made.err;
  {
    /* A page in the middle overwritten. */
    gchar *bytes = nullptr;
    gsize length = 0;
    ASSERT_TRUE (g_file_get_contents (catalogue.c_str (), &bytes, &length, nullptr));
    std::string damaged (bytes, length);
    g_free (bytes);
    ASSERT_GT (length, 8u * 8192);
    // Integer division rounds down to the start of a page: 204800 bytes are 25 pages, half is 12,
    // and the offset is 98304. As there are more than 8 pages, the offset is at least 4 pages in,
    // and SQLite's header at the start stays whole.
    size_t page = length / 8192 / 2 * 8192;
    // Replaces 8192 bytes with as many, so the file keeps its length and only the content of that
    // page is wrong.
    damaged.replace (page, 8192, std::string (8192, '\x5a'));
    folder.write ("catalogue.sqlite3", damaged);
  }
  // Gives the service something new to read in, so that an unchanged catalogue means it held back
  // and not that there was nothing to do.
  folder.write ("library/Ada Lumen - New.lrc", "[00:01.00]new\n");
  // Taken after the damage and before the service runs, so the later comparisons show any write by
  // the service or the import.
  const std::string before = read_file (catalogue);

  ProgramRun run = run_program ({"--port=0", "--quit-after=1", "--library=" + library,
                                 "--catalogue=" + catalogue, "--ads="});
  EXPECT_EQ (run.exit_status, 0) << run.err;
  // The plain texts are wrapped in std::string because a braced list in a range-for needs elements
  // of one type, and the others are joined strings.
  for (const std::string &part :
       {"catalogue: " + catalogue + " is damaged (", std::string ("no longer written to"),
        "cantilo-service check --catalogue " + catalogue, std::string ("import-lrclib")})
    EXPECT_NE (run.out.find (part), std::string::npos) << part << "\n" << run.out;
  // The songs are still served from the damaged file; a count of 0 would mean the service had
  // given up on it.
  EXPECT_EQ (run.out.find (" with 0 songs"), std::string::npos) << run.out;
  EXPECT_EQ (run.out.find ("library: looked over"), std::string::npos) << run.out;
  EXPECT_EQ (read_file (catalogue), before);

  // The import has to refuse with status 1 and name the damage on standard error, whereas the
  // service above logs it on standard output and carries on.
  ProgramRun import = run_program ({"import", "--catalogue=" + catalogue, library});
  EXPECT_EQ (import.exit_status, 1);
  EXPECT_NE (import.err.find (catalogue + " is damaged ("), std::string::npos) << import.err;
  EXPECT_EQ (read_file (catalogue), before);
}

/* The subcommands' help is written in the user's character set. */
TEST (ServiceProgram, SubcommandHelpInTheUsersCharacterSet)
{
  for (const char *command : {"import", "check", "import-lrclib"}) {
    SCOPED_TRACE (command);
    GSubprocessLauncher *launcher = g_subprocess_launcher_new (G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    // LC_ALL outranks the other locale variables and TRUE replaces a value already set, so the
    // result does not depend on the locale the tests run in. The launcher is there because
    // g_subprocess_newv has no way to set the child's environment.
    g_subprocess_launcher_setenv (launcher, "LC_ALL", "C.UTF-8", TRUE);
    GSubprocess *child = g_subprocess_launcher_spawn (launcher, nullptr, CANTILO_SERVICE_PROGRAM,
                                                      command, "--help", nullptr);
    ASSERT_NE (child, nullptr);
    gchar *out = nullptr;
    g_subprocess_communicate_utf8 (child, nullptr, nullptr, &out, nullptr, nullptr);
    std::string help = out ? out : "";
    g_free (out);
    // The three bytes are the UTF-8 form of the ellipsis in GLib's usage line. Help written in
    // plain ASCII would not contain them.
    EXPECT_NE (help.find ("[OPTION\xe2\x80\xa6]"), std::string::npos) << help;
    g_object_unref (child);
    g_object_unref (launcher);
  }
}
