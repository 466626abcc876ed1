// Path mapping: separators, code page 932 names and names resolved without regard to case.

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "OsTestSupport.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"

namespace kiri::os {
namespace {

namespace fs = std::filesystem;
using kiri::test::TempDir;
using test::ReadAll;
using test::Sys;

fs::path U8(std::u8string_view s) { return fs::path(s); }

TEST(MapPath, SplitsOnlyAtWholeSeparatorCharacters) {
  TempDir dir;  // nothing of these exists, so every name is kept as written
  struct Case {
    std::string system;
    std::string_view real;
  } cases[] = {
      {"a\\b.dat", "a/b.dat"},
      {"a/b", "a/b"},
      {"a\\\\b\\", "a/b/"},
      {"ソ\\表"_sj, Utf8View(u8"ソ/表")},  // both second bytes are 0x5C
      {"ソx"_sj, Utf8View(u8"ソx")},
      {"ﾃｽﾄ\\ﾌｧｲﾙ"_sj, Utf8View(u8"ﾃｽﾄ/ﾌｧｲﾙ")},
      {"ソフト\\データ.DAT"_sj, Utf8View(u8"ソフト/データ.DAT")},
  };
  // In code page 932 the fourth case is 83 5C 5C 95 5C: of its three 0x5C bytes only the middle
  // one separates, the others being second bytes. The third case shows that a doubled separator
  // becomes one while a trailing one is kept.
  for (const Case& c : cases) {
    EXPECT_EQ(MapPath(Sys(dir.str()) + "\\" + c.system), dir.str() + "/" + std::string(c.real)) << c.real;
  }
  EXPECT_EQ(MapPath("\\"), "/");
  EXPECT_EQ(MapPath(""), "");
}

TEST(MapPath, TableInJapaneseFolderIsCreatedAndFoundAgainWithoutCase) {
  TempDir dir;
  fs::create_directory(dir.path() / U8(u8"ソフト"));
  std::string name = Sys(dir, "ソフト\\データ.DAT"_sj);

  Handle h = Fs().Create(name, false);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  ASSERT_EQ(Fs().Write(h, "rows", 4), 4);
  ASSERT_TRUE(Fs().Close(h));

  // On disk: the UTF-8 name inside the existing folder, and nothing split at 0x5C.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / U8(u8"ソフト/データ.DAT")));
  // A name cut at the 0x5C of ソ, or written without conversion, would stand beside the folder as a
  // second entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // Only the extension differs in case from the name on disk, so an exact lookup alone would miss
  // the file.
  h = Fs().Open(Sys(dir, "ソフト\\データ.dat"_sj), Access::Read, Share::Shared, false);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  EXPECT_EQ(ReadAll(h), "rows");
  Fs().Close(h);
}

TEST(MapPath, ResolvesEachNameWithoutCaseAndKeepsMissingNamesAsWritten) {
  TempDir dir;
  fs::create_directories(dir.path() / "Data" / "Sub");
  test::WriteReal(dir / "Data/Sub/Table.DAT", "");
  test::WriteReal((dir.path() / U8(u8"Ａｂｃ.txt")).string(), "");  // full-width letters fold too
  struct Case {
    std::string system;
    std::string_view real;
  } cases[] = {
      {"DATA\\SUB\\TABLE.DAT", "Data/Sub/Table.DAT"},
      {"data\\sub\\table.dat", "Data/Sub/Table.DAT"},
      {"Data\\Sub\\Table.DAT", "Data/Sub/Table.DAT"},
      {"data\\Sub\\New.dat", "Data/Sub/New.dat"},
      {"data\\Missing\\TABLE.DAT", "Data/Missing/TABLE.DAT"},
      {"ａＢｃ.TXT"_sj, Utf8View(u8"Ａｂｃ.txt")},
  };
  // Each component is looked up in the folder resolved so far. For data\Missing\TABLE.DAT the
  // first becomes Data, Missing is not found, and from there on the rest stays as written, even
  // though a Table.DAT exists in another folder.
  for (const Case& c : cases) {
    EXPECT_EQ(MapPath(Sys(dir, c.system)), dir.str() + "/" + std::string(c.real)) << c.real;
  }
}

TEST(MapPath, PrefersTheExactNameAndChoosesOneWayAmongSeveral) {
  TempDir dir;
  // The two names differ only in case, so they can exist side by side only on a case-sensitive
  // file system.
  test::WriteReal(dir / "data.dat", "lower");
  test::WriteReal(dir / "Data.DAT", "mixed");
  EXPECT_EQ(MapPath(Sys(dir, "data.dat")), dir / "data.dat");
  EXPECT_EQ(MapPath(Sys(dir, "Data.DAT")), dir / "Data.DAT");
  // Neither is exact: the smallest name in byte order, every time.
  EXPECT_EQ(MapPath(Sys(dir, "DATA.DAT")), dir / "Data.DAT");
  // 'D' (0x44) sorts before 'd' (0x64), so Data.DAT wins here too. A listing gives names in no
  // fixed order, so taking the first match could vary between runs.
  EXPECT_EQ(MapPath(Sys(dir, "dATA.dat")), dir / "Data.DAT");
}

// Runs a test inside its own folder as working directory.
class InWorkingFolder : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so the old one is saved before the change
  // and later tests do not start in this folder.
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the folder by then.
  void TearDown() override { fs::current_path(previous_); }
  TempDir dir_;
  fs::path previous_;
};

TEST_F(InWorkingFolder, RelativePathsStayRelative) {
  fs::create_directory("Folder");
  test::WriteReal("Folder/File.txt", "here");
  EXPECT_EQ(MapPath("folder\\file.TXT"), "Folder/File.txt");
  EXPECT_EQ(MapPath("folder\\new.txt"), "Folder/new.txt");
  // The dot components are carried over as they are, not folded away, and the name after .. is
  // matched in the parent folder.
  EXPECT_EQ(MapPath(".\\FOLDER\\..\\folder"), "./Folder/../Folder");
  Handle h = Fs().Open("FOLDER\\FILE.TXT", Access::Read, Share::Shared, false);
  ASSERT_NE(h, kInvalidHandle) << LastError();
  EXPECT_EQ(ReadAll(h), "here");
  Fs().Close(h);
  // The system reports the working directory with symbolic links resolved, so the expected path is
  // made canonical as well.
  EXPECT_EQ(WorkingDirectory(), Sys(fs::canonical(dir_.path()).string()));
}

}  // namespace
}  // namespace kiri::os
