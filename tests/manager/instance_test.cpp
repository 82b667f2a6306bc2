/*
 * Unit tests of the instance manager's model helpers: how service, display, folder and file names
 * are derived, serial-port labels, instance lookups, delimited-text splitting, reading the
 * instance names list, number and flag readings, and the mapping of platform file failures to
 * error numbers. Each test calls the free functions directly on small ManagerModel values, which
 * ModelWith builds. The lookups show that instance positions count from 1. Failures surface as
 * ManagerError, whose number and description the tests check.
 */
#include <gtest/gtest.h>

#include "manager/model/instance.h"

namespace kvr::manager {
namespace {

// Instances are added in the given order with duplicates kept. Each gets COM plus the last digit
// of its TCP port, so 6100 gets COM0 and 6101 gets COM1.
ManagerModel ModelWith(std::vector<std::pair<std::string, int32_t>> instances) {
  ManagerModel model;
  for (auto& [name, port] : instances) {
    KVRInstanceClass r;
    r.mInstanceName = name;
    r.mTCPPort = port;
    r.mCOMPort = "COM" + std::to_string(port % 10);
    model.Instances.Add(r);
  }
  return model;
}

TEST(Naming, ServiceDisplayAndFolderNames) {
  ManagerModel model;
  model.gInstallDir = "/opt/kvr";
  EXPECT_EQ(ServiceNameFor("Scale 2"), "KVR_Scale_2");
  EXPECT_EQ(ServiceNameFor("Master"), "KVR_Master");
  // Only spaces become underscores, so leading and trailing spaces become leading and trailing
  // underscores, and the dash stays.
  EXPECT_EQ(ServiceNameFor(" a-b "), "KVR__a-b_");
  EXPECT_EQ(DisplayNameFor("Scale 2"), "Kestrovane Device Server - Scale 2");
  EXPECT_EQ(InstanceFolder(model, "Scale 2"), "/opt/kvr/Scale 2");
  EXPECT_EQ(ExecutablePathFor("/opt/kvr/Scale 2"), "/opt/kvr/Scale 2/kvr");
  // A trailing slash on the folder does not produce a doubled separator.
  EXPECT_EQ(ExecutablePathFor("/opt/kvr/"), "/opt/kvr/kvr");
  EXPECT_EQ(ManagerFolderOf("/opt/kvr/KVRMgr"), "/opt/kvr");
  EXPECT_EQ(ManagerFolderOf("/KVRMgr"), "/");
  model.managerFolder = "/opt/kvr";
  EXPECT_EQ(MasterStartupFile(model), "/opt/kvr/kvr.ini");
  EXPECT_EQ(InstanceStartupFile(model, "Scale 2"), "/opt/kvr/Scale 2/kvr.ini");
  EXPECT_EQ(DefaultLogFileName("/opt/kvr"), "/opt/kvr/kvr.log");
  EXPECT_EQ(NewInstanceRow("Lab", "0080", " COM3 ").tcpPort, "0080");
  // The TCP port text is kept as typed, leading zeros included, while the serial port is trimmed
  // and turned into its label.
  EXPECT_EQ(NewInstanceRow("Lab", "0080", " COM3 ").serialPort, "COM  3");
}

TEST(Naming, SerialPortLabelsSortAsText) {
  struct Case {
    const char* port;
    const char* label;
  } cases[] = {{"COM3", "COM  3"},   {"COM12", "COM 12"}, {"COM123", "COM123"}, {"  COM5 ", "COM  5"},
               {"COM", "COM  0"},    {"COMx", "COM  0"},  {"COM2.5", "COM  2"},
               {"COM3.5", "COM  4"}, {"Com 7", "COM  7"}};
  // A label is COM followed by the number right-aligned in three characters, so COM3 sorts before
  // COM12 as text. Surrounding blanks and the prefix's case do not matter, and a missing or
  // non-numeric number gives 0. A fractional number is rounded half to even: 2.5 gives 2 and 3.5
  // gives 4.
  for (const Case& c : cases) EXPECT_EQ(SerialPortLabel(c.port), c.label) << c.port;
  // A number too large for the label throws. Inputs shorter than three characters after trimming
  // throw error 5.
  EXPECT_THROW(SerialPortLabel("COM99999"), ManagerError);
  for (const char* tooShort : {"", "  ", "CO", " 1 "}) {
    try {
      SerialPortLabel(tooShort);
      ADD_FAILURE() << tooShort;
    } catch (const ManagerError& e) {
      EXPECT_EQ(e.number, 5) << tooShort;
    }
  }
  KVRInstanceClass r;
  r.mInstanceName = "Lab";
  r.mTCPPort = 6101;
  r.mCOMPort = "COM12";
  ListRow row = ListRowFor(r);
  EXPECT_EQ(row.instanceName, "Lab");
  EXPECT_EQ(row.tcpPort, "6101");
  EXPECT_EQ(row.serialPort, "COM 12");
}

TEST(Lookups, FindByNameByTcpPortAndByComPort) {
  // Lab and Gate share TCP port 6101 and therefore both get COM1, so the port lookups show which
  // match wins.
  ManagerModel model = ModelWith({{"Master", 6100}, {"Lab", 6101}, {"Gate", 6101}});
  // Name lookup is exact and case-sensitive, counts from 1, and gives -1 when nothing matches.
  EXPECT_EQ(GetInstanceIndex(model, "Master"), 1);
  EXPECT_EQ(GetInstanceIndex(model, "master"), -1);
  EXPECT_EQ(GetInstanceIndex(model, "Gate"), 3);
  EXPECT_EQ(GetInstanceIndex(model, "Gate "), -1);
  // Port lookups return the first match, counted from 1, and 0 when nothing matches. The COM port
  // comparison is case-sensitive.
  EXPECT_EQ(FindInstanceByTCPPort(model, 6100), 1);
  EXPECT_EQ(FindInstanceByTCPPort(model, 6101), 2);
  EXPECT_EQ(FindInstanceByTCPPort(model, 7000), 0);
  EXPECT_EQ(FindInstanceByCOMPort(model, "COM1"), 2);
  EXPECT_EQ(FindInstanceByCOMPort(model, "com1"), 0);
  // Valid positions run from 1 to Count, so with three instances both -1 and 4 throw.
  EXPECT_THROW(model.Instances.Item(-1), ManagerError);
  EXPECT_THROW(model.Instances.Item(4), ManagerError);
  model.Instances.Remove(2);
  // Removing position 2 shifts Gate from 3 down to 2.
  EXPECT_EQ(GetInstanceIndex(model, "Gate"), 2);
  EXPECT_FALSE(IsWindowsNT4());
}

TEST(TextFunctions, ElementsOfADelimitedText) {
  EXPECT_EQ(GetNumElements("", "\\"), 0);
  // The literal is a, two backslashes, b: the empty text between the separators counts as an
  // element, giving 3. A trailing separator likewise adds an empty last element.
  EXPECT_EQ(GetNumElements("a\\\\b", "\\"), 3);
  EXPECT_EQ(GetNumElements("a\\", "\\"), 2);
  EXPECT_EQ(GetNumElements("abc", "\\"), 1);
  const std::string path = "C:\\Tools\\kvr.exe";
  // With these arguments the last parameter is a zero-based element index. Past the end gives an
  // empty string, and a negative index gives the first element.
  EXPECT_EQ(GetElement(path, "\\", 1, 0, 0), "C:");
  EXPECT_EQ(GetElement(path, "\\", 1, 0, 1), "Tools");
  EXPECT_EQ(GetElement(path, "\\", 1, 0, 2), "kvr.exe");
  EXPECT_EQ(GetElement(path, "\\", 1, 0, 3), "");
  EXPECT_EQ(GetElement(path, "\\", 1, 0, 9), "");
  EXPECT_EQ(GetElement(path, "\\", 1, 0, -2), "C:");
  EXPECT_EQ(GetElement(path, "\\", 2, 1, 0), "kvr.exe");
  EXPECT_EQ(GetElement("", "\\", 1, 0, 0), "");
  EXPECT_EQ(GetElement("", "\\", 1, 0, 1), "");
}

TEST(InstanceList, ReadsCountNamesAndWrapsAround) {
  using Names = std::vector<std::string>;
  // The %-separated list is read for exactly the requested count, starting over from the first
  // name when it runs out, so A%B read for 3 gives A, B, A. Names are not trimmed and empty fields
  // are kept.
  EXPECT_EQ(ReadInstanceNames("A%B", 3), (Names{"A", "B", "A"}));
  EXPECT_EQ(ReadInstanceNames("Lab%Scale 2%Gate", 2), (Names{"Lab", "Scale 2"}));
  EXPECT_EQ(ReadInstanceNames("", 2), (Names{"", ""}));
  EXPECT_EQ(ReadInstanceNames(" A %B", 1), Names{" A "});
  EXPECT_EQ(ReadInstanceNames("A%%B", 3), (Names{"A", "", "B"}));
  EXPECT_TRUE(ReadInstanceNames("A", 0).empty());
}

TEST(NumberReadings, LeadingValueRoundsHalfToEvenAndOverflows) {
  struct Case {
    const char* text;
    double value;
  } values[] = {{"120", 120}, {" 120", 120}, {"120 s", 120}, {"abc", 0},     {"", 0},        {"61x", 61},
                {"-5", -5},   {"+7", 7},     {"2.5", 2.5},   {"1e3", 1000},  {"1E", 1},      {"1.2.3", 1.2},
                {".5", 0.5},  {"-", 0},      {"\t9", 9},     {"1d2", 100},   {" 6100 ", 6100}};
  // Reading skips leading blanks and stops at the first character that cannot continue a number,
  // and text without a number gives 0. Both E and D mark an exponent, so 1d2 is 100 while a bare
  // 1E is 1.
  for (const Case& c : values) EXPECT_DOUBLE_EQ(LeadingValue(c.text), c.value) << c.text;
  // The 16-bit reading rounds half to even and throws once the value leaves -32768..32767.
  EXPECT_EQ(LeadingValue16("2.5"), 2);
  EXPECT_EQ(LeadingValue16("3.5"), 4);
  EXPECT_EQ(LeadingValue16("-2.5"), -2);
  EXPECT_EQ(LeadingValue16("32767"), 32767);
  EXPECT_EQ(LeadingValue16("-32768"), -32768);
  EXPECT_THROW(LeadingValue16("32768"), ManagerError);
  EXPECT_EQ(LeadingValue32("2147483647"), 2147483647);
  // 3e9 exceeds the 32-bit range, so it gives error 6, Overflow.
  try {
    LeadingValue32("3e9");
    FAIL();
  } catch (const ManagerError& e) {
    EXPECT_EQ(e.number, 6);
    EXPECT_EQ(e.description, "Overflow");
  }
}

TEST(NumberReadings, TrueFalseYesNoAndStopBits) {
  // True and False match in any case after trimming. Numeric text is accepted too, 0 as false and
  // -1 as true; anything else is error 13, Type mismatch.
  EXPECT_TRUE(TrueFalseReading("True"));
  EXPECT_TRUE(TrueFalseReading(" tRUE "));
  EXPECT_FALSE(TrueFalseReading("FALSE"));
  EXPECT_FALSE(TrueFalseReading("0"));
  EXPECT_TRUE(TrueFalseReading("-1"));
  for (const char* bad : {"Yes", "", "1x", "T"}) {
    try {
      TrueFalseReading(bad);
      ADD_FAILURE() << bad;
    } catch (const ManagerError& e) {
      EXPECT_EQ(e.number, 13);
      EXPECT_EQ(e.description, "Type mismatch");
    }
  }
  // Only the exact, case-sensitive Yes after trimming gives 1; every other text, empty included,
  // gives 0.
  EXPECT_EQ(YesNoReading("Yes"), 1);
  EXPECT_EQ(YesNoReading(" Yes "), 1);
  EXPECT_EQ(YesNoReading("yes"), 0);
  EXPECT_EQ(YesNoReading("No"), 0);
  EXPECT_EQ(YesNoReading(""), 0);
  StopBits bits = StopBits::Unset;
  // The stop-bits reading accepts the symbolic name as well as the number 1.5, and it trims
  // blanks.
  StopBitsReading("ONE5STOPBITS", &bits);
  EXPECT_EQ(bits, StopBits::OneAndHalf);
  StopBitsReading("1.5", &bits);
  EXPECT_EQ(bits, StopBits::OneAndHalf);
  StopBitsReading(" TWOSTOPBITS ", &bits);
  EXPECT_EQ(bits, StopBits::Two);
}

TEST(FailureNumbers, PlatformErrorsMapByMeaning) {
  using platform::FileFailure;
  std::string dir = "/proc";
  struct Case {
    FileFailure failure;
    std::string path;
    int number;
  } cases[] = {
      {FileFailure::FileNotFound, "/tmp/missing.ini", 53},
      {FileFailure::FileNotFound, "/no/such/folder/kvr.ini", 76},
      {FileFailure::PathNotFound, "/x/kvr.ini", 76},
      {FileFailure::ReadOnly, "/x", 75},
      {FileFailure::PermissionDenied, "/tmp/x", 70},
      {FileFailure::PermissionDenied, "/proc/version", 75},
      {FileFailure::DiskFull, "/x", 61},
      {FileFailure::IoError, "/x", 57},
      {FileFailure::BadName, "/x", 64},
  };
  // The number depends on the path as well as the failure. FileNotFound gives 53 for a file in an
  // existing folder and 76 when the folder is missing. PermissionDenied gives 70 under /tmp but 75
  // under /proc.
  for (const Case& c : cases) {
    EXPECT_EQ(FileErrorNumber({c.failure, 1}, c.path), c.number) << c.path;
  }
}

}  // namespace
}  // namespace kvr::manager
