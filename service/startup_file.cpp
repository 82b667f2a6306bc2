/*
 * Turns the startup file's key=value text into ServiceSettings, and pulls the instance list out of
 * a master file's text. ParseStartupFile reads the whole file and hands the text to
 * ParseStartupText. That function cuts the text into lines at LF, drops one trailing CR, and
 * splits each line at its first '='. ApplySetting then sends each known key to a reader:
 * ReadNumber gives a double, ReadNumber32 and ReadSeconds fold it modulo 2^32 through Modulo32,
 * and ReadYesNo matches yes or no. A bad value makes the overall result false, but later lines are
 * still applied.
 */
#include "service/startup_file.h"

#include <cmath>
#include <cstdlib>

#include "platform/files.h"
#include "service/service_log.h"

namespace kvr::service {

namespace {

// A COMPort value longer than this is refused, and the earlier value stays.
constexpr size_t kMaxCOMPortLength = 11;
constexpr double kTwoTo32 = 4294967296.0;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value truncated toward zero and kept modulo 2^32, as a 32-bit value
// holds it; nothing for a value too large for any number.
std::optional<uint32_t> Modulo32(double value) {
  // ReadNumber can give infinity, for example "1e999" through strtod; fmod of infinity is NaN, so
  // it is refused here first.
  if (!std::isfinite(value)) return std::nullopt;
  // fmod keeps the sign of its dividend, so -1 stays -1 and the next line lifts it to 4294967295.
  // As another example, 4294967297.9 truncates to 4294967297 and is kept as 1.
  double kept = std::fmod(std::trunc(value), kTwoTo32);
  if (kept < 0) kept += kTwoTo32;
  return static_cast<uint32_t>(kept);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsParityName(std::string_view v) {
  return v == "NOPARITY" || v == "EVENPARITY" || v == "ODDPARITY" || v == "SPACEPARITY" || v == "MARKPARITY";
}

bool IsStopBitsName(std::string_view v) { return v == "ONESTOPBIT" || v == "ONE5STOPBITS" || v == "TWOSTOPBITS"; }

// Applies one setting line; false when its value is bad.
bool ApplySetting(std::string_view key, std::string_view value, ServiceSettings& settings) {
  // A bad value still writes the fallback but reports failure: COMPortBitRate=abc stores 1200 and
  // returns false.
  auto number = [&](int32_t* field, int32_t fallback) {
    std::optional<uint32_t> n = ReadNumber32(value);
    *field = n ? static_cast<int32_t>(*n) : fallback;
    return n.has_value();
  };
  // A TCP port is a number from 1 to 65535; anything else would listen on a
  // port the system picks, or on one wrapped around.
  auto tcpPort = [&](int32_t* field, int32_t fallback) {
    // The range is checked on the double before truncation, so 65535.5 passes and stores 65535,
    // while 0.5 fails and stores 3001.
    std::optional<double> n = ReadNumber(value);
    bool valid = n && *n >= 1 && *n < 65536;
    *field = valid ? static_cast<int32_t>(*n) : fallback;
    return valid;
  };
  // The field is written even for a bad value, and then it holds kNoLimit.
  auto seconds = [&](uint32_t* field) {
    bool valid = true;
    *field = ReadSeconds(value, &valid);
    return valid;
  };
  // Unlike number, a bad yes/no value leaves the field as it was.
  auto flag = [&](bool* field) {
    std::optional<bool> yes = ReadYesNo(value);
    if (yes) *field = *yes;
    return yes.has_value();
  };
  auto text = [&](std::string* field, bool accepted) {
    if (accepted) *field = std::string(value);
    return accepted;
  };

  if (key == "TCPPort") return tcpPort(&settings.session.TCPPort, 3001);
  if (key == "COMPort") return text(&settings.port.COMPort, value.size() <= kMaxCOMPortLength);
  if (key == "COMPortBitRate") return number(&settings.port.COMPortBitRate, 1200);
  if (key == "COMPortDataBits") return number(&settings.port.COMPortDataBits, 8);
  if (key == "COMPortParity") return text(&settings.port.COMPortParity, IsParityName(value));
  if (key == "COMPortStopBits") return text(&settings.port.COMPortStopBits, IsStopBitsName(value));
  if (key == "DropDTRonSocketClose") return flag(&settings.session.DropDTRonSocketClose);
  if (key == "DropRTSonSocketClose") return flag(&settings.session.DropRTSonSocketClose);
  if (key == "MaxConnectTime") return seconds(&settings.session.MaxConnectTime);
  if (key == "IdleTimeout") return seconds(&settings.session.IdleTimeout);
  if (key == "LogFilename") return text(&settings.log.LogFilename, true);
  // LogEnabled is only checked for a valid yes/no; nothing is stored.
  if (key == "LogEnabled") return ReadYesNo(value).has_value();
  if (key == "DebugEnabled") return flag(&settings.DebugMode);
  return true;  // a key the service does not use
}

}  // namespace

std::optional<double> ReadNumber(std::string_view value) {
  if (value.empty()) return 0.0;
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n')) ++i;
  std::string normal;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) normal += value[i++];
  size_t digits = 0;
  while (i < value.size() && IsDigit(value[i])) normal += value[i++], ++digits;
  if (i < value.size() && value[i] == '.') {
    normal += value[i++];
    while (i < value.size() && IsDigit(value[i])) normal += value[i++], ++digits;
  }
  // A value with no digits, such as "." or "+", is refused.
  if (digits == 0) return std::nullopt;
  // strtod does not take 'd' as an exponent, so it is rewritten as 'e': " 1.5D2" becomes "1.5e2",
  // which is 150.
  if (i < value.size() && (value[i] == 'd' || value[i] == 'D' || value[i] == 'e' || value[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) normal += value[i++];
    size_t exponentDigits = 0;
    while (i < value.size() && IsDigit(value[i])) normal += value[i++], ++exponentDigits;
    if (exponentDigits == 0) return std::nullopt;
  }
  if (i != value.size()) return std::nullopt;
  return std::strtod(normal.c_str(), nullptr);
}

std::optional<uint32_t> ReadNumber32(std::string_view value) {
  std::optional<double> n = ReadNumber(value);
  if (!n) return std::nullopt;
  return Modulo32(*n);
}

uint32_t ReadSeconds(std::string_view value, bool* valid) {
  std::optional<double> n = ReadNumber(value);
  // Seconds are scaled before folding, so "1.5" gives 1500 ms, and "4294967.296" gives 4294967296,
  // which folds to 0 and so means no limit.
  std::optional<uint32_t> ms = n ? Modulo32(*n * 1000.0) : std::nullopt;
  *valid = ms.has_value();
  if (!ms || *ms == 0) return kNoLimit;
  return *ms;
}

std::optional<bool> ReadYesNo(std::string_view value) {
  if (EqualsIgnoringCase(value, "yes")) return true;
  if (EqualsIgnoringCase(value, "no")) return false;
  return std::nullopt;
}

bool ParseStartupText(std::string_view text, ServiceSettings& settings) {
  bool allValid = true;
  std::string_view rest = text;
  while (!rest.empty()) {
    // A last line with no LF is still read: substr with npos takes the rest.
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Neither the key nor the value is trimmed, so " TCPPort" counts as an unknown key and is
    // accepted. A value may itself contain '='.
    if (!ApplySetting(line.substr(0, eq), line.substr(eq + 1), settings)) allValid = false;
  }
  return allValid;
}

bool ParseStartupFile(const std::string& path, ServiceSettings& settings) {
  std::string text;
  // An unreadable file returns false without logging anything.
  if (!platform::ReadWholeFile(path, &text).ok()) return false;
  bool allValid = ParseStartupText(text, settings);
  if (allValid) {
    WriteDebugLog(settings, "Startup file read successfully");
  } else {
    WriteLog("Startup file not read successfully", settings.log);
  }
  return allValid;
}

std::optional<std::vector<std::string>> ReadInstanceListPieces(std::string_view text) {
  constexpr std::string_view kKey = "InstanceNamesList=";
  // The key is found anywhere in the text, not only at the start of a line.
  size_t at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(at + kKey.size());
  // The value ends at the first CR, or else at the first LF, or else at the end of the text.
  size_t end = value.find('\r');
  if (end == std::string_view::npos) end = value.find('\n');
  value = value.substr(0, end);
  std::vector<std::string> pieces;
  for (;;) {
    size_t cut = value.find('%');
    // Every cut adds a piece, even an empty one: "a%b%" gives "a", "b" and "", and an empty value
    // gives one empty piece.
    pieces.emplace_back(value.substr(0, cut));
    if (cut == std::string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
  return pieces;
}

}  // namespace kvr::service
