// The serve loop and the session bridge in this process, on a real
// pseudo-terminal and real loopback sockets.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <random>
#include <thread>

#include "platform/socket.h"
#include "service/serial_setup.h"
#include "service/service_main.h"
#include "service/session_bridge.h"
#include "service/tcp_listener.h"
#include "tests/support/kvr_instance.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::service {
namespace {

using platform::Socket;
using platform::SocketStatus;

// A port that records how its modem lines are driven and can refuse them;
// everything else goes to the real pseudo-terminal behind it.
class ModemRecordingPort final : public platform::SerialPort {
 public:
  // Takes ownership of the real port. The record vector stays the test's own and must outlive
  // every modem-line call made through this port.
  ModemRecordingPort(std::unique_ptr<SerialPort> real, std::vector<std::string>* record)
      : real_(std::move(real)), record_(record) {}
  // Every call except SetLineSettings and SetModemLine goes unchanged to the wrapped port, so data
  // still moves through the pseudo-terminal.
  bool SetBufferSizes(uint32_t i, uint32_t o, int* e) override { return real_->SetBufferSizes(i, o, e); }
  bool GetLineSettings(platform::LineSettings* s, int* e) override { return real_->GetLineSettings(s, e); }
  // Fails with error 22 only when refuseRate is nonzero and equals the requested bit rate. The
  // comma expression stores the error, then returns false. With refuseRate at 0 every request is
  // forwarded.
  bool SetLineSettings(const platform::LineSettings& s, int* e) override {
    if (refuseRate && s.bitRate == refuseRate) return *e = 22, false;
    return real_->SetLineSettings(s, e);
  }
  bool GetTimeouts(platform::SerialTimeouts* t, int* e) override { return real_->GetTimeouts(t, e); }
  bool SetTimeouts(const platform::SerialTimeouts& t, int* e) override { return real_->SetTimeouts(t, e); }
  // Each call appends "DTR" or "RTS" plus "+" for raised or "-" for lowered, so lowering DTR
  // records "DTR-". The entry is added before failLines is checked, so failed attempts appear too.
  // The wrapped port's lines are never driven.
  bool SetModemLine(platform::ModemLine line, bool raised, int* error) override {
    std::string entry = std::string(line == platform::ModemLine::Dtr ? "DTR" : "RTS") + (raised ? "+" : "-");
    std::lock_guard guard(mutex_);
    record_->push_back(entry);
    // The error 5 stored here is the number the service is expected to print in its "Win32 Error
    // #: 5" log lines.
    if (failLines) return *error = 5, false;
    return true;
  }
  platform::SerialTransfer Read(std::span<uint8_t> b) override { return real_->Read(b); }
  platform::SerialTransfer Write(std::span<const uint8_t> d) override { return real_->Write(d); }
  platform::Waitable readable() const override { return real_->readable(); }
  platform::Waitable writable() const override { return real_->writable(); }

  // Both switches are atomic so the test thread and the serve loop thread can each touch them
  // without a data race.
  std::atomic<bool> failLines{false};
  std::atomic<uint32_t> refuseRate{0};
  // Guards the record: the serve loop thread appends under it while the test's snapshot copies the
  // vector under it, which is why it is public.
  std::mutex mutex_;

 private:
  std::unique_ptr<SerialPort> real_;
  std::vector<std::string>* record_;
};

// A block is seen as the chunks successive 64-byte reads would have taken
// from the same bytes, and only a chunk of its own is the close command.
TEST(BlockChunks, AreThoseSuccessiveSixtyFourByteReadsWouldHaveTaken) {
  // sizes are the expected chunk lengths. For example, 59 'a' plus the six-byte command is 65
  // bytes, cut 64 then 1, so the command is split and closes nothing. 64 'a' plus the command
  // leaves a 6-byte second chunk that does close.
  struct Case {
    std::string block;
    std::vector<size_t> sizes;
    bool closes;
  } cases[] = {
      {"QVLT=0", {6}, true},
      {std::string(57, 'a') + "QVLT=0", {63}, false},
      {std::string(58, 'a') + "QVLT=0", {64}, false},
      {std::string(59, 'a') + "QVLT=0", {64, 1}, false},
      {std::string(64, 'a') + "QVLT=0", {64, 6}, true},
      {"QVLT=0" + std::string(64, 'a'), {64, 6}, false},
      {std::string(128, 'a') + "QVLT=0", {64, 64, 6}, true},
      {std::string("QVLT=0\0xyz", 10), {10}, true},  // read as text, up to the zero byte
      {"QVLT=0\r\n", {8}, false},
      {"qvlt=0", {6}, false},
      {"", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block.size());
    // The string's bytes are viewed without copying, so every chunk must point into this same
    // buffer.
    std::span<const uint8_t> block(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size());
    std::vector<std::span<const uint8_t>> chunks = CutIntoChunks(block);
    std::vector<size_t> sizes;
    // at is the offset where the next chunk must begin.
    size_t at = 0;
    for (auto chunk : chunks) {
      EXPECT_EQ(chunk.data(), block.data() + at);  // in order, nothing skipped
      at += chunk.size();
      sizes.push_back(chunk.size());
    }
    EXPECT_EQ(sizes, c.sizes);
    bool closes = false;
    // A close chunk must be the last one the block yields. An empty block yields no chunks and so
    // never closes.
    for (size_t i = 0; i < chunks.size(); ++i) {
      if (IsCloseCommand(chunks[i])) {
        EXPECT_EQ(i, chunks.size() - 1);
        closes = true;
      }
    }
    EXPECT_EQ(closes, c.closes);
  }
}

// Runs the serve loop on its own thread against a pseudo-terminal mapped as COM1 and a free
// loopback port. Tests that need a fresh service replace the runtime and call SetUp again, which
// keeps the same pseudo-terminal and temp root.
class ServeLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    // Maps the name COM1 onto the pseudo-terminal's path, so the service opens it by the name in
    // its settings.
    ASSERT_TRUE(platform::MapPort("COM1", pty_.portPath()).ok());
    rt_ = std::make_unique<ServiceRuntime>();
    rt_->settings.port.COMPort = "COM1";
    rt_->settings.port.COMPortBitRate = 9600;
    // The log file sits in the parent of the temp root's path, not inside it.
    rt_->settings.log.LogFilename = root_.path() + "/../kvr.log";
    // The port is free at this moment, and each SetUp picks a new one.
    rt_->settings.session.TCPPort = test::FreeTcpPort();
  }
  // Stops the loop after every test, even one that failed before stopping it itself.
  void TearDown() override { StopLoop(); }

  // The listener is opened only if the serial port opened, because of the short-circuit.
  bool Open() { return OpenSerialPort(*rt_) && OpenListener(*rt_); }
  void StartLoop() {
    // result_ stays -1 until ServeLoop returns, which lets tests poll for a loop that ended on its
    // own.
    loop_ = std::thread([this] { result_ = ServeLoop(*rt_); });
  }
  Result StopLoop() {
    // joinable is false for a loop never started or already joined. In that case the last stored
    // result, or -1, comes back.
    rt_->ExitEvent.Set();
    if (loop_.joinable()) loop_.join();
    return static_cast<Result>(result_.load());
  }
  Socket Connect() {
    SocketStatus status;
    Socket s;
    // Retries because the listener may not be open yet or may be refusing while a session runs.
    // Polling stops at a connection or when WaitUntil gives up, and the last attempt's socket is
    // returned either way.
    test::WaitUntil([&] {
      s = platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
      return s.valid();
    });
    return s;
  }
  std::string Log() {
    // Rereads the whole file on each call, so polling sees lines the loop thread wrote meanwhile.
    std::ifstream in(rt_->settings.log.LogFilename, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Polls until the text appears or timeoutMs passes. The log only grows within a test, so a line
  // written earlier in the same test also matches.
  bool LogHas(const std::string& text, int timeoutMs = 5000) {
    return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
  }
  test::TempPlatformRoot root_;
  test::Pty pty_;
  std::unique_ptr<ServiceRuntime> rt_;
  std::thread loop_;
  std::atomic<int> result_{-1};
};

TEST_F(ServeLoopTest, BytesPassBothWaysUnchangedAndInOrder) {
  ASSERT_TRUE(Open());
  StartLoop();
  Socket client = Connect();
  ASSERT_TRUE(LogHas("127.0.0.1 connected to COM1"));
  std::string message;
  // The char cast wraps values past 255; i = 37 gives 259, stored as 3. The first byte is zero.
  for (int i = 0; i < 100; ++i) message += static_cast<char>(i * 7);
  test::SendAll(client, message);
  // One equality checks both the values and their order of the 100 bytes.
  EXPECT_EQ(pty_.ReadFor(3000, message.size()), message);
  // It went to the port as chunks of at most 64 bytes.
  EXPECT_TRUE(LogHas("127.0.0.1 had 64 bytes written to COM1"));
  EXPECT_TRUE(LogHas("127.0.0.1 had 36 bytes written to COM1"));

  // Device bytes reach the client as they are and are logged as a hex dump of <XXh> items.
  std::string answer("\x4F\x4B", 2);
  pty_.Write(answer);
  EXPECT_EQ(test::ReceiveFor(client, 3000, 2), answer);
  EXPECT_TRUE(LogHas("Receive from serial device on COM1: <4Fh><4Bh>\r\n"));
  EXPECT_TRUE(LogHas("Transmit 2 bytes shown above to network client 127.0.0.1"));
  EXPECT_TRUE(LogHas("Bit Rate = 9600 Data Bits = 8 Parity = None Stop Bits = 1\r\n"));
  // Setting ExitEvent is reported as ResultExitSignalled, and the shutdown line is logged after
  // it.
  EXPECT_EQ(StopLoop(), ResultExitSignalled);
  EXPECT_TRUE(LogHas("Server shutting down from SCM notification."));
}

TEST_F(ServeLoopTest, TheCloseCommandEndsTheSessionOnlyAsAChunkOfItsOwn) {
  ASSERT_TRUE(Open());
  StartLoop();
  {
    Socket client = Connect();
    // The command followed by CR LF, and the lower-case form, are ordinary data and pass through
    // to the device.
    test::SendAll(client, "QVLT=0\r\n");
    EXPECT_EQ(pty_.ReadFor(2000, 8), "QVLT=0\r\n");
    test::SendAll(client, "qvlt=0");
    EXPECT_EQ(pty_.ReadFor(2000, 6), "qvlt=0");
    // Only the six bytes alone in one send close the session, and the service closes the socket
    // itself.
    test::SendAll(client, "QVLT=0");
    EXPECT_TRUE(test::ClosedByPeer(client));
    EXPECT_TRUE(LogHas("127.0.0.1 issued QVLT=0, closing session"));
  }
  // Nothing of the command reached the device; the next client is served.
  EXPECT_EQ(pty_.ReadFor(200), "");
  // Connect retries until the listener takes connections again after the session.
  Socket next = Connect();
  EXPECT_TRUE(LogHas("TCP socket initialized"));
  test::SendAll(next, "x");
  EXPECT_EQ(pty_.ReadFor(2000, 1), "x");
}

TEST_F(ServeLoopTest, ASecondClientIsRefusedDuringASessionAndAcceptedAfterIt) {
  ASSERT_TRUE(Open());
  StartLoop();
  Socket first = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  SocketStatus status;
  // A single attempt, without Connect's retries, shows that the listener refuses while a session
  // runs.
  Socket second = platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
  EXPECT_EQ(status.failure, platform::SocketFailure::ConnectionRefused);
  first.Close();
  EXPECT_TRUE(LogHas("127.0.0.1 closed session"));
  // Connect retries until the listener is back after the first session ends.
  Socket third = Connect();
  EXPECT_TRUE(third.valid());
}

TEST_F(ServeLoopTest, BytesSentJustBeforeTheCloseStillReachTheDevice) {
  ASSERT_TRUE(Open());
  StartLoop();
  std::string data(300, 'd');
  {
    Socket client = Connect();
    ASSERT_TRUE(LogHas("connected to COM1"));
    // The socket closes at the end of this block right after the send, so the 300 bytes may still
    // be in flight when the service sees the close.
    test::SendAll(client, data);
  }
  EXPECT_EQ(pty_.ReadFor(3000, data.size()), data);
  EXPECT_TRUE(LogHas("127.0.0.1 closed session"));
}

TEST_F(ServeLoopTest, TheIdleLimitAndTheConnectTimeLimitEndSessions) {
  // A 300 ms idle limit. The client below sends nothing, so the service ends the session.
  rt_->settings.session.IdleTimeout = 300;
  ASSERT_TRUE(Open());
  StartLoop();
  {
    Socket client = Connect();
    EXPECT_TRUE(test::ClosedByPeer(client));
    EXPECT_TRUE(LogHas("127.0.0.1 reached idle time; closing connection"));
  }
  StopLoop();

  // A new runtime and SetUp give a fresh service on a new port, without the idle limit set above.
  rt_ = std::make_unique<ServiceRuntime>();
  SetUp();
  rt_->settings.session.MaxConnectTime = 400;
  ASSERT_TRUE(Open());
  StartLoop();
  Socket client = Connect();
  // start is taken after the connection, so the elapsed time understates the session's age.
  // Reaching 400 therefore shows the limit waited its full time.
  uint64_t start = platform::MonotonicMilliseconds();
  // Traffic does not hold off the connect-time limit.
  while (!test::ClosedByPeer(client, 100)) test::SendAll(client, "k");
  EXPECT_GE(platform::MonotonicMilliseconds() - start, 400u);
  EXPECT_TRUE(LogHas("127.0.0.1 reached max connect time, closing session"));
}

TEST_F(ServeLoopTest, StaleDeviceInputIsDiscardedBetweenSessions) {
  ASSERT_TRUE(Open());
  StartLoop();
  // Waits until the loop is idle, so the stale bytes arrive while no client is connected.
  ASSERT_TRUE(LogHas("Waiting for connection"));
  pty_.Write("stale");
  // The condition is never true, so this only pauses 200 ms for the loop to take the stale bytes
  // from the device.
  test::WaitUntil([] { return false; }, 200);
  Socket client = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  pty_.Write("fresh");
  // Collects for 1500 ms, and the result must be exactly "fresh" with nothing of "stale" before
  // it.
  EXPECT_EQ(test::ReceiveFor(client, 1500), "fresh");
}

TEST_F(ServeLoopTest, ASlowClientAndABusyDeviceLoseNoByte) {
  ASSERT_TRUE(Open());
  rt_->settings.DebugMode = false;
  StartLoop();
  Socket client = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  // A small receive buffer makes the client slow to take data.
  int small = 2048;
  setsockopt(static_cast<int>(client.native()), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string data;
  std::mt19937 random(7);
  // The fixed seed 7 makes the 200000 bytes the same on every run.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(random());
  // The device writes on its own thread, so the main thread can keep reading while the writing
  // goes on.
  std::thread device([&] { pty_.Write(data); });
  std::string got;
  while (got.size() < data.size()) {
    std::string part = test::ReceiveFor(client, 3000, 512);
    // Three seconds without data ends the reading, so a lost byte fails the size check instead of
    // hanging the test.
    if (part.empty()) break;
    got += part;
    // The reader pauses 2 ms whenever the running total lands within 512 bytes past a multiple of
    // 8192, roughly once per 8192 bytes. This keeps the service waiting on the client.
    if (got.size() % 8192 < 512) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  device.join();
  EXPECT_EQ(got.size(), data.size());
  // EXPECT_TRUE on the comparison reports a mismatch without printing both 200000-byte strings.
  EXPECT_TRUE(got == data);
}

TEST_F(ServeLoopTest, ADeviceThatHangsUpEndsTheServiceWithoutSpinning) {
  ASSERT_TRUE(Open());
  StartLoop();
  Socket client = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  // Closing the master side makes the device vanish mid-session.
  pty_.CloseMaster();
  // Joined without setting ExitEvent, so the test would hang unless the loop ends by itself.
  loop_.join();
  EXPECT_EQ(result_.load(), ResultSystemError);
  EXPECT_TRUE(LogHas("Error reading data from COM1"));
}

TEST_F(ServeLoopTest, ModemLinesFollowTheDropSettings) {
  struct Case {
    // atStart is what configuring the port records, inSession what a connection adds, and
    // afterSession what its close adds.
    bool dropDtr, dropRts;
    std::vector<std::string> atStart, inSession, afterSession;
  } cases[] = {
      {true, false, {"DTR-", "RTS+"}, {"DTR+"}, {"DTR-"}},
      {false, true, {"DTR+", "RTS-"}, {"RTS+"}, {"RTS-"}},
      {true, true, {"DTR-", "RTS-"}, {"DTR+", "RTS+"}, {"DTR-", "RTS-"}},
      {false, false, {"DTR+", "RTS+"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dropDtr) + std::to_string(c.dropRts));
    // With no thread running, StopLoop only sets the old runtime's ExitEvent and returns. Each
    // case therefore starts with no loop.
    StopLoop();
    rt_ = std::make_unique<ServiceRuntime>();
    SetUp();
    rt_->settings.session.DropDTRonSocketClose = c.dropDtr;
    rt_->settings.session.DropRTSonSocketClose = c.dropRts;
    std::vector<std::string> record;
    // The real device is opened by name and wrapped. The wrapper is installed directly instead of
    // calling OpenSerialPort, so ConfigureSerialPort drives the recorded modem lines.
    auto opened = platform::OpenSerialDevice("COM1");
    auto fake = std::make_unique<ModemRecordingPort>(std::move(opened.port), &record);
    // A plain pointer is kept for the mutex and switches after ownership moves to the runtime.
    ModemRecordingPort* port = fake.get();
    rt_->serialPort = std::move(fake);
    ASSERT_TRUE(ConfigureSerialPort(*rt_));
    ASSERT_TRUE(OpenListener(*rt_));
    // Copies the record under the port's mutex, since the loop thread appends to it.
    auto snapshot = [&] {
      std::lock_guard guard(port->mutex_);
      return record;
    };
    EXPECT_EQ(snapshot(), c.atStart);
    StartLoop();
    {
      Socket client = Connect();
      ASSERT_TRUE(LogHas("connected to COM1"));
      // The lines are raised before the session moves data.
      test::SendAll(client, "a");
      ASSERT_EQ(pty_.ReadFor(2000, 1), "a");
      std::vector<std::string> expected = c.atStart;
      expected.insert(expected.end(), c.inSession.begin(), c.inSession.end());
      EXPECT_EQ(snapshot(), expected);
      expected.insert(expected.end(), c.afterSession.begin(), c.afterSession.end());
      client.Close();
      // The lines drop only after the service sees the client's close, so the record is polled
      // rather than read once.
      EXPECT_TRUE(test::WaitUntil([&] { return snapshot() == expected; }));
    }
    // A stop request during a session drops the lines too.
    Socket client = Connect();
    ASSERT_TRUE(LogHas("connected to COM1"));
    test::SendAll(client, "b");
    ASSERT_EQ(pty_.ReadFor(2000, 1), "b");
    EXPECT_EQ(StopLoop(), ResultExitSignalled);
    std::vector<std::string> all = snapshot();
    // When drops are configured, the record must end with afterSession, compared from the back.
    // This shows the stop request dropped the lines before the loop returned.
    EXPECT_TRUE(c.afterSession.empty() ||
                std::equal(c.afterSession.rbegin(), c.afterSession.rend(), all.rbegin()));
    // Deleting the log keeps the next case's LogHas from matching lines left by this one.
    std::remove(rt_->settings.log.LogFilename.c_str());
  }
}

TEST_F(ServeLoopTest, FailingModemLinesAndARefusedRateAreLogged) {
  std::vector<std::string> record;
  auto opened = platform::OpenSerialDevice("COM1");
  auto fake = std::make_unique<ModemRecordingPort>(std::move(opened.port), &record);
  // Refusing the configured 9600 makes the line settings fail, so configuration reports failure.
  fake->refuseRate = 9600;
  ModemRecordingPort* port = fake.get();
  rt_->serialPort = std::move(fake);
  EXPECT_FALSE(ConfigureSerialPort(*rt_));
  EXPECT_TRUE(LogHas("Could not configure COM1\r\n"));

  port->refuseRate = 0;
  // Now the line settings pass, but each modem-line call fails with error 5.
  port->failLines = true;
  EXPECT_FALSE(ConfigureSerialPort(*rt_));
  EXPECT_TRUE(LogHas("Win32 Error #: 5 Could not set DTR high\r\n"));

  rt_->settings.session.DropDTRonSocketClose = true;
  rt_->settings.session.DropRTSonSocketClose = true;
  port->failLines = false;
  // With both drop flags on, a session raises both lines and its end lowers both, each an attempt
  // that can fail.
  ASSERT_TRUE(ConfigureSerialPort(*rt_));
  ASSERT_TRUE(OpenListener(*rt_));
  // From here the failures come only from the loop thread, at the start and end of the session.
  port->failLines = true;
  StartLoop();
  {
    Socket client = Connect();
    ASSERT_TRUE(LogHas("Win32 Error #: 5 Could not set DTR high\r\n"));
    ASSERT_TRUE(LogHas("Win32 Error #: 5 Could not set RTS high\r\n"));
  }
  // The loop goes on after the failures.
  EXPECT_TRUE(LogHas("Win32 Error #: 5 Could not release DTR high\r\n"));
  EXPECT_TRUE(LogHas("Win32 Error #: 5 Could not release RTS\r\n"));
  Socket again = Connect();
  EXPECT_TRUE(again.valid());
  StopLoop();  // before the record goes
}

TEST_F(ServeLoopTest, StoppedIsReportedOnlyOnceTheServiceHasLetGoOfEverything) {
  ASSERT_TRUE(Open());
  StartLoop();
  ASSERT_TRUE(LogHas("Waiting for connection"));
  // The loop is stopped first, so the observer set below sees only the reports Shutdown makes.
  ASSERT_EQ(StopLoop(), ResultExitSignalled);

  std::vector<uint32_t> states;
  bool listenerGone = false, portFree = false, bannerWritten = false;
  // The checks run inside the observer, so they see the state at the moment stopped is reported,
  // not after Shutdown returns.
  rt_->reportObserver = [&](const platform::ServiceStatus& status) {
    states.push_back(status.currentState);
    if (status.currentState != platform::kServiceStopped) return;
    SocketStatus refused;
    listenerGone = !platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &refused).valid();
    portFree = platform::OpenSerialDevice("COM1").status == platform::SerialOpenResult::Status::Opened;
    bannerWritten = Log().find("SHUTDOWN: Kestrovane Device Server (KVR) Ver 5.0 Build 54") != std::string::npos;
  };
  Shutdown(*rt_);
  EXPECT_EQ(states, (std::vector<uint32_t>{platform::kServiceStopPending, platform::kServiceStopped}));
  EXPECT_TRUE(listenerGone);
  EXPECT_TRUE(portFree);
  EXPECT_TRUE(bannerWritten);
}

TEST_F(ServeLoopTest, ADeviceThatGoesAwayWhileNobodyIsConnectedEndsTheService) {
  ASSERT_TRUE(Open());
  StartLoop();
  ASSERT_TRUE(LogHas("Waiting for connection"));
  pty_.CloseMaster();
  // Waiting for a result before StopLoop makes sure the loop ended by itself; otherwise ExitEvent
  // would end it with a different result.
  ASSERT_TRUE(test::WaitUntil([&] { return result_.load() != -1; }, 5000));
  EXPECT_EQ(StopLoop(), ResultSystemError);
  EXPECT_TRUE(LogHas("Win32 Error #: 5 Error reading data from COM1"));
  // No session ever started, so no connection line may be in the log.
  EXPECT_EQ(Log().find("connected to"), std::string::npos);
}

TEST_F(ServeLoopTest, AClientStreamingToAVanishedDeviceEndsTheServiceAtOnce) {
  rt_->settings.DebugMode = false;
  ASSERT_TRUE(Open());
  StartLoop();
  Socket client = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  // Nonblocking sends return at once when buffers are full, so the loop below keeps polling
  // result_ instead of blocking.
  ASSERT_TRUE(platform::SetNonBlocking(client).ok());
  std::string block(4096, 'w');
  pty_.CloseMaster();
  // The client keeps the service busy with bytes for the device all along.
  uint64_t deadline = platform::MonotonicMilliseconds() + 5000;
  // Keeps sending until the loop ends on its own or 5 s pass.
  while (result_.load() == -1 && platform::MonotonicMilliseconds() < deadline) {
    platform::Send(client, {reinterpret_cast<const uint8_t*>(block.data()), block.size()});
  }
  EXPECT_EQ(StopLoop(), ResultSystemError);
  std::string log = Log();
  size_t failures = 0;
  // Each search starts one past the last match, so every occurrence is counted. More than one
  // would mean the service went on writing after the first failure.
  for (size_t at = log.find("error writing data to COM1"); at != std::string::npos;
       at = log.find("error writing data to COM1", at + 1)) {
    ++failures;
  }
  EXPECT_LE(failures, 1u) << log.substr(0, 2000);
}

// A device still answering when nobody is connected: all of it is dropped,
// and the next client gets only what the device sends during its session.
TEST_F(ServeLoopTest, BytesTheDeviceSentBeforeAClientConnectedNeverReachIt) {
  rt_->settings.DebugMode = false;
  ASSERT_TRUE(Open());
  StartLoop();
  ASSERT_TRUE(test::WaitUntil([&] { return rt_->ListenerClosed == false; }));
  std::string stale(65536, 's');
  std::atomic<bool> written{false};
  // written turns true only once Write has returned, after all 65536 bytes have left for the
  // service.
  std::thread device([&] {
    pty_.Write(stale);
    written = true;
  });
  // Far more than the terminal holds: it goes only because it is read.
  EXPECT_TRUE(test::WaitUntil([&] { return written.load(); }, 3000));
  Socket client = Connect();
  ASSERT_TRUE(LogHas("connected to COM1"));
  device.join();
  pty_.Write("fresh");
  EXPECT_EQ(test::ReceiveFor(client, 1500), "fresh");
}

TEST_F(ServeLoopTest, AClientThatClosesItsSendingSideStillGetsTheAnswer) {
  ASSERT_TRUE(Open());
  StartLoop();
  Socket client = Connect();
  ASSERT_TRUE(LogHas("127.0.0.1 connected to COM1"));
  test::SendAll(client, "cmd\r");
  // Shutting down only the sending side tells the service the client has no more to send, while
  // its receiving side stays open.
  ASSERT_EQ(shutdown(static_cast<int>(client.native()), SHUT_WR), 0);
  EXPECT_EQ(pty_.ReadFor(2000, 4), "cmd\r");
  // The device takes its time to answer, in two parts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pty_.Write("answer ");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pty_.Write("done\r\n");
  // 13 bytes: seven from the first part and six from the second, both reaching a client that has
  // half-closed.
  EXPECT_EQ(test::ReceiveFor(client, 3000, 13), "answer done\r\n");
  // Once the device has been quiet for a second the session ends as a close does.
  EXPECT_TRUE(test::ClosedByPeer(client, 3000));
  EXPECT_TRUE(LogHas("127.0.0.1 closed session"));
}

TEST_F(ServeLoopTest, ALingeringSessionGivesWayToTheNextClientAtOnce) {
  ASSERT_TRUE(Open());
  StartLoop();
  Socket first = Connect();
  ASSERT_TRUE(LogHas("127.0.0.1 connected to COM1"));
  // Half-closed as in the previous test, so only device silence would end this session.
  ASSERT_EQ(shutdown(static_cast<int>(first.native()), SHUT_WR), 0);
  // The device keeps talking, so the first session would linger on.
  std::atomic<bool> talking{true};
  std::thread device([&] {
    while (talking) {
      pty_.Write("tick");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The first tick arriving shows the session is alive and lingering.
  ASSERT_EQ(test::ReceiveFor(first, 2000, 4), "tick");
  uint64_t start = platform::MonotonicMilliseconds();
  SocketStatus status;
  // One attempt, not Connect's retries: the listener must already take this client while the first
  // session lingers.
  Socket second = platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
  ASSERT_TRUE(second.valid()) << status.error;
  test::SendAll(second, "x");
  EXPECT_EQ(pty_.ReadFor(2000, 1), "x");
  // The whole hand-over, from connecting to the byte at the device, must take under 500 ms.
  EXPECT_LT(platform::MonotonicMilliseconds() - start, 500u);
  talking = false;
  device.join();
  std::string log = Log();
  // The second connection line is searched from the close onward. The first session's own
  // connection line, earlier in the log, cannot satisfy the check.
  size_t closed = log.find("127.0.0.1 closed session");
  ASSERT_NE(closed, std::string::npos);
  EXPECT_NE(log.find("127.0.0.1 connected to COM1", closed), std::string::npos);
}

TEST_F(ServeLoopTest, IPv6ClientsAreServedAndLoggedInTheirShortForm) {
  ASSERT_TRUE(Open());
  StartLoop();
  SocketStatus status;
  Socket client;
  // Refusals are retried because the listener may not be up yet. Any other failure stops the
  // retries at once.
  test::WaitUntil([&] {
    client = platform::ConnectTcp("::1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
    return client.valid() || status.failure != platform::SocketFailure::ConnectionRefused;
  });
  // Anything but a refusal means the machine has no IPv6 loopback.
  if (!client.valid() && status.failure != platform::SocketFailure::ConnectionRefused) {
    GTEST_SKIP() << "no IPv6 loopback here: " << status.error;
  }
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(LogHas("::1 connected to COM1"));
  test::SendAll(client, "six");
  EXPECT_EQ(pty_.ReadFor(2000, 3), "six");
}

// Stop and interrogate controls from another thread at any moment: a stop
// is taken once, nothing is reported after stopped, and the handler never
// touches a runtime that is gone (ThreadSanitizer watches this test).
TEST_F(ServeLoopTest, ControlsAtAnyMomentNeverFollowTheStoppedReport) {
  // Twenty rounds to vary how the controls interleave with the loop.
  for (int round = 0; round < 20; ++round) {
    if (round > 0) {
      rt_ = std::make_unique<ServiceRuntime>();
      SetUp();
    }
    std::mutex mutex;
    std::vector<platform::ServiceStatus> reports;
    // Reports come from the controller threads and the loop thread, so the list is locked.
    rt_->reportObserver = [&](const platform::ServiceStatus& s) {
      std::lock_guard guard(mutex);
      reports.push_back(s);
    };
    ASSERT_TRUE(Open());
    // The service is reported running before any control arrives, so the checks below can tell
    // running from stopping.
    ReportServiceStatus(*rt_, platform::kServiceRunning, 0, 0, 0);
    AttachControlHandler(rt_.get());
    // Started directly rather than by StartLoop, so Shutdown and detaching the handler happen on
    // this thread once the loop returns. The handler is detached before the next round replaces
    // the runtime.
    loop_ = std::thread([this] {
      result_ = ServeLoop(*rt_);
      Shutdown(*rt_);
      AttachControlHandler(nullptr);
    });
    std::vector<std::thread> controllers;
    for (int t = 0; t < 3; ++t) {
      // Thread 0 interrogates while threads 1 and 2 both stop, 50 times each, so stops arrive both
      // alone and together with interrogations.
      controllers.emplace_back([t] {
        for (int i = 0; i < 50; ++i) {
          ServiceControlHandler(t == 0 ? platform::kControlInterrogate : platform::kControlStop);
          std::this_thread::yield();
        }
      });
    }
    for (auto& c : controllers) c.join();
    loop_.join();
    ASSERT_EQ(result_.load(), ResultExitSignalled);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().currentState, platform::kServiceStopped) << "round " << round;
    // Once stopping, an interrogation hears stopping, never running.
    auto firstStop = std::find_if(reports.begin(), reports.end(), [](const platform::ServiceStatus& r) {
      return r.currentState == platform::kServiceStopPending;
    });
    EXPECT_TRUE(std::none_of(firstStop, reports.end(), [](const platform::ServiceStatus& r) {
      return r.currentState == platform::kServiceRunning;
    })) << "round " << round;
    // Reset so the next round's loop starts from -1.
    result_ = -1;
  }
}

// True when the service closed the connection in an orderly way within the time.
bool ServiceClosed(Socket& client, uint32_t ms) {
  std::array items{client.readable()};
  // Returns false on timeout. The wait ends as soon as the socket is readable.
  if (platform::WaitAny(items, ms).status != platform::WaitResult::Status::Signalled) return false;
  std::array<uint8_t, 16> buffer{};
  platform::TransferResult r = platform::Receive(client, buffer);
  // Readable with data, or a failed receive such as a reset, counts as not closed by the service.
  return r.ok() && r.peerClosed;
}

// Sessions whose connect-time limit expires about when they end, and stop
// requests at any moment: a stop request is never lost, and no timer of a
// finished session ends a later one early.
TEST_F(ServeLoopTest, StopRequestsAreNeverLostAndTimersNeverOutliveTheirSession) {
  std::mt19937 random(2024);
  // A 20 ms MaxConnectTime, so sessions end around the random hold times below.
  constexpr uint32_t kLimit = 20;
  for (int round = 0; round < 25; ++round) {
    if (round > 0) {
      rt_ = std::make_unique<ServiceRuntime>();
      SetUp();
    }
    rt_->settings.DebugMode = false;
    rt_->settings.session.MaxConnectTime = kLimit;
    ASSERT_TRUE(Open());
    StartLoop();
    // Four to nine sessions per round.
    int sessions = 4 + static_cast<int>(random() % 6);
    for (int i = 0; i < sessions; ++i) {
      // Taken before the connection, so surely before the service accepts it.
      uint64_t connected = 0;
      Socket client;
      ASSERT_TRUE(test::WaitUntil([&] {
        SocketStatus status;
        connected = platform::MonotonicMilliseconds();
        client = platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
        return client.valid();
      }));
      // End the session around the moment its timer expires. Only an
      // orderly close is the service's: a reset means the connection was
      // still queued when the listener closed for the session before.
      uint32_t hold = static_cast<uint32_t>(random() % (2 * kLimit));
      if (ServiceClosed(client, hold)) {
        // Under 20 ms here would mean the session ended before its own limit.
        EXPECT_GE(platform::MonotonicMilliseconds() - connected, kLimit) << "round " << round << " session " << i;
      }
    }
    // The stop request comes while the service ends a session or waits.
    std::thread stopper([&, delay = random() % 3] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      rt_->ExitEvent.Set();
    });
    SocketStatus status;
    Socket last = platform::ConnectTcp("127.0.0.1", static_cast<uint16_t>(rt_->settings.session.TCPPort), &status);
    last.Close();
    stopper.join();
    // The loop must end on the ExitEvent alone within 5 s. StopLoop below sets it again and would
    // hide a lost request.
    ASSERT_TRUE(test::WaitUntil([&] { return result_.load() != -1; }, 5000)) << "stop lost in round " << round;
    EXPECT_EQ(StopLoop(), ResultExitSignalled);
    result_ = -1;
    // Shutdown releases the port and listener before the next round's SetUp and Open.
    Shutdown(*rt_);
  }
}

}  // namespace
}  // namespace kvr::service
