// The service's startup-file reader on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/startup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvr::service::ServiceRuntime rt;
  rt.session = {};
  rt.port = {};
  rt.log = {};
  rt.DebugMode = true;
  kvr::service::ParseStartupText({reinterpret_cast<const char*>(data), size}, rt);
  // What the records hold stays within their limits.
  if (rt.port.COMPort.size() > 11) __builtin_trap();
  return 0;
}
