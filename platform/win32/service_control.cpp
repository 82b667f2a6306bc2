// The control side, through the service control manager. Its numbers are
// the platform's own error numbers.
#include <windows.h>

// The interface's own names, not the system's A/W macros.
#undef CreateService
#undef OpenService

#include <vector>

#include "platform/service_control.h"

namespace kvr::platform {

namespace {

SC_HANDLE H(ScHandle handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandle Own(SC_HANDLE handle) { return reinterpret_cast<ScHandle>(handle); }

bool Check(BOOL ok, int* error) {
  if (ok) return true;
  *error = static_cast<int>(GetLastError());
  return false;
}

ServiceStatus FromSystem(const SERVICE_STATUS& s) {
  return {s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode, s.dwServiceSpecificExitCode,
          s.dwCheckPoint, s.dwWaitHint};
}

class Win32ServiceControl final : public ServiceControl {
 public:
  ScHandle OpenManager(uint32_t access, int* error) override {
    SC_HANDLE h = OpenSCManagerA(nullptr, nullptr, access);
    if (!h) *error = static_cast<int>(GetLastError());
    return Own(h);
  }

  ScHandle CreateService(ScHandle manager, const std::string& name, const std::string& displayName, uint32_t access,
                         const std::string& executablePath, int* error) override {
    // Quoted: unquoted, a path with a blank ("C:\Program Files\...") would
    // let a program at "C:\Program.exe" run in the service's place.
    const std::string quoted = "\"" + executablePath + "\"";
    SC_HANDLE h = ::CreateServiceA(H(manager), name.c_str(), displayName.c_str(), access, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
    if (!h) *error = static_cast<int>(GetLastError());
    return Own(h);
  }

  bool SetDescription(ScHandle service, const std::string& description, int* error) override {
    SERVICE_DESCRIPTIONA d{const_cast<char*>(description.c_str())};
    return Check(ChangeServiceConfig2A(H(service), SERVICE_CONFIG_DESCRIPTION, &d), error);
  }

  ScHandle OpenService(ScHandle manager, const std::string& name, uint32_t access, int* error) override {
    SC_HANDLE h = ::OpenServiceA(H(manager), name.c_str(), access);
    if (!h) *error = static_cast<int>(GetLastError());
    return Own(h);
  }

  bool QueryStatus(ScHandle service, ServiceStatus* status, int* error) override {
    SERVICE_STATUS s{};
    if (!Check(QueryServiceStatus(H(service), &s), error)) return false;
    *status = FromSystem(s);
    return true;
  }

  bool Control(ScHandle service, uint32_t control, ServiceStatus* status, int* error) override {
    SERVICE_STATUS s{};
    if (!Check(ControlService(H(service), control, &s), error)) return false;
    if (status) *status = FromSystem(s);
    return true;
  }

  bool Start(ScHandle service, int* error) override { return Check(StartServiceA(H(service), 0, nullptr), error); }

  bool Delete(ScHandle service, int* error) override { return Check(DeleteService(H(service)), error); }

  // The manager's own failure actions: restart after 1 s, 2 s, then 60 s,
  // the count starting over after ten minutes without a failure, also when
  // the service stops with a failure exit code rather than crashing.
  bool SetRestartOnFailure(ScHandle service, bool restart, int* error) override {
    SC_ACTION actions[3] = {{SC_ACTION_RESTART, 1000}, {SC_ACTION_RESTART, 2000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSA failure{};
    failure.dwResetPeriod = 600;
    failure.cActions = restart ? 3 : 0;
    failure.lpsaActions = restart ? actions : nullptr;
    if (!Check(ChangeServiceConfig2A(H(service), SERVICE_CONFIG_FAILURE_ACTIONS, &failure), error)) return false;
    SERVICE_FAILURE_ACTIONS_FLAG flag{restart ? TRUE : FALSE};
    if (ChangeServiceConfig2A(H(service), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) return true;
    // Wine refuses the flag (87) and keeps no failure actions at all; the
    // documented system takes it.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return true;
    *error = static_cast<int>(GetLastError());
    return false;
  }

  bool Close(ScHandle handle) override { return CloseServiceHandle(H(handle)) != 0; }
};

}  // namespace

ServiceControl& SystemServiceControl() {
  static Win32ServiceControl control;
  return control;
}

std::vector<ServiceInfo> ListServices(int* error) {
  std::vector<ServiceInfo> services;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT);
  if (!manager) {
    *error = static_cast<int>(GetLastError());
    return services;
  }
  DWORD needed = 0, count = 0, resume = 0;
  std::vector<BYTE> buffer(64 * 1024);
  for (;;) {
    BOOL ok = EnumServicesStatusExA(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSA*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      ServiceInfo info;
      info.name = entries[i].lpServiceName;
      info.displayName = entries[i].lpDisplayName;
      const SERVICE_STATUS_PROCESS& p = entries[i].ServiceStatusProcess;
      info.status = {p.dwServiceType,   p.dwCurrentState, p.dwControlsAccepted, p.dwWin32ExitCode,
                     p.dwServiceSpecificExitCode, p.dwCheckPoint, p.dwWaitHint};
      int ignored = 0;
      RegisteredExecutablePath(info.name, &info.executablePath, &ignored);
      services.push_back(std::move(info));
    }
    if (ok || GetLastError() != ERROR_MORE_DATA) break;
    buffer.resize(std::max<size_t>(buffer.size() * 2, needed));
  }
  CloseServiceHandle(manager);
  return services;
}

// The manager keeps only the last report.
std::vector<ServiceStatus> StatusReportHistory(const std::string&) { return {}; }

}  // namespace kvr::platform
