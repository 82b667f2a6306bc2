// The rules the manager's windows apply to what the user types and picks:
// the instance names list, the instance-name rules, the parity and stop-bit
// entries with their startup-file words, and the two readings of a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/model/instance.h"

namespace kvr::manager {

// Appends a name to gInstanceNamesList ("%" before it unless the list is
// counted empty) and counts it.
void AppendInstanceName(ManagerModel& model, const std::string& name);
// Cuts the first occurrence of the name, with one neighbouring "%", out of
// gInstanceNamesList; the count is the caller's to lower.
void CutInstanceName(ManagerModel& model, const std::string& name);

// The first rule a (trimmed) new instance name breaks, in the order the Add
// New Instance dialog checks them.
enum class NameRule { Ok, Blank, IsMaster, ContainsMaster, IsMstr, InUse, ReservedCharacter };
NameRule CheckInstanceName(const ManagerModel& model, const std::string& name);
// Whether a name read back from a startup file could have been added: 1 to
// 20 characters, no reserved character, no blank at either end, not the
// master's. Only such a name may be turned into a folder to delete.
bool IsValidInstanceName(const std::string& name);

// Parity: what the combo box shows and the word the record and file hold.
enum class Parity : uint8_t { None, Even, Odd, Space, Mark };
struct ParityEntry {
  Parity parity;
  const char* shown;   // "None"
  const char* stored;  // "NOPARITY"
};
const std::vector<ParityEntry>& ParityTable();
std::optional<std::string> StoredParityFor(const std::string& shown);
std::optional<std::string> ShownParityFor(const std::string& stored);

// Stop bits: the combo box's entries and the startup file's words.
struct StopBitsEntry {
  StopBits stopBits;
  const char* shown;  // "1.5"
  double value;       // 1.5
  const char* word;   // "ONE5STOPBITS"
};
const std::vector<StopBitsEntry>& StopBitsTable();
const StopBitsEntry* StopBitsEntryFor(StopBits stopBits);  // nullptr for Unset
StopBits StopBitsForValue(double value);                   // Unset unless 1, 1.5 or 2

// The fixed lists of the main window's list-only combo boxes.
const std::vector<std::string>& BitRateEntries();
const std::vector<std::string>& DataBitsEntries();
const std::vector<std::string>& ParityEntries();
const std::vector<std::string>& StopBitsEntries();

// The whole reading of a text: the trimmed text as one decimal number (sign,
// decimal point and exponent allowed); error 13 when it is not one, the
// empty text included.
double WholeReading(const std::string& text);

// Trims the caller's text in place; 1 when a character of what is left is
// not a digit 0 to 9, else 0 (also for the empty text).
int16_t CheckStringForNonNumericCharacter(std::string& CheckString);

}  // namespace kvr::manager
