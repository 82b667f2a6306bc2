// A real pseudo-terminal for tests: the test drives the device side, the
// code under test opens the port side through the port map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvr::test {

class Pty {
 public:
  Pty();  // opens a master; check ok()
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& portPath() const { return slavePath_; }
  int master() const { return master_; }

  // Device side: write all bytes, read what arrives within timeoutMs.
  bool Write(const std::string& bytes);
  std::string ReadFor(int timeoutMs, size_t want = SIZE_MAX);
  // Hangs the device up, as an unplugged adapter does.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A private platform root in a temporary folder, set in the environment for
// the test's life.
class TempPlatformRoot {
 public:
  TempPlatformRoot();
  ~TempPlatformRoot();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

std::string MakeTempFolder();
void RemoveTree(const std::string& path);

}  // namespace kvr::test
