// TCP sockets over the POSIX socket interface.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvr::platform {

namespace {

int Fd(const Socket& s) { return static_cast<int>(s.native()); }

SocketStatus Failed(int error) { return {ClassifySocketError(error), error}; }

SocketStatus CheckCall(int rc) { return rc == 0 ? SocketStatus{} : Failed(errno); }

}  // namespace

SocketFailure ClassifySocketError(int error) {
  switch (error) {
    case 0: return SocketFailure::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return SocketFailure::WouldBlock;
    case ECONNABORTED: return SocketFailure::ConnectionAborted;
    case ECONNRESET: return SocketFailure::ConnectionReset;
    case ENOTCONN: return SocketFailure::NotConnected;
    case EPIPE:
    case ESHUTDOWN: return SocketFailure::Shutdown;
    case EADDRINUSE: return SocketFailure::AddressInUse;
    case ECONNREFUSED: return SocketFailure::ConnectionRefused;
    default: return SocketFailure::Other;
  }
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

void Socket::Close() {
  if (native_ >= 0) close(static_cast<int>(native_));
  native_ = -1;
}

SocketStatus StartSocketLibrary(int* majorVersion, int* minorVersion) {
  *majorVersion = 2;
  *minorVersion = 0;
  return {};
}

void StopSocketLibrary() {}

Socket CreateTcpSocket(SocketStatus* status) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  *status = fd < 0 ? Failed(errno) : SocketStatus{};
  return Socket(fd);
}

SocketStatus SetNonBlocking(Socket& socket) {
  int flags = fcntl(Fd(socket), F_GETFL);
  if (flags < 0) return Failed(errno);
  return CheckCall(fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK));
}

SocketStatus BindAllAddresses(Socket& socket, uint16_t port) {
  // SO_REUSEADDR lets the port be bound again while the last session's
  // connection lingers in TIME_WAIT; it does not let two listeners share it.
  int on = 1;
  if (setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return CheckCall(bind(Fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address));
}

SocketStatus Listen(Socket& socket, int backlog) { return CheckCall(listen(Fd(socket), backlog)); }

AcceptResult Accept(Socket& listener) {
  AcceptResult result;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int fd;
  do {
    fd = accept4(Fd(listener), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int error = errno;
    // A connection that was reset or aborted before it was taken, and the
    // network errors Linux passes on from it, leave nobody waiting: the
    // listener itself is fine.
    bool gone = error == ECONNABORTED || error == EPROTO || error == ENETDOWN || error == ENOPROTOOPT ||
                error == EHOSTDOWN || error == EHOSTUNREACH || error == ENETUNREACH || error == EOPNOTSUPP ||
                error == ENONET;
    result.status = gone ? SocketStatus{SocketFailure::WouldBlock, error} : Failed(error);
    return result;
  }
  result.client = Socket(fd);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  result.peerAddress = text;
  return result;
}

TransferResult Receive(Socket& socket, std::span<uint8_t> buffer) {
  TransferResult result;
  ssize_t n;
  do {
    n = recv(Fd(socket), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    result.status = Failed(errno);
  } else {
    result.bytes = static_cast<size_t>(n);
    result.peerClosed = n == 0 && !buffer.empty();
  }
  return result;
}

TransferResult Send(Socket& socket, std::span<const uint8_t> data) {
  TransferResult result;
  ssize_t n;
  do {
    n = send(Fd(socket), data.data(), data.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    result.status = Failed(errno);
  } else {
    result.bytes = static_cast<size_t>(n);
  }
  return result;
}

SocketStatus SetNoDelay(Socket& socket) {
  int on = 1;
  return CheckCall(setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
}

Socket ConnectTcp(const std::string& ipv4Address, uint16_t port, SocketStatus* status) {
  Socket s = CreateTcpSocket(status);
  if (!status->ok()) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ipv4Address.c_str(), &address.sin_addr) != 1) {
    *status = Failed(EINVAL);
    s.Close();
    return s;
  }
  if (connect(Fd(s), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *status = Failed(errno);
    s.Close();
  }
  return s;
}

uint16_t LocalPort(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

}  // namespace kvr::platform
