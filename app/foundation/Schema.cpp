/*
 * Creates the program's tables where their files are missing and fills the new ones with starting
 * rows. TableCreate drives the order: data folder, fixed tables, the tantou choice table, then one
 * table per record kind, built from a fixed head, the defined fields and two closing columns.
 * Creation and seeding hang on the same file test, so a table already there is neither altered nor
 * seeded again. The seeds come from syoki.dat, while the print defaults are loaded by a separate
 * call that needs the fixed tables first.
 */
#include "app/foundation/Schema.h"

#include <vector>

#include "app/foundation/DataModule.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/Settings.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "platform/os/FileTree.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/StringListFile.h"

namespace kiri {

namespace {

// Case counts: "Select" does not contain "select".
bool Contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

bool TableFileExists(std::string_view table) {
  // Looks for the table's file in the data folder instead of asking the engine, so the table name
  // must match the file name.
  return os::FileExists(SetiRec.DataFolder + "\\" + std::string(table) + ".dat");
}

// The fixed head of each record kind, its key column first.
std::string_view KindHead(int kind) {
  switch (kind) {
    case kKindUser:
      return "kkid AUTOINC, insatu INTEGER, nano INTEGER, PASSWORDCHK Boolean NOT NULL DEFAULT FALSE, "
             "TyusyutuChk Boolean";
    case kKindKarte: return "karteid AUTOINC, kkid INTEGER, nano INTEGER, TyusyutuChk Boolean";
    case kKindSejyutu:
      return "sejyutuid AUTOINC, kkid INTEGER, karteid Integer, ryosyu INTEGER, TyusyutuChk Boolean, nano INTEGER";
    case kKindYotei: return "Yoteiid AUTOINC, kkid INTEGER, sejyutuid INTEGER, nano INTEGER, TyusyutuChk Boolean";
    case kKindTelview: return "telid AUTOINC, kkid INTEGER, nano INTEGER, TyusyutuChk Boolean";
    // An unknown kind gives an empty head, which has no key column to build a table on.
    default: return {};
  }
}

// Key has to name one of the columns in Columns, since CreateTableStatement puts it into the
// PRIMARY KEY clause as it stands.
struct FixedTable {
  std::string_view Name;
  std::string_view Columns;
  std::string_view Key;
};

// The column called "key" is quoted because KEY is also a word of the SQL itself; statements that
// use it must quote it too.
const FixedTable kFixedTables[] = {
    {"EtcSelectTable",
     "idno Autoinc, fieldName CHARACTER(15), furigana CHARACTER(30), str CHARACTER(30), \"key\" CHARACTER(1), "
     "SortNo SMALLINT, chk Boolean",
     "idno"},
    {"multiselecttableA", "mlistaid Autoinc, str CHARACTER(30), \"key\" CHARACTER(1), SortNo SMALLINT, chk Boolean",
     "mlistaid"},
    {"multiselecttableB",
     "mlistbid Autoinc, mlistaid INTEGER, str CHARACTER(30), \"key\" CHARACTER(1), kingaku INTEGER, "
     "SortNo SMALLINT, chk Boolean",
     "mlistbid"},
    {"hizuketable", "idno Autoinc, syu INTEGER, hizuke INTEGER, str CHARACTER(60), chk Boolean", "idno"},
    {"Settable",
     "idno Autoinc, syubetu Integer, ip CHARACTER(20), syu CHARACTER(30), str CHARACTER(30), datastr CHARACTER(50), "
     "hensyutime Integer",
     "idno"},
    {"Kihontable",
     "idno Autoinc, syubetu Integer, syu CHARACTER(30), str CHARACTER(30), datastr CHARACTER(50), memo memo", "idno"},
    {"Kirokutable",
     "kirokuid Autoinc, nano Integer, hizuke Integer, kkid Integer, karteid Integer, syu CHARACTER(10), memo memo",
     "kirokuid"},
};

// The lines of syoki.dat; empty when it is missing.
TStringList SyokiLines() {
  TStringList lines;
  const std::string path = SetiRec.BaseFolder + "\\syoki.dat";
  if (os::FileExists(path)) LoadFromFile(lines, path);
  return lines;
}

// The lines of the block headed by the line header (searched below the first
// line), up to "[END]"; none when there is no such header.
std::vector<std::string> SyokiBlock(const TStringList& lines, std::string_view header) {
  std::vector<std::string> block;
  int i = 1;
  while (i < lines.Count() && lines.Strings(i) != header) ++i;
  // The increment steps over the header; when none was found it goes past the end and the block
  // stays empty. A block without "[END]" runs to the end of the file.
  for (++i; i < lines.Count() && lines.Strings(i) != "[END]"; ++i) block.push_back(lines.Strings(i));
  return block;
}

}  // namespace

// Derives the column type from parts of the field name, and the first match wins, so the order of
// the tests is part of the rule. "hizukememo" is an INTEGER because hizuke is tested before memo.
// "tantou" and "timeline" must match whole: "tantoumemo" falls through to Memo. A name that fits
// no test gives an empty type.
std::string FieldTypeStr(std::string_view name) {
  if (Contains(name, "koumoku") || Contains(name, "email") || Contains(name, "clist")) return "CHARACTER(250)";
  if (Contains(name, "select")) return "SMALLINT";
  if (name == "tantou" || Contains(name, "slistn") || Contains(name, "mlist") || Contains(name, "gikoku"))
    return "SMALLINT";
  if (Contains(name, "furigana") || Contains(name, "namae") || Contains(name, "jyusyo")) return "CHARACTER(64)";
  if (Contains(name, "hizuke")) return "INTEGER";
  if (name == "timeline" || Contains(name, "num") || Contains(name, "birthday")) return "INTEGER";
  if (Contains(name, "postcode")) return "CHARACTER(10)";
  if (Contains(name, "tel")) return "CHARACTER(20)";
  if (Contains(name, "chk")) return "Boolean";
  if (Contains(name, "slists")) return "CHARACTER(30)";
  if (Contains(name, "memo")) return "Memo";
  return {};
}

// The parts are joined without escaping, so they must come from the program's own definitions;
// columns takes no trailing comma, as one is added before the key clause.
std::string CreateTableStatement(std::string_view table, std::string_view columns, std::string_view key) {
  return "CREATE TABLE IF NOT EXISTS \"" + std::string(table) + "\" (" + std::string(columns) + ", PRIMARY KEY (" +
         std::string(key) +
         ") COMPRESS NONE LANGUAGE \"ANSI Standard\" SORT \"Default Order\" USER MAJOR VERSION 1)";
}

void SelectTableCreate(TDataModule9& dm, std::string_view keyColumn, std::string_view table) {
  // IF NOT EXISTS alone would not do: the INSERT below would add a second default row on each
  // start.
  if (TableFileExists(table)) return;
  const std::string key(keyColumn);
  dm.SQLExec(CreateTableStatement(
      table, key + " AUTOINC, str CHARACTER(30), \"key\" CHARACTER(1), kingaku integer, SortNo SMALLINT, chk Boolean",
      key));
  // The row for "nothing registered" gets SortNo 0, the lowest number used by the seeds here.
  dm.SQLExec("INSERT INTO " + std::string(table) + " (str, SortNo, chk) VALUES (" + SqlStr("登録なし"_sj) +
             ",0, true)");
}

void EtcSelectSeed(TDataModule9& dm) {
  const TStringList lines = SyokiLines();
  if (lines.Count() == 0) return;
  for (const selectMenuType& entry : SelectMenuList) {
    // Numbering starts again from 0 for each menu entry.
    int sortNo = 0;
    for (const std::string& line : SyokiBlock(lines, "[" + entry.Label + "]")) {
      std::string reading;
      std::string text = line;
      // "a,b" is stored with reading a and text b, and further fields are dropped. A line with one
      // field becomes the text, with an empty reading.
      if (CommaItemCount(line) >= 2) {
        reading = CommaItemStr(line, 1);
        text = CommaItemStr(line, 2);
      }
      dm.SQLExec("INSERT INTO EtcSelectTable (fieldName, furigana, str, \"key\", SortNo, chk) VALUES (" +
                 SqlStr(entry.Key) + ", " + SqlStr(reading) + ", " + SqlStr(text) + ", '', " + SqlInt(sortNo++) +
                 ", true)");
    }
  }
}

void SyubetuSeed(TDataModule9& dm) {
  const TStringList lines = SyokiLines();
  const std::vector<std::string> block = SyokiBlock(lines, "[施術種別]"_sj);
  if (block.empty()) return;
  std::string joined;
  // Lines are joined before splitting, so a line may hold one name or several: "a,b" and "c" give
  // three rows with SortNo 1, 2 and 3.
  for (std::size_t i = 0; i < block.size(); ++i) joined += (i > 0 ? "," : "") + block[i];
  const int count = CommaItemCount(joined);
  for (int n = 1; n <= count; ++n)
    dm.SQLExec("INSERT INTO multiselecttableA (str, SortNo) VALUES (" + SqlStr(CommaItemStr(joined, n)) + ", " +
               SqlInt(n) + ")");
}

void KoteiTableCreate(TDataModule9& dm) {
  for (const FixedTable& t : kFixedTables) {
    // Skips the seeding as well, so rows the user has changed or deleted do not come back.
    if (TableFileExists(t.Name)) continue;
    dm.SQLExec(CreateTableStatement(t.Name, t.Columns, t.Key));
    // Seeding has to follow the CREATE, since it inserts into the table just made.
    if (t.Name == "EtcSelectTable") EtcSelectSeed(dm);
    if (t.Name == "multiselecttableA") SyubetuSeed(dm);
    if (t.Name == "multiselecttableB")
      dm.SQLExec("INSERT INTO multiselecttableB (str,SortNo) VALUES (" + SqlStr("未登録"_sj) + ",0)");
  }
}

// kind is also the index into TeigiList, so it must be one of the values TableCreate counts
// through, 1 to kKindCount.
void RecordTableCreate(TDataModule9& dm, int kind) {
  const std::string table = KindTableName(kind);
  if (TableFileExists(table)) return;
  std::string columns(KindHead(kind));
  for (const teigiType& item : TeigiList[kind].Items) {
    const std::string& name = item.FieldName;
    if (name == "idno") continue;
    // A field with select in its name brings its own choice table, named after the field plus
    // "Table". It is created here even though the record table itself does not exist yet.
    if (Contains(name, "select")) SelectTableCreate(dm, "selectid", name + "Table");
    // A field namae adds , "namae" CHARACTER(64) to the head, so the comma always goes in front.
    columns += ", \"" + name + "\" " + FieldTypeStr(name);
  }
  columns += ", tourokubi INTEGER, kousinbi INTEGER";
  dm.SQLExec(CreateTableStatement(table, columns, KindKeyColumn(kind)));
  // These two kinds are encrypted right after creation, before the first row goes in.
  if (kind == kKindUser || kind == kKindTelview)
    dm.SQLExec("ALTER TABLE " + table + " ENCRYPTED WITH " + SqlStr(SecretRead(Secret::TablePassword)));
  // The user table starts with one row that has PASSWORDCHK set, unlike the column's default of
  // FALSE.
  if (kind == kKindUser) dm.SQLExec("INSERT INTO UserTable (PASSWORDCHK) VALUES (true)");
}

// Reads blocks of the form {kind} ... {END}, each holding titled texts, and inserts one row per
// text. The lines {A}, [T], x, y, [END] give syu A, str T and a memo of x, y and [END] joined by
// line breaks. Rows are added without a look at existing ones, so each call inserts the whole set
// again.
void InsatuKiteiSet(TDataModule9& dm) {
  TStringList lines;
  LoadFromFile(lines, SetiRec.BaseFolder + "\\" + "印刷初期規定.ini"_sj);
  std::string kind;
  bool inBlock = false;
  std::string title;
  std::string text;
  // Needed because the text can still be empty after a blank first line, and the next line must
  // then get its line break.
  bool any = false;  // the text holds a line
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    if (!inBlock) {
      // Outside a block only an opening line counts; anything else is passed over.
      if (line.size() >= 2 && line.front() == '{' && line.back() == '}' && line != "{END}") {
        kind = line.substr(1, line.size() - 2);
        inBlock = true;
        text.clear();
        any = false;
      }
      continue;
    }
    if (line == "{END}") {
      inBlock = false;
      continue;
    }
    // Any line holding both brackets, wherever they stand, is taken as a title and loses its first
    // and last character. Text lines must therefore not contain both.
    if (line != "[END]" && Contains(line, "[") && Contains(line, "]")) {
      title = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      continue;
    }
    if (any) text += "\r\n";
    text += line;
    any = true;
    // The end mark has already been added to the text, so it is stored as the memo's last line.
    if (line == "[END]") {
      dm.SQLExec("INSERT INTO KihonTable (syu, str, memo) VALUES (" + SqlStr(kind) + ", " + SqlStr(title) + ", " +
                 SqlStr(text) + ")");
      text.clear();
      any = false;
    }
  }
}

void TableCreate(TDataModule9& dm) {
  // The folder comes first, as the file tests and the new tables both depend on it.
  ForceFolder(SetiRec.DataFolder);
  KoteiTableCreate(dm);
  SelectTableCreate(dm, "selectid", "tantouTable");
  // Kinds count from 1, and a kind whose file exists returns at once, so a run over complete data
  // changes nothing.
  for (int kind = 1; kind <= kKindCount; ++kind) RecordTableCreate(dm, kind);
}

}  // namespace kiri
