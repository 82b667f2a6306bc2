/*
 * Builds the service's log lines: printf-style text of any length, a local time stamp, and
 * hexadecimal dumps of traffic. Every line goes through WriteLog, which writes nothing while the
 * log file name is empty. Debug lines and dumps are formatted only while DebugMode is on.
 */
#include "service/service_log.h"

#include <cstdarg>
#include <cstdio>

#include "platform/clock.h"
#include "platform/files.h"

namespace kvr::service {

namespace {

std::string FormatList(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // This first pass only measures, and it uses a copy because vsnprintf consumes the va_list the
  // second pass still needs. A zero or negative length leaves the text empty.
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    // One extra byte holds the terminator vsnprintf always writes; pop_back removes it again.
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
  }
  return text;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

std::string FormatLogTimestamp() {
  // English month names whatever the locale.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  platform::LocalTime t = platform::CurrentLocalTime();
  // A month outside 1 to 12 is shown as Jan rather than indexing past the table.
  int month = t.month >= 1 && t.month <= 12 ? t.month - 1 : 0;
  return Format("%s-%02d-%04d %02d:%02d:%02d", kMonths[month], t.day, t.year, t.hour, t.minute, t.second);
}

void WriteLog(const std::string& message, const LogSettings& log) {
  if (log.LogFilename.empty()) return;
  // Readable by its owner and group only: debug lines carry the traffic.
  platform::AppendToFile(log.LogFilename, FormatLogTimestamp() + " " + message + "\r\n", 0640);
}

void WriteDebugLog(const ServiceSettings& settings, const char* format, ...) {
  if (!settings.DebugMode) return;
  va_list args;
  va_start(args, format);
  std::string message = FormatList(format, args);
  va_end(args);
  WriteLog(message, settings.log);
}

std::vector<std::string> HexDumpLines(const std::string& header, std::span<const uint8_t> data) {
  constexpr size_t kItemsPerLine = 15;
  std::vector<std::string> lines;
  // For example, 31 bytes give three lines of 15, 15 and 1 items, and the header appears only on
  // the first.
  for (size_t at = 0; at < data.size(); at += kItemsPerLine) {
    std::string line = at == 0 ? header : std::string();
    for (size_t i = at; i < data.size() && i < at + kItemsPerLine; ++i) line += Format("<%02Xh>", data[i]);
    lines.push_back(std::move(line));
  }
  return lines;
}

void LogHexDump(const ServiceSettings& settings, const char* headerFormat, const char* name, std::span<const uint8_t> data) {
  if (!settings.DebugMode) return;
  for (const std::string& line : HexDumpLines(Format(headerFormat, name), data)) WriteLog(line, settings.log);
}

}  // namespace kvr::service
