// The real kvr program, registered and started through kvrsc in a private
// platform root, serving a real pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "platform/files.h"
#include "platform/service_control.h"
#include "platform/socket.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr {
namespace {

using platform::ServiceStatus;

uint16_t FreePort() {
  platform::SocketStatus status;
  platform::Socket s = platform::CreateTcpSocket(&status);
  platform::BindAllAddresses(s, 0);
  return platform::LocalPort(s);
}

class KvrProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    folder_ = root_.path().substr(0, root_.path().rfind('/')) + "/Master/";
    ASSERT_TRUE(platform::CreateFolder(folder_).ok());
    ASSERT_TRUE(platform::CopyFileKeepingMode(KVR_PATH, folder_ + "kvr").ok());
    ASSERT_EQ(Kvrsc({"map", "COM1", pty_.portPath()}).exitStatus, 0);
    ASSERT_EQ(Kvrsc({"create", "KVR_Master", "Kestrovane Device Server - Master", folder_ + "kvr"}).exitStatus, 0);
    port_ = FreePort();
  }
  void TearDown() override {
    if (Query() != "STOPPED") {
      Kvrsc({"stop", "KVR_Master"});
      test::WaitUntil([&] { return Query() == "STOPPED"; });
    }
  }

  test::CommandResult Kvrsc(std::vector<std::string> args) {
    args.insert(args.begin(), KVRSC_PATH);
    return test::RunCommand(args);
  }
  std::string Query() {
    std::string out = Kvrsc({"query", "KVR_Master"}).out;
    return out.empty() ? out : out.substr(0, out.size() - 1);
  }
  void WriteIni(const std::string& extra) {
    std::ofstream(folder_ + "kvr.ini", std::ios::binary)
        << "[Kestrovane Device Server (KVR) - Instance Manager - Master]\r\nCOMPort=COM1\r\nTCPPort=" << port_
        << "\r\n" << extra;
  }
  bool StartAndWaitFor(const std::string& state) {
    if (Kvrsc({"start", "KVR_Master"}).exitStatus != 0) return false;
    return test::WaitUntil([&] { return Query() == state; });
  }
  bool StopAndWait() {
    Kvrsc({"stop", "KVR_Master"});
    return test::WaitUntil([&] { return Query() == "STOPPED"; });
  }
  std::vector<std::string> LogMessages() {
    std::ifstream in(folder_ + "kvr.log", std::ios::binary);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r');
      messages.push_back(line.substr(21, line.size() - 22));
    }
    return messages;
  }
  std::vector<std::pair<uint32_t, uint32_t>> Reports() {
    std::vector<std::pair<uint32_t, uint32_t>> reports;
    for (const ServiceStatus& s : platform::StatusReportHistory("KVR_Master")) {
      reports.push_back({s.currentState, s.waitHint});
    }
    return reports;
  }

  test::TempPlatformRoot root_;
  test::Pty pty_;
  std::string folder_;
  uint16_t port_ = 0;
};

const std::string kStartup = "STARTUP: Kestrovane Device Server (KVR) Ver 5.0 Build 54";
const std::string kShutdown = "SHUTDOWN: Kestrovane Device Server (KVR) Ver 5.0 Build 54";
const std::string kNotInitialized = "Kestrovane Device Server could not be initialized successfully";

TEST_F(KvrProcessTest, StartsLogsItsBannersAndStopsOnRequest) {
  WriteIni("DebugEnabled=Yes\r\n");
  ASSERT_TRUE(StartAndWaitFor("RUNNING"));
  ASSERT_TRUE(test::WaitUntil([&] { return LogMessages().size() >= 6; }));
  ASSERT_TRUE(StopAndWait());
  std::vector<std::string> expected = {"Startup file read successfully", "Serial port initialized",
                                       "TCP socket initialized",        kStartup,
                                       "--Debug Mode Enabled--",        "Waiting for connection",
                                       "Exit Signalled",                kShutdown};
  EXPECT_EQ(LogMessages(), expected);
  std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {4, 0}, {3, 0}, {3, 250}, {1, 0}};
  EXPECT_EQ(Reports(), reports);
}

TEST_F(KvrProcessTest, WithDebugOffAStartWritesOnlyTheBanner) {
  WriteIni("DebugEnabled=No\r\n");
  ASSERT_TRUE(StartAndWaitFor("RUNNING"));
  ASSERT_TRUE(test::WaitUntil([&] { return !LogMessages().empty(); }));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{kStartup});
  ASSERT_TRUE(StopAndWait());
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{kStartup, kShutdown}));
}

TEST_F(KvrProcessTest, WithoutAStartupFileItRunsOnTheDefaults) {
  // The defaults: Com1 at 1200 bit/s and TCP port 6100.
  ASSERT_TRUE(StartAndWaitFor("RUNNING"));
  ASSERT_TRUE(test::WaitUntil([&] { return LogMessages().size() >= 6; }));
  std::vector<std::string> log = LogMessages();
  EXPECT_EQ(log.front(), "Some default values may be used due to error reading startup file");
  EXPECT_NE(std::find(log.begin(), log.end(), kStartup), log.end());
  platform::SocketStatus status;
  platform::Socket client = platform::ConnectTcp("127.0.0.1", 6100, &status);
  EXPECT_TRUE(status.ok()) << status.error;
  EXPECT_TRUE(test::WaitUntil([&] {
    std::vector<std::string> now = LogMessages();
    return std::find(now.begin(), now.end(), "127.0.0.1 connected to Com1") != now.end();
  }));
  client.Close();
  ASSERT_TRUE(StopAndWait());
}

TEST_F(KvrProcessTest, AStartThatCannotServeLogsWhyAndStops) {
  struct Case {
    std::string ini;
    std::string message;
  };
  platform::Socket taken;
  std::vector<Case> cases = {
      {"COMPort=COM9\r\n", "COM9 does not exist"},
      {"COMPortBitRate=0\r\n", "Could not configure COM1"},
      {"COMPortStopBits=ONE5STOPBITS\r\n", "Could not configure COM1"},
      {"", "TCP Port number, %d, already used"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::remove((folder_ + "kvr.log").c_str());
    if (c.message.find("%d") != std::string::npos) {
      platform::SocketStatus status;
      taken = platform::CreateTcpSocket(&status);
      platform::BindAllAddresses(taken, port_);
      platform::Listen(taken, 1);
      c.message = "TCP Port number, " + std::to_string(port_) + ", already used";
    }
    WriteIni("DebugEnabled=No\r\n" + c.ini);
    ASSERT_EQ(Kvrsc({"start", "KVR_Master"}).exitStatus, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return LogMessages().size() >= 3 && Query() == "STOPPED"; }));
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{c.message, kNotInitialized, kShutdown}));
  }
  std::vector<std::pair<uint32_t, uint32_t>> reports = {{2, 500}, {3, 500}, {4, 0}, {3, 250}, {1, 0}};
  EXPECT_EQ(Reports(), reports);
}

TEST_F(KvrProcessTest, APortHeldByAnotherProgramIsInUse) {
  int fd = open(pty_.portPath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  WriteIni("DebugEnabled=No\r\n");
  ASSERT_EQ(Kvrsc({"start", "KVR_Master"}).exitStatus, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return LogMessages().size() >= 3; }));
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"COM1 is in use", kNotInitialized, kShutdown}));
  close(fd);
}

TEST_F(KvrProcessTest, BridgesAClientAndEndsTheSessionOnAStopRequest) {
  WriteIni("DebugEnabled=Yes\r\nDropDTRonSocketClose=Yes\r\n");
  ASSERT_TRUE(StartAndWaitFor("RUNNING"));
  platform::SocketStatus status;
  platform::Socket client;
  ASSERT_TRUE(test::WaitUntil([&] {
    client = platform::ConnectTcp("127.0.0.1", port_, &status);
    return client.valid();
  }));
  const std::string hello = "hello\r\n";
  platform::Send(client, {reinterpret_cast<const uint8_t*>(hello.data()), hello.size()});
  EXPECT_EQ(pty_.ReadFor(3000, hello.size()), hello);
  pty_.Write("OK");
  std::array items{client.readable()};
  ASSERT_EQ(platform::WaitAny(items, 3000).status, platform::WaitResult::Status::Signalled);
  std::array<uint8_t, 16> buffer{};
  auto got = platform::Receive(client, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(got.bytes)), "OK");

  ASSERT_TRUE(StopAndWait());
  std::vector<std::string> log = LogMessages();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "Server shutting down from SCM notification.");
  EXPECT_EQ(log.back(), kShutdown);
}

}  // namespace
}  // namespace kvr
