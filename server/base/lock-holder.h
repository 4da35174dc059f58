/* Who holds the whole-file lock (flock) on a file, as the system lists the
 * locks in /proc/locks, and how that process is asked to stop: through its
 * systemd unit when it runs as one, otherwise by its process number. */
#ifndef CANTILO_SERVICE_LOCK_HOLDER_H
#define CANTILO_SERVICE_LOCK_HOLDER_H

#include <sys/types.h>

#include <string>

namespace cantilo::server {

/* The process holding a flock on the file of device and inode, found in
 * locks (the text of /proc/locks); 0 when none is listed. */
pid_t flock_holder (const std::string &locks, dev_t device, ino_t inode);

/* The systemd unit a process runs in, from cgroup (the text of
 * /proc/PID/cgroup), with how to stop it: "systemctl --user stop NAME"
 * for a unit of the user's, "systemctl stop NAME" for one of the system's;
 * both empty when it runs in none (a terminal's session or scope). */
struct ProcessUnit {
  std::string name, stop;
};
ProcessUnit process_unit (const std::string &cgroup);

/* Who holds the flock on the file open at fd and how to stop it, to follow
 * "in use by another ...": " (process 1234, the user unit NAME)" and
 * "systemctl --user stop NAME", or " (process 1234)" and "kill 1234";
 * both empty when the holder cannot be found. */
struct LockHolder {
  std::string who, stop;
};
LockHolder lock_holder (int fd);

} // namespace cantilo::server

#endif
