/*
 * Makes dated copies of the data folder, checks that they can be read and removes old ones.
 * BackUpCon and AutoBackUp both go through BackupMake, which fills a hidden work folder, has
 * BackupDataCheck compare sizes and read the tables, and then renames the folder into place;
 * trimming starts after that has returned. Errors travel as the std::runtime_error thrown by Fail.
 * The source paths come from the shared SetiRec, so they must be set before a backup starts. The
 * remaining functions serve the windows: list names, the manual root, and a text dump read through
 * the data module's query.
 */
#include "app/foundation/Backup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <stdexcept>

#include "app/foundation/BackupF.h"
#include "app/foundation/DataModule.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RestoreF.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriSession.h"
#include "db/engine/KiriTable.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/os/FileTree.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {
namespace {

// The function-local static is handed out by reference, so SetBackupClock and BackupStampNow work
// on the same object, and it exists from the first call on.
std::function<std::string()>& Clock() {
  static std::function<std::string()> clock;
  return clock;
}

// Gives twelve digits, year first, so that name order is also time order: 9:30 on 15 January 2024
// becomes 202401150930. With the terminator that takes 13 of the 16 bytes.
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M", &local);
  return text;
}

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string ErrorText(int error) { return " (" + std::to_string(error) + ")"; }

bool IsFolder(std::string_view path) {
  const auto a = os::Fs().Attributes(path);
  return a && a->directory;
}

// The name must be longer than the tail: a file called just ".DAT" does not match, as TablesCheck
// would cut it to an empty table name.
bool EndsWithNoCase(std::string_view name, std::string_view tail) {
  return name.size() > tail.size() && SameTextAscii(name.substr(name.size() - tail.size()), tail);
}

// Every file under source is in copy with the same size.
void SizesCheck(std::string_view source, std::string_view copy) {
  os::FileSystem& fs = os::Fs();
  // The walk follows the source, so additional entries in the copy do not make the check fail.
  for (const std::string& name : os::FolderEntries(source)) {
    const std::string from = os::JoinPath(source, name);
    const std::string to = os::JoinPath(copy, name);
    const auto a = fs.Attributes(from);
    if (!a) continue;  // gone meanwhile, or a link that leads nowhere
    const auto b = fs.Attributes(to);
    // A file standing where a folder should be, or the reverse, counts as not copied. Folder sizes
    // are not compared; folders are entered instead.
    if (!b || b->directory != a->directory) Fail("コピーされていないファイルがあります: "_sj + name);
    if (a->directory)
      SizesCheck(from, to);
    else if (b->size != a->size)
      Fail("コピーしたファイルの大きさが違います: "_sj + name);
  }
}

// Copies one file and checks its size against the source.
void CopyChecked(const std::string& from, const std::string& to) {
  const auto a = os::Fs().Attributes(from);
  if (!a || a->directory) Fail("ファイルがありません: "_sj + from);
  if (const int rc = FileCopyShell(from, to)) Fail("ファイルをコピーできません: "_sj + from + ErrorText(rc));
  // A return code of 0 is not enough: the target's size is read back, so a short copy fails too.
  const auto b = os::Fs().Attributes(to);
  if (!b || b->size != a->size) Fail("コピーしたファイルの大きさが違います: "_sj + from);
}

// Hidden folders of an unfinished backup: ".<stamp>.part" and ".<stamp>.old".
bool IsWorkFolderName(std::string_view name) {
  // The size test demands at least one character between the dot and the tail. For
  // ".202401150930.part" (18 characters, tail 5) the middle is substr(1, 12), the twelve digits.
  for (std::string_view tail : {std::string_view(".part"), std::string_view(".old")})
    if (name.size() > tail.size() + 1 && name[0] == '.' && name.substr(name.size() - tail.size()) == tail &&
        DigitChk(name.substr(1, name.size() - 1 - tail.size())))
      return true;
  return false;
}

// Keeps the order of VisibleEntries, which AutoBackupTrim relies on when it deletes from the
// front.
std::vector<std::string> DigitFolders(std::string_view root) {
  std::vector<std::string> out;
  for (const std::string& name : os::VisibleEntries(root))
    if (!name.empty() && DigitChk(name) && IsFolder(os::JoinPath(root, name))) out.push_back(name);
  return out;
}

// Taken from BaseFolder rather than DataFolder, which is why BackupMake copies it in a step of its
// own.
std::string DefinitionsFile() { return SetiRec.BaseFolder + "\\kartekihon.dat"; }

// Opens every table of the folder through the engine and reads every field of every record.
void TablesCheck(std::string_view folder) {
  // Without the component unit the check fails instead of being skipped, so an unread copy is not
  // accepted as a backup.
  if (!ComponentUnitExists()) Fail("テーブルを確認できません"_sj);
  const std::vector<std::string> names = os::FolderEntries(folder);
  std::vector<std::string> tables;
  for (const std::string& name : names)
    if (EndsWithNoCase(name, ".DAT") && !IsFolder(os::JoinPath(folder, name)))
      tables.push_back(name.substr(0, name.size() - 4));
  // Every table has its index file; the engine would make a missing one anew,
  // without the table's keys, so a copy without it is not whole.
  for (const std::string& table : tables)
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return SameTextAscii(n, table + ".IDX"); }))
      Fail("索引ファイルがありません: "_sj + table);

  TComponent owner(nullptr);
  auto* session = MakeComponent<TKiriSession>(&owner);
  // The session gets a generated name, and the database and tables below are tied to it through
  // SessionName() to keep the check within this session.
  session->SetAutoSessionName(true);
  session->SetSessionType(stLocal);
  // A table whose password is not the program's is not a table of this program's data.
  session->OnPassword = [](TKiriSession&, bool& continueOn) { continueOn = false; };
  session->SetActive(true);
  // The password has to be known to the session before the first table opens; the OnPassword
  // handler refuses any further request instead of prompting.
  session->AddPassword(SecretRead(Secret::TablePassword));
  auto* database = MakeComponent<TKiriDatabase>(&owner);
  database->SetSessionName(session->SessionName());
  database->SetDatabaseName("backupcheck");
  database->SetDirectory(std::string(folder));
  database->Open();
  for (const std::string& table : tables) {
    auto* t = MakeComponent<TKiriTable>(&owner);
    try {
      t->SetSessionName(session->SessionName());
      t->SetDatabaseName("backupcheck");
      t->SetTableName(table);
      // Reading must not alter the copy that is being checked.
      t->SetReadOnly(true);
      t->Open();
      // The values are thrown away; the point is that converting each field makes the engine touch
      // all the records, and damage surfaces as an exception.
      for (t->First(); !t->Eof(); t->Next())
        for (int i = 0; i < t->FieldCount(); ++i) (void)t->Fields()[i].AsString();
      t->Close();
    } catch (const std::exception& e) {
      // The engine's error is thrown again with the table's name in front, so the user learns
      // which table failed.
      Fail("テーブルが読めません: "_sj + table + " " + e.what());
    }
  }
  database->Close();
  session->SetActive(false);
}

}  // namespace

std::string BackupStampNow() { return Clock() ? Clock()() : LocalStamp(); }

void SetBackupClock(std::function<std::string()> clock) { Clock() = std::move(clock); }

void BackupDataCheck(std::string_view copy, std::string_view source) {
  if (!IsFolder(copy)) Fail("データのフォルダがありません: "_sj + std::string(copy));
  if (!source.empty()) SizesCheck(source, copy);
  TablesCheck(copy);
}

std::string BackupMake(std::string_view rootIn) {
  const std::string root = os::PathDelimCut(rootIn);
  const std::string data = os::PathDelimCut(SetiRec.DataFolder);
  if (root.empty() || !os::ForceFolder(root)) Fail("バックアップ先フォルダを作成できません: "_sj + root);
  if (!IsFolder(data)) Fail("データのフォルダがありません: "_sj + data);
  // Clears what an interrupted run left behind before new work folders are made.
  for (const std::string& name : os::FolderEntries(root)) {
    if (!IsWorkFolderName(name)) continue;
    const std::string path = os::JoinPath(root, name);
    // A backup that gave way to a new one which never took its place goes back.
    if (name.ends_with(".old")) {
      // Cuts the leading dot and ".old", five characters together: ".202401150930.old" has 17, so
      // substr(1, 12) gives 202401150930.
      const std::string dated = os::JoinPath(root, name.substr(1, name.size() - 5));
      if (!os::EntryExists(dated) && os::Fs().Rename(path, dated)) continue;
    }
    os::DeleteTree(path);
  }

  // Read once, so the work folder, the final name and the returned stamp agree even if the minute
  // changes during the copy.
  const std::string stamp = BackupStampNow();
  const std::string part = os::JoinPath(root, "." + stamp + ".part");
  const std::string target = os::JoinPath(root, stamp);
  try {
    const std::string copy = part + "\\kartedat";
    if (!os::ForceFolder(copy)) Fail("バックアップ先フォルダを作成できません: "_sj + copy + ErrorText(os::LastError()));
    if (const int rc = FileCopyShell(data + "\\*.*", copy)) Fail("データをコピーできません"_sj + ErrorText(rc));
    CopyChecked(DefinitionsFile(), part + "\\kartekihon.dat");
    // Must come before the renames below: once the folder has its dated name it counts as a
    // finished backup.
    BackupDataCheck(copy, data);
    if (os::EntryExists(target)) {
      // A backup of the same minute gives way only to a whole new one.
      const std::string old = os::JoinPath(root, "." + stamp + ".old");
      // The existing backup is moved aside, not deleted, so that it can be put back if the next
      // rename fails.
      if (!os::Fs().Rename(target, old)) Fail("バックアップを置き換えられません"_sj + ErrorText(os::LastError()));
      if (!os::Fs().Rename(part, target)) {
        // Saved first because the rename that puts the old backup back could overwrite the last
        // error.
        const int error = os::LastError();
        os::Fs().Rename(old, target);
        Fail("バックアップを置き換えられません"_sj + ErrorText(error));
      }
      os::DeleteTree(old);
    } else if (!os::Fs().Rename(part, target)) {
      Fail("バックアップを作成できません"_sj + ErrorText(os::LastError()));
    }
  } catch (...) {
    // Whatever went wrong, the unfinished work folder is removed and the caller still receives the
    // original exception.
    os::DeleteTree(part);
    throw;
  }
  return stamp;
}

void BackupHistoryTrim(std::string_view root, int history) {
  std::vector<std::string> names = os::VisibleEntries(root);
  // Entries whose attributes cannot be read are dropped, so they do not push a real backup over
  // the limit.
  std::erase_if(names, [&](const std::string& name) { return !os::Fs().Attributes(os::JoinPath(root, name)); });
  // Signed, so a root below the limit gives a negative number and the loop does not run. With 5
  // entries and a history of 3 the first 2 are considered; if one of them is a file it stays, and
  // 4 entries remain.
  const int excess = static_cast<int>(names.size()) - history;
  for (int i = 0; i < excess; ++i) {
    const std::string path = os::JoinPath(root, names[static_cast<std::size_t>(i)]);
    if (IsFolder(path)) FileDeleteShell(path);
  }
}

void AutoBackupTrim(std::string_view root, int keep) {
  const std::vector<std::string> folders = DigitFolders(root);
  // At least one folder is kept even for a keep of 0 or less. Five folders with a keep of 2 give
  // an excess of 3, and the three earliest names go.
  const int excess = static_cast<int>(folders.size()) - std::max(keep, 1);
  for (int i = 0; i < excess; ++i) FileDeleteShell(os::JoinPath(root, folders[static_cast<std::size_t>(i)]));
}

std::string BackUpCon(std::string_view root) {
  // If this throws, the trim below is not reached and the older backups stay.
  const std::string stamp = BackupMake(root);
  // Without a loaded history count the stored one applies, so that a trim never
  // takes the new backup with it.
  int history = SetiRec.BackupRirekiSu;
  // The stored value is forced into 3 to 10: a stored 0 acts as 3, a stored 25 as 10.
  if (history < 1) history = std::clamp(SettingReadInt(Setting::BackupRirekiSu), 3, 10);
  BackupHistoryTrim(root, history);
  return stamp;
}

void AutoBackUp(std::string_view root, int keep) {
  if (!os::ForceFolder(root)) Fail("バックアップ先フォルダを作成できません: "_sj + std::string(root));
  // Calls BackupMake directly, so the history rule of BackUpCon is not applied here and `keep`
  // alone decides. The trim runs even when this minute's folder already exists.
  if (!IsFolder(os::JoinPath(root, BackupStampNow()))) BackupMake(root);
  AutoBackupTrim(root, keep);
}

std::vector<std::string> BackupListEntries(std::string_view root) {
  std::vector<std::string> out;
  // The length is counted in characters, so an eight-digit name is left out and a twelve-digit
  // stamp is listed. The ban on "." also hides the work folders.
  for (const std::string& name : os::FolderEntries(root))
    if (MbLength(name) > 8 && name.find('.') == std::string::npos) out.push_back(name);
  return out;
}

std::string BackupFolderYomi(std::string_view name, std::string_view listYomi) {
  // This guard makes the fixed positions below valid: the last call, part(10), reads characters 10
  // and 11. Names of another shape come back unchanged.
  if (listYomi != "1" || name.size() != 12 || !DigitChk(name)) return std::string(name);
  auto part = [&](std::size_t at) {
    // Going through a number replaces the leading zero with a space: "01" becomes 1 and then " 1".
    const int n = (name[at] - '0') * 10 + (name[at + 1] - '0');
    return NumPadStr(n, " ", 2);
  };
  return std::string(name.substr(0, 4)) + "年"_sj + part(4) + "月"_sj + part(6) + "日"_sj + part(8) + "時"_sj +
         part(10) + "分"_sj;
}

std::string ManualBackupRoot(bool* made) {
  if (made) *made = false;
  std::string root = SettingRead(Setting::BackupFolder);
  if (root.empty()) {
    root = SetiRec.BaseFolder + "\\BackUpPh";
    ForceFolder(root);
    SettingWrite(Setting::BackupFolder, root);
    if (made) *made = true;
  }
  // The copy in memory follows the setting on both paths, whether the root was stored before or
  // has just been set up.
  SetiRec.BackupFolder = root;
  return root;
}

bool BackupRootHasOtherEntries(std::string_view root) {
  for (const std::string& name : os::FolderEntries(root))
    if (!DigitChk(name) && !IsWorkFolderName(name)) return true;
  return false;
}

const std::vector<std::string>& TextDumpTables() {
  static const std::vector<std::string> tables = {
      "EtcSelectTable", "hizuketable",  "karteTable", "Kihontable", "Kirokutable", "multiselecttableA",
      "multiselecttableB", "sejyutuTable", "Settable", "tantouTable", "telviewTable", "userTable", "yoteiTable"};
  return tables;
}

std::string TableTextDump(TDataModule9& dm, std::string_view table) {
  // This query belongs to the data module, so whatever result it held is closed here, and it is
  // left closed at the end.
  TKiriQuery& q = *dm.KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM " + std::string(table));
  q.Open();
  // The settings row of the clients holds the program's passwords.
  const TField* settings = SameTextAscii(table, "userTable") ? q.FindField("PASSWORDCHK") : nullptr;
  std::string out;
  int n = 0;
  for (; !q.Eof(); q.Next()) {
    // Skipped before the counter moves, so the numbering has no gap: with the second of three
    // records left out, the others are [1] and [2].
    if (settings && !settings->IsNull() && settings->AsBoolean()) continue;
    out += "[" + std::to_string(++n) + "]\r\n";
    for (int i = 0; i < q.FieldCount(); ++i) {
      const TField& f = q.Fields()[i];
      // A null field still gets its line, with nothing after the "=".
      out += f.FieldName() + "=" + (f.IsNull() ? std::string() : f.AsString()) + "\r\n";
    }
  }
  q.Close();
  return out;
}

void TextDumpWrite(TDataModule9& dm, std::string_view folder) {
  if (!os::ForceFolder(folder)) Fail("テキストのフォルダを作成できません: "_sj + std::string(folder));
  for (const std::string& table : TextDumpTables()) {
    // The whole text is built before the file is written. A table without records still gets a
    // file, an empty one, and the first failed write ends the dump.
    const std::string text = TableTextDump(dm, table);
    if (!os::Fs().AtomicWrite(os::JoinPath(folder, table + ".txt"), text))
      Fail("テキストファイルを書けません: "_sj + table + ErrorText(os::LastError()));
  }
}

void OpenBackupWindow(QWidget* owner) { (new TBackupF(owner))->ShowModal(); }

void OpenRestoreWindow(QWidget* owner) { (new TRestoreF(owner))->ShowModal(); }

}  // namespace kiri
