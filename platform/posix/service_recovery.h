// Recovery after a failure: the process the launcher starts for a service
// stays as its supervisor, runs the service in a child process and, while
// recovery is on, starts it again after it stopped with a failure or died.
#pragma once

#include <cstdint>
#include <string>

namespace kvr::platform::posix {

inline constexpr uint32_t kFirstRestartDelayMs = 1000;
inline constexpr uint32_t kLongestRestartDelayMs = 60000;
// A service that ran this long before failing starts the schedule over.
inline constexpr uint64_t kRecoveredAfterMs = 600000;

// How often a service has failed in a row.
struct RestartSchedule {
  uint32_t failures = 0;
};

// The wait before restarting a service that ran from runStartedMs until it
// failed at failedAtMs: 1 s, then doubling up to 60 s while it keeps
// failing; after a run of ten minutes or more, 1 s again.
uint32_t NextRestartDelayMs(RestartSchedule& schedule, uint64_t runStartedMs, uint64_t failedAtMs);

// Called in the process the launcher started, before any thread: returns
// in a child process, which is the service from then on, and never returns
// in the supervisor, which ends once the service is stopped without a
// failure, recovery is off, the service is deleted, or a pending restart is
// cancelled (SIGTERM).
void SuperviseService(const std::string& key);

}  // namespace kvr::platform::posix
