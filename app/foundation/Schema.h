#pragma once
// The application's tables in DataFolder: the fixed tables with their seed
// rows, the staff table, the choice tables of select fields and the five
// record tables whose columns follow the record definitions. A table is
// created only when its file is missing, by one CREATE TABLE statement run
// through the data module; nothing existing is ever changed here.
//
// Seed files of the base folder, read only when the table they seed is made:
//   syoki.dat  "[施術種別]" … "[END]": treatment categories (comma lists);
//              "[<menu label>]" … "[END]" per choice-list menu entry: its items,
//              "text" or "reading,text" a line.

#include <string>
#include <string_view>

namespace kiri {

class TDataModule9;

// The column type a definition field's name gives; "" when none does (the
// CREATE statement then fails with the engine's error).
std::string FieldTypeStr(std::string_view columnName);

// The CREATE TABLE statement of a table with the column list and key.
std::string CreateTableStatement(std::string_view table, std::string_view columns, std::string_view key);

// DataFolder, the fixed tables, tantouTable and the five record tables, each
// where missing. Record tables follow TeigiList (load the definitions first).
void TableCreate(TDataModule9& dm);
// The fixed tables that are missing, with their seeds.
void KoteiTableCreate(TDataModule9& dm);
// A choice table (the columns of tantouTable, keyed by keyColumn) with its seed
// row "登録なし", when missing.
void SelectTableCreate(TDataModule9& dm, std::string_view keyColumn, std::string_view table);
// The record table of a kind (1-5) when missing; the choice tables of its select fields.
void RecordTableCreate(TDataModule9& dm, int kind);

// The default print layouts of BaseFolder + "\印刷初期規定.ini" into KihonTable:
//   {<kind>} … {END}   a block per kind; inside it "[<title>]" starts a layout
//                      whose lines (CR LF joined) end with the line "[END]",
//                      which closes it into one row (syu kind, str title, memo text).
// EFOpenError when the file cannot be read.
void InsatuKiteiSet(TDataModule9& dm);

// The seeds from BaseFolder + "\syoki.dat" (nothing when it is missing).
void EtcSelectSeed(TDataModule9& dm);
void SyubetuSeed(TDataModule9& dm);

}  // namespace kiri
