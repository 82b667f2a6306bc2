/*
 * Implements the instance-name list, the two name checks, the parity and stop-bit lookup tables
 * and the two number readings. The list is one '%'-separated string, gInstanceNamesList, with its
 * count in gNumberofInstancesInstalled. AppendInstanceName raises that count itself, but callers
 * of CutInstanceName must lower it afterwards. CheckInstanceName reads both fields. Each table and
 * combo list is a function-local static, built on its first call and returned by reference. The
 * combo lists for parity and stop bits are built from the tables, so they show entries in table
 * order.
 */
#include "manager/model/window_rules.h"

#include <algorithm>
#include <cctype>

#include "manager/model/manager_error.h"

namespace kvr::manager {

namespace {

// Each byte goes through unsigned char first, because passing a negative char to tolower or
// toupper is undefined behaviour. The same holds for Upper below.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Both name checks refuse a name holding any of these characters. '%' must be among them because
// it separates names in gInstanceNamesList.
constexpr const char* kReservedCharacters = "\\/*%|:\"?<>.";

}  // namespace

// The separator test uses the count, not the string. Example: count 0 gives list "A" and count 1;
// adding "B" then gives "A%B" and count 2.
void AppendInstanceName(ManagerModel& model, const std::string& name) {
  if (model.gNumberofInstancesInstalled < 1) {
    model.gInstanceNamesList += name;
  } else {
    model.gInstanceNamesList += "%" + name;
  }
  ++model.gNumberofInstancesInstalled;
}

// The name's position is found by plain substring search. Example with "A%B%C": cutting "B" gives
// pos 2 and q 3, so the result is "A" + "%" + "C". Cutting "C" gives pos 4 and no later '%',
// leaving "A%B". Cutting "A" gives pos 0, leaving "B%C".
void CutInstanceName(ManagerModel& model, const std::string& name) {
  std::string& list = model.gInstanceNamesList;
  const size_t pos = list.find(name);  // 0-based here
  // With a count of 1 the list is emptied whatever find returned, even when the name was not
  // found.
  if (model.gNumberofInstancesInstalled == 1) {
    list.clear();
    return;
  }
  if (pos == std::string::npos) return;  // not listed: nothing to cut
  const size_t q = list.find('%', pos);
  if (pos == 0) {
    list = q == std::string::npos ? std::string() : list.substr(q + 1);
  } else if (q != std::string::npos) {
    list = list.substr(0, pos - 1) + "%" + list.substr(q + 1);
  } else {
    list = list.substr(0, pos - 1);
  }
}

// The order of the tests decides which rule is reported. "Master" gives IsMaster, not
// ContainsMaster, and a listed name containing '*' gives InUse. InUse is a case-insensitive
// substring match against the whole list. So with list "COM1%Lab2", the name "lab" is InUse.
NameRule CheckInstanceName(const ManagerModel& model, const std::string& name) {
  const std::string lower = Lower(name);
  if (name.empty()) return NameRule::Blank;
  if (lower == "master") return NameRule::IsMaster;
  if (lower.find("master") != std::string::npos) return NameRule::ContainsMaster;
  if (lower == "mstr") return NameRule::IsMstr;
  if (model.gNumberofInstancesInstalled > 0 && Upper(model.gInstanceNamesList).find(Upper(name)) != std::string::npos) {
    return NameRule::InUse;
  }
  if (name.find_first_of(kReservedCharacters) != std::string::npos) return NameRule::ReservedCharacter;
  return NameRule::Ok;
}

bool IsValidInstanceName(const std::string& name) {
  // The size is counted in chars, so 21 or more bytes fails. Trim(name) != name refuses leading or
  // trailing blanks rather than trimming them.
  if (name.empty() || name.size() > 20 || Trim(name) != name) return false;
  if (name.find_first_of(kReservedCharacters) != std::string::npos) return false;
  // A std::string can hold an embedded NUL, which find_first_of on a C string of reserved
  // characters would not catch.
  if (name.find('\0') != std::string::npos) return false;
  const std::string lower = Lower(name);
  return lower.find("master") == std::string::npos && lower != "mstr";
}

const std::vector<ParityEntry>& ParityTable() {
  static const std::vector<ParityEntry> table = {{Parity::None, "None", "NOPARITY"},
                                                 {Parity::Even, "Even", "EVENPARITY"},
                                                 {Parity::Odd, "Odd", "ODDPARITY"},
                                                 {Parity::Space, "Space", "SPACEPARITY"},
                                                 {Parity::Mark, "Mark", "MARKPARITY"}};
  return table;
}

// The match is exact and case-sensitive. Example: "None" gives "NOPARITY", but "none" gives
// nullopt. ShownParityFor works the same way in reverse.
std::optional<std::string> StoredParityFor(const std::string& shown) {
  for (const ParityEntry& e : ParityTable()) {
    if (shown == e.shown) return e.stored;
  }
  return std::nullopt;
}

std::optional<std::string> ShownParityFor(const std::string& stored) {
  for (const ParityEntry& e : ParityTable()) {
    if (stored == e.stored) return e.shown;
  }
  return std::nullopt;
}

const std::vector<StopBitsEntry>& StopBitsTable() {
  static const std::vector<StopBitsEntry> table = {{StopBits::One, "1", 1.0, "ONESTOPBIT"},
                                                   {StopBits::OneAndHalf, "1.5", 1.5, "ONE5STOPBITS"},
                                                   {StopBits::Two, "2", 2.0, "TWOSTOPBITS"}};
  return table;
}

const StopBitsEntry* StopBitsEntryFor(StopBits stopBits) {
  for (const StopBitsEntry& e : StopBitsTable()) {
    if (e.stopBits == stopBits) return &e;
  }
  return nullptr;
}

// Exact double comparison works here because 1.0, 1.5 and 2.0 are exactly representable. A reading
// of 1.5 gives OneAndHalf, and 1.25 gives Unset.
StopBits StopBitsForValue(double value) {
  for (const StopBitsEntry& e : StopBitsTable()) {
    if (e.value == value) return e.stopBits;
  }
  return StopBits::Unset;
}

const std::vector<std::string>& BitRateEntries() {
  static const std::vector<std::string> entries = {"110",   "300",   "600",   "1200",  "2400",  "4800", "9600",
                                                   "14400", "19200", "28800", "38400", "57600", "115200"};
  return entries;
}

const std::vector<std::string>& DataBitsEntries() {
  static const std::vector<std::string> entries = {"5", "6", "7", "8"};
  return entries;
}

const std::vector<std::string>& ParityEntries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> e;
    for (const ParityEntry& p : ParityTable()) e.push_back(p.shown);
    return e;
  }();
  return entries;
}

const std::vector<std::string>& StopBitsEntries() {
  static const std::vector<std::string> entries = [] {
    std::vector<std::string> e;
    for (const StopBitsEntry& s : StopBitsTable()) e.push_back(s.shown);
    return e;
  }();
  return entries;
}

double WholeReading(const std::string& text) {
  // This throws rather than returning a default, so callers must catch ManagerError. Example: "
  // 8080 " gives 8080, while "80x" has no WholeNumber value and throws.
  std::optional<double> number = WholeNumber(Trim(text));
  if (!number) throw ManagerError(kErrTypeMismatch);
  return *number;
}

int16_t CheckStringForNonNumericCharacter(std::string& CheckString) {
  CheckString = Trim(CheckString);
  // Example: " 12 " becomes "12" in the caller's string and gives 0. "1.5" and "-3" give 1, since
  // '.' and '-' are not digits.
  return std::all_of(CheckString.begin(), CheckString.end(), [](char c) { return c >= '0' && c <= '9'; }) ? 0 : 1;
}

}  // namespace kvr::manager
