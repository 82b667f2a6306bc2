// The service log: one time-stamped line per message, opened and closed for
// every line so that other programs may read, copy or delete it meanwhile.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/service_settings.h"

namespace kvr::service {

// printf-style formatting into a text of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The local time as "Mar-05-2018 14:07:09": English month, always 20 characters.
std::string FormatLogTimestamp();

// Appends "timestamp message" and CR LF to the log file. A message of any
// length is written whole; a file that cannot be opened loses the line.
void WriteLog(const std::string& message, const LogSettings& log);

// Writes a printf-style message only while debug messages are on, and
// formats it only then: a session's debug lines cost nothing otherwise.
void WriteDebugLog(const ServiceSettings& settings, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The lines of a hexadecimal dump: the header with the first 15 items, then
// 15 items a line, each item "<%02Xh>". No lines for no bytes.
std::vector<std::string> HexDumpLines(const std::string& header, std::span<const uint8_t> data);

// Dumps a chunk to the log in debug mode, under the header made of
// headerFormat with its one text.
void LogHexDump(const ServiceSettings& settings, const char* headerFormat, const char* name, std::span<const uint8_t> data);

}  // namespace kvr::service
