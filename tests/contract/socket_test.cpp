// Sockets as every twin must handle them.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/socket.h"

namespace kvr::platform {
namespace {

// The socket library is started once for the whole run, as the service does.
class SocketLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    int major = 0, minor = 0;
    ASSERT_TRUE(StartSocketLibrary(&major, &minor).ok());
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);
  }
  void TearDown() override { StopSocketLibrary(); }
};
// Registered at static initialisation, so the library is started before any test runs.
[[maybe_unused]] ::testing::Environment* const kSocketLibrary =
    ::testing::AddGlobalTestEnvironment(new SocketLibrary);

// Follows the same order of steps as the service's listener: create, non-blocking, bind, listen.
// It stops at the first failure and leaves that status in *status. Port 0 lets the system pick the
// port.
Socket MakeListener(uint16_t port, SocketStatus* status) {
  Socket s = CreateTcpSocket(status);
  if (!status->ok()) return s;
  *status = SetNonBlocking(s);
  if (status->ok()) *status = BindAllAddresses(s, port);
  if (status->ok()) *status = Listen(s, 0);
  return s;
}

// The wait's outcome is ignored; if nothing arrives within ms, Accept on the non-blocking listener
// reports WouldBlock.
AcceptResult AcceptWithin(Socket& listener, uint32_t ms) {
  std::array items{listener.readable()};
  WaitAny(items, ms);
  return Accept(listener);
}

TEST(Socket, ListenerServesAClientAndBindsAgainAtOnceAfterTheSession) {
  SocketStatus status;
  Socket listener = MakeListener(0, &status);
  ASSERT_TRUE(status.ok()) << status.error;
  uint16_t port = LocalPort(listener);
  ASSERT_NE(port, 0);

  Socket client = ConnectTcp("127.0.0.1", port, &status);
  ASSERT_TRUE(status.ok()) << status.error;
  AcceptResult accepted = AcceptWithin(listener, 2000);
  ASSERT_TRUE(accepted.status.ok()) << accepted.status.error;
  EXPECT_EQ(accepted.peerAddress, "127.0.0.1");
  // The listener is closed right after the accept, as the service does.
  listener.Close();

  // Bytes both ways, then the server closes first so its side lingers.
  const std::string hello = "hello";
  TransferResult sent = Send(client, {reinterpret_cast<const uint8_t*>(hello.data()), hello.size()});
  ASSERT_EQ(sent.bytes, hello.size());
  std::array items{accepted.client.readable()};
  ASSERT_EQ(WaitAny(items, 2000).status, WaitResult::Status::Signalled);
  std::array<uint8_t, 64> buffer{};
  TransferResult got = Receive(accepted.client, buffer);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<long>(got.bytes)), hello);
  accepted.client.Close();

  // The server closed its side first, yet binding the same port again must succeed at once, so the
  // next session can listen.
  Socket again = MakeListener(port, &status);
  EXPECT_TRUE(status.ok()) << status.error;

  // The client sees the close as the end of data.
  TransferResult end = Receive(client, buffer);
  // An orderly close reads as a successful receive with peerClosed set, not as a failure.
  EXPECT_TRUE(end.ok());
  EXPECT_TRUE(end.peerClosed);
}

TEST(Socket, TwoListenersNeverShareAPort) {
  SocketStatus status;
  Socket first = MakeListener(0, &status);
  ASSERT_TRUE(status.ok());
  Socket second = MakeListener(LocalPort(first), &status);
  // A second bind on a port already in use must fail with AddressInUse rather than share it.
  EXPECT_EQ(status.failure, SocketFailure::AddressInUse) << status.error;
}

TEST(Socket, ConnectWithNoListenerIsRefused) {
  SocketStatus status;
  uint16_t port;
  {
    Socket probe = MakeListener(0, &status);
    ASSERT_TRUE(status.ok());
    // The port number is taken here; the probe goes out of scope at the end of the block, and the
    // test expects that nothing then listens on it.
    port = LocalPort(probe);
  }
  Socket client = ConnectTcp("127.0.0.1", port, &status);
  EXPECT_FALSE(client.valid());
  EXPECT_EQ(status.failure, SocketFailure::ConnectionRefused);
}

TEST(Socket, NonBlockingReceiveAndAcceptSayWouldBlock) {
  SocketStatus status;
  Socket listener = MakeListener(0, &status);
  ASSERT_TRUE(status.ok());
  // With no pending connection, Accept on the non-blocking listener must return WouldBlock instead
  // of waiting.
  EXPECT_EQ(Accept(listener).status.failure, SocketFailure::WouldBlock);

  Socket client = ConnectTcp("127.0.0.1", LocalPort(listener), &status);
  AcceptResult accepted = AcceptWithin(listener, 2000);
  ASSERT_TRUE(accepted.status.ok());
  std::array<uint8_t, 8> buffer{};
  // A connected socket with no data yet must also say WouldBlock.
  EXPECT_EQ(Receive(accepted.client, buffer).status.failure, SocketFailure::WouldBlock);
  EXPECT_TRUE(SetNoDelay(accepted.client).ok());
}

TEST(Socket, SendingToAResetPeerFailsWithoutASignal) {
  SocketStatus status;
  Socket listener = MakeListener(0, &status);
  Socket client = ConnectTcp("127.0.0.1", LocalPort(listener), &status);
  AcceptResult accepted = AcceptWithin(listener, 2000);
  ASSERT_TRUE(accepted.status.ok());
  client.Close();
  std::array<uint8_t, 1000> data{};
  SocketFailure failure = SocketFailure::None;
  // Early sends after the peer's close can still succeed, so up to 100 are tried until one fails.
  // The test only passes if the process survives those sends and gets a reset or shutdown failure.
  for (int i = 0; i < 100 && failure == SocketFailure::None; ++i) {
    failure = Send(accepted.client, data).status.failure;
  }
  EXPECT_TRUE(failure == SocketFailure::ConnectionReset || failure == SocketFailure::Shutdown)
      << static_cast<int>(failure);
}

}  // namespace
}  // namespace kvr::platform
