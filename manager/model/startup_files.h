// Moving instance settings between the startup files, the model and the
// detail controls of the main window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "manager/model/instance.h"
#include "manager/model/messages.h"
#include "manager/model/service_operations.h"

namespace kvr::manager {

struct ReadOutcome {
  bool ok() const { return !failure; }
  std::vector<ListRow> rows;      // the rows for the instance list, in order
  std::optional<Message> failure;  // "Cannot open for read, ..."; the program then ends
};

// Reads the master startup file at path and every instance's file named in
// it, each in its folder under managerFolder, into an empty model.
ReadOutcome ReadStartupFile(ManagerModel& model, const std::string& path, const std::string& managerFolder);

// Applies a startup file's text to the record (and, for the master's file,
// to the model's variables), line by line; throws the failure of a value.
void ApplyStartupText(ManagerModel& model, const std::string& text, KVRInstanceClass& record, bool master);

// The text of a startup file for the record: master form, instance form or,
// with createflag, creation form. Every line ends in CR LF.
std::string FormatStartupFile(const ManagerModel& model, const KVRInstanceClass& record, bool createflag);

// Writes the record at instance_index to path_filename, replacing the file
// whole (a crash or full disk never leaves a torn file). On failure gives the
// "Cannot open file for write: ..." message; the caller goes on.
std::optional<Message> WriteStartupFile(const ManagerModel& model, const std::string& path_filename,
                                            bool createflag, const std::string& INSTANCE_NAME,
                                            int instance_index);

// What the detail controls of the main window show.
struct DetailControls {
  std::string InstanceNameValueLabel;
  std::string ServiceDisplayNameValueLabel;
  std::string TCPportNumberTextBox;
  std::string SerialPortComboBox;
  std::string BitRateComboBox;
  std::string DataBitsComboBox;
  std::string ParityComboBox;
  std::string StopBitsComboBox;
  bool DropRTSCheckBox = false;
  bool DropDTRCheckBox = false;
  std::string MaxConnTimeTextBox;
  std::string MaxIdleTimeTextBox;
  std::string BrowseLogFileTextBox;
  bool EnableDebugModeCheckBox = false;
};

// Shows the record at instanceIndex, control by control; on a failure the
// controls after it keep what they showed, and the "Error Code: " message is given.
std::optional<Message> LoadInstance(const ManagerModel& model, const std::string& InstanceName,
                                        int instanceIndex, DetailControls& controls);

void DefaultSettings(DetailControls& controls);

// Creates and starts the master's service: 0 not created, 1 created but not
// running, 2 created and running.
int16_t CreateMasterInstance(const ManagerModel& model, ServiceOperations& ops);

}  // namespace kvr::manager
