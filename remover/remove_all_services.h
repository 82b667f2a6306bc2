// KVRRemove remove_all_services: stops and deletes every instance's service
// and the master's, as listed in the master startup file beside the program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_control.h"

namespace kvr::remover {

inline constexpr int kExitDone = 0;
inline constexpr int kExitNoOwnPath = -1;
inline constexpr int kExitNoStartupFile = -2;
inline constexpr int kExitNoServiceManager = -3;

// The service names from the master file's text: one per piece of the
// instance list (trimmed, blanks as "_", "KVR_" in front), then KVR_Master;
// none at all when the text holds no instance list.
std::vector<std::string> ServiceNamesFromStartupFile(std::string_view text);

// Waits the given milliseconds: a real wait in the program, a clock in tests.
using SleepFunction = std::function<void(uint32_t ms)>;

// The whole run after the command line was found right, for the program in
// programPath; writes the console output to out and the message boxes to
// err. Returns the exit code.
int RemoveAllServices(const std::string& programPath, platform::ServiceControl& sc, const SleepFunction& sleep,
                      FILE* out, FILE* err);

}  // namespace kvr::remover
