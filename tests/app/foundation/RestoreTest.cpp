// Restores: a backup is staged beside the data folder, checked through the
// engine and only then swapped in by rename; a damaged backup or a failure at any
// step leaves the current data as it was. The restore window offscreen.

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/Backup.h"
#include "app/foundation/BackupTestSupport.h"
#include "app/foundation/Restore.h"
#include "app/foundation/RestoreF.h"
#include "app/foundation/Schema.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::Snapshot;
using test::SystemPath;
using test::U8;
using test::WriteFileBytes;

class RestoreTest : public test::BackupFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BackupFixture::SetUp());
    dm->SQLExec("INSERT INTO userTable (namae1, furigana1, memo1) VALUES ('Yamada', 'yamada', 'a long note')");
    backup = root / BackUpCon(SystemPath(root));
    // The current data moves on from the backup.
    WriteFileBytes(DataPath() / "added.ini", "made after the backup");
    WriteFileBytes(dir.path() / "kartekihon.dat", ReadFileBytes(dir.path() / "kartekihon.dat") + "\r\n");
    current = Snapshot(DataPath());
    currentDefinitions = ReadFileBytes(dir.path() / "kartekihon.dat");
  }
  // The current data and definitions are as they were, and the data still opens.
  void ExpectUntouched() {
    EXPECT_TRUE(Snapshot(DataPath()) == current) << "the data folder changed";
    EXPECT_TRUE(ReadFileBytes(dir.path() / "kartekihon.dat") == currentDefinitions) << "the definitions changed";
    EXPECT_NO_THROW(BackupDataCheck(SystemPath(DataPath()), ""));
    EXPECT_FALSE(fs::exists(dir.path() / "kartedat.restore"));
    EXPECT_FALSE(fs::exists(dir.path() / "kartekihon.dat.restore"));
  }

  fs::path backup;
  std::map<std::string, std::string> current;
  std::string currentDefinitions;
};

TEST_F(RestoreTest, DamagedOrIncompleteBackupsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"a truncated table file",
       [](const fs::path& b) { fs::resize_file(b / "kartedat" / "userTable.DAT", fs::file_size(b / "kartedat" / "userTable.DAT") / 2); }},
      {"a truncated index file",
       [](const fs::path& b) { fs::resize_file(b / "kartedat" / "userTable.IDX", 100); }},
      {"a missing index file", [](const fs::path& b) { fs::remove(b / "kartedat" / "userTable.IDX"); }},
      {"a missing BLOB file", [](const fs::path& b) { fs::remove(b / "kartedat" / "userTable.BLB"); }},
      {"a missing definitions file", [](const fs::path& b) { fs::remove(b / "kartekihon.dat"); }},
      {"no data folder", [](const fs::path& b) { fs::remove_all(b / "kartedat"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path copy = dir.path() / "damaged";
    fs::remove_all(copy);
    fs::copy(backup, copy, fs::copy_options::recursive);
    c.damage(copy);
    EXPECT_THROW(RestoreFromBackup(SystemPath(copy)), std::runtime_error);
    ExpectUntouched();
  }
}

TEST_F(RestoreTest, ARoundTripPutsBackTheTablesByteForByte) {
  const auto saved = Snapshot(backup / "kartedat");
  RestoreFromBackup(SystemPath(backup));
  EXPECT_TRUE(Snapshot(DataPath()) == saved) << "the tables as they were backed up";
  EXPECT_FALSE(fs::exists(DataPath() / "added.ini")) << "files the backup did not have are gone";
  EXPECT_EQ(ReadFileBytes(dir.path() / "kartekihon.dat"), ReadFileBytes(backup / "kartekihon.dat"));
  // The data it replaced is kept beside it, dated, until the next restore.
  const fs::path kept = dir.path() / ("kartedat.old" + now);
  EXPECT_TRUE(Snapshot(kept) == current);
  EXPECT_EQ(ReadFileBytes(dir.path() / ("kartekihon.dat.old" + now)), currentDefinitions);
  EXPECT_FALSE(fs::exists(dir.path() / "kartedat.restore"));

  now = "202401151000";
  RestoreFromBackup(SystemPath(backup));
  EXPECT_FALSE(fs::exists(kept)) << "the next restore removes it";
  EXPECT_FALSE(fs::exists(dir.path() / "kartekihon.dat.old202401150930"));
  EXPECT_TRUE(fs::exists(dir.path() / "kartedat.old202401151000"));
  EXPECT_TRUE(Snapshot(DataPath()) == saved);
}

// Each step failing in turn (the copy, the engine's check, the renames of the
// swap): the restore either ends whole or fails with the current data as it was
// and still readable.
// The calls of each operation a whole restore makes are counted first; the fault
// then hits the first calls, calls spread over the copy and the check, and each
// of the last calls (the renames of the swap come last).
TEST_F(RestoreTest, AFailureAtAnyStepLeavesAWorkingDataFolder) {
  const auto saved = Snapshot(backup / "kartedat");
  // Runs a restore with the n-th call of op failing (0: none); true when it restored.
  auto attempt = [&](os::Op op, int n, int* calls) {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    if (n > 0) faulty.FailNth(op, n);
    try {
      RestoreFromBackup(SystemPath(backup));
    } catch (const std::runtime_error&) {
      return false;
    }
    if (calls) *calls = faulty.Count(op);
    return true;
  };
  auto undo = [&] {
    fs::remove_all(DataPath());
    fs::rename(dir.path() / ("kartedat.old" + now), DataPath());
    fs::rename(dir.path() / ("kartekihon.dat.old" + now), dir.path() / "kartekihon.dat");
    ASSERT_TRUE(Snapshot(DataPath()) == current);
  };
  for (os::Op op : {os::Op::Create, os::Op::Write, os::Op::Flush, os::Op::Open, os::Op::Read, os::Op::Rename}) {
    int calls = 0;
    ASSERT_TRUE(attempt(op, 0, &calls));
    undo();
    std::vector<int> points = {1, 2, calls / 3, calls / 2, 2 * calls / 3};
    for (int n = std::max(1, calls - 4); n <= calls; ++n) points.push_back(n);
    for (int n : points) {
      SCOPED_TRACE("operation " + std::to_string(static_cast<int>(op)) + " failing at call " + std::to_string(n) +
                   " of " + std::to_string(calls));
      if (n < 1) continue;
      if (attempt(op, n, nullptr)) {
        // A step that could retry (the engine reopens a file) ended whole.
        EXPECT_TRUE(Snapshot(DataPath()) == saved);
        EXPECT_NO_THROW(BackupDataCheck(SystemPath(DataPath()), ""));
        undo();
        continue;
      }
      ExpectUntouched();
      if (HasFailure()) return;
    }
  }
  EXPECT_TRUE(attempt(os::Op::Open, 0, nullptr));
  EXPECT_TRUE(Snapshot(DataPath()) == saved);
}

class RestoreWindow : public test::WithWindow<RestoreTest> {
 protected:
  void SetUp() override {
    RestoreTest::SetUp();
    SettingWrite(Setting::BackupFolder, SystemPath(root));
    SetiRec.SentakuNo = 3;
    SetiRec.AppTitle = "きりわのカルテ"_sj;
  }
};

TEST_F(RestoreWindow, SpeaksTheBackupsAndRestoresTheChosenOne) {
  QPointer<TRestoreF> f = h.Show(new TRestoreF());
  ASSERT_EQ(f->ListBox1->Count(), 1);
  EXPECT_EQ(f->ListBox1->Items(0), "2024年 1月15日 9時30分"_sj);
  f->Memo1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"復元もとのフォルダの　文字入力 ") + SystemPath(root));
  f->ListBox1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"復元元の日付フォルダの 選択 2024年 1月15日 9時30分"));
  h.Key(vk::Return);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"2024年 1月15日 9時30分"));
  f->YomiMenu->Items(1)->Click();
  EXPECT_EQ(SettingRead(Setting::BackupListYomi), "2");
  EXPECT_EQ(f->ListBox1->Items(0), now);

  h.AnswerNext(IDNO);
  f->Button1->click();
  EXPECT_TRUE(Snapshot(DataPath()) == current);
  h.AnswerNext(IDYES);
  f->Button1->click();
  h.ProcessEvents();
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{
                                U8(u8"データ202401150930から復元しますか\r\n復元が完了するときりわのカルテを終了します"),
                                U8(u8"データ202401150930から復元しますか\r\n復元が完了するときりわのカルテを終了します"),
                                U8(u8"復元が完了しましたのできりわのカルテを終了します")}));
  EXPECT_FALSE(f);
  EXPECT_EQ(HikisuStr, "復元"_sj);
  EXPECT_TRUE(Snapshot(DataPath()) == Snapshot(backup / "kartedat"));
}

TEST_F(RestoreWindow, ADamagedBackupIsReportedAndTheDataStays) {
  fs::remove(backup / "kartedat" / "userTable.IDX");
  QPointer<TRestoreF> f = h.Show(new TRestoreF());
  h.AnswerNext(IDYES);
  f->Button1->click();
  h.ProcessEvents();
  ASSERT_TRUE(f);
  ASSERT_EQ(h.Messages().size(), 2u);
  EXPECT_EQ(MessageTexts()[1].rfind(U8(u8"復元できませんでした。現在のデータはそのままです"), 0), 0u);
  EXPECT_TRUE(HikisuStr.empty());
  ExpectUntouched();
}

TEST_F(RestoreWindow, NothingToRestore) {
  SetiRec.SentakuNo = 2;  // the automatic root, which has none
  QPointer<TRestoreF> f = h.Show(new TRestoreF());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{U8(u8"復元するデータがありません")});
  EXPECT_FALSE(f->Button1->Visible());
  f->ListBox1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"復元元のフォルダデータ なし"));
  f->Button1->click();
  EXPECT_EQ(MessageTexts().size(), 2u);
  EXPECT_EQ(MessageTexts().back(), U8(u8"復元するデータがありません"));
  ExpectUntouched();
}

}  // namespace
}  // namespace kiri
