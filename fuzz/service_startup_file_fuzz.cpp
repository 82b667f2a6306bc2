// The service's startup-file reader on any text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "service/startup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvr::service::ServiceSettings settings;
  kvr::service::ParseStartupText({reinterpret_cast<const char*>(data), size}, settings);
  // What the records hold stays within their limits.
  if (settings.port.COMPort.size() > 11) __builtin_trap();
  if (settings.session.TCPPort < 1 || settings.session.TCPPort > 65535) __builtin_trap();
  return 0;
}
