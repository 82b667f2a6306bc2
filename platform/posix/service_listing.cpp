// Listing the services and their report histories.
#include <algorithm>

#include "platform/posix/root.h"
#include "platform/posix/service_admin.h"
#include "platform/posix/service_database.h"
#include "platform/posix/service_errors.h"
#include "platform/service_control.h"

namespace kvr::platform {

namespace {

using namespace posix;

}  // namespace

// *error is always 0 here. Marked services that have stopped are removed on the way when this
// process may write, and then fail ReadConfig and drop out; the result is sorted by key, so letter
// case does not affect order.
std::vector<ServiceInfo> ListServices(int* error) {
  std::vector<ServiceInfo> services;
  *error = 0;
  int e = 0;
  bool mayChange = CanWriteDatabase(&e);
  for (const std::string& key : AllServiceKeys()) {
    // A deletion completes once its service has stopped.
    if (mayChange && MarkedForDelete(key)) {
      DatabaseLock lock;
      if (lock.held()) RemoveIfDeletedAndStopped(key);
    }
    StoredConfig config;
    if (!ReadConfig(key, &config)) continue;
    ServiceInfo info{config.name,      config.displayName,      config.executablePath,
                     config.description, config.startType,      MarkedForDelete(key),
                     config.restartOnFailure, 0,                EffectiveStatus(key).status};
    PendingRestart restart;
    if (ReadPendingRestart(key, &restart)) {
      uint64_t now = WallClockMs();
      // An overdue restart shows 1 rather than 0, the value left when none is pending.
      info.restartDueInMs = restart.dueUnixMs > now ? restart.dueUnixMs - now : 1;
    }
    services.push_back(std::move(info));
  }
  std::sort(services.begin(), services.end(), [](const ServiceInfo& a, const ServiceInfo& b) {
    return ServiceKey(a.name) < ServiceKey(b.name);
  });
  return services;
}

std::vector<ServiceStatus> StatusReportHistory(const std::string& name) { return ReadHistory(ServiceKey(name)); }

namespace posix {

bool CreateDatabase(int* error) {
  int e = 0;
  // The && stops at the first folder that fails, so e holds that folder's error.
  bool made = !RootFolder("services", &e).empty() && !RootFolder("ports", &e).empty();
  if (!made) *error = ServiceErrorFromOs(e);
  return made;
}

}  // namespace posix

}  // namespace kvr::platform
