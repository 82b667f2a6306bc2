/*
 * Drives the platform service control for an instance's service. Each operation opens the service
 * manager with only the rights it needs, opens the named service through it and acts on it. State
 * and WaitWhileIn poll the service's state, sleeping through ops.sleep, so tests can run the waits
 * on a clock. Create, delete and start return a bool and leave telling the user to the caller.
 * Restart tells its own outcome through ops.messages and turns any exception it catches into a
 * message.
 */
#include "manager/model/service_operations.h"

#include <exception>

#include "manager/model/manager_error.h"
#include "platform/wait.h"

namespace kvr::manager {

using namespace platform;

namespace {

// The rights each operation asks for.
constexpr uint32_t kCreateAccess = kManagerCreateService | kReadControl;
constexpr uint32_t kStartAccess = kReadControl | kServiceStart | kServiceQueryStatus;
constexpr uint32_t kRestartAccess = kReadControl | kServiceStart | kServiceStop | kServiceQueryStatus;
constexpr uint32_t kDeleteAccess = kDelete | kReadControl | kServiceStop | kServiceQueryStatus;
// Pins each combined mask to a fixed value, so a change in any platform constant they are built
// from fails the build.
static_assert(kCreateAccess == 0x20002 && kStartAccess == 0x20014 && kRestartAccess == 0x20034 &&
              kDeleteAccess == 0x30024);

// The state of a service, or 0 when it cannot be queried.
uint32_t State(ServiceControl& sc, const ServiceHandle& service) {
  ServiceStatus status{};
  status.currentState = 0;
  int error = 0;
  // The handle is checked first, so a service that failed to open reads as 0 with no call to the
  // platform.
  if (!service || !sc.QueryStatus(service.get(), &status, &error)) return 0;
  return status.currentState;
}

// Polls a service every second while it is in the given state; gives up
// after the limit and gives the state it is in then.
uint32_t WaitWhileIn(ServiceOperations& ops, const ServiceHandle& service, uint32_t passing) {
  uint32_t state = State(ops.sc, service);
  // The state is tested before each sleep, so a service not in passing returns at once. With the
  // 90000 ms limit and 1000 ms steps, it sleeps at most 90 times and can still return passing.
  for (uint32_t waited = 0; state == passing && waited < kStopWaitLimitMs; waited += 1000) {
    ops.sleep(1000);
    state = State(ops.sc, service);
  }
  return state;
}

ServiceHandle OpenManager(ServiceOperations& ops, uint32_t access) {
  int error = 0;
  // The open error is dropped; callers learn of a failure only by testing the handle.
  return ServiceHandle(ops.sc, ops.sc.OpenManager(access, &error));
}

ServiceHandle OpenService(ServiceOperations& ops, const ServiceHandle& manager, const std::string& name,
                          uint32_t access) {
  int error = 0;
  // An unopened manager gives an empty service handle without calling OpenService, so callers need
  // only test the service handle.
  return ServiceHandle(ops.sc, manager ? ops.sc.OpenService(manager.get(), name, access, &error) : 0);
}

}  // namespace

ServiceOperations SystemServiceOperations(MessagePresenter& messages) {
  // The result holds a reference to messages, so the presenter must outlive it.
  return {SystemServiceControl(), [](uint32_t ms) { SleepMilliseconds(ms); }, messages};
}

bool CreateInstanceService(ServiceOperations& ops, const std::string& serviceName, const std::string& displayName,
                           const std::string& executablePath) {
  ServiceHandle manager = OpenManager(ops, kCreateAccess);
  if (!manager) return false;
  int error = 0;
  ServiceHandle service(ops.sc, ops.sc.CreateService(manager.get(), serviceName, displayName, kServiceAllAccess,
                                                     executablePath, &error));
  if (!service) return false;
  // Failures to set the description or the restart behaviour are ignored; the service counts as
  // created once CreateService succeeded.
  ops.sc.SetDescription(service.get(), kServiceDescription, &error);
  // An instance whose adapter was unplugged and plugged in again comes back
  // by itself.
  ops.sc.SetRestartOnFailure(service.get(), true, &error);
  return true;
}

bool DeleteInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  // A manager that fails to open shows up only as the empty service handle tested below.
  ServiceHandle manager = OpenManager(ops, kManagerAllAccess);
  ServiceHandle service = OpenService(ops, manager, serviceName, kDeleteAccess);
  if (!service) return false;
  // A starting service refuses the stop: it is let finish starting first.
  uint32_t state = WaitWhileIn(ops, service, kServiceStartPending);
  // The stop's own result is ignored; the wait that follows shows whether it took.
  if (state != kServiceStopped) {
    int error = 0;
    ServiceStatus status;
    ops.sc.Control(service.get(), kControlStop, &status, &error);
  }
  state = WaitWhileIn(ops, service, kServiceStopPending);
  int error = 0;
  // Delete is tried even when the wait ran out. State 0 (unqueryable) counts as stopped for the
  // result.
  bool deleted = ops.sc.Delete(service.get(), &error);
  // A service still running goes only once it stops: its folder must stay.
  return deleted && (state == kServiceStopped || state == 0);
}

bool StartInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  ServiceHandle manager = OpenManager(ops, kReadControl);
  if (!manager) return false;
  ServiceHandle service = OpenService(ops, manager, serviceName, kStartAccess);
  if (!service) return false;
  int error = 0;
  // Start's result is ignored; success is judged from the state 500 ms later. A service still
  // starting gets one more second, 1500 ms in all.
  ops.sc.Start(service.get(), &error);
  ops.sleep(500);
  uint32_t state = State(ops.sc, service);
  if (state == kServiceStartPending) {
    ops.sleep(1000);
    state = State(ops.sc, service);
  }
  return state == kServiceRunning;
}

void RestartInstanceService(ServiceOperations& ops, const std::string& serviceName) {
  try {
    int error = 0;
    ServiceHandle manager = OpenManager(ops, kReadControl);
    ServiceHandle service = OpenService(ops, manager, serviceName, kRestartAccess);
    uint32_t state = State(ops.sc, service);
    // Only stopped and running services are acted on. Any other state, or 0 for a service that
    // could not be opened, is left alone and reported from the state read afterwards.
    if (state == kServiceStopped) {
      ops.sc.Start(service.get(), &error);
    } else if (state == kServiceRunning) {
      ServiceStatus status;
      ops.sc.Control(service.get(), kControlStop, &status, &error);
      // If the service is still stopping when the wait ends, Start is called anyway and the state
      // read below decides the message.
      WaitWhileIn(ops, service, kServiceStopPending);
      ops.sc.Start(service.get(), &error);
    }
    state = State(ops.sc, service);
    const char* text = "Changes are saved but service is not started successfully. Check the Instance Log File.";
    // Running means success. Start pending gets one more second, then success or "failed to
    // start". Anything else gives "not started successfully".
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
    // The "\r" puts the closing sentence on its own line in the box.
    ops.messages.Show({"Error Code: " + std::to_string(e.number) + ", " + e.description + "\rUnable to Start Service.",
                       MessageIcon::Warning});
  } catch (const std::exception& e) {
    // Any other exception is shown under number 5 with its own text.
    ops.messages.Show({"Error Code: 5, " + std::string(e.what()) + "\rUnable to Start Service.", MessageIcon::Warning});
  }
}

}  // namespace kvr::manager
