// The real kvr, started through kvrsc, bridging a real pseudo-terminal to
// real TCP clients.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <thread>

#include "tests/support/kvr_instance.h"

namespace kvr {
namespace {

using test::ClosedByPeer;
using test::ReceiveFor;
using test::SendAll;

class KvrBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kvr_.ok()); }
  void Start(const std::string& ini) {
    kvr_.WriteIni(ini);
    ASSERT_TRUE(kvr_.Start());
  }
  test::KvrInstance kvr_;
};

TEST_F(KvrBridgeTest, BytesPassBothWaysUnchangedInChunksOfAtMost64) {
  Start("DebugEnabled=Yes\r\nCOMPortBitRate=115200\r\n");
  platform::Socket client = kvr_.Connect();
  std::string message;
  for (int i = 0; i < 100; ++i) message += static_cast<char>(255 - i);
  ASSERT_TRUE(SendAll(client, message));
  EXPECT_EQ(kvr_.device().ReadFor(3000, message.size()), message);
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 had 64 bytes written to COM1"));
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 had 36 bytes written to COM1"));
  std::string answer = "\x4F\x4B\r\n\x00\xFF";
  answer.resize(6);
  kvr_.device().Write(answer);
  EXPECT_EQ(ReceiveFor(client, 3000, answer.size()), answer);
  EXPECT_TRUE(kvr_.LogHas("Transmit 6 bytes shown above to network client 127.0.0.1"));
}

TEST_F(KvrBridgeTest, OneClientAtATime) {
  Start("DebugEnabled=No\r\n");
  platform::Socket first = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));
  platform::SocketStatus status;
  platform::Socket second = platform::ConnectTcp("127.0.0.1", kvr_.port(), &status);
  EXPECT_EQ(status.failure, platform::SocketFailure::ConnectionRefused);
  first.Close();
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 closed session"));
  platform::Socket third = kvr_.Connect();
  ASSERT_TRUE(SendAll(third, "after"));
  EXPECT_EQ(kvr_.device().ReadFor(3000, 5), "after");
}

TEST_F(KvrBridgeTest, TheCloseCommandAloneEndsTheSession) {
  Start("DebugEnabled=No\r\n");
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(SendAll(client, "QVLT=0\r\n"));
  EXPECT_EQ(kvr_.device().ReadFor(3000, 8), "QVLT=0\r\n");
  ASSERT_TRUE(SendAll(client, "qvlt=0"));
  EXPECT_EQ(kvr_.device().ReadFor(3000, 6), "qvlt=0");
  ASSERT_TRUE(SendAll(client, "QVLT=0"));
  EXPECT_TRUE(ClosedByPeer(client));
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 issued QVLT=0, closing session"));
  EXPECT_EQ(kvr_.device().ReadFor(300), "");
}

TEST_F(KvrBridgeTest, TheIdleLimitAndTheConnectTimeLimitEndSessions) {
  Start("DebugEnabled=No\r\nIdleTimeout=0.4\r\nMaxConnectTime=1.2\r\n");
  {
    platform::Socket quiet = kvr_.Connect();
    EXPECT_TRUE(ClosedByPeer(quiet));
    EXPECT_TRUE(kvr_.LogHas("127.0.0.1 reached idle time; closing connection"));
  }
  platform::Socket busy = kvr_.Connect();
  // Traffic keeps the idle limit off, but not the connect-time limit.
  while (!ClosedByPeer(busy, 100)) SendAll(busy, "k");
  EXPECT_TRUE(kvr_.LogHas("127.0.0.1 reached max connect time, closing session"));
}

TEST_F(KvrBridgeTest, StaleDeviceInputIsDiscardedBetweenSessions) {
  Start("DebugEnabled=Yes\r\n");
  ASSERT_TRUE(kvr_.LogHas("Waiting for connection"));
  kvr_.device().Write("stale");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));
  kvr_.device().Write("fresh");
  EXPECT_EQ(ReceiveFor(client, 2000), "fresh");
}

TEST_F(KvrBridgeTest, ASlowClientAndASlowDeviceLoseNoByte) {
  Start("DebugEnabled=No\r\nCOMPortBitRate=115200\r\n");
  std::mt19937 random(11);
  std::string toClient(100000, '\0'), toDevice(100000, '\0');
  for (char& c : toClient) c = static_cast<char>(random());
  for (char& c : toDevice) c = static_cast<char>(random());
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));

  // The device floods the client, which reads slowly; the client floods the
  // device, which reads slowly.
  std::thread device([&] { kvr_.device().Write(toClient); });
  std::thread sender([&] { SendAll(client, toDevice); });
  std::string atClient, atDevice;
  while (atClient.size() < toClient.size() || atDevice.size() < toDevice.size()) {
    std::string a = ReceiveFor(client, 50, 1024);
    std::string b = kvr_.device().ReadFor(50, 1024);
    if (a.empty() && b.empty()) break;
    atClient += a;
    atDevice += b;
  }
  device.join();
  sender.join();
  EXPECT_EQ(atClient.size(), toClient.size());
  EXPECT_TRUE(atClient == toClient);
  EXPECT_EQ(atDevice.size(), toDevice.size());
  EXPECT_TRUE(atDevice == toDevice);
}

// While the device takes no bytes, the service waits for it instead of
// polling: over two seconds of a client pressing on, it uses a small part of
// the time a spinning loop would (a whole core).
TEST_F(KvrBridgeTest, BackPressureFromADeviceThatStopsReadingDoesNotSpin) {
  Start("DebugEnabled=No\r\nCOMPortBitRate=115200\r\n");
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));
  int pid = test::ServicePid(kvr_.root(), "KVR_Master");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(platform::SetNonBlocking(client).ok());

  // The device never reads; the client sends until nothing more is taken.
  std::string block(4096, 'x');
  uint64_t end = platform::MonotonicMilliseconds() + 2000;
  double before = -1;
  while (platform::MonotonicMilliseconds() < end) {
    platform::TransferResult sent =
        platform::Send(client, {reinterpret_cast<const uint8_t*>(block.data()), block.size()});
    if (sent.ok()) continue;
    ASSERT_EQ(sent.status.failure, platform::SocketFailure::WouldBlock);
    // Measured from the moment every buffer on the way is full.
    if (before < 0) {
      before = test::CpuSeconds(pid);
      end = platform::MonotonicMilliseconds() + 2000;
    }
    std::array items{client.writable()};
    platform::WaitAny(items, 100);
  }
  ASSERT_GE(before, 0) << "the client never met back-pressure";
  EXPECT_LT(test::CpuSeconds(pid) - before, 0.5);
  EXPECT_EQ(kvr_.Query(), "RUNNING");
}

TEST_F(KvrBridgeTest, ADeviceThatHangsUpStopsTheService) {
  Start("DebugEnabled=No\r\n");
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(kvr_.LogHas("127.0.0.1 connected to COM1"));
  kvr_.device().CloseMaster();
  EXPECT_TRUE(test::WaitUntil([&] { return kvr_.Query() == "STOPPED"; }));
  std::vector<std::string> log = kvr_.LogMessages();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Win32 Error #: 5 Error reading data from COM1");
  EXPECT_EQ(kvr_.Kvrsc({"query", "KVR_Master"}).out,
            "STOPPED\nFAILED 1066: The service has returned a service-specific error code. (service-specific code 5: "
            "the serial port failed or went away)\n");
}

// An adapter unplugged and plugged in again: the service stops with a
// failure, is started again and fails while its name maps to nothing, and
// serves again within the backoff once the name points at the new device.
TEST_F(KvrBridgeTest, AServiceWhoseDeviceCameBackRecoversByItself) {
  ASSERT_EQ(kvr_.Kvrsc({"recovery", "KVR_Master", "on"}).exitStatus, 0);
  Start("DebugEnabled=No\r\n");
  int firstPid = test::ServicePid(kvr_.root(), "KVR_Master");
  kvr_.device().CloseMaster();  // unplugged
  ASSERT_TRUE(kvr_.LogHas("Win32 Error #: 5 Error reading data from COM1"));
  ASSERT_EQ(kvr_.Kvrsc({"unmap", "COM1"}).exitStatus, 0);
  // Restarted after a second, it finds no device and fails again.
  EXPECT_TRUE(kvr_.LogHas("COM1 does not exist", 5000));
  EXPECT_TRUE(test::WaitUntil(
      [&] { return kvr_.Kvrsc({"query", "KVR_Master"}).out.find("RESTART PENDING in") != std::string::npos; }));

  test::Pty replugged;
  ASSERT_TRUE(replugged.ok());
  ASSERT_EQ(kvr_.Kvrsc({"map", "COM1", replugged.portPath()}).exitStatus, 0);
  ASSERT_TRUE(test::WaitUntil([&] { return kvr_.Query() == "RUNNING"; }, 10000));
  EXPECT_NE(test::ServicePid(kvr_.root(), "KVR_Master"), firstPid);
  platform::Socket client = kvr_.Connect();
  ASSERT_TRUE(SendAll(client, "back"));
  EXPECT_EQ(replugged.ReadFor(3000, 4), "back");

  // A stop is final: nothing restarts it.
  ASSERT_TRUE(kvr_.Stop());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(kvr_.Query(), "STOPPED");
}

TEST_F(KvrBridgeTest, AStopCancelsAPendingRestart) {
  ASSERT_EQ(kvr_.Kvrsc({"recovery", "KVR_Master", "on"}).exitStatus, 0);
  ASSERT_EQ(kvr_.Kvrsc({"unmap", "COM1"}).exitStatus, 0);
  kvr_.WriteIni("DebugEnabled=No\r\n");
  ASSERT_EQ(kvr_.Kvrsc({"start", "KVR_Master"}).exitStatus, 0);  // fails at once, then waits to be restarted
  ASSERT_TRUE(test::WaitUntil(
      [&] { return kvr_.Kvrsc({"query", "KVR_Master"}).out.find("RESTART PENDING") != std::string::npos; }));
  EXPECT_EQ(kvr_.Kvrsc({"stop", "KVR_Master"}).exitStatus, 0);
  EXPECT_EQ(kvr_.Kvrsc({"query", "KVR_Master"}).out.find("RESTART PENDING"), std::string::npos);
  size_t starts = kvr_.LogMessages().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(kvr_.LogMessages().size(), starts);
}

}  // namespace
}  // namespace kvr
