// What the administrators' tool of this platform does beyond the portable
// control side.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service_control.h"

namespace kvr::platform::posix {

// Delivers a control to a service by its key, whether or not it is marked
// for deletion (which no handle can be opened for, as on the home platform,
// yet which the administrator must still be able to stop). A stop or
// shutdown of a stopped service cancels a restart that is waiting.
bool ControlService(const std::string& key, uint32_t control, ServiceStatus* status, int* error);

// Makes the platform root with its service database and port map.
bool CreateDatabase(int* error);

}  // namespace kvr::platform::posix
