// Serial ports by COM name, and the map from COM names to devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wait.h"

namespace kvr::platform {

// Parity and stop-bit codes as the line settings carry them.
inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;
inline constexpr uint8_t kStopBitsOne = 0;
inline constexpr uint8_t kStopBitsOnePointFive = 1;
inline constexpr uint8_t kStopBitsTwo = 2;

// The line settings of a port: rate and framing, plus the flow-control and
// error-handling switches a caller may change. Read, change, write back.
struct LineSettings {
  uint32_t bitRate = 0;
  uint8_t dataBits = 8;
  uint8_t parity = kParityNone;
  bool parityCheck = false;  // check incoming parity
  uint8_t stopBits = kStopBitsOne;
  bool binary = true;           // raw bytes, no line discipline
  bool ctsFlow = false;         // hold output while CTS is low
  bool dsrFlow = false;         // hold output while DSR is low
  bool dsrSensitivity = false;  // drop input while DSR is low
  bool xonXoffOutput = false;
  bool xonXoffInput = false;
  bool replaceParityErrors = false;
  bool abortOnError = false;
};

// Read and write time-outs in milliseconds. A read interval of 0xFFFFFFFF with
// both read totals 0 makes reads return at once with what has arrived.
struct SerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};

enum class ModemLine : uint8_t { Dtr, Rts };

// Result of a non-blocking read or write.
struct SerialTransfer {
  enum class Status : uint8_t { Done, WouldBlock, Failed };
  Status status = Status::Done;
  size_t bytes = 0;
  int error = 0;  // OS error number, with Failed (EIO when a device went away)
  bool deviceGone = false;  // with Failed: the device hung up or was removed
};

// An open serial port. The real ports come from OpenSerialDevice; tests may
// stand in their own where a real device cannot show a behaviour.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // Driver buffer sizes; where the OS has none to set this succeeds.
  virtual bool SetBufferSizes(uint32_t input, uint32_t output, int* error) = 0;
  virtual bool GetLineSettings(LineSettings* settings, int* error) = 0;
  // Fails for values the driver does not take.
  virtual bool SetLineSettings(const LineSettings& settings, int* error) = 0;
  virtual bool GetTimeouts(SerialTimeouts* timeouts, int* error) = 0;
  virtual bool SetTimeouts(const SerialTimeouts& timeouts, int* error) = 0;
  // Raises or drops a modem-control line at once. A device without such
  // lines has nothing to drive and succeeds.
  virtual bool SetModemLine(ModemLine line, bool raised, int* error) = 0;
  virtual SerialTransfer Read(std::span<uint8_t> buffer) = 0;
  virtual SerialTransfer Write(std::span<const uint8_t> data) = 0;
  // Received-data and room-to-write notifications for WaitAny. A port that
  // failed or hung up counts as readable.
  virtual Waitable readable() const = 0;
  virtual Waitable writable() const = 0;
};

struct SerialOpenResult {
  enum class Status : uint8_t { Opened, NotFound, InUse, Other };
  Status status = Status::Other;
  int error = 0;  // OS error number, with Other
  std::unique_ptr<SerialPort> port;
};

// "COM<n>" for a port name in any letter case, with or without the "\\.\"
// device prefix; nothing when the text is no port name.
std::optional<std::string> CanonicalPortName(std::string_view name);
// The number of a port name in its canonical form ("COM7" gives 7).
std::optional<unsigned> PortNumber(std::string_view name);

// Opens a port by its name for exclusive, non-blocking use: InUse when
// another program uses the device, whether or not it took a lock.
SerialOpenResult OpenSerialDevice(std::string_view name);

enum class PortPresence : uint8_t { Present, Busy, Absent };

// Whether a port name can be opened now, is there but held, or is absent.
PortPresence ProbeSerialPort(std::string_view name);

// The port map: which device each COM name stands for.
struct PortMapEntry {
  std::string name;    // "COM<n>"
  std::string device;  // the device the name points at
};

struct PortMapStatus {
  // NotATerminal also for the pseudo-terminal multiplexer, every open of
  // which makes a new terminal.
  enum class Status : uint8_t { Ok, BadName, NoSuchDevice, NotATerminal, NotMapped, Failed };
  Status status = Status::Ok;
  int error = 0;
  bool ok() const { return status == Status::Ok; }
};

PortMapStatus MapPort(std::string_view name, const std::string& device);
PortMapStatus UnmapPort(std::string_view name);
std::vector<PortMapEntry> ListPortMap();  // in ascending port number

}  // namespace kvr::platform
