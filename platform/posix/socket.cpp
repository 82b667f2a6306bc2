// TCP sockets over the POSIX socket interface.
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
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

// The descriptor itself is waited on.
Waitable Socket::readable() const { return {native_, Waitable::Kind::Readable}; }
Waitable Socket::writable() const { return {native_, Waitable::Kind::Writable}; }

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
  // One IPv6 socket that takes IPv4 clients too; IPv4 alone where the
  // machine has no IPv6.
  int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd >= 0) {
    int off = 0;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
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
  int family = AF_INET;
  socklen_t length = sizeof family;
  if (getsockopt(Fd(socket), SOL_SOCKET, SO_DOMAIN, &family, &length) != 0) return Failed(errno);
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    return CheckCall(bind(Fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  return CheckCall(bind(Fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address));
}

SocketStatus Listen(Socket& socket, int backlog) { return CheckCall(listen(Fd(socket), backlog)); }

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

AcceptResult Accept(Socket& listener) {
  AcceptResult result;
  sockaddr_storage peer{};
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
  result.peerAddress = PeerText(peer);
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

SocketStatus SetKeepAlive(Socket& socket, int idleSeconds, int intervalSeconds, int probes) {
  int on = 1;
  int fd = Fd(socket);
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
    return Failed(errno);
  }
  // The same bound for data the peer never acknowledges: without it a peer
  // that vanished while being sent to is given up only after many minutes
  // of retransmissions.
  unsigned int userTimeoutMs = static_cast<unsigned int>(idleSeconds + intervalSeconds * probes) * 1000u;
  return CheckCall(setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs));
}

int NotASocketError() { return EBADF; }

Socket ConnectTcp(const std::string& address, uint16_t port, SocketStatus* status) {
  sockaddr_storage peer{};
  socklen_t length = 0;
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
    *status = Failed(EINVAL);
    return Socket();
  }
  int fd = socket(peer.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    *status = Failed(errno);
    return Socket();
  }
  Socket s(fd);
  *status = {};
  // Bounded: a listener whose queue is full drops the attempt silently, and
  // the kernel's own retries would hold the caller for minutes.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
    *status = Failed(errno);
    s.Close();
    return s;
  }
  timeval none{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  return s;
}

uint16_t LocalPort(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

}  // namespace kvr::platform
