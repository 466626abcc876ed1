/*
 * Shows a grid of code page 932 strings in a Qt table view, with optional check boxes, colours,
 * merged cells and masking. GridModel holds the cells and TStringGrid is the view and the public
 * interface. Grid rows count the title row, but model rows do not: the title is row 0 of rows_ and
 * appears in the horizontal header, so FixedRows() is subtracted on the way to Qt and added on the
 * way back. Changes to the cells must be announced through the model's signals, or the view keeps
 * showing old content.
 */
#include "platform/ui/StringGrid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>
#include <vector>

#include "platform/textfile/TextFile.h"

namespace kiri {

namespace {
// A default-constructed Cell is the blank state; clearing assigns one, which also removes the
// check box, colours and own alignment.
struct Cell {
  std::string text;
  signed char check = -1;  // -1 no check box, 0 unchecked, 1 checked
  signed char align = -1;  // -1 the column's
  // Colours are 0x00BBGGRR values; a negative one means the default.
  int back = -1;
  int font = -1;
};

Qt::Alignment QtAlign(TAlignment a) {
  switch (a) {
    case TAlignment::taRightJustify: return Qt::AlignRight | Qt::AlignVCenter;
    case TAlignment::taCenter: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

// Always ten characters, so neither the length of a text nor an empty cell shows through.
const char kMask[] = "**********";
}  // namespace

// The cells of a grid, all rows (the fixed title row included) in code page 932.
class GridModel : public QAbstractTableModel {
 public:
  // Only the reference is stored here, since the grid is still being constructed at this point.
  explicit GridModel(const TStringGrid& grid) : grid_(grid) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size()) - grid_.FixedRows();
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : cols_; }

  QVariant data(const QModelIndex& index, int role) const override {
    const Cell* cell = At(index.column(), index.row() + grid_.FixedRows());
    if (!cell) return {};
    switch (role) {
      case Qt::DisplayRole:
        // Both limits apply: with maskFirstCol_ 1 and two fixed columns, masking starts at column
        // 2. The edit role below still returns the real text.
        if (masked_ && index.column() >= maskFirstCol_ && index.column() >= grid_.FixedCols())
          return QString(kMask);
        return ToQ(cell->text);
      case Qt::EditRole: return ToQ(cell->text);
      case Qt::CheckStateRole:
        if (cell->check < 0) return {};
        return cell->check ? Qt::Checked : Qt::Unchecked;
      case Qt::TextAlignmentRole: return QVariant::fromValue(QtAlign(Alignment(index.column(), index.row() + grid_.FixedRows())));
      case Qt::BackgroundRole:
        if (cell->back >= 0) return ColorFromBgr(cell->back);
        if (index.column() < grid_.FixedCols()) return grid_.palette().color(QPalette::Button);
        return {};
      case Qt::ForegroundRole:
        if (cell->font >= 0) return ColorFromBgr(cell->font);
        return {};
      default: return {};
    }
  }

  // Reached when an in-place editor commits. The text goes through FromQ, so characters outside
  // code page 932 are stored as "?".
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    Cell* cell = At(index.column(), index.row() + grid_.FixedRows());
    if (!cell || role != Qt::EditRole) return false;
    cell->text = FromQ(value.toString());
    emit dataChanged(index, index);
    return true;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Fixed columns can be neither selected nor edited. No column gets the user-checkable flag, so
    // Qt does not toggle boxes itself and mousePressEvent does it.
    if (index.column() < grid_.FixedCols()) return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable_) f |= Qt::ItemIsEditable;
    return f;
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || grid_.FixedRows() == 0) return {};
    const Cell* cell = At(section, 0);
    if (!cell) return {};
    if (role == Qt::DisplayRole) return ToQ(cell->text);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(QtAlign(Alignment(section, 0)));
    return {};
  }

  // Takes grid coordinates, title row included, and returns null outside the grid, which callers
  // use as their range check. The pointer holds only until rows or columns change.
  Cell* At(int col, int row) {
    if (col < 0 || col >= cols_ || row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
  }
  const Cell* At(int col, int row) const { return const_cast<GridModel*>(this)->At(col, row); }

  // The cell's own setting wins, then the column's, then left.
  TAlignment Alignment(int col, int row) const {
    const Cell* cell = At(col, row);
    if (cell && cell->align >= 0) return static_cast<TAlignment>(cell->align);
    if (col >= 0 && col < static_cast<int>(colAlign_.size())) return colAlign_[static_cast<std::size_t>(col)];
    return TAlignment::taLeftJustify;
  }

  void Changed(int col, int row) {
    // The title row has no model index, so its changes go out as header changes.
    if (row < grid_.FixedRows()) {
      emit headerDataChanged(Qt::Horizontal, col, col);
    } else {
      const QModelIndex i = index(row - grid_.FixedRows(), col);
      emit dataChanged(i, i);
    }
  }
  void AllChanged() {
    if (rowCount() > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, cols_ - 1));
    if (cols_ > 0) emit headerDataChanged(Qt::Horizontal, 0, cols_ - 1);
  }

  // Qt requires the begin call before the data changes and the end call after it. Growing from 5
  // to 8 columns announces 5 to 7, and shrinking back announces the same range as removed.
  void SetCols(int n) {
    n = std::max(0, n);
    if (n > cols_) {
      beginInsertColumns({}, cols_, n - 1);
      Resize(n);
      endInsertColumns();
    } else if (n < cols_) {
      beginRemoveColumns({}, n, cols_ - 1);
      Resize(n);
      endRemoveColumns();
    }
  }
  void SetRows(int total) {
    const int fixed = grid_.FixedRows();
    // At least one data row stays: with a title row, a request for 0 gives 2 rows in all.
    total = std::max(total, fixed + 1);
    const int have = static_cast<int>(rows_.size());
    if (total > have) {
      if (have - fixed >= 0) beginInsertRows({}, have - fixed, total - fixed - 1);
      rows_.resize(static_cast<std::size_t>(total), std::vector<Cell>(static_cast<std::size_t>(cols_)));
      if (have - fixed >= 0) endInsertRows();
    } else if (total < have) {
      beginRemoveRows({}, total - fixed, have - fixed - 1);
      rows_.resize(static_cast<std::size_t>(total));
      endRemoveRows();
    }
  }
  void InsertRows(int row, int count) {
    const int fixed = grid_.FixedRows();
    // Nothing can be inserted above the title row; with one, row 0 becomes row 1. A row past the
    // end appends.
    row = std::clamp(row, fixed, static_cast<int>(rows_.size()));
    if (count <= 0) return;
    beginInsertRows({}, row - fixed, row - fixed + count - 1);
    rows_.insert(rows_.begin() + row, static_cast<std::size_t>(count), std::vector<Cell>(static_cast<std::size_t>(cols_)));
    endInsertRows();
  }
  void RemoveRows(int row, int count) {
    const int fixed = grid_.FixedRows();
    const int total = static_cast<int>(rows_.size());
    if (row < fixed || row >= total) return;
    count = std::min(count, total - row);
    // A grid keeps one data row.
    if (total - count < fixed + 1) {
      // This branch is reached only when all data rows are to go. They are blanked, and then all
      // but one are removed: with a title and three data rows, count becomes 4 - 2 = 2 and one
      // blank row remains.
      for (int r = row; r < row + count; ++r)
        for (Cell& c : rows_[static_cast<std::size_t>(r)]) c = Cell();
      count = total - (fixed + 1);
      // There was just one data row, so blanking it was enough.
      if (count <= 0) {
        AllChanged();
        return;
      }
    }
    beginRemoveRows({}, row - fixed, row - fixed + count - 1);
    rows_.erase(rows_.begin() + row, rows_.begin() + row + count);
    endRemoveRows();
  }
  void MoveRow(int from, int to) {
    const int fixed = grid_.FixedRows();
    const int total = static_cast<int>(rows_.size());
    if (from < fixed || from >= total || to < fixed || to >= total || from == to) return;
    // Moving grid row 1 to 3 under a title row announces model row 0 to destination 3. In the
    // vector the insert index is plain to, because the erase has already closed the gap.
    const int dest = to > from ? to + 1 : to;  // the model's destination is before that row
    beginMoveRows({}, from - fixed, from - fixed, {}, dest - fixed);
    auto moved = std::move(rows_[static_cast<std::size_t>(from)]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(moved));
    endMoveRows();
  }
  void Sort(int col, bool ascending) {
    const int fixed = grid_.FixedRows();
    if (col < 0 || col >= cols_) return;
    emit layoutAboutToBeChanged();
    // Compares the raw bytes, so "10" sorts before "9". Descending order swaps the operands
    // instead of reversing the result, so equal rows keep their order either way. The title row
    // stays outside the range.
    std::stable_sort(rows_.begin() + fixed, rows_.end(), [&](const auto& a, const auto& b) {
      const std::string& x = a[static_cast<std::size_t>(col)].text;
      const std::string& y = b[static_cast<std::size_t>(col)].text;
      return ascending ? x < y : y < x;
    });
    emit layoutChanged();
  }
  // Makes Qt's protected reset calls available to SetFixedRows, which has to change a grid field
  // between them.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }
  // Blanks the title row too; the grid's size and the column alignments stay.
  void ClearAll() {
    for (auto& r : rows_)
      for (Cell& c : r) c = Cell();
    AllChanged();
  }

  std::vector<TAlignment> colAlign_;
  bool masked_ = false;
  int maskFirstCol_ = 1;
  bool editable_ = false;
  // Each inner vector holds exactly cols_ cells. At checks only against cols_, so code that adds
  // rows must give them that length.
  std::vector<std::vector<Cell>> rows_;
  int cols_ = 0;

 private:
  // Keeps the column count, every row and the column alignments at one length. SetCols calls it
  // between the begin and end signals.
  void Resize(int n) {
    cols_ = n;
    for (auto& r : rows_) r.resize(static_cast<std::size_t>(n));
    colAlign_.resize(static_cast<std::size_t>(n), TAlignment::taLeftJustify);
  }
  const TStringGrid& grid_;
};

TStringGrid::TStringGrid(QWidget* parent) : TControlT(parent), model_(std::make_unique<GridModel>(*this)) {
  setModel(model_.get());
  verticalHeader()->hide();
  // The minimum of 1 lets callers set very small sizes, which Qt would otherwise raise to its
  // style's minimum.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(24);
  horizontalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setDefaultSectionSize(64);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  // Mouse events of a header arrive at its viewport, so the filter that sees the end of a column
  // drag sits there.
  horizontalHeader()->viewport()->installEventFilter(this);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setWordWrap(false);
  model_->SetCols(5);
  model_->SetRows(5);
  QObject::connect(horizontalHeader(), &QHeaderView::sectionResized, [this](int logical, int, int) {
    // The signal also comes for widths set in code; a pressed mouse button marks a drag. The
    // column is only noted here, and eventFilter reports it on release.
    if (QApplication::mouseButtons() != Qt::NoButton) pendingResize_ = logical;
  });
  QObject::connect(this, &QAbstractItemView::clicked, [this](const QModelIndex&) {
    if (OnClick) OnClick();
  });
}

// model_ is destroyed before the base view, so the view lets go of it while both still exist.
TStringGrid::~TStringGrid() { setModel(nullptr); }

int TStringGrid::ColCount() const { return model_->cols_; }
int TStringGrid::RowCount() const { return static_cast<int>(model_->rows_.size()); }

void TStringGrid::SetColCount(int n) {
  const int old = ColCount();
  model_->SetCols(n);
  // Gives added columns a defined width; when the count shrinks, the loop does not run.
  for (int c = old; c < n; ++c) setColumnWidth(c, 64);
}

void TStringGrid::SetRowCount(int n) { model_->SetRows(n); }

void TStringGrid::SetFixedRows(int n) {
  n = std::clamp(n, 0, 1);
  if (n == fixedRows_) return;
  // rowCount depends on fixedRows_, so the field may change only inside a reset. The cells stay
  // where they are: without a title, row 0 becomes the first data row.
  model_->BeginReset();
  fixedRows_ = n;
  if (static_cast<int>(model_->rows_.size()) < n + 1)
    model_->rows_.resize(static_cast<std::size_t>(n + 1), std::vector<Cell>(static_cast<std::size_t>(model_->cols_)));
  model_->EndReset();
  horizontalHeader()->setVisible(n > 0);
  // Makes the next current-cell change count as a new row, since the mapping of rows has shifted.
  lastRow_ = -1;
}

void TStringGrid::SetFixedCols(int n) {
  // In the model the count decides the background, masking and selection of these columns.
  fixedCols_ = std::max(0, n);
  model_->AllChanged();
}

// Returns the real text even while the grid is masked, and an empty string outside the grid.
std::string TStringGrid::Cells(int col, int row) const {
  const Cell* c = model_->At(col, row);
  return c ? c->text : std::string();
}

void TStringGrid::SetCells(int col, int row, std::string_view text) {
  if (Cell* c = model_->At(col, row)) {
    c->text = std::string(text);
    model_->Changed(col, row);
  }
}

void TStringGrid::ClearCells() {
  clearSpans();
  model_->ClearAll();
}

// Columns that survive keep their width and alignment; only contents, merges and the size are
// reset.
void TStringGrid::Reset(int cols, int rows) {
  ClearCells();
  SetColCount(cols);
  SetRowCount(rows);
}

int TStringGrid::ColWidths(int col) const {
  if (col < 0 || col >= ColCount() || isColumnHidden(col)) return 0;
  return columnWidth(col);
}

void TStringGrid::SetColWidths(int col, int width) {
  if (col < 0 || col >= ColCount()) return;
  // Zero or less hides the column, and ColWidths reports a hidden column as 0, so widths can be
  // saved and restored unchanged.
  if (width <= 0) {
    setColumnHidden(col, true);
  } else {
    setColumnHidden(col, false);
    setColumnWidth(col, width);
  }
}

int TStringGrid::DefaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }
void TStringGrid::SetDefaultRowHeight(int height) { verticalHeader()->setDefaultSectionSize(std::max(1, height)); }

int TStringGrid::RowHeights(int row) const {
  if (row < fixedRows_) return horizontalHeader()->height();
  return rowHeight(row - fixedRows_);
}

void TStringGrid::SetRowHeights(int row, int height) {
  // The title row's height is that of the horizontal header.
  if (row < fixedRows_) {
    horizontalHeader()->setFixedHeight(std::max(1, height));
  } else if (row < RowCount()) {
    setRowHeight(row - fixedRows_, std::max(1, height));
  }
}

void TStringGrid::SetAllRowHeights(int height) {
  // The default covers rows added later; the loop then sets the existing ones, title row included.
  SetDefaultRowHeight(height);
  for (int r = 0; r < RowCount(); ++r) SetRowHeights(r, height);
}

// The title row maps to model row -1 and gives an invalid index, which SetCurrentCell ignores.
QModelIndex TStringGrid::ViewIndex(int col, int row) const { return model_->index(row - fixedRows_, col); }

// Without a current cell this gives the first data row, so callers get no -1.
int TStringGrid::Row() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.row() + fixedRows_ : fixedRows_;
}

int TStringGrid::Col() const {
  const QModelIndex i = currentIndex();
  return i.isValid() ? i.column() : fixedCols_;
}

void TStringGrid::SetRow(int row) { SetCurrentCell(Col(), row); }
void TStringGrid::SetCol(int col) { SetCurrentCell(col, Row()); }

void TStringGrid::SetCurrentCell(int col, int row) {
  const QModelIndex i = ViewIndex(col, row);
  if (i.isValid()) setCurrentIndex(i);
}

int TStringGrid::TopRow() const {
  // rowAt returns -1 when no row lies at the top edge; the first data row is used then.
  const int r = rowAt(0);
  return (r < 0 ? 0 : r) + fixedRows_;
}

int TStringGrid::VisibleRowCount() const {
  // An estimate from the default height, not from rows sized one by one: a viewport of 250 with
  // height 24 gives 10.
  const int h = std::max(1, DefaultRowHeight());
  return std::max(1, viewport()->height() / h);
}

void TStringGrid::InsertRows(int row, int count) { model_->InsertRows(row, count); }
void TStringGrid::RemoveRows(int row, int count) { model_->RemoveRows(row, count); }
void TStringGrid::MoveRow(int from, int to) { model_->MoveRow(from, to); }
void TStringGrid::SortByColumn(int col, bool ascending) { model_->Sort(col, ascending); }

void TStringGrid::AddCheckBox(int col, int row, bool checked) {
  if (Cell* c = model_->At(col, row)) {
    c->check = checked ? 1 : 0;
    model_->Changed(col, row);
  }
}

void TStringGrid::RemoveCheckBox(int col, int row) {
  if (Cell* c = model_->At(col, row)) {
    c->check = -1;
    model_->Changed(col, row);
  }
}

bool TStringGrid::HasCheckBox(int col, int row) const {
  const Cell* c = model_->At(col, row);
  return c && c->check >= 0;
}

bool TStringGrid::CheckBoxState(int col, int row) const {
  const Cell* c = model_->At(col, row);
  return c && c->check == 1;
}

void TStringGrid::SetCheckBoxState(int col, int row, bool checked) {
  Cell* c = model_->At(col, row);
  // Changes only a box that exists; AddCheckBox is the call that creates one.
  if (c && c->check >= 0) {
    c->check = checked ? 1 : 0;
    model_->Changed(col, row);
  }
}

void TStringGrid::SetMasked(bool masked, int firstCol) {
  model_->masked_ = masked;
  model_->maskFirstCol_ = firstCol;
  model_->AllChanged();
}

bool TStringGrid::Masked() const { return model_->masked_; }

void TStringGrid::MergeCells(int col, int row, int cols, int rows) {
  // The title row lives in the header, outside the reach of the view's spans. Note that setSpan
  // takes row before column and row count before column count.
  if (row < fixedRows_ || cols < 1 || rows < 1) return;
  setSpan(row - fixedRows_, col, rows, cols);
}

void TStringGrid::SplitAllCells() { clearSpans(); }

void TStringGrid::SetColAlignment(int col, TAlignment a) {
  if (col < 0 || col >= ColCount()) return;
  // Cells with an alignment of their own keep it; the title cell follows the column like the
  // others.
  model_->colAlign_[static_cast<std::size_t>(col)] = a;
  model_->AllChanged();
}

void TStringGrid::SetCellAlignment(int col, int row, TAlignment a) {
  if (Cell* c = model_->At(col, row)) {
    c->align = static_cast<signed char>(a);
    model_->Changed(col, row);
  }
}

TAlignment TStringGrid::CellAlignment(int col, int row) const { return model_->Alignment(col, row); }

void TStringGrid::SetCellColor(int col, int row, int backColor, int fontColor) {
  if (Cell* c = model_->At(col, row)) {
    c->back = backColor;
    c->font = fontColor;
    model_->Changed(col, row);
  }
}

void TStringGrid::SetEditable(bool on) {
  // Both parts are needed: the model's flag permits editing, and the triggers let the user start
  // it.
  model_->editable_ = on;
  setEditTriggers(on ? (QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                        QAbstractItemView::AnyKeyPressed)
                     : QAbstractItemView::NoEditTriggers);
}

void TStringGrid::SetRangeSelect(bool on) {
  setSelectionMode(on ? QAbstractItemView::ContiguousSelection : QAbstractItemView::SingleSelection);
}

std::vector<int> TStringGrid::SelectedRows() const {
  std::vector<int> rows;
  // A selected range lists a row once for each selected column, so the rows are sorted and made
  // unique below.
  for (const QModelIndex& i : selectionModel()->selectedIndexes()) rows.push_back(i.row() + fixedRows_);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // The result is never empty: without a selection it holds the current row.
  if (rows.empty()) rows.push_back(Row());
  return rows;
}

std::string TStringGrid::ColWidthsText(int first, int last) const {
  std::string out;
  // Three columns of 64, hidden and 80 give "64,0,80". Columns past the last one are left out.
  for (int c = first; c <= last && c < ColCount(); ++c) out += (c > first ? "," : "") + std::to_string(ColWidths(c));
  return out;
}

// Writes every row, the title included, with the real text even when masked.
std::string TStringGrid::CsvText() const {
  std::string out;
  for (const auto& row : model_->rows_) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out += ',';
      const std::string& t = row[c].text;
      const bool quote = t.find_first_of("\",\r\n") != std::string::npos;
      std::string field;
      // Quotes are doubled and line breaks dropped, so a"b becomes "a""b". Going byte by byte
      // works because the second byte of a code page 932 character is 0x40 or higher and cannot be
      // a comma, quote or line break.
      for (char ch : t) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '"') field += '"';
        field += ch;
      }
      out += quote ? '"' + field + '"' : field;
    }
    out += "\r\n";
  }
  return out;
}

bool TStringGrid::SaveToCSV(std::string_view systemPath) const { return WriteTextFile(systemPath, CsvText()); }

void TStringGrid::EndColumnSize(int col) {
  if (OnEndColumnSize) OnEndColumnSize(col);
}

void TStringGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Putting the old cell back below calls this method again; the flag keeps OnSelectCell from
  // being asked about that move.
  if (settingCurrent_ || !current.isValid()) return;
  const int row = current.row() + fixedRows_;
  if (OnSelectCell) {
    bool can = true;
    OnSelectCell(current.column(), row, can);
    // A refusal needs a valid previous cell to return to. It leaves lastRow_ alone, so no row
    // change is reported.
    if (!can && previous.isValid()) {
      settingCurrent_ = true;
      selectionModel()->setCurrentIndex(previous, QItemSelectionModel::ClearAndSelect);
      settingCurrent_ = false;
      return;
    }
  }
  if (row != lastRow_) {
    const int old = lastRow_;
    // Stored before the handler runs, so a handler that moves the current cell is compared with
    // the new row.
    lastRow_ = row;
    if (OnRowChanging) {
      bool allow = true;
      OnRowChanging(old, row, allow);
    }
  }
}

bool TStringGrid::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonRelease &&
      pendingResize_ >= 0) {
    const int col = pendingResize_;
    // Cleared before the callback, so one drag is reported once.
    pendingResize_ = -1;
    EndColumnSize(col);
  }
  return TControlT::eventFilter(watched, event);
}

void TStringGrid::mousePressEvent(QMouseEvent* e) {
  // The base class goes first, so the current cell has moved and OnSelectCell has run before a box
  // toggles.
  TControlT::mousePressEvent(e);
  const QModelIndex i = indexAt(e->pos());
  if (!i.isValid()) return;
  const int row = i.row() + fixedRows_;
  if (HasCheckBox(i.column(), row)) {
    const bool state = !CheckBoxState(i.column(), row);
    // The new state is stored before the event, so a handler that reads CheckBoxState sees the
    // same value as its argument.
    SetCheckBoxState(i.column(), row, state);
    if (OnCheckBoxClick) OnCheckBoxClick(i.column(), row, state);
  }
}

}  // namespace kiri
