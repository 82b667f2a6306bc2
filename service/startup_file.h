// Reading the startup file kvr.ini: the service's settings, and the
// instance list as the removal tool reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_settings.h"

namespace kvr::service {

// A decimal number as the startup file writes it: optional leading blanks,
// tabs, CRs or LFs, a sign, digits with an optional fraction, an exponent
// (d, D, e or E). The whole value must be consumed; empty reads as 0.
std::optional<double> ReadNumber(std::string_view value);

// A number kept as a 32-bit value: truncated toward zero, modulo 2^32.
std::optional<uint32_t> ReadNumber32(std::string_view value);

// Seconds as milliseconds modulo 2^32; 0 and a bad value mean no limit.
uint32_t ReadSeconds(std::string_view value, bool* valid);

// "yes" or "no" in any letter case.
std::optional<bool> ReadYesNo(std::string_view value);

// Fills the three records from the file and sets DebugMode; true when the
// file was read and every value was valid. Absent keys keep their values.
// Logs the outcome once.
bool ParseStartupFile(const std::string& path, ServiceSettings& settings);

// The same for a file's text, without logging.
bool ParseStartupText(std::string_view text, ServiceSettings& settings);

// The instance list as the removal tool reads it from the master's file
// text: the pieces of the first "InstanceNamesList=" value, cut at "%";
// nothing when the text holds no such key.
std::optional<std::vector<std::string>> ReadInstanceListPieces(std::string_view text);

}  // namespace kvr::service
