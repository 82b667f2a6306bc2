// Serial ports through termios on terminal devices named by the port map.
#include "platform/serial_port.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "platform/posix/device_holders.h"
#include "platform/posix/root.h"
#include "platform/posix/serial_line.h"

namespace kvr::platform {

namespace {

// Makes the ports folder under the root when it is missing; gives empty, with the error number
// set, when it cannot.
std::string PortMapFolder(int* error) { return posix::RootFolder("ports", error); }

// Built from the root alone: nothing is created here, and the link may not exist.
std::string LinkPath(const std::string& canonical) {
  return posix::PlatformRoot() + "/ports/" + canonical;
}

// These errors mean no device stands behind the name: a missing link or node, a link loop, or a
// device that went away. They choose NotFound or Absent when opening and probing, and set the last
// flag of a failed transfer.
bool IsNoDevice(int error) {
  return error == ENOENT || error == ENODEV || error == ENXIO || error == EIO || error == ENOTDIR ||
         error == ELOOP;
}

// Owns one open terminal descriptor. Setting calls go to the termios2 helpers, and each transfer
// is a single read or write on the non-blocking descriptor, with its outcome mapped to a
// SerialTransfer.
class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  // The exclusive mode set at open is dropped first; the flock is released when the descriptor is
  // closed.
  ~PosixSerialPort() override {
    ioctl(fd_, TIOCNXCL);
    close(fd_);
  }
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Sizes are accepted and ignored; the kernel's terminal buffers are not resized.
  bool SetBufferSizes(uint32_t, uint32_t, int*) override { return true; }
  bool GetLineSettings(LineSettings* s, int* error) override { return posix::ReadLineSettings(fd_, s, error); }
  bool SetLineSettings(const LineSettings& s, int* error) override {
    return posix::WriteLineSettings(fd_, s, error);
  }
  bool GetTimeouts(SerialTimeouts* t, int* error) override { return posix::ReadTimeouts(fd_, t, error); }
  bool SetTimeouts(const SerialTimeouts& t, int* error) override { return posix::WriteTimeouts(fd_, t, error); }

  bool SetModemLine(ModemLine line, bool raised, int* error) override {
    // Any line other than Dtr is taken as RTS.
    int bits = line == ModemLine::Dtr ? TIOCM_DTR : TIOCM_RTS;
    if (ioctl(fd_, raised ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // A pseudo-terminal has no modem-control lines: nothing to drive.
    if (errno == ENOTTY || errno == EINVAL) return true;
    *error = errno;
    return false;
  }

  SerialTransfer Read(std::span<uint8_t> buffer) override {
    ssize_t n;
    do {
      // The read is retried on EINTR, so a signal never shows up as a failure.
      n = read(fd_, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) return {SerialTransfer::Status::Done, static_cast<size_t>(n), 0};
    if (n < 0) return Failure(errno);
    // Nothing arrived; a hung-up device says so only through poll.
    pollfd p{fd_, POLLIN, 0};
    // A zero-timeout poll only inspects the descriptor. An empty read on a live device is Done
    // with a count of 0, not end of stream.
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
      return {SerialTransfer::Status::Failed, 0, EIO, true};
    }
    return {SerialTransfer::Status::Done, 0, 0};
  }

  SerialTransfer Write(std::span<const uint8_t> data) override {
    ssize_t n;
    do {
      // A short write is reported as Done with the count the kernel took, and the caller must send
      // the rest.
      n = write(fd_, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return {SerialTransfer::Status::Done, static_cast<size_t>(n), 0};
    return Failure(errno);
  }

  // Both give the port's own descriptor to the caller's wait loop; the port keeps ownership of it.
  Waitable readable() const override { return {fd_, Waitable::Kind::Readable}; }
  Waitable writable() const override { return {fd_, Waitable::Kind::Writable}; }

 private:
  static SerialTransfer Failure(int error) {
    // EAGAIN or EWOULDBLOCK becomes WouldBlock with no error. Any other error fails, and the flag
    // is set for a missing device or for EPIPE.
    if (error == EAGAIN || error == EWOULDBLOCK) return {SerialTransfer::Status::WouldBlock, 0, 0};
    return {SerialTransfer::Status::Failed, 0, error, IsNoDevice(error) || error == EPIPE};
  }
  int fd_;
};

// Opens a terminal device for read and write without making it the
// controlling terminal. Gives the descriptor, or -1 with errno set.
// Only a character device that is a terminal will do.
int OpenTerminal(const std::string& path) {
  struct stat st{};
  // Checking the path before open means a regular file, FIFO or folder is refused without ever
  // being opened. Errors from stat, such as ENOENT, pass through as they are.
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISCHR(st.st_mode)) {
    errno = ENODEV;
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // The check is repeated on the descriptor in case the path was replaced between stat and open.
  // isatty refuses character devices that are not terminals, such as /dev/null.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
    close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

}  // namespace

// A name with no canonical form is NotFound. Otherwise the device behind its map link is opened,
// and a failure is classed: no-device errors as NotFound, EBUSY (another opener's TIOCEXCL) as
// InUse, and anything else as Other, with the error kept.
SerialOpenResult OpenSerialDevice(std::string_view name) {
  SerialOpenResult result;
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) {
    result.status = SerialOpenResult::Status::NotFound;
    return result;
  }
  int fd = OpenTerminal(LinkPath(*canonical));
  if (fd < 0) {
    int error = errno;
    result.status = IsNoDevice(error) ? SerialOpenResult::Status::NotFound
                    : error == EBUSY  ? SerialOpenResult::Status::InUse
                                      : SerialOpenResult::Status::Other;
    result.error = error;
    return result;
  }
  // One holder at a time: the lock keeps out programs that take it, the look
  // at other processes those that do not (root included), and TIOCEXCL adds
  // the kernel's own refusal for later unprivileged openers.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    // EWOULDBLOCK means another descriptor holds the lock. Each refusal closes the descriptor so
    // that neither it nor the lock leaks.
    result.status = error == EWOULDBLOCK ? SerialOpenResult::Status::InUse : SerialOpenResult::Status::Other;
    result.error = error;
    return result;
  }
  // This check runs while the lock is held, so programs that honour the lock are already kept out.
  if (posix::DeviceUsedByAnotherProcess(fd, LinkPath(*canonical))) {
    close(fd);
    result.status = SerialOpenResult::Status::InUse;
    result.error = EBUSY;
    return result;
  }
  // The result is not checked; the open already rests on the lock and on the process check.
  ioctl(fd, TIOCEXCL);
  result.status = SerialOpenResult::Status::Opened;
  result.port = std::make_unique<PosixSerialPort>(fd);
  return result;
}

// Makes the same checks as an open but closes the descriptor at once. Any open failure other than
// a no-device error, such as EBUSY or EACCES, counts as Busy.
PortPresence ProbeSerialPort(std::string_view name) {
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) return PortPresence::Absent;
  int fd = OpenTerminal(LinkPath(*canonical));
  if (fd < 0) return IsNoDevice(errno) ? PortPresence::Absent : PortPresence::Busy;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 || posix::DeviceUsedByAnotherProcess(fd, LinkPath(*canonical));
  close(fd);
  // Closing the descriptor released any lock taken here, so a probe leaves no trace.
  return held ? PortPresence::Busy : PortPresence::Present;
}

PortMapStatus MapPort(std::string_view name, const std::string& device) {
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) return {PortMapStatus::Status::BadName, EINVAL};
  std::string target = device;
  if (target.empty()) return {PortMapStatus::Status::NotATerminal, ENOENT};
  // A relative device path is made absolute against the current folder so the link resolves from
  // the ports folder. For example, ttyUSB0 given in /dev becomes /dev/ttyUSB0.
  if (target.front() != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return {PortMapStatus::Status::Failed, errno};
    target = std::string(cwd) + "/" + target;
  }
  struct stat node{};
  if (stat(target.c_str(), &node) != 0) return {PortMapStatus::Status::NoSuchDevice, errno};
  if (S_ISCHR(node.st_mode) && node.st_rdev == makedev(5, 2)) return {PortMapStatus::Status::NotATerminal, EINVAL};
  // Only a terminal may stand behind a port name: a service must never write
  // network data into a file.
  int fd = OpenTerminal(target);
  if (fd < 0) {
    // A held device is still a terminal; anything else is refused.
    struct stat st{};
    // If the open failed with EBUSY but stat then fails, the error returned is stat's; otherwise
    // it is the open's.
    if (errno != EBUSY || stat(target.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
      return {PortMapStatus::Status::NotATerminal, errno};
    }
  } else {
    close(fd);
  }
  int error = 0;
  std::string folder = PortMapFolder(&error);
  if (folder.empty()) return {PortMapStatus::Status::Failed, error};
  std::string link = folder + "/" + *canonical;
  // The link is made under a temporary name and then renamed over the final one, so an existing
  // mapping is replaced in one step and is never seen missing. A .new file left from an earlier
  // run is removed first, because symlink fails on a name that exists.
  std::string temporary = link + ".new";
  unlink(temporary.c_str());
  if (symlink(target.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
    error = errno;
    // On failure only the temporary is removed, and any previous mapping stays.
    unlink(temporary.c_str());
    return {PortMapStatus::Status::Failed, error};
  }
  return {};
}

// Only the link is removed and the device is untouched; a link that does not exist gives
// NotMapped.
PortMapStatus UnmapPort(std::string_view name) {
  std::optional<std::string> canonical = CanonicalPortName(name);
  if (!canonical) return {PortMapStatus::Status::BadName, EINVAL};
  if (unlink(LinkPath(*canonical).c_str()) != 0) {
    int error = errno;
    return {error == ENOENT ? PortMapStatus::Status::NotMapped : PortMapStatus::Status::Failed, error};
  }
  return {};
}

std::vector<PortMapEntry> ListPortMap() {
  std::vector<std::pair<unsigned, PortMapEntry>> found;
  std::string folder = posix::PlatformRoot() + "/ports";
  DIR* dir = opendir(folder.c_str());
  // A missing ports folder means nothing has been mapped yet.
  if (!dir) return {};
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    std::optional<unsigned> n = PortNumber(name);
    // Only names that equal COM followed by their number's decimal form are kept. This skips .,
    // .., leftover .new files and spellings such as COM01; entries that are not links fail
    // readlink and are skipped too.
    if (!n || name != "COM" + std::to_string(*n)) continue;
    char target[PATH_MAX];
    // readlink does not null-terminate its output, so the length it returns bounds the string.
    ssize_t length = readlink((folder + "/" + name).c_str(), target, sizeof target - 1);
    if (length < 0) continue;
    found.push_back({*n, {name, std::string(target, static_cast<size_t>(length))}});
  }
  closedir(dir);
  // Entries are sorted by number, not by name, so COM10 comes after COM9 rather than after COM1;
  // directory order is not used.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PortMapEntry> entries;
  for (auto& [n, entry] : found) entries.push_back(std::move(entry));
  return entries;
}

}  // namespace kvr::platform
