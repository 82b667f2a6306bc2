/*
 * Checks the startup file reader. First the value helpers ReadNumber32, ReadSeconds and ReadYesNo
 * are tested alone. Then ParseStartupFile is run on whole files, where each recognised key sets
 * its field, a bad value puts a fixed fallback in place and makes the result false, and the
 * outcome is logged. The fixture writes the given text to kvr.ini in a temp folder and gives each
 * parse fresh settings that log into that folder. ReadInstanceListPieces is checked last for how
 * it splits the instance list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "service/service_log.h"
#include "service/startup_file.h"
#include "tests/support/pty.h"

namespace kvr::service {
namespace {

class StartupFileTest : public ::testing::Test {
 protected:
  // Removes the whole temp folder, ini and log together.
  void TearDown() override { test::RemoveTree(dir_); }

  // Reads a file of the given text into fresh records, logging into the folder.
  bool Parse(const std::string& text) {
    // Binary mode writes the CR LF pairs exactly as given.
    std::ofstream(path_, std::ios::binary) << text;
    settings_ = std::make_unique<ServiceSettings>();
    settings_->log.LogFilename = dir_ + "/kvr.log";
    // A log left from an earlier parse would make Log show its lines too.
    std::remove(settings_->log.LogFilename.c_str());
    return ParseStartupFile(path_, *settings_);
  }
  std::string Log() {
    std::ifstream in(dir_ + "/kvr.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // dir_ must stay declared before path_, since members initialize in declaration order and path_
  // is built from dir_.
  std::string dir_ = test::MakeTempFolder();
  std::string path_ = dir_ + "/kvr.ini";
  std::unique_ptr<ServiceSettings> settings_;
};

TEST(StartupFileReading, Numbers) {
  // Leading whitespace is skipped but trailing is not. A fraction is cut toward zero, so -2.9
  // gives -2, kept as 0xFFFFFFFE. The exponent may be e, E, d or D, so 15d-1 is 1.5, cut to 1, and
  // 4294967297 wraps to 1. An empty value reads as 0 while a lone space is refused.
  struct Case {
    const char* value;
    std::optional<uint32_t> expected;
  } cases[] = {
      {"6100", 6100u},       {"", 0u},           {" \t\r\n6100", 6100u}, {"6100 ", std::nullopt},
      {"+42", 42u},          {"-1", 0xFFFFFFFFu}, {"2.9", 2u},           {"-2.9", 0xFFFFFFFEu},
      {"1e3", 1000u},        {"1D3", 1000u},      {"15d-1", 1u},         {"1.5E+2", 150u},
      {".5", 0u},            {"7.", 7u},          {"1e", std::nullopt},  {"0x10", std::nullopt},
      {"abc", std::nullopt}, {"61x", std::nullopt}, {"inf", std::nullopt}, {"-", std::nullopt},
      {" ", std::nullopt},   {"4294967296", 0u},  {"4294967297", 1u},
      // Beyond the 32-bit range the value is kept modulo 2^32.
      {"1e20", 1661992960u},
      {"-1e12", 727379968u},
      {"1e400", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadNumber32(c.value), c.expected) << '"' << c.value << '"';
  }
}

TEST(StartupFileReading, SecondsAndYesNo) {
  // Results are in milliseconds, and 0 ms reads as kNoLimit. That covers 0, empty, 0.0001 (0.1 ms,
  // cut to 0) and 4294967.296, which is 2^32 ms and wraps to 0. -1 becomes -1000, kept as 2^32 -
  // 1000 = 4294966296. A bad value also returns kNoLimit, told apart only by valid.
  struct Case {
    const char* value;
    uint32_t ms;
    bool valid;
  } seconds[] = {{"0", kNoLimit, true},   {"", kNoLimit, true},        {"2.5", 2500, true},
                 {"60", 60000, true},     {"0.0001", kNoLimit, true},  {"x", kNoLimit, false},
                 {"-1", 4294966296u, true}, {"4294967.296", kNoLimit, true}};
  for (const Case& c : seconds) {
    bool valid = false;
    EXPECT_EQ(ReadSeconds(c.value, &valid), c.ms) << c.value;
    EXPECT_EQ(valid, c.valid) << c.value;
  }
  // Any letter case of yes or no is read, but no surrounding space and no abbreviation.
  EXPECT_EQ(ReadYesNo("yes"), true);
  EXPECT_EQ(ReadYesNo("YES"), true);
  EXPECT_EQ(ReadYesNo("No"), false);
  EXPECT_EQ(ReadYesNo(" yes"), std::nullopt);
  EXPECT_EQ(ReadYesNo("yes "), std::nullopt);
  EXPECT_EQ(ReadYesNo("y"), std::nullopt);
}

TEST_F(StartupFileTest, TheCreationFormGivesTheNewInstanceSettings) {
  // A whole instance file, with a section header, a comment line, lines of a single space and keys
  // that set no field in the checks below, must still read as valid.
  std::string file =
      "[Kestrovane Device Server (KVR) - Instance Manager - Instance - Lab]\r\n \r\n"
      "# DO NOT CHANGE THE NEXT FIVE VARIABLES - THEY ARE UNDER PROGRAM CONTROL\r\n"
      "InstallDir=/opt/kvr\r\nMasterInstance=False\r\nInstanceName=Lab\r\nServiceName=KVR_Lab\r\n"
      "ServiceDisplayName=Kestrovane Device Server - Lab\r\n \r\n \r\n"
      "DebugEnabled=No\r\nLogFilename=/opt/kvr/Lab/kvr.log\r\nTCPPort=6101\r\nCOMPort=COM3\r\n"
      "COMPortBitRate=1200\r\nCOMPortDataBits=8\r\nCOMPortParity=NOPARITY\r\nCOMPortStopBits=ONESTOPBIT\r\n"
      "DropDTRonSocketClose=No\r\nDropRTSonSocketClose=No\r\nMaxConnectTime=0\r\nIdleTimeout=120\r\n";
  std::ofstream(path_, std::ios::binary) << file;
  ServiceSettings settings;
  settings.log.LogFilename = dir_ + "/before.log";
  EXPECT_TRUE(ParseStartupFile(path_, settings));
  EXPECT_FALSE(settings.DebugMode);
  EXPECT_EQ(settings.log.LogFilename, "/opt/kvr/Lab/kvr.log");
  EXPECT_EQ(settings.session.TCPPort, 6101);
  EXPECT_EQ(settings.port.COMPort, "COM3");
  EXPECT_EQ(settings.port.COMPortBitRate, 1200);
  EXPECT_EQ(settings.port.COMPortDataBits, 8);
  EXPECT_EQ(settings.port.COMPortParity, "NOPARITY");
  EXPECT_EQ(settings.port.COMPortStopBits, "ONESTOPBIT");
  EXPECT_FALSE(settings.session.DropDTRonSocketClose);
  EXPECT_FALSE(settings.session.DropRTSonSocketClose);
  EXPECT_EQ(settings.session.MaxConnectTime, kNoLimit);
  EXPECT_EQ(settings.session.IdleTimeout, 120000u);
}

TEST_F(StartupFileTest, EachKeyWithItsValueFormAndFallback) {
  struct Case {
    std::string text;
    bool valid;
    std::function<void(const ServiceSettings&)> check;
  };
  // A bad value does not keep the default. A bad TCPPort gives 3001, while an untouched key keeps
  // 6100, as the lower-case and spaced key names show. Likewise a bad parity gives NOPARITY, bad
  // stop bits ONESTOPBIT, and a bad bit rate 1200, even after a good earlier line. Bad data bits
  // give 8 and an over-long COMPort gives Com1. Key names must match exactly, and a line ending in
  // LF alone is read.
  std::vector<Case> cases = {
      {"TCPPort=6100 \r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      // A port outside 1 to 65535 is a bad value, whatever it would wrap to.
      {"TCPPort=\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=0\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=-1\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=65536\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=99999999999\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=4294967297\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 3001); }},
      {"TCPPort=65535\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 65535); }},
      {"TCPPort=1\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 1); }},
      {"tcpport=7000\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 6100); }},
      {"TCPPort =7000\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 6100); }},
      {"COMPortParity=NoParity\r\n", false, [](auto& settings) { EXPECT_EQ(settings.port.COMPortParity, "NOPARITY"); }},
      {"COMPortParity=SPACEPARITY\r\n", true, [](auto& settings) { EXPECT_EQ(settings.port.COMPortParity, "SPACEPARITY"); }},
      {"COMPortStopBits=ONE5STOPBITS\r\n", true,
       [](auto& settings) { EXPECT_EQ(settings.port.COMPortStopBits, "ONE5STOPBITS"); }},
      {"COMPortStopBits=1.5\r\n", false, [](auto& settings) { EXPECT_EQ(settings.port.COMPortStopBits, "ONESTOPBIT"); }},
      {"COMPortBitRate=fast\r\n", false, [](auto& settings) { EXPECT_EQ(settings.port.COMPortBitRate, 1200); }},
      {"COMPortBitRate=9600\r\nCOMPortBitRate=fast\r\n", false,
       [](auto& settings) { EXPECT_EQ(settings.port.COMPortBitRate, 1200); }},
      {"COMPortDataBits=7x\r\n", false, [](auto& settings) { EXPECT_EQ(settings.port.COMPortDataBits, 8); }},
      {"DropDTRonSocketClose=YES\r\n", true, [](auto& settings) { EXPECT_TRUE(settings.session.DropDTRonSocketClose); }},
      {"DropDTRonSocketClose=yes\r\n", true, [](auto& settings) { EXPECT_TRUE(settings.session.DropDTRonSocketClose); }},
      {"DropDTRonSocketClose= Yes\r\n", false, [](auto& settings) { EXPECT_FALSE(settings.session.DropDTRonSocketClose); }},
      {"DropRTSonSocketClose=Yes\n", true, [](auto& settings) { EXPECT_TRUE(settings.session.DropRTSonSocketClose); }},
      {"MaxConnectTime=2.5\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.MaxConnectTime, 2500u); }},
      {"MaxConnectTime=\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.MaxConnectTime, kNoLimit); }},
      {"MaxConnectTime=soon\r\n", false, [](auto& settings) { EXPECT_EQ(settings.session.MaxConnectTime, kNoLimit); }},
      {"IdleTimeout=60\r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.IdleTimeout, 60000u); }},
      {"COMPort=COM12\r\n", true, [](auto& settings) { EXPECT_EQ(settings.port.COMPort, "COM12"); }},
      {"COMPort=COM123456789\r\n", false, [](auto& settings) { EXPECT_EQ(settings.port.COMPort, "Com1"); }},
      {"LogFilename=\r\n", true, [](auto& settings) { EXPECT_EQ(settings.log.LogFilename, ""); }},
      {"LogEnabled=No\r\n", true, [](auto&) {}},
      {"LogEnabled=maybe\r\n", false, [](auto&) {}},
      {"DebugEnabled=No\r\n", true, [](auto& settings) { EXPECT_FALSE(settings.DebugMode); }},
      {"DebugEnabled=off\r\n", false, [](auto& settings) { EXPECT_TRUE(settings.DebugMode); }},
      // A last line without a line end, and a value holding "=".
      {"COMPort=COM4", true, [](auto& settings) { EXPECT_EQ(settings.port.COMPort, "COM4"); }},
      {"LogFilename=/tmp/a=b.log\r\n", true, [](auto& settings) { EXPECT_EQ(settings.log.LogFilename, "/tmp/a=b.log"); }},
      // Lines of any length, and the master-only keys, never make the reading fail.
      {"InstanceNamesList=" + std::string(5000, 'A') + "\r\nTCPPort=6200\r\n", true,
       [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 6200); }},
      {"UserManualFilename=/" + std::string(300, 'm') + ".pdf\r\nFirstTimeRun=False\r\nNumberofInstancesInstalled=2\r\n",
       true, [](auto&) {}},
      {"LogFilename=/" + std::string(400, 'l') + "\r\n", true,
       [](auto& settings) { EXPECT_EQ(settings.log.LogFilename.size(), 401u); }},
      {"# TCPPort=1\r\n[TCPPort=2]\r\n \r\n", true, [](auto& settings) { EXPECT_EQ(settings.session.TCPPort, 6100); }},
  };
  // Only the first 60 characters go into the trace, keeping it short for the 5000-character line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // The result is false when any value was bad, and the check then reads the fields from the
    // same settings.
    EXPECT_EQ(Parse(c.text), c.valid);
    c.check(*settings_);
  }
}

TEST_F(StartupFileTest, TellsTheOutcomeInTheLog) {
  // Two bad values still yield a single line, the failure outcome, so no bad value is logged on
  // its own.
  EXPECT_FALSE(Parse("TCPPort=bad\r\nCOMPortParity=bad\r\n"));
  std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find(" Startup file not read successfully\r\n"), std::string::npos);

  EXPECT_TRUE(Parse("TCPPort=6100\r\n"));
  EXPECT_NE(Log().find(" Startup file read successfully\r\n"), std::string::npos);

  // Debug is judged after the last line.
  EXPECT_TRUE(Parse("DebugEnabled=No\r\n"));
  // With DebugEnabled=No nothing is written, not even the success line.
  EXPECT_EQ(Log(), "");

  settings_ = std::make_unique<ServiceSettings>();
  // A missing file reads as failure.
  EXPECT_FALSE(ParseStartupFile(dir_ + "/missing.ini", *settings_));
}

TEST(RemovalToolListReading, CutsTheFirstListValueAtEveryPercent) {
  using Pieces = std::vector<std::string>;
  // Only the first InstanceNamesList value is cut at each %, ending at the line end with CR
  // dropped. An empty value gives one empty piece and a trailing % an empty last piece. The key is
  // found even inside xInstanceNamesList, and a file without it gives nullopt.
  EXPECT_EQ(ReadInstanceListPieces("InstanceNamesList=A%B C\r\nX=1\r\n"), (Pieces{"A", "B C"}));
  EXPECT_EQ(ReadInstanceListPieces("InstanceNamesList=\r\n"), (Pieces{""}));
  EXPECT_EQ(ReadInstanceListPieces("InstanceNamesList=A%\r\n"), (Pieces{"A", ""}));
  EXPECT_EQ(ReadInstanceListPieces("InstanceNamesList=A%My Port\nNext"), (Pieces{"A", "My Port"}));
  EXPECT_EQ(ReadInstanceListPieces("xInstanceNamesList=One"), (Pieces{"One"}));
  EXPECT_EQ(ReadInstanceListPieces("InstanceNamesList=1\r\nInstanceNamesList=2\r\n"), (Pieces{"1"}));
  EXPECT_EQ(ReadInstanceListPieces("NumberofInstancesInstalled=0\r\n"), std::nullopt);
}

}  // namespace
}  // namespace kvr::service
