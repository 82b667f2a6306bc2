// Port names, the same on every platform: COM1 to COM255.
#include <cctype>

#include "platform/serial_port.h"

namespace kvr::platform {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Port numbers as the manager lists them.
constexpr unsigned kHighestPort = 255;

}  // namespace

std::optional<unsigned> PortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (size_t i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
  }
  unsigned n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0 || n > kHighestPort || name[3] == '0') return std::nullopt;
  return n;
}

std::optional<std::string> CanonicalPortName(std::string_view name) {
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());
  std::optional<unsigned> n = PortNumber(name);
  if (!n) return std::nullopt;
  return "COM" + std::to_string(*n);
}

}  // namespace kvr::platform
