// The main window's fixed texts: captions, column headers and tool tips, as
// every binding of the window shows them.
#pragma once

namespace kvr::manager::ui::captions {

// Names ending in Frame are group-box titles. Names ending in Tip are tool-tip texts for the
// control named before Tip.
inline constexpr const char* InstanceManagerFrame = "Available KVR Instances";
inline constexpr const char* cmdAddNewInstance = "Add New Instance";
inline constexpr const char* cmdAddNewInstanceTip = "Clicking this button will add a new KVR instance";
inline constexpr const char* cmdRemoveInstance = "Remove Selected Instance";
inline constexpr const char* cmdRemoveInstanceTip = "Clicking this button will remove the selected KVR instance";
inline constexpr const char* KVRInstanceFrame = "Selected KVR Instance Details";
// Label captions end in a colon and sit beside the value controls of the details frame.
inline constexpr const char* InstanceNameLabel = "Instance Name:";
inline constexpr const char* ServiceDisplayNameLabel = "Service Display Name:";
inline constexpr const char* HostDomainNameLabel = "Host Name:";
inline constexpr const char* TCPPortNumberLabel = "TCP Port Number:";
// Save and Create Instance both refuse a port that another instance already holds, which is the
// rule this tip states.
inline constexpr const char* TCPportNumberTextBoxTip = "This port must be unique on this machine";
inline constexpr const char* SerialPortLabel = "Serial Port:";
inline constexpr const char* EnumerateButton = "Enumerate";
inline constexpr const char* EnumerateButtonTip = "Click to enumerate COM ports";
inline constexpr const char* LogFilesFrame = "Log File";
inline constexpr const char* LogFilePathLabel = "Log File Location and Name";
inline constexpr const char* BrowseCmdBtn = "Browse";
inline constexpr const char* ViewLogFileCmdBtn = "View Log File";
// This is the check box's own caption, so it shares its name with the EnableDebugModeCheckBox
// control of the main window.
inline constexpr const char* EnableDebugModeCheckBox = "Enable Debug Mode:";
inline constexpr const char* SerialPortSettingsFrame = "Serial Port Settings";
inline constexpr const char* BitRateLabel = "Bit Rate (bps):";
inline constexpr const char* DataBitsLabel = "Data Bits:";
inline constexpr const char* ParityLabel = "Parity:";
inline constexpr const char* StopBitsLabel = "Stop Bits:";
inline constexpr const char* SessionSettingsFrame = "Session Settings";
inline constexpr const char* DropRTSCheckBox = "Drop RTS on Closed TCP Connection: ";
inline constexpr const char* DropDTRCheckBox = "Drop DTR on Closed TCP Connection:";
inline constexpr const char* MaxConnTimeLabel = "Maximum Connection Time (sec):";
inline constexpr const char* MaxIdleTimeLabel = "Maximum Idle Time (sec):";
inline constexpr const char* TimerTip = "A value of 0 disables this timer.";
inline constexpr const char* SaveCmdBtn = "Save";
// This matches Save in editing.cpp, which writes the instance's startup file and then restarts its
// service.
inline constexpr const char* SaveCmdBtnTip =
    "The Save button will save the changes made to the instance and start the service";
inline constexpr const char* DefaultSettingsCmdBtn = "Default Settings";
inline constexpr const char* DefaultSettingsCmdBtnTip =
    "Clicking Default will reset all the settings to the default values";
inline constexpr const char* ViewManualCmdBtn = "View Manual";
inline constexpr const char* AboutCmdBtn = "About";
inline constexpr const char* ExitCmdBtn = "Exit";
inline constexpr const char* ExitCmdBtnTipLead = "Click the Exit button to exit ";  // + the product name

// The list's columns: header and share of the list's width, in tenths as
// the window's design gives them (4.7 + 2.3 + 3 = 10).
struct Column {
  // The column header text shown in the instance list.
  const char* header;
  // The column's share of the list width, in tenths. Example: a 600-pixel list gives 282, 138 and
  // 180 pixels.
  double tenths;
  // When true the column text is centred. Only the name column is not centred.
  bool centred;
};
// The column order matches the fields of each ListRow: instance name, TCP port, serial port.
inline constexpr Column ListColumns[3] = {
    {"Instance Name", 4.7, false}, {"TCP Port", 2.3, true}, {"Serial Port", 3.0, true}};

// The window's fixed size in pixels (13470 by 6735 twips at 15 twips per pixel).
inline constexpr int WindowWidth = 898;
inline constexpr int WindowHeight = 449;

// The Add New Instance dialog (4800 by 2415 twips) and the About window.
inline constexpr const char* AddNewInstanceCaption = "Add New Instance";
// These use the same 15 twips per pixel as the main window: 4800 / 15 = 320 and 2415 / 15 = 161.
inline constexpr int AddDialogWidth = 320;
inline constexpr int AddDialogHeight = 161;
inline constexpr const char* AboutOk = "OK";

}  // namespace kvr::manager::ui::captions
