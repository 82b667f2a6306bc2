// A real kvr instance for tests: its folder with a copy of kvr and a startup
// file, COM1 mapped to a pseudo-terminal, and its service registered through
// kvrsc in a private platform root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::test {

uint16_t FreeTcpPort();

class KvrInstance {
 public:
  KvrInstance();  // check ok()
  ~KvrInstance();  // stops the service
  bool ok() const { return ok_; }

  CommandResult Kvrsc(std::vector<std::string> args);
  std::string Query();  // STOPPED, RUNNING, ...
  // The startup file: COM1 on the instance's TCP port, then the extra lines.
  void WriteIni(const std::string& extra);
  bool Start(const std::string& untilState = "RUNNING");
  bool Stop();
  // The log's messages without their time stamps.
  std::vector<std::string> LogMessages();
  bool LogHas(const std::string& message, int timeoutMs = 5000);
  // A client connection, retried while the service is not listening yet.
  platform::Socket Connect();

  Pty& device() { return pty_; }
  const std::string& folder() const { return folder_; }
  uint16_t port() const { return port_; }
  const std::string& root() const { return root_.path(); }

 private:
  TempPlatformRoot root_;
  Pty pty_;
  std::string folder_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// Client-side helpers.
bool SendAll(platform::Socket& s, const std::string& bytes);
std::string ReceiveFor(platform::Socket& s, int timeoutMs, size_t want = SIZE_MAX);
bool ClosedByPeer(platform::Socket& s, int timeoutMs = 5000);

}  // namespace kvr::test
