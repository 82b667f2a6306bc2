/*
 * Keeps each service's record as small text files in a folder named by its lower-cased key under
 * the services folder: config as key=value lines, status as seven numbers then a '|' then pid,
 * start ticks and report sequence, history as appended status lines, restart as supervisor pid,
 * start ticks, due time and attempt, and an empty deleted file as the deletion mark. A process is
 * named by its pid together with the start ticks read from /proc, so EffectiveStatus and
 * ReadPendingRestart can ignore records whose process has ended or whose pid was reused. Whole
 * files are replaced through WriteFileAtomically, and DatabaseLock serializes changes between
 * processes with an flock on a lock file in the services folder.
 */
#include "platform/posix/service_database.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <sstream>

#include "platform/files.h"
#include "platform/posix/root.h"

namespace kvr::platform::posix {

namespace {

// Key "web" and name "status" give ServicesFolder() + "/web/status".
std::string FileOf(const std::string& key, const char* name) { return ServiceFolder(key) + "/" + name; }

std::string FormatStatus(const ServiceStatus& s) {
  char line[128];
  // The field order must match ParseStatus; seven values of at most ten digits plus six blanks
  // come to 76 characters, well inside the buffer.
  std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u", s.currentState, s.controlsAccepted, s.waitHint,
                s.checkPoint, s.win32ExitCode, s.serviceSpecificExitCode, s.serviceType);
  return line;
}

bool ParseStatus(const std::string& line, ServiceStatus* s) {
  // True only when all seven fields parse; on a short or garbled line some fields of *s may
  // already be overwritten.
  return std::sscanf(line.c_str(), "%u %u %u %u %u %u %u", &s->currentState, &s->controlsAccepted, &s->waitHint,
                     &s->checkPoint, &s->win32ExitCode, &s->serviceSpecificExitCode, &s->serviceType) == 7;
}

}  // namespace

std::string ServiceKey(const std::string& name) {
  std::string key = name;
  // The unsigned char cast keeps bytes above 0x7f from reaching tolower as negative values;
  // "MyService" and "MYSERVICE" both become "myservice".
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// The name becomes a folder name, so it must be 1 to 256 bytes long.
bool ValidServiceName(const std::string& name) {
  // A leading dot would hide the service's folder among the database's own files.
  if (name.empty() || name.size() > 256 || name[0] == '.') return false;
  for (unsigned char c : name) {
    // A slash would reach into another folder; backslashes, control bytes and DEL are refused as
    // well.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::string ServicesFolder() { return PlatformRoot() + "/services"; }

std::string ServiceFolder(const std::string& key) { return ServicesFolder() + "/" + key; }

// A folder without a config file does not count as a registered service.
bool ServiceRegistered(const std::string& key) { return PathExists(FileOf(key, "config")); }

// Empty when the services folder cannot be opened; entries come in readdir order, unsorted.
std::vector<std::string> AllServiceKeys() {
  std::vector<std::string> keys;
  DIR* dir = opendir(ServicesFolder().c_str());
  if (!dir) return keys;
  while (dirent* entry = readdir(dir)) {
    std::string key = entry->d_name;
    // d_name is never empty, so key[0] exists; this skips ".", ".." and ".lock".
    if (key[0] != '.' && ServiceRegistered(key)) keys.push_back(key);
  }
  closedir(dir);
  return keys;
}

bool DatabaseExists() { return PathExists(PlatformRoot()); }

bool CanWriteDatabase(int* error) {
  std::string folder = RootFolder("services", error);
  if (folder.empty()) return false;
  // AT_EACCESS checks against the effective ids, the ones later writes will use; a failure in
  // RootFolder leaves its own error in *error.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

DatabaseLock::DatabaseLock() {
  std::string folder = RootFolder("services", &error_);
  // On any failure fd_ stays -1, so held() is false and error_ gives the reason.
  if (folder.empty()) return;
  // For the administrator only: flock works on a read-only open, so a lock
  // file others could open would let any user hold every change up.
  fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  struct stat st{};
  // Only a file this user owns is narrowed; one left with group or other bits gets 0600.
  if (fstat(fd_, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0) fchmod(fd_, 0600);
  // Bounded: a holder that hangs makes this call fail, never freeze.
  for (int waited = 0;; waited += 10) {
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kLockWaitMs) {
      // A last try cut short by a signal is reported like a timeout.
      error_ = errno == EINTR ? EWOULDBLOCK : errno;
      close(fd_);
      fd_ = -1;
      return;
    }
    usleep(10000);
  }
}

DatabaseLock::~DatabaseLock() {
  if (fd_ < 0) return;
  // Unlock explicitly: a child spawned meanwhile may still share the lock.
  flock(fd_, LOCK_UN);
  close(fd_);
}

// Unknown keys and lines without '=' are skipped, and the value runs from the first '=' to the
// line's end; keys that are absent leave those fields of *config unchanged.
bool ReadConfig(const std::string& key, StoredConfig* config) {
  std::string text;
  if (!ReadWholeFile(FileOf(key, "config"), &text).ok()) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "Name") config->name = v;
    else if (k == "DisplayName") config->displayName = v;
    else if (k == "ImagePath") config->executablePath = v;
    else if (k == "Description") config->description = v;
    else if (k == "Start") config->startType = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
    else if (k == "Recovery") config->restartOnFailure = v == "1";
  }
  return true;
}

bool WriteConfig(const std::string& key, const StoredConfig& c, int* error) {
  std::string text = "Name=" + c.name + "\nDisplayName=" + c.displayName + "\nImagePath=" + c.executablePath +
                     "\nDescription=" + c.description + "\nStart=" + std::to_string(c.startType) +
                     "\nRecovery=" + (c.restartOnFailure ? "1" : "0") + "\n";
  FileStatus s = WriteFileAtomically(FileOf(key, "config"), text);
  if (!s.ok()) *error = s.error;
  return s.ok();
}

// A line such as "2 0 3000 1 0 0 16|4242 98765 3" splits at the first '|': seven status numbers
// before it, pid, start ticks and sequence after it; text after the third number is ignored.
bool ReadStatus(const std::string& key, StoredStatus* status) {
  std::string text;
  if (!ReadWholeFile(FileOf(key, "status"), &text).ok()) return false;
  size_t split = text.find('|');
  if (split == std::string::npos || !ParseStatus(text.substr(0, split), &status->status)) return false;
  long long pid = 0;
  unsigned long long start = 0, sequence = 0;
  if (std::sscanf(text.c_str() + split + 1, "%lld %llu %llu", &pid, &start, &sequence) != 3) return false;
  status->pid = static_cast<pid_t>(pid);
  status->processStart = start;
  status->sequence = sequence;
  return true;
}

bool WriteStatus(const std::string& key, const StoredStatus& s, int* error) {
  std::string text = FormatStatus(s.status) + "|" + std::to_string(s.pid) + " " + std::to_string(s.processStart) +
                     " " + std::to_string(s.sequence) + "\n";
  FileStatus result = WriteFileAtomically(FileOf(key, "status"), text);
  if (!result.ok()) *error = result.error;
  return result.ok();
}

// The start ticks are stored with the pid, so a later check can tell this process from one that
// reuses its pid; if pid has already ended they read 0 and EffectiveStatus shows stopped.
bool WriteStartPending(const std::string& key, pid_t pid, int* error) {
  StoredStatus pending;
  pending.status.currentState = kServiceStartPending;
  pending.pid = pid;
  pending.processStart = ProcessStartTime(pid);
  return WriteStatus(key, pending, error);
}

uint64_t WallClockMs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Realtime rather than monotonic so other processes read the same scale; tv_sec 1000 and tv_nsec
  // 250000000 give 1000250.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void AppendHistory(const std::string& key, const ServiceStatus& status) {
  int fd = open(FileOf(key, "history").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // History is best effort: a failed open or write loses the line and reports nothing.
  if (fd < 0) return;
  std::string line = FormatStatus(status) + "\n";
  // One write of a short line with O_APPEND lands whole.
  [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
  close(fd);
}

void ClearHistory(const std::string& key) { unlink(FileOf(key, "history").c_str()); }

std::vector<ServiceStatus> ReadHistory(const std::string& key) {
  std::vector<ServiceStatus> reports;
  std::string text;
  // No history file gives an empty list; unparsable lines are skipped, the rest come in append
  // order.
  if (!ReadWholeFile(FileOf(key, "history"), &text).ok()) return reports;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    ServiceStatus s;
    if (ParseStatus(line, &s)) reports.push_back(s);
  }
  return reports;
}

bool MarkedForDelete(const std::string& key) { return PathExists(FileOf(key, "deleted")); }

bool MarkForDelete(const std::string& key, int* error) {
  // The file's presence alone is the mark; its content is empty.
  FileStatus s = WriteFileAtomically(FileOf(key, "deleted"), "");
  if (!s.ok()) *error = s.error;
  return s.ok();
}

uint64_t ProcessStartTime(pid_t pid) {
  if (pid <= 0) return 0;
  std::string text;
  // Unreadable stat means the process is gone, so 0.
  if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", &text).ok()) return 0;
  // The command name may hold blanks and parentheses: fields follow the last ')'.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(text.substr(close + 1));
  std::string field;
  uint64_t start = 0;
  // After the last ')' field 1 is the state and field 20 the start time (fields 3 and 22 of the
  // whole line); fewer than 20 fields leave 0.
  for (int i = 1; i <= 20 && in >> field; ++i) {
    if (i == 1 && (field == "Z" || field == "X")) return 0;
    if (i == 20) start = std::strtoull(field.c_str(), nullptr, 10);
  }
  return start;
}

StoredStatus EffectiveStatus(const std::string& key) {
  StoredStatus s;
  // No readable status gives a default StoredStatus.
  if (!ReadStatus(key, &s)) return StoredStatus{};
  if (s.status.currentState != kServiceStopped &&
      (s.pid <= 0 || ProcessStartTime(s.pid) != s.processStart || s.processStart == 0)) {
    s.status.currentState = kServiceStopped;
    s.status.controlsAccepted = 0;
    s.status.waitHint = 0;
  }
  return s;
}

bool ReadPendingRestart(const std::string& key, PendingRestart* restart) {
  std::string text;
  if (!ReadWholeFile(FileOf(key, "restart"), &text).ok()) return false;
  long long pid = 0;
  unsigned long long start = 0, due = 0;
  unsigned attempt = 0;
  // *restart is filled even when false is returned for a supervisor that has ended.
  if (std::sscanf(text.c_str(), "%lld %llu %llu %u", &pid, &start, &due, &attempt) != 4) return false;
  *restart = {static_cast<pid_t>(pid), start, due, attempt};
  // A supervisor that is gone restarts nothing.
  return restart->supervisor > 0 && ProcessStartTime(restart->supervisor) == restart->supervisorStart;
}

bool WritePendingRestart(const std::string& key, const PendingRestart& r) {
  std::string text = std::to_string(r.supervisor) + " " + std::to_string(r.supervisorStart) + " " +
                     std::to_string(r.dueUnixMs) + " " + std::to_string(r.attempt) + "\n";
  return WriteFileAtomically(FileOf(key, "restart"), text).ok();
}

void ClearPendingRestart(const std::string& key) { unlink(FileOf(key, "restart").c_str()); }

void CancelPendingRestart(const std::string& key) {
  PendingRestart restart;
  // The supervisor is signalled only when its pid still has the stored start ticks; the file is
  // removed either way.
  if (ReadPendingRestart(key, &restart)) kill(restart.supervisor, SIGTERM);
  ClearPendingRestart(key);
}

void RemoveIfDeletedAndStopped(const std::string& key) {
  // Removing the folder also removes config, so the service stops counting as registered.
  if (!MarkedForDelete(key) || EffectiveStatus(key).status.currentState != kServiceStopped) return;
  DeleteFolderTree(ServiceFolder(key));
}

}  // namespace kvr::platform::posix
