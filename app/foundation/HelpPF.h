#pragma once
// The help viewer THelpF: the help text as a table of contents of chapters (大目次)
// and sections (小目次) beside a read-only text pane, every move spoken.
//
// Help text (code page 932 lines; the first line is never read, empty lines are
// skipped): "■title" opens a chapter, "◆title" a section of it, "●..." is left
// out, any other line is text of the current section, or of the chapter itself
// when no section has begun since the chapter line.
//
// The main help is BaseFolder\<SetiRec.HelpName>.txt; with the mode word
// "明細付領収書" the block "[明細付領収書]" ... "[END]" of karteoptionhelp.txt
// in the base folder is shown instead.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri {

class TStringGrid;

struct HelpSet {
  std::string title;
  std::string text;
  int chapter = 0;  // index into HelpData::chapters
};

struct HelpData {
  std::vector<std::string> chapters;      // titles
  std::vector<std::string> chapterTexts;  // one per chapter
  std::vector<HelpSet> sections;
};

// The chapters and sections of a help text.
HelpData HelpParse(std::string_view text);
// The help text of a mode's block in the optional-feature help file (an empty first
// line, then the block's lines, CR LF between them); "" when the block is missing.
std::string HelpOptionText(std::string_view fileText, std::string_view mode);

// The spoken forms of the grid's moves. Row numbers index data.sections.
// The entry at a cell: "大目次　" + chapter title (column 0), "小目次　" + section title (column 1).
std::string HelpEntryText(const HelpData& data, int col, int row);
// The announcement when the current row changes from oldRow to newRow in a column.
std::string HelpRowMoveText(const HelpData& data, int col, int oldRow, int newRow);
// The announcement of a Left or Right key at (col, row): the edge words at the
// first or last column, else the column moved to.
std::string HelpColumnMoveText(const HelpData& data, int col, int row, bool left);

std::string HelpFilePath();        // BaseFolder\<HelpName>.txt
std::string HelpOptionFilePath();  // BaseFolder\karteoptionhelp.txt

// Opens the help viewer modally when the main help file exists; otherwise tells
// the user "ヘルプファイル(<HelpName>)がありません".
void HelpOpen();

class THelpF : public TForm {
  Q_OBJECT

 public:
  explicit THelpF(QWidget* owner = nullptr);

  TStringGrid* Grid1;
  TMemo* Memo1;

  // Builds the lists from the help text the mode word chooses.
  void HelpDataSet();
  // Fills the grid from the sections and selects the first cell.
  void HelpHyoji();
  const HelpData& Data() const { return data_; }

 protected:
  void FormKeyDown(int& key, TShiftState shift) override;
  void FormActivate() override;
  void FormResize() override;
  void ControlEntered(QWidget* control) override;

 private:
  void Grid1SelectCell(int col, int row);
  void ShowCellText(int col, int row);
  void StoreGeometry();
  HelpData data_;
  bool filled_ = false;
  bool keyMove_ = false;  // a cell move made by the window's own key handling
  int curCol_ = 0;
  int curRow_ = 0;
};

}  // namespace kiri
