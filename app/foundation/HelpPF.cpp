/*
 * Shows a help text as a grid of chapters and sections with the text of the current cell beside
 * it, and speaks each move. HelpOpen creates the window once the help file is found; its first
 * activation loads the file, splits it with HelpParse and fills the grid. Grid row r stands for
 * data_.sections[r], and curCol_ and curRow_ follow the grid's current cell. The spoken texts are
 * built by free functions that work on HelpData alone. While keyMove_ is set, the grid's select
 * event stays silent because the code that started the move speaks itself.
 */
#include "app/foundation/HelpPF.h"

#include <exception>

#include "app/foundation/DisplaySettings.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/StringListFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringGrid.h"

namespace kiri {
namespace {

const char* const kGridKey = "help";
const char* const kGridColumns = "daimokuji,syomokuji";

// Working on single bytes is sound in code page 932, whose second bytes start at 0x40. Full-width
// blanks are not removed.
std::string TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// A line shorter than the mark is no problem: substr shortens the range, and the comparison fails.
bool StartsWith(std::string_view line, std::string_view mark) { return line.substr(0, mark.size()) == mark; }

void Append(std::string& text, std::string_view line) {
  if (!text.empty()) text += "\r\n";
  text += line;
}

// A directory of that name does not count as a file.
bool FileExists(const std::string& path) {
  const auto a = os::Fs().Attributes(path);
  return a.has_value() && !a->directory;
}

// The lines of a file, empty when it cannot be read.
bool LoadLines(const std::string& path, TStringList& list) {
  if (!FileExists(path)) return false;
  try {
    LoadFromFile(list, path);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

HelpData HelpParse(std::string_view text) {
  static const std::string chapterMark = "■"_sj, sectionMark = "◆"_sj, skipMark = "●"_sj;
  TStringList lines;
  lines.SetText(text);
  HelpData d;
  bool inSection = false;
  for (int i = 1; i < lines.Count(); ++i) {
    const std::string& line = lines.Strings(i);
    if (line.empty()) continue;
    if (StartsWith(line, chapterMark)) {
      // chapters and chapterTexts grow together, so one index serves both.
      d.chapters.push_back(TrimBlanks(std::string_view(line).substr(chapterMark.size())));
      d.chapterTexts.emplace_back();
      inSection = false;
    } else if (StartsWith(line, sectionMark)) {
      // A section before any chapter has nothing to belong to.
      if (d.chapters.empty()) continue;
      // The section keeps the index of the latest chapter: after two chapters it stores 1.
      d.sections.push_back({line.substr(sectionMark.size()), "", static_cast<int>(d.chapters.size()) - 1});
      inSection = true;
    } else if (StartsWith(line, skipMark)) {
      continue;
    } else if (inSection) {
      Append(d.sections.back().text, line);
    } else if (!d.chapterTexts.empty()) {
      // Lines below a chapter mark and before its first section form the chapter's own text; lines
      // above the first chapter are dropped.
      Append(d.chapterTexts.back(), line);
    }
  }
  return d;
}

std::string HelpOptionText(std::string_view fileText, std::string_view mode) {
  TStringList lines;
  lines.SetText(fileText);
  const std::string head = "[" + std::string(mode) + "]";
  int i = 0;
  while (i < lines.Count() && lines.Strings(i) != head) ++i;
  if (i >= lines.Count()) return "";
  std::string text;
  for (++i; i < lines.Count() && lines.Strings(i) != "[END]"; ++i) text += "\r\n" + lines.Strings(i);
  return text;
}

namespace {
// Without sections the grid still shows row 0, which is not valid here; the functions below then
// give empty names.
bool ValidRow(const HelpData& d, int row) { return row >= 0 && row < static_cast<int>(d.sections.size()); }
std::string ChapterOf(const HelpData& d, int row) {
  if (!ValidRow(d, row)) return "";
  const int c = d.sections[static_cast<std::size_t>(row)].chapter;
  return c >= 0 && c < static_cast<int>(d.chapters.size()) ? d.chapters[static_cast<std::size_t>(c)] : "";
}
std::string SectionOf(const HelpData& d, int row) {
  return ValidRow(d, row) ? d.sections[static_cast<std::size_t>(row)].title : "";
}
}  // namespace

std::string HelpEntryText(const HelpData& data, int col, int row) {
  return col == 0 ? "大目次　"_sj + ChapterOf(data, row) : "小目次　"_sj + SectionOf(data, row);
}

std::string HelpRowMoveText(const HelpData& data, int col, int oldRow, int newRow) {
  if (col == 0) return "大目次　"_sj + ChapterOf(data, newRow);
  // Moving down within a chapter speaks just the section title; crossing into another chapter
  // names the chapter first, so the listener notices the change.
  const bool sameChapter = ValidRow(data, oldRow) && ValidRow(data, newRow) &&
                           data.sections[static_cast<std::size_t>(oldRow)].chapter ==
                               data.sections[static_cast<std::size_t>(newRow)].chapter;
  if (sameChapter) return SectionOf(data, newRow);
  return "大目次　"_sj + ChapterOf(data, newRow) + " " + SectionOf(data, newRow);
}

// col is the column before the move, and the text describes the column the move leads to. At the
// outer column nothing moves, so the edge text is put in front of the current entry.
std::string HelpColumnMoveText(const HelpData& data, int col, int row, bool left) {
  if (left) {
    if (col == 0) return EdgeLeft() + "大目次 "_sj + ChapterOf(data, row);
    return "大目次 "_sj + ChapterOf(data, row);
  }
  if (col == 1) return EdgeRight() + "小目次 "_sj + SectionOf(data, row);
  return "小目次 "_sj + SectionOf(data, row);
}

std::string HelpFilePath() { return SetiRec.BaseFolder + "\\" + SetiRec.HelpName + ".txt"; }
std::string HelpOptionFilePath() { return SetiRec.BaseFolder + "\\karteoptionhelp.txt"; }

void HelpOpen() {
  if (FileExists(HelpFilePath())) {
    (new THelpF())->ShowModal();
    return;
  }
  MessageBox("ヘルプファイル("_sj + SetiRec.HelpName + ")がありません"_sj, CaptionKakunin());
}

THelpF::THelpF(QWidget* owner) : TForm(owner) {
  SetName("HelpF");
  SetCaption("ヘルプ"_sj);
  Grid1 = new TStringGrid(this);
  Grid1->SetName("Grid1");
  // No title row, so grid rows and section indexes are the same.
  Grid1->SetFixedRows(0);
  Grid1->SetColCount(2);
  Grid1->SetRowCount(1);
  Grid1->SetAlign(TAlign::alLeft);
  Grid1->SetWidth(260);
  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetAlign(TAlign::alClient);
  Memo1->SetReadOnly(true);
  Memo1->SetWordWrap(false);
  ApplyDisplaySettings(*this);
  ApplyGridDisplay(*Grid1);
  Memo1->SetColors(SetiRec.BackColor, SetiRec.FontColor);

  int widths[2] = {120, 120};
  const std::string stored = GridSizeRead(kGridKey, kGridColumns);
  // When nothing is stored, the loop is skipped and both columns keep 120 pixels; a width of 0 or
  // less keeps the default too.
  for (int i = 0; i < 2 && !stored.empty(); ++i) {
    try {
      const int w = NumStrToInt(CommaItemStr(stored, i + 1));
      if (w > 0) widths[i] = w;
    } catch (const std::exception&) {
      // A damaged width keeps the default.
    }
  }
  Grid1->SetColWidths(0, widths[0]);
  Grid1->SetColWidths(1, widths[1]);

  // The handlers are attached last, so setting the size and widths above cannot call them.
  Grid1->OnSelectCell = [this](int col, int row, bool&) { Grid1SelectCell(col, row); };
  Grid1->OnEndColumnSize = [this](int) {
    if (!SetiRec.BaseFolder.empty()) GridSizeWrite(kGridKey, kGridColumns, Grid1->ColWidthsText(0, 1));
  };
  Memo1->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*Memo1, key); };
}

void THelpF::HelpDataSet() {
  std::string text;
  // In this mode the text is one block of the shared option file, chosen by the mode's name,
  // instead of a whole help file.
  if (SetiRec.ModeStr == "明細付領収書"_sj) {
    TStringList file;
    if (LoadLines(HelpOptionFilePath(), file)) text = HelpOptionText(file.Text(), SetiRec.ModeStr);
  } else {
    TStringList file;
    if (LoadLines(HelpFilePath(), file)) text = file.Text();
  }
  // If the file could not be read, the text is empty and so is the parsed data; the window then
  // shows a single blank row.
  data_ = HelpParse(text);
}

void THelpF::HelpHyoji() {
  const int rows = static_cast<int>(data_.sections.size());
  Grid1->ClearCells();
  Grid1->SetRowCount(rows > 0 ? rows : 1);
  for (int r = 0; r < rows; ++r) {
    Grid1->SetCells(0, r, ChapterOf(data_, r));
    Grid1->SetCells(1, r, SectionOf(data_, r));
  }
  // Keeps the select event from speaking, since FormActivate announces the first entry itself.
  keyMove_ = true;
  Grid1->SetCurrentCell(0, 0);
  keyMove_ = false;
  // Set here as well, so the position is right even if the grid reports no change of cell.
  curCol_ = 0;
  curRow_ = 0;
}

void THelpF::FormActivate() {
  // Loading happens on the first activation alone; coming back to the window keeps the reader's
  // place.
  if (filled_) return;
  filled_ = true;
  HelpDataSet();
  HelpHyoji();
  Maximize();
  Memo1->SetText(data_.chapterTexts.empty() ? "" : data_.chapterTexts.front());
  Grid1->SetFocus();
  Announce("ヘルプ 大目次　"_sj + Grid1->Cells(0, 0));
}

void THelpF::ShowCellText(int col, int row) {
  // Covers the blank row of a help text without sections.
  if (!ValidRow(data_, row)) {
    Memo1->SetText("");
    return;
  }
  const HelpSet& s = data_.sections[static_cast<std::size_t>(row)];
  if (col == 0)
    Memo1->SetText(s.chapter < static_cast<int>(data_.chapterTexts.size())
                       ? data_.chapterTexts[static_cast<std::size_t>(s.chapter)]
                       : "");
  else
    Memo1->SetText(s.text);
}

void THelpF::Grid1SelectCell(int col, int row) {
  CloseInputMethod();
  if (!keyMove_) {
    // Moves the grid made by itself (mouse, paging keys).
    if (row != curRow_) Announce(HelpRowMoveText(data_, col, curRow_, row));
    else if (col != curCol_) Announce(HelpEntryText(data_, col, row));
  }
  curCol_ = col;
  curRow_ = row;
  ShowCellText(col, row);
}

void THelpF::ControlEntered(QWidget* control) {
  if (control == Grid1) Announce(HelpEntryText(data_, curCol_, curRow_));
  else if (control == Memo1) Announce(Memo1->Text());
}

void THelpF::FormKeyDown(int& key, TShiftState shift) {
  QWidget* active = ActiveControl();
  if (active == Memo1) {
    // Escape in the text leads back to the grid; a further Escape there closes the window.
    if (key == vk::Escape) {
      key = 0;
      Grid1->SetFocus();
      return;
    }
    RememberSelection(active, key);
    return;
  }
  if (active != Grid1 || shift != 0) return;
  const int rows = static_cast<int>(data_.sections.size());
  // Setting the cell runs Grid1SelectCell, which updates curCol_, curRow_ and the text; the flag
  // suppresses just its speech.
  auto moveTo = [this](int col, int row) {
    keyMove_ = true;
    Grid1->SetCurrentCell(col, row);
    keyMove_ = false;
  };
  switch (key) {
    case vk::Return:
      key = 0;
      Memo1->SetFocus();
      break;
    case vk::Escape:
      key = 0;
      Close();
      break;
    case vk::Up:
    case vk::Down: {
      const bool up = key == vk::Up;
      key = 0;
      if (rows == 0) return;
      // At the first or last row the selection stays, and the edge text is spoken with the current
      // entry.
      if (up ? curRow_ <= 0 : curRow_ >= rows - 1) {
        Announce((up ? EdgeTop() : EdgeBottom()) + HelpEntryText(data_, curCol_, curRow_));
        return;
      }
      // Kept because moveTo changes curRow_, and the spoken text depends on both rows.
      const int old = curRow_;
      moveTo(curCol_, up ? curRow_ - 1 : curRow_ + 1);
      Announce(HelpRowMoveText(data_, curCol_, old, curRow_));
      break;
    }
    case vk::Left:
    case vk::Right: {
      const bool left = key == vk::Left;
      key = 0;
      if (rows == 0) return;
      // Built before the move, as HelpColumnMoveText expects the old column.
      const std::string text = HelpColumnMoveText(data_, curCol_, curRow_, left);
      if (left ? curCol_ > 0 : curCol_ < 1) moveTo(left ? curCol_ - 1 : curCol_ + 1, curRow_);
      Announce(text);
      break;
    }
    default:
      break;
  }
}

void THelpF::FormResize() { StoreGeometry(); }

void THelpF::StoreGeometry() {
  // Size changes before the window is shown are not stored, nor is anything without a base folder.
  if (!isVisible() || SetiRec.BaseFolder.empty()) return;
  // For a maximized window the normal rectangle is stored together with Max = 1, so the size to
  // return to is not lost.
  const QRect r = Maximized() ? normalGeometry() : geometry();
  std::string unused;
  FormPosCon(kGridKey, r.left(), r.top(), r.width(), r.height(), Maximized() ? 1 : 0, false, unused);
}

}  // namespace kiri
