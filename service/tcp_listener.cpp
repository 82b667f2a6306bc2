/*
 * Keeps the listening socket in rt and waits for one client at a time. TryOpenListener starts the
 * socket library once, then creates, configures, binds and listens. Only after every step succeeds
 * does it store the socket and clear ListenerClosed. OpenListener adds a stop-pending report and
 * one log line on failure. WaitForClient reopens the listener whenever ListenerClosed is set,
 * waits on the exit event, the listener and the serial port, and closes the listener as soon as a
 * client is accepted, so the next wait reopens it.
 */
#include "service/tcp_listener.h"

#include <array>

#include "service/serial_setup.h"
#include "service/service_log.h"

namespace kvr::service {

using platform::SocketFailure;
using platform::SocketStatus;

namespace {

// A client that vanished without closing (cable pulled, host crashed) is
// found out within about a minute: 30 s of silence, then 3 probes 10 s apart.
constexpr int kKeepAliveIdleSeconds = 30;
constexpr int kKeepAliveIntervalSeconds = 10;
constexpr int kKeepAliveProbes = 3;

}  // namespace

bool TryOpenListener(ServiceRuntime& rt, std::string* failure) {
  // rt.socketLibraryStarted is set only after a successful start with version 2.0, so a failed
  // attempt is retried on the next call.
  if (!rt.socketLibraryStarted) {
    int major = 0, minor = 0;
    SocketStatus started = platform::StartSocketLibrary(&major, &minor);
    if (!started.ok()) {
      platform::StopSocketLibrary();
      *failure = "Winsock cannot be started.  Please check network settings.";
      return false;
    }
    if (major != 2 || minor != 0) {
      platform::StopSocketLibrary();
      *failure = "WinSock 2.0 is not available";
      return false;
    }
    rt.socketLibraryStarted = true;
  }
  SocketStatus status;
  platform::Socket socket = platform::CreateTcpSocket(&status);
  if (!status.ok()) {
    *failure = Format("Winsock Error #: %d Local socket could not be created", status.error);
    return false;
  }
  status = platform::SetNonBlocking(socket);
  if (!status.ok()) {
    *failure = Format("Winsock Error #: %d Local socket could not be configured", status.error);
    return false;
  }
  // TCPPort is masked to 16 bits; a valid TCPPort setting is already limited to 1..65535 by the
  // startup file reader.
  status = platform::BindAllAddresses(socket, static_cast<uint16_t>(rt.settings.session.TCPPort & 0xFFFF));
  if (!status.ok()) {
    *failure = status.failure == SocketFailure::AddressInUse
                   ? Format("TCP Port number, %d, already used", rt.settings.session.TCPPort)
                   : Format("Winsock Error #: %d Error binding socket", status.error);
    return false;
  }
  // An address-in-use failure is checked here as well as at bind, and it gets its own message.
  status = platform::Listen(socket, 0);
  if (!status.ok()) {
    *failure = status.failure == SocketFailure::AddressInUse
                   ? std::string("Port number aleady used")
                   : Format("Winsock Error #: %d Error binding socket", status.error);
    return false;
  }
  WriteDebugLog(rt.settings, "TCP socket initialized");
  // Because the socket is stored only here, a false ListenerClosed always goes with a listening
  // rt.listener.
  rt.listener = std::move(socket);
  rt.ListenerClosed = false;
  return true;
}

bool OpenListener(ServiceRuntime& rt) {
  std::string failure;
  if (TryOpenListener(rt, &failure)) return true;
  ReportServiceStatus(rt, platform::kServiceStopPending, 0, 0, 500);
  WriteLog(failure, rt.settings.log);
  return false;
}

void CloseListener(ServiceRuntime& rt) {
  // The flag guards the close, so repeated calls close the socket only once.
  if (!rt.ListenerClosed) rt.listener.Close();
  rt.ListenerClosed = true;
}

Result WaitForClient(ServiceRuntime& rt) {
  // Keeps "Waiting for connection" to one line for each opening of the listener, rather than one
  // for each wake from serial input or an empty accept.
  bool waitingLogged = false;
  for (;;) {
    if (rt.ListenerClosed) {
      OpenListener(rt);
      waitingLogged = false;
    }
    // After a failed re-creation there is no listener to wait on.
    if (rt.ListenerClosed) {
      WriteLog(Format("Error configuring WSAEvent. WinSock error: %d", platform::NotASocketError()),
               rt.settings.log);
      return ResultSocketError;
    }
    if (!waitingLogged) WriteDebugLog(rt.settings, "Waiting for connection");
    waitingLogged = true;
    // The positions fix the indices checked below: 0 is the exit event, 1 the listener and 2 the
    // serial port.
    std::array items{rt.ExitEvent.waitable(), rt.listener.readable(), rt.serialPort->readable()};
    platform::WaitResult waited = platform::WaitAny(items, platform::kWaitForever);
    if (waited.status != platform::WaitResult::Status::Signalled) {
      WriteLog(Format("Win32 Error #: %d Error waiting for connection", waited.error), rt.settings.log);
      return ResultSystemError;
    }
    if (waited.index == 0) {
      WriteDebugLog(rt.settings, "Exit Signalled");
      return ResultExitSignalled;
    }
    // With no client, device input is thrown away; a failed discard ends the wait.
    if (waited.index == 2) {
      if (!DiscardPortInput(rt)) return ResultSystemError;
      continue;
    }
    platform::AcceptResult accepted = platform::Accept(rt.listener);
    if (!accepted.status.ok()) {
      if (accepted.status.failure == SocketFailure::WouldBlock) continue;  // nobody waiting after all
      WriteLog(Format("Winsock error #: %d Error creating connection to client", accepted.status.error),
               rt.settings.log);
      return ResultSocketError;
    }
    // Closing the listener right after the accept keeps other clients out for the whole session;
    // the next WaitForClient call reopens it.
    CloseListener(rt);
    // Bytes from the device go out at once, without waiting to fill a segment.
    platform::SetNoDelay(accepted.client);
    platform::SetKeepAlive(accepted.client, kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds, kKeepAliveProbes);
    rt.client = std::move(accepted.client);
    rt.clientAddress = accepted.peerAddress;
    WriteLog(Format("%s connected to %s", rt.clientAddress.c_str(), rt.settings.port.COMPort.c_str()),
             rt.settings.log);
    return ResultClientAccepted;
  }
}

}  // namespace kvr::service
