// KVRRemove: run by the uninstaller as "KVRRemove remove_all_services".
#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/wait.h"
#include "remover/remove_all_services.h"

int main(int argc, char** argv) {
  // Any other command line does nothing at all.
  if (argc != 2 || std::strcmp(argv[1], "remove_all_services") != 0) return kvr::remover::kExitDone;
  return kvr::remover::RemoveAllServices(kvr::platform::OwnExecutablePath(), kvr::platform::SystemServiceControl(),
                                         [](uint32_t ms) { kvr::platform::SleepMilliseconds(ms); }, stdout, stderr);
}
