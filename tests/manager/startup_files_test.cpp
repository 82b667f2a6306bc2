/*
 * Checks how startup files are read into a ManagerModel and its instance records, how they are
 * formatted and written back, and how one record is shown in the detail controls. Each test gets a
 * fresh temp folder as the manager folder. Write puts files there, creating subfolders as needed.
 * Read reads the master file, then the file of each listed instance from the folder of the same
 * name. Written files are compared byte for byte with golden files in the source tree. Failures
 * arrive as an optional Message whose text is checked, and TextOf turns no message into an empty
 * string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "manager/model/startup_files.h"
#include "platform/files.h"
#include "tests/support/pty.h"

namespace kvr::manager {
namespace {

// Reads from the source tree under KVR_SOURCE_DIR; a failed read is recorded as a non-fatal
// failure.
std::string Golden(const std::string& name) {
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(std::string(KVR_SOURCE_DIR) + "/tests/manager/golden/" + name, &text).ok());
  return text;
}

std::string TextOf(const std::optional<Message>& m) { return m ? m->text : std::string(); }

// Ends every line, the last one included, with \r\n: Lines({"a","b"}) gives "a\r\nb\r\n".
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

class StartupFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { model_.managerFolder = dir_; }
  void TearDown() override {
    // Write permission is restored first, because one test makes the folder 0555 and removing its
    // contents needs it.
    chmod(dir_.c_str(), 0755);
    test::RemoveTree(dir_);
  }
  void Write(const std::string& relative, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + relative).parent_path());
    std::ofstream(dir_ + "/" + relative, std::ios::binary) << text;
  }
  // Reads the master's startup file in the manager folder into model_.
  ReadOutcome Read() { return ReadStartupFile(model_, MasterStartupFile(model_), dir_); }

  std::string dir_ = test::MakeTempFolder();
  ManagerModel model_;
};

// The section line that heads a master file.
const std::string kMasterHead = "[Kestrovane Device Server (KVR) - Instance Manager - Master]\r\n";

TEST_F(StartupFilesTest, AMasterFileNamingTwoInstancesReadsAllThree) {
  Write("kvr.ini", kMasterHead + Lines({"FirstTimeRun=False", "InstallDir= /opt/kvr ", "MasterInstance=True",
                                        "NumberofInstancesInstalled=2", "InstanceNamesList=Lab%Gate",
                                        "InstanceName=Master", "TCPPort= 6100 ", "COMPort=COM1",
                                        "UserManualFilename=/opt/kvr/manual.pdf"}));
  // This file's own InstanceName is not used; the instance takes its name from the master's list.
  Write("Lab/kvr.ini", Lines({"InstanceName=Other", "TCPPort=61x", "COMPort=COM12", "DebugEnabled=yes",
                              "COMPortStopBits=ONE5STOPBITS", "FirstTimeRun=True"}));
  Write("Gate/kvr.ini", Lines({"TCPPort=abc", "COMPort=COM123", "DebugEnabled=Yes", "COMPortStopBits=1.5",
                               "InstanceNamesList=X"}));
  // The master comes first, then Lab and Gate in list order, as Items 1 to 3.
  ReadOutcome read = Read();
  ASSERT_TRUE(read.ok()) << TextOf(read.failure);
  ASSERT_EQ(model_.Instances.Count(), 3);
  EXPECT_FALSE(model_.gFirstTimeRun);
  // Spaces around values are trimmed: " /opt/kvr " gives "/opt/kvr" and " 6100 " gives 6100.
  EXPECT_EQ(model_.gInstallDir, "/opt/kvr");
  // Gate's own InstanceNamesList=X does not replace the master's list.
  EXPECT_EQ(model_.gInstanceNamesList, "Lab%Gate");
  EXPECT_EQ(model_.gUserManualFilename, "/opt/kvr/manual.pdf");
  const KVRInstanceClass& master = model_.Instances.Item(1);
  const KVRInstanceClass& lab = model_.Instances.Item(2);
  const KVRInstanceClass& gate = model_.Instances.Item(3);
  EXPECT_EQ(master.mTCPPort, 6100);
  EXPECT_EQ(lab.mInstanceName, "Lab");
  // Only leading digits count: "61x" gives 61 and "abc" gives 0.
  EXPECT_EQ(lab.mTCPPort, 61);
  // "yes" gives 0 while "Yes" gives 1, so the match is case-sensitive.
  EXPECT_EQ(lab.mDebugEnabled, 0);
  // ONE5STOPBITS is read as one and a half; "1.5" is not recognised and stays Unset.
  EXPECT_EQ(lab.mCOMPortStopBits, StopBits::OneAndHalf);
  EXPECT_EQ(gate.mTCPPort, 0);
  EXPECT_EQ(gate.mDebugEnabled, 1);
  EXPECT_EQ(gate.mCOMPortStopBits, StopBits::Unset);
  ASSERT_EQ(read.rows.size(), 3u);
  // Rows right-align the port number in three characters: COM1, COM12 and COM123 give "COM  1",
  // "COM 12" and "COM123".
  EXPECT_EQ(read.rows[0].serialPort, "COM  1");
  EXPECT_EQ(read.rows[1].instanceName, "Lab");
  EXPECT_EQ(read.rows[1].tcpPort, "61");
  EXPECT_EQ(read.rows[1].serialPort, "COM 12");
  EXPECT_EQ(read.rows[2].serialPort, "COM123");

  // Written back: the 1.5 stays, the unknown stop bits leave out the line.
  EXPECT_NE(FormatStartupFile(model_, lab, false).find("\r\nCOMPortStopBits=ONE5STOPBITS\r\n"), std::string::npos);
  EXPECT_EQ(FormatStartupFile(model_, gate, false).find("COMPortStopBits"), std::string::npos);
  // A debug value of 1 is written as Yes.
  EXPECT_NE(FormatStartupFile(model_, gate, false).find("\r\nDebugEnabled=Yes\r\n"), std::string::npos);
}

TEST_F(StartupFilesTest, AMasterNamedInLowerCaseYieldsOnlyItsRecord) {
  Write("kvr.ini", kMasterHead + Lines({"MasterInstance=True", "InstanceName=master", "NumberofInstancesInstalled=1",
                                        "InstanceNamesList=Lab"}));
  ReadOutcome read = Read();
  // Read succeeds with only the master's record and no rows, even though Lab is listed.
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(model_.Instances.Count(), 1);
  EXPECT_TRUE(read.rows.empty());
}

TEST_F(StartupFilesTest, ReadingFailuresEndWithTheirReason) {
  std::string master = MasterStartupFile(model_);
  ReadOutcome missing = Read();
  EXPECT_FALSE(missing.ok());
  // No master file exists at all.
  EXPECT_EQ(TextOf(missing.failure), "Cannot open for read, " + master + ", file not found");

  // A fresh model with the same folder is restored before each case, so one read's records do not
  // carry into the next.
  ManagerModel again;
  again.managerFolder = model_.managerFolder;
  model_ = again;
  Write("kvr.ini", kMasterHead + Lines({"FirstTimeRun=Yes"}));
  // A FirstTimeRun of Yes fails as a type mismatch, naming the master file.
  EXPECT_EQ(TextOf(Read().failure), "Cannot open for read, " + master + ", Error 13, Type mismatch.");

  model_ = again;
  Write("kvr.ini", Lines({"MasterInstance=True", "InstanceName=Master", "COMPort=COM1",
                          "NumberofInstancesInstalled=1", "InstanceNamesList=Gone"}));
  // A listed instance whose folder is missing fails with that instance's path.
  EXPECT_EQ(TextOf(Read().failure),
            "Cannot open for read, " + dir_ + "/Gone/kvr.ini, path does not exist");

  // The master's list row cannot be made without a port name.
  model_ = again;
  Write("kvr.ini", Lines({"MasterInstance=True", "InstanceName=Master", "COMPort= "}));
  ReadOutcome noPort = Read();
  EXPECT_EQ(TextOf(noPort.failure), "Cannot open for read, " + master + ", Error 5, Invalid procedure call or argument.");
  // This failure carries the Critical icon.
  EXPECT_EQ(noPort.failure->icon, MessageIcon::Critical);

  model_ = again;
  Write("kvr.ini", Lines({"NumberofInstancesInstalled=40000"}));
  // An instance count of 40000 fails as an overflow.
  EXPECT_EQ(TextOf(Read().failure), "Cannot open for read, " + master + ", Error 6, Overflow.");
}

// A fully filled master record, whose master-form output is compared with master.ini.
KVRInstanceClass MasterRecord() {
  KVRInstanceClass r;
  r.mInstallDir = "/opt/kvr";
  r.mMasterInstance = true;
  r.mInstanceName = "Master";
  r.mServiceName = "KVR_Master";
  r.mServiceDisplayName = "Kestrovane Device Server - Master";
  r.mDebugEnabled = 1;
  r.mLogFileName = "/opt/kvr/kvr.log";
  r.mTCPPort = 6100;
  r.mCOMPort = "COM1";
  r.mCOMPortBitRate = 9600;
  r.mCOMPortDataBits = 8;
  r.mCOMPortParity = "NOPARITY";
  r.mCOMPortStopBits = StopBits::One;
  r.mDropDTRonSocketClose = 1;
  r.mMaxConnectTime = 60;
  r.mIdleTimeout = 120;
  return r;
}

TEST_F(StartupFilesTest, WritesAllThreeFormsByteForByte) {
  model_.gFirstTimeRun = false;
  model_.gNumberofInstancesInstalled = 2;
  model_.gInstanceNamesList = "Lab%Scale 2 ";
  model_.gUserManualFilename = " /opt/kvr/manual.pdf";
  model_.Instances.Add(MasterRecord());

  KVRInstanceClass lab;
  lab.mInstallDir = "/opt/kvr/Lab";
  lab.mInstanceName = "Lab";
  lab.mServiceName = "KVR_Lab";
  lab.mServiceDisplayName = "Kestrovane Device Server - Lab";
  lab.mTCPPort = 6101;
  lab.mCOMPort = "COM3";
  lab.mDebugEnabled = 1;
  lab.mDropDTRonSocketClose = 1;
  lab.mDropRTSonSocketClose = 1;
  lab.mCOMPortBitRate = 57600;
  model_.Instances.Add(lab);

  KVRInstanceClass scale;
  scale.mInstallDir = " /opt/kvr/Scale 2";
  scale.mInstanceName = "Scale 2";
  scale.mServiceName = "KVR_Scale_2";
  scale.mServiceDisplayName = "Kestrovane Device Server - Scale 2";
  scale.mTCPPort = 6102;
  scale.mCOMPort = " COM12 ";
  scale.mCOMPortBitRate = 19200;
  scale.mCOMPortDataBits = 7;
  scale.mCOMPortParity = "SPACEPARITY";
  scale.mCOMPortStopBits = StopBits::OneAndHalf;
  scale.mDropRTSonSocketClose = 1;
  model_.Instances.Add(scale);

  struct Case {
    int index;
    bool create;
    const char* golden;
  } cases[] = {{1, false, "master.ini"}, {3, false, "instance.ini"}, {2, true, "creation.ini"}};
  for (const Case& c : cases) {
    std::string path = dir_ + "/" + c.golden;
    // An empty text means the write succeeded.
    EXPECT_EQ(TextOf(WriteStartupFile(model_, path, c.create, "ignored", c.index)), "");
    std::string written;
    ASSERT_TRUE(platform::ReadWholeFile(path, &written).ok());
    EXPECT_EQ(written, Golden(c.golden)) << c.golden;
  }
  // The master's record written as a new instance's file takes the instance
  // form, but keeps its FirstTimeRun line.
  std::string created = FormatStartupFile(model_, model_.Instances.Item(1), true);
  // The creation form carries this notice line, keeps FirstTimeRun right before InstallDir, and
  // leaves out InstanceNamesList.
  EXPECT_NE(created.find("# DO NOT CHANGE THE NEXT FIVE VARIABLES"), std::string::npos);
  EXPECT_NE(created.find("\r\nFirstTimeRun=False\r\nInstallDir="), std::string::npos);
  EXPECT_EQ(created.find("InstanceNamesList"), std::string::npos);
}

TEST_F(StartupFilesTest, AFailedWriteSaysWhyAndLeavesTheOldFileWhole) {
  model_.Instances.Add(MasterRecord());
  std::string path = dir_ + "/kvr.ini";
  Write("kvr.ini", "old\r\n");
  // A write into a folder that does not exist.
  EXPECT_EQ(TextOf(WriteStartupFile(model_, dir_ + "/none/kvr.ini", false, "", 1)),
            "Cannot open file for write: " + dir_ + "/none/kvr.ini - path does not exist.");
  // Index 5 with only one record is out of range, reported as Error number 9.
  EXPECT_EQ(TextOf(WriteStartupFile(model_, path, false, "", 5)),
            "Cannot open file for write: " + path + " - Error number: 9.");
  // Skipped as root, who can write in a folder without write permission.
  if (geteuid() != 0) {
    chmod(dir_.c_str(), 0555);
    EXPECT_EQ(TextOf(WriteStartupFile(model_, path, false, "", 1)),
              "Cannot open file for write: " + path + " - file is read-only.");
    chmod(dir_.c_str(), 0755);
  }
  std::string content;
  platform::ReadWholeFile(path, &content);
  // None of the failed writes touched the existing file.
  EXPECT_EQ(content, "old\r\n");
}

// A file without write permission is read-only for root too; the rewrite
// keeps a file's permissions and goes through a link to the file it names.
TEST_F(StartupFilesTest, TheRewriteHonoursReadOnlyFilesPermissionsAndLinks) {
  model_.Instances.Add(MasterRecord());
  std::string path = dir_ + "/kvr.ini";
  Write("kvr.ini", "old\r\n");
  // This time the file itself is read-only, not the folder.
  chmod(path.c_str(), 0444);
  EXPECT_EQ(TextOf(WriteStartupFile(model_, path, false, "", 1)),
            "Cannot open file for write: " + path + " - file is read-only.");
  std::string content;
  platform::ReadWholeFile(path, &content);
  EXPECT_EQ(content, "old\r\n");

  chmod(path.c_str(), 0640);
  // With write allowed again, the rewrite succeeds and the mode stays 0640.
  EXPECT_EQ(TextOf(WriteStartupFile(model_, path, false, "", 1)), "");
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A link to kvr.ini; rewriting through it must leave the link a link and put the new text in the
  // file it names.
  std::string link = dir_ + "/linked.ini";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  std::remove(path.c_str());
  // kvr.ini is recreated holding "old", so the link points at a real file again.
  Write("kvr.ini", "old\r\n");
  EXPECT_EQ(TextOf(WriteStartupFile(model_, link, false, "", 1)), "");
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  platform::ReadWholeFile(path, &content);
  EXPECT_NE(content.find("[Kestrovane Device Server (KVR) - Instance Manager - Master]"), std::string::npos);
}

TEST_F(StartupFilesTest, LoadInstanceShowsARecordAndStopsAtABadValue) {
  model_.Instances.Add(MasterRecord());
  KVRInstanceClass odd = MasterRecord();
  odd.mInstanceName = "Odd";
  odd.mServiceDisplayName = "Kestrovane Device Server - Odd";
  // Odd has an empty parity and a bit rate of 0.
  odd.mCOMPortParity = "";
  odd.mCOMPortBitRate = 0;
  model_.Instances.Add(odd);

  DetailControls c;
  // Index 1 shows the master: NOPARITY as "None", StopBits::One as "1", plus the log path and
  // checked DTR and debug boxes.
  EXPECT_EQ(TextOf(LoadInstance(model_, "", 1, c)), "");
  EXPECT_EQ(c.InstanceNameValueLabel, "Master");
  EXPECT_EQ(c.TCPportNumberTextBox, "6100");
  EXPECT_EQ(c.BitRateComboBox, "9600");
  EXPECT_EQ(c.ParityComboBox, "None");
  EXPECT_EQ(c.StopBitsComboBox, "1");
  EXPECT_TRUE(c.DropDTRCheckBox);
  EXPECT_FALSE(c.DropRTSCheckBox);
  EXPECT_EQ(c.MaxConnTimeTextBox, "60");
  EXPECT_EQ(c.MaxIdleTimeTextBox, "120");
  EXPECT_EQ(c.BrowseLogFileTextBox, "/opt/kvr/kvr.log");
  EXPECT_TRUE(c.EnableDebugModeCheckBox);

  // A bit rate of 0 is in no list: the name and port are shown, the rest stays.
  EXPECT_EQ(TextOf(LoadInstance(model_, "", 2, c)), "Error Code: 380, Invalid property value");
  EXPECT_EQ(c.InstanceNameValueLabel, "Odd");
  EXPECT_EQ(c.BitRateComboBox, "9600");

  // An empty parity leaves the previous one shown.
  model_.Instances.Item(2).mCOMPortBitRate = 1200;
  c.ParityComboBox = "Even";
  EXPECT_EQ(TextOf(LoadInstance(model_, "", 2, c)), "");
  EXPECT_EQ(c.ParityComboBox, "Even");
  // Index 7 with only two records gives Error 9.
  EXPECT_EQ(TextOf(LoadInstance(model_, "", 7, c)), "Error Code: 9, Subscript out of range");

  // DefaultSettings resets bit rate, data bits, parity, stop bits, both timers and the three check
  // boxes.
  DefaultSettings(c);
  EXPECT_EQ(c.BitRateComboBox, "1200");
  EXPECT_EQ(c.DataBitsComboBox, "8");
  EXPECT_EQ(c.ParityComboBox, "None");
  EXPECT_EQ(c.StopBitsComboBox, "1");
  EXPECT_EQ(c.MaxConnTimeTextBox, "0");
  EXPECT_EQ(c.MaxIdleTimeTextBox, "120");
  EXPECT_FALSE(c.EnableDebugModeCheckBox || c.DropDTRCheckBox || c.DropRTSCheckBox);
  EXPECT_EQ(c.TCPportNumberTextBox, "6100");
}

}  // namespace
}  // namespace kvr::manager
