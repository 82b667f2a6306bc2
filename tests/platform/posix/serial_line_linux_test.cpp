// The mapping from line settings to a terminal's flags, for every framing.
// Pseudo-terminals ignore framing, so only the mapping itself can show a
// parity or stop-bit slip.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <optional>

#include "platform/posix/serial_line.h"

namespace kvr::platform::posix {
namespace {

struct Framing {
  uint8_t dataBits;
  uint8_t parity;
  uint8_t stopBits;
};

// The flags a framing must give, or none where the platform refuses it.
constexpr tcflag_t kFramingFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

std::optional<tcflag_t> Expected(const Framing& f) {
  if (f.dataBits < 5 || f.dataBits > 8 || f.parity > kParitySpace || f.stopBits > kStopBitsTwo) return {};
  // One and a half stop bits exist only with five data bits, where Linux
  // gives them for CSTOPB; two stop bits with five data bits cannot be had.
  if ((f.stopBits == kStopBitsOnePointFive) != (f.dataBits == 5 && f.stopBits != kStopBitsOne)) return {};
  static constexpr tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  static constexpr tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | CMSPAR | PARODD, PARENB | CMSPAR};
  return kSize[f.dataBits - 5] | kParity[f.parity] | (f.stopBits == kStopBitsOne ? 0 : CSTOPB);
}

TEST(LineSettingsMapping, EveryParityDataBitsAndStopBitsValueSetsItsOwnFlags) {
  for (uint8_t dataBits = 4; dataBits <= 9; ++dataBits) {
    for (uint8_t parity = 0; parity <= 5; ++parity) {
      for (uint8_t stopBits = 0; stopBits <= 3; ++stopBits) {
        Framing f{dataBits, parity, stopBits};
        SCOPED_TRACE(testing::Message() << "data " << int(dataBits) << " parity " << int(parity) << " stop "
                                        << int(stopBits));
        LineSettings s;
        s.bitRate = 9600;
        s.dataBits = dataBits;
        s.parity = parity;
        s.stopBits = stopBits;
        // Every flag set beforehand: the mapping must clear what it does not want.
        termios2 t{};
        t.c_cflag = t.c_iflag = t.c_oflag = t.c_lflag = ~tcflag_t{0};
        int error = 0;
        bool applied = ApplyLineSettings(s, &t, &error);
        std::optional<tcflag_t> want = Expected(f);
        ASSERT_EQ(applied, want.has_value());
        if (!applied) {
          EXPECT_NE(error, 0);
          continue;
        }
        EXPECT_EQ(t.c_cflag & kFramingFlags, *want);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t{CLOCAL | CREAD});
        EXPECT_EQ(t.c_ospeed, 9600u);
        EXPECT_EQ(t.c_ispeed, 9600u);
        EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF | ICRNL | ISTRIP | PARMRK), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
      }
    }
  }
}

TEST(LineSettingsMapping, FlowControlAndParityReplacementHaveTheirFlags) {
  LineSettings s;
  s.bitRate = 115200;
  s.parity = kParityEven;
  s.parityCheck = true;
  s.replaceParityErrors = true;
  s.ctsFlow = true;
  s.xonXoffOutput = true;
  s.xonXoffInput = true;
  termios2 t{};
  int error = 0;
  ASSERT_TRUE(ApplyLineSettings(s, &t, &error));
  EXPECT_EQ(t.c_iflag & (INPCK | IXON | IXOFF), tcflag_t{INPCK | IXON | IXOFF});
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);

  // What Linux lacks is refused.
  for (auto change : {+[](LineSettings& l) { l.binary = false; }, +[](LineSettings& l) { l.dsrFlow = true; },
                      +[](LineSettings& l) { l.dsrSensitivity = true; },
                      +[](LineSettings& l) { l.abortOnError = true; }, +[](LineSettings& l) { l.bitRate = 0; }}) {
    LineSettings refused = s;
    change(refused);
    EXPECT_FALSE(ApplyLineSettings(refused, &t, &error));
  }
}

}  // namespace
}  // namespace kvr::platform::posix
