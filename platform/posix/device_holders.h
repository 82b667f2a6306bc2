// Whether a program other than this one uses a terminal device. Advisory
// locks bind only the programs that take them, so a device counts as used
// when another process has it open, holds a lock on it, or has left a live
// lock file for it as the traditional terminal programs do.
#pragma once

#include <string>

namespace kvr::platform::posix {

// fd is this process's descriptor of the device at path.
bool DeviceUsedByAnotherProcess(int fd, const std::string& path);

}  // namespace kvr::platform::posix
