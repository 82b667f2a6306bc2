// kvrsc: the administrators' command over this platform's services and port map.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/service_admin.h"
#include "platform/posix/service_database.h"
#include "platform/serial_port.h"
#include "platform/service_control.h"
#include "platform/wait.h"

namespace {

using namespace kvr::platform;

// Total time Shutdown waits for all services together: one deadline is set after every shutdown
// control has been sent, not one per service.
constexpr uint32_t kShutdownWaitMs = 30000;

// Prints the usage text to standard error and returns exit status 2. main returns this for unknown
// commands and wrong argument counts.
int Usage() {
  std::fputs(
      "usage: kvrsc create NAME DISPLAY_NAME EXE_PATH\n"
      "       kvrsc start|stop|query|delete NAME\n"
      "       kvrsc recovery NAME on|off\n"
      "       kvrsc list\n"
      "       kvrsc boot | shutdown\n"
      "       kvrsc map COM<n> DEVICE | unmap COM<n> | ports\n"
      "\n"
      "Services are created with recovery on: a service that stops with a failure\n"
      "or dies is started again after 1 s, then after delays doubling up to 60 s\n"
      "while it keeps failing (the count starts over after 10 minutes of running).\n"
      "A stop, delete or shutdown cancels a pending restart; query shows it.\n",
      stderr);
  return 2;
}

// Prints the failing step, the numeric error and its text to standard error. It returns 1 so that
// callers can return it directly as the exit status.
int Report(const char* what, int error) {
  std::fprintf(stderr, "kvrsc: %s failed: %d: %s\n", what, error, ServiceErrorText(error).c_str());
  return 1;
}

// Any state value not listed here prints as UNKNOWN.
const char* StateName(uint32_t state) {
  switch (state) {
    case kServiceStopped: return "STOPPED";
    case kServiceStartPending: return "START_PENDING";
    case kServiceStopPending: return "STOP_PENDING";
    case kServiceRunning: return "RUNNING";
    default: return "UNKNOWN";
  }
}

// What the service-specific codes of kvr mean.
const char* ServiceSpecificMeaning(uint32_t code) {
  switch (code) {
    case 1: return "the serial port or the TCP listener could not be opened at start-up";
    case 2: return "a socket error ended the service";
    case 5: return "the serial port failed or went away";
    // Codes not listed above, such as 3 or 4, get this generic text.
    default: return "a failure of the service's own";
  }
}

// A stopped service's exit codes, when it stopped because of a failure.
void PrintFailure(const ServiceStatus& st) {
  // Nothing is printed for a service that is not stopped, or for one that stopped with exit code
  // 0, so a clean stop shows only the state line.
  if (st.currentState != kServiceStopped || st.win32ExitCode == 0) return;
  std::printf("FAILED %u: %s", st.win32ExitCode, ServiceErrorText(static_cast<int>(st.win32ExitCode)).c_str());
  // The service-specific code is printed only when the exit code says that it carries the meaning.
  if (st.win32ExitCode == static_cast<uint32_t>(kErrorServiceSpecificError)) {
    std::printf(" (service-specific code %u: %s)", st.serviceSpecificExitCode,
                ServiceSpecificMeaning(st.serviceSpecificExitCode));
  }
  std::printf("\n");
}

// Names match by comparing posix::ServiceKey of both sides rather than the raw strings, and a copy
// of the first match is returned. The listing's error is not checked.
std::optional<ServiceInfo> FindService(const std::string& name) {
  int error = 0;
  for (ServiceInfo& s : ListServices(&error)) {
    if (posix::ServiceKey(s.name) == posix::ServiceKey(name)) return s;
  }
  return std::nullopt;
}

// Gates the commands that call posix::ControlService or start services directly. Root passes
// without the database check.
bool MayChangeServices() {
  int error = 0;
  return geteuid() == 0 || posix::CanWriteDatabase(&error);
}

// Runs one operation on one service through handles that close themselves.
template <typename Operation>
int WithService(const std::string& name, uint32_t managerAccess, uint32_t serviceAccess, Operation op) {
  ServiceControl& sc = SystemServiceControl();
  int error = 0;
  // The manager is declared before the service handle, so the language destroys the service handle
  // first and the manager last.
  ServiceHandle manager(sc, sc.OpenManager(managerAccess, &error));
  if (!manager) return Report("OpenManager", error);
  ServiceHandle service(sc, sc.OpenService(manager.get(), name, serviceAccess, &error));
  if (!service) return Report("OpenService", error);
  // op returns the exit status itself, and its handle is valid only during this call.
  return op(sc, service.get());
}

// A registered path is taken as given by the home platform; here a relative
// one is made absolute, since services start in the root folder.
std::string Absolute(const std::string& path) {
  // The error_code overload keeps a failure from throwing; on failure the path is registered
  // unchanged. For example, bin/kvr given from /opt becomes /opt/bin/kvr.
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

int Create(const std::string& name, const std::string& display, const std::string& path) {
  int error = 0;
  // Of the commands here, only create makes the service database when it does not exist yet.
  if (!posix::DatabaseExists() && !posix::CreateDatabase(&error)) return Report("CreateDatabase", error);
  ServiceControl& sc = SystemServiceControl();
  ServiceHandle manager(sc, sc.OpenManager(kManagerAllAccess, &error));
  if (!manager) return Report("OpenManager", error);
  ServiceHandle service(
      sc, sc.CreateService(manager.get(), name, display, kServiceAllAccess, Absolute(path), &error));
  if (!service) return Report("CreateService", error);
  // Recovery is turned on right after creation. If this step fails, the service stays created and
  // 1 is returned.
  if (!sc.SetRestartOnFailure(service.get(), true, &error)) return Report("SetRestartOnFailure", error);
  return 0;
}

int Query(const std::string& name) {
  ServiceControl& sc = SystemServiceControl();
  int error = 0;
  ServiceHandle manager(sc, sc.OpenManager(kManagerConnect, &error));
  if (!manager) return Report("OpenManager", error);
  ServiceHandle service(sc, sc.OpenService(manager.get(), name, kServiceQueryStatus, &error));
  // A service marked for deletion opens no handle, yet it is there to see.
  if (!service && error != kErrorServiceMarkedForDelete) return Report("OpenService", error);
  // The open above serves only as an existence and access check; the state comes from the listing,
  // because a service marked for deletion has no handle to query.
  std::optional<ServiceInfo> info = FindService(name);
  if (!info) return Report("OpenService", kErrorServiceDoesNotExist);
  std::printf("%s\n", StateName(info->status.currentState));
  PrintFailure(info->status);
  if (info->markedForDelete) std::printf("MARKED FOR DELETION (it goes once it has stopped)\n");
  if (info->restartDueInMs > 0) {
    // Milliseconds are rounded up to whole seconds: 1 ms and 1000 ms both print 1 s, and 1001 ms
    // prints 2 s.
    std::printf("RESTART PENDING in %llu s\n", static_cast<unsigned long long>((info->restartDueInMs + 999) / 1000));
  }
  return 0;
}

// A stop or shutdown, also of a service marked for deletion.
int ControlByName(const std::string& name, uint32_t control, const char* what) {
  // The service is found by name through the listing, not through OpenService, which refuses
  // services marked for deletion. Because existence is checked before permission, an unknown name
  // reports does-not-exist even to an unprivileged user.
  std::optional<ServiceInfo> info = FindService(name);
  if (!info) return Report(what, kErrorServiceDoesNotExist);
  if (!MayChangeServices()) return Report(what, kErrorAccessDenied);
  ServiceStatus st;
  int error = 0;
  // The key is built from the name as listed. st is filled in but not printed.
  return posix::ControlService(posix::ServiceKey(info->name), control, &st, &error) ? 0 : Report(what, error);
}

int SetRecovery(const std::string& name, const std::string& setting) {
  // Any other word prints the usage and returns 2 before any handle is opened.
  if (setting != "on" && setting != "off") return Usage();
  return WithService(name, kManagerConnect, kServiceChangeConfig, [&](ServiceControl& sc, ScHandle h) {
    int e = 0;
    return sc.SetRestartOnFailure(h, setting == "on", &e) ? 0 : Report("SetRestartOnFailure", e);
  });
}

int List() {
  int error = 0;
  // One tab-separated line is printed per service. An empty listing prints nothing and still
  // returns 0.
  for (const ServiceInfo& s : ListServices(&error)) {
    std::printf("%s\t%s\t%s\t%s%s\n", s.name.c_str(), StateName(s.status.currentState), s.displayName.c_str(),
                s.executablePath.c_str(), s.markedForDelete ? "\t(marked for deletion)" : "");
  }
  return 0;
}

int Boot() {
  if (!MayChangeServices()) return Report("boot", kErrorAccessDenied);
  int error = 0, rc = 0;
  for (const ServiceInfo& s : ListServices(&error)) {
    // Only auto-start services that are stopped and not marked for deletion are started. Running
    // or pending services are skipped.
    if (s.startType != kServiceAutoStart || s.markedForDelete || s.status.currentState != kServiceStopped) continue;
    // Each start failure is reported and ORed into rc, so one failure makes the result 1 while the
    // remaining services are still started.
    rc |= WithService(s.name, kManagerConnect, kServiceStart, [&](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Start(h, &e) ? 0 : Report(("Start " + s.name).c_str(), e);
    });
  }
  return rc;
}

// Every service, marked for deletion or not, as the home platform's shutdown
// does; pending restarts are cancelled.
int Shutdown() {
  if (!MayChangeServices()) return Report("shutdown", kErrorAccessDenied);
  int error = 0, rc = 0;
  std::vector<std::string> stopping;
  for (const ServiceInfo& s : ListServices(&error)) {
    // A stopped service with a pending restart is still sent the shutdown control, so that its
    // restart is cancelled.
    if (s.status.currentState == kServiceStopped && s.restartDueInMs == 0) continue;
    ServiceStatus st;
    int e = 0;
    std::string key = posix::ServiceKey(s.name);
    if (posix::ControlService(key, kControlShutdown, &st, &e)) {
      stopping.push_back(s.name);
    } else if (e != kErrorServiceCannotAcceptControl && e != kErrorServiceNotActive) {
      rc |= Report(("Shutdown " + s.name).c_str(), e);
    } else {
      stopping.push_back(s.name);  // stopping already, or starting: wait for it all the same
    }
  }
  // Bounded: a service that does not stop in time is left to the system.
  uint64_t deadline = MonotonicMilliseconds() + kShutdownWaitMs;
  // Services are waited for one after another against the shared deadline. Once it has passed,
  // each remaining service is looked up once and then skipped.
  for (const std::string& name : stopping) {
    for (;;) {
      std::optional<ServiceInfo> info = FindService(name);
      // The wait for this service ends when it is gone, when it has stopped, or when the deadline
      // has passed.
      if (!info || info->status.currentState == kServiceStopped || MonotonicMilliseconds() >= deadline) break;
      // A service that was starting when the first control was sent may be running by now, so the
      // control is sent again and its result ignored. Polling repeats every 100 ms.
      if (info->status.currentState == kServiceRunning) {
        ServiceStatus st;
        int e = 0;
        posix::ControlService(posix::ServiceKey(name), kControlShutdown, &st, &e);
      }
      SleepMilliseconds(100);
    }
  }
  return rc;
}

const char* PresenceName(PortPresence p) {
  switch (p) {
    case PortPresence::Present: return "present";
    case PortPresence::Busy: return "busy";
    // Any other presence value prints as absent.
    default: return "absent";
  }
}

int MapFailure(const char* what, const PortMapStatus& s) {
  // Known statuses get a fixed text; any other failure shows the system error text for s.error.
  const char* why = s.status == PortMapStatus::Status::BadName        ? "not a port name (COM1 to COM255)"
                    : s.status == PortMapStatus::Status::NoSuchDevice ? "the device does not exist"
                    : s.status == PortMapStatus::Status::NotATerminal ? "the device is not a serial terminal device"
                    : s.status == PortMapStatus::Status::NotMapped    ? "the port is not mapped"
                                                                      : std::strerror(s.error);
  std::fprintf(stderr, "kvrsc: %s failed: %s\n", what, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // These are the arguments after the program name, so args[0] is the command.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  size_t n = args.size();

  // The comma expression prints the usage but returns 0 for an explicit help request.
  if (command == "--help" || command == "-h") return Usage(), 0;
  // Each command matches only with its exact argument count. A wrong count falls through to the
  // checks below and ends in Usage.
  if (command == "create" && n == 4) return Create(args[1], args[2], args[3]);
  if (command == "recovery" && n == 3) return SetRecovery(args[1], args[2]);
  if (command == "list" && n == 1) return List();
  if (command == "boot" && n == 1) return Boot();
  if (command == "shutdown" && n == 1) return Shutdown();
  if (command == "ports" && n == 1) {
    // Each mapped port is probed as it is listed, so the presence column reflects the moment of
    // listing.
    for (const PortMapEntry& e : ListPortMap()) {
      std::printf("%s\t%s\t%s\n", e.name.c_str(), e.device.c_str(), PresenceName(ProbeSerialPort(e.name)));
    }
    return 0;
  }
  if (command == "map" && n == 3) {
    PortMapStatus s = MapPort(args[1], args[2]);
    return s.ok() ? 0 : MapFailure("map", s);
  }
  if (command == "unmap" && n == 2) {
    PortMapStatus s = UnmapPort(args[1]);
    return s.ok() ? 0 : MapFailure("unmap", s);
  }
  // All remaining commands take exactly one service name.
  if (n != 2) return Usage();
  const std::string& name = args[1];
  if (command == "query") return Query(name);
  if (command == "stop") return ControlByName(name, kControlStop, "Stop");
  if (command == "start") {
    // start and delete go through handles, so they need a service that can still be opened. stop,
    // by contrast, finds the service by name.
    return WithService(name, kManagerConnect, kServiceStart, [](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Start(h, &e) ? 0 : Report("Start", e);
    });
  }
  if (command == "delete") {
    // A deleted service that is still running stays listed as marked for deletion until it stops,
    // as query reports.
    return WithService(name, kManagerConnect, kDelete, [](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Delete(h, &e) ? 0 : Report("Delete", e);
    });
  }
  return Usage();
}
