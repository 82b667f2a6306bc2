// The real KVRMgr on a fresh install folder: its first run creates and starts
// the master instance's service, a second copy ends at once; then, through the
// window's logic on the real services, a save restarts the service, and an
// instance is added, started by its first save, served and removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "manager/model/instance.h"
#include "manager/ui/main_window.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "tests/support/kvr_instance.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::manager::ui {
namespace {

// Notes every box; answers Yes to every question.
class RecordedMessages final : public MessagePresenter {
 public:
  // Only an Ok-only box gets Ok. Every question gets Yes, so save and removal prompts go ahead.
  MessageAnswer Ask(const Message& m, MessageButtons buttons) override {
    shown.push_back(m.text);
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::Yes;
  }
  std::vector<std::string> shown;
};

// Starts a program in the background with extra environment entries.
pid_t Spawn(const std::string& program, const std::vector<std::string>& env) {
  // The child adds the entries to its own environment and then replaces itself with the program.
  // Exit status 127 marks an exec that failed.
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Runs the service-control tool built with the tests and returns only its standard output; the
// exit status is dropped.
std::string Kvrsc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KVRSC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  test::CommandResult r = test::RunCommand(argv);
  return r.out;
}

// The read status is ignored, and callers only search the returned text.
std::string ReadText(const std::string& path) {
  std::string text;
  platform::ReadWholeFile(path, &text);
  return text;
}

TEST(KvrMgrProcess, AFreshInstallIsServedAddedToSavedAndRemovedFrom) {
  test::TempPlatformRoot root;
  test::Pty device;
  ASSERT_TRUE(device.ok());
  // Maps COM1 to the pseudo-terminal's port path through the service-control tool.
  Kvrsc({"map", "COM1", device.portPath()});
  const std::string dir = test::MakeTempFolder();
  ASSERT_TRUE(platform::CopyFileKeepingMode(KVR_PATH, dir + "/kvr").ok());
  ASSERT_TRUE(platform::CopyFileKeepingMode(KVRMGR_PATH, dir + "/KVRMgr").ok());
  // The master startup file as the installation lays it down.
  ASSERT_EQ(test::RunCommand({CMAKE_PATH, "-DCMAKE_INSTALL_PREFIX=" + dir, "-P",
                              std::string(KVR_SOURCE_DIR) + "/packaging/install_master_file.cmake"})
                .exitStatus,
            0);
  std::string installed = ReadText(dir + "/kvr.ini");
  ASSERT_NE(installed.find("FirstTimeRun=True\r\n"), std::string::npos);
  const std::string port = std::to_string(test::FreeTcpPort());
  // The installed file names port 6100. Its 12 characters, TCPPort=6100, are replaced with a free
  // port so the test does not collide with a server already listening there.
  installed.replace(installed.find("TCPPort=6100"), 12, "TCPPort=" + port);
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "/kvr.ini", installed).ok());

  // The manager runs without a display through Qt's offscreen platform. KVR_PLATFORM_ROOT points
  // it at the temporary platform root that ServicePid reads below.
  const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "KVR_PLATFORM_ROOT=" + root.path()};
  pid_t manager = Spawn(dir + "/KVRMgr", env);
  ASSERT_GT(manager, 0);
  // The first run counts as done when the master service reports RUNNING and the master file has
  // been rewritten with FirstTimeRun=False. WaitUntil retries until both hold.
  const bool served = test::WaitUntil([&] {
    return Kvrsc({"query", "KVR_Master"}).rfind("RUNNING", 0) == 0 &&
           ReadText(dir + "/kvr.ini").find("FirstTimeRun=False\r\n") != std::string::npos;
  });
  EXPECT_TRUE(served) << Kvrsc({"query", "KVR_Master"}) << ReadText(dir + "/kvr.ini");
  const std::string master = ReadText(dir + "/kvr.ini");
  EXPECT_NE(master.find("InstallDir=" + dir + "\r\n"), std::string::npos) << master;
  EXPECT_NE(master.find("LogFilename=" + dir + "/kvr.log\r\n"), std::string::npos) << master;

  // A second copy ends at once, silently, and changes nothing.
  const auto start = std::chrono::steady_clock::now();
  // The second copy starts while the first is still running. It must exit with status 0 within 10
  // seconds and leave the master file unchanged.
  test::CommandResult second = test::RunCommand({dir + "/KVRMgr"}, env);
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadText(dir + "/kvr.ini"), master);

  // The first manager is stopped and reaped before this process runs the window's logic itself;
  // the master service keeps running.
  kill(manager, SIGTERM);
  int status = 0;
  waitpid(manager, &status, 0);

  // Editing and saving, through the window's logic on the real services.
  RecordedMessages messages;
  // The environment uses the real service operations, a process list holding only KVRMgr, the
  // local host name and a real serial-port probe.
  ManagerEnvironment system{dir,
                            messages,
                            SystemServiceOperations(messages),
                            [] { return std::vector<std::string>{"KVRMgr"}; },
                            [] { return platform::LocalHostName(); },
                            [](const std::string& name) { return platform::ProbeSerialPort(name); }};
  MainWindow w{system};
  ASSERT_EQ(OnLoad(w), LoadOutcome::Show) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(w.controls.SerialPortComboBox.list, std::vector<std::string>{"COM1"}) << "held by the running service";
  // The service's process id before the save; a different id afterwards shows that the save
  // restarted it.
  const int before = test::ServicePid(root.path(), "KVR_Master");
  SetText(w, Edit::SerialPortComboBox, "COM1");
  SetText(w, Edit::MaxIdleTimeTextBox, "45");
  SetChecked(w, Edit::EnableDebugModeCheckBox, true);
  OnSaveClick(w);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"Changes are saved and service is started successfully"});
  const std::string saved = ReadText(dir + "/kvr.ini");
  EXPECT_NE(saved.find("IdleTimeout=45\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("DebugEnabled=Yes\r\n"), std::string::npos);
  EXPECT_NE(saved.find("FirstTimeRun=False\r\n"), std::string::npos);
  EXPECT_EQ(Kvrsc({"query", "KVR_Master"}).rfind("RUNNING", 0), 0u);
  EXPECT_NE(test::ServicePid(root.path(), "KVR_Master"), before) << "the service was started anew";

  // Adding an instance on COM2: its folder, files and stopped service.
  test::Pty device2;
  ASSERT_TRUE(device2.ok());
  Kvrsc({"map", "COM2", device2.portPath()});
  const uint16_t labPort = test::FreeTcpPort();
  OnAddNewInstanceClick(w);
  ASSERT_TRUE(w.addDialog.has_value());
  // Both mapped ports are offered, COM1 included.
  EXPECT_EQ(w.addDialog->SerialPortComboBox.list, (std::vector<std::string>{"COM1", "COM2"}));
  SetAddDialogText(w, AddField::InstanceNameTextBox, "Lab bench");
  SetAddDialogText(w, AddField::TCPportTextBox, std::to_string(labPort));
  SetAddDialogText(w, AddField::SerialPortComboBox, "COM2");
  OnCreateInstanceClick(w);
  ASSERT_FALSE(w.addDialog.has_value()) << ::testing::PrintToString(messages.shown);
  const std::string lab = dir + "/Lab bench";
  EXPECT_TRUE(platform::PathExists(lab + "/kvr"));
  EXPECT_NE(ReadText(lab + "/kvr.ini").find("COMPortBitRate=1200\r\n"), std::string::npos);
  EXPECT_NE(ReadText(dir + "/kvr.ini").find("InstanceNamesList=Lab bench\r\n"), std::string::npos);
  // A new instance's service is created stopped; only its first save starts it.
  EXPECT_EQ(Kvrsc({"query", "KVR_Lab_bench"}).rfind("STOPPED", 0), 0u);

  // Its first save starts it, and it serves its port.
  SetText(w, Edit::BitRateComboBox, "19200");
  OnSaveClick(w);
  EXPECT_EQ(messages.shown.back(), "Changes are saved and service is started successfully");
  EXPECT_EQ(Kvrsc({"query", "KVR_Lab_bench"}).rfind("RUNNING", 0), 0u);
  platform::SocketStatus connected;
  platform::Socket client;
  // The server may need a moment after starting before it listens, so the connection is retried
  // until it succeeds.
  test::WaitUntil([&] {
    client = platform::ConnectTcp("127.0.0.1", labPort, &connected);
    return client.valid();
  });
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(test::SendAll(client, "ping"));
  // Bytes sent to the instance's TCP port come out of COM2's pseudo-terminal. ReadFor waits up to
  // 3000 ms for 4 bytes.
  EXPECT_EQ(device2.ReadFor(3000, 4), "ping");
  // Assigning an empty socket closes the connection before the instance is removed.
  client = platform::Socket();

  // Removing it: the service stopped and deleted, the folder gone, the list cut.
  messages.shown.clear();
  // Row 1 is the new instance after Master in row 0, and RecordedMessages answers Yes to the
  // removal question.
  OnItemClick(w, 1);
  OnRemoveInstanceClick(w);
  EXPECT_EQ(messages.shown.front(), "Would you like to remove the selected instance: Lab bench");
  EXPECT_FALSE(platform::PathExists(lab));
  EXPECT_NE(Kvrsc({"query", "KVR_Lab_bench"}).rfind("RUNNING", 0), 0u);
  // The tool exits with status 1 for a service that does not exist, showing the service was
  // deleted and not only stopped.
  EXPECT_EQ(test::RunCommand({KVRSC_PATH, "query", "KVR_Lab_bench"}).exitStatus, 1) << "no such service";
  EXPECT_NE(ReadText(dir + "/kvr.ini").find("NumberofInstancesInstalled=0\r\nInstanceNamesList=\r\n"),
            std::string::npos);

  // The master service is stopped and awaited before the folder holding its program is deleted.
  Kvrsc({"stop", "KVR_Master"});
  test::WaitUntil([&] { return Kvrsc({"query", "KVR_Master"}).rfind("STOPPED", 0) == 0; });
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace kvr::manager::ui
