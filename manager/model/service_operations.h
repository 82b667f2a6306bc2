// The manager's operations on an instance's service: create, delete, start,
// and restart after a save with the outcome told to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "manager/model/messages.h"
#include "platform/service_control.h"

namespace kvr::manager {

inline constexpr const char* kServiceDescription =
    "Permits a serial or USB (COM) port on this machine to be accessed by a network TCP client";
// The longest the operations wait for a stopping service before going on.
inline constexpr uint32_t kStopWaitLimitMs = 90000;

struct ServiceOperations {
  platform::ServiceControl& sc;
  std::function<void(uint32_t ms)> sleep;  // real waits in the program, a clock in tests
  MessagePresenter& messages;
};

// The platform's service control with real waits.
ServiceOperations SystemServiceOperations(MessagePresenter& messages);

bool CreateInstanceService(ServiceOperations& ops, const std::string& serviceName, const std::string& displayName,
                           const std::string& executablePath);
// Lets a starting service finish starting, stops it, waits (bounded) until
// it has stopped and deletes it; false when it could not be deleted or was
// still running when the wait ended.
bool DeleteInstanceService(ServiceOperations& ops, const std::string& serviceName);
bool StartInstanceService(ServiceOperations& ops, const std::string& serviceName);
void RestartInstanceService(ServiceOperations& ops, const std::string& serviceName);

}  // namespace kvr::manager
