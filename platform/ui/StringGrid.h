#pragma once
// The string grid of the lists: cells addressed (column, row) from 0 as the class
// library's grids address them, the title row included. Row 0 is the fixed title
// row when FixedRows is 1 (shown as the column header); fixed columns are shown
// like titles and cannot be selected. A column of width 0 is hidden (the key
// columns that hold row ids).
//
// Beyond plain cells: check-box cells, masked display (data cells painted as
// "**********" while text is hidden, speech unaffected), merged cells, alignment
// per column and per cell, cell colours, row moves, sorting by a column, and the
// CSV save of the whole grid.
//
// Events: OnSelectCell(col, row, canSelect) before the current cell moves,
// OnRowChanging(oldRow, newRow, allow) when the current row changes (also when
// the program sets it), OnEndColumnSize(col) after the user sized a column,
// OnCheckBoxClick(col, row, state) when a check box cell is clicked.

#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"

namespace kiri {

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class GridModel;

class TStringGrid : public TControlT<QTableView> {
 public:
  explicit TStringGrid(QWidget* parent);
  ~TStringGrid() override;

  int ColCount() const;
  int RowCount() const;
  void SetColCount(int n);
  void SetRowCount(int n);  // at least FixedRows + 1
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int n);  // 0 or 1
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int n);

  std::string Cells(int col, int row) const;
  void SetCells(int col, int row, std::string_view text);
  // Every cell emptied (size, widths and fixed rows kept), check boxes and merges removed.
  void ClearCells();
  // Clears and sets the size.
  void Reset(int cols, int rows);

  int ColWidths(int col) const;
  void SetColWidths(int col, int width);  // 0 hides the column
  int DefaultRowHeight() const;
  void SetDefaultRowHeight(int height);
  int RowHeights(int row) const;
  void SetRowHeights(int row, int height);
  // Every row's height.
  void SetAllRowHeights(int height);

  int Row() const;
  int Col() const;
  void SetRow(int row);
  void SetCol(int col);
  void SetCurrentCell(int col, int row);
  int TopRow() const;
  int VisibleRowCount() const;

  void InsertRows(int row, int count);
  void RemoveRows(int row, int count);
  // The row at from moves to to (both data rows); the others close up.
  void MoveRow(int from, int to);
  // Data rows sorted by the text of a column (code page 932 byte order, stable).
  void SortByColumn(int col, bool ascending = true);

  // Check-box cells.
  void AddCheckBox(int col, int row, bool checked);
  void RemoveCheckBox(int col, int row);
  bool HasCheckBox(int col, int row) const;
  bool CheckBoxState(int col, int row) const;
  void SetCheckBoxState(int col, int row, bool checked);

  // Masked display of data cells (rows >= FixedRows, columns >= firstCol).
  void SetMasked(bool masked, int firstCol = 1);
  bool Masked() const;

  void MergeCells(int col, int row, int cols, int rows);
  void SplitAllCells();

  void SetColAlignment(int col, TAlignment a);
  void SetCellAlignment(int col, int row, TAlignment a);
  TAlignment CellAlignment(int col, int row) const;
  // Cell colours (0x00BBGGRR, negative: the grid's).
  void SetCellColor(int col, int row, int backColor, int fontColor);

  void SetEditable(bool on);
  // Several cells may be selected at once (the lists' range selection).
  void SetRangeSelect(bool on);
  // Rows (grid numbering) that hold a selected cell, in order; the current row when none.
  std::vector<int> SelectedRows() const;
  // The widths of columns first..last as a comma list (for the grid-width file).
  std::string ColWidthsText(int first, int last) const;

  // The whole grid as CSV: every row (title row first) and every column, hidden
  // ones included, code page 932, CR LF. A cell holding a quote, a comma or a
  // line break is quoted with its quotes doubled; line breaks are dropped.
  // False when the file cannot be written.
  bool SaveToCSV(std::string_view systemPath) const;
  std::string CsvText() const;

  // Called when the user has sized a column (tests call it directly).
  void EndColumnSize(int col);

  std::function<void(int col, int row, bool& canSelect)> OnSelectCell;
  std::function<void(int oldRow, int newRow, bool& allow)> OnRowChanging;
  std::function<void(int col)> OnEndColumnSize;
  std::function<void(int col, int row, bool state)> OnCheckBoxClick;

 protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* e) override;
  // Typing does not jump to a matching cell: windows make their own jumps.
  void keyboardSearch(const QString&) override {}

 private:
  QModelIndex ViewIndex(int col, int row) const;
  void ApplyHiddenColumns();
  std::unique_ptr<GridModel> model_;
  int fixedRows_ = 1;
  int fixedCols_ = 0;
  int pendingResize_ = -1;
  bool settingCurrent_ = false;
  int lastRow_ = -1;
};

}  // namespace kiri
