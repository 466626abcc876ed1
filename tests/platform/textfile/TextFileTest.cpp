/*
 * Checks that replacing a text file either succeeds as a whole or leaves the old content in place.
 * Each test works in its own temporary folder and judges the outcome by raw bytes and a folder
 * listing, which would also show a leftover temporary file or a second file differing only in
 * case. Failure is reported by a false return, not by an exception.
 */
#include "platform/textfile/TextFile.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/os/Os.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

std::vector<std::string> Names(const test::TempDir& dir) { return os::Fs().List(SystemPath(dir.path())); }

TEST(TextFile, WritesReplaceTheFileFoundInAnyCase) {
  test::TempDir dir;
  WriteFileBytes(dir.path() / "Form.ini", "old\r\n");
  ASSERT_TRUE(WriteTextFile(SystemPath(dir.path() / "FORM.INI"), "new\r\n"));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"Form.ini"}));
  std::string content;
  ASSERT_TRUE(ReadTextFile(SystemPath(dir.path() / "form.ini"), content));
  EXPECT_EQ(content, "new\r\n");
  EXPECT_FALSE(ReadTextFile(SystemPath(dir.path() / "absent.ini"), content));
  // A failed read empties the output string, which still held "new\r\n" from the read before.
  EXPECT_EQ(content, "");
}

TEST(TextFile, RefusesReadOnlyFilesAndFolders) {
  test::TempDir dir;
  WriteFileBytes(dir.path() / "ro.txt", "keep");
  ASSERT_TRUE(os::Fs().SetReadOnly(SystemPath(dir.path() / "ro.txt"), true));
  EXPECT_FALSE(WriteTextFile(SystemPath(dir.path() / "ro.txt"), "x"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "ro.txt"), "keep");
  os::Fs().SetReadOnly(SystemPath(dir.path() / "ro.txt"), false);
  std::filesystem::create_directory(dir.path() / "folder");
  EXPECT_FALSE(WriteTextFile(SystemPath(dir.path() / "folder"), "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
}

// The rename that puts the new text in place goes through the seam too, so a fault
// double reaches it: a failed rename leaves the old text and no temporary file.
TEST(TextFile, AFailedRenameLeavesTheOldText) {
  test::TempDir dir;
  WriteFileBytes(dir.path() / "a.txt", "old");
  os::FaultyFileSystem faulty(os::RealFs());
  os::ScopedFileSystem scope(faulty);
  // Only the first rename fails, so the same write succeeds on the second attempt below while the
  // double is still installed.
  faulty.FailNth(os::Op::Rename, 1);
  EXPECT_FALSE(WriteTextFile(SystemPath(dir.path() / "a.txt"), "new"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "a.txt"), "old");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(WriteTextFile(SystemPath(dir.path() / "a.txt"), "new"));
  EXPECT_EQ(ReadFileBytes(dir.path() / "a.txt"), "new");
}

}  // namespace
}  // namespace kiri
