// The real KVRMgr on a fresh install folder: its first run creates and starts
// the master instance's service, a second copy ends at once, and a save from
// the window restarts the service with the new settings.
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

class RecordedMessages final : public MessagePresenter {
 public:
  MessageAnswer Ask(const Message& m, MessageButtons) override {
    shown.push_back(m.text);
    return MessageAnswer::Ok;
  }
  std::vector<std::string> shown;
};

// Starts a program in the background with extra environment entries.
pid_t Spawn(const std::string& program, const std::vector<std::string>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

std::string Kvrsc(const std::vector<std::string>& args) {
  std::vector<std::string> argv{KVRSC_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  test::CommandResult r = test::RunCommand(argv);
  return r.out;
}

std::string ReadText(const std::string& path) {
  std::string text;
  platform::ReadWholeFile(path, &text);
  return text;
}

TEST(KvrMgrProcess, AFreshInstallsFirstRunServesTheMasterAndASecondCopyEndsAtOnce) {
  test::TempPlatformRoot root;
  test::Pty device;
  ASSERT_TRUE(device.ok());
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
  installed.replace(installed.find("TCPPort=6100"), 12, "TCPPort=" + port);
  ASSERT_TRUE(platform::WriteFileAtomically(dir + "/kvr.ini", installed).ok());

  const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen", "KVR_PLATFORM_ROOT=" + root.path()};
  pid_t manager = Spawn(dir + "/KVRMgr", env);
  ASSERT_GT(manager, 0);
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
  test::CommandResult second = test::RunCommand({dir + "/KVRMgr"}, env);
  EXPECT_EQ(second.exitStatus, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(ReadText(dir + "/kvr.ini"), master);

  kill(manager, SIGTERM);
  int status = 0;
  waitpid(manager, &status, 0);

  // Editing and saving, through the window's logic on the real services.
  RecordedMessages messages;
  ManagerEnvironment system{dir,
                            messages,
                            SystemServiceOperations(messages),
                            [] { return std::vector<std::string>{"KVRMgr"}; },
                            [] { return platform::LocalHostName(); },
                            [](const std::string& name) { return platform::ProbeSerialPort(name); }};
  MainWindow w{system, {}, {}};
  ASSERT_EQ(OnLoad(w), LoadOutcome::Show) << ::testing::PrintToString(messages.shown);
  EXPECT_EQ(w.controls.SerialPortComboBox.list, std::vector<std::string>{"COM1"}) << "held by the running service";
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

  Kvrsc({"stop", "KVR_Master"});
  test::WaitUntil([&] { return Kvrsc({"query", "KVR_Master"}).rfind("STOPPED", 0) == 0; });
  test::RemoveTree(dir);
}

}  // namespace
}  // namespace kvr::manager::ui
