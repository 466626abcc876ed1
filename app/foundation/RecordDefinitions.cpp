/*
 * Turns the definitions file into the in-memory field tables and answers lookups by kind and
 * column. TeigiFileRead upgrades the file first, then fills the blocks, the menu entries and the
 * titles from the upgraded text. The field lookups share FindField, which scans what ReadBlock
 * stored. A second read replaces the fields of each kind, but the menu entries are read only while
 * SelectMenuList is empty, so reloading those needs TeigiListClear first.
 */
#include "app/foundation/RecordDefinitions.h"

#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/StringListFile.h"

namespace kiri {

OneBasedArray<teigiType1, kKindCount> TeigiList;
std::vector<selectMenuType> SelectMenuList;
std::string TantouLabel;

namespace {

bool ValidKind(int kind) { return kind >= 1 && kind <= kKindCount; }

// The kind is the 1-based position in the list, so kind 3 of "user,karte,sejyutu,yotei,telview"
// gives "sejyutu". Every list passed here must therefore keep the order of the kKind constants.
std::string ListItem(std::string_view list, int kind) {
  return ValidKind(kind) ? CommaItemStr(list, kind) : std::string();
}

const std::string& BlockNames() { return "ユーザー定義,カルテ定義,施術定義,予定定義,電話帳定義"_sj; }
const std::string& DefaultTitles() { return "患者,カルテ,施術,予約,電話"_sj; }

std::string BlockHeader(int kind) { return "[" + KindBlockName(kind) + "]"; }

bool IsEndLine(std::string_view line) { return SameTextAscii(line, "[END]"); }

bool Contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool IsBlank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// The column of a field line: the first comma field after the first "=".
std::string ColumnOf(std::string_view line) { return TeigiLineParse(line).FieldName; }

// Files of earlier versions have no phone-book block: it goes in front of the
// "[slist]" block, before the blank line that separates the two when there is one,
// so that it never lands inside the schedule block.
bool AddTelBlock(TStringList& lines) {
  int slist = lines.IndexOf("[slist]");
  // A position below 1 covers both a missing "[slist]" and one on the first line, so that slist -
  // 1 below is a valid index. A phone-book header already present keeps the block from being added
  // twice.
  if (slist < 1 || lines.IndexOf(BlockHeader(kKindTelview)) >= 0) return false;
  // With a blank line at 40 and "[slist]" at 41, the block goes in from 40. It brings its own
  // leading blank line, and the old one ends up between its "[END]" and "[slist]".
  int at = IsBlank(lines.Strings(slist - 1)) ? slist - 1 : slist;
  for (const std::string& line : DefaultTelBlockLines()) lines.Insert(at++, line);
  return true;
}

// Adds the corporate-name field to a block without one: before the namae1 line,
// or before the block's end when it has none.
bool AddNamae0(TStringList& lines, int kind) {
  int header = lines.IndexOf(BlockHeader(kind));
  if (header < 0) return false;
  int namae1 = -1;
  for (int i = header + 1; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    if (IsEndLine(line)) {
      // The insertion shifts the following lines, so the function returns at once instead of
      // scanning on. The number before "=" may stay empty because TeigiLineParse skips it.
      lines.Insert(namae1 >= 0 ? namae1 : i, "=namae0,法人名,,0,1,0,0"_sj);
      return true;
    }
    // Finding the field already there ends the search, which makes repeated starts leave the file
    // unchanged.
    if (Contains(line, "namae0")) return false;
    if (namae1 < 0 && ColumnOf(line) == "namae1") namae1 = i;
  }
  return false;  // a block without its end is left alone
}

void ReadBlock(const TStringList& lines, int kind) {
  teigiType1& set = TeigiList[kind];
  // Emptied before the header is looked up, so a kind whose block is missing ends with no fields
  // instead of those of an earlier read.
  set.Items.clear();
  int header = lines.IndexOf(BlockHeader(kind));
  if (header < 0) return;
  for (int i = header + 1; i < lines.Count() && !IsEndLine(lines.Strings(i)); ++i) {
    teigiType t = TeigiLineParse(lines.Strings(i));
    if (t.FieldName == "tantou") set.TantouUmu = true;
    set.Items.push_back(std::move(t));
  }
}

void ReadSlist(const TStringList& lines) {
  int slist = lines.IndexOf("[slist]");
  if (slist < 1) return;
  for (int i = slist + 1; i < lines.Count() && !IsEndLine(lines.Strings(i)); ++i) {
    std::string key = lines.Names(i);
    std::string value = lines.ValueFromIndex(i);
    // The staff line only supplies the label: "tantou=1,担当者,1" sets TantouLabel to 担当者 and adds no
    // menu entry.
    if (key == "tantou") {
      TantouLabel = CommaItemStr(value, 2);
    } else if (Contains(key, "slist") || Contains(key, "clist")) {
      selectMenuType entry;
      entry.Label = CommaItemStr(value, 2);
      entry.Key = key;
      // The label sits between the two flags: "1,敬称,0" gives MenuFlag true, Label 敬称 and ListFlag
      // false.
      entry.MenuFlag = CommaItemStr(value, 1) == "1";
      entry.ListFlag = CommaItemStr(value, 3) == "1";
      SelectMenuList.push_back(std::move(entry));
    }
  }
}

// The first match wins and the comparison is case-sensitive. The pointer refers into TeigiList, so
// it must not be kept across a TeigiFileRead or TeigiListClear.
const teigiType* FindField(std::string_view column, int kind) {
  if (!ValidKind(kind)) return nullptr;
  for (const teigiType& t : TeigiList[kind].Items)
    if (t.FieldName == column) return &t;
  return nullptr;
}

}  // namespace

std::string KindStem(int kind) { return ListItem("user,karte,sejyutu,yotei,telview", kind); }
std::string KindKeyColumn(int kind) { return ListItem("kkid,Karteid,sejyutuid,yoteiid,telid", kind); }
// The kind is checked here as well, since an empty stem would otherwise yield the bare name
// "Table".
std::string KindTableName(int kind) { return ValidKind(kind) ? KindStem(kind) + "Table" : std::string(); }
std::string KindBlockName(int kind) { return ListItem(BlockNames(), kind); }
std::string KindDefaultTitle(int kind) { return ListItem(DefaultTitles(), kind); }

std::string TeigiFilePath() { return SetiRec.BaseFolder + "\\kartekihon.dat"; }

const std::vector<std::string>& DefaultTelBlockLines() {
  static const std::vector<std::string> lines = {
      "",
      "[電話帳定義]"_sj,
      "1=idno,ID,,0,0,0,0",
      "2=namae0,法人名,,0,1,0,0"_sj,
      "3=namae1,名前,,1,1,1,1"_sj,
      "4=furigana1,フリガナ,,1,1,1,1"_sj,
      "5=slistn1,敬称,,0,0,1,0"_sj,
      "6=tel1,電話番号1,,1,0,1,1"_sj,
      "7=tel2,電話番号2,,1,0,1,1"_sj,
      "8=tel3,携帯電話,,1,0,1,1"_sj,
      "9=postcode1,郵便番号,,1,0,1,1"_sj,
      "10=jyusyo1,住所1,,1,1,1,1"_sj,
      "11=jyusyo2,住所2,,1,1,1,1"_sj,
      "12=jyusyo3,住所3,,1,1,1,1"_sj,
      "13=email1,Eメール,,1,0,1,1"_sj,
      "14=koumoku1,備考1,,0,1,1,1"_sj,
      "15=koumoku2,備考2,,0,1,1,1"_sj,
      "16=koumoku3,備考3,,0,1,1,1"_sj,
      "17=koumoku4,備考4,,0,1,1,1"_sj,
      "18=memo1,メモ,,0,1,1,1"_sj,
      "[END]",
  };
  return lines;
}

teigiType TeigiLineParse(std::string_view line) {
  std::size_t eq = line.find('=');  // "=" is never a trail byte
  // Only the first "=" splits the line. "3=namae1,名前,,1,1,1,1" gives column namae1 and default
  // label 名前; the user label is empty, so HyojiName becomes 名前 too.
  std::string_view value = eq == std::string_view::npos ? line : line.substr(eq + 1);
  teigiType t;
  t.FieldName = CommaItemStr(value, 1);
  t.KiteiName = CommaItemStr(value, 2);
  t.KoumokuName = CommaItemStr(value, 3);
  t.HyojiName = t.KoumokuName.empty() ? t.KiteiName : t.KoumokuName;
  // The file's flag order: shown, IME, input, extraction, then the eighth column.
  t.Hyoji = CommaItemStr(value, 4) == "1";
  t.Ime = CommaItemStr(value, 5) == "1";
  t.Nyuryoku = CommaItemStr(value, 6) == "1";
  t.Tyusyutu = CommaItemStr(value, 7) == "1";
  t.Flag8 = CommaItemStr(value, 8) == "1";
  return t;
}

bool TeigiFileRead() {
  if (SetiRec.BaseFolder.empty()) return false;  // never fall back to the root folder
  os::FileSystem& fs = os::Fs();
  // Both folders are requested before the file is looked for, so a missing definitions file does
  // not prevent it.
  fs.CreateDirectory(SetiRec.BaseFolder + "\\temp");
  fs.CreateDirectory(SetiRec.BaseFolder + "\\image");
  const std::string path = TeigiFilePath();
  if (!fs.Attributes(path)) return false;

  TStringList lines;
  LoadFromFile(lines, path);
  if (AddTelBlock(lines)) {
    // The lines must be saved before IniWrite, which changes the file itself and not the list in
    // memory.
    SaveToFile(lines, path);
    IniWrite(path, "formtitol", "5", "電話帳"_sj);
  }
  // Reloading picks up the title just written; without it, the save below would write the older
  // lines back and lose that title.
  LoadFromFile(lines, path);
  bool changed = AddNamae0(lines, kKindUser);
  // The call stands left of "||" so that the phone-book block is handled even when the client
  // block has already changed.
  changed = AddNamae0(lines, kKindTelview) || changed;
  if (changed) SaveToFile(lines, path);

  LoadFromFile(lines, path);
  for (int kind = 1; kind <= kKindCount; ++kind) ReadBlock(lines, kind);
  if (SelectMenuList.empty()) ReadSlist(lines);
  for (int kind = 1; kind <= kKindCount; ++kind)
    TeigiList[kind].Title = IniRead(path, "formtitol", std::to_string(kind), KindDefaultTitle(kind));
  return true;
}

// An empty result can also mean a field whose labels are both empty; TeigiFieldUmu tells the two
// apart.
std::string TeigiHyojiName(std::string_view column, int kind) {
  const teigiType* t = FindField(column, kind);
  return t ? t->HyojiName : std::string();
}

bool TeigiKoumokuName(int kind, std::string_view column, std::string& name) {
  const teigiType* t = FindField(column, kind);
  if (!t) return false;
  name = t->KoumokuName.empty() ? t->KiteiName : t->KoumokuName;
  return true;
}

bool TeigiFieldUmu(std::string_view column, int kind) { return FindField(column, kind) != nullptr; }

bool SlistFlagGet(std::string_view key) {
  for (const selectMenuType& e : SelectMenuList)
    if (e.Key == key) return e.ListFlag;
  return false;
}

void TeigiListClear() {
  // A fresh array also resets the titles, the choice lists and TantouUmu, which ReadBlock sets but
  // does not clear.
  TeigiList = OneBasedArray<teigiType1, kKindCount>{};
  SelectMenuList.clear();
  TantouLabel.clear();
}

}  // namespace kiri
