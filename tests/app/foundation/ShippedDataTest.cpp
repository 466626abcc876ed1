// The files the program ships: where they are found, their first installation
// into a base folder (what is there is kept), their form (code page 932, CR LF
// lines), and that the seeds and default layouts in them load into a new database.

#include "app/foundation/ShippedData.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Schema.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/ShippedLayouts.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/VersionUp.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::AppDataFixture;
using test::ReadFileBytes;
using test::SystemPath;
using test::TempDir;
using test::WriteFileBytes;

const fs::path kSourceData = fs::path(__FILE__).parent_path() / ".." / ".." / ".." / "data";

// The names of the files of a real folder, in the system's form, sorted.
std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) {
      std::string name = SystemPath(fs::relative(e.path(), folder));
      names.push_back(name);
    }
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST(ShippedData, TheFolderIsTheSourceTreesDataWhenNothingElseIsGiven) {
  unsetenv("KIRI_DATA_FOLDER");
  EXPECT_TRUE(fs::equivalent(fs::u8path(Cp932ToUtf8(StrAllReplace(ShippedDataFolder(), "\\", "/"))), kSourceData));
}

TEST(ShippedData, TheEnvironmentVariableNamesAnotherFolder) {
  TempDir other;
  WriteFileBytes(other.path() / "only.txt", "x");
  ScopedEnv env("KIRI_DATA_FOLDER", other.path().string());
  EXPECT_EQ(ShippedDataFolder(), SystemPath(other.path()));
  TempDir base;
  EXPECT_EQ(InstallShippedData(SystemPath(base.path() / "new")), (std::vector<std::string>{"only.txt"}));
}

TEST(ShippedData, AFreshBaseFolderGetsEveryFileAndASecondInstallCopiesNothing) {
  unsetenv("KIRI_DATA_FOLDER");
  TempDir dir;
  const fs::path base = dir.path() / "kiriwano_karte";
  std::vector<std::string> copied = InstallShippedData(SystemPath(base));
  std::sort(copied.begin(), copied.end());
  const std::vector<std::string> shipped = FileNames(kSourceData);
  EXPECT_EQ(copied, shipped);
  EXPECT_EQ(FileNames(base), shipped);
  for (const auto& e : fs::directory_iterator(kSourceData))
    EXPECT_EQ(ReadFileBytes(base / e.path().filename()), ReadFileBytes(e.path())) << e.path();
  for (const char* name : {"syoki.dat", "kartekihon.dat"}) EXPECT_TRUE(std::count(shipped.begin(), shipped.end(), name));
  EXPECT_TRUE(std::count(shipped.begin(), shipped.end(), "印刷初期規定.ini"_sj));

  // The practice's own copy stays as it is; a file it deleted comes back.
  WriteFileBytes(base / "syoki.dat", "mine");
  fs::remove(base / "tango.txt");
  EXPECT_EQ(InstallShippedData(SystemPath(base)), (std::vector<std::string>{"tango.txt"}));
  EXPECT_EQ(ReadFileBytes(base / "syoki.dat"), "mine");
  EXPECT_TRUE(InstallShippedData(SystemPath(base)).empty());
}

TEST(ShippedData, ACopyThatCannotBeWrittenIsAnError) {
  unsetenv("KIRI_DATA_FOLDER");
  TempDir dir;
  WriteFileBytes(dir.path() / "file", "in the way");
  EXPECT_THROW(InstallShippedData(SystemPath(dir.path() / "file")), EInOutError);
}

TEST(ShippedData, TheTextFilesAreCodePage932WithCrLfLines) {
  for (const fs::path& name : {fs::path("syoki.dat"), fs::path(u8"印刷初期規定.ini")}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFileBytes(kSourceData / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\n') {
        EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "at " << i;
      }
    std::string back;
    ASSERT_TRUE(TryUtf8ToCp932(Cp932ToUtf8(bytes), back));
    EXPECT_EQ(back, bytes) << "every character is one of code page 932";
  }
}

class ShippedSeedTest : public AppDataFixture {};

TEST_F(ShippedSeedTest, ANewDatabaseGetsTheShippedCategoriesChoiceListsAndLayouts) {
  unsetenv("KIRI_DATA_FOLDER");
  InstallShippedData(SetiRec.BaseFolder);
  TDataModule9& m = Connect();
  TableCreate(m);
  DataVerUp();
  EXPECT_EQ(Rows("SELECT SortNo, str FROM multiselecttableA ORDER BY SortNo"),
            (std::vector<std::string>{"1|整体"_sj, "2|骨盤矯正"_sj, "3|鍼灸"_sj, "4|マッサージ"_sj,
                                      "5|リラクゼーション"_sj}));
  // Each choice-list menu entry of the shipped definitions has its list, in order, shown.
  for (const selectMenuType& entry : SelectMenuList) {
    SCOPED_TRACE(entry.Key);
    const auto items = Rows("SELECT SortNo, chk FROM EtcSelectTable WHERE fieldName=" + SqlStr(entry.Key) +
                            " ORDER BY SortNo");
    ASSERT_FALSE(items.empty());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], std::to_string(i) + "|True");
  }
  EXPECT_EQ(Rows("SELECT furigana, str FROM EtcSelectTable WHERE fieldName='slistn1' AND SortNo=0"),
            (std::vector<std::string>{"サマ|様"_sj}))
      << "the first honorific, with its reading";
  EXPECT_EQ(Rows("SELECT furigana, str FROM EtcSelectTable WHERE fieldName='clist1' AND SortNo=1"),
            (std::vector<std::string>{"ヨウツウ|腰痛"_sj}));

  // The layouts: every kind of the print menus has one, each ending with "[END]".
  std::vector<std::string> layouts;
  for (const std::string& row : Rows("SELECT idno, syu, str FROM KihonTable WHERE syu<>" + SqlStr("バージョン"_sj) +
                                     " ORDER BY idno"))
    layouts.push_back(row.substr(row.find('|') + 1));
  EXPECT_EQ(layouts, test::ShippedLayoutRows());
  for (const std::string& memo : Rows("SELECT memo FROM KihonTable WHERE syu<>" + SqlStr("バージョン"_sj))) {
    ASSERT_GE(memo.size(), 5u);
    EXPECT_EQ(memo.substr(memo.size() - 5), "[END]");
  }
  EXPECT_EQ(Rows("SELECT memo FROM KihonTable WHERE syu=" + SqlStr("差出設定"_sj)),
            (std::vector<std::string>{"1=123-4567\r\n2=東京都中央区日本橋1-2-3\r\n3=きりわのビル2階\r\n4=\r\n5=きりわの治療院\r\n[END]"_sj}));
  // A layout's lines are items of three parts: key, label, value.
  const auto postcard = Rows("SELECT memo FROM KihonTable WHERE syu='hagaki'");
  ASSERT_FALSE(postcard.empty());
  EXPECT_EQ(postcard[0].rfind("printer,"_sj, 0), 0u);
  EXPECT_NE(postcard[0].find("\r\npostcode1,郵便番号,L="_sj), std::string::npos);
}

}  // namespace
}  // namespace kiri
