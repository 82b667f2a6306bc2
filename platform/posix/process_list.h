// The processes of this machine, as /proc lists them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvr::platform::posix {

// Whether a name is a plain decimal number (a pid, a descriptor number).
bool IsDecimal(const char* name);

// The folder /proc/<pid> of every running process.
std::vector<std::string> ProcessFolders();

}  // namespace kvr::platform::posix
