// Starting a service: the launcher that leaves the service's own process
// behind, detached from the caller.
#include "platform/posix/service_launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/posix/service_errors.h"

extern char** environ;

namespace kvr::platform::posix {

namespace {

// The variable through which a started process learns its service name.
constexpr const char* kServiceNameVariable = "KVR_SERVICE_NAME";

// Returns false so callers can write return Fail(...); a null error is allowed.
bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

// Retries interrupted and short reads; false on error or on end of file before size bytes, which
// is how callers see that every writer closed.
bool ReadFull(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int ExecErrorToServiceError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrorFileNotFound;
    case EACCES:
    case EPERM: return kErrorAccessDenied;
    case ENOEXEC: return kErrorBadExeFormat;
    // Any other exec failure is reported as a request timeout.
    default: return kErrorServiceRequestTimeout;
  }
}

}  // namespace

bool Launch(const std::string& key, const StoredConfig& config, int* error) {
  std::string nameVariable = std::string(kServiceNameVariable) + "=" + config.name;
  std::vector<char*> env;
  // Any inherited KVR_SERVICE_NAME is dropped so the process sees exactly one, taken from
  // config.name.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, kServiceNameVariable, std::strlen(kServiceNameVariable)) != 0 ||
        (*e)[std::strlen(kServiceNameVariable)] != '=') {
      env.push_back(*e);
    }
  }
  env.push_back(nameVariable.data());
  env.push_back(nullptr);
  std::string path = config.executablePath;
  char* argv[] = {path.data(), nullptr};

  // report carries the grandchild's pid and, if exec fails, its errno; go holds the grandchild
  // until its start-pending status is stored.
  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail(error, ServiceErrorFromOs(errno));
  if (pipe2(go, O_CLOEXEC) != 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return Fail(error, ServiceErrorFromOs(e));
  }
  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    for (int fd : {report[0], report[1], go[0], go[1]}) close(fd);
    return Fail(error, ServiceErrorFromOs(e));
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here to exec.
    setsid();
    pid_t child = fork();
    // The middle process exits at once, so the service is not a child of the caller; if this fork
    // fails, every write end of report closes and the caller's ReadFull fails.
    if (child != 0) _exit(child < 0 ? 1 : 0);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    if (chdir("/") != 0) _exit(126);
    umask(022);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults{};
    defaults.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaction(sig, &defaults, nullptr);
    pid_t self = getpid();
    if (write(report[1], &self, sizeof self) != static_cast<ssize_t>(sizeof self)) _exit(126);
    char ready = 0;
    // If the parent closes go without writing, read returns 0 and the grandchild exits 126 without
    // running the service.
    if (read(go[0], &ready, 1) != 1) _exit(126);
    // Nothing of the caller's leaks into the service but the report pipe,
    // which closes on a successful exec.
    dup2(report[1], 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    // Moving the pipe to fd 3 before closing 4 and up keeps it open until exec.
    syscall(SYS_close_range, 4u, ~0u, 0u);
    execve(argv[0], argv, env.data());
    int failure = errno;
    // A successful exec closes fd 3, so the parent reads only end of file; a failed one sends
    // errno back first.
    [[maybe_unused]] ssize_t n = write(3, &failure, sizeof failure);
    _exit(127);
  }
  close(report[1]);
  close(go[0]);
  int status = 0;
  // Reaps the middle process, which exits right after its fork.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = 0;
  bool ok = ReadFull(report[0], &pid, sizeof pid);
  if (ok) {
    // History is cleared and the start stored before go is written, so the service always finds
    // itself started.
    ClearHistory(key);
    int e = 0;
    ok = WriteStartPending(key, pid, &e);
    if (ok) ok = write(go[1], "g", 1) == 1;
  }
  close(go[1]);
  int execError = 0;
  bool execFailed = ReadFull(report[0], &execError, sizeof execError);
  close(report[0]);
  if (!ok || execFailed) {
    int e = 0;
    // On failure the status is reset to pid 0, which EffectiveStatus reads as stopped.
    WriteStatus(key, StoredStatus{}, &e);
    return Fail(error, ok ? ExecErrorToServiceError(execError) : kErrorServiceRequestTimeout);
  }
  return true;
}

}  // namespace kvr::platform::posix
