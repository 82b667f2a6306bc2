// The service side, through the service control manager: the dispatcher,
// the control handler and status reports.
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/service_control.h"

namespace kvr::platform {

namespace {

ServiceMainRoutine g_main = nullptr;
std::atomic<ServiceControlHandler> g_handler{nullptr};

// Called by the dispatcher on a thread of its own, as the routine expects.
void WINAPI ServiceMainEntry(DWORD argc, LPSTR* argv) { g_main(argc > 0 && argv[0] ? argv[0] : ""); }

DWORD WINAPI HandlerEntry(DWORD control, DWORD, LPVOID, LPVOID) {
  if (ServiceControlHandler handler = g_handler.load()) handler(control);
  return NO_ERROR;
}

}  // namespace

bool RunServiceDispatcher(ServiceMainRoutine main) {
  g_main = main;
  char name[] = "";  // a service in a process of its own: the name is not looked at
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMainEntry}, {nullptr, nullptr}};
  // Fails at once when the process was not started by the service control
  // manager; otherwise returns once the service has stopped.
  return StartServiceCtrlDispatcherA(table) != 0;
}

StatusHandle RegisterControlHandler(const std::string& serviceName, ServiceControlHandler handler) {
  g_handler.store(handler);
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExA(serviceName.c_str(), HandlerEntry, nullptr);
  return reinterpret_cast<StatusHandle>(handle);
}

bool ReportStatus(StatusHandle handle, const ServiceStatus& status) {
  SERVICE_STATUS s{status.serviceType,     status.currentState,           status.controlsAccepted,
                   status.win32ExitCode,   status.serviceSpecificExitCode, status.checkPoint,
                   status.waitHint};
  return SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle), &s) != 0;
}

bool RegisteredExecutablePath(const std::string& serviceName, std::string* path, int* error) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SYSTEM\\CurrentControlSet\\Services\\" + serviceName).c_str(), 0,
                          KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    *error = static_cast<int>(rc);
    return false;
  }
  char value[2048] = {};
  DWORD type = 0, size = sizeof value - 1;
  rc = RegQueryValueExA(key, "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    *error = rc != ERROR_SUCCESS ? static_cast<int>(rc) : ERROR_INVALID_DATA;
    return false;
  }
  std::string image(value);
  if (type == REG_EXPAND_SZ) {
    char expanded[2048] = {};
    DWORD n = ExpandEnvironmentStringsA(image.c_str(), expanded, sizeof expanded);
    if (n > 0 && n <= sizeof expanded) image = expanded;
  }
  // The path is registered quoted (a blank in it must not let another
  // program run instead); the quotes are not part of it.
  if (!image.empty() && image.front() == '"') {
    size_t close = image.find('"', 1);
    image = image.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  *path = image;
  return true;
}

}  // namespace kvr::platform
