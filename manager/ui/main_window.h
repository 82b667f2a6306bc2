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
  bool listFocusRequest = false;
  // The whole window takes input (off while the Add New Instance dialog is up).
  bool windowEnabled = true;
};

// The Add New Instance dialog.
struct AddNewInstanceControls {
  TextControl InstanceNameTextBox;  // at most kMaxNameLength characters can be typed
  TextControl TCPportTextBox;       // at most kMaxPortLength
  ComboControl SerialPortComboBox;  // list only
};
inline constexpr size_t kMaxNameLength = 20;
inline constexpr size_t kMaxPortLength = 5;

// What the file dialog of Browse is asked for.
struct FileDialogRequest {
  std::string title;
  std::string fileName;  // preset, or ""
  std::string defaultExtension;
  std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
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
  std::function<void()> beep = [] {};
  // The open-file dialog: the chosen file's full name, nothing when cancelled.
  std::function<std::optional<std::string>(const FileDialogRequest&)> openFileDialog =
      [](const FileDialogRequest&) { return std::optional<std::string>(); };
  // The desktop: the text viewer's name, starting it, opening a document or
  // address; 0 or the shell's failure number.
  std::function<std::string()> textViewer = [] { return std::string("xdg-open"); };
  std::function<int(const std::string& program, const std::vector<std::string>& arguments)> startProgram =
      [](const std::string&, const std::vector<std::string>&) { return 2; };
  std::function<int(const std::string& document, const std::string& folder)> openDocument =
      [](const std::string&, const std::string&) { return 2; };
};

struct MainWindow {
  explicit MainWindow(ManagerEnvironment& e) : env(e) {}
  ManagerEnvironment& env;
  ManagerModel model;
  MainWindowControls controls;
  std::optional<AddNewInstanceControls> addDialog{};  // while the dialog is open
  bool aboutOpen = false;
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

// Adding an instance: the main window's button opens the dialog (after the
// question about unsaved settings); Create Instance checks and creates and,
// on success, closes it; Cancel or its close box closes it.
void OnAddNewInstanceClick(MainWindow& w);
enum class AddField { InstanceNameTextBox, TCPportTextBox, SerialPortComboBox };
// The user typed or chose; the two text boxes take at most their length.
void SetAddDialogText(MainWindow& w, AddField field, const std::string& text);
void OnAddDialogSerialPortGotFocus(MainWindow& w);
void OnCreateInstanceClick(MainWindow& w);
void CloseAddDialog(MainWindow& w);

// Removing the instance of the selected row.
void OnRemoveInstanceClick(MainWindow& w);

// The log file, the manual and the About box.
void OnBrowseClick(MainWindow& w);
void OnViewLogFileClick(MainWindow& w);
void OnViewManualClick(MainWindow& w);
void OnAboutClick(MainWindow& w);
void OnWebButtonClick(MainWindow& w);
void CloseAbout(MainWindow& w);

struct AboutContent {
  std::string title;         // "About " + the product name
  std::string Label2;        // product name and version
  std::string Label1;        // legal notices and credits
  std::string SupportLabel;  // where to get support
  std::string webCaption;    // the web site's address
  std::string webTip;        // the company page's address
};
AboutContent AboutBoxContent();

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
