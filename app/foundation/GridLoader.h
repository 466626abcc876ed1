#pragma once
// The list windows' grids filled from a SELECT, each cell formatted by the
// name stem of its column, and the choice lists held in memory for it, so that
// a grid of many rows needs one statement and no further queries.
//
// Grid layout: row 0 the column titles, records from row 1; the last column
// holds the record's key, for schedule entries (kind 4) the second-to-last
// the entry's kkid. The column list names one field per grid column from 0.
//
// Choice texts of staff, select fields and treatment categories come from the
// statement itself, as the columns <field>str and multiselecttableAstr:
// GridSelectSql joins them with LEFT OUTER JOIN, so that a record whose choice
// is NULL or 0 is still listed.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/RecordDefinitions.h"

namespace kiri {

class TComboBox;
class TDataModule9;
class TStringGrid;
struct SelectType;

// One item of a free choice list (EtcSelectTable).
struct SelectType1 {
  int Id = 0;
  std::string Furigana;
  std::string Str;
  std::string Key;
  bool Chk = false;
};

// The items of one free choice list.
struct slectsyuType {
  std::string FieldName;
  std::vector<SelectType1> Items;
  bool ListFlag = false;
};

// One treatment item, and one category with its items.
struct mlisttypeA {
  int Id = 0;
  std::string Str;
  int Kingaku = 0;
  std::string Key;
  bool Chk = false;
};
struct mlisttypeB {
  int Id = 0;
  std::string Str;
  std::vector<mlisttypeA> Items;
};

// A column of the grid being loaded: its field and its free list (1-based, 0 none).
struct GridStrType {
  std::string FieldName;
  int ListIndex = 0;
};

extern std::vector<slectsyuType> EtcSelectList;
extern std::vector<mlisttypeB> MlistList;
extern std::vector<GridStrType> GridColumns;
// Staff items offered in the last staff combo, and the items of each select
// field's combo by the field's number (1 for select1).
extern std::vector<SelectType> TantouList;
extern std::map<int, std::vector<SelectType>> SelectLists;
// The items of the category chosen last in a category list (set by the window that offers it).
extern std::vector<mlisttypeA> MlistItemList;

// Loads EtcSelectList: one list per fieldName, in field-name order.
void EtcSelectRead(TDataModule9& dm);
// 1-based place of the field's list in EtcSelectList, 0 when none.
int EtcSelectIndex(std::string_view field);
// Loads MlistList: the categories in SortNo order, each with its items.
void MlistRead(TDataModule9& dm);

// The text of the item of the field's free list with that id; code 0 the list's
// first item; "" when the list or the item does not exist.
std::string SlistnStr(int code, std::string_view field);
// The texts of the items whose ids the comma list holds, in list order (an id
// listed twice gives its text twice). SentakuData.Furigana is cleared and
// SentakuData.Tel gets the items' readings, comma-joined.
std::string ClistStr(std::string_view ids, std::string_view field);
std::string MlistaStr(int categoryId);
std::string MlistbStr(int categoryId, int itemId);

// Fills a combo with staff (mode "閲覧": only the staff of the id) in SortNo
// order; items not shown are left out unless they are the id's. TantouList
// gets the items; the combo selects the id's item, the first when none.
void TantouComboSet(TDataModule9& dm, TComboBox& combo, int id, std::string_view mode);
// The same for a select field from its choice table <field>Table, into SelectLists.
void SelectComboSet(TDataModule9& dm, TComboBox& combo, int id, int kind, std::string_view field);

// Moves a choice combo to the next item whose access key is the typed
// character (wrapping round), speaks its text, and tells whether the selection
// changed. The keys: staff ("tantou") those of the shown TantouList items, a
// select field all of its SelectLists items, "mlistb" the shown items of
// MlistItemList, any other field the shown items of its free list (listIndex,
// 1-based in EtcSelectList). Combos of "mlistb" and of mode "抽出" have one
// extra first item.
bool ComboKeyIdou(TComboBox& combo, char key, int listIndex, std::string_view mode, std::string_view field);

// The first line of a text ("" for an empty text).
std::string FirstLineStr(std::string_view text);
// The quick help of a field from BaseFolder + "\kantanhelp.txt": below the
// line with the kind's title in curly brackets, the lines after the first
// that holds "[<field>]", up to "[END]" (CR LF joined).
std::string KantanHelpStr(std::string_view field, int kind);

// Opens a mail to the current cell's address when the current column's field
// is an e-mail field and length is above 0, otherwise "mailto:?subject=".
void MailToOpen(const TStringGrid& grid, std::string_view columns, int length);

// Installs EtcSelectList as the check-list source of the list-choice dialog.
void ChoiceListsInstall();

// The SELECT of a kind's grid: the record table with the choice texts of its
// staff, select and category fields joined (LEFT OUTER JOIN); clients without
// the settings row (a WHERE the loader's filters extend with "and").
std::string GridSelectSql(int kind);

// Fills the grid: id 0 reloads it whole, an id above 0 refreshes that record's
// row. Kinds 1-5 as the record kinds, 6 a free statement keyed by sejyutuid.
// The number of rows the statement gave.
int GridDataHyoji(TDataModule9& dm, int kind, int id, std::string_view columns, std::string_view sql,
                  TStringGrid& grid);
// The row (1 or more) whose last column holds the id, 0 when none.
int IdRowFind(int id, const TStringGrid& grid);

// Whether any kind that defines the field has a record with field = id.
bool DataSiyouChk(TDataModule9& dm, int id, std::string_view field);
// Whether any kind that defines the check-list field has a record whose value
// holds the id as one of its entries.
bool ClistSiyouChk(TDataModule9& dm, int id, std::string_view field);
// True when more than one record row is not marked "削除" in the column.
bool SakujyoIgaiChk(int column, const TStringGrid& grid);

}  // namespace kiri
