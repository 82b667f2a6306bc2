/*
 * Checks the service log. Each WriteLog call appends one line of a 20-character timestamp, a
 * space, the message and CR LF, and messages of any length are written whole. A log that cannot be
 * opened drops the line without the call failing, and a deleted log is created again.
 * WriteDebugLog writes only while DebugMode is on, and HexDumpLines splits bytes into lines of
 * fifteen <XXh> items. ReadAll and IsTimestamp let the tests verify each part of a line by its
 * offset.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "service/service_log.h"
#include "tests/support/pty.h"

namespace kvr::service {
namespace {

std::string ReadAll(const std::string& path) {
  // Binary mode keeps CR LF as written, so the lengths below count both bytes.
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "Mar-05-2018 14:07:09": English month, two-digit day, four-digit year, 24-hour time.
bool IsTimestamp(const std::string& t) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // The month must start at a multiple of three in kMonths, so a run straddling two names, such as
  // "anF" found at offset 1, is refused.
  if (t.size() != 20 || kMonths.find(t.substr(0, 3)) % 3 != 0) return false;
  const std::string shape = "Mmm-99-9999 99:99:99";
  // From index 3, a 9 in shape demands a digit, and any other character must match exactly.
  for (size_t i = 3; i < shape.size(); ++i) {
    bool digit = t[i] >= '0' && t[i] <= '9';
    if (shape[i] == '9' ? !digit : t[i] != shape[i]) return false;
  }
  // The day at offsets 4 and 5 must be 1 to 31, and the hour at offsets 12 and 13 below 24.
  return std::stoi(t.substr(4, 2)) >= 1 && std::stoi(t.substr(4, 2)) <= 31 && std::stoi(t.substr(12, 2)) < 24;
}

TEST(ServiceLog, LinesAreTimeStampedWithEnglishMonthsAndEndInCrLf) {
  std::string dir = test::MakeTempFolder();
  LogSettings log{dir + "/kvr.log"};
  const std::string banner = "STARTUP: Kestrovane Device Server (KVR) Ver 5.0 Build 54";
  WriteLog(banner, log);
  WriteLog("second", log);
  std::string text = ReadAll(log.LogFilename);
  // Two lines: a 20-character stamp plus a space, the banner and CR LF, then the same around the
  // six-byte "second".
  ASSERT_EQ(text.size(), 21 + banner.size() + 2 + 21 + 6 + 2) << text;
  EXPECT_TRUE(IsTimestamp(text.substr(0, 20))) << text;
  EXPECT_EQ(text.substr(20, banner.size() + 3), " " + banner + "\r\n");
  size_t second = 21 + banner.size() + 2;
  EXPECT_TRUE(IsTimestamp(text.substr(second, 20))) << text;
  EXPECT_EQ(text.substr(second + 20), " second\r\n");
  EXPECT_TRUE(IsTimestamp(FormatLogTimestamp()));
  test::RemoveTree(dir);
}

TEST(ServiceLog, AMessageOfAnyLengthIsWrittenWhole) {
  std::string dir = test::MakeTempFolder();
  LogSettings log{dir + "/kvr.log"};
  std::string message(5000, 'x');
  WriteLog(message, log);
  // For 5000 bytes the file holds 5023: stamp, space, message and CR LF.
  EXPECT_EQ(ReadAll(log.LogFilename).size(), 20 + 1 + message.size() + 2);
  test::RemoveTree(dir);
}

TEST(ServiceLog, ALogThatCannotBeOpenedLosesTheLineQuietly) {
  // Passes if both calls return without throwing, for a missing folder and for an empty name
  // alike.
  WriteLog("lost", LogSettings{"/nonexistent-folder/kvr.log"});
  WriteLog("lost", LogSettings{""});
}

TEST(ServiceLog, DeletedLogIsCreatedAgainAndDebugLinesFollowTheFlag) {
  std::string dir = test::MakeTempFolder();
  ServiceRuntime rt;
  rt.settings.log.LogFilename = dir + "/kvr.log";
  WriteDebugLog(rt.settings, "one");
  std::remove(rt.settings.log.LogFilename.c_str());
  rt.settings.DebugMode = false;
  WriteDebugLog(rt.settings, "hidden");
  WriteLog("two", rt.settings.log);
  std::string text = ReadAll(rt.settings.log.LogFilename);
  // After the 21-byte stamp and space only "two" remains. "one" went with the deleted file,
  // "hidden" was dropped with DebugMode off, and the file was created anew for "two".
  EXPECT_EQ(text.substr(21), "two\r\n");
  test::RemoveTree(dir);
}

TEST(ServiceLog, HexDumpsHoldFifteenItemsALine) {
  std::vector<uint8_t> bytes(64);
  // Values run 03h, 07h, 0Bh and so on, up to FFh at i = 63.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 4 + 3);
  const std::string header = "Receive from network client 10.0.0.5: ";
  auto lines = HexDumpLines(header, bytes);
  // 64 items at 15 a line give four full lines and a fifth of four.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, header.size() + 15), header + "<03h><07h><0Bh>");
  EXPECT_EQ(lines[0].size(), header.size() + 15 * 5u);
  // Only the first line carries the header, and each item is five characters.
  EXPECT_EQ(lines[1].size(), 15 * 5u);
  EXPECT_EQ(lines[1].substr(0, 5), "<3Fh>");
  EXPECT_EQ(lines[4], "<F3h><F7h><FBh><FFh>");

  uint8_t ok[] = {0x41, 0x0D};
  EXPECT_EQ(HexDumpLines("H: ", ok), std::vector<std::string>{"H: <41h><0Dh>"});
  // Sixteen bytes is one past a full line, so a second line is started.
  EXPECT_EQ(HexDumpLines("H: ", std::vector<uint8_t>(16, 0)).size(), 2u);
  EXPECT_TRUE(HexDumpLines("H: ", {}).empty());
}

}  // namespace
}  // namespace kvr::service
