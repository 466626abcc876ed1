#pragma once
// The record definitions: which fields each of the five record kinds has, what the
// practice calls them and how they behave. They live in the text file
// kartekihon.dat of the base folder (code page 932, CR LF lines):
//
//   [ユーザー定義]                      one block per kind, in any order:
//   1=idno,患者番号,,1,0,0,1            <n>=<column>,<default label>,<user label>,
//   2=namae1,名前,,1,1,1,1                  <shown>,<IME>,<input>,<extraction>[,<eighth>]
//   [END]                              the text before "=" is not used; a flag is
//                                      true exactly when it is "1"
//   [slist]                            choice-list menu entries (never the first line):
//   tantou=1,担当者,1                   <key>=<menu flag>,<label>,<list flag>;
//   slistn1=1,敬称,1                    "tantou" names the staff field, keys holding
//   [END]                              "slist" or "clist" are entries, others ignored
//   [formtitol]                        an INI section: the window titles of kinds 1-5
//   1=患者
//
// TeigiFileRead loads them into TeigiList, SelectMenuList and TantouLabel, and
// first upgrades files of earlier versions in place (a phone-book block, a
// corporate-name field for clients and phone-book entries).

#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/OneBasedArray.h"

namespace kiri {

// Record kinds.
constexpr int kKindUser = 1;     // clients
constexpr int kKindKarte = 2;    // charts
constexpr int kKindSejyutu = 3;  // treatments
constexpr int kKindYotei = 4;    // schedule entries
constexpr int kKindTelview = 5;  // phone-book entries
constexpr int kKindCount = 5;

// One item of a choice list offered in a combo box.
struct SelectType {
  int Id = 0;
  std::string Str;  // the item's text
  std::string Key;  // its access key
  bool Chk = false; // shown
};

// One field definition.
struct teigiType {
  std::string FieldName;    // column name (namae1, tel1, slistn1 …)
  std::string KiteiName;    // the label the program gives the field (規定名)
  std::string KoumokuName;  // the label the practice gave it (項目名), "" when none
  std::string HyojiName;    // KoumokuName when not empty, else KiteiName
  bool Hyoji = false;       // a column of the list grids (表示)
  bool Nyuryoku = false;    // offered in the entry form (入力)
  bool Ime = false;         // the input method is switched on in its edit box
  bool Tyusyutu = false;    // offered in searches (抽出)
  bool Flag8 = false;       // the optional eighth column
};

// The definitions of one kind.
struct teigiType1 {
  std::vector<teigiType> Items;     // in file order
  std::vector<SelectType> Selects;  // filled by the choice-list loaders, not by the reader
  std::string Title;                // window title
  bool TantouUmu = false;           // one field is named exactly "tantou" (only ever set)
};

// One choice-list menu entry.
struct selectMenuType {
  std::string Label;
  std::string Key;        // the choice list's field name (slistn1, clist2 …)
  bool MenuFlag = false;  // shown in the choice-list settings menu
  bool ListFlag = false;  // copied into the field's in-memory list
};

extern OneBasedArray<teigiType1, kKindCount> TeigiList;
extern std::vector<selectMenuType> SelectMenuList;  // read once per run
extern std::string TantouLabel;                     // label of the staff field

// Per kind (1-5; "" outside): "user" … "telview"; "kkid,Karteid,sejyutuid,yoteiid,telid";
// "userTable" …; "ユーザー定義" …; the default titles 患者, カルテ, 施術, 予約, 電話.
std::string KindStem(int kind);
std::string KindKeyColumn(int kind);
std::string KindTableName(int kind);
std::string KindBlockName(int kind);
std::string KindDefaultTitle(int kind);

// BaseFolder + "\kartekihon.dat".
std::string TeigiFilePath();

// Loads the definitions (upgrading the file first where needed); false when the
// file does not exist. File errors other than a missing file raise EFOpenError /
// EFCreateError.
bool TeigiFileRead();

// Display label of the column in the kind; "" when the kind has no such column.
std::string TeigiHyojiName(std::string_view column, int kind);
// The user label of the column, or its default label when the user label is
// empty, into name; false (name untouched) when the kind has no such column.
bool TeigiKoumokuName(int kind, std::string_view column, std::string& name);
bool TeigiFieldUmu(std::string_view column, int kind);
// The list flag of the SelectMenuList entry with that key; false when none.
bool SlistFlagGet(std::string_view key);

// One field line of a block ("3=namae1,名前,,1,1,1,1"); a line without "=" is
// read from its first character.
teigiType TeigiLineParse(std::string_view line);

// The lines of the phone-book block that files of earlier versions gain.
const std::vector<std::string>& DefaultTelBlockLines();

// Empties TeigiList, SelectMenuList and TantouLabel.
void TeigiListClear();

}  // namespace kiri
