// Editing and saving the shown instance's settings.
#include <cmath>

#include "manager/model/manager_error.h"
#include "manager/model/startup_files.h"
#include "manager/model/window_rules.h"
#include "manager/ui/main_window.h"
#include "platform/files.h"

namespace kvr::manager::ui {

namespace {

// EditNotification shows this only while gSettingsChanged is false. That keeps the "New Instance
// ... has been added" text set after a create from being overwritten.
constexpr const char* kSaveHint = "Click the Save button for changes to take effect. ";

// Gives nullptr for an Edit that is not a text box. SetText uses that to try the combo boxes next,
// and ComboOf and CheckOf follow the same pattern.
TextControl* TextBoxOf(MainWindowControls& c, Edit control) {
  switch (control) {
    case Edit::TCPportNumberTextBox: return &c.TCPportNumberTextBox;
    case Edit::MaxConnTimeTextBox: return &c.MaxConnTimeTextBox;
    case Edit::MaxIdleTimeTextBox: return &c.MaxIdleTimeTextBox;
    case Edit::BrowseLogFileTextBox: return &c.BrowseLogFileTextBox;
    default: return nullptr;
  }
}

ComboControl* ComboOf(MainWindowControls& c, Edit control) {
  switch (control) {
    case Edit::SerialPortComboBox: return &c.SerialPortComboBox;
    case Edit::BitRateComboBox: return &c.BitRateComboBox;
    case Edit::DataBitsComboBox: return &c.DataBitsComboBox;
    case Edit::ParityComboBox: return &c.ParityComboBox;
    case Edit::StopBitsComboBox: return &c.StopBitsComboBox;
    default: return nullptr;
  }
}

CheckControl* CheckOf(MainWindowControls& c, Edit control) {
  switch (control) {
    case Edit::DropRTSCheckBox: return &c.DropRTSCheckBox;
    case Edit::DropDTRCheckBox: return &c.DropDTRCheckBox;
    case Edit::EnableDebugModeCheckBox: return &c.EnableDebugModeCheckBox;
    default: return nullptr;
  }
}

// Unset maps to 0. DetectChange then sees any shown stop-bit value as a difference.
double StopBitsValue(StopBits s) {
  const StopBitsEntry* entry = StopBitsEntryFor(s);
  return entry ? entry->value : 0.0;
}

// Records store check-box states as 1 or 0 in int16_t fields, so every comparison and copy goes
// through this function.
int16_t Flag(bool checked) { return checked ? 1 : 0; }

// Everything a save copies into the record, read before anything is copied
// so that a value that cannot be read leaves the record as it was.
struct SavedValues {
  int32_t tcpPort;
  std::string comPort;
  // The serial-port text shown in the list row, built by SerialPortLabel from the port name.
  std::string label;
  int32_t bitRate;
  int16_t dataBits;
  // This is nullopt when the shown text is not in the parity table. In that case the record keeps
  // its old parity word.
  std::optional<std::string> parity;
  StopBits stopBits;
  int16_t dropRts, dropDtr;
  int32_t maxConnect, idle;
  std::string logFile;
  int16_t debug;
};

// Each refusal is followed by a return from Save, so nothing has been copied to the record yet.
void Refuse(MainWindow& w, const std::string& text) { w.env.messages.Show({text, MessageIcon::Warning}); }

// Checks run in order: port range, port clash, serial-port clash, the 8-data-bit rules, the two
// time fields, then log path length. Only when all pass does Save copy into the record, write the
// startup file and restart the service. Unreadable numbers throw, and SaveInstanceSettings catches
// them.
void Save(MainWindow& w) {
  MainWindowControls& c = w.controls;
  ManagerModel& m = w.model;
  c.ProgressLabel.text.clear();

  const std::string t = Trim(c.TCPportNumberTextBox.text);
  // Text that is not a number, such as "abc", throws here before anything changes.
  const double port = WholeReading(t);
  // The '.' test refuses "80.0" and "80.5" even though their readings are in range.
  if (port < 1 || port > 65535 || t.find('.') != std::string::npos) {
    return Refuse(w, "The TCP Port Number must be between 1 and 65535. Change the TCP Port Number and click on "
                     "Save. Operation was aborted.");
  }
  const int32_t p = LeadingValue32(t);
  // A result of 0 means no instance uses the port. A match on the shown instance itself is
  // allowed, so saving an unchanged port passes.
  int16_t k = FindInstanceByTCPPort(m, p);
  if (k != 0 && k != m.gCurrentInstanceIndex) {
    return Refuse(w, "TCP port " + t + " is already in use by " + m.Instances.Item(k).mInstanceName +
                         ". Change the TCP Port Number and click on Save. Operation was aborted.");
  }
  const std::string s = Trim(c.SerialPortComboBox.text);
  k = FindInstanceByCOMPort(m, s);
  if (k != 0 && k != m.gCurrentInstanceIndex) {
    return Refuse(w, s + " is already in use by " + m.Instances.Item(k).mInstanceName +
                         ". Change the Serial Port and click on Save. Operation was aborted.");
  }
  const int16_t dataBits = LeadingValue16(Trim(c.DataBitsComboBox.text));
  std::string parityShown = Trim(c.ParityComboBox.text);
  std::string parityUpper = parityShown;
  for (char& ch : parityUpper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Parity is compared upper-cased, so "none" and "None" both satisfy the rule for 8 data bits.
  if (dataBits == 8 && parityUpper != "NONE") {
    return Refuse(w, "Parity must be set to None if 8 data bits are needed. Make necessary changes and click on "
                     "Save. Operation was aborted.");
  }
  // The stop bits are read as a number, so "1.5" becomes 1.5 and fails the check when 8 data bits
  // are chosen.
  const double stopBits = LeadingValue(Trim(c.StopBitsComboBox.text));
  if (dataBits == 8 && stopBits != 1) {
    return Refuse(w, "Stop bits must be set to 1 to use 8 data bits. Make necessary changes and click on Save. "
                     "Operation was aborted.");
  }
  std::string maxConnect = c.MaxConnTimeTextBox.text;
  // This call trims maxConnect in place, so LeadingValue32 later reads the trimmed text. "-5" and
  // "2.5" are refused here. Empty text passes this check, so the next line catches it.
  if (CheckStringForNonNumericCharacter(maxConnect) == 1) {
    return Refuse(w, "Please enter a positive integer in the Maximum Connection Time field. Operation was aborted.");
  }
  // This throws rather than refusing, so the catch in SaveInstanceSettings reports an empty field
  // as an error code.
  if (maxConnect.empty()) throw ManagerError(kErrTypeMismatch);
  std::string idle = c.MaxIdleTimeTextBox.text;
  if (CheckStringForNonNumericCharacter(idle) == 1) {
    return Refuse(w, "Please enter a positive integer in the Maximum Idle Time field. Operation was aborted.");
  }
  if (idle.empty()) throw ManagerError(kErrTypeMismatch);
  const std::string logFile = Trim(c.BrowseLogFileTextBox.text);
  // A trimmed path of 231 or more characters is refused. A path of exactly 230 passes.
  if (logFile.size() > 230) {
    return Refuse(w, "Invalid file path for log file. Please change the log file location. Operation was aborted.");
  }

  // Every value is read into SavedValues before the record is touched.
  const SavedValues v{LeadingValue32(t),
                      s,
                      SerialPortLabel(s),
                      LeadingValue32(Trim(c.BitRateComboBox.text)),
                      dataBits,
                      StoredParityFor(parityShown),
                      StopBitsForValue(stopBits),
                      Flag(c.DropRTSCheckBox.checked),
                      Flag(c.DropDTRCheckBox.checked),
                      LeadingValue32(maxConnect),
                      LeadingValue32(idle),
                      logFile,
                      Flag(c.EnableDebugModeCheckBox.checked)};
  // The record is looked up only after every check has passed.
  KVRInstanceClass& r = m.Instances.Item(m.gCurrentInstanceIndex);

  // The loop does not stop at a match, so the last row with the current name wins. With no such
  // row, only the record changes.
  ListRow* row = nullptr;
  for (ListRow& candidate : c.KVRInstanceListView.rows) {
    if (candidate.instanceName == m.gCurrentInstanceName) row = &candidate;
  }
  r.mTCPPort = v.tcpPort;
  r.mCOMPort = v.comPort;
  if (row) {
    row->tcpPort = std::to_string(v.tcpPort);
    row->serialPort = v.label;
  }
  r.mCOMPortBitRate = v.bitRate;
  r.mCOMPortDataBits = v.dataBits;
  if (v.parity) r.mCOMPortParity = *v.parity;
  r.mCOMPortStopBits = v.stopBits;
  r.mDropRTSonSocketClose = v.dropRts;
  r.mDropDTRonSocketClose = v.dropDtr;
  r.mMaxConnectTime = v.maxConnect;
  r.mIdleTimeout = v.idle;
  r.mLogFileName = v.logFile;
  r.mDebugEnabled = v.debug;

  // Index 1 is the master's record, whose settings go to the master startup file. Any other index
  // writes the file in that instance's folder.
  const std::string path = m.gCurrentInstanceIndex == 1 ? MasterStartupFile(m)
                                                         : InstanceStartupFile(m, m.gCurrentInstanceName);
  // A failed write is shown, but the save goes on and the service is still restarted.
  if (auto failure = WriteStartupFile(m, path, false, "", m.gCurrentInstanceIndex)) w.env.messages.Show(*failure);
  RestartInstanceService(w.env.ops, r.mServiceName);
  // Clearing the flag and disabling Save mark the controls as matching the record.
  m.gSettingsChanged = false;
  c.SaveCmdBtn.enabled = false;
  c.focusRequest = Edit::TCPportNumberTextBox;
}

}  // namespace

// Every real change enables Save. The hint is set only when no newly added instance is waiting to
// be saved.
void EditNotification(MainWindow& w) {
  w.controls.SaveCmdBtn.enabled = true;
  if (!w.model.gSettingsChanged) w.controls.ProgressLabel.text = kSaveHint;
}

void SetText(MainWindow& w, Edit control, const std::string& text) {
  if (TextControl* box = TextBoxOf(w.controls, control)) {
    // Setting the same text raises no notification. LoadInstanceIntoWindow relies on this for
    // controls that LoadInstance left as they were.
    if (box->text == text) return;
    box->text = text;
  } else if (ComboControl* combo = ComboOf(w.controls, control)) {
    if (combo->text == text) return;
    combo->text = text;
  } else {
    return;
  }
  EditNotification(w);
}

void SetChecked(MainWindow& w, Edit control, bool checked) {
  CheckControl* box = CheckOf(w.controls, control);
  if (!box || box->checked == checked) return;
  box->checked = checked;
  EditNotification(w);
}

// A click in either time box counts as an edit even when nothing changes.
void OnTimeBoxClick(MainWindow& w, Edit control) {
  if (control == Edit::MaxConnTimeTextBox || control == Edit::MaxIdleTimeTextBox) EditNotification(w);
}

// Numbers are compared through LeadingValue, so " 1200" in the bit-rate box equals a record value
// of 1200. The result is 1 at the first difference. Otherwise it is 0 and the progress label is
// cleared. Parity text missing from the table counts as no difference. Example: shown "Odd"
// against record "NOPARITY" gives 1.
int16_t DetectChange(MainWindow& w, int16_t instanceIndex) {
  const MainWindowControls& c = w.controls;
  const KVRInstanceClass& r = w.model.Instances.Item(instanceIndex);
  auto differs = [&]() {
    if (LeadingValue(Trim(c.TCPportNumberTextBox.text)) != r.mTCPPort) return true;
    if (Trim(c.SerialPortComboBox.text) != r.mCOMPort) return true;
    if (LeadingValue(Trim(c.BitRateComboBox.text)) != r.mCOMPortBitRate) return true;
    if (LeadingValue(Trim(c.DataBitsComboBox.text)) != r.mCOMPortDataBits) return true;
    const std::string parity = Trim(c.ParityComboBox.text);
    for (const ParityEntry& e : ParityTable()) {
      if (parity == e.shown && r.mCOMPortParity != e.stored) return true;
    }
    if (LeadingValue(Trim(c.StopBitsComboBox.text)) != StopBitsValue(r.mCOMPortStopBits)) return true;
    if (Flag(c.DropRTSCheckBox.checked) != r.mDropRTSonSocketClose) return true;
    if (Flag(c.DropDTRCheckBox.checked) != r.mDropDTRonSocketClose) return true;
    if (LeadingValue(Trim(c.MaxConnTimeTextBox.text)) != r.mMaxConnectTime) return true;
    if (LeadingValue(Trim(c.MaxIdleTimeTextBox.text)) != r.mIdleTimeout) return true;
    if (Trim(c.BrowseLogFileTextBox.text) != r.mLogFileName) return true;
    return Flag(c.EnableDebugModeCheckBox.checked) != r.mDebugEnabled;
  };
  if (differs()) return 1;
  w.controls.ProgressLabel.text.clear();
  return 0;
}

// When Save throws, its error code is shown. The window is still marked unchanged and Save
// disabled, so those edits are not offered for saving again.
void SaveInstanceSettings(MainWindow& w) {
  try {
    Save(w);
  } catch (const std::exception& failure) {
    w.model.gSettingsChanged = false;
    w.controls.SaveCmdBtn.enabled = false;
    w.env.messages.Show({ErrorCodeText(failure), MessageIcon::Warning});
    w.controls.ProgressLabel.text.clear();
  }
}

void OnSaveClick(MainWindow& w) { SaveInstanceSettings(w); }

void LoadInstanceIntoWindow(MainWindow& w, const std::string& name, int16_t index) {
  MainWindowControls& c = w.controls;
  // The controls' current values are copied in first. LoadInstance overwrites only the controls it
  // reaches before a failure.
  DetailControls shown{c.InstanceNameValueLabel.text,
                       c.ServiceDisplayNameValueLabel.text,
                       c.TCPportNumberTextBox.text,
                       c.SerialPortComboBox.text,
                       c.BitRateComboBox.text,
                       c.DataBitsComboBox.text,
                       c.ParityComboBox.text,
                       c.StopBitsComboBox.text,
                       c.DropRTSCheckBox.checked,
                       c.DropDTRCheckBox.checked,
                       c.MaxConnTimeTextBox.text,
                       c.MaxIdleTimeTextBox.text,
                       c.BrowseLogFileTextBox.text,
                       c.EnableDebugModeCheckBox.checked};
  std::optional<Message> failure = LoadInstance(w.model, name, index, shown);
  // The controls the load did not reach hold what they showed, so setting
  // them again changes nothing; the others raise their notifications.
  c.InstanceNameValueLabel.text = shown.InstanceNameValueLabel;
  c.ServiceDisplayNameValueLabel.text = shown.ServiceDisplayNameValueLabel;
  // The port text is trimmed before comparing, so a stored value differing only by blanks raises
  // no edit notification.
  SetText(w, Edit::TCPportNumberTextBox, Trim(shown.TCPportNumberTextBox));
  SetText(w, Edit::SerialPortComboBox, shown.SerialPortComboBox);
  SetText(w, Edit::BitRateComboBox, shown.BitRateComboBox);
  SetText(w, Edit::DataBitsComboBox, shown.DataBitsComboBox);
  SetText(w, Edit::ParityComboBox, shown.ParityComboBox);
  SetText(w, Edit::StopBitsComboBox, shown.StopBitsComboBox);
  SetChecked(w, Edit::DropRTSCheckBox, shown.DropRTSCheckBox);
  SetChecked(w, Edit::DropDTRCheckBox, shown.DropDTRCheckBox);
  SetText(w, Edit::MaxConnTimeTextBox, shown.MaxConnTimeTextBox);
  SetText(w, Edit::MaxIdleTimeTextBox, shown.MaxIdleTimeTextBox);
  SetText(w, Edit::BrowseLogFileTextBox, shown.BrowseLogFileTextBox);
  SetChecked(w, Edit::EnableDebugModeCheckBox, shown.EnableDebugModeCheckBox);
  // The failure message comes only after every control has been set.
  if (failure) w.env.messages.Show(*failure);
}

// Only the serial-line settings, time limits and check boxes are reset. Port, serial port and log
// file keep their text. Each change goes through SetText or SetChecked, so it enables Save.
void DefaultSettingsIntoWindow(MainWindow& w) {
  DetailControls d{};
  DefaultSettings(d);
  SetText(w, Edit::BitRateComboBox, d.BitRateComboBox);
  SetText(w, Edit::DataBitsComboBox, d.DataBitsComboBox);
  SetText(w, Edit::ParityComboBox, d.ParityComboBox);
  SetText(w, Edit::StopBitsComboBox, d.StopBitsComboBox);
  SetText(w, Edit::MaxConnTimeTextBox, d.MaxConnTimeTextBox);
  SetText(w, Edit::MaxIdleTimeTextBox, d.MaxIdleTimeTextBox);
  SetChecked(w, Edit::EnableDebugModeCheckBox, false);
  SetChecked(w, Edit::DropRTSCheckBox, false);
  SetChecked(w, Edit::DropDTRCheckBox, false);
}

void OnDefaultSettingsClick(MainWindow& w) { DefaultSettingsIntoWindow(w); }

}  // namespace kvr::manager::ui
