// TCP sockets over Winsock 2. Each socket's activity sets an event of its
// own (WSAEventSelect), which is what WaitAny waits on.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include "platform/win32/socket_events.h"

// ws2ipdef.h of newer SDKs; the number of unanswered keep-alive probes.
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif

namespace kvr::platform {

struct SocketAccess {
  static win32::SocketEvents* Events(const Socket& s) { return reinterpret_cast<win32::SocketEvents*>(s.events_); }
  static void SetEvents(Socket& s, win32::SocketEvents* e) { s.events_ = reinterpret_cast<intptr_t>(e); }
};

namespace win32 {

SocketEvents* AttachEvents(SOCKET socket, int* error) {
  WSAEVENT event = WSACreateEvent();
  if (event == WSA_INVALID_EVENT) {
    *error = WSAGetLastError();
    return nullptr;
  }
  // Also makes the socket non-blocking.
  if (WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE | FD_CONNECT) != 0) {
    *error = WSAGetLastError();
    WSACloseEvent(event);
    return nullptr;
  }
  return new SocketEvents{socket, event, 0, 0};
}

void DetachEvents(SocketEvents* events) {
  if (!events) return;
  WSACloseEvent(events->event);
  delete events;
}

void Collect(SocketEvents* events) {
  WSANETWORKEVENTS happened{};
  if (WSAEnumNetworkEvents(events->socket, events->event, &happened) != 0) {
    // The socket failed: readable, so that the next receive tells why.
    events->latched |= FD_CLOSE;
    events->error = WSAGetLastError();
    return;
  }
  events->latched |= happened.lNetworkEvents;
  for (int bit : {FD_READ_BIT, FD_WRITE_BIT, FD_ACCEPT_BIT, FD_CONNECT_BIT, FD_CLOSE_BIT}) {
    if ((happened.lNetworkEvents & (1 << bit)) && happened.iErrorCode[bit] != 0) {
      events->error = happened.iErrorCode[bit];
      events->latched |= FD_CLOSE;
    }
  }
}

bool Answer(SocketEvents* events, Waitable::Kind kind) {
  if (kind == Waitable::Kind::Readable) {
    if (!(events->latched & (FD_READ | FD_ACCEPT | FD_CLOSE))) return false;
    events->latched &= ~(FD_READ | FD_ACCEPT);  // a close stays: every later read tells it
    return true;
  }
  return (events->latched & (FD_WRITE | FD_CONNECT | FD_CLOSE)) != 0;
}

}  // namespace win32

namespace {

SOCKET S(const Socket& s) { return static_cast<SOCKET>(s.native()); }

SocketStatus Failed(int error) { return {ClassifySocketError(error), error}; }

SocketStatus CheckCall(int rc) { return rc == 0 ? SocketStatus{} : Failed(WSAGetLastError()); }

// A socket of ours: its events attached, so that waits can watch it.
Socket Adopt(SOCKET raw, SocketStatus* status) {
  Socket s(static_cast<intptr_t>(raw));
  int error = 0;
  win32::SocketEvents* events = win32::AttachEvents(raw, &error);
  if (!events) {
    *status = Failed(error);
    s.Close();
    return s;
  }
  SocketAccess::SetEvents(s, events);
  return s;
}

}  // namespace

SocketFailure ClassifySocketError(int error) {
  switch (error) {
    case 0: return SocketFailure::None;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: return SocketFailure::WouldBlock;
    case WSAECONNABORTED: return SocketFailure::ConnectionAborted;
    case WSAECONNRESET: return SocketFailure::ConnectionReset;
    case WSAENOTCONN: return SocketFailure::NotConnected;
    case WSAESHUTDOWN: return SocketFailure::Shutdown;
    case WSAEADDRINUSE: return SocketFailure::AddressInUse;
    case WSAECONNREFUSED: return SocketFailure::ConnectionRefused;
    default: return SocketFailure::Other;
  }
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    events_ = other.events_;
    other.native_ = -1;
    other.events_ = -1;
  }
  return *this;
}

void Socket::Close() {
  if (native_ >= 0) closesocket(static_cast<SOCKET>(native_));
  if (events_ != -1) win32::DetachEvents(reinterpret_cast<win32::SocketEvents*>(events_));
  native_ = -1;
  events_ = -1;
}

// The socket's event is waited on.
Waitable Socket::readable() const { return {events_, Waitable::Kind::Readable}; }
Waitable Socket::writable() const { return {events_, Waitable::Kind::Writable}; }

SocketStatus StartSocketLibrary(int* majorVersion, int* minorVersion) {
  WSADATA data{};
  // The version the service asks for and checks.
  int rc = WSAStartup(MAKEWORD(2, 0), &data);
  if (rc != 0) return Failed(rc);
  *majorVersion = LOBYTE(data.wVersion);
  *minorVersion = HIBYTE(data.wVersion);
  return {};
}

void StopSocketLibrary() { WSACleanup(); }

Socket CreateTcpSocket(SocketStatus* status) {
  // One IPv6 socket that takes IPv4 clients too; IPv4 alone where the
  // machine has no IPv6.
  SOCKET raw = WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw != INVALID_SOCKET) {
    DWORD off = 0;
    if (setsockopt(raw, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off) != 0) {
      closesocket(raw);
      raw = INVALID_SOCKET;
    }
  }
  if (raw == INVALID_SOCKET) raw = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) {
    *status = Failed(WSAGetLastError());
    return Socket();
  }
  *status = {};
  return Adopt(raw, status);
}

SocketStatus SetNonBlocking(Socket& socket) {
  u_long on = 1;  // already so once its events are attached; said again for clarity
  return CheckCall(ioctlsocket(S(socket), FIONBIO, &on));
}

SocketStatus BindAllAddresses(Socket& socket, uint16_t port) {
  // Here a port with the last session's connection in TIME_WAIT can be bound
  // again without an option; SO_EXCLUSIVEADDRUSE keeps any other program
  // from binding it beside us.
  BOOL on = TRUE;
  if (setsockopt(S(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return Failed(WSAGetLastError());
  }
  WSAPROTOCOL_INFOW info{};
  int length = sizeof info;
  if (getsockopt(S(socket), SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info), &length) != 0) {
    return Failed(WSAGetLastError());
  }
  int rc;
  if (info.iAddressFamily == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    rc = bind(S(socket), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    rc = bind(S(socket), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (rc == 0) return {};
  const int error = WSAGetLastError();
  // A port another socket holds exclusively is refused as access denied.
  if (error == WSAEACCES) return {SocketFailure::AddressInUse, error};
  return Failed(error);
}

SocketStatus Listen(Socket& socket, int backlog) { return CheckCall(listen(S(socket), backlog)); }

namespace {

// An IPv4 peer as a dotted quad, also when it reached an IPv6 socket;
// an IPv6 peer in its short text form.
std::string PeerText(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = {};
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

AcceptResult Accept(Socket& listener) {
  AcceptResult result;
  sockaddr_storage peer{};
  int length = sizeof peer;
  SOCKET raw = accept(S(listener), reinterpret_cast<sockaddr*>(&peer), &length);
  if (raw == INVALID_SOCKET) {
    int error = WSAGetLastError();
    // A connection reset before it was taken leaves nobody waiting.
    bool gone = error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETDOWN;
    result.status = gone ? SocketStatus{SocketFailure::WouldBlock, error} : Failed(error);
    return result;
  }
  result.client = Adopt(raw, &result.status);
  result.peerAddress = PeerText(peer);
  return result;
}

TransferResult Receive(Socket& socket, std::span<uint8_t> buffer) {
  TransferResult result;
  int n = recv(S(socket), reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0);
  if (n == SOCKET_ERROR) {
    result.status = Failed(WSAGetLastError());
  } else {
    result.bytes = static_cast<size_t>(n);
    result.peerClosed = n == 0 && !buffer.empty();
  }
  return result;
}

TransferResult Send(Socket& socket, std::span<const uint8_t> data) {
  TransferResult result;
  int n = send(S(socket), reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()), 0);
  if (n == SOCKET_ERROR) {
    int error = WSAGetLastError();
    // Winsock tells of room again only after a send would block: until then
    // the socket counts as writable.
    if (error == WSAEWOULDBLOCK) {
      if (win32::SocketEvents* events = SocketAccess::Events(socket)) events->latched &= ~FD_WRITE;
    }
    result.status = Failed(error);
  } else {
    result.bytes = static_cast<size_t>(n);
  }
  return result;
}

SocketStatus SetNoDelay(Socket& socket) {
  BOOL on = TRUE;
  return CheckCall(setsockopt(S(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on));
}

SocketStatus SetKeepAlive(Socket& socket, int idleSeconds, int intervalSeconds, int probes) {
  tcp_keepalive values{1, static_cast<ULONG>(idleSeconds) * 1000u, static_cast<ULONG>(intervalSeconds) * 1000u};
  DWORD returned = 0;
  if (WSAIoctl(S(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0) {
    return Failed(WSAGetLastError());
  }
  // The number of probes can be set since Windows 10 (1703); before, the
  // system's own count of 10 applies.
  DWORD count = static_cast<DWORD>(probes);
  setsockopt(S(socket), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count);
  return {};
}

int NotASocketError() { return WSAENOTSOCK; }

Socket ConnectTcp(const std::string& address, uint16_t port, SocketStatus* status) {
  sockaddr_storage peer{};
  int length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&peer);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&peer);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    *status = Failed(WSAEINVAL);
    return Socket();
  }
  SOCKET raw = WSASocketW(peer.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) {
    *status = Failed(WSAGetLastError());
    return Socket();
  }
  // Bounded: a non-blocking connect waited on for at most 5 s.
  u_long on = 1;
  ioctlsocket(raw, FIONBIO, &on);
  if (connect(raw, reinterpret_cast<sockaddr*>(&peer), length) != 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
    *status = Failed(WSAGetLastError());
    closesocket(raw);
    return Socket();
  }
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(raw, &writable);
  FD_SET(raw, &failed);
  timeval limit{5, 0};
  int ready = select(0, nullptr, &writable, &failed, &limit);
  if (ready <= 0 || FD_ISSET(raw, &failed)) {
    int error = WSAETIMEDOUT;
    int size = sizeof error;
    if (ready > 0) getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    *status = Failed(error);
    closesocket(raw);
    return Socket();
  }
  *status = {};
  return Adopt(raw, status);
}

uint16_t LocalPort(const Socket& socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getsockname(S(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

}  // namespace kvr::platform
