/*
 * Lists the rows of sejyutuTable in which num1, num2 or num3 is exactly 1 and sets those amounts
 * to 0 for the rows the user ticks. Load fills the grid together with ids_ and ticks_, which run
 * in parallel: index i belongs to grid row i + 1. Keys and menus change ticks through SetTick, and
 * UpdateMenus must follow to bring the menu items into line. Repair hands the ticked ids to
 * AmountRepairApply; Repair and Skip both store the finished mark and set SetiRec.KekkaFlag before
 * closing.
 */
#include "app/foundation/AmountRepair.h"

#include <algorithm>
#include <map>

#include "app/foundation/DataModule.h"
#include "app/foundation/DateHelpers.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/GridLoader.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/RecordDefinitions.h"
#include "app/foundation/Settings.h"
#include "app/foundation/SqlHelpers.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "db/sql/KiriQuery.h"
#include "platform/data/Field.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Null counts as 0, which the callers below show as an empty date or time.
int IntOf(const TField& f) { return f.IsNull() ? 0 : static_cast<int>(f.AsInteger()); }

// Every row of a statement, as id and text of two columns.
std::map<int, std::string> TextById(TDataModule9& dm, const std::string& statement, const char* id, const char* text) {
  std::map<int, std::string> out;
  TKiriQuery& q = *dm.KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add(statement);
  q.Open();
  // A null id is filed under 0, and if an id occurs twice the later row wins.
  for (; !q.Eof(); q.Next()) out[IntOf(q.FieldByName(id))] = q.FieldByName(text).AsString();
  q.Close();
  return out;
}

// Grid columns count from 0, comma items from 1.
std::string Column(int col) { return CommaItemStr(kAmountRepairColumns, col + 1); }

}  // namespace

// Both lookups are read into maps before the main query opens, because all three statements use
// KiriQuery1; a lookup inside the loop would close the result being read.
std::vector<AmountRepairRow> AmountRepairRows(TDataModule9& dm) {
  const auto names = TextById(dm, "SELECT kkid, namae1 FROM userTable WHERE " + std::string(kClientRowPredicate),
                              "kkid", "namae1");
  const auto staff = TextById(dm, "SELECT selectid, str FROM tantouTable", "selectid", "str");
  std::vector<AmountRepairRow> rows;
  TKiriQuery& q = *dm.KiriQuery1;
  q.Close();
  q.SQL().Clear();
  q.SQL().Add("SELECT * FROM sejyutuTable WHERE num1=1 or num2=1 or num3=1 ORDER BY kkid, timeline");
  q.Open();
  // An id without an entry gives an empty cell, and the row is still listed.
  auto text = [](const std::map<int, std::string>& m, int id) {
    const auto it = m.find(id);
    return it == m.end() ? std::string() : it->second;
  };
  for (; !q.Eof(); q.Next()) {
    AmountRepairRow row;
    row.SejyutuId = IntOf(q.FieldByName("sejyutuid"));
    const int date = IntOf(q.FieldByName("timeline"));
    const int category = IntOf(q.FieldByName("mlista"));
    const int item = IntOf(q.FieldByName("mlistb"));
    // The two time columns show the stored hhmm number, as the announcements read it.
    auto timeText = [&](const char* field) {
      // FindField may give null when the result has no such column; that, a null value and 0 all
      // show as empty. A stored 930 shows as "930".
      const TField* f = q.FindField(field);
      return f && IntOf(*f) > 0 ? std::to_string(IntOf(*f)) : std::string();
    };
    // The order must follow kAmountRepairColumns from its second item on, because Load puts cell c
    // into grid column c + 1 without checking names. The three amounts are appended below as the
    // last cells.
    row.Cells = {text(names, IntOf(q.FieldByName("kkid"))),
                 date > 0 ? HizukeStr(date, "/") : std::string(),
                 timeText("gikoku1"),
                 timeText("gikoku2"),
                 text(staff, IntOf(q.FieldByName("tantou"))),
                 MlistaStr(category),
                 [&] {
                   std::string s = MlistbStr(category, item);
                   return s.empty() ? "未登録"_sj : s;
                 }()};
    for (const char* f : {"num1", "num2", "num3"}) row.Cells.push_back(CurrStr(true, IntOf(q.FieldByName(f))));
    rows.push_back(std::move(row));
  }
  q.Close();
  return rows;
}

// Each amount has its own statement with its own "=1" condition. A row with num1 = 1 and num2 =
// 500 has only num1 set to 0, and an amount changed since the list was loaded is left alone.
void AmountRepairApply(TDataModule9& dm, const std::vector<int>& sejyutuIds) {
  for (int id : sejyutuIds)
    for (const char* f : {"num1", "num2", "num3"})
      dm.SQLExec(std::string("UPDATE sejyutuTable SET ") + f + "=0 WHERE " + f + "=1 and sejyutuid=" + SqlInt(id));
}

// With three rows, no tick allows selecting all or skipping, one tick allows selecting all,
// unselecting and repairing, and three ticks allow only the last two. An empty list leaves just
// skipping.
AmountRepairMenuState AmountRepairMenus(int ticked, int rows) {
  return {ticked < rows, ticked > 0, ticked > 0, ticked == 0};
}

void OpenAmountRepairWindow(QWidget* owner) { (new TVer1059syuseiF(owner))->ShowModal(); }

TVer1059syuseiF::TVer1059syuseiF(QWidget* owner) : TForm(owner) {
  SetName("Ver1059syuseiF");
  SetCaption("１円になっているデータを修正表"_sj);
  Grid1 = new TStringGrid(this);
  Grid1->SetName("Grid1");
  Grid1->SetAlign(TAlign::alClient);
  Grid1->SetFixedRows(1);
  Grid1->SetFixedCols(0);
  TMenuItem* file = Menu().Add("ファイル(&F)"_sj);
  file->Add("終了(&X)"_sj, [this](TMenuItem&) { Close(); });
  TMenuItem* select = Menu().Add("選択"_sj);
  SelectAllMenu = select->Add("全て選択    Ctrl+A"_sj, [this](TMenuItem&) {
    TickAll(true);
    Announce("全て選択"_sj + "しました"_sj);
  });
  // Ctrl+A arrives through the menu, so FormKeyDown has no case for it.
  SelectAllMenu->SetShortCut('A', ssCtrl);
  UnselectAllMenu = select->Add("全て選択解除"_sj, [this](TMenuItem&) {
    TickAll(false);
    Announce("全て選択"_sj + "解除"_sj + "しました"_sj);
  });
  RepairMenu = select->Add("修正実行"_sj, [this](TMenuItem&) { Repair(); });
  SkipMenu = select->Add("この処理をしないようにする"_sj, [this](TMenuItem&) { Skip(); });
  ApplyDisplaySettings(*this);
  Maximize();
}

// Grid rows count from 1 below the heading and ticks_ from 0. The heading and the blank row of an
// empty list give false.
bool TVer1059syuseiF::Ticked(int row) const {
  return row >= 1 && row <= RowCount() && ticks_[static_cast<std::size_t>(row - 1)];
}

void TVer1059syuseiF::Load() {
  // Cleared first, so closing with Escape reports that nothing was done.
  SetiRec.KekkaFlag = false;
  std::vector<AmountRepairRow> rows;
  if (DataModule9 != nullptr) {
    MlistRead(*DataModule9);
    rows = AmountRepairRows(*DataModule9);
  }
  const int cols = CommaItemCount(kAmountRepairColumns);
  // Never fewer than two rows, so an empty list still has a blank data row for the cursor: 0
  // results give 2 rows, 5 give 6. The extra column at index cols has width 0 and holds the id.
  Grid1->Reset(cols + 1, std::max<int>(2, static_cast<int>(rows.size()) + 1));
  Grid1->SetColWidths(cols, 0);
  for (int c = 0; c < cols; ++c) {
    const std::string f = Column(c);
    // The client's name is listed as "name1" but its title is defined as "namae1" among the user
    // fields; the other titles come from the sejyutu fields.
    std::string title = c == 0 ? std::string("No")
                        : f == "name1" ? TeigiHyojiName("namae1", kKindUser)
                                       : TeigiHyojiName(f, kKindSejyutu);
    Grid1->SetCells(c, 0, title);
    Grid1->SetCellAlignment(c, 0, TAlignment::taCenter);
    if (Contains(f, "tel") || Contains(f, "postcode") || Contains(f, "chk"))
      Grid1->SetColAlignment(c, TAlignment::taCenter);
    else if (Contains(f, "num") || f == "no" || f == "idno")
      Grid1->SetColAlignment(c, TAlignment::taRightJustify);
  }
  ids_.clear();
  // Refilled together with ids_ so that both keep the same length and order.
  ticks_.assign(rows.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    ids_.push_back(rows[i].SejyutuId);
    Grid1->SetCells(0, r, std::to_string(r));
    for (std::size_t c = 0; c < rows[i].Cells.size(); ++c) Grid1->SetCells(static_cast<int>(c) + 1, r, rows[i].Cells[c]);
    Grid1->SetCells(cols, r, std::to_string(rows[i].SejyutuId));
  }
  Grid1->SetCurrentCell(0, 1);
  UpdateMenus();
}

// Loads once; loading again on a later activation would clear the ticks.
void TVer1059syuseiF::FormActivate() {
  if (loaded_) return;
  loaded_ = true;
  Load();
  Grid1->SetFocus();
  Announce(Caption() + " " + RowSpoken(0, 1));
}

// The tick shows as a "C" after the row number, so row 3 reads "3C". Menus are not updated here,
// which lets TickAll do it once after its loop.
void TVer1059syuseiF::SetTick(int row, bool on) {
  if (row < 1 || row > RowCount()) return;
  ticks_[static_cast<std::size_t>(row - 1)] = on;
  Grid1->SetCells(0, row, std::to_string(row) + (on ? "C" : ""));
}

void TVer1059syuseiF::TickAll(bool on) {
  for (int r = 1; r <= RowCount(); ++r) SetTick(r, on);
  UpdateMenus();
}

void TVer1059syuseiF::UpdateMenus() {
  const int ticked = static_cast<int>(std::count(ticks_.begin(), ticks_.end(), true));
  const AmountRepairMenuState s = AmountRepairMenus(ticked, RowCount());
  SelectAllMenu->SetEnabled(s.SelectAll);
  UnselectAllMenu->SetEnabled(s.UnselectAll);
  RepairMenu->SetEnabled(s.Repair);
  SkipMenu->SetEnabled(s.SkipRepair);
}

// Chooses the way of speaking from the column's name, with the grid's displayed text as the value.
// Memo columns give "", which RowSpoken passes over without an extra blank.
std::string TVer1059syuseiF::CellSpoken(int col, int row) const {
  const std::string f = Column(col);
  const std::string value = Grid1->Cells(col, row);
  const std::string label = Grid1->Cells(col, 0);
  if (Contains(f, "memo")) return {};
  if (f == "timeline") return label + " " + HizukeYoubiStr(value, 0);
  if (Contains(f, "gikoku")) return label + " " + JikanStr(value);
  if (Contains(f, "chk")) return label + BoolToChkStr(value == "True");
  return CellYomiStr(f, label, value);
}

std::string TVer1059syuseiF::RowSpoken(int col, int row) const {
  std::string out;
  const int cols = CommaItemCount(kAmountRepairColumns);
  // Stops before index cols, so the hidden id is not spoken.
  for (int c = col; c < cols; ++c) {
    const std::string s = CellSpoken(c, row);
    if (s.empty()) continue;
    out += (out.empty() ? "" : " ") + s;
  }
  return out;
}

void TVer1059syuseiF::FormKeyDown(int& key, TShiftState) {
  const int cols = CommaItemCount(kAmountRepairColumns);
  // At least 1, because std::clamp needs an upper bound that is not below the lower one. The
  // column is held to cols - 1, which keeps the cursor off the hidden id column.
  const int lastRow = std::max(1, RowCount());
  int row = std::clamp(Grid1->Row(), 1, lastRow);
  int col = std::clamp(Grid1->Col(), 0, cols - 1);
  if (key == vk::Escape) {
    key = 0;
    Close();
  } else if (key == vk::Space) {
    key = 0;
    // In an empty list the cursor stands on the blank row 1, which cannot be ticked.
    if (row > RowCount()) return;
    SetTick(row, !Ticked(row));
    UpdateMenus();
    Announce(Ticked(row) ? "ﾁｪｯｸ"_sj : "ﾁｪｯｸ ﾅｼ"_sj);
  } else if (key == vk::Left || key == vk::Right) {
    const bool left = key == vk::Left;
    key = 0;
    std::string edge;
    // At the first or last column the position stays and the edge word is spoken before the cell;
    // up and down do the same with the whole row.
    if (left ? col == 0 : col == cols - 1)
      edge = left ? EdgeLeft() : EdgeRight();
    else
      col += left ? -1 : 1;
    Grid1->SetCurrentCell(col, row);
    Announce(edge + CellSpoken(col, row));
  } else if (key == vk::Up || key == vk::Down) {
    const bool up = key == vk::Up;
    key = 0;
    std::string edge;
    if (up ? row == 1 : row == lastRow)
      edge = up ? EdgeTop() : EdgeBottom();
    else
      row += up ? -1 : 1;
    Grid1->SetCurrentCell(col, row);
    Announce(edge + RowSpoken(col, row));
  }
}

void TVer1059syuseiF::Repair() {
  if (MessageBox("チェックがされた金額が1円の箇所を0にしますか"_sj + "\r\n" + "金額が1円以外は変更されません"_sj,
                 CaptionKakunin(), TMsgButtons::YesNo) != IDYES)
    return;
  // Turns ticked grid rows into record ids. Rows left unticked keep their amount of 1, although
  // the finished mark below covers the whole table.
  std::vector<int> ids;
  for (int r = 1; r <= RowCount(); ++r)
    if (Ticked(r)) ids.push_back(ids_[static_cast<std::size_t>(r - 1)]);
  if (DataModule9 != nullptr) AmountRepairApply(*DataModule9, ids);
  MessageBox("金額1円を0に修正しました、この表を閉じると反映されます"_sj, CaptionKakunin());
  SetiRec.KekkaFlag = true;
  SettingWrite(Setting::Ver1059Syusei, "完"_sj);
  Close();
}

// Stores the same mark and result flag as Repair but changes no amount. UpdateMenus offers it only
// while nothing is ticked.
void TVer1059syuseiF::Skip() {
  if (MessageBox("処理をしないようにしますか"_sj + "\r\n" + "実行するとメインメニューの修正がプルダウンから除かれます。"_sj,
                 CaptionKakunin(), TMsgButtons::YesNo) != IDYES)
    return;
  SettingWrite(Setting::Ver1059Syusei, "完"_sj);
  SetiRec.KekkaFlag = true;
  Close();
}

}  // namespace kiri
