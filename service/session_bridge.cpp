#include "service/session_bridge.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "service/service_log.h"
#include "service/tcp_listener.h"

namespace kvr::service {

using platform::SerialTransfer;
using platform::SocketFailure;
using platform::Waitable;
using platform::WaitResult;

namespace {

// One receive or read takes a block of up to this many chunks' worth, and
// the block goes on to the other side in one call. With debug messages on,
// a block is one chunk, so that each dump is followed by its own line.
constexpr size_t kBlockChunks = 256;

// Bytes taken from one side and not yet given to the other. Nothing more is
// taken from a side while bytes from it are pending: that back-pressure
// keeps both directions lossless.
struct Pending {
  std::array<uint8_t, kBlockChunks * kChunkSize> bytes{};
  size_t size = 0;
  size_t done = 0;
  bool empty() const { return done == size; }
  std::span<const uint8_t> rest() const { return {bytes.data() + done, size - done}; }
  void Clear() { size = done = 0; }
};

// What each position of a cycle's wait stands for. Their order is the
// priority: stop request, client, port, the next client, connect-time limit.
enum class Source { Exit, ClientData, ClientRoom, PortData, PortRoom, NextClient, MaxConnect };

// After a client's close the device may still be answering what it was sent
// last (a client that only shut down its sending side waits for that): its
// bytes are passed on until it has been quiet this long.
constexpr uint32_t kLingerQuietMs = 1000;

const char* ParityText(uint8_t parity) {
  static constexpr const char* kTexts[] = {"None", "Odd", "Even", "Mark", "Space"};
  return parity < 5 ? kTexts[parity] : "Unknown";
}

const char* StopBitsText(uint8_t stopBits) {
  static constexpr const char* kTexts[] = {"1", "1.5", "2"};
  return stopBits < 3 ? kTexts[stopBits] : "Unknown";
}

class Session {
 public:
  explicit Session(ServiceRuntime& rt)
      : rt_(rt), client_(rt.clientAddress.c_str()), port_(rt.settings.port.COMPort.c_str()) {}

  Result Run() {
    if (rt_.settings.DebugMode) {
      platform::LineSettings line;
      int error = 0;
      if (rt_.serialPort->GetLineSettings(&line, &error)) WriteLog(PortSettingsLine(line), rt_.settings.log);
    }
    for (;;) {
      BuildWaitSet();
      uint32_t idle = rt_.settings.session.IdleTimeout;
      WaitResult waited = platform::WaitAny(items_, lingering_ ? std::min(idle, kLingerQuietMs) : idle);
      if (waited.status == WaitResult::Status::TimedOut) {
        if (lingering_) return EndSession(closing_);
        WriteLog(Format("%s reached idle time; closing connection", client_), rt_.settings.log);
        return ResultSessionEnded;
      }
      if (waited.status != WaitResult::Status::Signalled) continue;
      std::optional<Result> ended;
      switch (sources_[waited.index]) {
        case Source::Exit:
          WriteDebugLog(rt_.settings, "Server shutting down from SCM notification.");
          return ResultExitSignalled;
        case Source::MaxConnect:
          WriteLog(Format("%s reached max connect time, closing session", client_), rt_.settings.log);
          return ResultSessionEnded;
        case Source::ClientData: ended = FromClient(); break;
        case Source::ClientRoom: ended = SendToClient(); break;
        case Source::PortData: ended = FromPort(); break;
        case Source::PortRoom: ended = WriteToPort(); break;
        // Someone else is waiting: the lingering session gives way at once.
        case Source::NextClient: return EndSession(closing_);
      }
      if (ended) return *ended;
      // A session the client ended goes once its last bytes are at the
      // device; after a close (not the close command) it lingers first.
      if (closing_ && toPort_.empty() && !lingering_ && !StartLingering()) return EndSession(closing_);
    }
  }

 private:
  void Add(Waitable w, Source s) {
    items_.push_back(w);
    sources_.push_back(s);
  }

  void BuildWaitSet() {
    items_.clear();
    sources_.clear();
    Add(rt_.ExitEvent.waitable(), Source::Exit);
    if (!closing_ || lingering_) {
      if (toPort_.empty() && !lingering_) Add(rt_.client.readable(), Source::ClientData);
      if (!toClient_.empty()) Add(rt_.client.writable(), Source::ClientRoom);
      if (toClient_.empty()) Add(rt_.serialPort->readable(), Source::PortData);
    }
    if (!toPort_.empty()) Add(rt_.serialPort->writable(), Source::PortRoom);
    if (lingering_) Add(rt_.listener.readable(), Source::NextClient);
    Add(rt_.MaxConnectEvent.waitable(), Source::MaxConnect);
  }

  // After the client's close: listens for the next client and keeps passing
  // the device's bytes back. False when the session should end at once (the
  // close command, or no listener to be had now; the serve loop then tries
  // again and reports it as it always does).
  bool StartLingering() {
    if (!peerClosed_) return false;
    std::string failure;
    if (!TryOpenListener(rt_, &failure)) return false;
    lingering_ = true;
    return true;
  }

  // Data is taken only while nothing from the same side is pending, so a
  // block has the whole buffer.
  size_t BlockSize(const Pending& into) const {
    return std::min(rt_.settings.DebugMode ? kChunkSize : kBlockChunks * kChunkSize, into.bytes.size() - into.size);
  }

  // Takes one block from the client, then writes it to the port in one go.
  std::optional<Result> FromClient() {
    std::optional<Result> ended = ClientStep();
    // Whatever ends the session, the bytes taken before it go to the device.
    if (!toPort_.empty()) {
      std::optional<Result> writeEnded = WriteToPort();
      if (!ended) ended = writeEnded;
    }
    return ended;
  }

  // One receive of a block, straight into the bytes pending for the port,
  // then seen chunk by chunk as the rules are written for.
  std::optional<Result> ClientStep() {
    uint8_t* block = toPort_.bytes.data() + toPort_.size;
    platform::TransferResult got = platform::Receive(rt_.client, {block, BlockSize(toPort_)});
    if (!got.ok()) {
      switch (got.status.failure) {
        case SocketFailure::WouldBlock:
          WriteLog(Format("%s has data pending", client_), rt_.settings.log);
          if (toClient_.empty()) return FromPort();
          return std::nullopt;
        case SocketFailure::ConnectionAborted: return EndSession("%s aborted connection");
        case SocketFailure::ConnectionReset: return EndSession("%s reset connection");
        case SocketFailure::NotConnected: return EndSession("%s disconnected");
        case SocketFailure::Shutdown: return EndSession("%s closed connection");
        default:
          // Whatever befell the client (a time-out, an unreachable host)
          // ends its session; the service goes on with the next one.
          WriteLog(Format("Winsock Error #: %d Unexpected error while sending data to %s", got.status.error, client_),
                   rt_.settings.log);
          return ResultSessionEnded;
      }
    }
    // Everything the client sent before closing has been taken by now.
    if (got.peerClosed) {
      closing_ = "%s closed session";
      peerClosed_ = true;
      return std::nullopt;
    }
    for (std::span<const uint8_t> chunk : CutIntoChunks({block, got.bytes})) {
      LogHexDump(rt_.settings, "Receive from network client %s: ", client_, chunk);
      // Only a block's last chunk can be that short; nothing of it goes on.
      if (IsCloseCommand(chunk)) {
        closing_ = "%s issued QVLT=0, closing session";
        return std::nullopt;
      }
      toPort_.size += chunk.size();
    }
    return std::nullopt;
  }

  // Writes what is pending for the port; the rest waits for room, in order.
  std::optional<Result> WriteToPort() {
    SerialTransfer put = rt_.serialPort->Write(toPort_.rest());
    if (put.status == SerialTransfer::Status::Failed) {
      WriteLog(Format("Win32 Error #: %d error writing data to %s from %s", put.error, port_, client_),
               rt_.settings.log);
      toPort_.Clear();
      // A device that is gone takes nothing more: as with a failed read, the
      // service ends rather than accept bytes it can only throw away.
      if (put.deviceGone) return ResultSystemError;
      return std::nullopt;
    }
    toPort_.done += put.bytes;
    if (put.bytes > 0) WriteDebugLog(rt_.settings, "%s had %d bytes written to %s", client_, static_cast<int>(put.bytes), port_);
    if (toPort_.empty()) {
      toPort_.Clear();
    } else {
      WriteDebugLog(rt_.settings, "Write above bytes to %s", port_);
    }
    return std::nullopt;
  }

  // Reads one block from the port, then sends it to the client in one go.
  std::optional<Result> FromPort() {
    uint8_t* block = toClient_.bytes.data() + toClient_.size;
    SerialTransfer got = rt_.serialPort->Read({block, BlockSize(toClient_)});
    if (got.status == SerialTransfer::Status::Failed) {
      // The device failed or went away (an adapter unplugged): this port
      // will give nothing more, so the service ends rather than spin on it.
      WriteLog(Format("Win32 Error #: %d Error reading data from %s", got.error, port_), rt_.settings.log);
      return ResultSystemError;
    }
    if (got.status == SerialTransfer::Status::WouldBlock) {
      WriteDebugLog(rt_.settings, "%s read pending", port_);
      return std::nullopt;
    }
    if (got.bytes == 0) return std::nullopt;
    for (std::span<const uint8_t> chunk : CutIntoChunks({block, got.bytes})) {
      LogHexDump(rt_.settings, "Receive from serial device on %s: ", port_, chunk);
    }
    toClient_.size += got.bytes;
    return SendToClient();
  }

  // Sends what is pending for the client; the rest waits until the socket
  // can take it.
  std::optional<Result> SendToClient() {
    platform::TransferResult sent = platform::Send(rt_.client, toClient_.rest());
    if (!sent.ok()) {
      // A client that had closed has now closed fully.
      if (lingering_ && sent.status.failure != SocketFailure::WouldBlock) return EndSession(closing_);
      switch (sent.status.failure) {
        case SocketFailure::WouldBlock:
          WriteDebugLog(rt_.settings, "%s receive data pending", client_);
          return std::nullopt;
        case SocketFailure::ConnectionAborted: return EndSession("%s aborted connection");
        case SocketFailure::ConnectionReset: return EndSession("%s reset connection");
        case SocketFailure::NotConnected: return EndSession("%s has broken connection");
        case SocketFailure::Shutdown: return EndSession("%s closed Session");
        default:
          WriteLog("Winsock Error #: " + std::to_string(sent.status.error) + " Error sending data to " + client_,
                   rt_.settings.log);
          return ResultSessionEnded;
      }
    }
    toClient_.done += sent.bytes;
    if (sent.bytes > 0) {
      WriteDebugLog(rt_.settings, "Transmit %d bytes shown above to network client %s", static_cast<int>(sent.bytes),
                     client_);
    }
    if (toClient_.empty()) {
      toClient_.Clear();
    } else {
      WriteDebugLog(rt_.settings, "%s receive data pending", client_);
    }
    return std::nullopt;
  }

  Result EndSession(const char* format) {
    WriteLog(Format(format, client_), rt_.settings.log);
    return ResultSessionEnded;
  }

  ServiceRuntime& rt_;
  const char* client_;
  const char* port_;
  Pending toPort_;
  Pending toClient_;
  // Set when the client has closed or sent the close command: the log line
  // that ends the session once the bytes before it are at the device.
  const char* closing_ = nullptr;
  bool peerClosed_ = false;  // the client closed (rather than sent the close command)
  bool lingering_ = false;   // passing the device's last bytes to a closed client
  std::vector<Waitable> items_;
  std::vector<Source> sources_;
};

}  // namespace

// Successive reads of at most 64 bytes, with the same bytes waiting, would
// have taken them as 64-byte chunks and one shorter last chunk: the chunks a
// block is cut into are exactly those. So the close command, which only a
// chunk of its own ends a session with, can stand only as a block's last
// chunk, and every rule written for 64-byte reads sees what it saw before.
std::vector<std::span<const uint8_t>> CutIntoChunks(std::span<const uint8_t> block) {
  std::vector<std::span<const uint8_t>> chunks;
  for (size_t at = 0; at < block.size(); at += kChunkSize) {
    chunks.push_back(block.subspan(at, std::min(kChunkSize, block.size() - at)));
  }
  return chunks;
}

// The chunk read as text (up to a zero byte, as the command is compared) is
// "QVLT=0".
bool IsCloseCommand(std::span<const uint8_t> chunk) {
  constexpr std::string_view kCommand = "QVLT=0";
  return chunk.size() >= kCommand.size() && std::memcmp(chunk.data(), kCommand.data(), kCommand.size()) == 0 &&
         (chunk.size() == kCommand.size() || chunk[kCommand.size()] == 0);
}

std::string PortSettingsLine(const platform::LineSettings& line) {
  return Format("Bit Rate = %u Data Bits = %u Parity = %s Stop Bits = %s", line.bitRate,
                static_cast<unsigned>(line.dataBits), ParityText(line.parity), StopBitsText(line.stopBits));
}

Result RunSession(ServiceRuntime& rt) {
  Session session(rt);
  return session.Run();
}

}  // namespace kvr::service
