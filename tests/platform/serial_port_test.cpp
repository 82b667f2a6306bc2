/*
 * Drives the serial-port layer against a pseudo-terminal under a temporary platform root. SetUp
 * maps the name COM1 to the terminal's port side, and OpenConfigured opens it with
 * OpenSerialDevice, sets 9600 bit/s and sets the timeouts. The tests cover port-name
 * canonicalisation, byte transfer both ways, the port map's handling of names and devices, line
 * settings read back, modem-line calls and hang-up detection. Reading goes through ReadPort, which
 * waits on the port's readable item with WaitAny before it calls Read.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <unistd.h>
#include <string>

#include "platform/serial_port.h"
#include "tests/support/pty.h"

namespace kvr::platform {
namespace {

class SerialPortTest : public ::testing::Test {
 protected:
  // Every test below relies on COM1 being mapped to a working pseudo-terminal.
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    ASSERT_TRUE(MapPort("COM1", pty_.portPath()).ok());
  }

  // Returns nullptr, with the failure already recorded, when the open fails. Only the bit rate is
  // changed from what the port reports; if given, applied receives the settings that were written.
  std::unique_ptr<SerialPort> OpenConfigured(LineSettings* applied = nullptr) {
    SerialOpenResult r = OpenSerialDevice("COM1");
    EXPECT_EQ(r.status, SerialOpenResult::Status::Opened) << r.error;
    if (!r.port) return nullptr;
    int error = 0;
    LineSettings s;
    EXPECT_TRUE(r.port->GetLineSettings(&s, &error));
    s.bitRate = 9600;
    EXPECT_TRUE(r.port->SetLineSettings(s, &error)) << error;
    // With these timeouts a Read with nothing pending returns at once, as
    // AReadWithNothingThereReturnsAtOnce expects.
    SerialTimeouts t{0xFFFFFFFFu, 0, 0, 0, 0};
    EXPECT_TRUE(r.port->SetTimeouts(t, &error)) << error;
    if (applied) *applied = s;
    return std::move(r.port);
  }

  test::TempPlatformRoot root_;
  test::Pty pty_;
};

// Returns an empty string if the port does not signal within ms. Otherwise it makes one Read of up
// to 256 bytes and keeps only the t.bytes that arrived.
std::string ReadPort(SerialPort& port, uint32_t ms) {
  std::array items{port.readable()};
  if (WaitAny(items, ms).status != WaitResult::Status::Signalled) return {};
  std::array<uint8_t, 256> buffer{};
  SerialTransfer t = port.Read(buffer);
  return std::string(buffer.begin(), buffer.begin() + static_cast<long>(t.bytes));
}

// Names match without regard to case and may carry the "\\.\" device prefix. Only COM1 to COM255,
// written without a leading zero or trailing space, have a canonical form.
TEST(PortNames, MatchWithoutRegardToCaseAndTakeTheDevicePrefix) {
  struct Case {
    const char* name;
    const char* canonical;
  } cases[] = {{"COM1", "COM1"}, {"Com1", "COM1"}, {"com12", "COM12"}, {"\\\\.\\COM12", "COM12"},
               {"\\\\.\\com255", "COM255"}, {"COM256", nullptr}, {"COM0", nullptr}, {"COM01", nullptr},
               {"COM", nullptr}, {"LPT1", nullptr}, {"COM1 ", nullptr}, {"/dev/ttyS0", nullptr}};
  for (const Case& c : cases) {
    std::optional<std::string> got = CanonicalPortName(c.name);
    if (c.canonical) {
      EXPECT_EQ(got.value_or("(none)"), c.canonical) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

TEST_F(SerialPortTest, BytesPassBothWaysUnchanged) {
  auto port = OpenConfigured();
  ASSERT_TRUE(port);
  // The length is given because of the leading NUL. The bytes include XON/XOFF, CR/LF, DEL and
  // 0xff, so any translation or flow-control handling would show as a difference.
  std::string binary("\x00\x11\x13\r\n\x7f\xff\x03", 8);
  ASSERT_TRUE(pty_.Write(binary));
  std::string got;
  // The pseudo-terminal may hand the bytes over in pieces, so up to 20 waits of 500 ms gather
  // them.
  for (int i = 0; i < 20 && got.size() < binary.size(); ++i) got += ReadPort(*port, 500);
  EXPECT_EQ(got, binary);

  SerialTransfer w = port->Write({reinterpret_cast<const uint8_t*>(binary.data()), binary.size()});
  EXPECT_EQ(w.status, SerialTransfer::Status::Done);
  EXPECT_EQ(pty_.ReadFor(1000, binary.size()), binary);
}

// With nothing there, the read must neither fail nor block, and it must return zero bytes.
TEST_F(SerialPortTest, AReadWithNothingThereReturnsAtOnce) {
  auto port = OpenConfigured();
  ASSERT_TRUE(port);
  std::array<uint8_t, 16> buffer{};
  SerialTransfer t = port->Read(buffer);
  EXPECT_NE(t.status, SerialTransfer::Status::Failed);
  EXPECT_EQ(t.bytes, 0u);
}

// The probe matches names without regard to case. While one handle is held, a second open is InUse
// and the probe says Busy; once the handle is released, the port opens again.
TEST_F(SerialPortTest, OpeningTellsMappedUnmappedAndHeldApart) {
  EXPECT_EQ(OpenSerialDevice("COM2").status, SerialOpenResult::Status::NotFound);
  EXPECT_EQ(ProbeSerialPort("COM2"), PortPresence::Absent);
  EXPECT_EQ(ProbeSerialPort("com1"), PortPresence::Present);

  SerialOpenResult held = OpenSerialDevice("\\\\.\\com1");
  ASSERT_EQ(held.status, SerialOpenResult::Status::Opened);
  EXPECT_EQ(OpenSerialDevice("COM1").status, SerialOpenResult::Status::InUse);
  EXPECT_EQ(ProbeSerialPort("COM1"), PortPresence::Busy);
  held.port.reset();
  EXPECT_EQ(OpenSerialDevice("COM1").status, SerialOpenResult::Status::Opened);
}

TEST_F(SerialPortTest, TheMapTakesOnlyTerminals) {
  // A plain file and a folder are both refused as NotATerminal, and a name that is not COMn is
  // BadName.
  std::string file = root_.path() + "/../plain-file";
  std::ofstream(file) << "data";
  EXPECT_EQ(MapPort("COM3", file).status, PortMapStatus::Status::NotATerminal);
  EXPECT_EQ(MapPort("COM3", root_.path() + "/..").status, PortMapStatus::Status::NotATerminal);
  EXPECT_EQ(MapPort("LPT1", pty_.portPath()).status, PortMapStatus::Status::BadName);

  // A link put there by other means still never opens a file.
  ASSERT_EQ(symlink(file.c_str(), (root_.path() + "/ports/COM4").c_str()), 0);
  // A link placed straight into the ports folder, pointing at the plain file, is neither opened
  // nor reported present.
  EXPECT_EQ(OpenSerialDevice("COM4").status, SerialOpenResult::Status::NotFound);
  EXPECT_EQ(ProbeSerialPort("COM4"), PortPresence::Absent);

  // Two entries: COM1 and, as the only other entry in the folder, the hand-made COM4 link, which
  // the listing still shows.
  auto entries = ListPortMap();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "COM1");
  EXPECT_EQ(entries[0].device, pty_.portPath());
  // Unmapping matches without regard to case; a second unmap reports NotMapped, and the name no
  // longer opens.
  EXPECT_EQ(UnmapPort("com1").status, PortMapStatus::Status::Ok);
  EXPECT_EQ(UnmapPort("COM1").status, PortMapStatus::Status::NotMapped);
  EXPECT_EQ(OpenSerialDevice("COM1").status, SerialOpenResult::Status::NotFound);
}

// One and a half stop bits are taken only with five data bits, and two stop bits are refused with
// five data bits. Nine data bits and a bit rate of 0 are refused too.
TEST_F(SerialPortTest, LineSettingsAreSetAndReadBack) {
  auto port = OpenConfigured();
  ASSERT_TRUE(port);
  struct Case {
    uint32_t rate;
    uint8_t dataBits;
    uint8_t parity;
    uint8_t stopBits;
    bool taken;
  } cases[] = {
      {1200, 8, kParityNone, kStopBitsOne, true},     {14400, 7, kParitySpace, kStopBitsOne, true},
      {28800, 8, kParityMark, kStopBitsTwo, true},    {115200, 6, kParityOdd, kStopBitsOne, true},
      {9600, 5, kParityEven, kStopBitsOnePointFive, true}, {9600, 8, kParityNone, kStopBitsOnePointFive, false},
      {9600, 5, kParityNone, kStopBitsTwo, false},    {9600, 9, kParityNone, kStopBitsOne, false},
      {0, 8, kParityNone, kStopBitsOne, false},
  };
  for (const Case& c : cases) {
    LineSettings s;
    int error = 0;
    // Each case starts from the port's current settings, so fields the case does not set keep the
    // port's values.
    ASSERT_TRUE(port->GetLineSettings(&s, &error));
    s.bitRate = c.rate;
    s.dataBits = c.dataBits;
    s.parity = c.parity;
    // Parity checking is requested only when there is parity.
    s.parityCheck = c.parity != kParityNone;
    s.stopBits = c.stopBits;
    EXPECT_EQ(port->SetLineSettings(s, &error), c.taken) << c.rate << " " << int(c.dataBits);
    if (!c.taken) continue;
    LineSettings back;
    ASSERT_TRUE(port->GetLineSettings(&back, &error));
    // A pseudo-terminal keeps the rate and forces 8 data bits without
    // parity; the framing itself can be seen only on a real UART.
    EXPECT_EQ(back.bitRate, c.rate);
    // Flow control reads back off and binary reads back on, whatever framing was set.
    EXPECT_FALSE(back.ctsFlow);
    EXPECT_FALSE(back.xonXoffInput);
    EXPECT_FALSE(back.xonXoffOutput);
    EXPECT_TRUE(back.binary);
  }
}

// On a pseudo-terminal, raising and lowering DTR and RTS and setting buffer sizes all report
// success.
TEST_F(SerialPortTest, ModemLinesOnAPseudoTerminalSucceedAsNoOps) {
  auto port = OpenConfigured();
  ASSERT_TRUE(port);
  int error = 0;
  for (ModemLine line : {ModemLine::Dtr, ModemLine::Rts}) {
    EXPECT_TRUE(port->SetModemLine(line, true, &error));
    EXPECT_TRUE(port->SetModemLine(line, false, &error));
  }
  EXPECT_TRUE(port->SetBufferSizes(128, 128, &error));
}

TEST_F(SerialPortTest, AHungUpDeviceFailsTheReadInsteadOfLookingQuiet) {
  auto port = OpenConfigured();
  ASSERT_TRUE(port);
  // Closing the master side hangs up the port side. The port must then signal within a second, and
  // its read must fail with an error number rather than return zero bytes.
  pty_.CloseMaster();
  std::array items{port->readable()};
  ASSERT_EQ(WaitAny(items, 1000).status, WaitResult::Status::Signalled);
  std::array<uint8_t, 16> buffer{};
  SerialTransfer t = port->Read(buffer);
  EXPECT_EQ(t.status, SerialTransfer::Status::Failed);
  EXPECT_NE(t.error, 0);
}

}  // namespace
}  // namespace kvr::platform
