/*
 * Reads and writes the key=value startup files that hold each instance's settings, and copies a
 * record's settings into the detail controls. ReadStartupFile reads the master's file first and
 * goes on only if that file marks itself as the master named "Master". It then reads each listed
 * instance's file from that instance's folder under the manager folder, building the collection
 * and the list rows together. FormatStartupFile writes the master form, with the names list and
 * manual file, or the instance form. With createflag it writes fixed serial and timing defaults in
 * place of the record's. Read, write and load failures come back as messages rather than
 * exceptions.
 */
#include "manager/model/startup_files.h"

#include <algorithm>

#include "manager/model/window_rules.h"
#include "platform/files.h"

namespace kvr::manager {

namespace {

// Known numbers get a short reason. Any other number, such as 70 or 75, is spelled out with its
// number and description.
std::string ReadFailureReason(int number, const std::string& description) {
  switch (number) {
    case kErrBadFileNameOrNumber:
    case kErrBadFileName: return "illegal filename";
    case kErrFileNotFound: return "file not found";
    case kErrBadFileMode: return "access denied";
    case kErrFileAlreadyOpen: return "already in use";
    case kErrDeviceIo: return "internal disk error";
    case kErrDiskFull: return "disk is full";
    case kErrInputPastEnd: return "file is corrupt";
    case kErrDeviceUnavailable: return "device unavailable";
    case kErrDiskNotReady: return "drive not ready";
    case kErrPathNotFound: return "path does not exist";
    default: return "Error " + std::to_string(number) + ", " + description + ".";
  }
}

// Unlike the read reasons, 70 and 75 have their own words here, while 53 falls to the numbered
// default.
std::string WriteFailureReason(int number) {
  switch (number) {
    case kErrBadFileNameOrNumber:
    case kErrBadFileName: return "- illegal filename.";
    case kErrBadFileMode: return "- access denied.";
    case kErrDeviceIo: return "- internal disk error.";
    case kErrDiskFull: return "- disk is full.";
    case kErrInputPastEnd: return "- file is corrupt.";
    case kErrDeviceUnavailable: return "- device unavailable.";
    case kErrPermissionDenied: return "- file already in use.";
    case kErrDiskNotReady: return "- drive not ready.";
    case kErrPathFileAccess: return "- file is read-only.";
    case kErrPathNotFound: return "- path does not exist.";
    default: return "- Error number: " + std::to_string(number) + ".";
  }
}

// Reads one startup file into the record (and, for the master's, the model).
void ReadInto(ManagerModel& model, const std::string& path, KVRInstanceClass& r, bool master) {
  std::string text;
  platform::FileStatus status = platform::ReadWholeFile(path, &text);
  // The file failure is thrown in the same numbering as the parser's errors, so ReadStartupFile
  // handles both in one catch.
  if (!status.ok()) throw ManagerError(FileErrorNumber(status, path));
  ApplyStartupText(model, text, r, master);
}

// Any value but 1 writes "No", matching YesNoReading, which gives 1 only for "Yes".
const char* YesNo(int16_t flag) { return flag == 1 ? "Yes" : "No"; }

}  // namespace

void ApplyStartupText(ManagerModel& model, const std::string& text, KVRInstanceClass& r, bool master) {
  size_t start = 0;
  // Lines are split on "\n" with one trailing "\r" dropped, so both line endings parse. Lines
  // without "=", such as the header, comments and blanks, are skipped. The key is everything
  // before the first "=" and is compared exactly, so "TCPPort = 23" has the key "TCPPort " and is
  // ignored. Unknown keys are ignored, and a repeated key keeps its last value.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Keys guarded by master are taken only from the master's file. An instance's name comes from
    // the names list, not from its own file's InstanceName.
    if (key == "FirstTimeRun") {
      if (master) model.gFirstTimeRun = TrueFalseReading(value);
    } else if (key == "InstallDir") {
      r.mInstallDir = Trim(value);
      if (master) model.gInstallDir = r.mInstallDir;
    } else if (key == "MasterInstance") {
      r.mMasterInstance = TrueFalseReading(value);
    } else if (key == "NumberofInstancesInstalled") {
      if (master) model.gNumberofInstancesInstalled = LeadingValue16(value);
    } else if (key == "InstanceNamesList") {
      if (master) model.gInstanceNamesList = Trim(value);
    } else if (key == "InstanceName") {
      if (master) r.mInstanceName = Trim(value);
    } else if (key == "ServiceName") {
      r.mServiceName = Trim(value);
    } else if (key == "ServiceDisplayName") {
      r.mServiceDisplayName = Trim(value);
    } else if (key == "DebugEnabled") {
      r.mDebugEnabled = YesNoReading(value);
    } else if (key == "LogFilename") {
      r.mLogFileName = Trim(value);
    } else if (key == "TCPPort") {
      // Only TCPPort's value is trimmed before its number is read.
      r.mTCPPort = LeadingValue32(Trim(value));
    } else if (key == "COMPort") {
      r.mCOMPort = Trim(value);
    } else if (key == "COMPortBitRate") {
      r.mCOMPortBitRate = LeadingValue32(value);
    } else if (key == "COMPortDataBits") {
      r.mCOMPortDataBits = LeadingValue16(value);
    } else if (key == "COMPortParity") {
      r.mCOMPortParity = Trim(value);
    } else if (key == "COMPortStopBits") {
      // A word other than the three leaves the field as it was, which is Unset for a fresh record.
      StopBitsReading(value, &r.mCOMPortStopBits);
    } else if (key == "DropDTRonSocketClose") {
      r.mDropDTRonSocketClose = YesNoReading(value);
    } else if (key == "DropRTSonSocketClose") {
      r.mDropRTSonSocketClose = YesNoReading(value);
    } else if (key == "MaxConnectTime") {
      r.mMaxConnectTime = LeadingValue32(value);
    } else if (key == "IdleTimeout") {
      r.mIdleTimeout = LeadingValue32(value);
    } else if (key == "UserManualFilename") {
      if (master) model.gUserManualFilename = Trim(value);
    }
  }
}

ReadOutcome ReadStartupFile(ManagerModel& model, const std::string& path, const std::string& managerFolder) {
  ReadOutcome outcome;
  // reading follows the file currently being read, so the failure message names the one that
  // failed.
  std::string reading = path;
  try {
    KVRInstanceClass master;
    ReadInto(model, path, master, true);
    model.Instances.Add(master);
    const KVRInstanceClass& m = model.Instances.Item(1);
    // The master record stays in the collection even when this check fails. The caller then gets
    // no rows and no failure.
    if (!m.mMasterInstance || m.mInstanceName != "Master") return outcome;
    outcome.rows.push_back(ListRowFor(m));
    // A count below 1 leaves the master's row alone.
    if (model.gNumberofInstancesInstalled < 1) return outcome;
    // Names repeat from the first when the list is short, so a count of 3 with two names reads the
    // first name's file twice.
    for (const std::string& name : ReadInstanceNames(model.gInstanceNamesList, model.gNumberofInstancesInstalled)) {
      KVRInstanceClass record;
      record.mInstanceName = name;
      // Each instance reads managerFolder, separator, name, separator, startup file name, e.g.
      // "/opt/kvr/Lab/kvr.ini" with "/" as separator.
      reading = managerFolder + platform::PathSeparator() + name + platform::PathSeparator() + model.gStartupFileName;
      ReadInto(model, reading, record, false);
      model.Instances.Add(record);
      outcome.rows.push_back(ListRowFor(record));
    }
  } catch (const ManagerError& e) {
    // Rows are cleared on failure, but records already added to model.Instances stay there.
    outcome.rows.clear();
    outcome.failure = Message{"Cannot open for read, " + reading + ", " + ReadFailureReason(e.number, e.description),
                              MessageIcon::Critical};
  }
  return outcome;
}

std::string FormatStartupFile(const ManagerModel& model, const KVRInstanceClass& r, bool createflag) {
  // createflag forces the instance form even for the master record. FirstTimeRun below is still
  // written whenever the record is the master.
  const bool masterForm = !createflag && r.mMasterInstance;
  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  if (masterForm) {
    line(std::string("[") + kProductName + " - Master]");
  } else {
    line(std::string("[") + kProductName + " - Instance - " + Trim(r.mInstanceName) + "]");
  }
  // Blank lines are written as a single space.
  line(" ");
  line(masterForm ? "# DO NOT CHANGE THE NEXT EIGHT VARIABLES - THEY ARE UNDER PROGRAM CONTROL"
                  : "# DO NOT CHANGE THE NEXT FIVE VARIABLES - THEY ARE UNDER PROGRAM CONTROL");
  if (r.mMasterInstance) line(std::string("FirstTimeRun=") + (model.gFirstTimeRun ? "True" : "False"));
  line("InstallDir=" + Trim(r.mInstallDir));
  line(masterForm ? "MasterInstance=True" : "MasterInstance=False");
  if (masterForm) {
    line("NumberofInstancesInstalled=" + std::to_string(model.gNumberofInstancesInstalled));
    line("InstanceNamesList=" + Trim(model.gInstanceNamesList));
  }
  line("InstanceName=" + Trim(r.mInstanceName));
  line("ServiceName=" + Trim(r.mServiceName));
  line("ServiceDisplayName=" + Trim(r.mServiceDisplayName));
  line(" ");
  line(" ");
  if (createflag) {
    line("DebugEnabled=No");
    line("LogFilename=" + Trim(r.mLogFileName));
    line("TCPPort=" + std::to_string(r.mTCPPort));
    line("COMPort=" + Trim(r.mCOMPort));
    line("COMPortBitRate=1200");
    line("COMPortDataBits=8");
    line("COMPortParity=NOPARITY");
    line("COMPortStopBits=ONESTOPBIT");
    line("DropDTRonSocketClose=No");
    line("DropRTSonSocketClose=No");
    line("MaxConnectTime=0");
    line("IdleTimeout=120");
  } else {
    line(std::string("DebugEnabled=") + YesNo(r.mDebugEnabled));
    std::string log = Trim(r.mLogFileName);
    // An empty log name is written as "kvr.log" in the current folder, using the platform
    // separator.
    line("LogFilename=" + (log.empty() ? std::string(".") + platform::PathSeparator() + "kvr.log" : log));
    line("TCPPort=" + std::to_string(r.mTCPPort));
    line("COMPort=" + Trim(r.mCOMPort));
    line("COMPortBitRate=" + std::to_string(r.mCOMPortBitRate));
    line("COMPortDataBits=" + std::to_string(r.mCOMPortDataBits));
    line("COMPortParity=" + Trim(r.mCOMPortParity));
    // Unset stop bits write no line, so reading the file back leaves the field unchanged.
    if (const StopBitsEntry* stop = StopBitsEntryFor(r.mCOMPortStopBits)) line(std::string("COMPortStopBits=") + stop->word);
    line(std::string("DropDTRonSocketClose=") + YesNo(r.mDropDTRonSocketClose));
    line(std::string("DropRTSonSocketClose=") + YesNo(r.mDropRTSonSocketClose));
    line("MaxConnectTime=" + std::to_string(r.mMaxConnectTime));
    line("IdleTimeout=" + std::to_string(r.mIdleTimeout));
  }
  if (masterForm) line("UserManualFilename=" + Trim(model.gUserManualFilename));
  return text;
}

std::optional<Message> WriteStartupFile(const ManagerModel& model, const std::string& path_filename,
                                            bool createflag, const std::string& /*INSTANCE_NAME*/,
                                            int instance_index) {
  int number = 0;
  try {
    // An index outside the collection throws 9 from Item, which is reported in the same message as
    // a file failure ("- Error number: 9.").
    std::string text = FormatStartupFile(model, model.Instances.Item(instance_index), createflag);
    platform::FileStatus status = platform::WriteFileAtomically(path_filename, text);
    if (status.ok()) return std::nullopt;
    number = FileErrorNumber(status, path_filename);
  } catch (const ManagerError& e) {
    number = e.number;
  }
  return Message{"Cannot open file for write: " + path_filename + " " + WriteFailureReason(number), MessageIcon::Warning};
}

std::optional<Message> LoadInstance(const ManagerModel& model, const std::string& /*InstanceName*/,
                                        int instanceIndex, DetailControls& c) {
  auto choose = [](const std::vector<std::string>& entries, const std::string& value, std::string& control) {
    // A value missing from the entries throws 380 and stops the load. Controls set before it keep
    // their new values and later ones keep their old ones. A bit rate of 1234 is one example.
    if (std::find(entries.begin(), entries.end(), value) == entries.end()) throw ManagerError(kErrInvalidPropertyValue);
    control = value;
  };
  try {
    const KVRInstanceClass& r = model.Instances.Item(instanceIndex);
    c.InstanceNameValueLabel = r.mInstanceName;
    c.ServiceDisplayNameValueLabel = r.mServiceDisplayName;
    c.TCPportNumberTextBox = std::to_string(r.mTCPPort);
    c.SerialPortComboBox = r.mCOMPort;
    choose(BitRateEntries(), std::to_string(r.mCOMPortBitRate), c.BitRateComboBox);
    choose(DataBitsEntries(), std::to_string(r.mCOMPortDataBits), c.DataBitsComboBox);
    // Parity or stop bits with no shown form leave their control unchanged instead of failing.
    if (std::optional<std::string> shown = ShownParityFor(r.mCOMPortParity)) c.ParityComboBox = *shown;
    if (const StopBitsEntry* stop = StopBitsEntryFor(r.mCOMPortStopBits)) c.StopBitsComboBox = stop->shown;
    c.DropRTSCheckBox = r.mDropRTSonSocketClose == 1;
    c.DropDTRCheckBox = r.mDropDTRonSocketClose == 1;
    c.MaxConnTimeTextBox = std::to_string(r.mMaxConnectTime);
    c.MaxIdleTimeTextBox = std::to_string(r.mIdleTimeout);
    c.BrowseLogFileTextBox = r.mLogFileName;
    c.EnableDebugModeCheckBox = r.mDebugEnabled == 1;
  } catch (const ManagerError& e) {
    return Message{"Error Code: " + std::to_string(e.number) + ", " + e.description, MessageIcon::Warning};
  }
  return std::nullopt;
}

// Uses the same values FormatStartupFile writes with createflag: 1200, 8, no parity, one stop bit,
// 0 and 120. The name, port and log controls are not touched.
void DefaultSettings(DetailControls& c) {
  c.BitRateComboBox = "1200";
  c.DataBitsComboBox = "8";
  c.ParityComboBox = "None";
  c.StopBitsComboBox = "1";
  c.MaxConnTimeTextBox = "0";
  c.MaxIdleTimeTextBox = "120";
  c.EnableDebugModeCheckBox = false;
  c.DropRTSCheckBox = false;
  c.DropDTRCheckBox = false;
}

int16_t CreateMasterInstance(const ManagerModel& model, ServiceOperations& ops) {
  // Gives 0 when the service cannot be created, 1 when it is created but not running after the
  // start, and 2 when it is running.
  if (!CreateInstanceService(ops, "KVR_Master", DisplayNameFor("Master"), ExecutablePathFor(model.managerFolder))) {
    return 0;
  }
  return StartInstanceService(ops, "KVR_Master") ? 2 : 1;
}

}  // namespace kvr::manager
