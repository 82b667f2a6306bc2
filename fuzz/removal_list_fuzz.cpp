// The removal tool's reading of the instance list on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remover/remove_all_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto names = kvr::remover::ServiceNamesFromStartupFile({reinterpret_cast<const char*>(data), size});
  if (!names.empty() && names.back() != "KVR_Master") __builtin_trap();
  for (const std::string& name : names) {
    if (name.rfind("KVR_", 0) != 0 || name.find(' ') != std::string::npos) __builtin_trap();
  }
  return 0;
}
