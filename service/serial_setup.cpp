/*
 * Opens the instance's serial port and prepares it for the service. OpenSerialPort opens the
 * device named by COMPort, hands ownership to the runtime and goes on to ConfigureSerialPort,
 * which sets buffers, line format, time-outs and the idle DTR/RTS levels from the startup
 * settings. DiscardPortInput relies on the zero-wait read time-outs set there to drain the port
 * between clients. A failing step logs its reason and returns false.
 */
#include "service/serial_setup.h"

#include <array>

#include "service/service_log.h"

namespace kvr::service {

using platform::LineSettings;
using platform::ModemLine;
using platform::SerialOpenResult;

// Names are compared exactly as written, so "oddparity" in lower case gives no parity.
uint8_t ParityCode(const std::string& name) {
  if (name == "ODDPARITY") return platform::kParityOdd;
  if (name == "EVENPARITY") return platform::kParityEven;
  if (name == "MARKPARITY") return platform::kParityMark;
  if (name == "SPACEPARITY") return platform::kParitySpace;
  return platform::kParityNone;
}

uint8_t StopBitsCode(const std::string& name) {
  if (name == "ONE5STOPBITS") return platform::kStopBitsOnePointFive;
  if (name == "TWOSTOPBITS") return platform::kStopBitsTwo;
  return platform::kStopBitsOne;
}

bool OpenSerialPort(ServiceRuntime& rt) {
  const char* port = rt.settings.port.COMPort.c_str();
  SerialOpenResult opened = platform::OpenSerialDevice(rt.settings.port.COMPort);
  if (opened.status != SerialOpenResult::Status::Opened) {
    // A port that cannot be opened ends the start-up, so stop pending is reported before the
    // reason is logged.
    ReportServiceStatus(rt, platform::kServiceStopPending, 0, 0, 500);
    switch (opened.status) {
      case SerialOpenResult::Status::InUse: WriteLog(Format("%s is in use", port), rt.settings.log); break;
      case SerialOpenResult::Status::NotFound: WriteLog(Format("%s does not exist", port), rt.settings.log); break;
      default: WriteLog(Format("Win32 Error #: %d %s could not be opened", opened.error, port), rt.settings.log); break;
    }
    return false;
  }
  // From here on, ConfigureSerialPort and every session reach the device through rt.serialPort.
  rt.serialPort = std::move(opened.port);
  return ConfigureSerialPort(rt);
}

bool DiscardPortInput(ServiceRuntime& rt) {
  std::array<uint8_t, 256> discard{};
  for (;;) {
    platform::SerialTransfer got = rt.serialPort->Read(discard);
    if (got.status == platform::SerialTransfer::Status::Failed) {
      WriteLog(Format("Win32 Error #: %d Error reading data from %s", got.error, rt.settings.port.COMPort.c_str()),
               rt.settings.log);
      return false;
    }
    // Any bytes read mean there may be more, so the loop reads again. An empty or would-block read
    // ends the drain, because reads return at once with what has arrived.
    if (got.status != platform::SerialTransfer::Status::Done || got.bytes == 0) return true;
  }
}

bool ConfigureSerialPort(ServiceRuntime& rt) {
  platform::SerialPort& serial = *rt.serialPort;
  const char* port = rt.settings.port.COMPort.c_str();
  int error = 0;
  if (!serial.SetBufferSizes(128, 128, &error)) {
    WriteLog(Format("Could not set up buffer sizes for %s", port), rt.settings.log);
    return false;
  }
  LineSettings line;
  // The current line settings and time-outs are read first, so that every field not set below
  // keeps the device's own value.
  if (!serial.GetLineSettings(&line, &error)) {
    WriteLog(Format("Could not retrieve the comm state for %s", port), rt.settings.log);
    return false;
  }
  platform::SerialTimeouts timeouts;
  if (!serial.GetTimeouts(&timeouts, &error)) {
    WriteLog(Format("Could not retrieve timeouts for %s", port), rt.settings.log);
    return false;
  }
  line.bitRate = static_cast<uint32_t>(rt.settings.port.COMPortBitRate);
  // Only the low byte is kept: 8 stays 8, and 264 also gives 8.
  line.dataBits = static_cast<uint8_t>(rt.settings.port.COMPortDataBits & 0xFF);
  line.stopBits = StopBitsCode(rt.settings.port.COMPortStopBits);
  line.parity = ParityCode(rt.settings.port.COMPortParity);
  line.parityCheck = line.parity != platform::kParityNone;
  line.binary = true;
  // All hardware and XON/XOFF flow control is off, so DTR and RTS change only when this file or
  // the serve loop sets them.
  line.ctsFlow = false;
  line.dsrFlow = false;
  line.dsrSensitivity = false;
  line.xonXoffOutput = false;
  line.xonXoffInput = false;
  line.replaceParityErrors = false;
  line.abortOnError = false;
  if (!serial.SetLineSettings(line, &error)) {
    WriteLog(Format("Could not configure %s", port), rt.settings.log);
    return false;
  }
  // Reads return at once with what has arrived; writes have no time limit.
  timeouts = {0xFFFFFFFFu, 0, 0, 0, 0};
  if (!serial.SetTimeouts(timeouts, &error)) {
    WriteLog(Format("Could not set up comm timeouts for %s", port), rt.settings.log);
    return false;
  }
  bool dropDtr = rt.settings.session.DropDTRonSocketClose;
  // This is the idle level. With DropDTRonSocketClose the line is held low until a client is
  // accepted; otherwise it is raised now and stays high.
  if (!serial.SetModemLine(ModemLine::Dtr, !dropDtr, &error)) {
    WriteLog(Format(dropDtr ? "Win32 Error #: %d Could not release DTR" : "Win32 Error #: %d Could not set DTR high",
                    error),
             rt.settings.log);
    return false;
  }
  bool dropRts = rt.settings.session.DropRTSonSocketClose;
  if (!serial.SetModemLine(ModemLine::Rts, !dropRts, &error)) {
    WriteLog(Format(dropRts ? "Win32 Error #: %d Could not release RTS" : "Win32 Error #: %d Could not set RTS", error),
             rt.settings.log);
    return false;
  }
  WriteDebugLog(rt.settings, "Serial port initialized");
  return true;
}

}  // namespace kvr::service
