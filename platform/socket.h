// TCP over IPv4 and IPv6: a listener that serves one client at a time, and
// the non-blocking transfers of a session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/wait.h"

namespace kvr::platform {

// What a failed socket call means to its caller. The OS error number travels
// beside it for log messages.
enum class SocketFailure : uint8_t {
  None,
  WouldBlock,
  ConnectionAborted,
  ConnectionReset,
  NotConnected,
  Shutdown,
  AddressInUse,
  ConnectionRefused,
  Other,
};

SocketFailure ClassifySocketError(int error);

// A TCP socket. Move-only owner; closing is explicit or on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(intptr_t native) : native_(native) {}
  Socket(Socket&& other) noexcept : native_(other.native_), events_(other.events_) {
    other.native_ = -1;
    other.events_ = -1;
  }
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Close(); }

  bool valid() const { return native_ >= 0; }
  void Close();
  intptr_t native() const { return native_; }

  Waitable readable() const;  // data, a waiting client, or close
  Waitable writable() const;

 private:
  friend struct SocketAccess;
  intptr_t native_ = -1;
  // Where the system reports a socket's activity through a separate object
  // (an event the socket sets), that object; -1 where the socket itself is
  // waited on.
  intptr_t events_ = -1;
};

struct SocketStatus {
  SocketFailure failure = SocketFailure::None;
  int error = 0;
  bool ok() const { return failure == SocketFailure::None; }
};

// Result of one receive or send. With ok() and peerClosed the peer has
// closed its side and no more data will come.
struct TransferResult {
  size_t bytes = 0;
  bool peerClosed = false;
  SocketStatus status;
  bool ok() const { return status.ok(); }
};

struct AcceptResult {
  Socket client;
  std::string peerAddress;  // dotted IPv4, or IPv6 in its short text form
  SocketStatus status;
};

// Starts the socket library once per process; gives the version obtained
// (2.0 where there is nothing to start).
SocketStatus StartSocketLibrary(int* majorVersion, int* minorVersion);
void StopSocketLibrary();

// Steps of a listener, kept apart so that each failure can be told on its own.
// The socket takes IPv6 and IPv4 clients alike where the machine has IPv6.
Socket CreateTcpSocket(SocketStatus* status);
SocketStatus SetNonBlocking(Socket& socket);
// Binds to every local address. The address can be bound again at once
// after a session closes (but never shared by two listeners at once).
SocketStatus BindAllAddresses(Socket& socket, uint16_t port);
SocketStatus Listen(Socket& socket, int backlog);
// Takes a waiting connection; the client socket is non-blocking. WouldBlock
// when nobody is waiting, also when the connection vanished before it was taken.
AcceptResult Accept(Socket& listener);

// Transfers on a non-blocking socket; never raise signals.
TransferResult Receive(Socket& socket, std::span<uint8_t> buffer);
TransferResult Send(Socket& socket, std::span<const uint8_t> data);

// Sends each small write at once (no Nagle delay).
SocketStatus SetNoDelay(Socket& socket);

// Probes a quiet connection: after idleSeconds without traffic, a probe
// every intervalSeconds; after that many unanswered probes the connection
// fails, so a peer that vanished without closing is found out.
SocketStatus SetKeepAlive(Socket& socket, int idleSeconds, int intervalSeconds, int probes);

// The OS error number of a call on a socket that is not open.
int NotASocketError();

// A blocking client connection to an IPv4 or IPv6 address, for tools and
// tests; an attempt nobody answers fails after a few seconds.
Socket ConnectTcp(const std::string& address, uint16_t port, SocketStatus* status);
// The local port a socket is bound to (0 when unknown).
uint16_t LocalPort(const Socket& socket);

}  // namespace kvr::platform
