#include "platform/posix/device_holders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/posix/process_list.h"

namespace kvr::platform::posix {

namespace {

// Another process with a descriptor of the same device. Processes this one
// may not look into are passed over.
bool OpenElsewhere(dev_t device) {
  std::string self = "/proc/" + std::to_string(getpid());
  for (const std::string& process : ProcessFolders()) {
    if (process == self) continue;
    std::string fdFolder = process + "/fd";
    DIR* fds = opendir(fdFolder.c_str());
    if (!fds) continue;
    bool found = false;
    while (dirent* f = readdir(fds)) {
      struct stat st{};
      if (!IsDecimal(f->d_name) || stat((fdFolder + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (S_ISCHR(st.st_mode) && st.st_rdev == device) {
        found = true;
        break;
      }
    }
    closedir(fds);
    if (found) return true;
  }
  return false;
}

// A lock of another process on the device node (flock, POSIX or OFD lock),
// as /proc/locks lists them: "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF".
bool LockedElsewhere(const struct stat& node) {
  std::ifstream locks("/proc/locks");
  std::string line;
  pid_t self = getpid();
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string id, kind, mode, access, pidText, where;
    fields >> id >> kind;
    if (kind == "->") fields >> kind;  // a waiter on a lock
    fields >> mode >> access >> pidText >> where;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major, &minor, &inode) != 3) continue;
    if (inode != node.st_ino || makedev(major, minor) != node.st_dev) continue;
    if (std::atoi(pidText.c_str()) != self) return true;
  }
  return false;
}

// The pid in a lock file, written as text or as a binary number.
pid_t LockFileOwner(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n == static_cast<ssize_t>(sizeof(int))) {
    int binary = 0;
    std::memcpy(&binary, text, sizeof binary);
    if (binary > 0 && !std::memchr(text, '\n', sizeof binary)) return binary;
  }
  if (n <= 0) return 0;
  return static_cast<pid_t>(std::atoi(text));
}

bool LockFileElsewhere(const std::string& devicePath) {
  std::string name = devicePath.substr(devicePath.rfind('/') + 1);
  for (const char* folder : {"/run/lock/LCK..", "/var/lock/LCK.."}) {
    pid_t owner = LockFileOwner(folder + name);
    if (owner <= 0 || owner == getpid()) continue;
    // A lock file left by a process that is gone binds nobody.
    if (kill(owner, 0) == 0 || errno == EPERM) return true;
  }
  return false;
}

}  // namespace

bool DeviceUsedByAnotherProcess(int fd, const std::string& path) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return false;
  char resolved[PATH_MAX];
  std::string device = realpath(path.c_str(), resolved) ? resolved : path;
  return OpenElsewhere(st.st_rdev) || LockedElsewhere(st) || LockFileElsewhere(device);
}

}  // namespace kvr::platform::posix
