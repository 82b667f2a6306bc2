#include "service/tcp_listener.h"

#include <array>
#include <cerrno>

#include "service/service_log.h"

namespace kvr::service {

using platform::SocketFailure;
using platform::SocketStatus;

namespace {

bool FailListener(ServiceRuntime& rt, const std::string& message) {
  ReportServiceStatus(rt, platform::kServiceStopPending, 0, 0, 500);
  WriteLog(message, rt.log);
  return false;
}

}  // namespace

bool OpenListener(ServiceRuntime& rt) {
  if (!rt.socketLibraryStarted) {
    int major = 0, minor = 0;
    SocketStatus started = platform::StartSocketLibrary(&major, &minor);
    if (!started.ok()) {
      platform::StopSocketLibrary();
      return FailListener(rt, "Winsock cannot be started.  Please check network settings.");
    }
    if (major != 2 || minor != 0) {
      platform::StopSocketLibrary();
      return FailListener(rt, "WinSock 2.0 is not available");
    }
    rt.socketLibraryStarted = true;
  }
  SocketStatus status;
  platform::Socket socket = platform::CreateTcpSocket(&status);
  if (!status.ok()) {
    return FailListener(rt, Format("Winsock Error #: %d Local socket could not be created", status.error));
  }
  status = platform::SetNonBlocking(socket);
  if (!status.ok()) {
    return FailListener(rt, Format("Winsock Error #: %d Local socket could not be configured", status.error));
  }
  status = platform::BindAllAddresses(socket, static_cast<uint16_t>(rt.session.TCPPort & 0xFFFF));
  if (!status.ok()) {
    return FailListener(rt, status.failure == SocketFailure::AddressInUse
                                ? Format("TCP Port number, %d, already used", rt.session.TCPPort)
                                : Format("Winsock Error #: %d Error binding socket", status.error));
  }
  status = platform::Listen(socket, 0);
  if (!status.ok()) {
    return FailListener(rt, status.failure == SocketFailure::AddressInUse
                                ? std::string("Port number aleady used")
                                : Format("Winsock Error #: %d Error binding socket", status.error));
  }
  WriteDebugLog(rt, "TCP socket initialized");
  rt.listener = std::move(socket);
  rt.ListenerClosed = false;
  return true;
}

void CloseListener(ServiceRuntime& rt) {
  if (!rt.ListenerClosed) rt.listener.Close();
  rt.ListenerClosed = true;
}

Result WaitForClient(ServiceRuntime& rt) {
  for (;;) {
    if (rt.ListenerClosed) OpenListener(rt);
    // After a failed re-creation there is no listener to wait on.
    if (rt.ListenerClosed) {
      WriteLog(Format("Error configuring WSAEvent. WinSock error: %d", EBADF), rt.log);
      return ResultSocketError;
    }
    WriteDebugLog(rt, "Waiting for connection");
    std::array items{rt.ExitEvent.waitable(), rt.listener.readable()};
    platform::WaitResult waited = platform::WaitAny(items, platform::kWaitForever);
    if (waited.status != platform::WaitResult::Status::Signalled) {
      WriteLog(Format("Win32 Error #: %d Error waiting for connection", waited.error), rt.log);
      return ResultSystemError;
    }
    if (waited.index == 0) {
      WriteDebugLog(rt, "Exit Signalled");
      return ResultExitSignalled;
    }
    platform::AcceptResult accepted = platform::Accept(rt.listener);
    if (!accepted.status.ok()) {
      if (accepted.status.failure == SocketFailure::WouldBlock) continue;  // nobody waiting after all
      WriteLog(Format("Winsock error #: %d Error creating connection to client", accepted.status.error), rt.log);
      return ResultSocketError;
    }
    CloseListener(rt);
    // Bytes from the device go out at once, without waiting to fill a segment.
    platform::SetNoDelay(accepted.client);
    rt.client = std::move(accepted.client);
    rt.clientAddress = accepted.peerAddress;
    WriteLog(Format("%s connected to %s", rt.clientAddress.c_str(), rt.port.COMPort.c_str()), rt.log);
    return ResultClientAccepted;
  }
}

}  // namespace kvr::service
