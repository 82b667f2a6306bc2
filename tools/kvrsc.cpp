// kvrsc: the administrators' command over this platform's services and port map.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/serial_port.h"
#include "platform/service_control.h"
#include "platform/wait.h"

namespace {

using namespace kvr::platform;

constexpr uint32_t kShutdownWaitMs = 30000;

int Usage() {
  std::fputs(
      "usage: kvrsc create NAME DISPLAY_NAME EXE_PATH\n"
      "       kvrsc start|stop|query|delete NAME\n"
      "       kvrsc list\n"
      "       kvrsc boot | shutdown\n"
      "       kvrsc map COM<n> DEVICE | unmap COM<n> | ports\n",
      stderr);
  return 2;
}

int Report(const char* what, int error) {
  std::fprintf(stderr, "kvrsc: %s failed: %d: %s\n", what, error, ServiceErrorText(error).c_str());
  return 1;
}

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
    default: return "a failure of the service's own";
  }
}

// A stopped service's exit codes, when it stopped because of a failure.
void PrintFailure(const ServiceStatus& st) {
  if (st.currentState != kServiceStopped || st.win32ExitCode == 0) return;
  std::printf("FAILED %u: %s", st.win32ExitCode, ServiceErrorText(static_cast<int>(st.win32ExitCode)).c_str());
  if (st.win32ExitCode == static_cast<uint32_t>(kErrorServiceSpecificError)) {
    std::printf(" (service-specific code %u: %s)", st.serviceSpecificExitCode,
                ServiceSpecificMeaning(st.serviceSpecificExitCode));
  }
  std::printf("\n");
}

// Runs one operation on one service with manager and service handles that
// are closed again whatever happens.
template <typename Operation>
int WithService(const std::string& name, uint32_t managerAccess, uint32_t serviceAccess, Operation op) {
  ServiceControl& sc = SystemServiceControl();
  int error = 0;
  ScHandle manager = sc.OpenManager(managerAccess, &error);
  if (!manager) return Report("OpenManager", error);
  ScHandle service = sc.OpenService(manager, name, serviceAccess, &error);
  int rc = service ? op(sc, service) : Report("OpenService", error);
  if (service) sc.Close(service);
  sc.Close(manager);
  return rc;
}

// A registered path is taken as given by the home platform; here a relative
// one is made absolute, since services start in the root folder.
std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

int Create(const std::string& name, const std::string& display, const std::string& path) {
  ServiceControl& sc = SystemServiceControl();
  int error = 0;
  ScHandle manager = sc.OpenManager(kManagerAllAccess, &error);
  if (!manager) return Report("OpenManager", error);
  ScHandle service = sc.CreateService(manager, name, display, kServiceAllAccess, Absolute(path), &error);
  sc.Close(manager);
  if (!service) return Report("CreateService", error);
  sc.Close(service);
  return 0;
}

int List() {
  int error = 0;
  for (const ServiceInfo& s : ListServices(&error)) {
    std::printf("%s\t%s\t%s\t%s%s\n", s.name.c_str(), StateName(s.status.currentState), s.displayName.c_str(),
                s.executablePath.c_str(), s.markedForDelete ? "\t(marked for deletion)" : "");
  }
  return 0;
}

int Boot() {
  int error = 0, rc = 0;
  for (const ServiceInfo& s : ListServices(&error)) {
    if (s.startType != kServiceAutoStart || s.markedForDelete || s.status.currentState != kServiceStopped) continue;
    rc |= WithService(s.name, kManagerConnect, kServiceStart, [&](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Start(h, &e) ? 0 : Report(("Start " + s.name).c_str(), e);
    });
  }
  return rc;
}

int Shutdown() {
  int error = 0;
  std::vector<std::string> stopping;
  for (const ServiceInfo& s : ListServices(&error)) {
    if (s.status.currentState == kServiceStopped) continue;
    WithService(s.name, kManagerConnect, kServiceStop | kServiceQueryStatus, [&](ServiceControl& sc, ScHandle h) {
      ServiceStatus st;
      int e = 0;
      if (sc.Control(h, kControlShutdown, &st, &e)) stopping.push_back(s.name);
      return 0;
    });
  }
  // Bounded: a service that does not stop in time is left to the system.
  uint64_t deadline = MonotonicMilliseconds() + kShutdownWaitMs;
  for (const std::string& name : stopping) {
    WithService(name, kManagerConnect, kServiceQueryStatus, [&](ServiceControl& sc, ScHandle h) {
      ServiceStatus st;
      int e = 0;
      while (sc.QueryStatus(h, &st, &e) && st.currentState != kServiceStopped &&
             MonotonicMilliseconds() < deadline) {
        SleepMilliseconds(100);
      }
      return 0;
    });
  }
  return 0;
}

const char* PresenceName(PortPresence p) {
  switch (p) {
    case PortPresence::Present: return "present";
    case PortPresence::Busy: return "busy";
    default: return "absent";
  }
}

int MapFailure(const char* what, const PortMapStatus& s) {
  const char* why = s.status == PortMapStatus::Status::BadName        ? "not a port name (COM1 to COM255)"
                    : s.status == PortMapStatus::Status::NotATerminal ? "the device is not a terminal device"
                    : s.status == PortMapStatus::Status::NotMapped    ? "the port is not mapped"
                                                                      : std::strerror(s.error);
  std::fprintf(stderr, "kvrsc: %s failed: %d: %s\n", what, s.error, why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  size_t n = args.size();

  if (command == "create" && n == 4) return Create(args[1], args[2], args[3]);
  if (command == "list" && n == 1) return List();
  if (command == "boot" && n == 1) return Boot();
  if (command == "shutdown" && n == 1) return Shutdown();
  if (command == "ports" && n == 1) {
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
  if (n != 2) return Usage();
  const std::string& name = args[1];
  if (command == "query") {
    return WithService(name, kManagerConnect, kServiceQueryStatus, [](ServiceControl& sc, ScHandle h) {
      ServiceStatus st;
      int e = 0;
      if (!sc.QueryStatus(h, &st, &e)) return Report("QueryStatus", e);
      std::printf("%s\n", StateName(st.currentState));
      PrintFailure(st);
      return 0;
    });
  }
  if (command == "start") {
    return WithService(name, kManagerConnect, kServiceStart, [](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Start(h, &e) ? 0 : Report("Start", e);
    });
  }
  if (command == "stop") {
    return WithService(name, kManagerConnect, kServiceStop, [](ServiceControl& sc, ScHandle h) {
      ServiceStatus st;
      int e = 0;
      return sc.Control(h, kControlStop, &st, &e) ? 0 : Report("Stop", e);
    });
  }
  if (command == "delete") {
    return WithService(name, kManagerConnect, kDelete, [](ServiceControl& sc, ScHandle h) {
      int e = 0;
      return sc.Delete(h, &e) ? 0 : Report("Delete", e);
    });
  }
  return Usage();
}
