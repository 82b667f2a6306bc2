/*
 * Lists running processes by scanning /proc for names made only of decimal digits and giving each
 * as a full /proc/<pid> path; if /proc cannot be opened, the list is empty.
 */
#include "platform/posix/process_list.h"

#include <dirent.h>

namespace kvr::platform::posix {

bool IsDecimal(const char* name) {
  // Without this check the loop below would accept an empty name.
  if (!*name) return false;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

std::vector<std::string> ProcessFolders() {
  std::vector<std::string> folders;
  DIR* proc = opendir("/proc");
  if (!proc) return folders;
  while (dirent* entry = readdir(proc)) {
    if (IsDecimal(entry->d_name)) folders.push_back(std::string("/proc/") + entry->d_name);
  }
  closedir(proc);
  return folders;
}

}  // namespace kvr::platform::posix
