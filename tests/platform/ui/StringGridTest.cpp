/*
 * Puts a TStringGrid on a shown form and checks it from two sides: the grid's own calls, which
 * take the column first and count the title row as row 0, and the Qt model and view underneath,
 * where the title is a header and row 0 is the first data row. So grid row r is model row r - 1 in
 * the tests built on the fixture. The last test takes the fixed row away, and there both sides
 * count alike. Text passes through the grid's calls as code page 932 bytes and comes out of the
 * model as Unicode.
 */
#include "platform/ui/StringGrid.h"

#include <gtest/gtest.h>

#include <QHeaderView>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Form.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::WindowHarness;

// Gives its tests a fresh 4 by 4 grid that fills a form, so that row and column numbers in the
// tests can be read against the table in SetUp.
class GridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = h_.Show(new TForm());
    form_->resize(600, 400);
    grid_ = new TStringGrid(form_);
    grid_->SetAlign(TAlign::alClient);
    grid_->Reset(4, 4);  // title row and three data rows
    // The names stand in the order b, c, a, so an ascending and a descending sort both have to
    // move rows.
    const char* rows[4][4] = {{"No", "name", "tel", "id"},
                              {"1", "b", "03", "11"},
                              {"2", "c", "06", "12"},
                              {"3", "a", "09", "13"}};
    // The array is read row first, while SetCells takes the column first.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) grid_->SetCells(c, r, rows[r][c]);
    h_.ProcessEvents();
  }
  // Reads a column from the top, title included, so expected lists start with the title and show
  // that it stayed in place.
  std::vector<std::string> Column(int col) const {
    std::vector<std::string> v;
    for (int r = 0; r < grid_->RowCount(); ++r) v.push_back(grid_->Cells(col, r));
    return v;
  }
  WindowHarness h_;
  TForm* form_ = nullptr;
  TStringGrid* grid_ = nullptr;
};

TEST_F(GridTest, TitleRowIsTheHeaderAndCellsKeepCodePage932) {
  grid_->SetCells(1, 1, "山田"_sj);
  EXPECT_EQ(grid_->Cells(1, 1), "山田"_sj);
  EXPECT_EQ(grid_->model()->headerData(1, Qt::Horizontal).toString(), "name");
  // Model row 0 is grid row 1, the cell written above, now as Unicode text.
  EXPECT_EQ(grid_->model()->data(grid_->model()->index(0, 1)).toString(), QString::fromUtf8(u8"山田"));
  EXPECT_EQ(grid_->model()->rowCount(), 3);
  EXPECT_EQ(grid_->Cells(9, 9), "");  // outside: empty, never a crash
  grid_->SetCells(9, 9, "x");
}

TEST_F(GridTest, HiddenKeyColumnAndWidths) {
  // Width 0 is how a column is hidden; its cells go on answering, so a key can be kept there
  // unseen.
  grid_->SetColWidths(3, 0);
  grid_->SetColWidths(1, 120);
  EXPECT_TRUE(grid_->isColumnHidden(3));
  EXPECT_EQ(grid_->ColWidths(3), 0);
  EXPECT_EQ(grid_->ColWidths(1), 120);
  // A column whose width was not set reads 64.
  EXPECT_EQ(grid_->ColWidths(2), 64);
  EXPECT_EQ(grid_->Cells(3, 2), "12");  // hidden, still there
  grid_->SetColWidths(3, 30);
  EXPECT_EQ(grid_->ColWidths(3), 30);
  grid_->SetAllRowHeights(31);
  EXPECT_EQ(grid_->RowHeights(2), 31);
  // Setting the height of the rows reaches the title row too, although it is a header in the view.
  EXPECT_EQ(grid_->RowHeights(0), 31);
}

TEST_F(GridTest, CurrentRowEventsFireAlsoWhenTheProgramMovesIt) {
  std::vector<std::pair<int, int>> changes;
  grid_->OnRowChanging = [&](int oldRow, int newRow, bool&) { changes.emplace_back(oldRow, newRow); };
  // This first move is recorded as well, which is why two changes are expected below and the move
  // from 1 to 3 is the second.
  grid_->SetCurrentCell(1, 1);
  grid_->SetRow(3);
  grid_->SetCol(2);  // same row: no row change
  EXPECT_EQ(grid_->Row(), 3);
  EXPECT_EQ(grid_->Col(), 2);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1], std::make_pair(1, 3));
  // The key presses below go to the grid, so it needs the focus first.
  grid_->SetFocus();
  h_.ProcessEvents();
  h_.Key(vk::Up);
  EXPECT_EQ(grid_->Row(), 2);
  h_.Key(vk::Up);
  h_.Key(vk::Up);  // the title row cannot be entered
  EXPECT_EQ(grid_->Row(), 1);
}

TEST_F(GridTest, SelectCellCanRefuse) {
  grid_->SetCurrentCell(1, 1);
  // Installed after the first move, so that one is not asked about. SetRow(2) is then refused and
  // leaves the row at 1, while the jump from 1 to 3 succeeds although it passes over the refused
  // row.
  grid_->OnSelectCell = [](int, int row, bool& can) { can = row != 2; };
  grid_->SetRow(2);
  EXPECT_EQ(grid_->Row(), 1);
  grid_->SetRow(3);
  EXPECT_EQ(grid_->Row(), 3);
}

TEST_F(GridTest, RowsMoveInsertRemoveAndSort) {
  // The moved row ends at the given index and the rows between close up: 1, 2, 3 becomes 2, 3, 1.
  // Moving it from 3 back to 1 restores the order.
  grid_->MoveRow(1, 3);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"No", "2", "3", "1"}));
  grid_->MoveRow(3, 1);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"No", "1", "2", "3"}));
  grid_->SortByColumn(1);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"name", "a", "b", "c"}));
  grid_->SortByColumn(1, false);
  EXPECT_EQ(Column(1), (std::vector<std::string>{"name", "c", "b", "a"}));
  // Inserts one row at index 2, so four rows become five and the new one is blank.
  grid_->InsertRows(2, 1);
  EXPECT_EQ(grid_->RowCount(), 5);
  EXPECT_EQ(grid_->Cells(1, 2), "");
  // Asks for ten rows where four data rows are left; the count is cut to what is there.
  grid_->RemoveRows(1, 10);
  // A grid always keeps one data row, emptied.
  EXPECT_EQ(grid_->RowCount(), 2);
  EXPECT_EQ(grid_->Cells(0, 1), "");
  EXPECT_EQ(grid_->Cells(0, 0), "No");
}

TEST_F(GridTest, CheckBoxesMaskMergeAndAlignment) {
  grid_->AddCheckBox(2, 1, true);
  EXPECT_TRUE(grid_->HasCheckBox(2, 1));
  EXPECT_TRUE(grid_->CheckBoxState(2, 1));
  grid_->SetCheckBoxState(2, 1, false);
  EXPECT_FALSE(grid_->CheckBoxState(2, 1));
  grid_->SetCheckBoxState(2, 2, true);  // no box there: nothing happens
  EXPECT_FALSE(grid_->HasCheckBox(2, 2));

  // The mask touches what the model shows, not what Cells returns. The single letter b shows as
  // ten asterisks, so the mask does not follow the length of the text.
  grid_->SetMasked(true);
  auto* m = grid_->model();
  EXPECT_EQ(m->data(m->index(0, 1)).toString(), "**********");
  EXPECT_EQ(m->data(m->index(0, 0)).toString(), "1");      // the number column stays
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "name");
  EXPECT_EQ(grid_->Cells(1, 1), "b");                        // what is spoken is unchanged
  grid_->SetMasked(false);
  EXPECT_EQ(m->data(m->index(0, 1)).toString(), "b");

  // Column 0, grid row 3, three columns wide and one row high; the view is asked about row 2, as
  // it does not count the title.
  grid_->MergeCells(0, 3, 3, 1);
  EXPECT_EQ(grid_->columnSpan(2, 0), 3);
  grid_->SplitAllCells();
  EXPECT_EQ(grid_->columnSpan(2, 0), 1);

  grid_->SetColAlignment(0, TAlignment::taRightJustify);
  // An alignment set on a cell wins over that of its column; the other cells of the column keep
  // the column's.
  grid_->SetCellAlignment(0, 0, TAlignment::taCenter);
  EXPECT_EQ(grid_->CellAlignment(0, 2), TAlignment::taRightJustify);
  EXPECT_EQ(grid_->CellAlignment(0, 0), TAlignment::taCenter);
  // Model row 1 is grid row 2. The mask leaves out the vertical bits, which the role may carry as
  // well.
  EXPECT_EQ(m->data(m->index(1, 0), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask,
            Qt::AlignRight);
}

TEST_F(GridTest, CsvSaveWritesEveryRowAndColumnWithQuoting) {
  grid_->SetColWidths(3, 0);  // hidden columns are written too
  grid_->SetCells(0, 1, "1C");
  grid_->SetCells(1, 2, "a,b");
  grid_->SetCells(2, 2, "say \"hi\"");
  grid_->SetCells(1, 3, "line1\r\nline2");
  grid_->SetCells(2, 3, "表示"_sj);  // 0x95 0x5C: the second byte is a backslash, kept
  // A comma, a quote or a line break puts the value in quotes, and inner quotes are doubled. The
  // line break itself is dropped, so line1 and line2 run together, still quoted.
  EXPECT_EQ(grid_->CsvText(),
            std::string("No,name,tel,id\r\n"
            "1C,b,03,11\r\n"
            "2,\"a,b\",\"say \"\"hi\"\"\",12\r\n"
            "3,\"line1line2\",") + "表示"_sj + ",13\r\n");
  test::TempDir dir;
  const std::string path = SystemPathFromReal(dir / "out.csv");
  ASSERT_TRUE(grid_->SaveToCSV(path));
  std::ifstream in(dir / "out.csv", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), grid_->CsvText());
  // A folder that does not exist makes the save return false instead of throwing.
  EXPECT_FALSE(grid_->SaveToCSV(SystemPathFromReal(dir / "missing/x.csv")));
}

TEST_F(GridTest, EndColumnSizeReportsTheColumn) {
  int sized = -1;
  grid_->OnEndColumnSize = [&](int col) { sized = col; };
  grid_->EndColumnSize(2);
  EXPECT_EQ(sized, 2);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

TEST(Grid, WithoutAFixedRowEveryRowIsData) {
  test::WindowHarness h;
  auto* f = h.Show(new TForm());
  auto* g = new TStringGrid(f);
  g->SetFixedRows(0);
  // Two columns and three rows; with no title row the model holds the three of them, and grid row
  // 0 is model row 0.
  g->Reset(2, 3);
  g->SetCells(0, 0, "chapter");
  g->SetCells(1, 0, "section");
  EXPECT_TRUE(g->horizontalHeader()->isHidden());
  EXPECT_EQ(g->model()->rowCount(), 3);
  EXPECT_EQ(g->model()->data(g->model()->index(0, 1)).toString(), "section");
  g->SetCurrentCell(1, 0);
  EXPECT_EQ(g->Row(), 0);
  EXPECT_EQ(g->Col(), 1);
  g->SetColWidths(0, 120);
  g->SetColWidths(1, 0);
  // The widths of columns 0 to 1 in order, with the hidden one written as 0.
  EXPECT_EQ(g->ColWidthsText(0, 1), "120,0");
  g->SetRangeSelect(true);
  // Selects cells of column 0 alone; that is enough for their rows to be reported.
  g->selectionModel()->select(QItemSelection(g->model()->index(1, 0), g->model()->index(2, 0)),
                              QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(g->SelectedRows(), (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace kiri
