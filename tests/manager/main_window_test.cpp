/*
 * Tests the manager's main-window logic on a small installation written into a temporary folder.
 * The tests cover the start and the first run, switching instances with unsaved edits, sorting,
 * closing, saving with field checks, change detection, serial port enumeration and window
 * placement. Each test drives the free functions (OnLoad, OnItemClick, SetText, OnSaveClick and
 * others) on the fixture's window. It then checks the controls, the model records, the files
 * written, the message boxes and the service calls. Answers must be queued before the action that
 * asks, since an unanswered question fails the test.
 */
#include "tests/manager/main_window_fixture.h"

namespace kvr::manager::ui {
namespace {

// Serial port cells are padded so that text order follows number order, which is why Gate's COM12
// shows as "COM 12". The combo box lists only the ports the fixture's probe reports present or
// busy: COM1, COM3 and COM4.
TEST_F(MainWindowTest, AStartShowsTheMasterFirstWithSaveAndRemoveDisabled) {
  Installed();
  Load();
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Master", "Lab", "Gate"}));
  EXPECT_EQ(c().KVRInstanceListView.rows[2].serialPort, "COM 12");
  EXPECT_EQ(c().KVRInstanceListView.selected, 0);
  EXPECT_EQ(c().InstanceNameValueLabel.text, "Master");
  EXPECT_EQ(c().ServiceDisplayNameValueLabel.text, "Kestrovane Device Server - Master");
  EXPECT_EQ(c().HostDomainNameTextBox.text, "bench-host");
  EXPECT_FALSE(c().HostDomainNameTextBox.enabled);
  EXPECT_EQ(c().TCPportNumberTextBox.text, "6100");
  EXPECT_EQ(c().SerialPortComboBox.list, (std::vector<std::string>{"COM1", "COM3", "COM4"}));
  EXPECT_EQ(c().SerialPortComboBox.text, "COM1");
  EXPECT_EQ(c().BitRateComboBox.list.size(), 13u);
  EXPECT_EQ(c().StopBitsComboBox.text, "1");
  EXPECT_EQ(c().MaxIdleTimeTextBox.text, "120");
  EXPECT_FALSE(c().SaveCmdBtn.enabled);
  EXPECT_FALSE(c().cmdRemoveInstance.enabled);
  EXPECT_EQ(c().ProgressLabel.text, "");
  EXPECT_TRUE(messages_.shown.empty());
  // A normal start makes exactly one service call and leaves no handle open.
  EXPECT_TRUE(sc_.calls.size() == 1 && sc_.openHandles == 0) << "only the rights were checked";
}

// With the first program list the start ends silently, before any service call, as for a second
// copy already running.
TEST_F(MainWindowTest, ASecondCopyOrAManagerWithoutRightsEndsAtStart) {
  Installed();
  const std::string before = Read("kvr.ini");
  programs_ = {"KVRMgr", "bash", "/opt/kvr/kvrmgr"};
  EXPECT_EQ(OnLoad(w_), LoadOutcome::End);
  EXPECT_TRUE(messages_.shown.empty());
  EXPECT_TRUE(sc_.calls.empty());

  // This list does not stop the start at that point, so it reaches the rights check. That check
  // fails because the scripted manager will not open.
  programs_ = {"KVRMgr", "KVRMgr.sh.old"};
  sc_.managerOpens = false;
  EXPECT_EQ(OnLoad(w_), LoadOutcome::End);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.shown[0].icon, MessageIcon::Critical);
  EXPECT_NE(messages_.shown[0].text.find("needs administrator rights"), std::string::npos);
  // A start refused for rights leaves the master file byte for byte as it was.
  EXPECT_EQ(Read("kvr.ini"), before);
}

TEST_F(MainWindowTest, TheFirstRunWritesBeforeAndAfterCreatingTheMasterService) {
  // Each case sets the states the scripted service reports and whether Create succeeds. It then
  // gives the expected outcome, the message (or none) and the FirstTimeRun line that must end up
  // in the file.
  struct Case {
    std::vector<uint32_t> states;
    bool createSucceeds;
    LoadOutcome outcome;
    const char* message;
    const char* firstTimeRun;
  } cases[] = {
      {{4}, true, LoadOutcome::Show, nullptr, "FirstTimeRun=False"},
      {{1}, true, LoadOutcome::Show,
       "Master instance was created successfully but the service, \"Kestrovane Device Server - Master\" could not "
       "be started. Check the log file for details.",
       "FirstTimeRun=False"},
      {{4}, false, LoadOutcome::End,
       "Master instance could not be created. Program is aborting due to inappropriate privileges or a duplicate "
       "service entry in the service control manager.",
       "FirstTimeRun=True"},
  };
  // Every case rewrites a fresh first-run master file and resets the messages, calls, service
  // states and controls, so no case sees another's results.
  for (const Case& k : cases) {
    Write("kvr.ini", Lines({"FirstTimeRun=True", "MasterInstance=True", "InstanceName=Master"}) +
                         InstanceFile("6100", "COM1"));
    messages_.shown.clear();
    sc_.calls.clear();
    sc_.states.assign(k.states.begin(), k.states.end());
    sc_.createSucceeds = k.createSucceeds;
    w_.controls = {};
    EXPECT_EQ(OnLoad(w_), k.outcome);
    if (k.message) {
      ASSERT_EQ(messages_.shown.size(), 1u);
      EXPECT_EQ(messages_.shown[0].text, k.message);
    } else {
      EXPECT_TRUE(messages_.shown.empty());
    }
    const std::string file = Read("kvr.ini");
    // FirstTimeRun is cleared only when the service was created, so a failed create leaves True in
    // the file. The relative log path is made absolute even when the create fails, so that value
    // is written before the service is created.
    EXPECT_NE(file.find(std::string(k.firstTimeRun) + "\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("LogFilename=" + dir_ + "/kvr.log\r\n"), std::string::npos) << file;
    // The third service call is the create. It carries the service name, the display name and the
    // program path in the installation folder, joined by '|'.
    EXPECT_NE(sc_.calls[2].find("Create KVR_Master|Kestrovane Device Server - Master|" + dir_ + "/kvr"),
              std::string::npos);
    if (k.outcome == LoadOutcome::Show) {
      EXPECT_NE(file.find("InstallDir=" + dir_ + "\r\n"), std::string::npos) << file;
      EXPECT_EQ(RowNames(), std::vector<std::string>{"Master"});
      EXPECT_EQ(c().BrowseLogFileTextBox.text, dir_ + "/kvr.log");
    }
  }
}

TEST_F(MainWindowTest, AMasterFileThatDoesNotNameTheMasterEndsTheManagerWithAMessage) {
  // The master file names itself "master" in lower case and is refused, so the name test tells
  // case apart.
  Write("kvr.ini", Lines({"FirstTimeRun=False", "MasterInstance=True", "InstanceName=master"}));
  EXPECT_EQ(OnLoad(w_), LoadOutcome::End);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_NE(messages_.shown[0].text.find("does not describe the master instance"), std::string::npos);

  // With the master file gone, the start ends on a file-not-found message that gives the full
  // path.
  test::RemoveTree(dir_ + "/kvr.ini");
  messages_.shown.clear();
  EXPECT_EQ(OnLoad(w_), LoadOutcome::End);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Cannot open for read, " + dir_ + "/kvr.ini, file not found"});
}

TEST_F(MainWindowTest, SwitchingAsksAboutUnsavedEditsAndHonoursEachAnswer) {
  Installed();
  Load();
  // A single edited box enables Save and shows the save hint.
  SetText(w_, Edit::TCPportNumberTextBox, "7000");
  EXPECT_TRUE(c().SaveCmdBtn.enabled);
  EXPECT_EQ(c().ProgressLabel.text, "Click the Save button for changes to take effect. ");
  const std::string prompt =
      "The settings for instance, \"Master\" have been changed. Do you want to save the changes?";

  // Cancel keeps the master selected, the edited text in its box and the master as the current
  // instance.
  messages_.answers = {MessageAnswer::Cancel};
  OnItemClick(w_, 1);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{prompt});
  EXPECT_EQ(messages_.buttons.back(), MessageButtons::YesNoCancel);
  EXPECT_EQ(c().KVRInstanceListView.selected, 0);
  EXPECT_EQ(c().TCPportNumberTextBox.text, "7000");
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Master");

  // No drops the edit and switches to Lab. Lab's record index is 2 because the master's is 1, and
  // Item(1) still holds 6100, so the dropped edit never reached the record.
  messages_.answers = {MessageAnswer::No};
  OnItemClick(w_, 1);
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Lab");
  EXPECT_EQ(w_.model.gCurrentInstanceIndex, 2);
  EXPECT_EQ(c().TCPportNumberTextBox.text, "6101");
  EXPECT_TRUE(c().EnableDebugModeCheckBox.checked);
  EXPECT_TRUE(c().cmdRemoveInstance.enabled);
  EXPECT_FALSE(c().SaveCmdBtn.enabled);
  EXPECT_EQ(c().ProgressLabel.text, "");
  EXPECT_EQ(w_.model.Instances.Item(1).mTCPPort, 6100);

  SetText(w_, Edit::MaxIdleTimeTextBox, "30");
  // Yes saves the Lab edit before switching back. The record, the Lab file and the success message
  // all show 30.
  messages_.answers = {MessageAnswer::Yes};
  OnItemClick(w_, 0);
  EXPECT_EQ(messages_.shown.back().text, "Changes are saved and service is started successfully");
  EXPECT_EQ(w_.model.Instances.Item(2).mIdleTimeout, 30);
  EXPECT_NE(Read("Lab/kvr.ini").find("IdleTimeout=30\r\n"), std::string::npos);
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Master");
  EXPECT_FALSE(c().cmdRemoveInstance.enabled);

  // Unchanged controls: no question, the record is shown again.
  const size_t asked = messages_.shown.size();
  // The controls match the stored record, so no question is asked and Gate is shown.
  OnItemClick(w_, 2);
  EXPECT_EQ(messages_.shown.size(), asked);
  EXPECT_EQ(c().SerialPortComboBox.text, "COM12");

  // A new instance waiting for its first save is asked about even unchanged.
  w_.model.gSettingsChanged = true;
  messages_.answers = {MessageAnswer::Cancel};
  OnItemClick(w_, 0);
  EXPECT_EQ(messages_.shown.back().text,
            "Would you like to save the settings for the new instance, \"Gate\"?\rSaving the new instance will "
            "start the service for the instance.");
  EXPECT_TRUE(w_.model.gSettingsChanged);
}

TEST_F(MainWindowTest, HeaderClicksSortAsTextInOneSharedAlternatingDirection) {
  Installed();
  Load();
  // One direction flag flips on every click, whatever the column. Column 1's first click keeps the
  // start order and its second reverses it. Column 0 then sorts by name (Gate, Lab, Master).
  // Column 2 sorts the padded port text one way ("COM 12" first) and then the other.
  OnColumnClick(w_, 1);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Master", "Lab", "Gate"}));
  OnColumnClick(w_, 1);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Gate", "Lab", "Master"}));
  OnColumnClick(w_, 0);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Gate", "Lab", "Master"}));
  OnColumnClick(w_, 2);  // "COM  1" < "COM  3" < "COM 12": the blanks order the numbers
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Gate", "Lab", "Master"}));
  OnColumnClick(w_, 2);
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Master", "Lab", "Gate"}));
  EXPECT_EQ(c().KVRInstanceListView.selected, 0) << "the selection follows its row";
}

TEST_F(MainWindowTest, ClosingWithUnsavedEditsAsksAndCancelKeepsTheWindow) {
  Installed();
  Load();
  // A successful close empties the instance list, as the last check shows, so the window is loaded
  // again before the next part.
  EXPECT_TRUE(OnUnload(w_)) << "nothing changed: no question";
  Load();
  SetChecked(w_, Edit::DropDTRCheckBox, true);
  // Cancel refuses the close and keeps the edit and all three records. Yes then saves the master's
  // file, and the close goes ahead and empties the list.
  messages_.answers = {MessageAnswer::Cancel};
  EXPECT_FALSE(OnUnload(w_));
  EXPECT_TRUE(c().DropDTRCheckBox.checked);
  EXPECT_EQ(w_.model.Instances.Count(), 3);
  messages_.answers = {MessageAnswer::Yes};
  EXPECT_TRUE(OnUnload(w_));
  EXPECT_NE(Read("kvr.ini").find("DropDTRonSocketClose=Yes\r\n"), std::string::npos);
  EXPECT_EQ(w_.model.Instances.Count(), 0);
}

TEST_F(MainWindowTest, SaveChecksItsFieldsInOrderAndRefusesWithTheirMessages) {
  Installed();
  const std::string range =
      "The TCP Port Number must be between 1 and 65535. Change the TCP Port Number and click on Save. " + kWarn;
  const std::string general = "Error Code: 13, Type mismatch";
  const std::string conn = "Please enter a positive integer in the Maximum Connection Time field. " + kWarn;
  const std::string idle = "Please enter a positive integer in the Maximum Idle Time field. " + kWarn;
  const std::string parity =
      "Parity must be set to None if 8 data bits are needed. Make necessary changes and click on Save. " + kWarn;
  const std::string stop = "Stop bits must be set to 1 to use 8 data bits. Make necessary changes and click on Save. " +
                           kWarn;
  const std::string logPath = "Invalid file path for log file. Please change the log file location. " + kWarn;
  // The cases give the rules. The port must be a whole number from 1 to 65535; blanks around it
  // are allowed, "80.0" is out of range, and text or an empty box is a type mismatch. A port or
  // COM port held by another instance is refused, but the master's own 6100 passes and "com3"
  // passes. With 8 data bits, parity must be None and stop bits 1. Times must be non-negative
  // whole numbers, and 0 passes. A log path of 230 characters passes and one of 231 does not.
  struct Case {
    Edit control;
    std::string text;
    std::string message;  // "" when the save goes through
  } cases[] = {
      {Edit::TCPportNumberTextBox, "0", range},
      {Edit::TCPportNumberTextBox, "65536", range},
      {Edit::TCPportNumberTextBox, "-1", range},
      {Edit::TCPportNumberTextBox, "80.0", range},
      {Edit::TCPportNumberTextBox, "abc", general},
      {Edit::TCPportNumberTextBox, "", general},
      {Edit::TCPportNumberTextBox, " 8000 ", ""},
      {Edit::TCPportNumberTextBox, "65535", ""},
      {Edit::TCPportNumberTextBox, "6101", "TCP port 6101 is already in use by Lab. Change the TCP Port Number and "
                                           "click on Save. " + kWarn},
      {Edit::TCPportNumberTextBox, "6100", ""},
      {Edit::SerialPortComboBox, "COM3", "COM3 is already in use by Lab. Change the Serial Port and click on Save. " +
                                             kWarn},
      {Edit::SerialPortComboBox, "com3", ""},
      {Edit::SerialPortComboBox, "C1", "Error Code: 5, Invalid procedure call or argument"},
      {Edit::ParityComboBox, "Even", parity},
      {Edit::StopBitsComboBox, "2", stop},
      {Edit::StopBitsComboBox, "1.5", stop},
      {Edit::MaxConnTimeTextBox, "-5", conn},
      {Edit::MaxConnTimeTextBox, "1.5", conn},
      {Edit::MaxConnTimeTextBox, "12a", conn},
      {Edit::MaxConnTimeTextBox, "1 2", conn},
      {Edit::MaxConnTimeTextBox, "", general},
      {Edit::MaxConnTimeTextBox, " 30 ", ""},
      {Edit::MaxConnTimeTextBox, "99999999999", "Error Code: 6, Overflow"},
      {Edit::MaxIdleTimeTextBox, "x", idle},
      {Edit::MaxIdleTimeTextBox, "0", ""},
      {Edit::BrowseLogFileTextBox, std::string(231, 'l'), logPath},
      {Edit::BrowseLogFileTextBox, std::string(230, 'l'), ""},
      {Edit::BrowseLogFileTextBox, "", ""},
  };
  // Each case starts from a fresh installation and fresh controls, so only the one field under
  // test differs from the stored values.
  for (const Case& k : cases) {
    Installed();
    w_.controls = {};
    messages_.shown.clear();
    Load();
    // Read after Load, so a refused save is compared with the file as it stood just before the
    // click.
    const std::string before = Read("kvr.ini");
    SetText(w_, k.control, k.text);
    OnSaveClick(w_);
    ASSERT_FALSE(messages_.shown.empty()) << k.text;
    // A save that goes through reports success, rewrites the master file, disables Save and asks
    // for focus on the TCP port box.
    if (k.message.empty()) {
      EXPECT_EQ(messages_.shown.back().text, "Changes are saved and service is started successfully") << k.text;
      EXPECT_NE(Read("kvr.ini"), before);
      EXPECT_FALSE(c().SaveCmdBtn.enabled);
      EXPECT_EQ(c().focusRequest, Edit::TCPportNumberTextBox);
      continue;
    }
    EXPECT_EQ(messages_.shown.back().text, k.message) << "'" << k.text << "'";
    EXPECT_EQ(messages_.shown.back().icon, MessageIcon::Warning);
    EXPECT_EQ(Read("kvr.ini"), before) << k.text;
    // Item(1) is the master's record. A refusal copies nothing into it or into its list row.
    EXPECT_EQ(w_.model.Instances.Item(1).mTCPPort, 6100);
    EXPECT_EQ(w_.model.Instances.Item(1).mMaxConnectTime, 0) << "nothing copied before a failure";
    EXPECT_EQ(c().KVRInstanceListView.rows[0].tcpPort, "6100");
    // A refusal leaves Save enabled for another try; the error report disables it.
    EXPECT_EQ(c().SaveCmdBtn.enabled, k.message.rfind("Error Code: ", 0) != 0) << k.text;
  }
  // 7 data bits with Even parity and 2 stop bits pass.
  Installed();
  // With 7 data bits the parity and stop-bit rules do not apply. The file stores the choices under
  // the words EVENPARITY and TWOSTOPBITS.
  Load();
  SetText(w_, Edit::DataBitsComboBox, "7");
  SetText(w_, Edit::ParityComboBox, "Even");
  SetText(w_, Edit::StopBitsComboBox, "2");
  OnSaveClick(w_);
  EXPECT_NE(Read("kvr.ini").find("COMPortParity=EVENPARITY\r\nCOMPortStopBits=TWOSTOPBITS\r\n"), std::string::npos);
}

TEST_F(MainWindowTest, ASaveCopiesIntoRecordAndRowRewritesTheFileAndRestartsTheService) {
  Installed();
  Load();
  // Row 1 is Lab, whose record is Item(2).
  OnItemClick(w_, 1);
  SetText(w_, Edit::TCPportNumberTextBox, " 7001 ");
  SetText(w_, Edit::SerialPortComboBox, "COM4");
  SetText(w_, Edit::BitRateComboBox, "115200");
  SetChecked(w_, Edit::DropRTSCheckBox, true);
  // Calls are cleared so that the indices checked below count from the save.
  sc_.calls.clear();
  OnSaveClick(w_);
  const KVRInstanceClass& lab = w_.model.Instances.Item(2);
  // The blanks around " 7001 " are dropped and the value is stored as a number. The row shows COM4
  // padded as "COM  4", like the other port cells.
  EXPECT_EQ(lab.mTCPPort, 7001);
  EXPECT_EQ(lab.mCOMPort, "COM4");
  EXPECT_EQ(lab.mCOMPortBitRate, 115200);
  EXPECT_EQ(lab.mDropRTSonSocketClose, 1);
  EXPECT_EQ(c().KVRInstanceListView.rows[1].tcpPort, "7001");
  EXPECT_EQ(c().KVRInstanceListView.rows[1].serialPort, "COM  4");
  const std::string file = Read("Lab/kvr.ini");
  // The rewritten Lab file gets a section header that names the instance.
  EXPECT_NE(file.find("[Kestrovane Device Server (KVR) - Instance Manager - Instance - Lab]"), std::string::npos);
  EXPECT_NE(file.find("TCPPort=7001\r\nCOMPort=COM4\r\nCOMPortBitRate=115200\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("DropRTSonSocketClose=Yes"), std::string::npos);
  // The second call after the clear opens Lab's service by its service name.
  EXPECT_NE(sc_.calls[1].find("OpenService KVR_Lab"), std::string::npos);
  EXPECT_NE(std::find_if(sc_.calls.begin(), sc_.calls.end(),
                         [](const std::string& call) { return call.find("Control 1") != std::string::npos; }),
            sc_.calls.end())
      << "the running service is stopped and started again";
  EXPECT_EQ(c().ProgressLabel.text, "");
}

TEST_F(MainWindowTest, DetectChangeReadsLeadingValuesAndEditsRaiseTheirNotification) {
  Installed();
  Load();
  // DetectChange compares the value read from the text, so "06100" and " 6100 " both equal the
  // stored 6100 and it returns 0. A different parity or debug setting returns 1, and undoing it
  // returns 0 again.
  SetText(w_, Edit::TCPportNumberTextBox, "06100");
  EXPECT_EQ(DetectChange(w_, 1), 0);
  EXPECT_EQ(c().ProgressLabel.text, "");
  SetText(w_, Edit::TCPportNumberTextBox, " 6100 ");
  EXPECT_EQ(DetectChange(w_, 1), 0);
  SetText(w_, Edit::ParityComboBox, "Odd");
  EXPECT_EQ(DetectChange(w_, 1), 1);
  SetText(w_, Edit::ParityComboBox, "None");
  SetChecked(w_, Edit::EnableDebugModeCheckBox, true);
  EXPECT_EQ(DetectChange(w_, 1), 1);
  SetChecked(w_, Edit::EnableDebugModeCheckBox, false);
  EXPECT_EQ(DetectChange(w_, 1), 0);

  // A click into a time box is an edit; a pending new instance keeps its text.
  c().SaveCmdBtn.enabled = false;
  w_.model.gSettingsChanged = true;
  c().ProgressLabel.text = "New Instance X has been added. Click the Save button for changes to take effect. ";
  OnTimeBoxClick(w_, Edit::MaxIdleTimeTextBox);
  EXPECT_TRUE(c().SaveCmdBtn.enabled);
  EXPECT_EQ(c().ProgressLabel.text,
            "New Instance X has been added. Click the Save button for changes to take effect. ");

  // Default Settings puts the defaults in and counts as an edit; the port stays.
  w_.model.gSettingsChanged = false;
  // The defaults give 1200 baud and a 120 idle time. The TCP port text is left exactly as typed,
  // blanks included.
  OnDefaultSettingsClick(w_);
  EXPECT_EQ(c().BitRateComboBox.text, "1200");
  EXPECT_EQ(c().MaxIdleTimeTextBox.text, "120");
  EXPECT_EQ(c().TCPportNumberTextBox.text, " 6100 ");
  EXPECT_EQ(c().ProgressLabel.text, "Click the Save button for changes to take effect. ");
}

TEST_F(MainWindowTest, EnumerationListsPresentAndBusyPortsAndTellsACountThatChanged) {
  Installed();
  std::vector<std::string> probed;
  env_.probePort = [&](const std::string& name) {
    probed.push_back(name);
    return name == "\\\\.\\COM10" || name == "COM2" ? platform::PortPresence::Busy : platform::PortPresence::Absent;
  };
  Load();
  EXPECT_EQ(probed.size(), 255u);
  EXPECT_EQ(probed[8], "COM9");
  EXPECT_EQ(probed[9], "\\\\.\\COM10");
  EXPECT_EQ(c().SerialPortComboBox.list, (std::vector<std::string>{"COM2", "COM10"}));
  EXPECT_EQ(w_.model.gCOMPortCount, 2);

  // Three ports are now present, so the count changes from 2 to 3, the hint reports it, and the
  // box shows the first listed port, COM1.
  env_.probePort = [](const std::string& name) {
    return name == "COM1" || name == "COM2" || name == "COM5" ? platform::PortPresence::Present
                                                              : platform::PortPresence::Absent;
  };
  OnEnumerateClick(w_);
  EXPECT_EQ(c().SerialPortComboBox.text, "COM1");
  EXPECT_EQ(c().ProgressLabel.text,
            "Click the Save button for changes to take effect. Number of COM ports changed from 2 to 3. ");
  c().ProgressLabel.text.clear();
  // Focus on the serial box shows only the save hint, without the count note.
  OnSerialPortGotFocus(w_);
  EXPECT_EQ(c().ProgressLabel.text, "Click the Save button for changes to take effect. ");

  // With no port found, the list, the selected text and the count are all empty or zero.
  env_.probePort = [](const std::string&) { return platform::PortPresence::Absent; };
  OnEnumerateClick(w_);
  EXPECT_TRUE(c().SerialPortComboBox.list.empty());
  EXPECT_EQ(c().SerialPortComboBox.text, "");
  EXPECT_EQ(w_.model.gCOMPortCount, 0);
}

TEST_F(MainWindowTest, ALoadThatFailsLeavesTheControlsItDidNotReach) {
  Installed();
  // Gate's bit rate of 0 is refused by the bit-rate box with error 380. Loading stops there, so
  // name, port and serial port show Gate's values while bit rate and data bits keep the master's
  // 9600 and 8.
  Write("Gate/kvr.ini", Lines({"TCPPort=6102", "COMPort=COM12", "COMPortBitRate=0", "COMPortDataBits=5"}));
  Load();
  OnItemClick(w_, 2);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Error Code: 380, Invalid property value"});
  EXPECT_EQ(c().InstanceNameValueLabel.text, "Gate");
  EXPECT_EQ(c().TCPportNumberTextBox.text, "6102");
  EXPECT_EQ(c().SerialPortComboBox.text, "COM12");
  EXPECT_EQ(c().BitRateComboBox.text, "9600");
  EXPECT_EQ(c().DataBitsComboBox.text, "8");
}

TEST(Placement, CentredUnlessTheScreenIsTooSmall) {
  // The arguments are screen width and height, then window width and height. (1920 − 898) / 2 =
  // 511, and (1080 − 449) / 2 = 315.5 rounds down to 315. A screen smaller than the window on one
  // side gives 0 on that side.
  EXPECT_EQ(CentredPlacement(1920, 1080, 898, 449).left, 511);
  EXPECT_EQ(CentredPlacement(1920, 1080, 898, 449).top, 315);
  EXPECT_EQ(CentredPlacement(800, 1080, 898, 449).left, 0);
  EXPECT_EQ(CentredPlacement(800, 400, 898, 449).top, 0);
}

}  // namespace
}  // namespace kvr::manager::ui
