// Opening and preparing the instance's serial port for the life of the process.
#pragma once

#include "service/service_settings.h"

namespace kvr::service {

// Opens COMPort and prepares it (ConfigureSerialPort); true when it is ready.
// Every failing step has logged its one line.
bool OpenSerialPort(ServiceRuntime& rt);

// The steps after opening: buffers, line settings, time-outs, and the idle
// state of DTR and RTS.
bool ConfigureSerialPort(ServiceRuntime& rt);

// Reads and drops whatever waits in the port, so that no client is handed
// bytes that were not its own. False, with the read error logged, when the
// device failed or went away.
bool DiscardPortInput(ServiceRuntime& rt);

// Parity and stop-bit codes for the names the startup file allows; any
// other text gives no parity and one stop bit.
uint8_t ParityCode(const std::string& name);
uint8_t StopBitsCode(const std::string& name);

}  // namespace kvr::service
