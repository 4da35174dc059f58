/* cantilo-service with a catalogue of its own file: pixel counts that
 * outlive a kill -9 (all but the last moment) and a stop (all), a second
 * service on the same catalogue refused, a file that is no catalogue left
 * alone, and the import and check subcommands. */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "service-http-client.h"
#include "lrclib-test-database.h"
#include "service-test-folder.h"

using cantilo_test::raw_exchange;
using cantilo_test::raw_status;
using cantilo_test::TestFolder;

namespace {

/* The program running, its output read line by line. */
class Program {
public:
  // The pointers in argv borrow from the strings of args, which outlive the call. When the program
  // can't be started, child_ and out_ stay null; read_line () then reports the end at once and
  // port () gives 0.
  explicit Program (const std::vector<std::string> &args)
  {
    std::vector<const char *> argv = {CANTILO_SERVICE_PROGRAM};
    for (const std::string &a : args)
      argv.push_back (a.c_str ());
    // GLib finds the end of the argument vector by this null.
    argv.push_back (nullptr);
    child_ = g_subprocess_newv (argv.data (),
                                static_cast<GSubprocessFlags> (G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                               G_SUBPROCESS_FLAGS_STDERR_PIPE),
                                nullptr);
    if (child_)
      out_ = g_data_input_stream_new (g_subprocess_get_stdout_pipe (child_));
  }
  // The order matters: ending the process closes its end of the pipe, which lets the draining
  // thread see the end of the output and finish. Only after the join may out_ be released, since
  // that thread reads from it. Forcing an exit on a process that has already ended does nothing.
  ~Program ()
  {
    if (child_) {
      g_subprocess_force_exit (child_);
      g_subprocess_wait (child_, nullptr, nullptr);
    }
    if (drain_.joinable ())
      drain_.join ();
    if (child_) {
      g_object_unref (out_);
      g_object_unref (child_);
    }
  }

  /* The port of the "listening on" line; 0 when it ended without one.
   * What it prints afterwards (a line per request) is read and passed
   * over on a thread, so that it never waits for its output to be read. */
  guint16 port ()
  {
    std::string line;
    while (read_line (&line)) {
      // The text searched for is 30 characters long, so at + 30 below is the first digit of the
      // port; atoi stops at whatever follows the digits.
      size_t at = line.find ("listening on http://127.0.0.1:");
      if (at != std::string::npos) {
        // From here on the thread is the one reader of out_, so a caller must not use read_line ()
        // after port () has found its line, nor call port () again: assigning to a thread that is
        // still joinable ends the test program.
        drain_ = std::thread ([this] {
          std::string ignored;
          while (read_line (&ignored)) {
          }
        });
        return static_cast<guint16> (atoi (line.c_str () + at + 30));
      }
    }
    return 0;
  }

  // Gives the next line without its line end. At the end of the output, on a read error or without
  // a process it returns false and leaves line as it was.
  bool read_line (std::string *line)
  {
    if (!out_)
      return false;
    gchar *text = g_data_input_stream_read_line (out_, nullptr, nullptr, nullptr);
    if (!text)
      return false;
    *line = text;
    g_free (text);
    return true;
  }

  /* Signals it and waits for its end; its exit status, or -1 when killed. */
  int stop (int signal_number)
  {
    g_subprocess_send_signal (child_, signal_number);
    g_subprocess_wait (child_, nullptr, nullptr);
    // An exit status exists only for a process that exited by itself, so this is asked first. A
    // program that catches SIGTERM and returns gives its own status; SIGKILL can't be caught and
    // gives -1.
    return g_subprocess_get_if_exited (child_) ? g_subprocess_get_exit_status (child_) : -1;
  }

  // Reads until the program closes its error output, so it would wait on a service that keeps
  // running. The tests call it after exit_status (); what was written stays readable in the pipe
  // after the exit. The text is consumed, so a second call finds none of it.
  std::string error_output ()
  {
    std::string out;
    GInputStream *err = g_subprocess_get_stderr_pipe (child_);
    char buf[4096];
    gssize n;
    while ((n = g_input_stream_read (err, buf, sizeof buf, nullptr, nullptr)) > 0)
      out.append (buf, static_cast<size_t> (n));
    return out;
  }

  /* Its process number, while it runs. */
  std::string pid () const
  {
    // GLib gives no identifier once the process has ended, which leaves the empty string.
    const gchar *id = child_ ? g_subprocess_get_identifier (child_) : nullptr;
    return id ? id : "";
  }

  // Sends no signal, unlike stop (), so it is for runs that end by themselves: refusals and
  // subcommands.
  int exit_status ()
  {
    g_subprocess_wait (child_, nullptr, nullptr);
    return g_subprocess_get_if_exited (child_) ? g_subprocess_get_exit_status (child_) : -1;
  }

private:
  // Both are owned here and released in the destructor; they are null together when the program
  // did not start.
  GSubprocess *child_ = nullptr;
  GDataInputStream *out_ = nullptr;
  std::thread drain_;
};

std::string
get (guint16 port, const std::string &target)
{
  return raw_exchange (port, "GET " + target +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

/* The count of pixel name in /status/pixels, -1 when it is not listed. */
long
pixel_count (guint16 port, const std::string &name)
{
  std::string answer = get (port, "/status/pixels");
  // The newline before the name and the space after it make the match a whole name: "a-tap" is not
  // found in "aa-tap 3" or "a-tap2 3". The first line of the body matches too, because the headers
  // before it end in a newline. For "\na-tap 25" the number starts 5 + 2 = 7 characters after the
  // match.
  size_t at = answer.find ("\n" + name + " ");
  return at == std::string::npos ? -1 : atol (answer.c_str () + at + name.size () + 2);
}

std::string
contents (const std::string &path)
{
  gchar *text = nullptr;
  gsize n = 0;
  if (!g_file_get_contents (path.c_str (), &text, &n, nullptr))
    return "<missing>";
  std::string out (text, n);
  g_free (text);
  return out;
}

class ServiceCatalogueTest : public ::testing::Test {
protected:
  void SetUp () override
  {
    library.write ("Ada - Tide.lrc", "[00:01.00]tide\n");
    ads.write ("a.ad", "[Ad]\nText=bread\nPixels=a-tap\n");
    // Only the path is set; a test that needs something there beforehand writes it itself.
    catalogue = store.path () + "/catalogue.sqlite3";
  }

  // Port 0 lets the system choose a free port, so several services can run within one test. Each
  // call names the same catalogue, which is how one run finds the counts of the one before.
  std::vector<std::string> serve_args () const
  {
    return {"--port=0", "--library=" + library.path (), "--ads=" + ads.path (),
            "--catalogue=" + catalogue};
  }

  TestFolder library, ads, store;
  std::string catalogue;
};

} // namespace

TEST_F (ServiceCatalogueTest, PixelCountsOutliveAKillAndAStop)
{
  // Declared outside the block because the last service, started after the others have gone, is
  // compared with it.
  long counted = 0;
  {
    Program service (serve_args ());
    guint16 port = service.port ();
    ASSERT_NE (port, 0);
    /* Counted steadily for a second and a half; what was answered more
     * than a second before the kill must survive it. */
    gint64 start = g_get_monotonic_time (), last_second_from = 0;
    long before_last_second = 0;
    // Counts for 1.5 s, while before_last_second stops following after the first 0.5 s. If 300
    // requests were answered by then and 900 in all, the count found after the kill must lie
    // between 300 and 900.
    while (g_get_monotonic_time () - start < 1500 * 1000) {
      if (raw_status (get (port, "/pixel/a-tap")) == 200)
        counted++;
      if (g_get_monotonic_time () - start < 500 * 1000) {
        before_last_second = counted;
        last_second_from = g_get_monotonic_time ();
      }
    }
    ASSERT_GT (before_last_second, 10);
    // A slow request could move the last mark past 0.5 s; this makes sure a full second really lay
    // between the mark and the kill.
    ASSERT_GE (g_get_monotonic_time () - last_second_from, G_USEC_PER_SEC);
    EXPECT_EQ (service.stop (SIGKILL), -1);

    Program again (serve_args ());
    port = again.port ();
    ASSERT_NE (port, 0);
    long kept = pixel_count (port, "a-tap");
    EXPECT_GE (kept, before_last_second);
    EXPECT_LE (kept, counted);

    /* A clean stop loses none. */
    for (int i = 0; i < 25; i++)
      ASSERT_EQ (raw_status (get (port, "/pixel/a-tap")), 200);
    // Whatever the kill lost is gone for good, so the expected total starts again from the count
    // that was kept.
    counted = kept + 25;
    EXPECT_EQ (again.stop (SIGTERM), 0);
  }
  Program last (serve_args ());
  guint16 port = last.port ();
  ASSERT_NE (port, 0);
  EXPECT_EQ (pixel_count (port, "a-tap"), counted);
}

TEST_F (ServiceCatalogueTest, ASecondServiceOnTheCatalogueIsRefused)
{
  Program first (serve_args ());
  // Waiting for the port makes sure the first service is up and holds the catalogue before the
  // others try it.
  guint16 port = first.port ();
  ASSERT_NE (port, 0);
  /* A second service and the imports are told which process has it and
   * how to stop it. */
  const std::string in_use = catalogue + " is in use by another cantilo-service (process " +
                             first.pid () + "); only one service may write to a catalogue: " +
                             "stop that one first (kill " + first.pid () + ")\n";
  Program second (serve_args ());
  EXPECT_EQ (second.exit_status (), 1);
  EXPECT_EQ (second.error_output (), "cantilo-service: " + in_use);
  Program import ({"import", "--catalogue=" + catalogue, library.path ()});
  EXPECT_EQ (import.exit_status (), 1);
  EXPECT_EQ (import.error_output (), "cantilo-service import: " + in_use);
  const std::string database = store.path () + "/lrclib.sqlite3";
  // The temporary is destroyed at the end of the statement, before the import is started on the
  // file. With the schema in place, the refusal has to come from the catalogue and not from the
  // source.
  cantilo_test::Database (database).exec (cantilo_test::kLrclibSchema);
  Program import_lrclib ({"import-lrclib", "--catalogue=" + catalogue, database});
  EXPECT_EQ (import_lrclib.exit_status (), 1);
  // Searched for rather than compared whole, so this import may print other text around the
  // message.
  EXPECT_NE (import_lrclib.error_output ().find (in_use), std::string::npos)
      << import_lrclib.error_output ();
  /* The first one still answers. */
  EXPECT_EQ (raw_status (get (port, "/status/pixels")), 200);
}

TEST_F (ServiceCatalogueTest, AFileThatIsNoCatalogueIsRefusedAndLeftAlone)
{
  store.write ("catalogue.sqlite3", "my notes, not a catalogue\n");
  Program service (serve_args ());
  EXPECT_EQ (service.exit_status (), 1);
  EXPECT_NE (service.error_output ().find (catalogue + " is not a cantilo-service catalogue"),
             std::string::npos);
  EXPECT_EQ (contents (catalogue), "my notes, not a catalogue\n");

  Program check ({"check", "--catalogue=" + catalogue});
  EXPECT_EQ (check.exit_status (), 1);
  EXPECT_NE (check.error_output ().find ("is not a cantilo-service catalogue"), std::string::npos);
  Program import ({"import", "--catalogue=" + catalogue, library.path ()});
  EXPECT_EQ (import.exit_status (), 1);
  EXPECT_EQ (contents (catalogue), "my notes, not a catalogue\n");
}

TEST_F (ServiceCatalogueTest, ImportBuildsACatalogueThatIsServedAtOnceAndChecked)
{
  // With the file from SetUp () the library holds four files in three folders but three songs:
  // broken.lrc has no names, and the two files for Ada's Tide differ in album, so they count as
  // two songs and as one held in more than one version. Their names differ in case and still
  // match.
  library.write ("sub/Ada - Deep.lrc", "[ar:Ada]\n[ti:Deep]\n[00:02.00]deep\n");
  library.write ("live/tide.lrc", "[ar:ADA]\n[ti:tide]\n[al:Live]\n[00:01.00]live tide\n");
  library.write ("broken.lrc", "[00:01.00]no names\n");
  {
    Program import ({"import", "--catalogue=" + catalogue, library.path ()});
    std::vector<std::string> lines;
    std::string line;
    // Reading to the end first makes the last element the closing summary.
    while (import.read_line (&line))
      lines.push_back (line);
    EXPECT_EQ (import.exit_status (), 0);
    ASSERT_GE (lines.size (), 3u);
    EXPECT_EQ (lines.front (), "import: 4 lyric files in 1 folder(s) into " + catalogue);
    EXPECT_NE (lines.back ().find ("import: 4 of 4 files looked at, 4 read, 3 songs, "),
               std::string::npos)
        << lines.back ();
    EXPECT_NE (lines.back ().find ("the catalogue holds 3 songs"), std::string::npos);
    EXPECT_NE (std::find (lines.begin (), lines.end (),
                          "library: skipping broken.lrc: no artist and title (no tags, and the "
                          "file name is not \"Artist - Title\")"),
               lines.end ());
  }
  {
    Program check ({"check", "--catalogue=" + catalogue});
    std::string all, line;
    while (check.read_line (&line))
      all += line + "\n";
    EXPECT_EQ (check.exit_status (), 0);
    for (const char *says : {"songs: 3 (3 synced), 3 of kind folder\n",
                             "versions: 1 songs held in more than one version\n",
                             "files: 4 in 3 folders\n", "problems: none\n"})
      EXPECT_NE (all.find (says), std::string::npos) << says << "\n" << all;
  }
  /* Served from the catalogue as it is, the folders looked over behind. */
  Program service (serve_args ());
  std::string line;
  /* The background look-over may report before the service says it listens. */
  bool read;
  // The loop ends at the wanted line or at the end of the output, and read tells which. port () is
  // not used because it would keep the line, and the line's own text is checked below.
  while ((read = service.read_line (&line)) && line.find (" listening on ") == std::string::npos)
    continue;
  ASSERT_TRUE (read);
  EXPECT_NE (line.find ("with 3 songs and 1 ads"), std::string::npos) << line;

  // Status 1 is a run that failed on what it was given, 2 a command line that lacks an argument.
  const struct {
    std::vector<std::string> args;
    int status;
    const char *says;
  } refusals[] = {
      {{"import", "--catalogue=" + catalogue, "/nonexistent/cantilo"}, 1,
       "cantilo-service import: /nonexistent/cantilo: no such folder\n"},
      {{"import", "--catalogue=" + catalogue}, 2,
       "cantilo-service import: name at least one folder (see --help)\n"},
      {{"check", "--catalogue=" + store.path () + "/none.sqlite3"}, 1,
       ": no such catalogue\n"},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE (r.args.back ());
    Program run (r.args);
    EXPECT_EQ (run.exit_status (), r.status);
    std::string err = run.error_output ();
    EXPECT_NE (err.find (r.says), std::string::npos) << err;
  }
}
