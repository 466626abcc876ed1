#pragma once
// The settings file Tuvor.ini of the base folder: every section and key with its
// default. Values are read and written through IniRead / IniWrite at every call, so
// a value written by one window is seen by the next reader at once; a missing file,
// section or key, or an empty value, reads as the default; the first write creates
// the file (code page 932, CR LF). The file is found whatever the letter case of its
// name ("TuVor.ini" is the same file).
//
// Secrets never stand in Tuvor.ini. The passwords the program must send on (the
// login at the database server, the password of the encrypted tables and that of
// the mail account) are kept in Tuvorkey.ini beside it, a file of mode 0600 written
// whole through a private temporary file; a missing key reads as its built-in default.

#include <string>
#include <string_view>
#include <vector>

namespace kiri {

enum class Setting {
  // [表示設定]
  IroSettei,          // 色設定 "2": colour theme 0-8
  KakudaiSettei,      // 拡大設定 "1": zoom 1-8
  TypeSettei,         // タイプ設定 "1": schedule view type
  YoubiSettei,        // 曜日設定 "1": first weekday of week views
  SyukeiTukiSettei,   // 集計月設定 "1": first month of the year views
  // [サーバー]
  ServerName,         // ServerName "": computer name of the server
  ServerPort,         // ポート "12005"
  // [バックアップ設定]
  BackupRirekiSu,     // 履歴数 "3"
  BackupFolder,       // フォルダ ""
  BackupListYomi,     // リスト読み "1"
  TextBackup,         // テキストバックアップ "しない"
  // [自動バックアップ]
  AutoBackUp,         // AutoBackUp "する"
  // [文字隠匿]
  MojiHyoji,          // CHK "普通に表示" / "文字を隠す"
  // [Ver1059]
  Ver1059Syusei,      // 修正 "未" / "完"
  // [HELP]
  HelpHizuke,         // 日付 ""
  // [発信設定]
  MailName,           // Name ""
  MailAddress,        // Mail ""
  MailPort,           // ポート "587"
  MailOs,             // OS "0"
  // [電話設定]
  TelComPort,         // TelComPort "COM1"
  TelDialType,        // TelDialType "0"
  // [稼働]
  KadouChk,           // CHK "0"
  // [データ表読み] / [予約表読み]
  DataKaniYomi,       // 簡易読み "する"
  YoteiKaniYomi,      // 簡易読み "しない"
  // [抽出設定]
  TyusyutuSentaku,    // 選択設定 "1"
  // [集計表示設定]
  Syukei1Settei,      // 集計1設定 "1"
  // [予定患者一覧]
  YoteiKanjyaItiran,  // 設定 ""
  // [印刷設定]
  InsatuHyojiColor,   // 表示色 ""
  RyosyuTadasi,       // 領収但し書き ""
  RyosyuTadasiKitei,  // 領収但し書き規定 "する"
  RyosyuHizuke,       // 領収日付 "元号日付"
  // [明細領収書]
  MeisaiHizukeKeisiki,  // 日付形式 "0"
  MeisaiKeisiki,        // 明細形式 "1"
  MeisaiHizukeYomi,     // 日付読み "0"
  // [カレンダー]
  MyCalender,         // マイカレンダー "する"
  // [ゼルト連携]
  ZeltHyoji,          // 表示 "あり"

  // Settings whose place is ours to choose.
  // [接続設定]
  WorkingMode,        // 動作モード "単独" / "サーバー" / "クライアント"
  RemoteUser,         // リモートユーザー "karte": login name at the database server
  // [オンライン]
  BaseUrl,            // BaseUrl: the maker's download area, ends with "/"
  // [発信設定]
  MailServer,         // サーバー: SMTP host of mail to the developer
  MailUser,           // ユーザー名: the message's user-name field
  MailTo,             // 宛先: the developer's address
  // [事業所]: the practice's details that receipts print
  JigyousyoName,      // 事業所名
  DaihyousyaName,     // 代表者名
  JigyousyoJyusyo1,   // 住所1
  JigyousyoJyusyo2,   // 住所2
  JigyousyoTel,       // 電話
};

struct SettingDef {
  Setting id;
  std::string section;
  std::string key;
  std::string def;
};

// Every setting, in the order of the enumeration.
const std::vector<SettingDef>& SettingTable();
const SettingDef& SettingDefOf(Setting s);

// BaseFolder + "\Tuvor.ini".
std::string TuvorIniPath();

std::string SettingRead(Setting s);
// The value as an integer (digits and minus signs of the text); the default's value
// when the stored text does not convert.
int SettingReadInt(Setting s);
void SettingWrite(Setting s, std::string_view value);
void SettingWriteInt(Setting s, int value);

// [簡易抽出] 設定<n>: the quick-search columns of kind n, default
// "idno;1,furigana1;1,tel1;1,tel2;1,tel3;1".
std::string KaniTyusyutuRead(int kind);
void KaniTyusyutuWrite(int kind, std::string_view value);
std::string KaniTyusyutuDefault();

// Working mode.
enum class WorkingMode { Standalone, Server, Client };
WorkingMode WorkingModeRead();
void WorkingModeWrite(WorkingMode mode);
// SetiRec.ServerMode and SetiRec.ClientMode from the stored mode.
void WorkingModeApply();

// Passwords that are sent on and so kept outside Tuvor.ini.
enum class Secret {
  RemotePassword,  // login at the database server, default "kud72ew"
  TablePassword,   // password of userTable and telviewTable, default "qarnelo"
  MailPassword,    // password of the mail account ([発信設定] ユーザー名), default "" (no login)
};
// BaseFolder + "\Tuvorkey.ini".
std::string SecretFilePath();
std::string SecretRead(Secret s);
// Rewrites the secret file with mode 0600; false when it cannot be written.
bool SecretWrite(Secret s, std::string_view value);

}  // namespace kiri
