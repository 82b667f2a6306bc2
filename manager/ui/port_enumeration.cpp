// The serial ports offered in the main window and the Add New Instance
// dialog: every name from COM1 to COM255 that is there, free or held.
#include "manager/ui/main_window.h"

namespace kvr::manager::ui {

std::vector<std::string> EnumerateCOMports(MainWindow& w, int16_t whichForm) {
  ComboControl& mainBox = w.controls.SerialPortComboBox;
  if (whichForm == 1) {
    mainBox.list.clear();
    SetText(w, Edit::SerialPortComboBox, "");
  }
  std::vector<std::string> ports;
  for (int n = 1; n <= 255; ++n) {
    const std::string number = std::to_string(n);
    const std::string device = n < 10 ? "COM" + number : "\\\\.\\COM" + number;
    // A port another program holds (a running instance's service) is there.
    if (w.env.probePort(device) != platform::PortPresence::Absent) ports.push_back("COM" + number);
  }
  const int16_t count = static_cast<int16_t>(ports.size());
  if (whichForm == 1) {
    mainBox.list = ports;
    if (!ports.empty()) SetText(w, Edit::SerialPortComboBox, ports.front());
    if (count != w.model.gCOMPortCount) {
      w.controls.ProgressLabel.text += "Number of COM ports changed from " + std::to_string(w.model.gCOMPortCount) +
                                       " to " + std::to_string(count) + ". ";
    }
  }
  w.model.gCOMPortCount = count;
  return ports;
}

void OnEnumerateClick(MainWindow& w) { EnumerateCOMports(w, 1); }

void OnSerialPortGotFocus(MainWindow& w) { EnumerateCOMports(w, 1); }

}  // namespace kvr::manager::ui
