// The instance manager's main window, without a toolkit: the state of every
// control the window's logic reads or sets, and the events it handles. A
// binding (Qt, or a native one) draws these controls, passes the user's
// events in, and draws them again after each event.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manager/model/instance.h"
#include "manager/model/messages.h"
#include "manager/model/service_operations.h"
#include "platform/serial_port.h"

namespace kvr::manager::ui {

struct TextControl {  // a label, text box or button
  std::string text;
  bool enabled = true;
};

struct ComboControl {
  std::vector<std::string> list;
  std::string text;  // for a list-only box, one of list's entries or ""
  bool enabled = true;
};

struct CheckControl {
  bool checked = false;
  bool enabled = true;
};

struct ListViewControl {
  std::vector<ListRow> rows;  // in the order shown
  int selected = -1;          // 0-based row, -1 for none
  bool ascending = false;     // the one sort order of the whole list, flipped by each header click
};

// The controls whose changes count as the user's edits.
enum class Edit {
  TCPportNumberTextBox,
  SerialPortComboBox,
  BitRateComboBox,
  DataBitsComboBox,
  ParityComboBox,
  StopBitsComboBox,
  MaxConnTimeTextBox,
  MaxIdleTimeTextBox,
  BrowseLogFileTextBox,
  DropRTSCheckBox,
  DropDTRCheckBox,
  EnableDebugModeCheckBox,
};

struct MainWindowControls {
  ListViewControl KVRInstanceListView;
  TextControl cmdAddNewInstance;
  TextControl cmdRemoveInstance;
  TextControl InstanceNameValueLabel;
  TextControl ServiceDisplayNameValueLabel;
  TextControl HostDomainNameTextBox{"", false};
  TextControl TCPportNumberTextBox;
  ComboControl SerialPortComboBox;
  TextControl EnumerateButton;
  TextControl BrowseLogFileTextBox;
  CheckControl EnableDebugModeCheckBox;
  ComboControl BitRateComboBox;
  ComboControl DataBitsComboBox;
  ComboControl ParityComboBox;
  ComboControl StopBitsComboBox;
  CheckControl DropRTSCheckBox;
  CheckControl DropDTRCheckBox;
  TextControl MaxConnTimeTextBox;
  TextControl MaxIdleTimeTextBox;
  TextControl SaveCmdBtn;
  TextControl DefaultSettingsCmdBtn;
  TextControl ProgressLabel;
  // Set when the logic moves the keyboard focus; the binding moves it and
  // clears this.
  std::optional<Edit> focusRequest;
};

// What the window reaches outside itself. The program fills it with the
// platform's own; tests with scripted or private parts.
struct ManagerEnvironment {
  std::string managerFolder;  // where the manager runs, without a trailing separator
  MessagePresenter& messages;
  ServiceOperations ops;
  std::function<std::vector<std::string>()> runningProgramNames;
  std::function<std::string()> hostName;
  std::function<platform::PortPresence(const std::string& name)> probePort;
  // Draws the window now, while an operation keeps the window busy, so that
  // a progress text is seen.
  std::function<void()> repaint = [] {};
};

struct MainWindow {
  ManagerEnvironment& env;
  ManagerModel model;
  MainWindowControls controls;
};

enum class LoadOutcome { Show, End };

// The window's start-up: single-copy check, rights, lists, reading the
// startup files, the first run, showing the master. End: the program ends
// (its message, if any, has been shown).
LoadOutcome OnLoad(MainWindow& w);

// The list: a click on a row (0-based), on a column header (0 to 2), and the
// list getting the keyboard focus (also on each activation of the window).
void OnItemClick(MainWindow& w, int row);
void OnColumnClick(MainWindow& w, int column);
void OnListGotFocus(MainWindow& w);

// The window is closing (Exit or its close box): false keeps it open.
bool OnUnload(MainWindow& w);

// Editing (each raises the edit notification): the user changed a control.
void SetText(MainWindow& w, Edit control, const std::string& text);
void SetChecked(MainWindow& w, Edit control, bool checked);
// A mouse click into one of the two time boxes counts as an edit.
void OnTimeBoxClick(MainWindow& w, Edit control);

void OnSaveClick(MainWindow& w);
void OnDefaultSettingsClick(MainWindow& w);
void OnEnumerateClick(MainWindow& w);
void OnSerialPortGotFocus(MainWindow& w);

// The operations the events are made of.
int16_t DetectChange(MainWindow& w, int16_t instanceIndex);
void SaveInstanceSettings(MainWindow& w);
void EditNotification(MainWindow& w);
void LoadInstanceIntoWindow(MainWindow& w, const std::string& name, int16_t index);
void DefaultSettingsIntoWindow(MainWindow& w);
// Fills the main window's serial-port box (whichForm 1) or gives the ports
// for the Add New Instance dialog's (any other value).
std::vector<std::string> EnumerateCOMports(MainWindow& w, int16_t whichForm);

// Where the window goes on the screen: centred, or at 0 on an axis where the
// screen is too small for it.
struct Placement {
  int left;
  int top;
};
Placement CentredPlacement(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// "Error Code: " + number + ", " + description, from whatever was thrown.
std::string ErrorCodeText(const std::exception& failure);

}  // namespace kvr::manager::ui
