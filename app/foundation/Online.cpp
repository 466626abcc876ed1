#include "app/foundation/Online.h"

#include <exception>
#include <memory>
#include <vector>

#include "app/foundation/DataModule.h"
#include "app/foundation/MailPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "db/engine/KiriDatabase.h"
#include "db/engine/KiriTable.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Download.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/TextFile.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

const std::string& Kakunin() { return CaptionKakunin(); }

// Said whenever the site gave no answer: never "the newest version".
void SayNoConnection() {
  MessageBox("サーバーからバージョン情報を取得できませんでした。ネットワークの接続を確認してください"_sj, Kakunin(),
             TMsgButtons::OK);
}
void SayDamaged() {
  MessageBox("ダウンロードしたファイルが正しくないため、更新を中止しました。現在のファイルはそのまま使えます"_sj, Kakunin(),
             TMsgButtons::OK);
}
// Said when the checked files could not be put in place (a file in use, a full disk).
void SayNotReplaced() {
  MessageBox("ファイルを置き換えられなかったため、更新を中止しました"_sj, Kakunin(), TMsgButtons::OK);
}

int NumberOr0(std::string_view text) {
  try {
    return text.empty() ? 0 : NumStrToInt(text);
  } catch (const std::exception&) {
    return 0;
  }
}

bool ReadWhole(const std::string& path, std::string& bytes) { return ReadTextFile(path, bytes); }

void DeleteIfThere(const std::string& path) {
  if (os::Fs().Attributes(path)) os::Fs().Delete(path);
}

// A file of the site into a temporary file beside its target, checked against the
// version file's size and digest keys (<name>.size, <name>.sha256 of the section).
// 0 ready, 1 no download, 2 damaged; the temporary file is gone unless ready.
int FetchChecked(const std::string& url, const std::string& temp, const std::string& versionText,
                 const std::string& section, const std::string& name) {
  DeleteIfThere(temp);
  if (!net::UrlDownload(url, temp).ok) return 1;
  std::string bytes;
  if (!ReadWhole(temp, bytes) ||
      !DownloadMatches(bytes, IniStrRead(versionText, section, name + ".size", ""),
                       IniStrRead(versionText, section, name + ".sha256", ""))) {
    DeleteIfThere(temp);
    return 2;
  }
  return 0;
}

// ---- 2: version-up ---------------------------------------------------------------------

void VersionUp() {
  std::string ini;
  if (!WinStrDownLoad(SetiRec.BaseUrl + "set.ini", ini)) {
    SayNoConnection();
    return;
  }
  const int ver = NumberOr0(IniStrRead(ini, SetiRec.AppTitle, "Ver", "0"));
  if (SetiRec.BuildNo >= ver) {
    MessageBox("ご使用のプログラムが最新版です"_sj, "バージョンの確認"_sj, TMsgButtons::OK);
    return;
  }
  // The newer build is not fetched or run here: its page opens in the browser and
  // the program goes on running.
  MessageBox("新しいバージョン（ビルド "_sj + std::to_string(ver) + "）があります。ご使用のプログラムはビルド "_sj +
                 std::to_string(SetiRec.BuildNo) + "です。"_sj + "\r\n" +
                 "ダウンロードのページを開きますので、そこから更新してください"_sj,
             "バージョンの確認"_sj, TMsgButtons::OK);
  FileOpenExec(SetiRec.BaseUrl + "top.htm");
}

// ---- 4: help update --------------------------------------------------------------------

void HelpUpdate() {
  std::string ini;
  if (!WinStrDownLoad(SetiRec.BaseUrl + "set.ini", ini)) {
    SayNoConnection();
    return;
  }
  const int newDate = NumberOr0(IniStrRead(ini, SetiRec.AppTitle, "Help日付"_sj, "0"));
  const int oldDate = NumberOr0(SettingRead(Setting::HelpHizuke));
  if (oldDate >= newDate) {
    MessageBox("このヘルプが最新です"_sj, Kakunin(), TMsgButtons::OK);
    return;
  }
  if (MessageBox("ヘルプの最新版が見つかりました。"_sj + "\r\n" + "更新を行いますか。"_sj, "バージョンアップ確認"_sj,
                 TMsgButtons::YesNo) != IDYES)
    return;
  const std::string folder = SetiRec.BaseFolder + "\\";
  const char* names[] = {"kartehelp.txt", "kantanhelp.txt"};
  int failed = 0;
  for (const char* name : names) {
    failed = FetchChecked(SetiRec.BaseUrl + name, folder + "~" + name + ".new", ini, SetiRec.AppTitle, name);
    if (failed != 0) break;
  }
  if (failed != 0) {
    for (const char* name : names) DeleteIfThere(folder + "~" + name + ".new");
    if (failed == 1) SayNoConnection();
    else SayDamaged();
    return;
  }
  // A text that could not be replaced keeps the old date, so that the next refresh tries again.
  for (const char* name : names)
    if (!os::Fs().Replace(folder + "~" + name + ".new", folder + name)) {
      for (const char* n : names) DeleteIfThere(folder + "~" + n + ".new");
      SayNotReplaced();
      return;
    }
  DeleteIfThere(folder + "helpver.ini");
  MessageBox("ヘルプの更新が完了しました"_sj, Kakunin(), TMsgButtons::OK);
  SettingWrite(Setting::HelpHizuke, std::to_string(newDate));
}

// ---- 5: postal-code dictionary update --------------------------------------------------

bool IsDictionaryFile(std::string_view name) {
  for (std::string_view table : {std::string_view("siguntable."), std::string_view("Tikutable.")})
    if (name.size() > table.size() && SameTextAscii(name.substr(0, table.size()), table) &&
        name.find_first_of("\\/:") == std::string_view::npos && name.find("..") == std::string_view::npos)
      return true;
  return false;
}

// Opens the table in the folder through the engine and reads every record.
bool TableReadable(const std::string& folder, const std::string& table) {
  try {
    std::unique_ptr<TKiriTable> t(MakeComponent<TKiriTable>(nullptr));
    t->SetDatabaseName(folder);
    t->SetTableName(table);
    t->SetReadOnly(true);
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) {
    }
    t->Close();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void RemoveFolder(const std::string& folder) {
  for (const std::string& name : os::Fs().List(folder)) DeleteIfThere(folder + "\\" + name);
  os::Fs().RemoveDirectory(folder);
}

// Puts the checked set of the staging folder in place of the dictionary's files,
// all or nothing: the old files of the two tables move aside first and the new
// ones in; a step that fails moves back what had moved. The old files go once the
// new set is whole (those the new set lacks with them).
bool DictionarySwap(const std::string& staging, const std::string& aside, const std::string& dic,
                    const std::vector<std::string>& names) {
  if (!os::Fs().CreateDirectory(aside)) return false;
  std::vector<std::string> movedAside, movedIn;
  bool ok = true;
  for (const std::string& old : os::Fs().List(dic)) {
    if (!IsDictionaryFile(old)) continue;
    if (!os::Fs().Rename(dic + "\\" + old, aside + "\\" + old)) {
      ok = false;
      break;
    }
    movedAside.push_back(old);
  }
  for (std::size_t i = 0; ok && i < names.size(); ++i) {
    if (!os::Fs().Rename(staging + "\\" + names[i], dic + "\\" + names[i])) ok = false;
    else movedIn.push_back(names[i]);
  }
  if (!ok) {
    for (const std::string& name : movedIn) os::Fs().Rename(dic + "\\" + name, staging + "\\" + name);
    for (const std::string& old : movedAside) os::Fs().Rename(aside + "\\" + old, dic + "\\" + old);
  }
  RemoveFolder(aside);
  return ok;
}

// 0 done, 1 no download, 2 damaged, 3 not put in place.
int DictionaryReplace(const std::string& ini, const std::string& dic) {
  const std::string section = "郵便番号"_sj;
  const std::string files = IniStrRead(ini, section, "files", "");
  std::vector<std::string> names;
  bool sigun = false, tiku = false;
  for (int i = 1; !files.empty() && i <= CommaItemCount(files); ++i) {
    const std::string name = CommaItemStr(files, i);
    if (!IsDictionaryFile(name)) return 2;
    sigun = sigun || SameTextAscii(name, "siguntable.DAT");
    tiku = tiku || SameTextAscii(name, "Tikutable.DAT");
    names.push_back(name);
  }
  if (!sigun || !tiku) return 2;

  const std::string staging = dic + "\\~update";
  const std::string aside = dic + "\\~old";
  RemoveFolder(staging);
  RemoveFolder(aside);
  if (!os::Fs().CreateDirectory(staging)) return 1;
  int result = 0;
  for (const std::string& name : names) {
    result = FetchChecked(SetiRec.BaseUrl + "youbin/" + name, staging + "\\" + name, ini, section, name);
    if (result != 0) break;
  }
  if (result == 0 && !(TableReadable(staging, "siguntable") && TableReadable(staging, "Tikutable"))) result = 2;
  if (result != 0) {
    RemoveFolder(staging);
    return result;
  }
  // The module's dictionary database is closed while its files change.
  TKiriDatabase* kkdb = DataModule9 ? DataModule9->KiriDatabase3 : nullptr;
  const bool reopen = kkdb && kkdb->Connected();
  if (reopen) kkdb->Close();
  const bool swapped = DictionarySwap(staging, aside, dic, names);
  RemoveFolder(staging);
  if (reopen) {
    try {
      kkdb->Open();
    } catch (const std::exception&) {
      // The tables are in place; the next connection opens them.
    }
  }
  return swapped ? 0 : 3;
}

void DictionaryUpdate() {
  std::string ini;
  if (!WinStrDownLoad(SetiRec.BaseUrl + "youbin/ver.ini", ini)) {
    SayNoConnection();
    return;
  }
  const std::string dic = SetiRec.BaseFolder + "\\dic";
  const std::string section = "郵便番号"_sj;
  const int oldDate = NumberOr0(IniRead(dic + "\\ver.ini", section, "hizuke", "0"));
  const int newDate = NumberOr0(IniStrRead(ini, section, "hizuke", "0"));
  if (oldDate >= newDate) {
    MessageBox("現在の郵便番号簿が最新です"_sj, Kakunin(), TMsgButtons::OK);
    return;
  }
  if (MessageBox("郵便番号簿の最新版が見つかりました。"_sj + "\r\n" + "更新をしますか"_sj + "\r\n" +
                     "※バージョンアップは自動的に行われ、その後にきりわのカルテに戻ります。"_sj,
                 "バージョンアップ確認"_sj, TMsgButtons::YesNo) != IDYES)
    return;
  if (!os::Fs().CreateDirectory(dic)) {
    SayDamaged();
    return;
  }
  const int result = DictionaryReplace(ini, dic);
  if (result != 0) {
    if (result == 1) SayNoConnection();
    else if (result == 3) SayNotReplaced();
    else SayDamaged();
    return;
  }
  // An old copy of the dictionary in the data folder is no longer used.
  const std::string stale = SetiRec.DataFolder + "\\dic";
  if (os::Fs().Attributes(stale)) FileDeleteShell(stale);
  IniWrite(dic + "\\ver.ini", section, "hizuke", std::to_string(newDate));
  MessageBox("郵便番号簿の更新が完了しました"_sj, Kakunin(), TMsgButtons::OK);
}

}  // namespace

bool DownloadMatches(std::string_view bytes, std::string_view size, std::string_view sha256Hex) {
  if (!size.empty() && std::to_string(bytes.size()) != size) return false;
  if (sha256Hex.empty()) return true;
  std::string want(sha256Hex);
  for (char& c : want)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return crypto::HexLower(crypto::Sha256(bytes)) == want;
}

bool WinStrDownLoad(std::string_view url, std::string& text) {
  text.clear();
  const std::string temp = SetiRec.BaseFolder + "\\~download.tmp";
  DeleteIfThere(temp);
  const bool ok = net::UrlDownload(url, temp).ok && ReadWhole(temp, text);
  DeleteIfThere(temp);
  if (!ok) text.clear();
  return ok;
}

bool OnlineMenuRun(int item, QWidget* owner) {
  switch (item) {
    case 1: FileOpenExec(SetiRec.BaseUrl + "top.htm"); break;
    case 2: VersionUp(); break;
    case 3: (new TMailF(owner))->ShowModal(); break;
    case 4: HelpUpdate(); break;
    case 5: DictionaryUpdate(); break;
    default: break;
  }
  // Nothing downloaded is run, so no item ends the program.
  return false;
}

}  // namespace kiri
