// The service's settings records, result codes and process-wide state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/serial_port.h"
#include "platform/service_control.h"
#include "platform/socket.h"
#include "platform/wait.h"

namespace kvr::service {

inline constexpr const char* kVersionText = "5.0 Build 54";
inline constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

struct SessionSettings {
  int32_t TCPPort = 6100;  // its low 16 bits are the port
  bool DropDTRonSocketClose = false;
  bool DropRTSonSocketClose = false;
  uint32_t MaxConnectTime = kNoLimit;  // milliseconds
  uint32_t IdleTimeout = kNoLimit;     // milliseconds
};

struct PortSettings {
  std::string COMPort = "Com1";  // at most 11 characters
  int32_t COMPortBitRate = 1200;
  int32_t COMPortDataBits = 8;  // low 8 bits used
  std::string COMPortParity = "NOPARITY";
  std::string COMPortStopBits = "ONESTOPBIT";
};

struct LogSettings {
  std::string LogFilename = "./kvr.log";  // relative to the instance folder
};

enum Result : int {
  ResultClientAccepted = 0,
  ResultExitSignalled = 1,
  ResultSocketError = 2,
  ResultSessionEnded = 3,
  ResultSystemError = 5,
};

// What the startup file sets.
struct ServiceSettings {
  SessionSettings session;
  PortSettings port;
  LogSettings log;
  bool DebugMode = true;
};

// Everything the service thread works with. One per process; tests make
// their own.
struct ServiceRuntime {
  ServiceSettings settings;

  platform::Event ExitEvent{platform::ResetMode::Manual};
  platform::Event MaxConnectEvent{platform::ResetMode::Auto};

  std::string serviceName;
  platform::StatusHandle statusHandle = 0;
  // Where status reports go when set (a test's observer); the platform otherwise.
  std::function<void(const platform::ServiceStatus&)> reportObserver;
  // The service thread and the control handler report one at a time; once
  // stopped is reported nothing follows it, and a stop is taken only once.
  std::mutex reportMutex;
  uint32_t reportedState = 0;
  bool stopTaken = false;

  std::unique_ptr<platform::SerialPort> serialPort;
  platform::Socket listener;
  bool ListenerClosed = true;
  bool socketLibraryStarted = false;
  platform::Socket client;
  std::string clientAddress;
};

// The exit code of a service that stopped because of an error; the
// service-specific code then names the cause.
inline constexpr uint32_t kServiceSpecificError = 1066;
// The service-specific code of a failed start-up (port or listener); other
// failures give the result code that ended the service.
inline constexpr uint32_t kStartupFailure = 1;

// Sends one status report: own process, stop and shutdown accepted except
// while starting. Nothing is reported after stopped.
void ReportServiceStatus(ServiceRuntime& rt, uint32_t state, uint32_t exitCode, uint32_t checkPoint,
                         uint32_t waitHint, uint32_t serviceSpecificExitCode = 0);

}  // namespace kvr::service
