// One session: bytes from the client to the serial device and back, seen
// in chunks of at most 64 bytes, until something ends it.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "service/service_settings.h"

namespace kvr::service {

inline constexpr size_t kChunkSize = 64;

// Runs the session of the accepted client (rt.client) over the serial port.
// Never closes the client socket or the port. After the client's close the
// session passes the device's last bytes back until the device is quiet or
// the next client knocks, with the listener open again for it; a client's
// own failure ends only its session.
Result RunSession(ServiceRuntime& rt);

// A block of received bytes as the chunks that successive reads of at most
// 64 bytes would have given: 64-byte chunks and a shorter last one.
std::vector<std::span<const uint8_t>> CutIntoChunks(std::span<const uint8_t> block);

// Whether a chunk is the close command "QVLT=0" (read as text, up to a zero byte).
bool IsCloseCommand(std::span<const uint8_t> chunk);

// The debug line that opens a session, from the port's current settings:
// "Bit Rate = 9600 Data Bits = 8 Parity = None Stop Bits = 1".
std::string PortSettingsLine(const platform::LineSettings& line);

}  // namespace kvr::service
