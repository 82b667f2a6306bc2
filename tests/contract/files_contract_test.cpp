// Files as every twin must handle them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/files.h"

namespace kvr::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder, with a random number in its name, under the system temp
// directory.
class FilesContractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path base = fs::temp_directory_path() / ("kvr-contract-" + std::to_string(std::random_device{}()));
    fs::create_directories(base);
    dir_ = base.string();
  }
  void TearDown() override {
    std::error_code ignored;
    // Tests leave read-only files behind, so full permissions are restored before removal; errors
    // are ignored so that cleanup never fails a test.
    for (auto& e : fs::recursive_directory_iterator(dir_, ignored)) fs::permissions(e.path(), fs::perms::all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string At(const std::string& name) const { return dir_ + PathSeparator() + name; }
  std::string dir_;
};

TEST_F(FilesContractTest, DeleteFolderTreeTakesReadOnlyFilesAndFolders) {
  const std::string top = At("Instance");
  ASSERT_TRUE(CreateFolder(top).ok());
  const std::string sub = top + PathSeparator() + "sub";
  ASSERT_TRUE(CreateFolder(sub).ok());
  std::ofstream(top + PathSeparator() + "kvr.ini") << "x";
  std::ofstream(sub + PathSeparator() + "kvr.log") << "y";
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(top + PathSeparator() + "kvr.ini", readOnly);
  fs::permissions(sub + PathSeparator() + "kvr.log", readOnly);
  EXPECT_TRUE(IsReadOnly(top + PathSeparator() + "kvr.ini"));
  // The tree goes, read-only file and subfolder included, and a second delete reports
  // PathNotFound.
  EXPECT_TRUE(DeleteFolderTree(top).ok());
  EXPECT_FALSE(PathExists(top));
  EXPECT_EQ(DeleteFolderTree(top).failure, FileFailure::PathNotFound);
}

TEST_F(FilesContractTest, CreateFolderTellsExistingAndMissingParent) {
  EXPECT_TRUE(CreateFolder(At("a")).ok());
  EXPECT_EQ(CreateFolder(At("a")).failure, FileFailure::AlreadyExists);
  // Only one level is created: a missing parent gives PathNotFound rather than creating it.
  EXPECT_EQ(CreateFolder(At("b") + PathSeparator() + "c").failure, FileFailure::PathNotFound);
}

TEST_F(FilesContractTest, AtomicWriteReplacesTheWholeFileAndLeavesNothingBehind) {
  const std::string path = At("kvr.ini");
  ASSERT_TRUE(WriteFileAtomically(path, "old\r\n").ok());
  ASSERT_TRUE(WriteFileAtomically(path, "new\r\n").ok());
  std::string content;
  ASSERT_TRUE(ReadWholeFile(path, &content).ok());
  EXPECT_EQ(content, "new\r\n");
  // Writing into a folder that does not exist fails with PathNotFound and creates nothing.
  EXPECT_EQ(WriteFileAtomically(At("missing") + PathSeparator() + "kvr.ini", "x").failure, FileFailure::PathNotFound);
  // A single entry after two atomic writes shows that no temporary file was left beside kvr.ini.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
  // A read-only file stays so, for the administrator too.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(WriteFileAtomically(path, "again").failure, FileFailure::ReadOnly);
}

TEST_F(FilesContractTest, AppendedLinesAccumulateAndAFolderIsNoFileToRead) {
  const std::string log = At("kvr.log");
  ASSERT_TRUE(AppendToFile(log, "one\r\n").ok());
  ASSERT_TRUE(AppendToFile(log, "two\r\n").ok());
  std::string content;
  ASSERT_TRUE(ReadWholeFile(log, &content).ok());
  EXPECT_EQ(content, "one\r\ntwo\r\n");
  // A folder path must fail to read as a file.
  EXPECT_FALSE(ReadWholeFile(dir_, &content).ok());
  EXPECT_EQ(ReadWholeFile(At("none.ini"), &content).failure, FileFailure::FileNotFound);
}

TEST(FilesContract, FolderOfKeepsTheSeparatorAndTheOwnPathIsKnown) {
  const std::string sep(1, PathSeparator());
  // FolderOf keeps the trailing separator, and a name with no separator gives an empty folder.
  EXPECT_EQ(FolderOf(sep + "opt" + sep + "kvr" + sep + "kvr"), sep + "opt" + sep + "kvr" + sep);
  EXPECT_EQ(FolderOf("kvr"), "");
  const std::string self = OwnExecutablePath();
  EXPECT_FALSE(self.empty());
  EXPECT_TRUE(PathExists(self));
}

}  // namespace
}  // namespace kvr::platform
