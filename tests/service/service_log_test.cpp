#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "service/service_log.h"
#include "tests/support/pty.h"

namespace kvr::service {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ServiceLog, LinesAreTimeStampedWithEnglishMonthsAndEndInCrLf) {
  std::string dir = test::MakeTempFolder();
  LogSettings log{dir + "/kvr.log"};
  WriteLog("STARTUP: Kestrovane Device Server (KVR) Ver 5.0 Build 54", log);
  WriteLog("second", log);
  std::string text = ReadAll(log.LogFilename);
  std::regex line(
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-[0-3][0-9]-[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
      "STARTUP: Kestrovane Device Server \\(KVR\\) Ver 5.0 Build 54\r\n"
      "[A-Z][a-z]{2}-[0-9]{2}-[0-9]{4} [0-9:]{8} second\r\n");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(FormatLogTimestamp().size(), 20u);
  test::RemoveTree(dir);
}

TEST(ServiceLog, AMessageOfAnyLengthIsWrittenWhole) {
  std::string dir = test::MakeTempFolder();
  LogSettings log{dir + "/kvr.log"};
  std::string message(5000, 'x');
  WriteLog(message, log);
  EXPECT_EQ(ReadAll(log.LogFilename).size(), 20 + 1 + message.size() + 2);
  test::RemoveTree(dir);
}

TEST(ServiceLog, ALogThatCannotBeOpenedLosesTheLineQuietly) {
  WriteLog("lost", LogSettings{"/nonexistent-folder/kvr.log"});
  WriteLog("lost", LogSettings{""});
}

TEST(ServiceLog, DeletedLogIsCreatedAgainAndDebugLinesFollowTheFlag) {
  std::string dir = test::MakeTempFolder();
  ServiceRuntime rt;
  rt.log.LogFilename = dir + "/kvr.log";
  WriteDebugLog(rt, "one");
  std::remove(rt.log.LogFilename.c_str());
  rt.DebugMode = false;
  WriteDebugLog(rt, "hidden");
  WriteLog("two", rt.log);
  std::string text = ReadAll(rt.log.LogFilename);
  EXPECT_EQ(text.substr(21), "two\r\n");
  test::RemoveTree(dir);
}

TEST(ServiceLog, HexDumpsHoldFifteenItemsALine) {
  std::vector<uint8_t> bytes(64);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 4 + 3);
  const std::string header = "Receive from network client 10.0.0.5: ";
  auto lines = HexDumpLines(header, bytes);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, header.size() + 15), header + "<03h><07h><0Bh>");
  EXPECT_EQ(lines[0].size(), header.size() + 15 * 5u);
  EXPECT_EQ(lines[1].size(), 15 * 5u);
  EXPECT_EQ(lines[1].substr(0, 5), "<3Fh>");
  EXPECT_EQ(lines[4], "<F3h><F7h><FBh><FFh>");

  uint8_t ok[] = {0x41, 0x0D};
  EXPECT_EQ(HexDumpLines("H: ", ok), std::vector<std::string>{"H: <41h><0Dh>"});
  EXPECT_EQ(HexDumpLines("H: ", std::vector<uint8_t>(16, 0)).size(), 2u);
  EXPECT_TRUE(HexDumpLines("H: ", {}).empty());
}

}  // namespace
}  // namespace kvr::service
