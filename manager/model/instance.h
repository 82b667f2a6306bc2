// The manager's model of the instances: the record of one instance, the
// 1-based collection with the master first, the module variables that mirror
// the master startup file, and the naming rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/model/manager_error.h"

namespace kvr::manager {

inline constexpr const char* kProductName = "Kestrovane Device Server (KVR) - Instance Manager";
inline constexpr const char* kDisplayNamePrefix = "Kestrovane Device Server - ";
inline constexpr const char* kServiceExecutable = "kvr";

// Stop bits as the record holds them: 1, 1.5 or 2, or none of these (a
// startup file with another word).
enum class StopBits : uint8_t { Unset, One, OneAndHalf, Two };

struct KVRInstanceClass {
  std::string mInstallDir;
  bool mMasterInstance = false;
  std::string mInstanceName;
  std::string mServiceName;
  std::string mServiceDisplayName;
  int16_t mDebugEnabled = 0;
  int32_t mTCPPort = 0;
  std::string mCOMPort;
  std::string mLogFileName;
  int32_t mCOMPortBitRate = 0;
  int16_t mCOMPortDataBits = 0;
  std::string mCOMPortParity;
  StopBits mCOMPortStopBits = StopBits::Unset;
  int16_t mDropDTRonSocketClose = 0;
  int16_t mDropRTSonSocketClose = 0;
  int32_t mMaxConnectTime = 0;  // seconds
  int32_t mIdleTimeout = 0;     // seconds
};

// Ordered, 1-based, positional, without keys; index 1 is the master.
struct InstanceCollection {
  std::vector<KVRInstanceClass> records;

  int Count() const { return static_cast<int>(records.size()); }
  // Error 9 for an index outside 1 to Count().
  KVRInstanceClass& Item(int index);
  const KVRInstanceClass& Item(int index) const;
  void Add(KVRInstanceClass record) { records.push_back(std::move(record)); }
  void Remove(int index);
};

// The module variables of the manager's main window.
struct ManagerModel {
  InstanceCollection Instances;
  std::string managerFolder;  // where KVRMgr runs, without a trailing separator
  int16_t gNumberofInstancesInstalled = 0;
  std::string gInstanceNamesList;
  std::string gInstallDir;
  bool gFirstTimeRun = true;
  std::string gStartupFileName = "kvr.ini";
  std::string gUserManualFilename;
  std::string gCurrentInstanceName = "Master";
  int16_t gCurrentInstanceIndex = 1;
  bool gSettingsChanged = false;
  int16_t gCOMPortCount = 0;
};

// The manager folder: the folder of the manager's own program path, without
// a trailing separator.
std::string ManagerFolderOf(const std::string& programPath);

// Naming rules.
std::string ServiceNameFor(const std::string& instanceName);  // "KVR_" + name, blanks as "_"
std::string DisplayNameFor(const std::string& instanceName);
std::string InstanceFolder(const ManagerModel& model, const std::string& instanceName);  // no trailing separator
// Under the manager folder: its own startup file, and an instance's in the
// instance's folder there.
std::string MasterStartupFile(const ManagerModel& model);
std::string InstanceStartupFile(const ManagerModel& model, const std::string& instanceName);
// The log file an instance starts with: folder + separator + "kvr.log".
std::string DefaultLogFileName(const std::string& folder);
// folder + separator + the service's program file ("kvr", or "kvr.exe" where
// programs carry their extension).
std::string ExecutablePathFor(const std::string& folder);

// One row of the main window's instance list.
struct ListRow {
  std::string instanceName;
  std::string tcpPort;
  std::string serialPort;
};
// "COM  3", "COM 12", "COM123"; error 5 for a name shorter than three
// characters, 6 for a number beyond 16 bits.
std::string SerialPortLabel(const std::string& comPort);
ListRow ListRowFor(const KVRInstanceClass& record);
// The row of an instance just added: its TCP port as typed.
ListRow NewInstanceRow(const std::string& name, const std::string& portAsTyped, const std::string& comPort);

// Look-ups.
int16_t GetInstanceIndex(const ManagerModel& model, const std::string& instanceName);  // -1 when none
int16_t FindInstanceByTCPPort(const ManagerModel& model, int32_t port);                // 0 when none
int16_t FindInstanceByCOMPort(const ManagerModel& model, const std::string& port);     // 0 when none
int16_t GetNumElements(const std::string& strList, const std::string& strDelimiter);
std::string GetElement(const std::string& strList, const std::string& strDelimiter, int32_t lngNumColumns,
                       int32_t lngRow, int32_t lngColumn);
bool IsWindowsNT4();

// The first count names of the instance list, starting again from the first
// name when the list has fewer.
std::vector<std::string> ReadInstanceNames(const std::string& list, int count);

// Number readings.
// The number formed by the text's leading characters after leading blanks;
// 0 when there is none. Never fails.
double LeadingValue(const std::string& text);
// Rounded half to even; error 6 when it does not fit the width.
int16_t LeadingValue16(const std::string& text);
int32_t LeadingValue32(const std::string& text);
// The text as one number and nothing else (sign, digits, a decimal point, an
// exponent); nothing when it is not one, the empty text included.
std::optional<double> WholeNumber(const std::string& text);
// "True"/"False" in any case, or a number; error 13 otherwise.
bool TrueFalseReading(const std::string& text);
// 1 exactly for "Yes".
int16_t YesNoReading(const std::string& text);
// One, OneAndHalf or Two for the three words; the field unchanged otherwise.
void StopBitsReading(const std::string& text, StopBits* field);

std::string Trim(const std::string& text);  // blanks at both ends

}  // namespace kvr::manager
