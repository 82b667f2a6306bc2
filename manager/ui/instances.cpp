// Adding and removing instances.
#include "manager/model/manager_error.h"
#include "manager/model/startup_files.h"
#include "manager/model/window_rules.h"
#include "manager/ui/main_window.h"
#include "platform/files.h"

namespace kvr::manager::ui {

namespace {

// This text ends most warnings in this file.
constexpr const char* kAborted = "Operation was aborted.";
// This goes into the progress label only when the TCP port or serial port is already taken.
constexpr const char* kAddAborted = "Add New Instance aborted";

void Warn(MainWindow& w, const std::string& text) { w.env.messages.Show({text, MessageIcon::Warning}); }

// The dialog's controls are rebuilt from scratch. The main window stays disabled until
// CloseAddDialog runs. The first enumerated port is preselected, or the text is empty when no port
// is found.
void OpenAddDialog(MainWindow& w) {
  w.addDialog = AddNewInstanceControls{};
  w.controls.windowEnabled = false;
  w.addDialog->SerialPortComboBox.list = EnumerateCOMports(w, 2);
  const auto& list = w.addDialog->SerialPortComboBox.list;
  w.addDialog->SerialPortComboBox.text = list.empty() ? std::string() : list.front();
}

// The message for the first name rule a new name breaks, or "" for none.
std::string NameRuleMessage(NameRule rule) {
  const std::string tail = " Change the Instance Name and click on Create Instance. " + std::string(kAborted);
  switch (rule) {
    case NameRule::Ok:
    // Blank gives no message because CreateInstance tests for an empty name with its own message
    // before calling CheckInstanceName.
    case NameRule::Blank: return {};
    case NameRule::IsMaster: return "The Instance Name - Master - is reserved and cannot be used." + tail;
    case NameRule::ContainsMaster:
      return "The string  \"Master\"  is reserved and cannot be used within the Instance Name." + tail;
    case NameRule::IsMstr: return "The Instance Name - Mstr - is reserved and cannot be used." + tail;
    case NameRule::InUse: return "The Instance Name is already in use." + tail;
    case NameRule::ReservedCharacter:
      return "A reserved character ( * \\ / % | : \" ? <> . ) is being used in the Instance Name." + tail;
  }
  return {};
}

// Validates and creates; true when the instance was created.
bool CreateInstance(MainWindow& w) {
  AddNewInstanceControls& d = *w.addDialog;
  ManagerModel& m = w.model;
  MainWindowControls& c = w.controls;
  // The trimmed texts are written back, so the dialog shows exactly what was checked.
  d.InstanceNameTextBox.text = Trim(d.InstanceNameTextBox.text);
  d.TCPportTextBox.text = Trim(d.TCPportTextBox.text);
  const std::string name = d.InstanceNameTextBox.text;
  const std::string port = d.TCPportTextBox.text;
  if (name.empty()) {
    Warn(w, "The Instance Name cannot be blank. Enter an Instance Name and click on Create Instance. " +
                std::string(kAborted));
    return false;
  }
  if (port.empty()) {
    Warn(w, "The TCP Port Number cannot be blank. Enter a TCP Port Number and click on Create Instance. " +
                std::string(kAborted));
    return false;
  }
  if (std::string message = NameRuleMessage(CheckInstanceName(m, name)); !message.empty()) {
    Warn(w, message);
    return false;
  }
  // A port that is not a number throws here. OnCreateInstanceClick shows that as an error code
  // followed by kAborted.
  const double whole = WholeReading(port);
  if (whole < 1 || whole > 65535 || port.find('.') != std::string::npos) {
    Warn(w, "The TCP Port Number must be between 1 and 65535. Change the TCP Port Number and click on Create "
            "Instance. " + std::string(kAborted));
    return false;
  }
  // Any match refuses the port, because the new instance has no index yet that could be excused.
  int16_t k = FindInstanceByTCPPort(m, LeadingValue32(port));
  if (k != 0) {
    Warn(w, "The TCP Port Number is already in use by \"" + m.Instances.Item(k).mInstanceName +
                "\". Change the TCP Port Number and click on Create Instance. " + kAborted);
    c.ProgressLabel.text = kAddAborted;
    return false;
  }
  const int32_t newPort = static_cast<int32_t>(whole);
  const std::string serial = Trim(d.SerialPortComboBox.text);
  // Without a port the list row (and the service's start) cannot be made;
  // refused before anything is created.
  if (serial.empty()) {
    Warn(w, "No Serial Port is chosen. Choose a Serial Port and click on Create Instance. " + std::string(kAborted));
    return false;
  }
  k = FindInstanceByCOMPort(m, serial);
  if (k != 0) {
    Warn(w, "The Serial Port is already in use by \"" + m.Instances.Item(k).mInstanceName +
                "\". Change the Serial Port and click on Create Instance. " + kAborted);
    c.ProgressLabel.text = kAddAborted;
    return false;
  }

  const std::string newCOMPort = d.SerialPortComboBox.text;
  c.ProgressLabel.text = "Please wait - adding software instance " + name;
  // The repaint lets the progress label show before the folder is created and the executable
  // copied.
  w.env.repaint();
  const std::string folder = InstanceFolder(m, name);
  platform::FileStatus made = platform::CreateFolder(folder);
  // A folder or copy failure throws before the model changes. The name list, count and records are
  // untouched.
  if (!made.ok()) throw ManagerError(FileErrorNumber(made, folder));
  const std::string executable = ExecutablePathFor(folder);
  platform::FileStatus copied = platform::CopyFileKeepingMode(ExecutablePathFor(w.env.managerFolder), executable);
  if (!copied.ok()) throw ManagerError(FileErrorNumber(copied, executable));
  // The count rises before the record is added. Example: with the master plus two instances, the
  // count goes from 2 to 3 and the new record sits at index 4, which is count + 1.
  AppendInstanceName(m, name);
  const std::string displayName = DisplayNameFor(name);
  const std::string serviceName = ServiceNameFor(name);

  KVRInstanceClass r;
  r.mInstallDir = folder;
  r.mInstanceName = name;
  r.mTCPPort = newPort;
  r.mCOMPort = newCOMPort;
  r.mServiceName = serviceName;
  r.mServiceDisplayName = displayName;
  // A new record starts at 1200 bps, 8 data bits, no parity and one stop bit, with no connection
  // limit and a 120-second idle timeout.
  r.mCOMPortBitRate = 1200;
  r.mCOMPortDataBits = 8;
  r.mCOMPortParity = "NOPARITY";
  r.mCOMPortStopBits = StopBits::One;
  r.mMaxConnectTime = 0;
  r.mIdleTimeout = 120;
  r.mLogFileName = DefaultLogFileName(folder);
  m.Instances.Add(r);
  const std::string instanceFile = folder + platform::PathSeparator() + m.gStartupFileName;
  if (auto failure = WriteStartupFile(m, instanceFile, true, name, m.gNumberofInstancesInstalled + 1)) {
    w.env.messages.Show(*failure);
  }
  const int16_t i = GetInstanceIndex(m, name);

  // When the service cannot be created, the earlier steps are undone. The name is cut, the count
  // lowered, the folder with its startup file deleted and the record removed. The master file has
  // not been written yet, so it needs no undo.
  if (!CreateInstanceService(w.env.ops, serviceName, displayName, executable)) {
    CutInstanceName(m, name);
    --m.gNumberofInstancesInstalled;
    platform::DeleteFolderTree(folder);
    m.Instances.Remove(i);
    Warn(w, "New service, \"" + displayName +
                "\" cannot be created due to inappropriate privileges or a duplicate entry in the Service Control "
                "Manager.\r" + kAborted);
    c.ProgressLabel.text.clear();
    return false;
  }

  // The list row is added only once the service exists.
  c.KVRInstanceListView.rows.push_back(NewInstanceRow(name, port, serial));
  SetText(w, Edit::TCPportNumberTextBox, port);
  SetText(w, Edit::SerialPortComboBox, d.SerialPortComboBox.text);
  // The master file is rewritten with the new name list. Index 1 is the master's record.
  if (auto failure = WriteStartupFile(m, MasterStartupFile(m), false, "", 1)) w.env.messages.Show(*failure);
  c.cmdRemoveInstance.enabled = true;
  c.ProgressLabel.text = "Done - adding software instance " + name;
  w.env.beep();
  c.SaveCmdBtn.enabled = true;
  c.ProgressLabel.text =
      "New Instance " + name + " has been added. Click the Save button for changes to take effect. ";
  // Save stays enabled and the flag stays set. OnAddNewInstanceClick then asks to save the new
  // instance before another add.
  m.gSettingsChanged = true;
  // The new row is the last one, and it becomes the selection and the current instance.
  c.KVRInstanceListView.selected = static_cast<int>(c.KVRInstanceListView.rows.size()) - 1;
  m.gCurrentInstanceName = name;
  m.gCurrentInstanceIndex = GetInstanceIndex(m, m.gCurrentInstanceName);
  DefaultSettingsIntoWindow(w);
  const KVRInstanceClass& added = m.Instances.Item(m.gCurrentInstanceIndex);
  c.ServiceDisplayNameValueLabel.text = added.mServiceDisplayName;
  c.InstanceNameValueLabel.text = added.mInstanceName;
  SetText(w, Edit::BrowseLogFileTextBox, added.mLogFileName);
  return true;
}

// Maps a ManagerError number to the removal message. Any other number, including 0, gives the
// unknown-problem text.
std::string RemovalFailureText(int number) {
  switch (number) {
    case kErrPermissionDenied:
      return "The software instance you are trying to remove, is probably still running. Operation was aborted.";
    case kErrPathFileAccess:
      return "A file or directory for the software instance you are trying to remove, is set to Read-only. "
             "Operation was aborted.";
    case kErrPathNotFound:
      return "The folder or directory for the software instance you are trying to remove, does not exist. "
             "Operation was aborted.";
    default: return "An unknown problem occurred during removal of software instance. Operation was aborted.";
  }
}

}  // namespace

// Before the dialog opens, pending work is settled. Either a just-added instance is unsaved
// (gSettingsChanged) or DetectChange finds edits. Yes saves, No reloads the record into the
// controls, and any other answer returns without opening the dialog.
void OnAddNewInstanceClick(MainWindow& w) {
  MainWindowControls& c = w.controls;
  ManagerModel& m = w.model;
  try {
    c.ProgressLabel.text.clear();
    const int16_t changed = DetectChange(w, m.gCurrentInstanceIndex);
    if (m.gSettingsChanged || changed == 1) {
      const std::string question =
          m.gSettingsChanged
              ? "Would you like to save the settings for the new instance, \"" + m.gCurrentInstanceName +
                    "\"?\rSaving the new instance will start the service."
              : "The settings for instance, \"" + m.gCurrentInstanceName +
                    "\" have been changed. Do you want to save the changes?";
      switch (w.env.messages.Ask({question, MessageIcon::Warning}, MessageButtons::YesNoCancel)) {
        case MessageAnswer::Yes:
          c.ProgressLabel.text = "Please wait while the changes are being saved";
          w.env.repaint();
          SaveInstanceSettings(w);
          break;
        case MessageAnswer::No:
          LoadInstanceIntoWindow(w, m.gCurrentInstanceName, m.gCurrentInstanceIndex);
          c.SaveCmdBtn.enabled = false;
          c.ProgressLabel.text.clear();
          w.env.repaint();
          break;
        default:
          return;
      }
    }
    // The flag is cleared after a Yes or No, so a new instance left unsaved is not asked about
    // again.
    m.gSettingsChanged = false;
    OpenAddDialog(w);
    w.env.repaint();
  } catch (const std::exception& failure) {
    w.env.messages.Show({ErrorCodeText(failure), MessageIcon::Warning});
  }
}

void SetAddDialogText(MainWindow& w, AddField field, const std::string& text) {
  if (!w.addDialog) return;
  switch (field) {
    case AddField::InstanceNameTextBox:
      // Typed text is cut to kMaxNameLength or kMaxPortLength characters. Nothing happens when no
      // dialog is open.
      w.addDialog->InstanceNameTextBox.text = text.substr(0, kMaxNameLength);
      break;
    case AddField::TCPportTextBox:
      w.addDialog->TCPportTextBox.text = text.substr(0, kMaxPortLength);
      break;
    case AddField::SerialPortComboBox:
      w.addDialog->SerialPortComboBox.text = text;
      break;
  }
}

void OnAddDialogSerialPortGotFocus(MainWindow& w) {
  if (!w.addDialog) return;
  ComboControl& box = w.addDialog->SerialPortComboBox;
  // Focusing the box enumerates the ports again and replaces the current text with the first port
  // found.
  box.list = EnumerateCOMports(w, 2);
  box.text = box.list.empty() ? std::string() : box.list.front();
}

void OnCreateInstanceClick(MainWindow& w) {
  if (!w.addDialog) return;
  try {
    // The dialog closes only when the instance was created. On a refusal or exception it stays
    // open for correction.
    if (CreateInstance(w)) CloseAddDialog(w);
  } catch (const std::exception& failure) {
    w.env.messages.Show({ErrorCodeText(failure) + "\r" + kAborted, MessageIcon::Warning});
    w.controls.ProgressLabel.text.clear();
  }
}

void CloseAddDialog(MainWindow& w) {
  w.addDialog.reset();
  w.controls.windowEnabled = true;
  // The main window is re-enabled before the list is asked to take focus.
  w.controls.listFocusRequest = true;
}

void OnRemoveInstanceClick(MainWindow& w) {
  MainWindowControls& c = w.controls;
  ManagerModel& m = w.model;
  ListViewControl& list = c.KVRInstanceListView;
  std::string name;
  try {
    c.ProgressLabel.text.clear();
    m.gSettingsChanged = false;
    // With no valid selection, removal does nothing.
    if (list.selected < 0 || list.selected >= static_cast<int>(list.rows.size())) return;
    name = Trim(list.rows[static_cast<size_t>(list.selected)].instanceName);
    // sel is the 1-based selected row. next is the row after it, or the row before when sel is the
    // last. Example: 3 rows with the third selected gives next 2, and after the erase row index 1
    // is shown.
    const int sel = list.selected + 1;
    const int count = static_cast<int>(list.rows.size());
    const int next = sel < count ? sel : sel - 1;
    // The folder to delete is made from the row's name: a name that could not
    // have been added (read from a hand-edited master file) would make it the
    // install folder itself or a folder outside it.
    if (!IsValidInstanceName(name) || Trim(m.gInstallDir).empty()) {
      Warn(w, "The selected instance, \"" + name + "\", has no valid instance name or install folder in the master "
              "startup file, so its folder cannot be found safely. Nothing was removed. " + kAborted);
      return;
    }
    // Confirmation is asked only after the name and install folder have passed the checks.
    if (w.env.messages.Ask({"Would you like to remove the selected instance: " + name, MessageIcon::Warning},
                           MessageButtons::YesNo) != MessageAnswer::Yes) {
      return;
    }
    const std::string folder = InstanceFolder(m, name);
    c.ProgressLabel.text = "Please wait - removing software instance " + name;
    w.env.repaint();
    const std::string serviceName = ServiceNameFor(name);
    // The service is deleted before the folder. If that fails, the folder, list and model are left
    // unchanged.
    if (!DeleteInstanceService(w.env.ops, serviceName)) {
      Warn(w, "Selected service, " + serviceName +
                  ", cannot be removed due to inappropriate privileges or if the service was previously deleted.\r" +
                  kAborted);
      c.ProgressLabel.text.clear();
      return;
    }
    platform::FileStatus deleted = platform::DeleteFolderTree(folder);
    if (!deleted.ok()) {
      // PathNotFound maps straight to kErrPathNotFound. Other failures take their number from
      // FileErrorNumber, and the catch below turns it into a message.
      throw ManagerError(deleted.failure == platform::FileFailure::PathNotFound ? kErrPathNotFound
                                                                                 : FileErrorNumber(deleted, folder));
    }
    // The model, master file and list change only after the folder is gone.
    CutInstanceName(m, name);
    --m.gNumberofInstancesInstalled;
    if (m.gNumberofInstancesInstalled == 0) c.cmdRemoveInstance.enabled = false;
    if (auto failure = WriteStartupFile(m, MasterStartupFile(m), false, "", 1)) w.env.messages.Show(*failure);
    list.rows.erase(list.rows.begin() + (sel - 1));
    // The record is found by name, since its index can differ from the row's position.
    m.Instances.Remove(GetInstanceIndex(m, name));
    list.selected = next - 1;
    const std::string shown = list.rows.at(static_cast<size_t>(next - 1)).instanceName;
    const int16_t i = GetInstanceIndex(m, shown);
    // Loading the next instance may raise edit notifications. Save is disabled again a few lines
    // below, after the load.
    LoadInstanceIntoWindow(w, shown, i);
    m.gCurrentInstanceIndex = i;
    m.gCurrentInstanceName = shown;
    OnListGotFocus(w);
    c.listFocusRequest = true;
    c.ProgressLabel.text = "Done - removing software instance " + name;
    c.SaveCmdBtn.enabled = false;
    w.env.repaint();
    w.env.beep();
  } catch (const ManagerError& failure) {
    // A ManagerError picks its message by number. Any other exception shows the unknown-problem
    // text.
    Warn(w, RemovalFailureText(failure.number));
    c.SaveCmdBtn.enabled = false;
    c.ProgressLabel.text.clear();
  } catch (const std::exception&) {
    Warn(w, RemovalFailureText(0));
    c.SaveCmdBtn.enabled = false;
    c.ProgressLabel.text.clear();
  }
}

}  // namespace kvr::manager::ui
