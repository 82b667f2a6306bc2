// What this twin adds to the files contract: permissions carried by copies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/files.h"
#include "tests/support/pty.h"

namespace kvr::platform {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { test::RemoveTree(dir_); }
  std::string dir_ = test::MakeTempFolder();
};

// A source with mode 0751 must yield a copy with the same content and exactly that mode.
TEST_F(FilesTest, CopyKeepsThePermissions) {
  std::string from = dir_ + "/kvr", to = dir_ + "/copy";
  std::ofstream(from) << "program";
  chmod(from.c_str(), 0751);
  ASSERT_TRUE(CopyFileKeepingMode(from, to).ok());
  std::string content;
  ASSERT_TRUE(ReadWholeFile(to, &content).ok());
  EXPECT_EQ(content, "program");
  struct stat st{};
  stat(to.c_str(), &st);
  // The 07777 mask also takes in the setuid, setgid and sticky bits, so the copy may gain none of
  // them.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // A missing source and a missing destination folder are told apart through the result's failure
  // field.
  EXPECT_EQ(CopyFileKeepingMode(dir_ + "/missing", to).failure, FileFailure::FileNotFound);
  EXPECT_EQ(CopyFileKeepingMode(from, dir_ + "/no/such/folder/x").failure, FileFailure::PathNotFound);
}

TEST(Files, FolderOfKeepsTheSeparator) {
  EXPECT_EQ(PathSeparator(), '/');
}

}  // namespace
}  // namespace kvr::platform
