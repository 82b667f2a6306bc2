#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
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
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(CopyFileKeepingMode(dir_ + "/missing", to).failure, FileFailure::FileNotFound);
  EXPECT_EQ(CopyFileKeepingMode(from, dir_ + "/no/such/folder/x").failure, FileFailure::PathNotFound);
}

TEST_F(FilesTest, DeleteFolderTreeTakesReadOnlyFilesAndFolders) {
  std::string top = dir_ + "/Instance";
  ASSERT_TRUE(CreateFolder(top).ok());
  ASSERT_TRUE(CreateFolder(top + "/sub").ok());
  std::ofstream(top + "/kvr.ini") << "x";
  std::ofstream(top + "/sub/kvr.log") << "y";
  chmod((top + "/kvr.ini").c_str(), 0444);
  chmod((top + "/sub/kvr.log").c_str(), 0444);
  chmod((top + "/sub").c_str(), 0555);
  EXPECT_TRUE(DeleteFolderTree(top).ok());
  EXPECT_FALSE(PathExists(top));
  EXPECT_EQ(DeleteFolderTree(top).failure, FileFailure::PathNotFound);
}

TEST_F(FilesTest, CreateFolderTellsExistingAndMissingParent) {
  EXPECT_TRUE(CreateFolder(dir_ + "/a").ok());
  EXPECT_EQ(CreateFolder(dir_ + "/a").failure, FileFailure::AlreadyExists);
  EXPECT_EQ(CreateFolder(dir_ + "/b/c").failure, FileFailure::PathNotFound);
}

TEST_F(FilesTest, AtomicWriteReplacesTheWholeFileAndLeavesNothingBehind) {
  std::string path = dir_ + "/kvr.ini";
  ASSERT_TRUE(WriteFileAtomically(path, "old\r\n").ok());
  ASSERT_TRUE(WriteFileAtomically(path, "new\r\n").ok());
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, &content).ok());
  EXPECT_EQ(content, "new\r\n");
  EXPECT_EQ(WriteFileAtomically(dir_ + "/missing/kvr.ini", "x").failure, FileFailure::PathNotFound);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(Files, FolderOfKeepsTheSeparator) {
  EXPECT_EQ(FolderOf("/opt/kvr/kvr"), "/opt/kvr/");
  EXPECT_EQ(FolderOf("kvr"), "");
  EXPECT_EQ(PathSeparator(), '/');
}

}  // namespace
}  // namespace kvr::platform
