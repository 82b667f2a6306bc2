/*
 * Tests of the main window's instance handlers through the MainWindowTest fixture.
 * OnAddNewInstanceClick opens the add dialog and disables the window, and OnCreateInstanceClick
 * validates the dialog and then makes the folder, files, service and row. OnRemoveInstanceClick
 * stops and deletes the service before removing the folder and the name. Each test lays down an
 * install folder with Installed or Write and calls Load. It then drives the handlers on w_ and
 * checks the recorded message boxes, the service calls in sc_, the rows, the model and the files
 * on disk. The browse, viewer, manual and web handlers are checked through env_ callbacks that the
 * tests replace.
 */
#include <sys/stat.h>

#include "tests/manager/main_window_fixture.h"

namespace kvr::manager::ui {
namespace {

using InstancesTest = MainWindowTest;

// Shared ending of every message about a rejected Instance Name, closed by the fixture's kWarn
// text.
const std::string kCreateTail = " Change the Instance Name and click on Create Instance. " + kWarn;

// Two more instances with their own folders are listed beside the installed Lab and Gate, giving
// five rows with Master.
TEST_F(InstancesTest, CreateChecksTheNameThenThePortsInTheirOrder) {
  Installed();
  Write("Port10/kvr.ini", InstanceFile("6110", "COM5"));
  Write("My Port/kvr.ini", InstanceFile("6111", "COM6"));
  Write("kvr.ini", Lines({"FirstTimeRun=False", "InstallDir=" + dir_, "MasterInstance=True",
                          "NumberofInstancesInstalled=4", "InstanceNamesList=Lab%Gate%Port10%My Port",
                          "InstanceName=Master"}) +
                       InstanceFile("6100", "COM1"));
  Load();
  ASSERT_EQ(RowNames().size(), 5u);
  const std::string range = "The TCP Port Number must be between 1 and 65535. Change the TCP Port Number and click "
                            "on Create Instance. " + kWarn;
  // The cases show the order of the checks. Blank fields come first, so master with a blank port
  // reports the port. Then come the name rules, the port's range and type, the port's owner, and
  // last the serial port. 80.5 gets the range message, while abc is error 13. Only the two in-use
  // conflicts set the progress text.
  struct Case {
    std::string name, port, serial, message, progress;
  } cases[] = {
      {"  ", "6200", "COM3",
       "The Instance Name cannot be blank. Enter an Instance Name and click on Create Instance. " + kWarn, ""},
      {"New", " ", "COM3",
       "The TCP Port Number cannot be blank. Enter a TCP Port Number and click on Create Instance. " + kWarn, ""},
      {"master", "", "COM3",
       "The TCP Port Number cannot be blank. Enter a TCP Port Number and click on Create Instance. " + kWarn, ""},
      {"MASTER", "1", "", "The Instance Name - Master - is reserved and cannot be used." + kCreateTail, ""},
      {"Mastering", "1", "",
       "The string  \"Master\"  is reserved and cannot be used within the Instance Name." + kCreateTail, ""},
      {"mstr", "1", "", "The Instance Name - Mstr - is reserved and cannot be used." + kCreateTail, ""},
      {"port1", "1", "", "The Instance Name is already in use." + kCreateTail, ""},
      {"a.b", "1", "",
       "A reserved character ( * \\ / % | : \" ? <> . ) is being used in the Instance Name." + kCreateTail, ""},
      {"x/y", "1", "",
       "A reserved character ( * \\ / % | : \" ? <> . ) is being used in the Instance Name." + kCreateTail, ""},
      {"New", "0", "COM3", range, ""},
      {"New", "65536", "COM3", range, ""},
      {"New", "-5", "COM3", range, ""},
      {"New", "80.5", "COM3", range, ""},
      {"New", "abc", "COM3", "Error Code: 13, Type mismatch\rOperation was aborted.", ""},
      {"New", "6100", "COM3",
       "The TCP Port Number is already in use by \"Master\". Change the TCP Port Number and click on Create Instance. " +
           kWarn,
       "Add New Instance aborted"},
      {"New", "6200", "",
       "No Serial Port is chosen. Choose a Serial Port and click on Create Instance. " + kWarn, ""},
      {"New", "6200", "COM3",
       "The Serial Port is already in use by \"Lab\". Change the Serial Port and click on Create Instance. " + kWarn,
       "Add New Instance aborted"},
  };
  // Each case opens a fresh dialog and closes it after its checks. The main window stays disabled
  // for as long as the dialog is open.
  for (const Case& k : cases) {
    OnAddNewInstanceClick(w_);
    ASSERT_TRUE(w_.addDialog.has_value());
    EXPECT_FALSE(c().windowEnabled);
    SetAddDialogText(w_, AddField::InstanceNameTextBox, k.name);
    SetAddDialogText(w_, AddField::TCPportTextBox, k.port);
    SetAddDialogText(w_, AddField::SerialPortComboBox, k.serial);
    // Cleared so that the click must produce exactly this case's one message.
    messages_.shown.clear();
    OnCreateInstanceClick(w_);
    EXPECT_EQ(messages_.Texts(), std::vector<std::string>{k.message}) << k.name << "|" << k.port;
    EXPECT_EQ(c().ProgressLabel.text, k.progress);
    EXPECT_TRUE(w_.addDialog.has_value()) << "the dialog stays open for another try";
    // The create click trims the name in the dialog even when it rejects it.
    EXPECT_EQ(w_.addDialog->InstanceNameTextBox.text, Trim(k.name));
    CloseAddDialog(w_);
    EXPECT_TRUE(c().windowEnabled);
  }
  // No case may leave anything behind: the row count, the folders and the names list are as they
  // were before the loop.
  EXPECT_EQ(RowNames().size(), 5u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/New"));
  EXPECT_EQ(w_.model.gInstanceNamesList, "Lab%Gate%Port10%My Port");
}

TEST_F(InstancesTest, ACreatedInstanceHasItsFolderFilesServiceAndRowAndWaitsForItsFirstSave) {
  Installed();
  Load();
  OnAddNewInstanceClick(w_);
  EXPECT_EQ(w_.addDialog->SerialPortComboBox.list, (std::vector<std::string>{"COM1", "COM3", "COM4"}));
  SetAddDialogText(w_, AddField::InstanceNameTextBox, "  Port A with a long name ");
  // The boxes cut input to their length, keeping the leading part: at most 20 characters for the
  // name and 5 for the TCP port, so 070011 becomes 07001.
  EXPECT_EQ(w_.addDialog->InstanceNameTextBox.text, "  Port A with a long") << "at most 20 characters";
  SetAddDialogText(w_, AddField::TCPportTextBox, "070011");
  EXPECT_EQ(w_.addDialog->TCPportTextBox.text, "07001") << "at most 5";
  SetAddDialogText(w_, AddField::InstanceNameTextBox, " Port A ");
  SetAddDialogText(w_, AddField::TCPportTextBox, "07001");
  SetAddDialogText(w_, AddField::SerialPortComboBox, "COM4");
  // Cleared so that the checks below see only the calls made by this create.
  sc_.calls.clear();
  OnCreateInstanceClick(w_);
  ASSERT_FALSE(w_.addDialog.has_value()) << ::testing::PrintToString(messages_.Texts());
  EXPECT_TRUE(c().windowEnabled);

  const std::string folder = dir_ + "/Port A";
  struct stat st{};
  ASSERT_EQ(stat((folder + "/kvr").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR) << "the service's copy can run";
  const std::string ini = Read("Port A/kvr.ini");
  EXPECT_NE(ini.find("[Kestrovane Device Server (KVR) - Instance Manager - Instance - Port A]"), std::string::npos);
  // The instance's file stores the port as the number 7001, while the row and the text box keep
  // the typed 07001. The log goes into the instance's own folder, and the bit rate starts at 1200.
  EXPECT_NE(ini.find("DebugEnabled=No\r\nLogFilename=" + folder + "/kvr.log\r\nTCPPort=7001\r\nCOMPort=COM4\r\n"
                     "COMPortBitRate=1200\r\n"),
            std::string::npos)
      << ini;
  const std::string master = Read("kvr.ini");
  // The master file's count and list now include the new name, appended at the end.
  EXPECT_NE(master.find("NumberofInstancesInstalled=3\r\nInstanceNamesList=Lab%Gate%Port A\r\n"), std::string::npos);
  // The service name replaces the space with an underscore, and the service points at the instance
  // folder's copy of kvr.
  EXPECT_NE(std::find(sc_.calls.begin(), sc_.calls.end(),
                      "0 Create KVR_Port_A|Kestrovane Device Server - Port A|" + folder + "/kvr"),
            sc_.calls.end());
  EXPECT_EQ(std::count_if(sc_.calls.begin(), sc_.calls.end(),
                          [](const std::string& call) { return call.find("Start") != std::string::npos; }),
            0)
      << "not started before its first save";

  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Master", "Lab", "Gate", "Port A"}));
  EXPECT_EQ(c().KVRInstanceListView.rows[3].tcpPort, "07001") << "the port as typed";
  EXPECT_EQ(c().KVRInstanceListView.rows[3].serialPort, "COM  4");
  EXPECT_EQ(c().KVRInstanceListView.selected, 3);
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Port A");
  // The current index counts from 1 with Master at 1, so the fourth row, selected as 3, is index
  // 4.
  EXPECT_EQ(w_.model.gCurrentInstanceIndex, 4);
  // The new instance counts as unsaved right after creation. This enables Save and makes leaving
  // it ask a question.
  EXPECT_TRUE(w_.model.gSettingsChanged);
  EXPECT_TRUE(c().SaveCmdBtn.enabled);
  EXPECT_TRUE(c().cmdRemoveInstance.enabled);
  EXPECT_EQ(c().ProgressLabel.text,
            "New Instance Port A has been added. Click the Save button for changes to take effect. ");
  EXPECT_EQ(c().InstanceNameValueLabel.text, "Port A");
  EXPECT_EQ(c().ServiceDisplayNameValueLabel.text, "Kestrovane Device Server - Port A");
  EXPECT_EQ(c().TCPportNumberTextBox.text, "07001");
  EXPECT_EQ(c().BitRateComboBox.text, "1200");
  EXPECT_EQ(c().MaxIdleTimeTextBox.text, "120");
  EXPECT_EQ(c().BrowseLogFileTextBox.text, folder + "/kvr.log");

  // Moving away asks the new-instance question; Save starts the service.
  messages_.answers = {MessageAnswer::Cancel};
  // Clicking another row while the new instance is unsaved asks whether to save it. Cancel keeps
  // the current row.
  OnItemClick(w_, 0);
  EXPECT_NE(messages_.shown.back().text.find("save the settings for the new instance, \"Port A\"?"),
            std::string::npos);
  sc_.calls.clear();
  // The fake reports these states in order: the service is first found stopped, then running after
  // the start.
  sc_.states = {platform::kServiceStopped, platform::kServiceRunning};
  // Only this first save starts the service that the create click made.
  OnSaveClick(w_);
  EXPECT_EQ(messages_.shown.back().text, "Changes are saved and service is started successfully");
  EXPECT_FALSE(w_.model.gSettingsChanged);
  EXPECT_NE(std::find(sc_.calls.begin(), sc_.calls.end(), "0 Start"), sc_.calls.end());
}

TEST_F(InstancesTest, AServiceThatCannotBeCreatedIsUndoneAndTheFolderRemovedAgain) {
  Installed();
  Load();
  const std::string master = Read("kvr.ini");
  sc_.createSucceeds = false;  // My_Port beside My Port: the service name exists already
  OnAddNewInstanceClick(w_);
  SetAddDialogText(w_, AddField::InstanceNameTextBox, "My_Port");
  SetAddDialogText(w_, AddField::TCPportTextBox, "6200");
  SetAddDialogText(w_, AddField::SerialPortComboBox, "COM4");
  OnCreateInstanceClick(w_);
  // A service that cannot be created rolls the creation back. The message names the display name,
  // the new folder is removed, and the names list, count, instances and rows are as before.
  EXPECT_EQ(messages_.Texts(),
            std::vector<std::string>{"New service, \"Kestrovane Device Server - My_Port\" cannot be created due to "
                                     "inappropriate privileges or a duplicate entry in the Service Control "
                                     "Manager.\rOperation was aborted."});
  EXPECT_TRUE(w_.addDialog.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/My_Port"));
  EXPECT_EQ(w_.model.gInstanceNamesList, "Lab%Gate");
  EXPECT_EQ(w_.model.gNumberofInstancesInstalled, 2);
  EXPECT_EQ(w_.model.Instances.Count(), 3);
  EXPECT_EQ(RowNames().size(), 3u);
  // The master file's text is identical to the one read before the attempt.
  EXPECT_EQ(Read("kvr.ini"), master);
  EXPECT_EQ(c().ProgressLabel.text, "");

  // A folder that is there already ends in the error report.
  sc_.createSucceeds = true;
  // The instance folder already exists with a file in it, so the create is reported as error 75
  // with the common abort text.
  Write("Old/stale.txt", "x");
  SetAddDialogText(w_, AddField::InstanceNameTextBox, "Old");
  messages_.shown.clear();
  OnCreateInstanceClick(w_);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Error Code: 75, Path/File access error\rOperation was "
                                                        "aborted."});
}

TEST_F(InstancesTest, AddAsksAboutAPendingInstanceAndCancelShowsNoDialog) {
  Installed();
  Load();
  w_.model.gSettingsChanged = true;
  messages_.answers = {MessageAnswer::Cancel};
  // An unsaved change, forced here on Master, makes the add button ask first. Cancel leaves the
  // flag set and opens nothing.
  OnAddNewInstanceClick(w_);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Would you like to save the settings for the new instance, "
                                                        "\"Master\"?\rSaving the new instance will start the "
                                                        "service."});
  EXPECT_FALSE(w_.addDialog.has_value());
  EXPECT_TRUE(w_.model.gSettingsChanged);

  // No reloads the shown instance's saved settings and opens the dialog.
  SetText(w_, Edit::TCPportNumberTextBox, "7777");
  messages_.answers = {MessageAnswer::No};
  // No discards the unsaved edit by reloading the saved settings, turning 7777 back into 6100. It
  // then clears the flag and opens the dialog.
  OnAddNewInstanceClick(w_);
  EXPECT_EQ(c().TCPportNumberTextBox.text, "6100");
  EXPECT_TRUE(w_.addDialog.has_value());
  EXPECT_FALSE(w_.model.gSettingsChanged);
}

TEST_F(InstancesTest, RemovalDeletesServiceFolderAndNameAndShowsANeighbour) {
  Installed();
  Load();
  // Lab is the middle row, so its removal shows which neighbour gets the selection.
  OnItemClick(w_, 1);  // Lab, a middle row
  sc_.calls.clear();
  // The service is found running, so removal stops it first; the fake then reports stop pending
  // and stopped.
  sc_.states = {platform::kServiceRunning, platform::kServiceStopPending, platform::kServiceStopped};
  messages_.answers = {MessageAnswer::Yes};
  OnRemoveInstanceClick(w_);
  EXPECT_EQ(messages_.Texts(), std::vector<std::string>{"Would you like to remove the selected instance: Lab"});
  EXPECT_EQ(messages_.buttons.back(), MessageButtons::YesNo);
  // The service is opened by its service name, KVR_ followed by the instance name.
  EXPECT_NE(std::find(sc_.calls.begin(), sc_.calls.end(), "0 OpenService KVR_Lab"), sc_.calls.end());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Lab"));
  EXPECT_EQ(RowNames(), (std::vector<std::string>{"Master", "Gate"}));
  // Rows count from 0 and model positions from 1, so Gate in row 1 is index 2 once Lab is gone.
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Gate") << "the row that took its place";
  EXPECT_EQ(w_.model.gCurrentInstanceIndex, 2);
  EXPECT_EQ(c().KVRInstanceListView.selected, 1);
  EXPECT_EQ(c().TCPportNumberTextBox.text, "6102");
  EXPECT_TRUE(c().cmdRemoveInstance.enabled);
  // Save stays off, while the master file below has already been rewritten with a count of 1 and
  // only Gate in the list.
  EXPECT_FALSE(c().SaveCmdBtn.enabled);
  EXPECT_EQ(c().ProgressLabel.text, "Done - removing software instance Lab");
  EXPECT_NE(Read("kvr.ini").find("NumberofInstancesInstalled=1\r\nInstanceNamesList=Gate\r\n"), std::string::npos);

  // The last row: the one before it is shown; with no instance left Remove is off.
  sc_.states = {platform::kServiceStopped};
  messages_.answers = {MessageAnswer::Yes};
  // Removing the last row, Gate, falls back to the row before it. With only Master left, Remove is
  // disabled and the master file holds a count of 0 and an empty list.
  OnRemoveInstanceClick(w_);
  EXPECT_EQ(RowNames(), std::vector<std::string>{"Master"});
  EXPECT_EQ(w_.model.gCurrentInstanceName, "Master");
  EXPECT_FALSE(c().cmdRemoveInstance.enabled);
  EXPECT_NE(Read("kvr.ini").find("NumberofInstancesInstalled=0\r\nInstanceNamesList=\r\n"), std::string::npos);
  EXPECT_EQ(w_.model.Instances.Count(), 1);
}

TEST_F(InstancesTest, ARemovalStopsWhereItsServiceOrFolderCannotGo) {
  Installed();
  Load();
  OnItemClick(w_, 2);
  // No: nothing changes.
  messages_.answers = {MessageAnswer::No};
  OnRemoveInstanceClick(w_);
  EXPECT_EQ(RowNames().size(), 3u);

  // The service is gone already: its message, and the instance stays.
  sc_.serviceOpens = false;
  messages_.answers = {MessageAnswer::Yes};
  // When the service cannot be opened, the removal stops before the folder, so the instance's
  // files and row remain.
  OnRemoveInstanceClick(w_);
  EXPECT_EQ(messages_.shown.back().text,
            "Selected service, KVR_Gate, cannot be removed due to inappropriate privileges or if the service was "
            "previously deleted.\rOperation was aborted.");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/Gate/kvr.ini"));
  EXPECT_EQ(RowNames().size(), 3u);

  // The folder is gone already: the service is deleted, the instance stays listed.
  sc_.serviceOpens = true;
  sc_.states = {platform::kServiceStopped};
  // RemoveTree deletes the folder before the click. Afterwards the names list and the progress
  // label are unchanged.
  test::RemoveTree(dir_ + "/Gate");
  messages_.answers = {MessageAnswer::Yes};
  OnRemoveInstanceClick(w_);
  EXPECT_EQ(messages_.shown.back().text,
            "The folder or directory for the software instance you are trying to remove, does not exist. Operation "
            "was aborted.");
  EXPECT_EQ(RowNames().size(), 3u);
  EXPECT_EQ(w_.model.gInstanceNamesList, "Lab%Gate");
  EXPECT_EQ(c().ProgressLabel.text, "");
}

TEST_F(InstancesTest, ARowWhoseNameIsNoInstanceNameIsNeverRemoved) {
  // A hand-edited master file: a count of 1 with an empty list gives a row
  // without a name, whose "folder" would be the install folder itself.
  Write("kvr", "#!/bin/sh\n");
  Write("kvr.ini", Lines({"FirstTimeRun=False", "InstallDir=" + dir_, "MasterInstance=True",
                          "NumberofInstancesInstalled=1", "InstanceNamesList=", "InstanceName=Master"}) +
                       InstanceFile("6100", "COM1"));
  Load();
  ASSERT_EQ(RowNames(), (std::vector<std::string>{"Master", ""}));
  OnItemClick(w_, 1);
  sc_.calls.clear();
  // The nameless row is refused before any question and before any service call, so the install
  // folder's kvr.ini and kvr program are left in place.
  OnRemoveInstanceClick(w_);
  ASSERT_EQ(messages_.shown.size(), 1u);
  EXPECT_EQ(messages_.buttons.back(), MessageButtons::Ok) << "not even asked";
  EXPECT_NE(messages_.shown[0].text.find("Nothing was removed. Operation was aborted."), std::string::npos);
  EXPECT_TRUE(sc_.calls.empty());
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/kvr.ini"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/kvr"));
}

TEST_F(InstancesTest, BrowsePresetsAPathAndWarnsOfAFileThatIsNoLog) {
  Installed();
  Load();
  // Every file-dialog request is recorded, and choice is what the fake dialog returns; nullopt
  // stands for a cancelled dialog.
  std::vector<FileDialogRequest> asked;
  std::optional<std::string> choice;
  env_.openFileDialog = [&](const FileDialogRequest& r) {
    asked.push_back(r);
    return choice;
  };
  struct Case {
    std::string box;
    std::optional<std::string> chosen;
    std::string preset, progress;
  } cases[] = {
      {"//server/logs/a.log", std::nullopt, "//server/logs/a.log", ""},
      {"x.log", std::nullopt, "", ""},
      {"/var/log/", std::nullopt, "", "This does not appear to be a valid log file. Please verify your selection. "},
      {"/opt/kvr/kvr.log", std::string("/srv/trace.txt"), "/opt/kvr/kvr.log",
       "This does not appear to be a valid log file. Please verify your selection. "},
      {"", std::string("/srv/TRACE.LOG"), "", "Click the Save button for changes to take effect. "},
      {"", std::string("/srv/catalog"), "", "Click the Save button for changes to take effect. "},
  };
  // Of these boxes, only the two full paths ending in a file name are preset into the dialog;
  // x.log and /var/log/ give an empty preset. A folder path or a chosen file ending in another
  // extension gets the warning. TRACE.LOG and a name with no extension at all are taken without
  // it.
  for (const Case& k : cases) {
    SetText(w_, Edit::BrowseLogFileTextBox, k.box);
    c().ProgressLabel.text.clear();
    choice = k.chosen;
    OnBrowseClick(w_);
    EXPECT_EQ(asked.back().title, "Select Log File");
    EXPECT_EQ(asked.back().fileName, k.preset) << k.box;
    EXPECT_EQ(asked.back().defaultExtension, "log");
    // A cancelled dialog leaves the box as it was, and a choice replaces it.
    EXPECT_EQ(c().BrowseLogFileTextBox.text, k.chosen.value_or(k.box));
    EXPECT_EQ(c().ProgressLabel.text, k.progress) << k.box;
  }
}

TEST_F(InstancesTest, TheLogAndTheManualAreOpenedAndTheirFailuresTold) {
  Installed();
  Write("kvr.ini", Read("kvr.ini") + "UserManualFilename=KVR-User-Manual.html\r\n");
  Load();
  std::vector<std::vector<std::string>> started;
  int code = 0;
  // The text viewer comes from the environment. Every started program and opened document is
  // recorded, and code is what both fakes return.
  env_.textViewer = [] { return std::string("xdg-open"); };
  env_.startProgram = [&](const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> call{program};
    call.insert(call.end(), args.begin(), args.end());
    started.push_back(call);
    return code;
  };
  std::vector<std::pair<std::string, std::string>> opened;
  env_.openDocument = [&](const std::string& document, const std::string& folder) {
    opened.emplace_back(document, folder);
    return code;
  };
  // The box is trimmed and handed over as one argument, spaces and semicolon included.
  SetText(w_, Edit::BrowseLogFileTextBox, " /tmp/a log; rm -rf x.log ");
  OnViewLogFileClick(w_);
  EXPECT_EQ(started.back(), (std::vector<std::string>{"xdg-open", "/tmp/a log; rm -rf x.log"}))
      << "one argument, as typed";
  SetText(w_, Edit::BrowseLogFileTextBox, "");
  OnViewLogFileClick(w_);
  // An empty box starts the viewer with no file argument.
  EXPECT_EQ(started.back(), std::vector<std::string>{"xdg-open"});
  OnViewManualClick(w_);
  // The manual's name comes from the UserManualFilename entry added to the master file, and it is
  // opened in the install folder.
  EXPECT_EQ(opened.back(), std::make_pair(std::string("KVR-User-Manual.html"), dir_));
  EXPECT_TRUE(messages_.shown.empty());

  struct Case {
    int code;
    const char* log;
    const char* manual;
  } cases[] = {{2, "xdg-open not opened: File not found", "KVR-User-Manual.html not opened: File not found."},
               {5, "xdg-open not opened: Access denied", "KVR-User-Manual.html not opened: Access denied."},
               {31, "xdg-open not opened: No association for file extension",
                "KVR-User-Manual.html not opened: No association for file extension."},
               {1, "xdg-open not opened: Unknown error", "KVR-User-Manual.html not opened: unknown error."}};
  // Both handlers map the same return codes to their own wording. 2, 5 and 31 get named reasons,
  // and any other code, such as 1, is an unknown error. The manual's texts end with a period and
  // write unknown in lower case.
  for (const Case& k : cases) {
    code = k.code;
    OnViewLogFileClick(w_);
    EXPECT_EQ(messages_.shown.back().text, k.log);
    OnViewManualClick(w_);
    EXPECT_EQ(messages_.shown.back().text, k.manual);
  }

  // The web button: no browser, or one that fails, each with its own title.
  code = 31;
  // Code 31 gets the browser-not-found box and code 5 the URL Failed title. The document opened is
  // the about box's web tip.
  OnWebButtonClick(w_);
  EXPECT_EQ(messages_.shown.back().text, "Could not find associated Browser");
  EXPECT_EQ(messages_.shown.back().title, "Browser Not Found");
  code = 5;
  OnWebButtonClick(w_);
  EXPECT_EQ(messages_.shown.back().title, "URL Failed");
  EXPECT_EQ(opened.back().first, AboutBoxContent().webTip);
}

TEST(AboutBox, ShowsTheProductVersionAndWhereToGetSupport) {
  AboutContent a = AboutBoxContent();
  EXPECT_EQ(a.title, "About Kestrovane Device Server (KVR) - Instance Manager");
  // Only the text up to Build is checked, not the build number after it.
  EXPECT_EQ(a.Label2.rfind("Kestrovane Device Server (KVR) - Instance Manager\rVer 5.0 Build ", 0), 0u) << a.Label2;
  EXPECT_NE(a.Label1.find("\r\rCredits:\r"), std::string::npos);
  EXPECT_EQ(a.SupportLabel.rfind("For support please contact:\r\rKestrovane Corporation\rE-mail:  ", 0), 0u);
  EXPECT_NE(a.SupportLabel.find("\rWeb:     " + a.webCaption + "\r"), std::string::npos);
}

}  // namespace
}  // namespace kvr::manager::ui
