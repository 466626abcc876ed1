// Backups: the dated copy of the data folder and the definitions, checked before
// it takes its place; the history rules of the manual and the automatic backup;
// the date reading of the folders; the text dump; the backup window offscreen.

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/AppDataTestSupport.h"
#include "app/foundation/Backup.h"
#include "app/foundation/BackupF.h"
#include "app/foundation/Schema.h"
#include "app/foundation/Settings.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::U8;
using test::WriteFileBytes;

// Every file under a folder with its bytes, by its path relative to the folder.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> out;
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = ReadFileBytes(e.path());
  return out;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BackupTest : public test::AppDataFixture {
 protected:
  void SetUp() override {
    AppDataFixture::SetUp();
    TableCreate(Connect());
    dm->SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES ('Yamada', 'yamada')");
    SetiRec.BackupRirekiSu = 3;
    SetBackupClock([this] { return now; });
  }
  void TearDown() override {
    SetBackupClock({});
    AppDataFixture::TearDown();
  }
  std::string RootSys() const { return SystemPath(root); }
  void Dated(const std::string& name) { fs::create_directories(root / name / "kartedat"); }

  std::string now = "202401150930";
  fs::path root = dir.path() / "BackUpPh";
};

TEST_F(BackupTest, ADatedCopyOfTheDataAndTheDefinitions) {
  EXPECT_EQ(BackUpCon(RootSys()), "202401150930");
  EXPECT_EQ(Snapshot(root / now / "kartedat"), Snapshot(DataPath()));
  EXPECT_EQ(ReadFileBytes(root / now / "kartekihon.dat"), ReadFileBytes(dir.path() / "kartekihon.dat"));
  EXPECT_EQ(Names(root), std::vector<std::string>{now}) << "nothing of the work left beside it";
}

}  // namespace
}  // namespace kiri
