/* The holder of a file's lock, from /proc. */
#include "lock-holder.h"

#include <glib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>


namespace cantilo::server {

namespace {

// Turns the text of /proc files into the holder's process number and a command to stop it.
// lock_holder() reads each file through here and hands the text to flock_holder() and
// process_unit(), which only parse. An unreadable file gives an empty string, so a process that
// has just ended simply yields no unit.
std::string
file_text (const std::string &path)
{
  gchar *text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents (path.c_str (), &text, &length, nullptr))
    return std::string ();
  std::string out (text, length);
  g_free (text);
  return out;
}

} // namespace

pid_t
flock_holder (const std::string &locks, dev_t device, ino_t inode)
{
  /* "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5694906 0 EOF"; lines of
   * waiters carry "->" after the number and hold nothing. */
  std::istringstream in (locks);
  std::string line;
  while (std::getline (in, line)) {
    char number[32], kind[16], mode[16], access[16], where[64];
    long pid = 0;
    // A waiter's "->" shifts the fields, so the number is read where a word stands and fewer than
    // six fields match. The widths keep each word inside its array.
    if (sscanf (line.c_str (), "%31s %15s %15s %15s %ld %63s", number, kind, mode, access, &pid,
                where) != 6 ||
        std::string (kind) != "FLOCK")
      continue;
    unsigned int major_number = 0, minor_number = 0;
    unsigned long long node = 0;
    // Device numbers are hexadecimal, the inode decimal: "fe:00:5694906" is major 254, minor 0.
    if (sscanf (where, "%x:%x:%llu", &major_number, &minor_number, &node) == 3 &&
        major_number == major (device) && minor_number == minor (device) && node == inode &&
        pid > 0)
      return static_cast<pid_t> (pid);
  }
  return 0;
}

ProcessUnit
process_unit (const std::string &cgroup)
{
  /* The unified hierarchy ("0::/...") or systemd's own ("1:name=systemd:/..."). */
  std::istringstream in (cgroup);
  std::string line, path;
  // systemd's own line wins wherever it stands; the "0::" line only fills an empty path.
  while (std::getline (in, line)) {
    if (line.rfind ("0::", 0) == 0 && path.empty ())
      path = line.substr (3);
    else if (line.find (":name=systemd:") != std::string::npos)
      path = line.substr (line.find (":name=systemd:") + 14);
  }
  size_t slash = path.rfind ('/');
  std::string last = slash == std::string::npos ? path : path.substr (slash + 1);
  if (!g_str_has_suffix (last.c_str (), ".service") || g_str_has_prefix (last.c_str (), "user@"))
    return {};
  bool user = path.find ("/user@") != std::string::npos;
  return {last, std::string (user ? "systemctl --user stop " : "systemctl stop ") + last};
}

LockHolder
lock_holder (int fd)
{
  struct stat st;
  if (fstat (fd, &st) != 0)
    return {};
  pid_t pid = flock_holder (file_text ("/proc/locks"), st.st_dev, st.st_ino);
  if (pid <= 0)
    return {};
  std::string number = std::to_string (pid);
  ProcessUnit unit = process_unit (file_text ("/proc/" + number + "/cgroup"));
  if (unit.name.empty ())
    return {" (process " + number + ")", "kill " + number};
  bool user = unit.stop.find ("--user") != std::string::npos;
  return {" (process " + number + (user ? ", the user unit " : ", the unit ") + unit.name + ")",
          unit.stop};
}

} // namespace cantilo::server
