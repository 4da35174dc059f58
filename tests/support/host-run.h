/* For the tests that run the system's programs: a child process read line
 * by line, the home host's timed lines, and the reference service started
 * on a free loopback port. */
#ifndef CANTILO_TEST_SUPPORT_HOST_RUN_H
#define CANTILO_TEST_SUPPORT_HOST_RUN_H

#include <gio/gio.h>

#include <string>
#include <vector>

namespace cantilo_test {

/* A child process whose standard output (with its standard error) is read
 * line by line and whose standard input can be written. The destructor
 * ends it with SIGTERM and waits for it. */
class ChildProcess {
public:
  explicit ChildProcess (const std::vector<std::string> &argv);
  ~ChildProcess ();
  ChildProcess (const ChildProcess &) = delete;
  ChildProcess &operator= (const ChildProcess &) = delete;

  bool started () const { return process_ != nullptr; }
  /* The next line; false at the end of the output. */
  bool read_line (std::string *line);
  void send (const std::string &text);
  /* Its exit status once it has ended; -1 when it did not exit normally. */
  int wait_status ();

private:
  GSubprocess *process_ = nullptr;
  GDataInputStream *out_ = nullptr;
};

/* One timed line of the home host, "12.3 applet line 'text'": the time
 * and what follows it. */
struct HostLine {
  double t;
  std::string text;
};

/* The line as a HostLine; false for a line without a time in front. */
bool parse_host_line (const std::string &line, HostLine *out);

/* The time of the first line from index `from` on that begins with
 * `text`, or -1. */
double first_time (const std::vector<HostLine> &lines, const std::string &text, size_t from = 0);
/* Where that line is, or -1. */
long index_of (const std::vector<HostLine> &lines, const std::string &text);
/* All the lines, for a failure's message. */
std::string dump (const std::vector<HostLine> &lines);

/* Where xvfb-run is to start looking for a free X server number. Two runs
 * that start at once from the same number can both pick it, and one of
 * them then fails: each test process starts from a number of its own. */
std::string private_x_server_number ();

/* The reference service on a free loopback port, with these folders. */
class ServiceRun {
public:
  ServiceRun (const std::string &service_path, const std::string &library,
              const std::string &ads);
  /* "127.0.0.1:PORT"; empty when it did not start. */
  const std::string &host () const { return host_; }

private:
  ChildProcess child_;
  std::string host_;
};

} // namespace cantilo_test

#endif
