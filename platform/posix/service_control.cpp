// The control side of services over the database, with a launcher that
// starts each service as a detached process.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/posix/service_database.h"
#include "platform/service_control.h"

extern char** environ;

namespace kvr::platform {

namespace {

using namespace posix;

// How long a control waits for the service's handler to take it.
constexpr int kControlAckLimitMs = 3000;

// The variable through which a started process learns its service name.
constexpr const char* kServiceNameVariable = "KVR_SERVICE_NAME";

bool ManagerAccessWrites(uint32_t access) {
  constexpr uint32_t reads = kManagerConnect | kManagerEnumerateService | 0x0010 /* query lock */ | kGenericRead |
                             0x20000 /* read control */;
  return (access & ~reads) != 0;
}

bool ServiceAccessWrites(uint32_t access) {
  constexpr uint32_t reads = kServiceQueryConfig | kServiceQueryStatus | 0x0008 /* dependents */ |
                             kServiceInterrogate | kGenericRead | 0x20000 /* read control */;
  return (access & ~reads) != 0;
}

bool Grants(uint32_t access, uint32_t right) {
  return (access & right) == right || (access & kGenericAll) != 0 ||
         ((access & kGenericWrite) != 0 && (right & (kManagerCreateService | kServiceChangeConfig)) != 0) ||
         ((access & kGenericExecute) != 0 && (right & (kServiceStart | kServiceStop)) != 0) ||
         ((access & kGenericRead) != 0 && (right & (kServiceQueryStatus | kServiceQueryConfig)) != 0);
}

bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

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
    default: return kErrorServiceRequestTimeout;
  }
}

// Starts the executable detached from the caller (a session of its own,
// standard streams on /dev/null), with its service name in the environment.
// The new process waits until its start-pending status is stored, so that
// it always finds itself registered as started.
bool Launch(const std::string& key, const StoredConfig& config, int* error) {
  std::string nameVariable = std::string(kServiceNameVariable) + "=" + config.name;
  std::vector<char*> env;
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

  int report[2], go[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Fail(error, errno);
  if (pipe2(go, O_CLOEXEC) != 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return Fail(error, e);
  }
  pid_t middle = fork();
  if (middle < 0) {
    int e = errno;
    for (int fd : {report[0], report[1], go[0], go[1]}) close(fd);
    return Fail(error, e);
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here to exec.
    setsid();
    pid_t child = fork();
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
    if (read(go[0], &ready, 1) != 1) _exit(126);
    // Nothing of the caller's leaks into the service but the report pipe,
    // which closes on a successful exec.
    dup2(report[1], 3);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    execve(argv[0], argv, env.data());
    int failure = errno;
    [[maybe_unused]] ssize_t n = write(3, &failure, sizeof failure);
    _exit(127);
  }
  close(report[1]);
  close(go[0]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t pid = 0;
  bool ok = ReadFull(report[0], &pid, sizeof pid);
  if (ok) {
    StoredStatus pending;
    pending.status.currentState = kServiceStartPending;
    pending.pid = pid;
    pending.processStart = ProcessStartTime(pid);
    ClearHistory(key);
    int e = 0;
    ok = WriteStatus(key, pending, &e);
    if (ok) ok = write(go[1], "g", 1) == 1;
  }
  close(go[1]);
  int execError = 0;
  bool execFailed = ReadFull(report[0], &execError, sizeof execError);
  close(report[0]);
  if (!ok || execFailed) {
    int e = 0;
    WriteStatus(key, StoredStatus{}, &e);
    return Fail(error, ok ? ExecErrorToServiceError(execError) : kErrorServiceRequestTimeout);
  }
  return true;
}

class PosixServiceControl final : public ServiceControl {
 public:
  ScHandle OpenManager(uint32_t access, int* error) override {
    int e = 0;
    if (ManagerAccessWrites(access) && geteuid() != 0 && !CanWriteDatabase(&e)) {
      Fail(error, kErrorAccessDenied);
      return 0;
    }
    return NewHandle({true, access, {}});
  }

  ScHandle CreateService(ScHandle manager, const std::string& name, const std::string& displayName,
                         uint32_t access, const std::string& executablePath, int* error) override {
    Entry m;
    if (!Find(manager, true, &m, error)) return 0;
    if (!Grants(m.access, kManagerCreateService)) return Fail(error, kErrorAccessDenied), 0;
    if (!ValidServiceName(name)) return Fail(error, kErrorInvalidName), 0;
    std::string display = displayName.empty() ? name : displayName;
    if ((display + executablePath).find_first_of("\r\n") != std::string::npos) {
      return Fail(error, kErrorInvalidParameter), 0;
    }
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, kErrorAccessDenied), 0;
    std::string key = ServiceKey(name);
    if (ServiceRegistered(key)) {
      RemoveIfDeletedAndStopped(key);
      if (ServiceRegistered(key)) {
        return Fail(error, MarkedForDelete(key) ? kErrorServiceMarkedForDelete : kErrorServiceExists), 0;
      }
    }
    for (const std::string& other : AllServiceKeys()) {
      StoredConfig c;
      if (!ReadConfig(other, &c)) continue;
      if (ServiceKey(c.displayName) == ServiceKey(display) || ServiceKey(c.displayName) == key ||
          other == ServiceKey(display)) {
        return Fail(error, kErrorDuplicateServiceName), 0;
      }
    }
    StoredConfig config{name, display, executablePath, {}, kServiceAutoStart};
    int e = 0;
    if (mkdir(ServiceFolder(key).c_str(), 0755) != 0 && errno != EEXIST) return Fail(error, errno), 0;
    if (!WriteStatus(key, StoredStatus{}, &e) || !WriteConfig(key, config, &e)) return Fail(error, e), 0;
    return NewHandle({false, access, key});
  }

  bool SetDescription(ScHandle service, const std::string& description, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kServiceChangeConfig)) return Fail(error, kErrorAccessDenied);
    DatabaseLock lock;
    StoredConfig config;
    if (!ReadConfig(s.key, &config)) return Fail(error, kErrorServiceMarkedForDelete);
    config.description = description;
    for (char& c : config.description) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return WriteConfig(s.key, config, error);
  }

  ScHandle OpenService(ScHandle manager, const std::string& name, uint32_t access, int* error) override {
    Entry m;
    if (!Find(manager, true, &m, error)) return 0;
    int e = 0;
    if (ServiceAccessWrites(access) && geteuid() != 0 && !CanWriteDatabase(&e)) {
      return Fail(error, kErrorAccessDenied), 0;
    }
    std::string key = ServiceKey(name);
    if (!ValidServiceName(name) || !ServiceRegistered(key)) return Fail(error, kErrorServiceDoesNotExist), 0;
    if (MarkedForDelete(key)) {
      if (CanWriteDatabase(&e)) {
        DatabaseLock lock;
        RemoveIfDeletedAndStopped(key);
      }
      return Fail(error, ServiceRegistered(key) ? kErrorServiceMarkedForDelete : kErrorServiceDoesNotExist), 0;
    }
    return NewHandle({false, access, key});
  }

  bool QueryStatus(ScHandle service, ServiceStatus* status, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    // A handle outlives the deletion of its service, which then reads as stopped.
    *status = EffectiveStatus(s.key).status;
    return true;
  }

  bool Control(ScHandle service, uint32_t control, ServiceStatus* status, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    uint32_t right = control == kControlInterrogate ? kServiceInterrogate : kServiceStop;
    if (!Grants(s.access, right)) return Fail(error, kErrorAccessDenied);
    StoredStatus current = EffectiveStatus(s.key);
    *status = current.status;
    if (current.status.currentState == kServiceStopped) return Fail(error, kErrorServiceNotActive);
    // As on the home platform, a service that is stopping takes no further
    // control: a second stop is not delivered again.
    if (current.status.currentState == kServiceStopPending) return Fail(error, kErrorServiceCannotAcceptControl);
    int sig;
    switch (control) {
      case kControlStop:
        if (!(current.status.controlsAccepted & kAcceptStop)) return Fail(error, kErrorServiceCannotAcceptControl);
        sig = SIGTERM;
        break;
      case kControlShutdown:
        if (!(current.status.controlsAccepted & kAcceptShutdown)) {
          return Fail(error, kErrorServiceCannotAcceptControl);
        }
        sig = SIGUSR1;
        break;
      case kControlInterrogate: sig = SIGUSR2; break;
      default: return Fail(error, kErrorInvalidParameter);
    }
    if (kill(current.pid, sig) != 0) {
      return Fail(error, errno == EPERM ? kErrorAccessDenied : kErrorServiceNotActive);
    }
    // As on the home platform, the call returns once the service's handler
    // has taken the control (it reports at once), so that a query right
    // after it sees the service stopping. Bounded, for a hung service.
    for (int waited = 0; waited < kControlAckLimitMs; waited += 5) {
      StoredStatus now = EffectiveStatus(s.key);
      if (now.status.currentState == kServiceStopped || now.sequence > current.sequence) break;
      usleep(5000);
    }
    *status = EffectiveStatus(s.key).status;
    return true;
  }

  bool Start(ScHandle service, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kServiceStart)) return Fail(error, kErrorAccessDenied);
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, kErrorAccessDenied);
    StoredConfig config;
    if (!ReadConfig(s.key, &config)) return Fail(error, kErrorServiceDoesNotExist);
    if (MarkedForDelete(s.key)) return Fail(error, kErrorServiceMarkedForDelete);
    if (EffectiveStatus(s.key).status.currentState != kServiceStopped) {
      return Fail(error, kErrorServiceAlreadyRunning);
    }
    return Launch(s.key, config, error);
  }

  bool Delete(ScHandle service, int* error) override {
    Entry s;
    if (!Find(service, false, &s, error)) return false;
    if (!Grants(s.access, kDelete)) return Fail(error, kErrorAccessDenied);
    DatabaseLock lock;
    if (!lock.held()) return Fail(error, kErrorAccessDenied);
    if (!ServiceRegistered(s.key)) return Fail(error, kErrorServiceDoesNotExist);
    if (MarkedForDelete(s.key)) return Fail(error, kErrorServiceMarkedForDelete);
    if (!MarkForDelete(s.key, error)) return false;
    RemoveIfDeletedAndStopped(s.key);
    return true;
  }

  bool Close(ScHandle handle) override {
    std::lock_guard guard(mutex_);
    return handles_.erase(handle) == 1;
  }

 private:
  struct Entry {
    bool manager = false;
    uint32_t access = 0;
    std::string key;
  };

  ScHandle NewHandle(Entry entry) {
    std::lock_guard guard(mutex_);
    ScHandle h = ++next_;
    handles_[h] = std::move(entry);
    return h;
  }

  bool Find(ScHandle handle, bool manager, Entry* entry, int* error) {
    std::lock_guard guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || it->second.manager != manager) return Fail(error, kErrorInvalidHandle);
    *entry = it->second;
    return true;
  }

  std::mutex mutex_;
  std::map<ScHandle, Entry> handles_;
  ScHandle next_ = 0;
};

}  // namespace

ServiceControl& SystemServiceControl() {
  static PosixServiceControl control;
  return control;
}

std::vector<ServiceInfo> ListServices(int* error) {
  std::vector<ServiceInfo> services;
  *error = 0;
  for (const std::string& key : AllServiceKeys()) {
    StoredConfig config;
    if (!ReadConfig(key, &config)) continue;
    ServiceInfo info{config.name, config.displayName, config.executablePath, config.description,
                     config.startType, MarkedForDelete(key), EffectiveStatus(key).status};
    services.push_back(std::move(info));
  }
  std::sort(services.begin(), services.end(), [](const ServiceInfo& a, const ServiceInfo& b) {
    return ServiceKey(a.name) < ServiceKey(b.name);
  });
  return services;
}

std::vector<ServiceStatus> StatusReportHistory(const std::string& name) { return ReadHistory(ServiceKey(name)); }

std::string ServiceErrorText(int error) {
  switch (error) {
    case kErrorFileNotFound: return "The system cannot find the file specified.";
    case kErrorAccessDenied: return "Access is denied.";
    case kErrorInvalidHandle: return "The handle is invalid.";
    case kErrorInvalidParameter: return "The parameter is incorrect.";
    case kErrorInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrorBadExeFormat: return "The executable is not a valid program.";
    case kErrorServiceRequestTimeout: return "The service did not respond to the start or control request in a timely fashion.";
    case kErrorServiceAlreadyRunning: return "An instance of the service is already running.";
    case kErrorServiceDoesNotExist: return "The specified service does not exist as an installed service.";
    case kErrorServiceCannotAcceptControl: return "The service cannot accept control messages at this time.";
    case kErrorServiceNotActive: return "The service has not been started.";
    case kErrorServiceSpecificError: return "The service has returned a service-specific error code.";
    case kErrorDatabaseDoesNotExist: return "The database specified does not exist.";
    case kErrorServiceMarkedForDelete: return "The specified service has been marked for deletion.";
    case kErrorServiceExists: return "The specified service already exists.";
    case kErrorDuplicateServiceName: return "The name is already in use as either a service name or a service display name.";
    default: return std::strerror(error);
  }
}

}  // namespace kvr::platform
