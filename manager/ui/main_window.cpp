// The main window: start-up, the first run, the instance list and closing.
#include "manager/ui/main_window.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "manager/model/manager_error.h"
#include "manager/model/startup_files.h"
#include "manager/model/window_rules.h"
#include "platform/desktop.h"

namespace kvr::manager::ui {

namespace {

// Shown when CreateMasterInstance returns 0 during the first run, just before start-up ends.
constexpr const char* kMasterNotCreated =
    "Master instance could not be created. Program is aborting due to inappropriate privileges or a duplicate "
    "service entry in the service control manager.";
constexpr const char* kPleaseWaitSaving = "Please wait while the changes are being saved";

// Compares the last tail.size() characters without regard to case, after ruling out a text shorter
// than the tail. So "/opt/KVRMGR" ends with "kvrmgr", and an empty tail always matches.
bool EndsWithIgnoringCase(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) {
                      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                    });
}

// True when another copy of the manager runs besides this one.
bool AnotherCopyRuns(MainWindow& w) {
  const std::string name = platform::ProgramFileName("KVRMgr");
  int count = 0;
  for (const std::string& program : w.env.runningProgramNames()) {
    // This copy is in the list itself, so a second match means another copy. The loop stops at
    // that second match.
    if (EndsWithIgnoringCase(program, name) && ++count >= 2) return true;
  }
  return false;
}

// The manager creates, starts, stops and deletes services: without the
// rights for that it says so once, instead of failing at every step.
bool HasServiceRights(MainWindow& w) {
  int error = 0;
  platform::ServiceControl& sc = w.env.ops.sc;
  // The manager is only opened here, with create-service and read-control access, and success
  // means the rights are there. Access denied gets its own advice; any other error is shown with
  // its number and the platform's text.
  const platform::ServiceHandle manager(sc, sc.OpenManager(platform::kManagerCreateService | platform::kReadControl,
                                                           &error));
  if (manager) return true;
  if (error == platform::kErrorAccessDenied) {
    w.env.messages.Show({std::string(kProductName) +
                             " needs administrator rights to create, start and stop the instances' services. Start "
                             "it as an administrator (with sudo or pkexec). Program is aborting.",
                         MessageIcon::Critical});
  } else {
    w.env.messages.Show({"The service control manager cannot be opened: Error " + std::to_string(error) + ", " +
                             platform::ServiceErrorText(error) + " Program is aborting.",
                         MessageIcon::Critical});
  }
  return false;
}

void FillList(ComboControl& combo, const std::vector<std::string>& entries) {
  // Clearing the text leaves no value from before the list was replaced.
  combo.list = entries;
  combo.text.clear();
}

// Creates the master's service on the first run; false when the program
// must end.
bool FirstRun(MainWindow& w) {
  ManagerModel& m = w.model;
  const std::string masterFile = MasterStartupFile(m);
  KVRInstanceClass& master = m.Instances.Item(1);
  master.mLogFileName = DefaultLogFileName(w.env.managerFolder);
  // A failed write is shown but does not stop the first run. The file is written again at the end,
  // after the master's fields are filled.
  if (auto failure = WriteStartupFile(m, masterFile, false, "", 1)) w.env.messages.Show(*failure);
  // 0 ends start-up. 1 means the master exists but its service did not start, which warns and goes
  // on. Any other value continues without a message.
  const int16_t result = CreateMasterInstance(m, w.env.ops);
  if (result == 0) {
    w.env.messages.Show({kMasterNotCreated, MessageIcon::Warning});
    return false;
  }
  m.gInstallDir = w.env.managerFolder;
  master.mInstallDir = w.env.managerFolder;
  m.gFirstTimeRun = false;
  // The master is not counted among the installed instances, and the name list starts empty.
  m.gNumberofInstancesInstalled = 0;
  m.gInstanceNamesList.clear();
  master.mMasterInstance = true;
  master.mInstanceName = "Master";
  master.mServiceName = "KVR_Master";
  master.mServiceDisplayName = DisplayNameFor("Master");
  master.mLogFileName = DefaultLogFileName(w.env.managerFolder);
  if (result == 1) {
    w.env.messages.Show({std::string("Master instance was created successfully but the service, \"") +
                             DisplayNameFor("Master") + "\" could not be started. Check the log file for details.",
                         MessageIcon::Warning});
  }
  if (auto failure = WriteStartupFile(m, masterFile, false, "", 1)) w.env.messages.Show(*failure);
  return true;
}

int RowOf(const MainWindow& w, const std::string& name) {
  const auto& rows = w.controls.KVRInstanceListView.rows;
  for (size_t i = 0; i < rows.size(); ++i) {
    // The match is exact and case-sensitive. The first row with the name wins, and -1 means no row
    // has it.
    if (rows[i].instanceName == name) return static_cast<int>(i);
  }
  return -1;
}

void ShowError(MainWindow& w, const std::exception& failure) {
  w.env.messages.Show({ErrorCodeText(failure), MessageIcon::Warning});
}

// Asks whether to save the shown instance before it is left; false on Cancel.
bool SettleBeforeLeaving(MainWindow& w) {
  // DetectChange runs first, but an unsaved new instance (gSettingsChanged) takes precedence over
  // its result. Only the value 1 counts as a change.
  const int16_t changed = DetectChange(w, w.model.gCurrentInstanceIndex);
  std::string question;
  if (w.model.gSettingsChanged) {
    question = "Would you like to save the settings for the new instance, \"" + w.model.gCurrentInstanceName +
               "\"?\rSaving the new instance will start the service for the instance.";
  } else if (changed == 1) {
    question = "The settings for instance, \"" + w.model.gCurrentInstanceName +
               "\" have been changed. Do you want to save the changes?";
  } else {
    return true;
  }
  switch (w.env.messages.Ask({question, MessageIcon::Warning}, MessageButtons::YesNoCancel)) {
    // The progress text is drawn before saving so it is visible while the save keeps the window
    // busy.
    case MessageAnswer::Yes:
      w.controls.ProgressLabel.text = kPleaseWaitSaving;
      w.env.repaint();
      SaveInstanceSettings(w);
      return true;
    case MessageAnswer::No:
      w.controls.SaveCmdBtn.enabled = false;
      w.controls.ProgressLabel.text.clear();
      w.env.repaint();
      return true;
    // Cancel, or any other answer, keeps the user where they are.
    default:
      return false;
  }
}

}  // namespace

std::string ErrorCodeText(const std::exception& failure) {
  // A ManagerError keeps its own number. bad_alloc maps to 7, and any other exception to 51 with
  // its what() text, so every std::exception yields a line.
  if (const auto* e = dynamic_cast<const ManagerError*>(&failure)) {
    return "Error Code: " + std::to_string(e->number) + ", " + e->description;
  }
  if (dynamic_cast<const std::bad_alloc*>(&failure)) return "Error Code: 7, Out of memory";
  return "Error Code: 51, Internal error (" + std::string(failure.what()) + ")";
}

LoadOutcome OnLoad(MainWindow& w) {
  MainWindowControls& c = w.controls;
  ManagerModel& m = w.model;
  try {
    // Both checks come before the model is reset, so a start-up that ends here leaves the model as
    // it was.
    if (AnotherCopyRuns(w)) return LoadOutcome::End;
    if (!HasServiceRights(w)) return LoadOutcome::End;
    // Resetting discards all earlier model state; managerFolder is set again right after.
    m = ManagerModel{};
    m.managerFolder = w.env.managerFolder;
    c.InstanceNameValueLabel.text.clear();
    c.ServiceDisplayNameValueLabel.text.clear();
    c.ProgressLabel.text.clear();
    c.SaveCmdBtn.enabled = false;
    c.cmdRemoveInstance.enabled = false;
    // whichForm 1 fills the main window's serial-port box directly.
    EnumerateCOMports(w, 1);
    FillList(c.BitRateComboBox, BitRateEntries());
    FillList(c.DataBitsComboBox, DataBitsEntries());
    FillList(c.ParityComboBox, ParityEntries());
    FillList(c.StopBitsComboBox, StopBitsEntries());

    // A failed read ends the program after showing the reader's message. On success its rows
    // become the list before the first run may change the master.
    ReadOutcome read = ReadStartupFile(m, MasterStartupFile(m), w.env.managerFolder);
    if (!read.ok()) {
      w.env.messages.Show(*read.failure);
      return LoadOutcome::End;
    }
    c.KVRInstanceListView.rows = read.rows;
    if (m.gFirstTimeRun && !FirstRun(w)) return LoadOutcome::End;
    if (c.KVRInstanceListView.rows.empty()) {
      // A master file that does not name the master gives no rows. A first
      // run has just made the record the master's: show it. Otherwise there
      // is nothing sound to show or edit.
      const KVRInstanceClass& master = m.Instances.Item(1);
      if (!master.mMasterInstance || master.mInstanceName != "Master") {
        w.env.messages.Show({"The master startup file, " + MasterStartupFile(m) +
                                 ", does not describe the master instance (it needs the lines MasterInstance=True "
                                 "and InstanceName=Master). Program is aborting.",
                             MessageIcon::Critical});
        return LoadOutcome::End;
      }
      c.KVRInstanceListView.rows.push_back(ListRowFor(master));
    }
    // Whatever the list holds, the window opens on the master at index 1, with the first row
    // selected and nothing pending to save.
    m.gCurrentInstanceName = "Master";
    m.gCurrentInstanceIndex = 1;
    c.HostDomainNameTextBox.text = w.env.hostName();
    c.InstanceNameValueLabel.text.clear();
    c.ServiceDisplayNameValueLabel.text.clear();
    m.gSettingsChanged = false;
    LoadInstanceIntoWindow(w, "Master", 1);
    c.ProgressLabel.text.clear();
    c.SaveCmdBtn.enabled = false;
    c.cmdRemoveInstance.enabled = false;
    c.KVRInstanceListView.selected = 0;
    return LoadOutcome::Show;
  } catch (const std::exception& failure) {
    // The start-up has no way on after a failure it does not name.
    w.env.messages.Show({ErrorCodeText(failure) + "\rProgram is aborting.", MessageIcon::Critical});
    return LoadOutcome::End;
  }
}

void OnItemClick(MainWindow& w, int row) {
  MainWindowControls& c = w.controls;
  ManagerModel& m = w.model;
  try {
    // Clicks outside the rows are ignored before anything changes.
    if (row < 0 || row >= static_cast<int>(c.KVRInstanceListView.rows.size())) return;
    // The row is selected before the question, so it shows as chosen while the user decides. On
    // Cancel the selection returns to the current instance's row, or to -1 if no row has that
    // name.
    c.KVRInstanceListView.selected = row;
    if (!SettleBeforeLeaving(w)) {
      c.KVRInstanceListView.selected = RowOf(w, m.gCurrentInstanceName);
      return;
    }
    m.gSettingsChanged = false;
    // The index is looked up by the trimmed name rather than taken from the row position, since
    // sorting reorders the rows.
    m.gCurrentInstanceName = Trim(c.KVRInstanceListView.rows.at(static_cast<size_t>(row)).instanceName);
    c.cmdRemoveInstance.enabled = m.gCurrentInstanceName != "Master";
    m.gCurrentInstanceIndex = GetInstanceIndex(m, m.gCurrentInstanceName);
    LoadInstanceIntoWindow(w, m.gCurrentInstanceName, m.gCurrentInstanceIndex);
    c.ProgressLabel.text.clear();
    c.SaveCmdBtn.enabled = false;
  } catch (const std::exception& failure) {
    // A failure leaves whatever was loaded, but clears the progress text and disables Save before
    // the error is shown.
    c.ProgressLabel.text.clear();
    c.SaveCmdBtn.enabled = false;
    ShowError(w, failure);
  }
}

void OnColumnClick(MainWindow& w, int column) {
  ListViewControl& list = w.controls.KVRInstanceListView;
  // Columns 0, 1 and 2 sort by instance name, TCP port and serial port; any other column is
  // ignored.
  if (column < 0 || column > 2) return;
  // One flag serves every column and flips before sorting. Starting from false, the first click
  // sorts ascending, and a click on a different column still reverses the direction.
  list.ascending = !list.ascending;
  const std::string selectedName =
      list.selected >= 0 && list.selected < static_cast<int>(list.rows.size())
          ? list.rows[static_cast<size_t>(list.selected)].instanceName
          : std::string();
  auto key = [column](const ListRow& r) -> const std::string& {
    // Keys compare as strings, so port "10" sorts before "9".
    return column == 0 ? r.instanceName : column == 1 ? r.tcpPort : r.serialPort;
  };
  // stable_sort keeps rows with equal keys in their previous order.
  std::stable_sort(list.rows.begin(), list.rows.end(), [&](const ListRow& a, const ListRow& b) {
    return list.ascending ? key(a) < key(b) : key(b) < key(a);
  });
  // The selection stays on its row, wherever the row went.
  if (!selectedName.empty()) list.selected = RowOf(w, selectedName);
}

void OnListGotFocus(MainWindow& w) {
  // Remove stays off while the master is the current instance.
  w.controls.cmdRemoveInstance.enabled = w.model.gCurrentInstanceName != "Master";
}

bool OnUnload(MainWindow& w) {
  try {
    // Only Cancel keeps the window open. A failure while settling is shown, and the window still
    // closes.
    if (!SettleBeforeLeaving(w)) return false;
  } catch (const std::exception& failure) {
    ShowError(w, failure);
  }
  w.model.gSettingsChanged = false;
  // Closing drops every instance record and any pending new-instance flag.
  w.model.Instances.records.clear();
  return true;
}

Placement CentredPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
  // For a 1024×768 screen and an 800×600 window this gives left 112 and top 84. Integer division
  // rounds toward zero.
  Placement p{(screenWidth - windowWidth) / 2, (screenHeight - windowHeight) / 2};
  // The reset to 0 happens only when the window is larger than the screen on that axis. For
  // example, screen width 800 and window width 1000 give left -100; since -100 + 1000 exceeds 800,
  // left becomes 0.
  if (p.top + windowHeight > screenHeight) p.top = 0;
  if (p.left + windowWidth > screenWidth) p.left = 0;
  return p;
}

}  // namespace kvr::manager::ui
