/* Replicas behind HAProxy, as the example deployment (server/deploy) sets
 * them up: three services, each in a network namespace of this test's own
 * with its own copy of one catalogue opened read-only and its own counts
 * file, started with the command line of the systemd unit; one HAProxy on
 * loopback with the example's configuration in front of them; a bounded
 * wrk load of lyrics queries and a stream of tracking pixels through it;
 * and one replica stopped in the middle and started again. No lyrics
 * query may fail at the client, and the counts files summed must equal
 * the pixels answered. Needs root (network namespaces, addresses); skipped
 * with the reason otherwise. */
#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service-http-client.h"
#include "service-test-folder.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *kProgram = CANTILO_SERVICE_PROGRAM;
const std::string kDeploy = CANTILO_DEPLOY_DIR;
const std::string kSample = CANTILO_SERVICE_SAMPLE_DIR;
constexpr int kReplicas = 3;
constexpr guint16 kReplicaPort = 8642; /* each in a namespace of its own */

/* Runs argv to its end; its exit status (-1 when it could not run), its
 * standard output and error in *out. */
int
run (const std::vector<std::string> &argv, std::string *out = nullptr)
{
  std::vector<gchar *> args;
  for (const std::string &a : argv)
    args.push_back (const_cast<gchar *> (a.c_str ()));
  args.push_back (nullptr);
  gchar *so = nullptr, *se = nullptr;
  gint status = 0;
  if (!g_spawn_sync (nullptr, args.data (), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &so,
                     &se, &status, nullptr))
    return -1;
  if (out)
    *out = std::string (so ? so : "") + (se ? se : "");
  g_free (so);
  g_free (se);
  return WIFEXITED (status) ? WEXITSTATUS (status) : 128;
}

/* Starts argv with its output to log_path; its process id, or -1. */
GPid
start (const std::vector<std::string> &argv, const std::string &log_path)
{
  std::vector<gchar *> args;
  for (const std::string &a : argv)
    args.push_back (const_cast<gchar *> (a.c_str ()));
  args.push_back (nullptr);
  FILE *log = fopen (log_path.c_str (), "w");
  if (!log)
    return -1;
  int fd = fileno (log);
  GPid pid = -1;
  gint out_fd = fd, err_fd = fd;
  GError *err = nullptr;
  if (!g_spawn_async_with_fds (nullptr, args.data (), nullptr,
                               static_cast<GSpawnFlags> (G_SPAWN_SEARCH_PATH |
                                                         G_SPAWN_DO_NOT_REAP_CHILD),
                               nullptr, nullptr, &pid, -1, out_fd, err_fd, &err)) {
    g_error_free (err);
    pid = -1;
  }
  fclose (log);
  return pid;
}

/* Sends sig and waits for the end of pid; its exit status. */
int
stop (GPid pid, int sig = SIGTERM)
{
  if (pid <= 0)
    return -1;
  kill (pid, sig);
  int status = 0;
  waitpid (pid, &status, 0);
  return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

std::string
read_text (const std::string &path)
{
  std::ifstream in (path);
  std::stringstream s;
  s << in.rdbuf ();
  return s.str ();
}

void
write_text (const std::string &path, const std::string &text)
{
  std::ofstream (path) << text;
}

/* Replaces every "from" in *text by "to"; false when there was none. */
bool
replace_all (std::string *text, const std::string &from, const std::string &to)
{
  size_t pos = text->find (from);
  if (pos == std::string::npos)
    return false;
  for (; pos != std::string::npos; pos = text->find (from, pos + to.size ()))
    text->replace (pos, from.size (), to);
  return true;
}

/* A free TCP port on loopback. */
guint16
free_port ()
{
  int fd = socket (AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
  bind (fd, reinterpret_cast<sockaddr *> (&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname (fd, reinterpret_cast<sockaddr *> (&a), &len);
  close (fd);
  return ntohs (a.sin_port);
}

std::string
get (const std::string &host, guint16 port, const std::string &path)
{
  return cantilo_test::raw_exchange_with (
      host, port, "GET " + path + " HTTP/1.1\r\nHost: cantilo\r\nConnection: close\r\n\r\n");
}

/* Waits up to seconds for a 200 answer of path at host:port. */
bool
wait_answering (const std::string &host, guint16 port, const std::string &path, int seconds)
{
  auto end = Clock::now () + std::chrono::seconds (seconds);
  while (Clock::now () < end) {
    if (cantilo_test::raw_status (get (host, port, path)) == 200)
      return true;
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
  }
  return false;
}

/* The words of the unit's ExecStart line, its continuation lines joined. */
std::vector<std::string>
unit_command (const std::string &unit)
{
  std::string text = read_text (unit);
  size_t at = text.find ("\nExecStart=");
  if (at == std::string::npos)
    return {};
  std::string line;
  for (size_t pos = at + strlen ("\nExecStart="); pos < text.size (); pos++) {
    if (text[pos] == '\\' && pos + 1 < text.size () && text[pos + 1] == '\n') {
      pos++;
      continue;
    }
    if (text[pos] == '\n')
      break;
    line += text[pos];
  }
  std::vector<std::string> words;
  std::istringstream in (line);
  for (std::string w; in >> w;)
    words.push_back (w);
  return words;
}

const char *kSongs[][2] = {
    {"The%20Paper%20Lanterns", "Harbour%20Lights"},
    {"Mira%20Solberg", "Kettle%20Song"},
    {"Quiet%20Engines", "Last%20Train%20Home"},
};

/* wrk's script: requests of the sample songs in turn; an answer counts as
 * answered when it is a 200 holding a song's lyrics. */
std::string
wrk_script ()
{
  std::string paths;
  for (const auto &s : kSongs)
    paths += std::string ("  \"/cantilo/services/getLyricXML_2?artist=") + s[0] +
             "&title=" + s[1] + "\",\n";
  return "local threads = {}\n"
         "function setup (thread) table.insert (threads, thread) end\n"
         "local paths = {\n" + paths + "}\n"
         "function init (args) sent = 0 answered = 0 failed = 0 end\n"
         "function request ()\n"
         "  sent = sent + 1\n"
         "  return wrk.format (\"GET\", paths[sent % #paths + 1])\n"
         "end\n"
         "function response (status, headers, body)\n"
         "  if status == 200 and body:find (\"<lyric \", 1, true) then\n"
         "    answered = answered + 1\n"
         "  else\n"
         "    failed = failed + 1\n"
         "  end\n"
         "end\n"
         "function done (summary, latency, requests)\n"
         "  local s, a, f = 0, 0, 0\n"
         "  for _, t in ipairs (threads) do\n"
         "    s = s + t:get (\"sent\") a = a + t:get (\"answered\") f = f + t:get (\"failed\")\n"
         "  end\n"
         "  local e = summary.errors\n"
         "  io.write (string.format (\"cantilo: sent %d answered %d failed %d errors %d %d %d %d"
         " %d\\n\", s, a, f, e.connect, e.read, e.write, e.status, e.timeout))\n"
         "end\n";
}

/* The network namespaces, links and addresses of the test, removed at
 * its end. */
class Namespaces {
public:
  Namespaces ()
  {
    int id = static_cast<int> (getpid ()) % 16384;
    prefix_ = "10." + std::to_string (128 + id / 256) + "." + std::to_string (id % 256) + ".";
    tag_ = std::to_string (getpid ());
  }
  ~Namespaces ()
  {
    for (int i = 0; i < made_; i++) {
      run ({"ip", "link", "del", host_link (i)});
      run ({"ip", "netns", "del", name (i)});
    }
  }

  /* Makes namespace i with a link to this one; false with *error. */
  bool make (int i, std::string *error)
  {
    std::string out;
    auto step = [&] (std::vector<std::string> argv) {
      if (run (argv, &out) == 0)
        return true;
      *error = "\"";
      for (const std::string &a : argv)
        *error += (error->size () > 1 ? " " : "") + a;
      *error += "\" failed: " + out;
      return false;
    };
    if (!step ({"ip", "netns", "add", name (i)}))
      return false;
    made_ = i + 1;
    std::string ns_link = "cr" + tag_ + "n" + std::to_string (i);
    return step ({"ip", "link", "add", host_link (i), "type", "veth", "peer", "name", ns_link}) &&
           step ({"ip", "link", "set", ns_link, "netns", name (i)}) &&
           step ({"ip", "addr", "add", host_address (i) + "/30", "dev", host_link (i)}) &&
           step ({"ip", "link", "set", host_link (i), "up"}) &&
           step ({"ip", "netns", "exec", name (i), "ip", "addr", "add", address (i) + "/30",
                  "dev", ns_link}) &&
           step ({"ip", "netns", "exec", name (i), "ip", "link", "set", ns_link, "up"}) &&
           step ({"ip", "netns", "exec", name (i), "ip", "link", "set", "lo", "up"});
  }

  std::string name (int i) const { return "cantilo-" + tag_ + "-" + std::to_string (i); }
  std::string address (int i) const { return prefix_ + std::to_string (4 * i + 2); }
  const std::string &prefix () const { return prefix_; }

private:
  std::string host_link (int i) const { return "cr" + tag_ + "h" + std::to_string (i); }
  std::string host_address (int i) const { return prefix_ + std::to_string (4 * i + 1); }

  std::string prefix_, tag_;
  int made_ = 0;
};

struct Replica {
  std::vector<std::string> argv;
  std::string root; /* stands for /var/lib/cantilo */
  GPid pid = -1;
  int starts = 0;

  std::string log (int start) const { return root + "/log-" + std::to_string (start); }
  std::string counts () const { return root + "/" + std::to_string (kReplicaPort) + "/counts.sqlite3"; }
};

/* The lyrics answers in a replica's log, health checks left out. */
int
lyrics_answers (const std::string &log)
{
  int n = 0;
  std::istringstream in (read_text (log));
  for (std::string line; std::getline (in, line);)
    if (line.find ("getLyricXML_2 200") != std::string::npos &&
        line.find ("artist=\"health\"") == std::string::npos)
      n++;
  return n;
}

} // namespace

TEST (Replicas, OneStoppedAndStartedAgainBehindHAProxyLosesNoAnswerAndNoCount)
{
  if (geteuid () != 0)
    GTEST_SKIP () << "needs root to make network namespaces and addresses (ip netns)";
  for (const char *tool : {"ip", "haproxy", "wrk"}) {
    gchar *found = g_find_program_in_path (tool);
    bool have = found != nullptr;
    g_free (found);
    if (!have)
      GTEST_SKIP () << "needs " << tool << " (scripts/setup-deps test installs it)";
  }
  std::string addresses;
  run ({"ip", "-4", "addr", "show"}, &addresses);

  Namespaces ns;
  ASSERT_EQ (addresses.find (" " + ns.prefix ()), std::string::npos)
      << ns.prefix () << "0/24 is in use on this machine";
  {
    std::string error;
    if (!ns.make (0, &error))
      GTEST_SKIP () << "cannot make a network namespace here: " << error;
    for (int i = 1; i < kReplicas; i++)
      ASSERT_TRUE (ns.make (i, &error)) << error;
  }

  cantilo_test::TestFolder folder;
  std::string out;

  /* One catalogue of the sample library, copied for each replica. */
  std::string catalogue = folder.path () + "/catalogue.sqlite3";
  ASSERT_EQ (run ({kProgram, "import", "--catalogue", catalogue, kSample + "/library"}, &out), 0)
      << out;

  std::vector<std::string> command = unit_command (kDeploy + "/cantilo-service@.service");
  ASSERT_GT (command.size (), 1u) << "no ExecStart in the unit";
  ASSERT_EQ (command[0], "/usr/bin/cantilo-service");

  std::vector<Replica> replicas (kReplicas);
  for (int i = 0; i < kReplicas; i++) {
    Replica &r = replicas[i];
    r.root = folder.path () + "/replica-" + std::to_string (i);
    std::string state = r.root + "/" + std::to_string (kReplicaPort);
    ASSERT_EQ (g_mkdir_with_parents (state.c_str (), 0700), 0);
    ASSERT_EQ (g_mkdir_with_parents ((r.root + "/ads").c_str (), 0700), 0);
    ASSERT_EQ (run ({"cp", catalogue, state + "/catalogue.sqlite3"}), 0);
    ASSERT_EQ (run ({"sh", "-c", "cp \"$0\"/* \"$1\"", kSample + "/ads", r.root + "/ads"}), 0);
    r.argv = {"ip", "netns", "exec", ns.name (i), kProgram};
    for (size_t w = 1; w < command.size (); w++) {
      std::string word = command[w];
      replace_all (&word, "%i", std::to_string (kReplicaPort));
      replace_all (&word, "/var/lib/cantilo", r.root);
      r.argv.push_back (word);
    }
  }
  auto launch = [&] (Replica &r) {
    r.pid = start (r.argv, r.log (r.starts++));
    ASSERT_GT (r.pid, 0);
  };
  for (Replica &r : replicas)
    launch (r);
  const std::string health = "/cantilo/services/getLyricXML_2?artist=health&title=check";
  for (int i = 0; i < kReplicas; i++)
    ASSERT_TRUE (wait_answering (ns.address (i), kReplicaPort, health, 10))
        << "replica " << i << " does not answer:\n" << read_text (replicas[i].log (0));

  /* HAProxy with the example's configuration, on loopback. */
  std::string config = read_text (kDeploy + "/haproxy.cfg");
  guint16 port = free_port ();
  ASSERT_TRUE (replace_all (&config, "bind :8642", "bind 127.0.0.1:" + std::to_string (port)));
  for (int i = 0; i < kReplicas; i++)
    ASSERT_TRUE (replace_all (&config, "192.0.2.1" + std::to_string (i + 1) + ":8642",
                              ns.address (i) + ":" + std::to_string (kReplicaPort)));
  std::string config_path = folder.path () + "/haproxy.cfg";
  write_text (config_path, config);
  ASSERT_EQ (run ({"haproxy", "-c", "-f", config_path}, &out), 0) << out;
  GPid haproxy = start ({"haproxy", "-db", "-f", config_path}, folder.path () + "/haproxy.log");
  ASSERT_GT (haproxy, 0);
  ASSERT_TRUE (wait_answering ("127.0.0.1", port, health, 10))
      << read_text (folder.path () + "/haproxy.log");

  /* The load: wrk's lyrics queries, and pixels one after another. */
  std::string script = folder.path () + "/lyrics.lua";
  write_text (script, wrk_script ());
  const int seconds = 10;
  std::string wrk_out;
  int wrk_status = -1;
  std::thread wrk ([&] {
    wrk_status = run ({"wrk", "-t2", "-c16", "-d" + std::to_string (seconds) + "s",
                       "--timeout", "5s", "-s", script,
                       "http://127.0.0.1:" + std::to_string (port) + "/"},
                      &wrk_out);
  });
  std::atomic<bool> loading{true};
  std::map<std::string, guint64> pixels_answered;
  int pixels_failed = 0;
  std::thread pixels ([&] {
    const char *names[] = {"lantern-view", "bakery-tap", "lantern-tap"};
    for (int n = 0; loading; n++) {
      std::string name = names[n % 3];
      if (cantilo_test::raw_status (get ("127.0.0.1", port, "/pixel/" + name)) == 200)
        pixels_answered[name]++;
      else
        pixels_failed++;
      std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
  });

  /* The second replica stopped a quarter of the way in, as a restart of
   * its unit stops it, and started again a little later. */
  Replica &restarted = replicas[1];
  std::this_thread::sleep_for (std::chrono::milliseconds (seconds * 250));
  EXPECT_EQ (stop (restarted.pid), 0) << read_text (restarted.log (0));
  std::this_thread::sleep_for (std::chrono::milliseconds (1000));
  launch (restarted);
  EXPECT_TRUE (wait_answering (ns.address (1), kReplicaPort, health, 10));

  wrk.join ();
  loading = false;
  pixels.join ();

  /* Every replica stopped cleanly, then their counts summed. */
  for (int i = 0; i < kReplicas; i++)
    EXPECT_EQ (stop (replicas[i].pid), 0) << read_text (replicas[i].log (replicas[i].starts - 1));
  stop (haproxy);

  ASSERT_EQ (wrk_status, 0) << wrk_out;
  std::smatch m;
  ASSERT_TRUE (std::regex_search (wrk_out, m,
                                  std::regex ("cantilo: sent (\\d+) answered (\\d+) failed (\\d+)"
                                              " errors (\\d+) (\\d+) (\\d+) (\\d+) (\\d+)")))
      << wrk_out;
  long sent = std::stol (m[1]), answered = std::stol (m[2]), failed = std::stol (m[3]);
  long socket_errors = std::stol (m[4]) + std::stol (m[5]) + std::stol (m[6]) +
                       std::stol (m[7]) + std::stol (m[8]);

  std::vector<std::string> counts_cmd = {kProgram, "counts"};
  for (const Replica &r : replicas)
    counts_cmd.push_back (r.counts ());
  ASSERT_EQ (run (counts_cmd, &out), 0) << out;
  std::map<std::string, guint64> summed;
  std::istringstream lines (out);
  for (std::string name; lines >> name;) {
    guint64 count = 0;
    lines >> count;
    summed[name] = count;
  }
  guint64 pixels_sent = 0, pixels_counted = 0;
  for (const auto &[name, n] : pixels_answered)
    pixels_sent += n;
  for (const auto &[name, n] : summed)
    pixels_counted += n;
  int after_restart = lyrics_answers (restarted.log (1));

  printf ("replicas: lyrics queries sent %ld, answered %ld, failed %ld, socket errors %ld, "
          "unanswered when wrk stopped %ld; pixels answered %llu (%d not answered by the "
          "proxy), counted %llu; the restarted replica answered %d lyrics queries after its "
          "restart\n",
          sent, answered, failed, socket_errors, sent - answered - failed,
          static_cast<unsigned long long> (pixels_sent), pixels_failed,
          static_cast<unsigned long long> (pixels_counted), after_restart);

  EXPECT_GT (answered, 1000);
  EXPECT_EQ (failed, 0);
  EXPECT_EQ (socket_errors, 0);
  /* Still in flight when wrk stopped: one written on each of the 16
   * connections, and now and then one more made ready on a connection
   * that was reconnecting. A query lost on the way would have come back as
   * a time-out among the socket errors instead. */
  EXPECT_LE (sent - answered, 32);
  EXPECT_EQ (summed, pixels_answered);
  EXPECT_GT (pixels_sent, 100u);
  EXPECT_GT (after_restart, 0) << "HAProxy did not send queries to the replica again";
}
