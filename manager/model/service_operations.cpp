#include "manager/model/service_operations.h"

#include <exception>

#include "manager/model/manager_error.h"
#include "platform/wait.h"

namespace kvr::manager {

using namespace platform;

namespace {

// The state of a service, or 0 when it cannot be queried.
uint32_t State(ServiceControl& sc, ScHandle service) {
  ServiceStatus status{};
  status.currentState = 0;
  int error = 0;
  if (!service || !sc.QueryStatus(service, &status, &error)) return 0;
  return status.currentState;
}

// Polls a stopping service every second; gives up after the limit and lets
// the caller go on as if it had stopped.
uint32_t WaitWhileStopping(ServiceOperations& ops, ScHandle service) {
  uint32_t state = State(ops.sc, service);
  for (uint32_t waited = 0; state == kServiceStopPending && waited < kStopWaitLimitMs; waited += 1000) {
    ops.sleep(1000);
    state = State(ops.sc, service);
  }
  return state;
}

void Close(ServiceControl& sc, ScHandle& handle) {
  if (handle) sc.Close(handle);
  handle = 0;
}

}  // namespace

ServiceOperations SystemServiceOperations(MessagePresenter& messages) {
  return {SystemServiceControl(), [](uint32_t ms) { SleepMilliseconds(ms); }, messages};
}

bool CreateInstanceService(ServiceOperations& ops, const std::string& serviceName, const std::string& displayName,
                           const std::string& executablePath) {
  int error = 0;
  ScHandle manager = ops.sc.OpenManager(kManagerCreateService | 0x20000, &error);
  if (!manager) return false;
  ScHandle service =
      ops.sc.CreateService(manager, serviceName, displayName, kServiceAllAccess, executablePath, &error);
  if (service) ops.sc.SetDescription(service, kServiceDescription, &error);
  bool created = service != 0;
  Close(ops.sc, service);
  Close(ops.sc, manager);
  return created;
}

bool DeleteInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  int error = 0;
  ScHandle manager = ops.sc.OpenManager(kManagerAllAccess, &error);
  ScHandle service = manager ? ops.sc.OpenService(manager, serviceName, 0x30024, &error) : 0;
  if (State(ops.sc, service) != kServiceStopped && service) {
    ServiceStatus status;
    ops.sc.Control(service, kControlStop, &status, &error);
  }
  WaitWhileStopping(ops, service);
  bool deleted = service && ops.sc.Delete(service, &error);
  Close(ops.sc, service);
  Close(ops.sc, manager);
  return deleted;
}

bool StartInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  int error = 0;
  ScHandle manager = ops.sc.OpenManager(0x20000, &error);
  if (!manager) return false;
  ScHandle service = ops.sc.OpenService(manager, serviceName, 0x20014, &error);
  if (!service) {
    Close(ops.sc, manager);
    return false;
  }
  ops.sc.Start(service, &error);
  ops.sleep(500);
  uint32_t state = State(ops.sc, service);
  if (state == kServiceStartPending) {
    ops.sleep(1000);
    state = State(ops.sc, service);
  }
  Close(ops.sc, service);
  Close(ops.sc, manager);
  return state == kServiceRunning;
}

void RestartInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  ScHandle manager = 0, service = 0;
  try {
    int error = 0;
    manager = ops.sc.OpenManager(0x20000, &error);
    service = manager ? ops.sc.OpenService(manager, serviceName, 0x20034, &error) : 0;
    uint32_t state = State(ops.sc, service);
    if (state == kServiceStopped) {
      ops.sc.Start(service, &error);
    } else if (state == kServiceRunning) {
      ServiceStatus status;
      ops.sc.Control(service, kControlStop, &status, &error);
      WaitWhileStopping(ops, service);
      ops.sc.Start(service, &error);
    }
    state = State(ops.sc, service);
    const char* text = "Changes are saved but service is not started successfully. Check the Instance Log File.";
    if (state == kServiceRunning) {
      text = "Changes are saved and service is started successfully";
    } else if (state == kServiceStartPending) {
      ops.sleep(1000);
      text = State(ops.sc, service) == kServiceRunning
                 ? "Changes are saved and service is started successfully"
                 : "Changes are saved but failed to start service. Check the Instance Log File.";
    }
    ops.messages.Show({text, MessageIcon::Warning});
  } catch (const ManagerError& e) {
    ops.messages.Show({"Error Code: " + std::to_string(e.number) + ", " + e.description + "\rUnable to Start Service.",
                       MessageIcon::Warning});
  } catch (const std::exception& e) {
    ops.messages.Show({"Error Code: 5, " + std::string(e.what()) + "\rUnable to Start Service.", MessageIcon::Warning});
  }
  Close(ops.sc, service);
  Close(ops.sc, manager);
}

}  // namespace kvr::manager
