/*
 * Fills list grids from one SELECT and keeps the choice lists that turn stored ids into texts.
 * EtcSelectRead and MlistRead load those lists first; GridDataHyoji then completes the caller's
 * statement, runs it and has FormatCell write each cell by the stem in its column's field name.
 * Statements opened here go through the one shared query dm.KiriQuery1, so a result must be read
 * to its end and closed before the next is opened. The combo setters keep the items they offered
 * in TantouList and SelectLists, where ComboKeyIdou later looks up typed access keys.
 */
#include "app/foundation/GridLoader.h"

#include <algorithm>
#include <cctype>

#include "app/foundation/DataModule.h"
#include "app/foundation/DateHelpers.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/SELECTPF.h"
#include "app/foundation/ShellHelpers.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"
#include "platform/os/FileTree.h"
#include "platform/text/StringList.h"
#include "platform/textfile/StringListFile.h"
#include "platform/ui/Controls.h"
#include "platform/ui/StringGrid.h"

namespace kiri {

std::vector<slectsyuType> EtcSelectList;
std::vector<mlisttypeB> MlistList;
// Rebuilt by each GridDataHyoji call that gets as far as running its statement.
std::vector<GridStrType> GridColumns;
std::vector<SelectType> TantouList;
std::map<int, std::vector<SelectType>> SelectLists;
std::vector<mlisttypeA> MlistItemList;

namespace {

constexpr int kKindFree = 6;

bool Contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// NULL becomes 0, so the formatting rules and id comparisons treat an unset field like a stored 0.
int IntOf(const TField& f) { return f.IsNull() ? 0 : static_cast<int>(f.AsInteger()); }

// Opening drops whatever result the shared query held, so a loop over an earlier result cannot go
// on after this call.
void OpenShared(TDataModule9& dm, const std::string& statement) {
  TKiriQuery& q = *dm.KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(statement);
  q.Open();
}

// The pointer leads into EtcSelectList and is invalid after the next EtcSelectRead.
const slectsyuType* ListOf(std::string_view field) {
  const int index = EtcSelectIndex(field);
  return index == 0 ? nullptr : &EtcSelectList[static_cast<std::size_t>(index - 1)];
}

// The digits of a field name ("birthday1" gives "1").
std::string NameNumber(std::string_view name) {
  // Digits from anywhere in the name are joined, so a name with two separate numbers, such as
  // a1b2, gives 12.
  std::string digits;
  for (char c : name)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  return digits;
}

// Kind 6 has no record table of its own, so its key column is fixed here instead of being asked
// from KindKeyColumn.
std::string KeyColumnOf(int kind) { return kind == kKindFree ? std::string("sejyutuid") : KindKeyColumn(kind); }

// The fragment starts with "and", so it fits only behind an existing WHERE; GridSelectSql supplies
// one for clients. Any KadouChk other than 1 or 2 filters nothing.
std::string KadouFilter(int kind) {
  if (kind != kKindUser) return {};
  if (SetiRec.KadouChk == 1) return " and Kadouchk=true";
  if (SetiRec.KadouChk == 2) return " and Kadouchk=false";
  return {};
}

// A reload or refresh meets cells that already have a box, and those change their state instead of
// getting a second box.
void SetCheck(TStringGrid& grid, int col, int row, bool checked) {
  if (grid.HasCheckBox(col, row))
    grid.SetCheckBoxState(col, row, checked);
  else
    grid.AddCheckBox(col, row, checked);
}

// One cell by its field's name stem; a rule that does not apply leaves the cell as it is.
void FormatCell(TKiriQuery& q, const GridStrType& column, int col, int row, int recordNo, bool whole,
                TStringGrid& grid) {
  // The first matching branch decides, so the order of the tests matters: a field named telchk
  // holds both "tel" and "chk" and becomes a check box because "chk" is tested earlier.
  const std::string& f = column.FieldName;
  auto value = [&]() { return IntOf(q.FieldByName(f)); };
  auto text = [&]() { return q.FieldByName(f).AsString(); };
  if (f == "no") {
    // A refresh reads a single record, whose recordNo is 1; writing that would replace the row's
    // real number.
    if (whole) grid.SetCells(col, row, std::to_string(recordNo));
  } else if (f == "idno") {
    // The key is copied from the last column, which GridDataHyoji therefore fills before it
    // formats the row's cells.
    if (whole) grid.SetCells(col, row, grid.Cells(grid.ColCount() - 1, row));
  } else if (f == "ryosyu") {
    if (value() > 0) grid.SetCells(col, row, std::to_string(value()));
  } else if (f == "timeline" || Contains(f, "hizuke")) {
    if (value() > 0) grid.SetCells(col, row, HizukeStr(value(), "/"));
  } else if (Contains(f, "birthday")) {
    // The date is read from "birthday" plus the digits of the column's name, so other text in the
    // name does not matter.
    grid.SetCells(col, row, HizukeNenreiStr(IntOf(q.FieldByName("birthday" + NameNumber(f)))));
  } else if (Contains(f, "num")) {
    grid.SetCells(col, row, NumCommaStr(value(), 1));
  } else if (Contains(f, "select") || f == "tantou") {
    grid.SetCells(col, row, q.FieldByName(f + "str").AsString());
  } else if (Contains(f, "slistn")) {
    grid.SetCells(col, row, SlistnStr(value(), f));
  } else if (Contains(f, "slists")) {
    grid.SetCells(col, row, text());
  } else if (f == "mlista") {
    // The text comes from the join that GridSelectSql adds, so a statement with an mlista column
    // must supply multiselecttableAstr too.
    grid.SetCells(col, row, value() != 0 ? q.FieldByName("multiselecttableAstr").AsString() : "未登録"_sj);
  } else if (f == "mlistb") {
    // Item id 1 counts as unregistered just like 0 and NULL. The text is looked up in MlistList
    // under the record's category, so the statement must also return mlista.
    grid.SetCells(col, row, value() > 1 ? MlistbStr(IntOf(q.FieldByName("mlista")), value()) : "未登録"_sj);
  } else if (Contains(f, "clist")) {
    grid.SetCells(col, row, ClistStr(text(), f));
  } else if (Contains(f, "memo")) {
    grid.SetCells(col, row, text());
  } else if (Contains(f, "chk")) {
    // NULL is tested before the value is read and shows as an unchecked box.
    SetCheck(grid, col, row, !q.FieldByName(f).IsNull() && q.FieldByName(f).AsBoolean());
  } else {
    // Plain text fields. A name that holds none of these stems leaves its cell untouched.
    for (std::string_view stem : {"koumoku", "email", "furigana", "namae", "keisyo", "postcode", "jyusyo", "tel",
                                  "gikoku"}) {
      if (Contains(f, stem)) {
        grid.SetCells(col, row, text());
        break;
      }
    }
  }
}

}  // namespace

// ---- Choice lists -----------------------------------------------------------------------

void EtcSelectRead(TDataModule9& dm) {
  EtcSelectList.clear();
  OpenShared(dm, "Select * From EtcSelectTable ORDER BY fieldname, SortNo");
  TKiriQuery& q = *dm.KiriQuery1;
  for (; !q.Eof(); q.Next()) {
    const std::string field = q.FieldByName("fieldName").AsString();
    // A new list starts when the field name changes. This relies on the ORDER BY: unsorted rows
    // would split a field over several lists, and EtcSelectIndex would find just the first of
    // them.
    if (EtcSelectList.empty() || EtcSelectList.back().FieldName != field)
      EtcSelectList.push_back({field, {}, SlistFlagGet(field)});
    EtcSelectList.back().Items.push_back({IntOf(q.FieldByName("idno")), q.FieldByName("furigana").AsString(),
                                          q.FieldByName("str").AsString(), q.FieldByName("key").AsString(),
                                          q.FieldByName("chk").AsBoolean()});
  }
  q.Close();
}

int EtcSelectIndex(std::string_view field) {
  // The 0-based position is raised by one so that 0 is free to mean no list.
  for (std::size_t i = 0; i < EtcSelectList.size(); ++i)
    if (EtcSelectList[i].FieldName == field) return static_cast<int>(i) + 1;
  return 0;
}

void MlistRead(TDataModule9& dm) {
  MlistList.clear();
  TKiriQuery& q = *dm.KiriQuery1;
  // The categories are read completely and the query closed before any items are fetched, because
  // the item statements below reuse the same query object.
  OpenShared(dm, "SELECT * FROM multiselecttableA ORDER BY SortNo");
  for (; !q.Eof(); q.Next())
    MlistList.push_back({IntOf(q.FieldByName("mlistaid")), q.FieldByName("str").AsString(), {}});
  q.Close();
  // One statement per category. A category without items stays in the list with an empty Items.
  for (mlisttypeB& category : MlistList) {
    OpenShared(dm, "SELECT * FROM multiselecttableB WHERE mlistaid=" + SqlInt(category.Id) + " ORDER BY SortNo");
    for (; !q.Eof(); q.Next())
      category.Items.push_back({IntOf(q.FieldByName("mlistbid")), q.FieldByName("str").AsString(),
                                IntOf(q.FieldByName("kingaku")), q.FieldByName("key").AsString(),
                                q.FieldByName("chk").AsBoolean()});
    q.Close();
  }
}

std::string SlistnStr(int code, std::string_view field) {
  const slectsyuType* list = ListOf(field);
  if (list == nullptr || list->Items.empty()) return {};
  // A NULL field arrives here as 0 through IntOf, so it shows the first item as well.
  if (code == 0) return list->Items.front().Str;
  for (const SelectType1& item : list->Items)
    if (item.Id == code) return item.Str;
  return {};
}

std::string ClistStr(std::string_view ids, std::string_view field) {
  // Cleared before the early return, so the readings of an earlier call do not remain when there
  // is nothing to look up.
  SentakuData.Furigana.clear();
  SentakuData.Tel.clear();
  const slectsyuType* list = ListOf(field);
  if (list == nullptr || ids.empty()) return {};
  const int count = CommaItemCount(ids);
  std::string texts;
  std::string readings;
  // The outer loop runs over the list's items, so the result follows their order and not that of
  // the ids: with items 1, 2, 3 the value "3,1" gives the text of 1 and then that of 3. Ids
  // without an item are passed over.
  for (const SelectType1& item : list->Items) {
    const std::string id = std::to_string(item.Id);
    for (int n = 1; n <= count; ++n) {
      if (CommaItemStr(ids, n) != id) continue;
      if (!texts.empty()) {
        texts += ',';
        readings += ',';
      }
      texts += item.Str;
      readings += item.Furigana;
    }
  }
  SentakuData.Tel = readings;
  return texts;
}

std::string MlistaStr(int categoryId) {
  for (const mlisttypeB& category : MlistList)
    if (category.Id == categoryId) return category.Str;
  return {};
}

std::string MlistbStr(int categoryId, int itemId) {
  for (const mlisttypeB& category : MlistList) {
    // Item ids are looked up inside the given category alone; the same id under another category
    // is not considered.
    if (category.Id != categoryId) continue;
    for (const mlisttypeA& item : category.Items)
      if (item.Id == itemId) return item.Str;
  }
  return {};
}

namespace {

// The items of a choice table into the list and the combo, as the combo setters share it.
void ChoiceComboFill(TDataModule9& dm, const std::string& statement, const std::string& idColumn, int id,
                     std::vector<SelectType>& list, TComboBox& combo) {
  // List and combo are emptied and refilled together, so an item has the same index in both.
  list.clear();
  combo.ClearItems();
  OpenShared(dm, statement);
  TKiriQuery& q = *dm.KiriQuery1;
  for (; !q.Eof(); q.Next()) {
    const int itemId = IntOf(q.FieldByName(idColumn));
    const TField& chk = q.FieldByName("chk");
    const bool shown = !chk.IsNull() && chk.AsBoolean();
    // A hidden item stays when it is the current one; otherwise a record that uses a retired
    // choice would open with a different item selected.
    if (!shown && itemId != id) continue;
    list.push_back({itemId, q.FieldByName("str").AsString(), q.FieldByName("key").AsString(), shown});
    combo.AddItem(list.back().Str);
  }
  q.Close();
  // When the id is not among the items, index 0 stays selected; an empty combo gets no selection.
  int selected = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].Id == id) {
      selected = static_cast<int>(i);
      break;
    }
  if (combo.Count() > 0) combo.SetItemIndex(selected);
}

}  // namespace

void TantouComboSet(TDataModule9& dm, TComboBox& combo, int id, std::string_view mode) {
  // In viewing mode the statement returns just the record's own staff entry, which ChoiceComboFill
  // keeps even if it is marked hidden, because its id matches.
  const std::string statement = mode == "閲覧"_sj ? "Select * From TantouTable WHERE selectid=" + SqlInt(id)
                                                  : std::string("Select * From TantouTable ORDER BY SortNo");
  ChoiceComboFill(dm, statement, "selectid", id, TantouList, combo);
}

void SelectComboSet(TDataModule9& dm, TComboBox& combo, int id, int /*kind*/, std::string_view field) {
  // The field name is used as part of the table name, so select1 reads select1Table and fills
  // SelectLists[1].
  const std::string table = std::string(field) + "Table";
  ChoiceComboFill(dm, "Select * From " + table + " ORDER BY SortNo", "selectid", id,
                  SelectLists[NumStrToInt(NameNumber(field))], combo);
}

bool ComboKeyIdou(TComboBox& combo, char key, int listIndex, std::string_view mode, std::string_view field) {
  std::vector<std::string> keys;
  if (field == "tantou") {
    for (const SelectType& item : TantouList)
      if (item.Chk) keys.push_back(item.Key);
  } else if (Contains(field, "select")) {
    for (const SelectType& item : SelectLists[NumStrToInt(NameNumber(field))]) keys.push_back(item.Key);
  } else if (field == "mlistb") {
    for (const mlisttypeA& item : MlistItemList)
      if (item.Chk) keys.push_back(item.Key);
  } else if (listIndex >= 1 && listIndex <= static_cast<int>(EtcSelectList.size())) {
    for (const SelectType1& item : EtcSelectList[static_cast<std::size_t>(listIndex - 1)].Items)
      if (item.Chk) keys.push_back(item.Key);
  }
  // The typed character is compared as a one-character string, so an empty or longer access key
  // does not match.
  const std::string typed(1, key);
  // The 1-based position of the first key from start on, 0 when none.
  auto find = [&](int start) {
    for (int p = start; p <= static_cast<int>(keys.size()); ++p)
      if (keys[static_cast<std::size_t>(p - 1)] == typed) return p;
    return 0;
  };
  const bool extraFirst = field == "mlistb" || mode == "抽出"_sj;
  const int before = combo.ItemIndex();
  int found = 0;
  if (before != 0) {
    // Positions are 1-based. In a select field's combo with keys A, B, A and index 0 chosen,
    // typing A searches from position 2 and finds 3, which is index 2; typing A again starts at
    // position 1 and returns to index 0.
    found = find(static_cast<int>(keys.size()) == before + 1 ? 1 : before + 2);
    if (found == 0) found = find(1);
  } else {
    found = find(field == "mlistb" ? 1 : 2);
  }
  // With an extra first item, key position 2 is combo index 2; without one it is index 1.
  if (found > 0) combo.SetItemIndex(extraFirst ? found : found - 1);
  // The text is spoken even when no key matched, so the user hears which item is still selected.
  SoundYomi(combo.Text());
  return combo.ItemIndex() != before;
}

// Without a line break find_first_of returns npos, and substr then takes the whole text.
std::string FirstLineStr(std::string_view text) { return std::string(text.substr(0, text.find_first_of("\r\n"))); }

std::string KantanHelpStr(std::string_view field, int kind) {
  const std::string path = SetiRec.BaseFolder + "\\kantanhelp.txt";
  if (!os::FileExists(path)) return "kantanhelp.txtファイルがありません"_sj;
  TStringList lines;
  LoadFromFile(lines, path);
  const std::string title = "{" + CommaItemStr("患者,主訴,施術詳細,予定,電話帳"_sj, kind) + "}";
  const std::string marker = "[" + std::string(field) + "]";
  // The search for the field marker goes on from the title line, so markers that stand above this
  // kind's title are not considered.
  int i = 0;
  while (i < lines.Count() && !Contains(lines.Strings(i), title)) ++i;
  while (i < lines.Count() && !Contains(lines.Strings(i), marker)) ++i;
  if (kind < 1 || kind > kKindCount || i >= lines.Count()) return "簡単ヘルプがありません"_sj;
  std::string text;
  // A flag, not a test for empty text, decides on the separator; thus blank lines at the start of
  // a help entry are kept.
  bool first = true;
  // Starts below the marker line; without an "[END]" line the text runs to the end of the file.
  for (++i; i < lines.Count() && lines.Strings(i) != "[END]"; ++i) {
    if (!first) text += "\r\n";
    text += lines.Strings(i);
    first = false;
  }
  return text;
}

void MailToOpen(const TStringGrid& grid, std::string_view columns, int length) {
  std::string address;
  // Grid columns count from 0 and CommaItemStr items from 1, hence the + 1.
  if (Contains(CommaItemStr(columns, grid.Col() + 1), "email") && length > 0)
    address = grid.Cells(grid.Col(), grid.Row());
  FileOpenExec(address.empty() ? std::string("mailto:?subject=") : "mailto:" + address);
}

void ChoiceListsInstall() {
  // The source reads EtcSelectList at each call, so a later EtcSelectRead takes effect without
  // installing again. A list number out of range gives an empty list.
  SetCheckListSource([](int listNo) {
    std::vector<CheckListItem> items;
    if (listNo < 1 || listNo > static_cast<int>(EtcSelectList.size())) return items;
    for (const SelectType1& item : EtcSelectList[static_cast<std::size_t>(listNo - 1)].Items)
      items.push_back({item.Id, item.Str, item.Key, item.Chk});
    return items;
  });
}

// ---- Grids ------------------------------------------------------------------------------

std::string GridSelectSql(int kind) {
  const std::string table = KindTableName(kind);
  std::string columns = "SELECT " + table + ".*";
  std::string joins;
  // For select1 this adds the column select1Table.str AS select1str and a join on select1 =
  // select1Table.selectid; FormatCell reads the text back under that alias.
  auto join = [&](const std::string& field, const std::string& choiceTable, const std::string& idColumn,
                  const std::string& alias) {
    columns += ", " + choiceTable + ".str AS " + alias;
    joins += " LEFT OUTER JOIN " + choiceTable + " ON " + table + "." + field + " = " + choiceTable + "." + idColumn;
  };
  bool tantou = false;
  for (const teigiType& item : TeigiList[kind].Items) {
    const std::string& f = item.FieldName;
    // Joined once even if the definition names the field again, since a second join would repeat
    // the same table and alias.
    if (f == "tantou" && !tantou) {
      tantou = true;
      join(f, "tantouTable", "selectid", "tantoustr");
    } else if (Contains(f, "select")) {
      join(f, f + "Table", "selectid", f + "str");
    } else if (f == "mlista") {
      join(f, "multiselecttableA", "mlistaid", "multiselecttableAstr");
    }
  }
  std::string sql = columns + " FROM " + table + joins;
  if (kind == kKindUser) sql += " WHERE " + std::string(kClientRowPredicate);
  return sql;
}

int IdRowFind(int id, const TStringGrid& grid) {
  const int last = grid.ColCount() - 1;
  // Starts below the titles. The extra test for an empty key cell keeps the blank row of an empty
  // grid from being found for id 0.
  for (int row = 1; row < grid.RowCount(); ++row)
    if (NumStrToInt(grid.Cells(last, row)) == id && !grid.Cells(last, row).empty()) return row;
  return 0;
}

int GridDataHyoji(TDataModule9& dm, int kind, int id, std::string_view columns, std::string_view sql,
                  TStringGrid& grid) {
  // The WHERE parts below differ in what they expect of sql. With an id, kKindUser, kKindSejyutu
  // and kKindYotei append "and", so sql must already have a WHERE; kKindKarte and kKindTelview
  // bring their own. For a whole load kKindSejyutu brings its own too.
  const bool whole = id == 0;
  const std::string filter = KadouFilter(kind);
  std::string statement(sql);
  int targetRow = 0;
  if (whole) {
    switch (kind) {
      case kKindUser: statement += filter + " ORDER BY furigana1"; break;
      case kKindTelview: statement += " ORDER BY furigana1"; break;
      case kKindKarte: statement += " WHERE kkid=" + SqlInt(SetiRec.UserId) + " ORDER BY karteid"; break;
      case kKindSejyutu:
        // Without a chosen chart there is nothing to query; the grid is reduced to the titles and
        // one blank row.
        if (SetiRec.KarteId < 1) {
          grid.SetRowCount(2);
          for (int col = 0; col < grid.ColCount(); ++col) grid.SetCells(col, 1, "");
          return 0;
        }
        statement += " Where Karteid=" + SqlInt(SetiRec.KarteId) + " ORDER BY timeline, sejyutuid";
        break;
      default: break;
    }
    // Row 1 remains as the blank row when the statement gives no records, so its old contents are
    // removed first.
    for (int col = 0; col < grid.ColCount(); ++col) grid.SetCells(col, 1, "");
  } else {
    // A refresh relies on the id already standing in the last column; the number of rows stays as
    // it is.
    targetRow = IdRowFind(id, grid);
    switch (kind) {
      case kKindUser: statement += " and kkid=" + SqlInt(id) + filter + " ORDER BY furigana1"; break;
      case kKindKarte: statement += " WHERE Karteid=" + SqlInt(id) + " ORDER BY karteid"; break;
      case kKindSejyutu: statement += " and sejyutuid=" + SqlInt(id) + " ORDER BY timeline, sejyutuid"; break;
      case kKindYotei: statement += " and yoteiid=" + SqlInt(id) + " ORDER BY hizuke"; break;
      case kKindTelview: statement += " WHERE telid=" + SqlInt(id); break;
      default: break;
    }
  }

  OpenShared(dm, statement);
  TKiriQuery& q = *dm.KiriQuery1;
  const int count = q.RecordCount();
  // The title row is added: 3 records give 4 rows, and no records still give 2.
  if (whole) grid.SetRowCount(count > 0 ? count + 1 : 2);

  GridColumns.clear();
  const int columnCount = CommaItemCount(columns);
  for (int n = 1; n <= columnCount; ++n) {
    GridStrType column{CommaItemStr(columns, n), 0};
    if (Contains(column.FieldName, "slist") || Contains(column.FieldName, "clist"))
      column.ListIndex = EtcSelectIndex(column.FieldName);
    GridColumns.push_back(column);
  }

  const int last = grid.ColCount() - 1;
  int recordNo = 0;
  for (; !q.Eof(); q.Next()) {
    ++recordNo;
    const int row = whole ? recordNo : targetRow;
    // The key goes in before the cells are formatted, because an idno column copies it.
    if (whole) grid.SetCells(last, row, std::to_string(IntOf(q.FieldByName(KeyColumnOf(kind)))));
    if (kind == kKindYotei) grid.SetCells(last - 1, row, std::to_string(IntOf(q.FieldByName("kkid"))));
    // Surplus field names are ignored. The column list must end before the key column, and for
    // kKindYotei before the kkid column as well, or the cells would overwrite those ids.
    for (std::size_t col = 0; col < GridColumns.size() && static_cast<int>(col) < grid.ColCount(); ++col)
      FormatCell(q, GridColumns[col], static_cast<int>(col), row, recordNo, whole, grid);
    if (whole && SetiRec.GridRowHeight > 0) grid.SetRowHeights(row, SetiRec.GridRowHeight);
  }
  q.Close();
  // For a refresh 0 means that the record is gone or no longer passes the filter, for example a
  // client whose Kadouchk is false while KadouChk is 1; its row then keeps the old contents.
  return count;
}

// ---- Checks -----------------------------------------------------------------------------

bool DataSiyouChk(TDataModule9& dm, int id, std::string_view field) {
  for (int kind = 1; kind <= kKindCount; ++kind) {
    // Kinds that do not define the field are skipped, since the statement names it as a column of
    // their table.
    if (!TeigiFieldUmu(field, kind)) continue;
    if (dm.SQLCount("SELECT * FROM " + KindTableName(kind) + " WHERE " + std::string(field) + "=" + SqlInt(id)) > 0)
      return true;
  }
  return false;
}

bool ClistSiyouChk(TDataModule9& dm, int id, std::string_view field) {
  const std::string idText = std::to_string(id);
  for (int kind = 1; kind <= kKindCount; ++kind) {
    if (!TeigiFieldUmu(field, kind)) continue;
    // LIKE just narrows the rows: id 1 also matches "12,31". CommaItemIndex below then accepts
    // whole entries alone.
    OpenShared(dm, "SELECT * FROM " + KindTableName(kind) + " WHERE " + std::string(field) + " Like " +
                       SqlStr("%" + idText + "%"));
    TKiriQuery& q = *dm.KiriQuery1;
    bool found = false;
    for (; !q.Eof() && !found; q.Next()) found = CommaItemIndex(idText, q.FieldByName(std::string(field)).AsString()) > 0;
    // Closed before returning as well, so the shared query is left free on both paths.
    q.Close();
    if (found) return true;
  }
  return false;
}

bool SakujyoIgaiChk(int column, const TStringGrid& grid) {
  // With three record rows, one mark leaves two and gives true, while two marks leave one and give
  // false.
  int kept = 0;
  for (int row = 1; row < grid.RowCount(); ++row)
    if (grid.Cells(column, row) != "削除"_sj) ++kept;
  return kept > 1;
}

}  // namespace kiri
