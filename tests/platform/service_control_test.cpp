/*
 * Tests the platform's service control through the ServiceControl from SystemServiceControl, the
 * free functions ListServices, StatusReportHistory and RegisteredExecutablePath, and the kvrsc
 * command-line tool. Each test runs under a temporary platform root, with a manager handle opened
 * for all access in SetUp; TearDown stops and waits for every service not yet stopped. The test
 * service at KVR_TEST_SERVICE_PATH is held in its start or stop phase through
 * KVR_TEST_SERVICE_START_MS and KVR_TEST_SERVICE_STOP_MS, which SetUp clears so that a delay never
 * carries into the next test. A handle of 0 means failure, and the reason is left in the error
 * argument.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/service_control.h"
#include "platform/wait.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::platform {
namespace {

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KVR_TEST_SERVICE_START_MS");
    unsetenv("KVR_TEST_SERVICE_STOP_MS");
    // Creating and deleting services below needs the manager opened for all access; without it no
    // test can go on.
    manager_ = sc_.OpenManager(kManagerAllAccess, &error_);
    ASSERT_NE(manager_, 0u) << error_;
  }
  void TearDown() override {
    // Leave no service process behind.
    int e = 0;
    // Errors are left in e and ignored here, since the cleanup must reach every service that is
    // still running.
    for (const ServiceInfo& s : ListServices(&e)) {
      if (s.status.currentState == kServiceStopped) continue;
      ScHandle h = sc_.OpenService(manager_, s.name, kServiceAllAccess, &e);
      ServiceStatus st;
      sc_.Control(h, kControlStop, &st, &e);
      test::WaitUntil([&] { return State(h) == kServiceStopped; });
      sc_.Close(h);
    }
    sc_.Close(manager_);
  }

  ScHandle Create(const std::string& name, const std::string& display) {
    // Failures land in error_, which the tests then compare with the expected error.
    return sc_.CreateService(manager_, name, display, kServiceAllAccess, KVR_TEST_SERVICE_PATH, &error_);
  }
  uint32_t State(ScHandle service) {
    ServiceStatus st;
    int e = 0;
    // Gives 0 when the query itself fails.
    return sc_.QueryStatus(service, &st, &e) ? st.currentState : 0;
  }
  // Polls State through WaitUntil until the service reports the state or the wait runs out.
  bool Reaches(ScHandle service, uint32_t state) {
    return test::WaitUntil([&] { return State(service) == state; });
  }
  pid_t ServicePid(const std::string& name) { return test::ServicePid(root_.path(), name); }

  test::TempPlatformRoot root_;
  // All tests share the one system instance, so each test's handles must be closed by that test or
  // by TearDown.
  ServiceControl& sc_ = SystemServiceControl();
  ScHandle manager_ = 0;
  int error_ = 0;
};

TEST_F(ServiceControlTest, StartsReportsRunningStopsAndIsDeleted) {
  ScHandle s = Create("KVR_Test", "Kestrovane Device Server - Test");
  ASSERT_NE(s, 0u) << error_;
  EXPECT_TRUE(sc_.SetDescription(s, "A test service", &error_));
  EXPECT_EQ(State(s), kServiceStopped);

  ASSERT_TRUE(sc_.Start(s, &error_)) << error_;
  ASSERT_TRUE(Reaches(s, kServiceRunning));
  EXPECT_FALSE(sc_.Start(s, &error_));
  EXPECT_EQ(error_, kErrorServiceAlreadyRunning);

  ServiceStatus st;
  ASSERT_TRUE(sc_.Control(s, kControlStop, &st, &error_)) << error_;
  ASSERT_TRUE(Reaches(s, kServiceStopped));
  EXPECT_FALSE(sc_.Control(s, kControlStop, &st, &error_));
  EXPECT_EQ(error_, kErrorServiceNotActive);

  // What the service reported, in order, with its wait hints.
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  // The history is asked for as "kvr_test" although the service was created as "KVR_Test", so the
  // lookup does not depend on case.
  for (const ServiceStatus& r : StatusReportHistory("kvr_test")) reports.push_back({r.currentState, r.waitHint});
  std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {kServiceStartPending, 500}, {kServiceRunning, 0}, {kServiceStopPending, 0},
      {kServiceStopPending, 250},  {kServiceStopped, 0}};
  // The expected reports: a start pending with a 500 ms hint, then running, then two stop-pending
  // reports (hints 0 and 250), then stopped.
  EXPECT_EQ(reports, expected);

  std::string path;
  EXPECT_TRUE(RegisteredExecutablePath("KVR_Test", &path, &error_));
  EXPECT_EQ(path, KVR_TEST_SERVICE_PATH);

  // A stopped service goes at once: after the close, no open can find it.
  ASSERT_TRUE(sc_.Delete(s, &error_));
  sc_.Close(s);
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Test", kServiceAllAccess, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceDoesNotExist);
}

// A name that differs only in case is kErrorServiceExists, a reused display name is
// kErrorDuplicateServiceName, and a name with '/' or ".." is kErrorInvalidName.
TEST_F(ServiceControlTest, NamesAndDisplayNamesAreUnique) {
  ASSERT_NE(Create("KVR_A", "Display A"), 0u);
  EXPECT_EQ(Create("kvr_a", "Display B"), 0u);
  EXPECT_EQ(error_, kErrorServiceExists);
  EXPECT_EQ(Create("KVR_B", "Display A"), 0u);
  EXPECT_EQ(error_, kErrorDuplicateServiceName);
  EXPECT_EQ(Create("KVR/../x", "Display C"), 0u);
  EXPECT_EQ(error_, kErrorInvalidName);
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Missing", kServiceQueryStatus, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceDoesNotExist);
}

// While the start is pending, a stop is refused with kErrorServiceCannotAcceptControl and a start
// with kErrorServiceAlreadyRunning; once the service is running, the stop is accepted.
TEST_F(ServiceControlTest, StopIsRefusedWhileStartIsPending) {
  setenv("KVR_TEST_SERVICE_START_MS", "1500", 1);
  ScHandle s = Create("KVR_Slow", "Slow");
  ASSERT_TRUE(sc_.Start(s, &error_));
  ASSERT_TRUE(Reaches(s, kServiceStartPending));
  ServiceStatus st;
  EXPECT_FALSE(sc_.Control(s, kControlStop, &st, &error_));
  EXPECT_EQ(error_, kErrorServiceCannotAcceptControl);
  EXPECT_FALSE(sc_.Start(s, &error_));
  EXPECT_EQ(error_, kErrorServiceAlreadyRunning);
  ASSERT_TRUE(Reaches(s, kServiceRunning));
  EXPECT_TRUE(sc_.Control(s, kControlStop, &st, &error_));
  EXPECT_TRUE(Reaches(s, kServiceStopped));
}

// Deleting a running service refuses new opens with kErrorServiceMarkedForDelete, while the handle
// already held still queries it as running. Only after it has stopped and the handle is closed is
// it gone from the list, and the name is free to register again.
TEST_F(ServiceControlTest, DeletingARunningServiceTakesEffectWhenItStops) {
  setenv("KVR_TEST_SERVICE_STOP_MS", "300", 1);
  ScHandle s = Create("KVR_Busy", "Busy");
  ASSERT_TRUE(sc_.Start(s, &error_));
  ASSERT_TRUE(Reaches(s, kServiceRunning));
  ASSERT_TRUE(sc_.Delete(s, &error_));
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Busy", kServiceQueryStatus, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceMarkedForDelete);
  EXPECT_EQ(State(s), kServiceRunning);

  ServiceStatus st;
  ASSERT_TRUE(sc_.Control(s, kControlStop, &st, &error_));
  ASSERT_TRUE(Reaches(s, kServiceStopped));
  sc_.Close(s);
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Busy", kServiceQueryStatus, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceDoesNotExist);
  int e = 0;
  EXPECT_TRUE(ListServices(&e).empty());
  // The name can be registered again.
  EXPECT_NE(Create("KVR_Busy", "Busy"), 0u) << error_;
}

// Between the stop request and the stop, the deleted service keeps its name: opening and creating
// under it both give kErrorServiceMarkedForDelete until it reaches kServiceStopped.
TEST_F(ServiceControlTest, AServiceDeletedWhileStoppingKeepsItsNameUntilItHasStopped) {
  setenv("KVR_TEST_SERVICE_STOP_MS", "1500", 1);
  ScHandle s = Create("KVR_Slow", "Slow");
  ASSERT_TRUE(sc_.Start(s, &error_));
  ASSERT_TRUE(Reaches(s, kServiceRunning));
  ServiceStatus st;
  ASSERT_TRUE(sc_.Control(s, kControlStop, &st, &error_));
  ASSERT_EQ(State(s), kServiceStopPending);
  // A stopping service takes no second stop.
  EXPECT_FALSE(sc_.Control(s, kControlStop, &st, &error_));
  // The second stop is refused because the first has not finished.
  EXPECT_EQ(error_, kErrorServiceCannotAcceptControl);
  ASSERT_TRUE(sc_.Delete(s, &error_));

  // Its process still runs: the name stays taken.
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Slow", kServiceQueryStatus, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceMarkedForDelete);
  EXPECT_EQ(Create("KVR_Slow", "Slow again"), 0u);
  EXPECT_EQ(error_, kErrorServiceMarkedForDelete);
  EXPECT_EQ(State(s), kServiceStopPending);

  ASSERT_TRUE(Reaches(s, kServiceStopped));
  sc_.Close(s);
  EXPECT_EQ(sc_.OpenService(manager_, "KVR_Slow", kServiceQueryStatus, &error_), 0u);
  EXPECT_EQ(error_, kErrorServiceDoesNotExist);
}

// A process killed outright, with no stop reported, must still query as stopped and be startable
// again.
TEST_F(ServiceControlTest, AKilledServiceQueriesAsStoppedAndStartsAgain) {
  ScHandle s = Create("KVR_Crash", "Crash");
  ASSERT_TRUE(sc_.Start(s, &error_));
  ASSERT_TRUE(Reaches(s, kServiceRunning));
  // The service's process id is looked up by the lower-case name.
  ASSERT_EQ(kill(ServicePid("kvr_crash"), SIGKILL), 0);
  ASSERT_TRUE(Reaches(s, kServiceStopped));
  ASSERT_TRUE(sc_.Start(s, &error_)) << error_;
  EXPECT_TRUE(Reaches(s, kServiceRunning));
}

// Creation does not check that the executable exists; the start fails with kErrorFileNotFound and
// leaves the service stopped.
TEST_F(ServiceControlTest, AMissingExecutableFailsTheStart) {
  ScHandle s = sc_.CreateService(manager_, "KVR_Nothing", "Nothing", kServiceAllAccess,
                                 root_.path() + "/no/kvr", &error_);
  ASSERT_NE(s, 0u);
  EXPECT_FALSE(sc_.Start(s, &error_));
  EXPECT_EQ(error_, kErrorFileNotFound);
  EXPECT_EQ(State(s), kServiceStopped);
}

// The service program, started by hand and not by the platform, exits 0 at once and reports no
// status, even when KVR_SERVICE_NAME names a registered service.
TEST_F(ServiceControlTest, AProgramRunByHandReturnsAtOnce) {
  ASSERT_NE(Create("KVR_Hand", "Hand"), 0u);
  EXPECT_EQ(test::RunCommand({KVR_TEST_SERVICE_PATH}).exitStatus, 0);
  // Naming a service is not enough: the platform must have started it.
  EXPECT_EQ(test::RunCommand({KVR_TEST_SERVICE_PATH}, {"KVR_SERVICE_NAME=KVR_Hand"}).exitStatus, 0);
  int e = 0;
  EXPECT_TRUE(StatusReportHistory("KVR_Hand").empty());
  EXPECT_EQ(ListServices(&e).at(0).status.currentState, kServiceStopped);
}

// The child drops to user and group 65534 and checks each rule, exiting 10 to 14 at the first one
// that fails, so the parent's exit-status check shows which rule broke.
TEST_F(ServiceControlTest, AUserWithoutWriteAccessIsDeniedChangesButMayQuery) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  ASSERT_NE(Create("KVR_Guarded", "Guarded"), 0u);
  // Without read access to the root's parent folder, the other user could not reach the database
  // at all.
  chmod((root_.path() + "/..").c_str(), 0755);  // others may look, as under /var/lib
  pid_t child = fork();
  if (child == 0) {
    // The group must be changed first, since after setuid the process no longer has the right to
    // change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    ServiceControl& sc = SystemServiceControl();
    int e = 0;
    if (sc.OpenManager(kGenericWrite, &e) != 0 || e != kErrorAccessDenied) _exit(11);
    ScHandle m = sc.OpenManager(kManagerConnect, &e);
    if (!m) _exit(12);
    if (sc.OpenService(m, "KVR_Guarded", kServiceAllAccess, &e) != 0 || e != kErrorAccessDenied) _exit(13);
    ScHandle q = sc.OpenService(m, "KVR_Guarded", kServiceQueryStatus, &e);
    ServiceStatus st;
    if (!q || !sc.QueryStatus(q, &st, &e) || st.currentState != kServiceStopped) _exit(14);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two shells run the same loop at once, A forked here and B through RunCommand. Each creates p_1
// to p_25, creates and deletes Shared, and deletes the odd-numbered names. What survives must be
// exactly the even ones, 12 from each shell, 24 in all, with no Shared and with every record
// complete.
TEST_F(ServiceControlTest, ProcessesCreatingAndDeletingAtOnceLeaveAConsistentDatabase) {
  std::string script =
      "k=" KVRSC_PATH "; p=$1; for i in $(seq 1 25); do "
      "$k create ${p}_$i \"Display $p $i\" /bin/true >/dev/null 2>&1; "
      "$k create Shared \"Shared\" /bin/true >/dev/null 2>&1; "
      "if [ $((i % 2)) -eq 1 ]; then $k delete ${p}_$i >/dev/null 2>&1; fi; "
      "$k delete Shared >/dev/null 2>&1; done; exit 0";
  pid_t a = fork();
  if (a == 0) {
    // The "sh" after the script becomes $0 and "A" becomes $1, the p of the loop.
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", "A", nullptr);
    // Reached only if exec fails.
    _exit(127);
  }
  test::CommandResult b = test::RunCommand({"/bin/sh", "-c", script, "sh", "B"});
  int status = 0;
  waitpid(a, &status, 0);
  ASSERT_EQ(b.exitStatus, 0);

  int e = 0;
  std::vector<ServiceInfo> services = ListServices(&e);
  std::set<std::string> names;
  for (const ServiceInfo& s : services) {
    names.insert(s.name);
    // A torn or interleaved record would show a wrong path or an empty display name.
    EXPECT_EQ(s.executablePath, "/bin/true") << s.name;
    EXPECT_FALSE(s.displayName.empty()) << s.name;
  }
  for (const char* p : {"A", "B"}) {
    for (int i = 1; i <= 25; ++i) {
      std::string name = std::string(p) + "_" + std::to_string(i);
      EXPECT_EQ(names.count(name), i % 2 == 0 ? 1u : 0u) << name;
    }
  }
  EXPECT_EQ(names.count("Shared"), 0u);
  EXPECT_EQ(names.size(), 24u);
}

// Each kvrsc command runs as a separate process, so this drives the database from outside the test
// process.
TEST_F(ServiceControlTest, KvrscDrivesServicesAndThePortMap) {
  auto kvrsc = [](std::vector<std::string> args) {
    args.insert(args.begin(), KVRSC_PATH);
    return test::RunCommand(args);
  };
  std::string log = root_.path() + "/../controls.log";
  // The test service writes one line to this log for each control it receives.
  setenv("KVR_TEST_SERVICE_LOG", log.c_str(), 1);
  EXPECT_EQ(kvrsc({"create", "KVR_Cli", "Kestrovane Device Server - Cli", KVR_TEST_SERVICE_PATH}).exitStatus, 0);
  test::CommandResult again = kvrsc({"create", "KVR_Cli", "Other", KVR_TEST_SERVICE_PATH});
  EXPECT_NE(again.exitStatus, 0);
  EXPECT_NE(again.err.find("1073"), std::string::npos) << again.err;
  EXPECT_EQ(kvrsc({"query", "KVR_Cli"}).out, "STOPPED\n");
  EXPECT_EQ(kvrsc({"start", "KVR_Cli"}).exitStatus, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return kvrsc({"query", "KVR_Cli"}).out == "RUNNING\n"; }));
  test::CommandResult list = kvrsc({"list"});
  // One tab-separated line per service: name, state, display name and executable path.
  EXPECT_EQ(list.out, std::string("KVR_Cli\tRUNNING\tKestrovane Device Server - Cli\t") + KVR_TEST_SERVICE_PATH + "\n");
  EXPECT_EQ(kvrsc({"stop", "KVR_Cli"}).exitStatus, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return kvrsc({"query", "KVR_Cli"}).out == "STOPPED\n"; }));

  // boot starts every automatic service; shutdown sends them the shutdown control and waits.
  EXPECT_EQ(kvrsc({"boot"}).exitStatus, 0);
  EXPECT_TRUE(test::WaitUntil([&] { return kvrsc({"query", "KVR_Cli"}).out == "RUNNING\n"; }));
  EXPECT_EQ(kvrsc({"shutdown"}).exitStatus, 0);
  // No wait is needed here: shutdown returns only after the service has stopped.
  EXPECT_EQ(kvrsc({"query", "KVR_Cli"}).out, "STOPPED\n");
  std::ifstream in(log);
  std::string controls((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly two controls reached the service: the stop and the shutdown.
  EXPECT_EQ(controls, "control 1\ncontrol 5\n");

  EXPECT_EQ(kvrsc({"delete", "KVR_Cli"}).exitStatus, 0);
  test::CommandResult gone = kvrsc({"query", "KVR_Cli"});
  EXPECT_NE(gone.exitStatus, 0);
  EXPECT_NE(gone.err.find("1060"), std::string::npos);

  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  // The lower-case name is stored as COM7, and a regular file such as /etc/passwd is refused.
  EXPECT_EQ(kvrsc({"map", "com7", pty.portPath()}).exitStatus, 0);
  EXPECT_NE(kvrsc({"map", "COM8", "/etc/passwd"}).exitStatus, 0);
  // Each port line gives the name, the device and whether the device is present.
  EXPECT_EQ(kvrsc({"ports"}).out, "COM7\t" + pty.portPath() + "\tpresent\n");
  EXPECT_EQ(kvrsc({"unmap", "COM7"}).exitStatus, 0);
  EXPECT_EQ(kvrsc({"ports"}).out, "");
}

// Runs kvrsc with the given arguments and returns its exit status and output.
test::CommandResult Kvrsc(std::vector<std::string> args) {
  args.insert(args.begin(), KVRSC_PATH);
  return test::RunCommand(args);
}

// Nobody can hold service control up: the lock is for the administrator
// alone, and one who holds it too long makes others fail, not freeze.
TEST_F(ServiceControlTest, TheDatabaseLockIsPrivateAndItsWaitIsBounded) {
  ASSERT_NE(Create("KVR_One", "One"), 0u);
  std::string lockPath = root_.path() + "/services/.lock";
  struct stat st{};
  ASSERT_EQ(stat(lockPath.c_str(), &st), 0);
  // Only the owner may read or write the lock file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int held = open(lockPath.c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  // Holding the lock in the test process makes the kvrsc process below find it taken.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  uint64_t start = MonotonicMilliseconds();
  test::CommandResult r = Kvrsc({"create", "KVR_Two", "Two", KVR_TEST_SERVICE_PATH});
  uint64_t took = MonotonicMilliseconds() - start;
  close(held);
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_NE(r.err.find("1055: The service database is locked."), std::string::npos) << r.err;
  // The wait for the lock is bounded: the command fails with 1055 well within 9 seconds rather
  // than blocking, and the same create succeeds once the lock is released.
  EXPECT_LT(took, 9000u);
  EXPECT_EQ(Kvrsc({"create", "KVR_Two", "Two", KVR_TEST_SERVICE_PATH}).exitStatus, 0);
}

// Deleted while running, a service keeps refusing handles, as on the home
// platform, yet the administrator can still stop it, and shutdown reaches it.
TEST_F(ServiceControlTest, AServiceDeletedWhileRunningCanStillBeStoppedAndThenGoes) {
  // Both ways of stopping a deleted service must leave the list empty, which also frees the name
  // for the next pass.
  for (const char* how : {"stop", "shutdown"}) {
    SCOPED_TRACE(how);
    ScHandle s = Create("KVR_Doomed", "Doomed");
    ASSERT_TRUE(sc_.Start(s, &error_));
    ASSERT_TRUE(Reaches(s, kServiceRunning));
    // The handle is closed first, so only the running process keeps the deleted service.
    sc_.Close(s);
    ASSERT_EQ(Kvrsc({"delete", "KVR_Doomed"}).exitStatus, 0);
    EXPECT_EQ(sc_.OpenService(manager_, "KVR_Doomed", kServiceQueryStatus, &error_), 0u);
    EXPECT_EQ(error_, kErrorServiceMarkedForDelete);
    // The query shows the state and then the pending deletion on a second line.
    EXPECT_EQ(Kvrsc({"query", "KVR_Doomed"}).out, "RUNNING\nMARKED FOR DELETION (it goes once it has stopped)\n");
    EXPECT_NE(Kvrsc({"list"}).out.find("(marked for deletion)"), std::string::npos);

    test::CommandResult r = std::string(how) == "stop" ? Kvrsc({"stop", "KVR_Doomed"}) : Kvrsc({"shutdown"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(test::WaitUntil([&] {
      int e = 0;
      return ListServices(&e).empty();
    }));
  }
}

TEST_F(ServiceControlTest, RefusalsSayWhatHappenedAndFailuresExitNonZero) {
  // A leading dot would hide a service from list, boot and shutdown.
  test::CommandResult hidden = Kvrsc({"create", ".hidden", "Hidden", KVR_TEST_SERVICE_PATH});
  // The refusal carries 123 in its message.
  EXPECT_NE(hidden.exitStatus, 0);
  EXPECT_NE(hidden.err.find("123"), std::string::npos) << hidden.err;

  // Every number is told with the meaning it has for service control.
  EXPECT_EQ(ServiceErrorText(kErrorAccessDenied), "Access is denied.");
  // A number with no known meaning is told as "Unknown error" followed by the number.
  EXPECT_EQ(ServiceErrorText(kErrorIoDevice), "The request could not be performed because of an I/O device error.");
  EXPECT_EQ(ServiceErrorText(4242), "Unknown error 4242.");

  // A link to a device that does not exist counts as a missing device, as does a plain missing
  // path. /dev/ptmx and a regular file are reported as not serial terminal devices. Each message
  // must match stderr exactly.
  std::string dangling = root_.path() + "/../dangling";
  ASSERT_EQ(symlink("/nonexistent/ttyUSB9", dangling.c_str()), 0);
  struct Case {
    std::string device, message;
  } maps[] = {{dangling, "the device does not exist"},
              {"/nonexistent/ttyS7", "the device does not exist"},
              {"/dev/ptmx", "the device is not a serial terminal device"},
              {"/etc/passwd", "the device is not a serial terminal device"}};
  for (const Case& c : maps) {
    test::CommandResult r = Kvrsc({"map", "COM3", c.device});
    EXPECT_NE(r.exitStatus, 0) << c.device;
    EXPECT_EQ(r.err, "kvrsc: map failed: " + c.message + "\n") << c.device;
  }

  // Only root can run kvrsc as nobody. The platform root is passed on through the environment, and
  // nobody's shutdown must be denied.
  if (geteuid() == 0) {
    chmod((root_.path() + "/..").c_str(), 0755);
    test::CommandResult r = test::RunCommand({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env",
                                              "KVR_PLATFORM_ROOT=" + root_.path(), KVRSC_PATH, "shutdown"});
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.err.find("Access is denied."), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kvr::platform
