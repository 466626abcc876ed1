// Table names written in code page 932 with '\' reach the disk as UTF-8 paths and
// are found again whatever the case of their names.

#include <gtest/gtest.h>

#include <filesystem>

#include "db/support/FileLayer.h"
#include "platform/text/Cp932.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

TEST(FileLayerNames, JapaneseTableNameOnDiskAndCaseInsensitiveReopen) {
  test::TempDir dir;
  CreateFileList();
  std::filesystem::create_directory(dir.path() / std::filesystem::path(u8"ソフト"));
  const std::string base = Utf8ToCp932(dir.str()) + "\\";

  TFileHandler created;
  created.SetFileName(base + "ソフト\\データ.DAT"_sj);  // ソ ends in 0x5C: not a separator
  created.CreateFile();
  created.WriteData("abc", 3);
  created.CloseFile();
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / std::filesystem::path(u8"ソフト/データ.DAT")));

  TFileHandler reopened;
  reopened.SetFileName(base + "ソフト\\データ.dat"_sj);
  reopened.OpenFile();
  char bytes[3] = {};
  EXPECT_EQ(reopened.ReadData(bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  reopened.CloseFile();
  DestroyFileList();
}

}  // namespace
}  // namespace kiri
