// The desktop: running programs, the host name, and opening and starting
// programs with real processes (a stand-in opener plays the desktop's).
#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace kvr::platform {
namespace {

// Each test gets a temporary folder of its own. TearDown clears KVR_DESKTOP_OPENER so that an
// opener set by one test never reaches the next.
class DesktopTest : public ::testing::Test {
 protected:
  // The folder is opened to everyone so that a program running as another user (65534 in the
  // raised-rights test) can still write its record there.
  void SetUp() override { chmod(dir_.c_str(), 0777); }
  void TearDown() override {
    unsetenv("KVR_DESKTOP_OPENER");
    test::RemoveTree(dir_);
  }
  // A program that writes its user id and arguments, one a line, to out.
  std::string Recorder(const std::string& name, const std::string& exitFor = "") {
    // The script writes its user id, its working folder and each argument on its own line.
    // Whatever is in exitFor runs after the record is written, so a test can choose the exit
    // status from the arguments.
    std::string path = dir_ + "/" + name;
    // Written aside and renamed, so that a reader never sees half of it.
    std::ofstream(path) << "#!/bin/sh\n{ id -u; pwd; for a in \"$@\"; do echo \"$a\"; done; } > " << out_
                        << ".new && mv " << out_ << ".new " << out_ << "\n"
                        << exitFor << "exit 0\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Recorded() {
    // The started program runs on its own, so this waits up to 3000 ms for the record; if it never
    // appears, the result is empty.
    test::WaitUntil([&] { return access(out_.c_str(), F_OK) == 0; }, 3000);
    std::ifstream in(out_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string dir_ = test::MakeTempFolder();
  std::string out_ = dir_ + "/out.txt";
};

TEST(Desktop, KnowsTheRunningProgramsAndTheHostName) {
  std::vector<std::string> names = RunningProgramNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "platform_tests"), names.end());
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(LocalHostName(), host);
}

TEST_F(DesktopTest, AProgramGetsItsArgumentsAsTheyAreAndNoShellSeesThem) {
  std::string recorder = Recorder("viewer");
  std::string tricky = "$(touch " + dir_ + "/pwned); a b.log";
  EXPECT_EQ(StartProgram(recorder, {tricky, ""}, "/tmp"), 0);
  // The empty second argument comes back as an empty line, so the empty argument is kept.
  EXPECT_EQ(Recorded(), std::to_string(geteuid()) + "\n/tmp\n" + tricky + "\n\n");
  EXPECT_NE(access((dir_ + "/pwned").c_str(), F_OK), 0);

  // A missing program, a file without execute permission and a missing working folder each give
  // their own code.
  EXPECT_EQ(StartProgram(dir_ + "/none", {}, ""), kOpenFileNotFound);
  std::string plain = dir_ + "/plain";
  std::ofstream(plain) << "text";
  EXPECT_EQ(StartProgram(plain, {}, ""), kOpenAccessDenied);
  EXPECT_EQ(StartProgram(recorder, {}, dir_ + "/no/such/folder"), kOpenPathNotFound);
}

TEST_F(DesktopTest, TheOpenersVerdictIsToldInTheShellsNumbers) {
  // The opener exits 2 for a name containing "missing", 3 for ".odd" and 4 for ".bad", and 0
  // otherwise.
  std::string opener = Recorder("opener", "case \"$1\" in *missing*) exit 2;; *.odd) exit 3;; *.bad) exit 4;; esac\n");
  setenv("KVR_DESKTOP_OPENER", opener.c_str(), 1);
  // The document name is the opener's only argument, and the opener runs in the given folder.
  EXPECT_EQ(OpenDocument("manual.html", dir_), 0);
  EXPECT_EQ(Recorded(), std::to_string(geteuid()) + "\n" + dir_ + "\nmanual.html\n");
  // Exit 2 is told as kOpenFileNotFound, and both 3 and 4 are told as kOpenNoAssociation.
  EXPECT_EQ(OpenDocument("missing.html", ""), kOpenFileNotFound);
  EXPECT_EQ(OpenDocument("file.odd", ""), kOpenNoAssociation);
  EXPECT_EQ(OpenDocument("file.bad", ""), kOpenNoAssociation);
  // The log viewer is the opener here.
  EXPECT_EQ(TextViewerProgram(), opener);
  EXPECT_EQ(StartProgram(TextViewerProgram(), {"missing.log"}, ""), kOpenFileNotFound);

  // When the opener itself cannot be found, even a link has no association.
  setenv("KVR_DESKTOP_OPENER", (dir_ + "/no-opener").c_str(), 1);
  EXPECT_EQ(OpenDocument("https://example.invalid/", ""), kOpenNoAssociation);
}

TEST_F(DesktopTest, WithRaisedRightsTheDesktopsProgramRunsAsTheUserWhoRaisedThem) {
  // Only root can run a program as another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string recorder = Recorder("viewer");
  setenv("SUDO_UID", "65534", 1);
  int code = StartProgram(recorder, {"a.log"}, "/");
  // Unset straight away so that no later test starts programs as user 65534.
  unsetenv("SUDO_UID");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Recorded(), "65534\n/\na.log\n");
}

}  // namespace
}  // namespace kvr::platform
