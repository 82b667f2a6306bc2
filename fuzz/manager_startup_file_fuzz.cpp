// The manager's startup-file reader on any text, and writing back what it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "manager/model/startup_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvr::manager;
  if (size == 0) return 0;
  const bool master = data[0] & 1;
  const bool create = data[0] & 2;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ManagerModel model;
  KVRInstanceClass record;
  try {
    ApplyStartupText(model, text, record, master);
    for (const std::string& name : ReadInstanceNames(model.gInstanceNamesList, model.gNumberofInstancesInstalled)) {
      (void)ServiceNameFor(name);
    }
    ListRowFor(record);
  } catch (const ManagerError&) {
    return 0;  // a failure the manager reports
  }
  std::string written = FormatStartupFile(model, record, create);
  if (written.size() < 2 || written.compare(written.size() - 2, 2, "\r\n") != 0) __builtin_trap();
  return 0;
}
