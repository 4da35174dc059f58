/*
 * Runs a program as a child process with pipes for its input and its merged output, and searches
 * the timed lines such a program prints. ServiceRun builds on ChildProcess: it starts the service
 * and reads its output until the line that announces the address, then keeps the child alive as a
 * member. Timed lines are parsed one at a time into a vector by the caller, and the search
 * functions then match on the start of each text.
 */
#include "host-run.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace cantilo_test {

ChildProcess::ChildProcess (const std::vector<std::string> &argv)
{
  // The pointers refer to the strings in argv, which outlive the call below; g_subprocess_newv
  // needs the closing null.
  std::vector<const gchar *> args;
  for (const std::string &a : argv)
    args.push_back (a.c_str ());
  args.push_back (nullptr);
  GError *error = nullptr;
  process_ = g_subprocess_newv (
      args.data (),
      GSubprocessFlags (G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE |
                        G_SUBPROCESS_FLAGS_STDIN_PIPE),
      &error);
  if (!process_)
    fprintf (stderr, "cannot start %s: %s\n", argv.empty () ? "" : argv[0].c_str (),
             error ? error->message : "");
  g_clear_error (&error);
  if (process_)
    out_ = g_data_input_stream_new (g_subprocess_get_stdout_pipe (process_));
}

ChildProcess::~ChildProcess ()
{
  if (process_) {
    // The signal must come before the wait, which has no time limit and returns only when the
    // child has ended.
    g_subprocess_send_signal (process_, SIGTERM);
    g_subprocess_wait (process_, nullptr, nullptr);
  }
  g_clear_object (&out_);
  g_clear_object (&process_);
}

bool
ChildProcess::read_line (std::string *line)
{
  // The end of the output and a read error both give null, and so both end the caller's loop.
  gchar *text = out_ ? g_data_input_stream_read_line_utf8 (out_, nullptr, nullptr, nullptr)
                     : nullptr;
  if (!text)
    return false;
  *line = text;
  g_free (text);
  return true;
}

void
ChildProcess::send (const std::string &text)
{
  if (!process_)
    return;
  GOutputStream *in = g_subprocess_get_stdin_pipe (process_);
  g_output_stream_write_all (in, text.data (), text.size (), nullptr, nullptr, nullptr);
  g_output_stream_flush (in, nullptr, nullptr);
}

int
ChildProcess::wait_status ()
{
  if (!process_)
    return -1;
  g_subprocess_wait (process_, nullptr, nullptr);
  // The exit status may only be asked for after a normal exit; a child ended by a signal gives -1.
  return g_subprocess_get_if_exited (process_) ? g_subprocess_get_exit_status (process_) : -1;
}

bool
parse_host_line (const std::string &line, HostLine *out)
{
  char *end = nullptr;
  // The decimal point is read the same in every locale. "12.3 applet x" gives 12.3 and "applet x";
  // "12.3" alone is refused because no space follows the number.
  double t = g_ascii_strtod (line.c_str (), &end);
  if (end == line.c_str () || *end != ' ')
    return false;
  *out = {t, end + 1};
  return true;
}

double
first_time (const std::vector<HostLine> &lines, const std::string &text, size_t from)
{
  for (size_t i = from; i < lines.size (); i++)
    if (lines[i].text.compare (0, text.size (), text) == 0)
      return lines[i].t;
  return -1;
}

long
index_of (const std::vector<HostLine> &lines, const std::string &text)
{
  for (size_t i = 0; i < lines.size (); i++)
    if (lines[i].text.compare (0, text.size (), text) == 0)
      return static_cast<long> (i);
  return -1;
}

std::string
dump (const std::vector<HostLine> &lines)
{
  std::string out;
  for (const HostLine &l : lines)
    out += std::to_string (l.t) + " " + l.text + "\n";
  return out;
}

std::string
private_x_server_number ()
{
  // Gives 200 to 2996 in steps of 4: process 1501 has remainder 101 and gets 604.
  return std::to_string (200 + static_cast<int> (getpid () % 700) * 4);
}

ServiceRun::ServiceRun (const std::string &service_path, const std::string &library,
                        const std::string &ads)
    : child_ ({service_path, "--port", "0", "--library", library, "--ads", ads, "--catalogue", ""})
{
  std::string line;
  while (child_.read_line (&line)) {
    auto at = line.find ("listening on http://");
    if (at != std::string::npos) {
      std::string rest = line.substr (at + 20);
      host_ = rest.substr (0, rest.find ('/'));
      return;
    }
  }
}

} // namespace cantilo_test
