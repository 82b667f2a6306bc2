/*
 * Sets up a real kvr service for tests and offers client helpers to talk to it. The constructor
 * places a Master folder beside the private platform root, copies kvr there, maps COM1 to the
 * pseudo-terminal and registers the service; later control calls and state queries all go through
 * kvrsc. The helpers poll files and sockets in short waits until a deadline.
 */
#include "tests/support/kvr_instance.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "platform/files.h"
#include "platform/wait.h"

namespace kvr::test {

// Binding to port 0 lets the system pick a free port, whose number is read back.
uint16_t FreeTcpPort() {
  platform::SocketStatus status;
  platform::Socket s = platform::CreateTcpSocket(&status);
  platform::BindAllAddresses(s, 0);
  return platform::LocalPort(s);
}

KvrInstance::KvrInstance() {
  // The root path ends in "/root", so cutting at the last slash gives a sibling folder:
  // "/tmp/kvr-test-abc123/root" becomes "/tmp/kvr-test-abc123/Master/", which is removed along
  // with the root.
  folder_ = root_.path().substr(0, root_.path().rfind('/')) + "/Master/";
  port_ = FreeTcpPort();
  // The chain stops at the first failing step, leaving ok_ false and the later steps unrun.
  ok_ = pty_.ok() && platform::CreateFolder(folder_).ok() &&
        platform::CopyFileKeepingMode(KVR_PATH, folder_ + "kvr").ok() &&
        Kvrsc({"map", "COM1", pty_.portPath()}).exitStatus == 0 &&
        Kvrsc({"create", "KVR_Master", "Kestrovane Device Server - Master", folder_ + "kvr"}).exitStatus == 0 &&
        // Tests of failures look at the failed service; the recovery test turns it back on.
        Kvrsc({"recovery", "KVR_Master", "off"}).exitStatus == 0;
}

KvrInstance::~KvrInstance() {
  // Members are destroyed after this body, so the service stops before the pseudo-terminal closes
  // and the root is removed.
  if (ok_ && Query() != "STOPPED") Stop();
}

CommandResult KvrInstance::Kvrsc(std::vector<std::string> args) {
  args.insert(args.begin(), KVRSC_PATH);
  return RunCommand(args);
}

std::string KvrInstance::Query() {
  std::string out = Kvrsc({"query", "KVR_Master"}).out;
  // With no newline, find gives npos and the whole output is kept.
  return out.substr(0, out.find('\n'));
}

void KvrInstance::WriteIni(const std::string& extra) {
  // Binary mode keeps the "\r\n" line ends as written; extra follows verbatim, so it must bring
  // its own line ends.
  std::ofstream(folder_ + "kvr.ini", std::ios::binary)
      << "[Kestrovane Device Server (KVR) - Instance Manager - Master]\r\nCOMPort=COM1\r\nTCPPort=" << port_
      << "\r\n" << extra;
}

bool KvrInstance::Start(const std::string& untilState) {
  if (Kvrsc({"start", "KVR_Master"}).exitStatus != 0) return false;
  return WaitUntil([&] { return Query() == untilState; });
}

bool KvrInstance::Stop() {
  Kvrsc({"stop", "KVR_Master"});
  return WaitUntil([&] { return Query() == "STOPPED"; });
}

std::vector<std::string> KvrInstance::LogMessages() {
  std::ifstream in(folder_ + "kvr.log", std::ios::binary);
  std::vector<std::string> messages;
  std::string line;
  while (std::getline(in, line)) {
    // Each line is taken as a 21-character time stamp, then the message, then the "\r" that
    // getline leaves: a 30-character line yields an 8-character message. Shorter lines and lines
    // without "\r" are skipped.
    if (line.size() >= 22 && line.back() == '\r') messages.push_back(line.substr(21, line.size() - 22));
  }
  return messages;
}

bool KvrInstance::LogHas(const std::string& message, int timeoutMs) {
  return WaitUntil(
      [&] {
        std::vector<std::string> log = LogMessages();
        return std::find(log.begin(), log.end(), message) != log.end();
      },
      timeoutMs);
}

platform::Socket KvrInstance::Connect() {
  platform::Socket s;
  WaitUntil([&] {
    platform::SocketStatus status;
    s = platform::ConnectTcp("127.0.0.1", port_, &status);
    return s.valid();
  });
  return s;
}

bool SendAll(platform::Socket& s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    auto r = platform::Send(s, {reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done});
    if (r.status.failure == platform::SocketFailure::WouldBlock) {
      std::array items{s.writable()};
      platform::WaitAny(items, 1000);
      continue;
    }
    if (!r.ok()) return false;
    done += r.bytes;
  }
  return true;
}

std::string ReceiveFor(platform::Socket& s, int timeoutMs, size_t want) {
  std::string got;
  uint64_t deadline = platform::MonotonicMilliseconds() + static_cast<uint64_t>(timeoutMs);
  while (got.size() < want && platform::MonotonicMilliseconds() < deadline) {
    std::array items{s.readable()};
    if (platform::WaitAny(items, 50).status != platform::WaitResult::Status::Signalled) continue;
    std::array<uint8_t, 4096> buffer{};
    // The read is capped at the bytes still wanted, so the result never exceeds want.
    auto r = platform::Receive(s, {buffer.data(), std::min(buffer.size(), want - got.size())});
    if (r.status.failure == platform::SocketFailure::WouldBlock) continue;
    if (!r.ok() || r.peerClosed) break;
    got.append(reinterpret_cast<char*>(buffer.data()), r.bytes);
  }
  return got;
}

bool ClosedByPeer(platform::Socket& s, int timeoutMs) {
  std::array items{s.readable()};
  uint64_t deadline = platform::MonotonicMilliseconds() + static_cast<uint64_t>(timeoutMs);
  while (platform::MonotonicMilliseconds() < deadline) {
    if (platform::WaitAny(items, 50).status != platform::WaitResult::Status::Signalled) continue;
    std::array<uint8_t, 256> buffer{};
    auto r = platform::Receive(s, buffer);
    if (r.status.failure == platform::SocketFailure::WouldBlock) continue;
    // Received data is dropped; a receive error counts as closed too.
    if (!r.ok() || r.peerClosed) return true;
  }
  return false;
}

}  // namespace kvr::test
