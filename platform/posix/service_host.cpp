// The service side: the dispatcher that hosts one service in this process,
// its control handler and its status reports.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/service_database.h"
#include "platform/posix/service_recovery.h"
#include "platform/service_control.h"

namespace kvr::platform {

namespace {

using namespace posix;

std::string g_serviceName;  // set before the service thread starts, then only read
std::atomic<ServiceControlHandler> g_handler{nullptr};

struct ServiceThreadStart {
  ServiceMainRoutine main;
  int doneFd;
};

void* ServiceThread(void* raw) {
  auto* start = static_cast<ServiceThreadStart*>(raw);
  start->main(g_serviceName);
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(start->doneFd, &one, sizeof one);
  return nullptr;
}

uint32_t ControlForSignal(uint32_t sig) {
  switch (sig) {
    case SIGTERM:
    case SIGINT: return kControlStop;
    case SIGUSR1: return kControlShutdown;
    default: return kControlInterrogate;
  }
}

// Tells systemd, when it started us as a unit of Type=notify.
void NotifySystemd(const ServiceStatus& status) {
  const char* socketPath = std::getenv("NOTIFY_SOCKET");
  if (!socketPath || !*socketPath) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t length = std::strlen(socketPath);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, socketPath, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  std::string message;
  switch (status.currentState) {
    case kServiceRunning: message = "READY=1\nSTATUS=Running"; break;
    case kServiceStopPending: message = "STOPPING=1\nSTATUS=Stopping"; break;
    case kServiceStartPending: message = "STATUS=Starting"; break;
    default: message = "STATUS=Stopped"; break;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
  close(fd);
}

bool StartedByPlatform(const std::string& key) {
  if (!ServiceRegistered(key)) return false;
  // Under systemd the unit starts us itself; otherwise the launcher stored
  // this very process as the one starting.
  if (std::getenv("NOTIFY_SOCKET")) return true;
  StoredStatus status;
  return ReadStatus(key, &status) && status.pid == getpid() &&
         status.processStart == ProcessStartTime(getpid());
}

}  // namespace

bool RunServiceDispatcher(ServiceMainRoutine main) {
  const char* name = std::getenv("KVR_SERVICE_NAME");
  if (!name || !*name) return false;
  g_serviceName = name;
  unsetenv("KVR_SERVICE_NAME");
  if (!StartedByPlatform(ServiceKey(g_serviceName))) return false;
  // Under systemd the unit restarts it; otherwise this process stays behind
  // as the service's supervisor and the service goes on in a child.
  if (!std::getenv("NOTIFY_SOCKET")) SuperviseService(ServiceKey(g_serviceName));

  // Controls arrive as signals; only this thread takes them.
  sigset_t controls, previous;
  sigemptyset(&controls);
  for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&controls, sig);
  pthread_sigmask(SIG_BLOCK, &controls, &previous);
  int signals = signalfd(-1, &controls, SFD_CLOEXEC);
  int done = eventfd(0, EFD_CLOEXEC);
  if (signals < 0 || done < 0) return false;

  ServiceThreadStart start{main, done};
  pthread_t thread{};
  if (pthread_create(&thread, nullptr, ServiceThread, &start) != 0) return false;
  for (;;) {
    pollfd fds[2] = {{done, POLLIN, 0}, {signals, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) break;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (ServiceControlHandler handler = g_handler.load()) handler(ControlForSignal(info.ssi_signo));
    }
  }
  pthread_join(thread, nullptr);
  close(signals);
  close(done);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

StatusHandle RegisterControlHandler(const std::string& serviceName, ServiceControlHandler handler) {
  if (ServiceKey(serviceName) != ServiceKey(g_serviceName)) return 0;
  g_handler.store(handler);
  return 1;
}

bool ReportStatus(StatusHandle handle, const ServiceStatus& status) {
  if (handle != 1) return false;
  std::string key = ServiceKey(g_serviceName);
  static std::atomic<uint64_t> reports{0};
  StoredStatus stored{status, getpid(), ProcessStartTime(getpid()), ++reports};
  int error = 0;
  // The history first: whoever sees the new state sees its report too.
  AppendHistory(key, status);
  bool written = WriteStatus(key, stored, &error);
  NotifySystemd(status);
  if (status.currentState == kServiceStopped && MarkedForDelete(key)) {
    // Stopped counts at once, though this process still runs a moment.
    DatabaseLock lock;
    RemoveIfDeletedAndStopped(key);
  }
  return written;
}

bool RegisteredExecutablePath(const std::string& serviceName, std::string* path, int* error) {
  StoredConfig config;
  if (!ReadConfig(ServiceKey(serviceName), &config)) {
    *error = kErrorServiceDoesNotExist;
    return false;
  }
  *path = config.executablePath;
  return true;
}

}  // namespace kvr::platform
