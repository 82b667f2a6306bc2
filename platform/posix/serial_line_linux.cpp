#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "platform/posix/serial_line.h"

namespace kvr::platform::posix {

namespace {

constexpr uint32_t kImmediate = 0xFFFFFFFFu;

bool GetTermios(int fd, termios2* t, int* error) {
  if (ioctl(fd, TCGETS2, t) == 0) return true;
  *error = errno;
  return false;
}

bool Refuse(int* error) {
  *error = EINVAL;
  return false;
}

tcflag_t DataBitsFlag(uint8_t bits) {
  switch (bits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

uint8_t DataBitsOf(tcflag_t cflag) {
  switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
  }
}

// A UART copes with a few percent between the rate asked for and the one a
// divisor gives; further off, the driver did not really take the rate.
bool RateClose(uint32_t asked, uint32_t got) {
  uint64_t diff = asked > got ? asked - got : got - asked;
  return diff * 50 <= asked;
}

}  // namespace

bool ReadLineSettings(int fd, LineSettings* s, int* error) {
  termios2 t{};
  if (!GetTermios(fd, &t, error)) return false;
  s->bitRate = t.c_ospeed;
  s->dataBits = DataBitsOf(t.c_cflag);
  if (!(t.c_cflag & PARENB)) {
    s->parity = kParityNone;
  } else if (t.c_cflag & CMSPAR) {
    s->parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
  } else {
    s->parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
  }
  s->parityCheck = (t.c_cflag & PARENB) != 0;
  // Linux sends one and a half stop bits where two are asked for with five data bits.
  if (!(t.c_cflag & CSTOPB)) {
    s->stopBits = kStopBitsOne;
  } else {
    s->stopBits = s->dataBits == 5 ? kStopBitsOnePointFive : kStopBitsTwo;
  }
  s->binary = !(t.c_lflag & ICANON);
  s->ctsFlow = (t.c_cflag & CRTSCTS) != 0;
  s->dsrFlow = false;
  s->dsrSensitivity = false;
  s->xonXoffOutput = (t.c_iflag & IXON) != 0;
  s->xonXoffInput = (t.c_iflag & IXOFF) != 0;
  s->replaceParityErrors = (t.c_iflag & INPCK) != 0;
  s->abortOnError = false;
  return true;
}

bool ApplyLineSettings(const LineSettings& s, termios2* t, int* error) {
  // What this platform cannot do is refused, as a driver refuses it.
  if (s.bitRate == 0 || s.dataBits < 5 || s.dataBits > 8 || s.parity > kParitySpace) return Refuse(error);
  if (s.stopBits > kStopBitsTwo) return Refuse(error);
  if ((s.stopBits == kStopBitsOnePointFive) != (s.dataBits == 5 && s.stopBits != kStopBitsOne)) {
    return Refuse(error);
  }
  if (!s.binary || s.dsrFlow || s.dsrSensitivity || s.abortOnError) return Refuse(error);

  // Raw bytes both ways: no line editing, echo, signals or translation.
  t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                       IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
  t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD |
                                       (CBAUD << IBSHIFT));
  t->c_cflag |= CLOCAL | CREAD | DataBitsFlag(s.dataBits) | BOTHER | (BOTHER << IBSHIFT);
  t->c_ispeed = s.bitRate;
  t->c_ospeed = s.bitRate;
  switch (s.parity) {
    case kParityOdd: t->c_cflag |= PARENB | PARODD; break;
    case kParityEven: t->c_cflag |= PARENB; break;
    case kParityMark: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case kParitySpace: t->c_cflag |= PARENB | CMSPAR; break;
    default: break;
  }
  // Without INPCK a byte with a parity error is passed as it came; with it,
  // the byte is replaced.
  if (s.parity != kParityNone && s.parityCheck && s.replaceParityErrors) t->c_iflag |= INPCK;
  if (s.stopBits != kStopBitsOne) t->c_cflag |= CSTOPB;
  if (s.ctsFlow) t->c_cflag |= CRTSCTS;
  if (s.xonXoffOutput) t->c_iflag |= IXON;
  if (s.xonXoffInput) t->c_iflag |= IXOFF;
  return true;
}

bool WriteLineSettings(int fd, const LineSettings& s, int* error) {
  termios2 t{};
  if (!GetTermios(fd, &t, error) || !ApplyLineSettings(s, &t, error)) return false;
  if (ioctl(fd, TCSETS2, &t) != 0) {
    *error = errno;
    return false;
  }
  termios2 applied{};
  if (!GetTermios(fd, &applied, error)) return false;
  // The rate is the setting drivers quietly bend; pseudo-terminals keep it
  // but force their own framing, so the framing is not checked here.
  if (!RateClose(s.bitRate, applied.c_ospeed)) return Refuse(error);
  return true;
}

bool ReadTimeouts(int fd, SerialTimeouts* timeouts, int* error) {
  termios2 t{};
  if (!GetTermios(fd, &t, error)) return false;
  *timeouts = SerialTimeouts{};
  if (t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0) {
    timeouts->readInterval = kImmediate;
  } else {
    timeouts->readInterval = t.c_cc[VTIME] * 100u;
  }
  return true;
}

bool WriteTimeouts(int fd, const SerialTimeouts& timeouts, int* error) {
  // Transfers are always non-blocking here, so only reads that return at
  // once and writes without a time limit can be had.
  bool immediate = timeouts.readInterval == kImmediate && timeouts.readTotalMultiplier == 0 &&
                   timeouts.readTotalConstant == 0;
  if (!immediate || timeouts.writeTotalMultiplier != 0 || timeouts.writeTotalConstant != 0) {
    return Refuse(error);
  }
  termios2 t{};
  if (!GetTermios(fd, &t, error)) return false;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (ioctl(fd, TCSETS2, &t) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

}  // namespace kvr::platform::posix
