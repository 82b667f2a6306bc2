// The real kvr program, registered and started through kvrsc in a private
// platform root: start-up, status reports, start-up failures, shutdown.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/service_control.h"
#include "tests/support/kvr_instance.h"

namespace kvr {
namespace {

using platform::ServiceStatus;

class KvrProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvr_.ok()); }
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
    std::remove((kvr_.folder() + "kvr.log").c_str());
    if (c.takePort) {
      platform::SocketStatus status;
      taken = platform::CreateTcpSocket(&status);
      platform::BindAllAddresses(taken, kvr_.port());
      platform::Listen(taken, 1);
    }
    kvr_.WriteIni("DebugEnabled=No\r\n" + c.ini);
    ASSERT_TRUE(kvr_.Start("STOPPED"));
    ASSERT_TRUE(kvr_.LogHas(kShutdown));
    EXPECT_EQ(kvr_.LogMessages(), (std::vector<std::string>{c.message, kNotInitialized, kShutdown}));
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {3, 500}, {4, 0}, {3, 250}, {1, 0}};
  EXPECT_EQ(Reports(), reports);
}

TEST_F(KvrProcessTest, APortHeldByAnotherProgramIsInUse) {
  int fd = open(kvr_.device().portPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  kvr_.WriteIni("DebugEnabled=No\r\n");
  ASSERT_TRUE(kvr_.Start("STOPPED"));
  ASSERT_TRUE(kvr_.LogHas(kShutdown));
  EXPECT_EQ(kvr_.LogMessages(), (std::vector<std::string>{"COM1 is in use", kNotInitialized, kShutdown}));
  close(fd);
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
  EXPECT_EQ(log[log.size() - 2], "Server shutting down from SCM notification.");
  EXPECT_EQ(log.back(), kShutdown);
}

}  // namespace
}  // namespace kvr
