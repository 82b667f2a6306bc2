/*
 * Helpers for the manager's instance model: 1-based access to the instance collection, names and
 * paths built from an instance name, '%'- and delimiter-separated list reading, and readings of
 * numbers, booleans and stop bits from startup-file text. Numbers go through NumberLength and
 * ParseNumber, which accept a 'd' exponent as well as 'e'. LeadingValue16 and LeadingValue32 then
 * round the result and throw kErrOverflow when it does not fit. Other bad input throws
 * ManagerError with its own code, or falls back to a default as described at each reading.
 */
#include "manager/model/instance.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/desktop.h"
#include "platform/files.h"

namespace kvr::manager {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of text[at...]: sign, digits with at most
// one decimal point, and an exponent when digits follow it.
size_t NumberLength(const std::string& text, size_t at) {
  size_t i = at;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i - at;
}

// strtod does not take 'd' as an exponent marker, so "1d2" becomes "1e2", which is 100.
double ParseNumber(const std::string& text, size_t at, size_t length) {
  std::string number = text.substr(at, length);
  for (char& c : number) {
    if (c == 'd' || c == 'D') c = 'e';
  }
  return std::strtod(number.c_str(), nullptr);
}

template <typename Int>
Int RoundToWidth(double value) {
  // With the default mode, 2.5 gives 2 and 3.5 gives 4.
  double rounded = std::nearbyint(value);  // the default rounding: halves to the even neighbour
  // Written negated so a NaN, which fails both comparisons, also throws. For int16_t, 32767.4
  // passes but 32767.5 rounds to 32768 and throws.
  if (!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<Int>::max()))) {
    throw ManagerError(kErrOverflow);
  }
  return static_cast<Int>(rounded);
}

// b must be null-terminated; lengths must match too, so "true" never equals "trueX".
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

KVRInstanceClass& InstanceCollection::Item(int index) {
  if (index < 1 || index > Count()) throw ManagerError(kErrSubscriptOutOfRange);
  return records[static_cast<size_t>(index - 1)];
}

const KVRInstanceClass& InstanceCollection::Item(int index) const {
  if (index < 1 || index > Count()) throw ManagerError(kErrSubscriptOutOfRange);
  return records[static_cast<size_t>(index - 1)];
}

// Item is called only for its range check, so erase never sees a bad index.
void InstanceCollection::Remove(int index) {
  Item(index);
  records.erase(records.begin() + (index - 1));
}

// Only spaces are stripped, not tabs; an all-space or empty text gives "".
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string ManagerFolderOf(const std::string& programPath) {
  std::string folder = platform::FolderOf(programPath);
  while (folder.size() > 1 && folder.back() == platform::PathSeparator()) folder.pop_back();
  return folder;
}

std::string ServiceNameFor(const std::string& instanceName) {
  std::string name = "KVR_" + instanceName;
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  return name;
}

std::string DisplayNameFor(const std::string& instanceName) { return kDisplayNamePrefix + instanceName; }

std::string InstanceFolder(const ManagerModel& model, const std::string& instanceName) {
  return model.gInstallDir + platform::PathSeparator() + instanceName;
}

std::string MasterStartupFile(const ManagerModel& model) {
  return model.managerFolder + platform::PathSeparator() + model.gStartupFileName;
}

std::string InstanceStartupFile(const ManagerModel& model, const std::string& instanceName) {
  return model.managerFolder + platform::PathSeparator() + instanceName + platform::PathSeparator() +
         model.gStartupFileName;
}

std::string DefaultLogFileName(const std::string& folder) {
  return folder + platform::PathSeparator() + "kvr.log";
}

// A separator is added only when missing, so "/opt/" and "/opt" give the same path.
std::string ExecutablePathFor(const std::string& folder) {
  std::string path = folder;
  if (path.empty() || path.back() != platform::PathSeparator()) path += platform::PathSeparator();
  return path + platform::ProgramFileName(kServiceExecutable);
}

// The first three characters are skipped unchecked, and the rest is read as a 16-bit number padded
// to width 3. So "COM7" gives "COM  7", "COM12" gives "COM 12", and text with no digits gives "COM
// 0".
std::string SerialPortLabel(const std::string& comPort) {
  std::string trimmed = Trim(comPort);
  if (trimmed.size() < 3) throw ManagerError(kErrInvalidProcedureCall);
  std::string rest = trimmed.substr(3);
  int16_t n = LeadingValue16(rest);
  char label[16];
  std::snprintf(label, sizeof label, "COM%3d", n);
  return label;
}

ListRow ListRowFor(const KVRInstanceClass& record) {
  return {record.mInstanceName, std::to_string(record.mTCPPort), SerialPortLabel(record.mCOMPort)};
}

ListRow NewInstanceRow(const std::string& name, const std::string& portAsTyped, const std::string& comPort) {
  return {name, portAsTyped, SerialPortLabel(comPort)};
}

// Returns -1 when no record matches, while the two finders below return 0 when nothing matches.
int16_t GetInstanceIndex(const ManagerModel& model, const std::string& instanceName) {
  for (int i = 1; i <= model.Instances.Count(); ++i) {
    if (model.Instances.Item(i).mInstanceName == instanceName) return static_cast<int16_t>(i);
  }
  return -1;
}

// The index comes from a lookup by name, so with duplicate names it is the first record of that
// name.
int16_t FindInstanceByTCPPort(const ManagerModel& model, int32_t port) {
  for (const KVRInstanceClass& r : model.Instances.records) {
    if (r.mTCPPort == port) return GetInstanceIndex(model, r.mInstanceName);
  }
  return 0;
}

int16_t FindInstanceByCOMPort(const ManagerModel& model, const std::string& port) {
  for (const KVRInstanceClass& r : model.Instances.records) {
    if (r.mCOMPort == port) return GetInstanceIndex(model, r.mInstanceName);
  }
  return 0;
}

// The appended delimiter closes the last element, so "a,b" counts 2, and "a,,b" counts 3 because
// empty elements count.
int16_t GetNumElements(const std::string& strList, const std::string& strDelimiter) {
  if (strList.empty() || strDelimiter.empty()) return 0;
  std::string copy = strList + strDelimiter;
  int16_t count = 0;
  for (size_t at = copy.find(strDelimiter); at != std::string::npos; at = copy.find(strDelimiter)) {
    ++count;
    copy.erase(0, at + 1);
  }
  return count;
}

std::string GetElement(const std::string& strList, const std::string& strDelimiter, int32_t lngNumColumns,
                       int32_t lngRow, int32_t lngColumn) {
  if (strDelimiter.empty()) return {};
  // Zero-based position in a table laid out row by row: 3 columns, row 1, column 2 gives the sixth
  // element. The 64-bit product cannot overflow.
  int64_t k = static_cast<int64_t>(lngNumColumns) * lngRow + lngColumn;
  std::string copy = strList + strDelimiter;
  for (int64_t i = 0; i < k; ++i) {
    size_t at = copy.find(strDelimiter);
    if (at == std::string::npos) return {};
    copy.erase(0, at + strDelimiter.size());
    if (copy.empty()) return {};
  }
  return copy.substr(0, copy.find(strDelimiter));
}

bool IsWindowsNT4() { return false; }

// Exactly count names are returned. When the separators run out, the rest of the list is taken and
// reading restarts at the front: "A%B" with count 3 gives A, B, A.
std::vector<std::string> ReadInstanceNames(const std::string& list, int count) {
  std::vector<std::string> names;
  size_t p = 0;  // the character positions of the list count from 1
  for (int i = 0; i < count; ++i) {
    size_t q = list.find('%', p);
    if (q != std::string::npos) {
      names.push_back(list.substr(p, q - p));
      p = q + 1;
    } else {
      names.push_back(p < list.size() ? list.substr(p) : std::string());
      p = 0;
    }
  }
  return names;
}

// Leading spaces and tabs are skipped and anything after the number is ignored: " 12abc" gives 12,
// and "abc" gives 0.
double LeadingValue(const std::string& text) {
  size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return 0;
  size_t length = NumberLength(text, at);
  return length == 0 ? 0 : ParseNumber(text, at, length);
}

int16_t LeadingValue16(const std::string& text) { return RoundToWidth<int16_t>(LeadingValue(text)); }

int32_t LeadingValue32(const std::string& text) { return RoundToWidth<int32_t>(LeadingValue(text)); }

// "true" and "false" match in any case. Any other text must be wholly a number, nonzero meaning
// true: "1.5" is true, and "yes" throws kErrTypeMismatch.
bool TrueFalseReading(const std::string& text) {
  std::string value = Trim(text);
  if (EqualsIgnoringCase(value, "true")) return true;
  if (EqualsIgnoringCase(value, "false")) return false;
  std::optional<double> number = WholeNumber(value);
  if (!number) throw ManagerError(kErrTypeMismatch);
  return *number != 0;
}

std::optional<double> WholeNumber(const std::string& text) {
  const size_t length = text.empty() ? 0 : NumberLength(text, 0);
  // Leading or trailing characters of any kind, spaces included, make the text not a number.
  if (length == 0 || length != text.size()) return std::nullopt;
  return ParseNumber(text, 0, length);
}

// Case-sensitive: "yes" reads as 0.
int16_t YesNoReading(const std::string& text) { return Trim(text) == "Yes" ? 1 : 0; }

// Unknown text leaves *field as it was.
void StopBitsReading(const std::string& text, StopBits* field) {
  std::string value = Trim(text);
  if (value == "ONESTOPBIT") *field = StopBits::One;
  else if (value == "ONE5STOPBITS") *field = StopBits::OneAndHalf;
  else if (value == "TWOSTOPBITS") *field = StopBits::Two;
}

}  // namespace kvr::manager
