// The real KVRRemove, installed beside a master startup file, against real
// services in a private platform root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/files.h"
#include "platform/service_control.h"
#include "remover/remove_all_services.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::remover {
namespace {

using namespace platform;

class KvrRemoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears a stop delay that an earlier test in this process may have left set with setenv, so
    // the services this test creates stop at their normal speed.
    unsetenv("KVR_TEST_SERVICE_STOP_MS");
    // The install folder sits beside the platform root rather than inside it, so the remover and
    // kvr.ini survive the removal of the root in AMissingServiceDatabaseEndsWithItsReason. For
    // example, a root of "/tmp/x/root" gives "/tmp/x/install/"; the trailing slash lets file names
    // be appended directly.
    folder_ = root_.path().substr(0, root_.path().rfind('/')) + "/install/";
    ASSERT_TRUE(CreateFolder(folder_).ok());
    // Keeping the mode keeps the copy executable, so Run can start it from the install folder,
    // where it looks for kvr.ini.
    ASSERT_TRUE(CopyFileKeepingMode(KVRREMOVE_PATH, folder_ + "KVRRemove").ok());
    // A failed open leaves manager_ at 0 with the reason in error_; nothing asserts here, and
    // CreateService then fails its ASSERT_NE with that error.
    manager_ = sc_.OpenManager(kManagerAllAccess, &error_);
  }
  void TearDown() override { sc_.Close(manager_); }

  // Binary mode keeps each "\r\n" exactly as written. The list is the '%'-separated value that
  // ServiceNamesFromStartupFile splits into service names.
  void WriteIni(const std::string& list) {
    std::ofstream(folder_ + "kvr.ini", std::ios::binary)
        << "[Kestrovane Device Server (KVR) - Instance Manager - Master]\r\nNumberofInstancesInstalled=2\r\n"
        << "InstanceNamesList=" << list << "\r\nInstanceName=Master\r\n";
  }
  // Registers a service that runs the test service program. With start set, it blocks until the
  // service reports running, so the remover always meets a live service. The handle is closed in
  // both cases.
  void CreateService(const std::string& name, bool start) {
    ScHandle s = sc_.CreateService(manager_, name, "Kestrovane Device Server - " + name, kServiceAllAccess,
                                   KVR_TEST_SERVICE_PATH, &error_);
    ASSERT_NE(s, 0u) << error_;
    if (start) {
      ASSERT_TRUE(sc_.Start(s, &error_));
      ASSERT_TRUE(test::WaitUntil([&] {
        ServiceStatus st;
        return sc_.QueryStatus(s, &st, &error_) && st.currentState == kServiceRunning;
      }));
    }
    sc_.Close(s);
  }
  // The error code from ListServices is ignored, so a failed listing shows up as an empty list.
  std::vector<std::string> Remaining() {
    int e = 0;
    std::vector<std::string> names;
    for (const ServiceInfo& s : ListServices(&e)) names.push_back(s.name);
    return names;
  }
  // The installed copy's path becomes the first element of the command, ahead of the given
  // arguments.
  test::CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), folder_ + "KVRRemove");
    return test::RunCommand(args);
  }

  test::TempPlatformRoot root_;
  std::string folder_;
  ServiceControl& sc_ = SystemServiceControl();
  ScHandle manager_ = 0;
  int error_ = 0;
};

TEST(RemoverNames, FollowTheListAndEndWithTheMaster) {
  using Names = std::vector<std::string>;
  // Each '%'-separated entry becomes "KVR_" plus the entry with spaces turned into underscores,
  // and "KVR_Master" always comes last.
  EXPECT_EQ(ServiceNamesFromStartupFile("InstanceNamesList=A%My Port\r\n"), (Names{"KVR_A", "KVR_My_Port", "KVR_Master"}));
  // An empty list still yields one entry, the bare "KVR_".
  EXPECT_EQ(ServiceNamesFromStartupFile("InstanceNamesList=\r\n"), (Names{"KVR_", "KVR_Master"}));
  // Surrounding spaces, tabs and vertical tabs are trimmed before the inner space becomes an
  // underscore. The empty entry after '%' gives "KVR_".
  EXPECT_EQ(ServiceNamesFromStartupFile("InstanceNamesList= \tLab 2\v%\r\n"), (Names{"KVR_Lab_2", "KVR_", "KVR_Master"}));
  // With no InstanceNamesList line there are no names at all, not even the master.
  EXPECT_EQ(ServiceNamesFromStartupFile("FirstTimeRun=True\r\n"), Names{});
}

TEST_F(KvrRemoveTest, StopsAndDeletesEveryServiceInListOrder) {
  WriteIni("A%My Port");
  CreateService("KVR_Master", true);
  CreateService("KVR_My_Port", false);
  CreateService("KVR_A", true);
  CreateService("KVR_Other", false);
  test::CommandResult r = Run({"remove_all_services"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The header prints the names in reverse (Master, My_Port, A), while stops run in list order (A,
  // then Master). Only services that were running get a stop line, and KVR_My_Port, which was
  // never started, gets none.
  EXPECT_EQ(r.out,
            "Removing the following services from the SCM:\n\"KVR_Master\"\n\"KVR_My_Port\"\n\"KVR_A\"\n"
            "Attempting to stop the \"KVR_A\" Service ... OK\n"
            "Attempting to stop the \"KVR_Master\" Service ... OK\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Remaining(), std::vector<std::string>{"KVR_Other"});
}

TEST_F(KvrRemoveTest, ASlowServiceGetsADotForEachFurtherSecond) {
  WriteIni("");
  // Each service started after this takes five seconds to stop. Since the remover prints no dot
  // for its first second, about four dots are expected; the 3–5 range allows for timing.
  setenv("KVR_TEST_SERVICE_STOP_MS", "5000", 1);
  CreateService("KVR_Master", true);
  test::CommandResult r = Run({"remove_all_services"});
  EXPECT_EQ(r.exitStatus, 0);
  const std::string head = "Removing the following services from the SCM:\n\"KVR_Master\"\n\"KVR_\"\n"
                           "Attempting to stop the \"KVR_Master\" Service ...";
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  // Everything between the head and the closing four characters " OK\n" should be dots.
  std::string dots = r.out.substr(head.size(), r.out.size() - head.size() - 4);
  EXPECT_EQ(r.out.substr(r.out.size() - 4), " OK\n");
  EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << dots;
  EXPECT_GE(dots.size(), 3u);
  EXPECT_LE(dots.size(), 5u);
  EXPECT_TRUE(Remaining().empty());
}

// One service that never stops, on a clock that only the remover's waits move.
class HungServiceControl final : public ServiceControl {
 public:
  // This is advanced only by the sleep function that the test hands to RemoveAllServices, so the
  // time is exact.
  uint32_t clockMs = 0;
  // Each Delete overwrites this, so it keeps the clock value of the last service deleted.
  uint32_t deletedAtMs = 0;
  ScHandle OpenManager(uint32_t, int*) override { return 1; }
  ScHandle CreateService(ScHandle, const std::string&, const std::string&, uint32_t, const std::string&,
                         int*) override {
    return 0;
  }
  bool SetDescription(ScHandle, const std::string&, int*) override { return false; }
  ScHandle OpenService(ScHandle, const std::string&, uint32_t, int*) override { return 2; }
  // Always reporting a pending stop makes every wait run to its limit.
  bool QueryStatus(ScHandle, ServiceStatus* status, int*) override {
    status->currentState = kServiceStopPending;
    return true;
  }
  bool Control(ScHandle, uint32_t, ServiceStatus*, int*) override { return true; }
  bool Start(ScHandle, int*) override { return false; }
  bool SetRestartOnFailure(ScHandle, bool, int*) override { return true; }
  bool Delete(ScHandle, int*) override {
    deletedAtMs = clockMs;
    return true;
  }
  bool Close(ScHandle) override { return true; }
};

TEST_F(KvrRemoveTest, AServiceThatNeverStopsIsPolledEverySecondFor90SecondsThenDeleted) {
  // The empty list yields KVR_ followed by KVR_Master, and KVR_Master is deleted last.
  std::ofstream(folder_ + "kvr.ini") << "InstanceNamesList=\r\n";
  HungServiceControl sc;
  std::vector<uint32_t> sleeps;
  auto sleep = [&](uint32_t ms) {
    sleeps.push_back(ms);
    sc.clockMs += ms;
  };
  // Output goes to a temporary file. ftell then gives the number of bytes printed, and the file is
  // rewound to read them back.
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(RemoveAllServices(folder_ + "KVRRemove", sc, sleep, out, stderr), kExitDone);
  std::string printed(static_cast<size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  EXPECT_EQ(std::fread(printed.data(), 1, printed.size(), out), printed.size());
  std::fclose(out);

  // Two services (KVR_ and KVR_Master), each given 90 one-second polls and
  // deleted at the end of them.
  EXPECT_EQ(sleeps, std::vector<uint32_t>(180, 1000));
  // The first service is deleted at 90000 ms and KVR_Master at 90 + 90 seconds.
  EXPECT_EQ(sc.deletedAtMs, 180000u);
  // 90 polls print 89 dots, because the first second adds none.
  const std::string line = "Attempting to stop the \"KVR_Master\" Service ..." + std::string(89, '.') + " OK\n";
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
}

TEST_F(KvrRemoveTest, AServiceStillStartingIsLetStartThenStoppedAndDeleted) {
  WriteIni("");
  // The service takes 2.5 s to start, so the remover meets it while it is still starting. SetUp
  // does not clear this variable, so the test unsets it right after the run.
  setenv("KVR_TEST_SERVICE_START_MS", "2500", 1);
  CreateService("KVR_Master", false);
  ScHandle s = sc_.OpenService(manager_, "KVR_Master", kServiceAllAccess, &error_);
  ASSERT_TRUE(sc_.Start(s, &error_));
  test::CommandResult r = Run({"remove_all_services"});
  unsetenv("KVR_TEST_SERVICE_START_MS");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_NE(r.out.find("Attempting to stop the \"KVR_Master\" Service ..."), std::string::npos) << r.out;
  // Stopped, not left running marked for deletion.
  ServiceStatus st;
  // The handle opened before the run still answers the query after the service is deleted.
  EXPECT_TRUE(sc_.QueryStatus(s, &st, &error_));
  EXPECT_EQ(st.currentState, kServiceStopped);
  EXPECT_TRUE(Remaining().empty());
  sc_.Close(s);
}

TEST_F(KvrRemoveTest, AMissingServiceDatabaseEndsWithItsReason) {
  WriteIni("A");
  // Only the service database goes; kvr.ini in the install folder is still read, which is why the
  // names are printed before the error.
  test::RemoveTree(root_.path());
  test::CommandResult r = Run({"remove_all_services"});
  EXPECT_EQ(r.exitStatus, 253);
  EXPECT_EQ(r.out, "Removing the following services from the SCM:\n\"KVR_Master\"\n\"KVR_A\"\n");
  EXPECT_EQ(r.err,
            "Kestrovane Device Server\nThe following error occured while removing KVR services from the Service "
            "Control Manager:\n\nError: The specified database does not exist.\n");
}

TEST_F(KvrRemoveTest, AWrongCommandLineTouchesNothingAndSaysNothing) {
  WriteIni("A");
  CreateService("KVR_Master", false);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"REMOVE_ALL_SERVICES"}, {"remove_all_services", "x"}, {"remove"}}) {
    test::CommandResult r = Run(args);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_EQ(Remaining(), std::vector<std::string>{"KVR_Master"});
}

TEST_F(KvrRemoveTest, AMissingStartupFileEndsWithItsMessage) {
  CreateService("KVR_Master", false);
  test::CommandResult r = Run({"remove_all_services"});
  // The file is read before anything is printed to standard output, so a missing file leaves it
  // empty.
  EXPECT_EQ(r.exitStatus, 254);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Kestrovane Device Server\nFailed to remove KVR service(s) from the Service Control Manager.\n"
            "Cause: Unable to read kvr.ini.\n");
  EXPECT_EQ(Remaining().size(), 1u);
}

TEST_F(KvrRemoveTest, AFileWithoutAListRemovesNothing) {
  std::ofstream(folder_ + "kvr.ini") << "FirstTimeRun=False\r\n";
  CreateService("KVR_Master", false);
  test::CommandResult r = Run({"remove_all_services"});
  EXPECT_EQ(r.exitStatus, 0);
  // As in RemoverNames, a file without the list yields no names, so even KVR_Master stays.
  EXPECT_EQ(r.out, "Removing the following services from the SCM:\n");
  EXPECT_EQ(Remaining().size(), 1u);
}

TEST_F(KvrRemoveTest, AUserWhoMayNotChangeServicesIsToldSo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  WriteIni("A");
  CreateService("KVR_Master", false);
  // Both modes let the unprivileged user traverse to the install folder and read kvr.ini, so the
  // run gets past the startup file and fails only at the service manager.
  chmod((root_.path() + "/..").c_str(), 0755);
  chmod((folder_ + "kvr.ini").c_str(), 0644);
  test::CommandResult r = test::RunCommand(
      {"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env", "KVR_PLATFORM_ROOT=" + root_.path(),
       folder_ + "KVRRemove", "remove_all_services"});
  EXPECT_EQ(r.exitStatus, 253);
  EXPECT_EQ(r.err,
            "Kestrovane Device Server\nThe following error occured while removing KVR services from the Service "
            "Control Manager:\n\nError: The requested access was denied. (Ensure that you have the user privlidges "
            "required to modify the SCM.)\n");
  EXPECT_EQ(Remaining().size(), 1u);
}

}  // namespace
}  // namespace kvr::remover
