// The platform root: where this platform keeps its port map and service
// database (KVR_PLATFORM_ROOT, /var/lib/kvr by default).
#pragma once

#include <string>

namespace kvr::platform::posix {

std::string PlatformRoot();
// A folder under the root, created with its parents when missing; writable
// by its owner only. Gives the path, or empty with the error number.
std::string RootFolder(const std::string& name, int* error);

}  // namespace kvr::platform::posix
