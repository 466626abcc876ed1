/*
 * Maps each setting to a section, key and default text, and reads or writes it in an ini file
 * under SetiRec.BaseFolder. A call goes from the Setting value through SettingDefOf to its table
 * row, and from there to IniRead or IniWrite; no value is cached between calls. Passwords take a
 * second path through SecretRead and SecretWrite, which handle a separate file as a whole
 * document. The paths are built from SetiRec.BaseFolder at each call, so it must be set before the
 * first read. WorkingModeApply is the one function here that copies a stored value into shared
 * program state.
 */
#include "app/foundation/Settings.h"

#include <stdexcept>

#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/IniFile.h"
#include "platform/textfile/TextFile.h"

namespace kiri {

namespace {

// Rows must stand in the order of the enumeration, because SettingDefOf uses the enum value as the
// index. That is why rows of one section can lie apart, as with 発信設定. A key is unique only within
// its section: ポート occurs under both サーバー and 発信設定.
std::vector<SettingDef> BuildTable() {
  const std::string hyoji = "表示設定"_sj;
  const std::string server = "サーバー"_sj;
  const std::string backup = "バックアップ設定"_sj;
  const std::string hassin = "発信設定"_sj;
  const std::string insatu = "印刷設定"_sj;
  const std::string meisai = "明細領収書"_sj;
  const std::string setuzoku = "接続設定"_sj;
  const std::string jigyousyo = "事業所"_sj;
  return {
      {Setting::IroSettei, hyoji, "色設定"_sj, "2"},
      {Setting::KakudaiSettei, hyoji, "拡大設定"_sj, "1"},
      {Setting::TypeSettei, hyoji, "タイプ設定"_sj, "1"},
      {Setting::YoubiSettei, hyoji, "曜日設定"_sj, "1"},
      {Setting::SyukeiTukiSettei, hyoji, "集計月設定"_sj, "1"},
      {Setting::ServerName, server, "ServerName", ""},
      {Setting::ServerPort, server, "ポート"_sj, "12005"},
      {Setting::BackupRirekiSu, backup, "履歴数"_sj, "3"},
      {Setting::BackupFolder, backup, "フォルダ"_sj, ""},
      {Setting::BackupListYomi, backup, "リスト読み"_sj, "1"},
      {Setting::TextBackup, backup, "テキストバックアップ"_sj, "しない"_sj},
      {Setting::AutoBackUp, "自動バックアップ"_sj, "AutoBackUp", "する"_sj},
      {Setting::MojiHyoji, "文字隠匿"_sj, "CHK", "普通に表示"_sj},
      {Setting::Ver1059Syusei, "Ver1059", "修正"_sj, "未"_sj},
      {Setting::HelpHizuke, "HELP", "日付"_sj, ""},
      {Setting::MailName, hassin, "Name", ""},
      {Setting::MailAddress, hassin, "Mail", ""},
      {Setting::MailPort, hassin, "ポート"_sj, "587"},
      {Setting::MailOs, hassin, "OS", "0"},
      {Setting::TelComPort, "電話設定"_sj, "TelComPort", "COM1"},
      {Setting::TelDialType, "電話設定"_sj, "TelDialType", "0"},
      {Setting::KadouChk, "稼働"_sj, "CHK", "0"},
      {Setting::DataKaniYomi, "データ表読み"_sj, "簡易読み"_sj, "する"_sj},
      {Setting::YoteiKaniYomi, "予約表読み"_sj, "簡易読み"_sj, "しない"_sj},
      {Setting::TyusyutuSentaku, "抽出設定"_sj, "選択設定"_sj, "1"},
      {Setting::Syukei1Settei, "集計表示設定"_sj, "集計1設定"_sj, "1"},
      {Setting::YoteiKanjyaItiran, "予定患者一覧"_sj, "設定"_sj, ""},
      {Setting::InsatuHyojiColor, insatu, "表示色"_sj, ""},
      {Setting::RyosyuTadasi, insatu, "領収但し書き"_sj, ""},
      {Setting::RyosyuTadasiKitei, insatu, "領収但し書き規定"_sj, "する"_sj},
      {Setting::RyosyuHizuke, insatu, "領収日付"_sj, "元号日付"_sj},
      {Setting::MeisaiHizukeKeisiki, meisai, "日付形式"_sj, "0"},
      {Setting::MeisaiKeisiki, meisai, "明細形式"_sj, "1"},
      {Setting::MeisaiHizukeYomi, meisai, "日付読み"_sj, "0"},
      {Setting::MyCalender, "カレンダー"_sj, "マイカレンダー"_sj, "する"_sj},
      {Setting::ZeltHyoji, "ゼルト連携"_sj, "表示"_sj, "あり"_sj},
      {Setting::WorkingMode, setuzoku, "動作モード"_sj, "単独"_sj},
      {Setting::RemoteUser, setuzoku, "リモートユーザー"_sj, "karte"},
      {Setting::BaseUrl, "オンライン"_sj, "BaseUrl", "https://kiriwano.example/karte/"},
      {Setting::MailServer, hassin, "サーバー"_sj, "smtp.kiriwano.example"},
      {Setting::MailUser, hassin, "ユーザー名"_sj, "kiriwano"},
      {Setting::MailTo, hassin, "宛先"_sj, "support@kiriwano.example"},
      {Setting::JigyousyoName, jigyousyo, "事業所名"_sj, ""},
      {Setting::DaihyousyaName, jigyousyo, "代表者名"_sj, ""},
      {Setting::JigyousyoJyusyo1, jigyousyo, "住所1"_sj, ""},
      {Setting::JigyousyoJyusyo2, jigyousyo, "住所2"_sj, ""},
      {Setting::JigyousyoTel, jigyousyo, "電話"_sj, ""},
  };
}

// Two attempts: the stored text, then the fallback. With ServerPort, a stored text that
// NumStrToInt rejects gives 12005; 0 is left for the case where the default does not convert
// either, so callers never see the exception.
int ToIntOr(std::string_view text, std::string_view fallback) {
  try {
    return NumStrToInt(text);
  } catch (const std::exception&) {
    try {
      return NumStrToInt(fallback);
    } catch (const std::exception&) {
      return 0;
    }
  }
}

// Tuvor.ini has a section of this name too, but the files differ. The mail password also goes
// here, although the other mail settings stand under 発信設定.
const std::string& SecretSection() { return "接続設定"_sj; }

const std::string& SecretKey(Secret s) {
  switch (s) {
    case Secret::RemotePassword: return "リモートパスワード"_sj;
    case Secret::TablePassword: return "テーブルパスワード"_sj;
    // Leaves the switch for the return below, so every path returns a key.
    case Secret::MailPassword: break;
  }
  return "メールパスワード"_sj;
}

std::string_view SecretDefault(Secret s) {
  switch (s) {
    case Secret::RemotePassword: return "kud72ew";
    case Secret::TablePassword: return "qarnelo";
    case Secret::MailPassword: break;
  }
  return "";
}

}  // namespace

// Built once, at the first call, and kept until the program ends, so references to its rows stay
// valid.
const std::vector<SettingDef>& SettingTable() {
  static const std::vector<SettingDef> table = BuildTable();
  return table;
}

const SettingDef& SettingDefOf(Setting s) {
  const auto& table = SettingTable();
  std::size_t i = static_cast<std::size_t>(s);
  // ServerPort has the value 6 and must be found in table[6]. A row left out or misplaced makes
  // this throw instead of quietly reading another setting's key; the size test covers a setting
  // added at the end of the enumeration without a row.
  if (i >= table.size() || table[i].id != s) throw std::logic_error("setting table out of order");
  return table[i];
}

std::string TuvorIniPath() { return SetiRec.BaseFolder + "\\Tuvor.ini"; }

std::string SettingRead(Setting s) {
  const SettingDef& d = SettingDefOf(s);
  return IniRead(TuvorIniPath(), d.section, d.key, d.def);
}

int SettingReadInt(Setting s) { return ToIntOr(SettingRead(s), SettingDefOf(s).def); }

// The text is stored as given, with no check of its range or form, so readers must cope with
// whatever was written.
void SettingWrite(Setting s, std::string_view value) {
  const SettingDef& d = SettingDefOf(s);
  IniWrite(TuvorIniPath(), d.section, d.key, value);
}

void SettingWriteInt(Setting s, int value) { SettingWrite(s, std::to_string(value)); }

std::string KaniTyusyutuDefault() { return "idno;1,furigana1;1,tel1;1,tel2;1,tel3;1"; }

// These keys carry a number and so stand outside SettingTable: kind 2 reads the key 設定2. The kind
// is not checked against a range.
std::string KaniTyusyutuRead(int kind) {
  return IniRead(TuvorIniPath(), "簡易抽出"_sj, "設定"_sj + std::to_string(kind), KaniTyusyutuDefault());
}

void KaniTyusyutuWrite(int kind, std::string_view value) {
  IniWrite(TuvorIniPath(), "簡易抽出"_sj, "設定"_sj + std::to_string(kind), value);
}

WorkingMode WorkingModeRead() {
  std::string v = SettingRead(Setting::WorkingMode);
  if (v == "サーバー"_sj) return WorkingMode::Server;
  if (v == "クライアント"_sj) return WorkingMode::Client;
  // 単独 and any unknown text both end here, so a mistyped mode runs as standalone.
  return WorkingMode::Standalone;
}

// The texts must stay the same as those WorkingModeRead compares with. SetiRec is not touched; the
// flags follow at the next WorkingModeApply.
void WorkingModeWrite(WorkingMode mode) {
  switch (mode) {
    case WorkingMode::Server:
      SettingWrite(Setting::WorkingMode, "サーバー"_sj);
      break;
    case WorkingMode::Client:
      SettingWrite(Setting::WorkingMode, "クライアント"_sj);
      break;
    case WorkingMode::Standalone:
      SettingWrite(Setting::WorkingMode, "単独"_sj);
      break;
  }
}

void WorkingModeApply() {
  WorkingMode mode = WorkingModeRead();
  // At most one of the two flags is true; standalone is both false.
  SetiRec.ServerMode = mode == WorkingMode::Server;
  SetiRec.ClientMode = mode == WorkingMode::Client;
}

std::string SecretFilePath() { return SetiRec.BaseFolder + "\\Tuvorkey.ini"; }

std::string SecretRead(Secret s) {
  std::string content;
  if (!ReadTextFile(SecretFilePath(), content)) return std::string(SecretDefault(s));
  IniDocument doc(content);
  return doc.ReadString(SecretSection(), SecretKey(s), SecretDefault(s));
}

// Reads the whole document, changes one key and writes everything back, so the other secrets in
// the file survive.
bool SecretWrite(Secret s, std::string_view value) {
  std::string content;
  // A missing file starts empty; one that exists but cannot be read must not be
  // replaced by a file holding only this secret.
  if (!ReadTextFile(SecretFilePath(), content) && os::Fs().Attributes(SecretFilePath())) return false;
  IniDocument doc(content);
  doc.WriteString(SecretSection(), SecretKey(s), value);
  // A temporary file of mode 0600 renamed over the old one: the secret is never
  // readable by others, not even for a moment.
  return os::Fs().AtomicWrite(SecretFilePath(), doc.Text(), os::FileMode::Private);
}

}  // namespace kiri
