// Line settings of a terminal device through termios2 (kept in a unit of
// its own: the kernel's termios2 header clashes with the C library's).
#pragma once

#include "platform/serial_port.h"

struct termios2;

namespace kvr::platform::posix {

// Stores the settings into a terminal's flags, leaving the rest of them as
// they were; refuses what the platform cannot do. Touches no device.
bool ApplyLineSettings(const LineSettings& settings, termios2* t, int* error);

bool ReadLineSettings(int fd, LineSettings* settings, int* error);
bool WriteLineSettings(int fd, const LineSettings& settings, int* error);
bool ReadTimeouts(int fd, SerialTimeouts* timeouts, int* error);
bool WriteTimeouts(int fd, const SerialTimeouts& timeouts, int* error);

}  // namespace kvr::platform::posix
