// Serial ports as every twin must handle them, on a device that can be had:
// the port KVR_ECHO_PORT names (COMn) is an echo device set up by
// tests/contract/with_echo_port.py, which runs these tests; without it they
// are skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial_port.h"
#include "platform/wait.h"

namespace kvr::platform {
namespace {

class SerialContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("KVR_ECHO_PORT");
    if (!name || !*name) GTEST_SKIP() << "no echo port (run through tests/contract/with_echo_port.py)";
    SerialOpenResult opened = OpenSerialDevice(name);
    ASSERT_EQ(opened.status, SerialOpenResult::Status::Opened) << opened.error;
    port_ = std::move(opened.port);
    // Raw bytes at 9600 8N1, whatever the device was left with.
    int error = 0;
    LineSettings line;
    ASSERT_TRUE(port_->GetLineSettings(&line, &error)) << error;
    line.bitRate = 9600;
    line.dataBits = 8;
    line.parity = kParityNone;
    line.stopBits = kStopBitsOne;
    line.binary = true;
    ASSERT_TRUE(port_->SetLineSettings(line, &error)) << error;
  }

  // Sends the bytes and takes what comes back, both at once (the device
  // stops taking bytes while its answers are not read).
  std::vector<uint8_t> Exchange(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> got;
    std::array<uint8_t, 4096> buffer{};
    size_t sent = 0;
    while (got.size() < data.size()) {
      if (sent < data.size()) {
        const size_t chunk = std::min<size_t>(4096, data.size() - sent);
        SerialTransfer put = port_->Write(std::span<const uint8_t>(data).subspan(sent, chunk));
        if (put.status == SerialTransfer::Status::Failed) break;
        if (put.status == SerialTransfer::Status::Done) sent += put.bytes;
      }
      std::array items{port_->readable(), port_->writable()};
      const size_t watched = sent < data.size() ? 2 : 1;
      WaitResult woke = WaitAny(std::span(items).first(watched), 5000);
      if (woke.status != WaitResult::Status::Signalled) break;
      if (woke.index != 0) continue;
      SerialTransfer read = port_->Read(buffer);
      if (read.status == SerialTransfer::Status::Failed) break;
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.bytes));
    }
    return got;
  }

  std::unique_ptr<SerialPort> port_;
};

TEST_F(SerialContractTest, SettingsAreTakenAndReadBack) {
  int error = 0;
  LineSettings line;
  ASSERT_TRUE(port_->GetLineSettings(&line, &error)) << error;
  line.bitRate = 9600;
  line.dataBits = 7;
  line.parity = kParityEven;
  line.stopBits = kStopBitsTwo;
  ASSERT_TRUE(port_->SetLineSettings(line, &error)) << error;
  // A pseudo-terminal keeps no framing of its own, so only the rate is
  // read back here; the framing's mapping has its twin's own tests.
  LineSettings back;
  ASSERT_TRUE(port_->GetLineSettings(&back, &error)) << error;
  EXPECT_EQ(back.bitRate, 9600u);
  line.dataBits = 8;
  line.parity = kParityNone;
  line.stopBits = kStopBitsOne;
  ASSERT_TRUE(port_->SetLineSettings(line, &error)) << error;

  // Reads that return at once with what is there.
  SerialTimeouts quick{0xFFFFFFFFu, 0, 0, 0, 0};
  ASSERT_TRUE(port_->SetTimeouts(quick, &error)) << error;
  SerialTimeouts timeouts;
  ASSERT_TRUE(port_->GetTimeouts(&timeouts, &error)) << error;
  EXPECT_EQ(timeouts.readInterval, 0xFFFFFFFFu);
  EXPECT_EQ(timeouts.readTotalConstant, 0u);
  // A device without modem-control lines has nothing to drive.
  EXPECT_TRUE(port_->SetModemLine(ModemLine::Dtr, true, &error)) << error;
  EXPECT_TRUE(port_->SetModemLine(ModemLine::Rts, false, &error)) << error;
}

TEST_F(SerialContractTest, BytesGoOutAndComeBackAndAReadWithNothingThereReturnsAtOnce) {
  int error = 0;
  ASSERT_TRUE(port_->SetTimeouts({0xFFFFFFFFu, 0, 0, 0, 0}, &error)) << error;
  std::array<uint8_t, 64> buffer{};
  std::array items{port_->readable()};
  // Nothing there: no wake, and a read gives nothing at once.
  EXPECT_EQ(WaitAny(items, 200).status, WaitResult::Status::TimedOut);
  SerialTransfer nothing = port_->Read(buffer);
  EXPECT_EQ(nothing.status, SerialTransfer::Status::Done);
  EXPECT_EQ(nothing.bytes, 0u);

  const std::vector<uint8_t> one{'x'};
  EXPECT_EQ(Exchange(one), one);

  std::vector<uint8_t> bulk(64 * 1024);
  for (size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<uint8_t>(i * 7 + i / 256);
  EXPECT_EQ(Exchange(bulk), bulk);
}

}  // namespace
}  // namespace kvr::platform
