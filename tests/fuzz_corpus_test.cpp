// Every input of the fuzzers' corpora, crashers found by them included,
// replayed through the three startup-file readers.
#include <gtest/gtest.h>

#include <filesystem>

#include "manager/model/startup_files.h"
#include "platform/files.h"
#include "remover/remove_all_services.h"
#include "service/startup_file.h"

namespace kvr {
namespace {

// Reads every file in the named corpus folder under the source tree. An unreadable file or an
// empty folder is reported as a test failure, but the other inputs are still returned.
std::vector<std::string> Corpus(const std::string& name) {
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KVR_SOURCE_DIR) + "/fuzz/corpus/" + name)) {
    std::string text;
    EXPECT_TRUE(platform::ReadWholeFile(entry.path().string(), &text).ok());
    inputs.push_back(text);
  }
  EXPECT_FALSE(inputs.empty()) << name;
  return inputs;
}

TEST(FuzzCorpus, TheServiceReaderTakesEveryInput) {
  for (const std::string& text : Corpus("service")) {
    service::ServiceSettings settings;
    service::ParseStartupText(text, settings);
    // Whatever the input, the stored COM port name must not exceed 11 characters.
    EXPECT_LE(settings.port.COMPort.size(), 11u);
  }
}

TEST(FuzzCorpus, TheRemovalToolReaderTakesEveryInput) {
  for (const std::string& text : Corpus("removal")) {
    auto names = remover::ServiceNamesFromStartupFile(text);
    if (!names.empty()) {
      EXPECT_EQ(names.back(), "KVR_Master");
    }
  }
}

TEST(FuzzCorpus, TheManagerReaderTakesEveryInput) {
  for (const std::string& input : Corpus("manager")) {
    // The first byte of a manager input chooses options rather than text: bit 0 becomes the last
    // argument to ApplyStartupText and bit 1 the one to FormatStartupFile. The remaining bytes are
    // the startup text.
    if (input.empty()) continue;
    manager::ManagerModel model;
    manager::KVRInstanceClass record;
    try {
      manager::ApplyStartupText(model, input.substr(1), record, input[0] & 1);
      manager::ListRowFor(record);
    } catch (const manager::ManagerError&) {
      continue;
    }
    std::string written = manager::FormatStartupFile(model, record, input[0] & 2);
    // Every written startup file must end with CR LF.
    EXPECT_EQ(written.substr(written.size() - 2), "\r\n");
  }
}

}  // namespace
}  // namespace kvr
