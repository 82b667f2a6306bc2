#include "tests/support/pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace kvr::test {

Pty::Pty() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return;
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    master_ = -1;
    return;
  }
  slavePath_ = ptsname(master_);
  // Raw mode, so that nothing is echoed or changed before the port is
  // configured. The port side is let go at once: the service refuses a
  // device that another program holds. The settings stay while the master
  // is open.
  int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (slave >= 0 && tcgetattr(slave, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
  }
  if (slave >= 0) close(slave);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { CloseMaster(); }

void Pty::CloseMaster() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

bool Pty::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno != EAGAIN && errno != EINTR) return false;
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Pty::ReadFor(int timeoutMs, size_t want) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < want) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master_, buffer, std::min(sizeof buffer, want - got.size()));
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EIO) {
      // Nobody has the port open just now: nothing can arrive until someone does.
      poll(nullptr, 0, 10);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  return got;
}

std::string MakeTempFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvr-test-XXXXXX";
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

TempPlatformRoot::TempPlatformRoot() : path_(MakeTempFolder() + "/root") {
  // An empty database, as an installation lays it down.
  mkdir(path_.c_str(), 0755);
  if (const char* old = std::getenv("KVR_PLATFORM_ROOT")) {
    hadPrevious_ = true;
    previous_ = old;
  }
  setenv("KVR_PLATFORM_ROOT", path_.c_str(), 1);
}

TempPlatformRoot::~TempPlatformRoot() {
  if (hadPrevious_) setenv("KVR_PLATFORM_ROOT", previous_.c_str(), 1);
  else unsetenv("KVR_PLATFORM_ROOT");
  RemoveTree(std::filesystem::path(path_).parent_path().string());
}

}  // namespace kvr::test
