/*
 * Checks the settings store on real files in a temporary folder: defaults, values written and read
 * back, the separate file for secrets, and the program constants. SetiRec.BaseFolder ties it
 * together, since the read and write functions take no path and find their files through it; SetUp
 * must point it at the temporary folder before the first call. Two tests also change state of the
 * whole process, the file system seam and HOME, and put it back before they end.
 */
#include "app/foundation/Settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/foundation/ProgramState.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::SystemPath;
using test::WriteFileBytes;

// Program state is reset before and after a test, because BaseFolder and the mode flags would
// otherwise carry over into the next one.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    SetiRec.BaseFolder = SystemPath(dir_.path());
  }
  void TearDown() override { ProgramStateReset(); }
  fs::path File(const char* name) const { return dir_.path() / name; }

  test::TempDir dir_;
};

// Every key of the settings file with its default, as the windows rely on them.
struct Expected {
  // Written in UTF-8 here; the settings table holds code page 932 text, so the test converts
  // before it compares.
  const char8_t* section;
  const char8_t* key;
  // The raw text of the default, also for numbers, as in "12005".
  const char8_t* def;
};
// Spelled out by hand instead of taken from SettingTable, so a default changed there by accident
// fails the test. The check goes from this list to the table, so a new setting is covered once it
// has a row here.
const Expected kDefaults[] = {
    {u8"表示設定", u8"色設定", u8"2"},
    {u8"表示設定", u8"拡大設定", u8"1"},
    {u8"表示設定", u8"タイプ設定", u8"1"},
    {u8"表示設定", u8"曜日設定", u8"1"},
    {u8"表示設定", u8"集計月設定", u8"1"},
    {u8"サーバー", u8"ServerName", u8""},
    {u8"サーバー", u8"ポート", u8"12005"},
    {u8"バックアップ設定", u8"履歴数", u8"3"},
    {u8"バックアップ設定", u8"フォルダ", u8""},
    {u8"バックアップ設定", u8"リスト読み", u8"1"},
    {u8"バックアップ設定", u8"テキストバックアップ", u8"しない"},
    {u8"自動バックアップ", u8"AutoBackUp", u8"する"},
    {u8"文字隠匿", u8"CHK", u8"普通に表示"},
    {u8"Ver1059", u8"修正", u8"未"},
    {u8"HELP", u8"日付", u8""},
    {u8"発信設定", u8"Name", u8""},
    {u8"発信設定", u8"Mail", u8""},
    {u8"発信設定", u8"ポート", u8"587"},
    {u8"発信設定", u8"OS", u8"0"},
    {u8"電話設定", u8"TelComPort", u8"COM1"},
    {u8"電話設定", u8"TelDialType", u8"0"},
    {u8"稼働", u8"CHK", u8"0"},
    {u8"データ表読み", u8"簡易読み", u8"する"},
    {u8"予約表読み", u8"簡易読み", u8"しない"},
    {u8"抽出設定", u8"選択設定", u8"1"},
    {u8"集計表示設定", u8"集計1設定", u8"1"},
    {u8"予定患者一覧", u8"設定", u8""},
    {u8"印刷設定", u8"表示色", u8""},
    {u8"印刷設定", u8"領収但し書き", u8""},
    {u8"印刷設定", u8"領収但し書き規定", u8"する"},
    {u8"印刷設定", u8"領収日付", u8"元号日付"},
    {u8"明細領収書", u8"日付形式", u8"0"},
    {u8"明細領収書", u8"明細形式", u8"1"},
    {u8"明細領収書", u8"日付読み", u8"0"},
    {u8"カレンダー", u8"マイカレンダー", u8"する"},
    {u8"ゼルト連携", u8"表示", u8"あり"},
    {u8"接続設定", u8"動作モード", u8"単独"},
};

TEST_F(SettingsFile, MissingFileReadsEveryDefault) {
  for (const Expected& e : kDefaults) {
    std::string section = Utf8ToCp932(Utf8View(e.section));
    std::string key = Utf8ToCp932(Utf8View(e.key));
    // Section and key are needed together, since key names repeat: ポート stands under サーバー and 発信設定,
    // CHK under 文字隠匿 and 稼働.
    auto it = std::find_if(SettingTable().begin(), SettingTable().end(),
                           [&](const SettingDef& d) { return d.section == section && d.key == key; });
    // Stops the test here, because the end iterator must not be dereferenced below.
    ASSERT_NE(it, SettingTable().end()) << Utf8View(e.section) << " " << Utf8View(e.key);
    EXPECT_EQ(SettingRead(it->id), Utf8ToCp932(Utf8View(e.def))) << Utf8View(e.key);
  }
  EXPECT_EQ(SettingReadInt(Setting::IroSettei), 2);
  EXPECT_EQ(SettingReadInt(Setting::ServerPort), 12005);
  // Kinds 1 and 5 share one default list, made of column names each followed by a semicolon and a
  // flag.
  EXPECT_EQ(KaniTyusyutuRead(1), "idno;1,furigana1;1,tel1;1,tel2;1,tel3;1");
  EXPECT_EQ(KaniTyusyutuRead(5), "idno;1,furigana1;1,tel1;1,tel2;1,tel3;1");
  EXPECT_EQ(WorkingModeRead(), WorkingMode::Standalone);
  EXPECT_FALSE(fs::exists(File("Tuvor.ini")));  // reading creates nothing
}

// Addresses are compared, not contents: SettingDefOf must return the table's own entry. Two
// entries with the same id would fail too, because one id leads to one address.
TEST_F(SettingsFile, EveryTableEntryIsReachableByItsId) {
  for (const SettingDef& d : SettingTable()) EXPECT_EQ(&SettingDefOf(d.id), &d);
}

TEST_F(SettingsFile, WrittenValueReadsBackAsCodePage932WithCrLf) {
  SettingWrite(Setting::IroSettei, "5");
  SettingWriteInt(Setting::KakudaiSettei, 3);
  SettingWrite(Setting::ZeltHyoji, "しない"_sj);
  EXPECT_EQ(SettingRead(Setting::IroSettei), "5");
  EXPECT_EQ(SettingReadInt(Setting::KakudaiSettei), 3);
  EXPECT_EQ(SettingRead(Setting::ZeltHyoji), "しない"_sj);
  EXPECT_EQ(SettingRead(Setting::TypeSettei), "1");  // untouched keys keep their defaults

  std::string bytes = ReadFileBytes(File("Tuvor.ini"));
  EXPECT_NE(bytes.find("[表示設定]"_sj + "\r\n"), std::string::npos);
  EXPECT_NE(bytes.find("色設定=5\r\n"_sj), std::string::npos);
  // A section that did not exist yet is written with its header directly followed by its key.
  EXPECT_NE(bytes.find("[ゼルト連携]\r\n表示=しない\r\n"_sj), std::string::npos);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
}

// An empty value falls back to the default, but text that is no number does not: 拡大設定=abc gives 0,
// although its default is 1.
TEST_F(SettingsFile, EmptyValueReadsAsDefault) {
  WriteFileBytes(File("Tuvor.ini"), "[表示設定]\r\n色設定=\r\n拡大設定=abc\r\n"_sj);
  EXPECT_EQ(SettingRead(Setting::IroSettei), "2");
  EXPECT_EQ(SettingReadInt(Setting::IroSettei), 2);
  EXPECT_EQ(SettingReadInt(Setting::KakudaiSettei), 0);  // no digits: the number 0
}

// File names on Linux differ by case, so TuVor.INI and Tuvor.ini would be two files. The lookup
// has to find the existing one for reading (2) and for writing (1), or the settings would split.
TEST_F(SettingsFile, IsFoundWhateverTheCaseOfItsName) {
  WriteFileBytes(File("TuVor.INI"), "[稼働]\r\nCHK=2\r\n"_sj);
  EXPECT_EQ(SettingReadInt(Setting::KadouChk), 2);
  SettingWrite(Setting::KadouChk, "1");
  EXPECT_EQ(SettingReadInt(Setting::KadouChk), 1);
  EXPECT_FALSE(fs::exists(File("Tuvor.ini")));  // the existing file was rewritten, no second one
  EXPECT_NE(ReadFileBytes(File("TuVor.INI")).find("CHK=1\r\n"), std::string::npos);
}

// The kind number is part of the key, as in 設定1, so writing kind 1 leaves kind 5 at its default.
// Column order and the 0 of a switched-off column come back unchanged.
TEST_F(SettingsFile, QuickSearchColumnsArePerKind) {
  KaniTyusyutuWrite(1, "tel1;1,idno;0,furigana1;1,tel2;1,tel3;1");
  EXPECT_EQ(KaniTyusyutuRead(1), "tel1;1,idno;0,furigana1;1,tel2;1,tel3;1");
  EXPECT_EQ(KaniTyusyutuRead(5), "idno;1,furigana1;1,tel1;1,tel2;1,tel3;1");
  EXPECT_NE(ReadFileBytes(File("Tuvor.ini")).find("設定1=tel1;1"_sj), std::string::npos);
}

TEST_F(SettingsFile, WorkingModeSetsTheStateFlags) {
  // The two flags are ServerMode and ClientMode. The order matters: Client after Server shows the
  // server flag being cleared, and Standalone at the end shows the same for the client flag.
  const std::pair<WorkingMode, std::pair<bool, bool>> cases[] = {
      {WorkingMode::Server, {true, false}},
      {WorkingMode::Client, {false, true}},
      {WorkingMode::Standalone, {false, false}},
  };
  for (const auto& [mode, flags] : cases) {
    WorkingModeWrite(mode);
    // Takes no mode as argument; it sets the flags from the value just stored.
    WorkingModeApply();
    EXPECT_EQ(WorkingModeRead(), mode);
    EXPECT_EQ(SetiRec.ServerMode, flags.first);
    EXPECT_EQ(SetiRec.ClientMode, flags.second);
  }
}

// Before a write SecretRead gives built-in defaults. Written secrets must come back through
// SecretRead without showing up in Tuvor.ini.
TEST_F(SettingsFile, SecretsStayOutOfTheSettingsFile) {
  EXPECT_EQ(SecretRead(Secret::RemotePassword), "kud72ew");
  EXPECT_EQ(SecretRead(Secret::TablePassword), "qarnelo");

  // Makes Tuvor.ini exist, so the searches below have a file to look through and the folder ends
  // with two entries.
  SettingWrite(Setting::IroSettei, "3");
  ASSERT_TRUE(SecretWrite(Secret::TablePassword, "n3wTablePw"));
  ASSERT_TRUE(SecretWrite(Secret::RemotePassword, "r3mote"));
  EXPECT_EQ(SecretRead(Secret::TablePassword), "n3wTablePw");
  EXPECT_EQ(SecretRead(Secret::RemotePassword), "r3mote");

  std::string settings = ReadFileBytes(File("Tuvor.ini"));
  EXPECT_EQ(settings.find("n3wTablePw"), std::string::npos);
  EXPECT_EQ(settings.find("r3mote"), std::string::npos);
  EXPECT_EQ(settings.find("qarnelo"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat(File("Tuvorkey.ini").c_str(), &st), 0);
  // The mask keeps the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the secret file is left: no temporary file beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// Writing reports the missing folder by its result, while reading falls back to the default.
TEST_F(SettingsFile, SecretWriteFailsWithoutItsFolder) {
  SetiRec.BaseFolder = SystemPath(dir_.path() / "missing");
  EXPECT_FALSE(SecretWrite(Secret::TablePassword, "x"));
  EXPECT_EQ(SecretRead(Secret::TablePassword), "qarnelo");
}

// Both secrets share one file, so writing one means carrying the other over. If the old contents
// cannot be read, going on would lose the other secret, so the write must give up and leave the
// file byte for byte as it was.
TEST_F(SettingsFile, SecretWriteKeepsAFileItCannotRead) {
  ASSERT_TRUE(SecretWrite(Secret::RemotePassword, "r3mote"));
  const std::string before = ReadFileBytes(File("Tuvorkey.ini"));
  os::FaultyFileSystem faulty(os::RealFs());
  {
    // Replaces the file system until the end of the block, so the checks after it run on the real
    // one.
    os::ScopedFileSystem scope(faulty);
    // EACCES stands for a file that is there but cannot be opened, unlike a missing one, which the
    // first write simply creates.
    faulty.FailAlways(os::Op::Open, EACCES);
    EXPECT_FALSE(SecretWrite(Secret::TablePassword, "n3wTablePw"));
    // Without this the open would still fail and the rename would not be reached.
    faulty.Clear();
    // Each step of the write goes through the seam: a failed rename keeps the old file too.
    faulty.FailNth(os::Op::Rename, 1);
    EXPECT_FALSE(SecretWrite(Secret::TablePassword, "n3wTablePw"));
  }
  EXPECT_EQ(ReadFileBytes(File("Tuvorkey.ini")), before);
  EXPECT_EQ(SecretRead(Secret::RemotePassword), "r3mote");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  // Tuvorkey.ini alone: the failed rename has left no temporary file beside it.
  EXPECT_EQ(entries, 1);
}

TEST_F(SettingsFile, ConstantsAndDefaultFoldersFollowTheHomeFolder) {
  const char* old = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the pointer getenv returned. Afterwards old only
  // tells whether HOME was set at all.
  std::string saved = old ? old : "";
  ::setenv("HOME", dir_.path().c_str(), 1);
  ProgramConstantsSet();
  std::string home = SystemPath(dir_.path());
  EXPECT_EQ(SetiRec.BaseFolder, home + "\\kiriwano_karte");
  EXPECT_EQ(SetiRec.DataFolder, home + "\\kiriwano_karte\\kartedat");
  EXPECT_EQ(SetiRec.ServerFolder, home + "\\kiriwano_server");
  EXPECT_EQ(SetiRec.BuildNo, 1073);
  EXPECT_EQ(SetiRec.PollInterval, 2000);
  EXPECT_EQ(SetiRec.AppTitle, "きりわのカルテ"_sj);
  EXPECT_EQ(SetiRec.ExeName, "Kiriwanokarte.exe");
  EXPECT_EQ(SetiRec.CabName, "kartearc.cab");
  EXPECT_EQ(SetiRec.HelpName, "kartehelp");
  EXPECT_EQ(SetiRec.BaseUrl.back(), '/');

  // A folder passed in replaces the one under HOME. Its final backslash is dropped, and the data
  // folder follows it.
  ProgramConstantsSet(home + "\\other\\");
  EXPECT_EQ(SetiRec.BaseFolder, home + "\\other");
  EXPECT_EQ(SetiRec.DataFolder, home + "\\other\\kartedat");
  if (old) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
}

}  // namespace
}  // namespace kiri
