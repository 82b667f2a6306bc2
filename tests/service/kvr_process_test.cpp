// The real kvr program, registered and started through kvrsc in a private
// platform root: start-up, status reports, start-up failures, shutdown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "platform/service_control.h"
#include "tests/support/kvr_instance.h"

namespace kvr {
namespace {

using platform::ServiceStatus;

class KvrProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvr_.ok()); }
  // Each pair is a reported state and its wait hint. The loops below expect the same five reports
  // after several starts, so the history holds only the latest start's reports.
  std::vector<std::pair<uint32_t, uint32_t>> Reports() {
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    for (const ServiceStatus& s : platform::StatusReportHistory("KVR_Master")) {
      reports.push_back({s.currentState, s.waitHint});
    }
    return reports;
  }
  test::KvrInstance kvr_;
};

const std::string kStartup = "STARTUP: Kestrovane Device Server (KVR) Ver 5.0 Build 54";
const std::string kShutdown = "SHUTDOWN: Kestrovane Device Server (KVR) Ver 5.0 Build 54";
const std::string kNotInitialized = "Kestrovane Device Server could not be initialized successfully";

TEST_F(KvrProcessTest, StartsLogsItsBannersAndStopsOnRequest) {
  kvr_.WriteIni("DebugEnabled=Yes\r\n");
  ASSERT_TRUE(kvr_.Start());
  ASSERT_TRUE(kvr_.LogHas("Waiting for connection"));
  ASSERT_TRUE(kvr_.Stop());
  std::vector<std::string> expected = {"Startup file read successfully", "Serial port initialized",
                                       "TCP socket initialized",        kStartup,
                                       "--Debug Mode Enabled--",        "Waiting for connection",
                                       "Exit Signalled",                kShutdown};
  EXPECT_EQ(kvr_.LogMessages(), expected);
  std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {4, 0}, {3, 0}, {3, 250}, {1, 0}};
  EXPECT_EQ(Reports(), reports);
  // A requested stop is no failure.
  EXPECT_EQ(platform::StatusReportHistory("KVR_Master").back().win32ExitCode, 0u);
  EXPECT_EQ(kvr_.Kvrsc({"query", "KVR_Master"}).out, "STOPPED\n");
}

TEST_F(KvrProcessTest, WithDebugOffAStartWritesOnlyTheBanner) {
  kvr_.WriteIni("DebugEnabled=No\r\n");
  ASSERT_TRUE(kvr_.Start());
  ASSERT_TRUE(kvr_.LogHas(kStartup));
  EXPECT_EQ(kvr_.LogMessages(), std::vector<std::string>{kStartup});
  ASSERT_TRUE(kvr_.Stop());
  EXPECT_EQ(kvr_.LogMessages(), (std::vector<std::string>{kStartup, kShutdown}));
}

TEST_F(KvrProcessTest, WithoutAStartupFileItRunsOnTheDefaults) {
  // The defaults: Com1 at 1200 bit/s and TCP port 6100.
  ASSERT_TRUE(kvr_.Start());
  ASSERT_TRUE(kvr_.LogHas(kStartup));
  EXPECT_EQ(kvr_.LogMessages().front(), "Some default values may be used due to error reading startup file");
  platform::SocketStatus status;
  platform::Socket client = platform::ConnectTcp("127.0.0.1", 6100, &status);
  EXPECT_TRUE(status.ok()) << status.error;
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 connected to Com1"));
  EXPECT_TRUE(kvr_.LogHas("Bit Rate = 1200 Data Bits = 8 Parity = None Stop Bits = 1"));
}

TEST_F(KvrProcessTest, AStartThatCannotServeLogsWhyAndStops) {
  // Declared outside the loop so that the listener holding the port stays open while the service
  // starts.
  platform::Socket taken;
  struct Case {
    std::string ini;
    std::string message;
    bool takePort = false;
  } cases[] = {
      {"COMPort=COM9\r\n", "COM9 does not exist"},
      {"COMPortBitRate=0\r\n", "Could not configure COM1"},
      {"COMPortStopBits=ONE5STOPBITS\r\n", "Could not configure COM1"},
      {"", "TCP Port number, " + std::to_string(kvr_.port()) + ", already used", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each case starts with an empty log, so LogMessages shows only that start's three lines.
    std::remove((kvr_.folder() + "kvr.log").c_str());
    if (c.takePort) {
      platform::SocketStatus status;
      taken = platform::CreateTcpSocket(&status);
      // Binding and listening on the instance's own port makes kvr's bind fail with the "already
      // used" message.
      platform::BindAllAddresses(taken, kvr_.port());
      platform::Listen(taken, 1);
    }
    kvr_.WriteIni("DebugEnabled=No\r\n" + c.ini);
    ASSERT_TRUE(kvr_.Start("STOPPED"));
    ASSERT_TRUE(kvr_.LogHas(kShutdown));
    EXPECT_EQ(kvr_.LogMessages(), (std::vector<std::string>{c.message, kNotInitialized, kShutdown}));
  }
  // The history holds only the last failed start, and its sequence differs from that of a
  // successful start and requested stop.
  std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {3, 500}, {4, 0}, {3, 250}, {1, 0}};
  EXPECT_EQ(Reports(), reports);
  // The stopped report says it failed, and why.
  ServiceStatus last = platform::StatusReportHistory("KVR_Master").back();
  EXPECT_EQ(last.win32ExitCode, 1066u);
  EXPECT_EQ(last.serviceSpecificExitCode, 1u);
  EXPECT_EQ(kvr_.Kvrsc({"query", "KVR_Master"}).out,
            "STOPPED\nFAILED 1066: The service has returned a service-specific error code. (service-specific code 1: "
            "the serial port or the TCP listener could not be opened at start-up)\n");
}

// Another program has the device, with a lock, without one, or through a
// live lock file: the service does not share it.
TEST_F(KvrProcessTest, APortHeldByAnotherProgramIsInUse) {
  const std::string& path = kvr_.device().portPath();
  // The lock file is named after the device's base name, for example "/run/lock/LCK..pts7" for
  // "/dev/pts/7".
  const std::string lockFile = "/run/lock/LCK.." + path.substr(path.rfind('/') + 1);
  enum Hold { Locked, Open, LockFile, StaleLockFile };
  for (Hold hold : {Locked, Open, LockFile, StaleLockFile}) {
    SCOPED_TRACE(hold);
    std::remove((kvr_.folder() + "kvr.log").c_str());
    int fd = -1;
    if (hold == Locked || hold == Open) {
      fd = open(path.c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(fd, 0);
      if (hold == Locked) {
        // An exclusive non-blocking flock on the same device. The Open case holds the device
        // without any lock and still counts as in use.
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      }
    } else {
      // The traditional form: the owner's pid as ten characters.
      FILE* f = std::fopen(lockFile.c_str(), "w");
      // Skipping here also ends the remaining cases, but Locked and Open have already run.
      if (!f) GTEST_SKIP() << "cannot write " << lockFile;
      // The live case names this test process. The stale case names a pid with no process behind
      // it.
      std::fprintf(f, "%10d\n", hold == LockFile ? static_cast<int>(getpid()) : 999999999);
      std::fclose(f);
    }
    kvr_.WriteIni("DebugEnabled=No\r\n");
    if (hold == StaleLockFile) {
      // A lock file whose owner is gone binds nobody.
      ASSERT_TRUE(kvr_.Start());
      ASSERT_TRUE(kvr_.Stop());
    } else {
      ASSERT_TRUE(kvr_.Start("STOPPED"));
      ASSERT_TRUE(kvr_.LogHas(kShutdown));
      EXPECT_EQ(kvr_.LogMessages(), (std::vector<std::string>{"COM1 is in use", kNotInitialized, kShutdown}));
    }
    // Releasing the device and the lock file lets the next case start with only its own hold.
    if (fd >= 0) close(fd);
    std::remove(lockFile.c_str());
  }
}

TEST_F(KvrProcessTest, ABurstOfStopRequestsIsTakenOnceAndNothingFollowsStopped) {
  kvr_.WriteIni("DebugEnabled=No\r\n");
  // Each round sends 4 threads × 10 SIGTERMs = 40 signals, yet expects exactly the reports of a
  // single stop.
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(kvr_.Start());
    int pid = test::ServicePid(kvr_.root(), "KVR_Master");
    ASSERT_GT(pid, 0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([pid] {
        for (int i = 0; i < 10; ++i) kill(pid, SIGTERM);
      });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(test::WaitUntil([&] { return kvr_.Query() == "STOPPED"; }));
    std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {4, 0}, {3, 0}, {3, 250}, {1, 0}};
    EXPECT_EQ(Reports(), reports) << "round " << round;
  }
}

// Neither a FIFO standing as the startup file nor one standing as the log
// holds the service up; the log it creates is for its owner and group only.
TEST_F(KvrProcessTest, OnlyRegularFilesAreReadAndLoggedTo) {
  // With a FIFO in place of kvr.ini and no writer, a blocking read would hang. The service instead
  // treats the file as unreadable and runs on the defaults.
  ASSERT_EQ(mkfifo((kvr_.folder() + "kvr.ini").c_str(), 0644), 0);
  ASSERT_TRUE(kvr_.Start());
  ASSERT_TRUE(kvr_.LogHas(kStartup));
  EXPECT_EQ(kvr_.LogMessages().front(), "Some default values may be used due to error reading startup file");
  ASSERT_TRUE(kvr_.Stop());
  struct stat st{};
  ASSERT_EQ(stat((kvr_.folder() + "kvr.log").c_str(), &st), 0);
  // Only the permission bits are compared, so file type bits do not matter.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  std::remove((kvr_.folder() + "kvr.ini").c_str());
  std::string fifo = kvr_.folder() + "log.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  kvr_.WriteIni("LogFilename=" + fifo + "\r\n");
  // A reader on the FIFO: an open for writing would succeed and then block.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(kvr_.Start());
  ASSERT_TRUE(kvr_.Stop());
  char buffer[64];
  // A return of 0 (no writer left) or -1 (nothing to read) both mean the service wrote nothing
  // into the FIFO.
  EXPECT_LE(read(reader, buffer, sizeof buffer), 0);
  close(reader);
}

TEST_F(KvrProcessTest, AStopRequestDuringASessionEndsItAndTheService) {
  kvr_.WriteIni("DebugEnabled=Yes\r\n");
  ASSERT_TRUE(kvr_.Start());
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));
  ASSERT_TRUE(kvr_.Stop());
  EXPECT_TRUE(test::ClosedByPeer(client));
  std::vector<std::string> log = kvr_.LogMessages();
  ASSERT_GE(log.size(), 3u);
  // The shutdown notice is the second-to-last line, and the banner follows it.
  EXPECT_EQ(log[log.size() - 2], "Server shutting down from SCM notification.");
  EXPECT_EQ(log.back(), kShutdown);
}

}  // namespace
}  // namespace kvr
