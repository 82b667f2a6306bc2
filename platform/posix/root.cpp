/*
 * Finds the platform root from KVR_PLATFORM_ROOT, using /var/lib/kvr when that variable is unset
 * or empty, and creates named folders beneath the root one path prefix at a time.
 */
#include "platform/posix/root.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>

namespace kvr::platform::posix {

namespace {

bool MakeFolders(const std::string& path, int* error) {
  // The search starts after index 0 so that a leading slash gives no empty prefix. For
  // /var/lib/kvr/ports the passes make /var, /var/lib and /var/lib/kvr, and the npos pass makes
  // the whole path; EEXIST on a prefix that already exists is not an error.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = errno;
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

}  // namespace

std::string PlatformRoot() {
  const char* root = std::getenv("KVR_PLATFORM_ROOT");
  std::string path = root && *root ? root : "/var/lib/kvr";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string RootFolder(const std::string& name, int* error) {
  std::string path = PlatformRoot() + "/" + name;
  if (!MakeFolders(path, error)) return {};
  return path;
}

}  // namespace kvr::platform::posix
