/* Who holds a file's lock, read from the system's list of locks, and how
 * that process is stopped, read from its control group. */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "lock-holder.h"
#include "service-test-folder.h"

using cantilo::server::flock_holder;
using cantilo::server::lock_holder;
using cantilo::server::process_unit;

TEST (LockHolder, FindsTheProcessOfAWholeFileLock)
{
  // The fields after the process id are the device, as hexadecimal major:minor, and the inode. The
  // "->" entry is a process still waiting for lock 2, so 6000 must not be returned as its holder.
  // Two devices share inode 5694906: matching on the inode alone would mix up 5317 and 7001.
  const std::string locks = "1: POSIX  ADVISORY  READ 4962 fe:00:11214981 128 128\n"
                            "2: FLOCK  ADVISORY  WRITE 5317 fe:00:5694906 0 EOF\n"
                            "2: -> FLOCK  ADVISORY  WRITE 6000 fe:00:5694906 0 EOF\n"
                            "3: FLOCK  ADVISORY  WRITE 7001 08:11:5694906 0 EOF\n";
  EXPECT_EQ (flock_holder (locks, makedev (0xfe, 0), 5694906), 5317);
  // Minor 0x11 is 17. A decimal reading of 08:11 would give minor 11 and miss this lock.
  EXPECT_EQ (flock_holder (locks, makedev (8, 17), 5694906), 7001);
  EXPECT_EQ (flock_holder (locks, makedev (0xfe, 0), 11214981), 0) << "a POSIX lock";
  // 0 stands for no holder, both for an inode without an entry and for an empty list.
  EXPECT_EQ (flock_holder (locks, makedev (0xfe, 0), 1), 0);
  EXPECT_EQ (flock_holder ("", makedev (0xfe, 0), 5694906), 0);

  /* A lock of this process's own, found in the system's list. */
  cantilo_test::TestFolder folder;
  std::string path = folder.write ("locked", "");
  int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  ASSERT_GE (fd, 0);
  EXPECT_EQ (lock_holder (fd).who, "");
  // flock takes an exclusive lock on a read-only descriptor too. The same descriptor gave an empty
  // answer just before, so the change comes from this lock.
  ASSERT_EQ (flock (fd, LOCK_EX), 0);
  const std::string pid = std::to_string (getpid ());
  EXPECT_EQ (lock_holder (fd).who, " (process " + pid + ")");
  close (fd);
}

TEST (LockHolder, TellsAUnitFromATerminal)
{
  struct Case {
    const char *cgroup;
    const char *name, *stop;
  } cases[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/cantilo-service.service\n",
       "cantilo-service.service", "systemctl --user stop cantilo-service.service"},
      {"0::/system.slice/cantilo-service@8643.service\n", "cantilo-service@8643.service",
       "systemctl stop cantilo-service@8643.service"},
      {"12:pids:/\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/x.service\n0::/\n",
       "x.service", "systemctl --user stop x.service"},
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
       "app-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
       "", ""},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", "", ""},
      {"0::/user.slice/user-1000.slice/user@1000.service\n", "", ""},
      {"0::/\n", "", ""},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE (c.cgroup);
    cantilo::server::ProcessUnit unit = process_unit (c.cgroup);
    EXPECT_EQ (unit.name, c.name);
    EXPECT_EQ (unit.stop, c.stop);
  }
}
