// Backups: the dated copy of the data folder and the definitions, checked before
// it takes its place; the history rules of the manual and the automatic backup;
// the date reading of the folders; the text dump; the backup window offscreen.

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/foundation/Backup.h"
#include "app/foundation/BackupF.h"
#include "app/foundation/BackupTestSupport.h"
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

// Runs backups against a temporary data folder and compares what is left on disk, by sorted entry
// names and by file bytes, before driving the same work through the backup window. The fixture's
// clock returns the member now, so assigning it moves a test to another minute and thereby to
// another backup folder. Failures are injected by a file system wrapper that is in force only
// within its block. The window tests queue their answers before each click, then read the
// settings, the messages and the last speech.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class BackupTest : public test::BackupFixture {
 protected:
  // A fatal assertion returns only from the function it stands in, so without the wrapper a failed
  // base set-up would carry on to the insert with a data module that may not be there.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(BackupFixture::SetUp());
    dm->SQLExec("INSERT INTO userTable (namae1, furigana1) VALUES ('Yamada', 'yamada')");
  }
  std::string RootSys() const { return SystemPath(root); }
  // Makes an old backup by name only: its kartedat is empty, which is enough for the history
  // rules. The root is made along with it.
  void Dated(const std::string& name) { fs::create_directories(root / name / "kartedat"); }
};

TEST_F(BackupTest, ADatedCopyOfTheDataAndTheDefinitions) {
  EXPECT_EQ(BackUpCon(RootSys()), "202401150930");
  EXPECT_EQ(Snapshot(root / now / "kartedat"), Snapshot(DataPath()));
  EXPECT_EQ(ReadFileBytes(root / now / "kartekihon.dat"), ReadFileBytes(dir.path() / "kartekihon.dat"));
  EXPECT_EQ(Names(root), std::vector<std::string>{now}) << "nothing of the work left beside it";
}

// Three old backups fill the history of 3, so a successful backup would trim the oldest. Finding
// all three afterwards shows that a failed one stops before any trimming.
TEST_F(BackupTest, AFailedCopyIsRaisedAndLeavesNeitherAFolderNorATrim) {
  for (const char* name : {"202301010000", "202302010000", "202303010000"}) Dated(name);
  for (os::Op op : {os::Op::Create, os::Op::Write, os::Op::Rename}) {
    SCOPED_TRACE(static_cast<int>(op));
    {
      // The wrapper is declared before the scope that installs it, so the scope ends first and the
      // former file system is back before the wrapper is destroyed. The block also gives each kind
      // of operation a fresh count.
      os::FaultyFileSystem faulty(os::Fs());
      os::ScopedFileSystem scope(faulty);
      faulty.FailNth(op, 3);
      EXPECT_THROW(BackUpCon(RootSys()), std::runtime_error);
    }
    EXPECT_EQ(Names(root), (std::vector<std::string>{"202301010000", "202302010000", "202303010000"}));
  }
  // A damaged table of the data itself is no backup either.
  fs::resize_file(DataPath() / "userTable.DAT", 700);
  // No fault is injected here: the shortened source table alone has to make the backup fail.
  EXPECT_THROW(BackUpCon(RootSys()), std::runtime_error);
  EXPECT_EQ(Names(root).size(), 3u);
}

TEST_F(BackupTest, ABackupOfTheSameMinuteGivesWayOnlyToAWholeOne) {
  Dated(now);
  // The marker text differs from the real definitions, so the file's content tells which of the
  // two backups is in place.
  WriteFileBytes(root / now / "kartekihon.dat", "the earlier backup");
  {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    faulty.FailNth(os::Op::Write, 5);
    EXPECT_THROW(BackUpCon(RootSys()), std::runtime_error);
  }
  EXPECT_EQ(ReadFileBytes(root / now / "kartekihon.dat"), "the earlier backup");
  // With the fault gone the same call succeeds, and the new backup replaces the earlier one under
  // the same name.
  BackUpCon(RootSys());
  EXPECT_EQ(ReadFileBytes(root / now / "kartekihon.dat"), ReadFileBytes(dir.path() / "kartekihon.dat"));
  EXPECT_EQ(Names(root), std::vector<std::string>{now});
}

// The new backup failing to take the place of one of the same minute, and the earlier
// one failing to go back: the earlier one is left aside, and the next backup puts it
// back rather than deleting it.
TEST_F(BackupTest, ABackupLeftAsideByAFailedReplaceIsPutBack) {
  Dated(now);
  WriteFileBytes(root / now / "kartekihon.dat", "the earlier backup");
  int renames = 0;
  {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    // This run succeeds and serves only to count the renames that a replacement takes, so that the
    // failing run below can aim at the last one without a fixed number.
    BackUpCon(RootSys());
    renames = faulty.Count(os::Op::Rename);
  }
  ASSERT_GE(renames, 2);
  // The counting run replaced the earlier backup, so the starting state is built again for the run
  // that fails.
  fs::remove_all(root / now);
  Dated(now);
  WriteFileBytes(root / now / "kartekihon.dat", "the earlier backup");
  {
    // The last two renames (the new one into place, the earlier one back) fail.
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    int n = 0;
    // The operation test comes first, so n counts renames only. If the counting run made 2, the
    // first passes and moves the earlier backup aside, the second fails to bring in the new one,
    // and a third, putting the earlier one back, fails as well.
    faulty.hook = [&](os::Op op) { return op == os::Op::Rename && ++n >= renames; };
    EXPECT_THROW(BackUpCon(RootSys()), std::runtime_error);
  }
  // Neither backup holds the name now; the earlier one survives only under the name it was moved
  // to.
  EXPECT_FALSE(fs::exists(root / now));
  // A later minute gives the next backup a name of its own, so the one put back can be told apart
  // from the new one.
  const std::string later = "202401150931";
  now = later;
  BackUpCon(RootSys());
  EXPECT_EQ(Names(root), (std::vector<std::string>{"202401150930", later}));
  EXPECT_EQ(ReadFileBytes(root / "202401150930" / "kartekihon.dat"), "the earlier backup");
}

TEST_F(BackupTest, TheHistoryKeepsTheNewestAndNeverAFile) {
  // The left list is written in sorted order, because Names sorts what it finds.
  struct Case {
    const char* what;
    int history;
    std::vector<std::string> folders, files, left;
  };
  // The new backup counts too. In the first case four old folders and the new one make 5, so with
  // 3 kept the two oldest go. With 0note.txt the two first entries are that file and 202301010000;
  // the file stays but uses up its turn, so four entries remain instead of three.
  const std::vector<Case> cases = {
      {"four old ones, three kept", 3, {"202301010000", "202302010000", "202303010000", "202304010000"}, {},
       {"202303010000", "202304010000", "202401150930"}},
      {"a file counts but stays", 3, {"202301010000", "202302010000", "202303010000"}, {"memo.txt"},
       {"202303010000", "202401150930", "memo.txt"}},
      {"a file among the oldest entries stays", 3, {"202301010000", "202302010000", "202303010000"}, {"0note.txt"},
       {"0note.txt", "202302010000", "202303010000", "202401150930"}},
      {"within the count nothing goes", 5, {"202301010000", "202302010000"}, {},
       {"202301010000", "202302010000", "202401150930"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty root, since the backup of the case before would otherwise be
    // counted.
    fs::remove_all(root);
    for (const auto& f : c.folders) Dated(f);
    for (const auto& f : c.files) WriteFileBytes(root / f, "x");
    SetiRec.BackupRirekiSu = c.history;
    BackUpCon(RootSys());
    EXPECT_EQ(Names(root), c.left);
  }
}

TEST_F(BackupTest, TheAutomaticBackupCountsAndDeletesDatedFoldersOnly) {
  const fs::path autoRoot = dir.path() / "AutoBackUp";
  AutoBackUp(SystemPath(autoRoot), 3);
  EXPECT_EQ(Names(autoRoot), std::vector<std::string>{now}) << "the root is made";

  // A backup of this minute is there: nothing is copied again.
  WriteFileBytes(autoRoot / now / "kartekihon.dat", "kept");
  AutoBackUp(SystemPath(autoRoot), 3);
  EXPECT_EQ(ReadFileBytes(autoRoot / now / "kartekihon.dat"), "kept");

  for (const char* name : {"202301010000", "202302010000", "202303010000"}) fs::create_directories(autoRoot / name);
  fs::create_directories(autoRoot / "BackUpPh");
  fs::create_directories(autoRoot / "1234.5");
  WriteFileBytes(autoRoot / "202001010000", "a file with a dated name");
  now = "202401151000";
  AutoBackUp(SystemPath(autoRoot), 3);
  // Five dated folders exist after this run and 3 are kept, so 202301010000 and 202302010000 go.
  // The dated file, 1234.5 and BackUpPh neither count nor get deleted.
  EXPECT_EQ(Names(autoRoot), (std::vector<std::string>{"1234.5", "202001010000", "202303010000", "202401150930",
                                                        "202401151000", "BackUpPh"}));

  // A failed copy deletes nothing.
  now = "202401151100";
  {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    faulty.FailNth(os::Op::Create, 2);
    // With a history of 1 a trim would have left a single dated folder, so the six entries found
    // below show that none took place.
    EXPECT_THROW(AutoBackUp(SystemPath(autoRoot), 1), std::runtime_error);
  }
  EXPECT_EQ(Names(autoRoot).size(), 6u);
}

TEST(BackupNames, DateReadingAndTheListedEntries) {
  // The second argument picks the form: 1 reads the name as a date, with a one-digit month or hour
  // padded by a space, and 2 gives the name unchanged.
  EXPECT_EQ(BackupFolderYomi("202401150930", "1"), "2024年 1月15日 9時30分"_sj);
  EXPECT_EQ(BackupFolderYomi("202312312359", "1"), "2023年12月31日23時59分"_sj);
  EXPECT_EQ(BackupFolderYomi("202312312359", "2"), "202312312359");
  EXPECT_EQ(BackupFolderYomi("BackUpPhOld", "1"), "BackUpPhOld") << "no date to read";

  test::TempDir t;
  for (const char* name : {"202401150930", "12345678", "2024.0115093", "BackUpPhOld"})
    fs::create_directories(t.path() / name);
  WriteFileBytes(t.path() / "readme_text", "");
  // The eight-digit folder and the one with a dot in its name are left out, while a plain file
  // without a dot is listed.
  EXPECT_EQ(BackupListEntries(SystemPath(t.path())),
            (std::vector<std::string>{"202401150930", "BackUpPhOld", "readme_text"}));
  EXPECT_TRUE(BackupRootHasOtherEntries(SystemPath(t.path())));
  fs::remove_all(t.path() / "BackUpPhOld");
  fs::remove_all(t.path() / "2024.0115093");
  fs::remove(t.path() / "readme_text");
  // Only 202401150930 and 12345678 remain, so the eight-digit folder does not count as another
  // entry although the list omits it.
  EXPECT_FALSE(BackupRootHasOtherEntries(SystemPath(t.path())));
}

TEST_F(BackupTest, TheTextDumpLeavesOutTheSettingsRow) {
  // The row with kkid 1 gets values that Yamada's row lacks, so any trace of it in the dump would
  // show.
  dm->SQLExec("UPDATE userTable SET PASSWORDCHK=true, namae1='secret' WHERE kkid=1");
  EXPECT_EQ(TableTextDump(*dm, "hizuketable"), "") << "a table without records";
  const std::string users = TableTextDump(*dm, "userTable");
  // The number in brackets counts the records written and is not the key: the first one written
  // has kkid 2.
  EXPECT_EQ(users.rfind("[1]\r\nkkid=2\r\n", 0), 0u) << users;
  EXPECT_EQ(users.find("[2]"), std::string::npos);
  EXPECT_EQ(users.find("secret"), std::string::npos) << "the settings row is never written";
  EXPECT_NE(users.find("\r\nnamae1=Yamada\r\n"), std::string::npos);
  EXPECT_NE(users.find("\r\nPASSWORDCHK=False\r\n"), std::string::npos);
  EXPECT_NE(users.find("\r\ntel1=\r\n"), std::string::npos) << "Null is empty";
  // Here the record with id 1 is written, so leaving out the first row is particular to userTable.
  EXPECT_EQ(TableTextDump(*dm, "tantouTable"), "[1]\r\nselectid=1\r\nstr="_sj + "登録なし"_sj + "\r\nkey=\r\nkingaku=\r\nSortNo=0\r\nchk=True\r\n");

  const fs::path text = dir.path() / "text";
  TextDumpWrite(*dm, SystemPath(text));
  std::vector<std::string> expected;
  for (const std::string& t : TextDumpTables()) expected.push_back(t + ".txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(text), expected);
  EXPECT_EQ(ReadFileBytes(text / "userTable.txt"), users);
  // A table without records still gets its file, with nothing in it.
  EXPECT_EQ(ReadFileBytes(text / "yoteiTable.txt"), "");
}

// Inherits the data, the root and the fixed minute of BackupTest, and adds the harness h that
// answers, records and drives the window.
class BackupWindow : public test::WithWindow<BackupTest> {};

TEST_F(BackupWindow, SpeaksItsControlsAndStoresItsMenus) {
  QPointer<TBackupF> f = h.Show(new TBackupF());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{U8(u8"プログラムのあるフォルダにBackUpPh\r\nというバックアップ先のフォルダを作成します")})
      << "an empty root setting";
  // With no root set, the window chooses BackUpPh in the program's folder, stores it and creates
  // it.
  EXPECT_EQ(SettingRead(Setting::BackupFolder), RootSys());
  EXPECT_TRUE(fs::is_directory(root));
  h.RunTimers();
  ASSERT_GT(f->ListBox1->Count(), 0);
  EXPECT_EQ(h.LastSpeech(), U8(u8"バックアップ元データ ") + f->ListBox1->Items(0));
  f->ListBox2->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"バックアップ先データ なし"));
  f->Memo1->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"バックアップ先フォルダ ") + RootSys());

  f->RirekiMenu->Items(2)->Click();
  // A choice has to reach both the stored setting and SetiRec, because BackUpCon takes its history
  // count from SetiRec.
  EXPECT_EQ(SettingRead(Setting::BackupRirekiSu), "5");
  EXPECT_EQ(SetiRec.BackupRirekiSu, 5);
  EXPECT_TRUE(f->RirekiMenu->Items(2)->Checked());
  EXPECT_FALSE(f->RirekiMenu->Items(0)->Checked());
  f->AutoMenu->Items(1)->Click();
  EXPECT_EQ(SettingRead(Setting::AutoBackUp), "しない"_sj);
  EXPECT_FALSE(SetiRec.AutoBackupFlag);
  f->TextMenu->Items(0)->Click();
  EXPECT_EQ(SettingRead(Setting::TextBackup), "する"_sj);

  // This folder appears after the window has opened, so finding it in the list shows that choosing
  // a reading form also reads the root again.
  Dated("202312312359");
  f->YomiMenu->Items(0)->Click();
  EXPECT_EQ(f->ListBox2->Items(0), "2023年12月31日23時59分"_sj);
  f->ListBox2->SetFocus();
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"バックアップ先データ 2023年12月31日23時59分"));
  f->YomiMenu->Items(1)->Click();
  EXPECT_EQ(SettingRead(Setting::BackupListYomi), "2");
  EXPECT_EQ(f->ListBox2->Items(0), "202312312359");

  // A new root in a chosen folder.
  const fs::path chosen = dir.path() / "elsewhere";
  fs::create_directories(chosen);
  // The click asks for a folder and then for a confirmation, so both answers are queued
  // beforehand.
  h.AnswerFileDialog(SystemPath(chosen));
  h.AnswerNext(IDYES);
  f->FolderMenu->Click();
  EXPECT_EQ(SettingRead(Setting::BackupFolder), SystemPath(chosen / "BackUpPh"));
  EXPECT_TRUE(fs::is_directory(chosen / "BackUpPh"));
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"バックアップ先フォルダ ") + SystemPath(chosen / "BackUpPh"));
}

TEST_F(BackupWindow, RunsTheBackupWithTheTextDump) {
  // Setting the root in advance avoids the message about creating it, which an empty setting
  // brings up.
  SettingWrite(Setting::BackupFolder, RootSys());
  SettingWrite(Setting::TextBackup, "する"_sj);
  QPointer<TBackupF> f = h.Show(new TBackupF());
  h.AnswerNext(IDNO);
  f->Button1->click();
  EXPECT_FALSE(fs::exists(root / now));
  h.AnswerNext(IDYES);
  f->Button1->click();
  h.ProcessEvents();
  EXPECT_FALSE(f) << "closed after the backup";
  EXPECT_TRUE(fs::exists(root / now / "kartekihon.dat"));
  // The dump goes into the copied data folder, so it travels with the backup.
  EXPECT_TRUE(fs::exists(root / now / "kartedat" / "text" / "userTable.txt"));
  EXPECT_EQ(Cp932ToUtf8(h.Messages().back().caption), U8(u8"バックアップ確認"));
}

TEST_F(BackupWindow, AForeignEntryMovesTheRootAndAFailureIsReported) {
  SettingWrite(Setting::BackupFolder, RootSys());
  fs::create_directories(root);
  WriteFileBytes(root / "notes.txt", "not a backup");
  QPointer<TBackupF> f = h.Show(new TBackupF());
  {
    os::FaultyFileSystem faulty(os::Fs());
    os::ScopedFileSystem scope(faulty);
    // Counting starts once the window is open, so writes made while opening it do not use up the
    // count.
    faulty.FailNth(os::Op::Write, 2);
    h.AnswerNext(IDYES);
    f->Button1->click();
  }
  h.ProcessEvents();
  ASSERT_TRUE(f) << "a failed backup keeps the window open";
  const auto texts = MessageTexts();
  // The messages run from the question answered with Yes, through the notice of the new folder, to
  // the report of the failure.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], U8(u8"バックアップ先フォルダに不必要なファイルがありますのでフォルダを作成します"));
  EXPECT_EQ(texts[2].rfind(U8(u8"バックアップできませんでした"), 0), 0u) << texts[2];
  // The name is appended without a separator, so the new root lies beside the old one as
  // BackUpPhBackUpPh, not inside it.
  EXPECT_EQ(SettingRead(Setting::BackupFolder), RootSys() + "BackUpPh");
  EXPECT_TRUE(fs::is_empty(dir.path() / "BackUpPhBackUpPh")) << "nothing of the failed copy is left";
}

}  // namespace
}  // namespace kiri
