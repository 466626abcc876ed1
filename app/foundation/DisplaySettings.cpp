/*
 * Turns the colour scheme number and zoom level in SetiRec into colours, font sizes and row
 * heights, applies them to forms and grids, and keeps window rectangles and grid column widths in
 * files under the base folder. SetiRec is the shared state: HyojiColorSet and KakudaiFontSet store
 * the derived values that the Apply functions read later. KakudaiFontSet has to run before
 * GridRowHeightSet, which computes from the font size and zoom level it leaves. Column widths are
 * kept per zoom level, so reading and writing them depends on the current level.
 */
#include "app/foundation/DisplaySettings.h"

#include <QWidget>
#include <algorithm>

#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "platform/text/StringList.h"
#include "platform/textfile/TextFile.h"
#include "platform/ui/Form.h"
#include "platform/ui/StringGrid.h"

namespace kiri {
namespace {

// Also the number of widths in a column line of the grid size file, so changing it changes what
// GridSizeWrite stores.
constexpr int kZoomLevels = 8;
constexpr int kFontSizes[kZoomLevels] = {10, 14, 18, 24, 32, 42, 72, 100};
constexpr int kDefaultWidth = 64;

int ClampZoom(int level) { return std::clamp(level, 1, kZoomLevels); }

std::string Trim(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return std::string(s.substr(a, b - a));
}

// A column line split at its first "=": the name and the width list, both trimmed.
void SplitColumnLine(std::string_view line, std::string& name, std::string& widths) {
  // A line without "=" is all name. Its widths need the separate case, since npos + 1 wraps to 0
  // and would return the whole line.
  const std::size_t eq = line.find('=');
  name = Trim(line.substr(0, eq));
  widths = eq == std::string_view::npos ? std::string() : Trim(line.substr(eq + 1));
}

bool LoadLines(TStringList& lines) {
  std::string text;
  if (!ReadTextFile(GridSizePath(), text)) return false;
  lines.SetText(text);
  return true;
}

// Compares untrimmed and takes the first match; -1 when there is none.
int FindKeyLine(const TStringList& lines, std::string_view key) {
  for (int i = 0; i < lines.Count(); ++i)
    if (lines.Strings(i) == key) return i;
  return -1;
}

bool IsEnd(const std::string& line) { return Trim(line) == "[END]"; }

// Gives a new column the same width at every zoom level: "80" becomes "80,80,80,80,80,80,80,80".
std::string Repeat(std::string_view width) {
  std::string out;
  for (int i = 0; i < kZoomLevels; ++i) out += (i ? "," : "") + std::string(width);
  return out;
}

}  // namespace

// Colours are 0xBBGGRR, so 0xFF0000 is blue. Each even number swaps the pair of the number before
// it. Outside 1-8 the result is false and colors stays untouched.
bool ThemeColorsOf(int colorNo, ThemeColors& colors) {
  constexpr int white = 0xFFFFFF, black = 0x000000, yellow = 0x00FFFF, green = 0x008000, blue = 0xFF0000;
  static const ThemeColors kThemes[8] = {{white, black},  {black, white}, {yellow, black}, {black, yellow},
                                         {green, black},  {black, green}, {yellow, blue},  {blue, yellow}};
  if (colorNo < 1 || colorNo > 8) return false;
  colors = kThemes[colorNo - 1];
  return true;
}

// A number without a theme keeps the colours already in SetiRec. The form defaults are read first
// so that only their two colours change.
void HyojiColorSet() {
  ThemeColors c;
  if (ThemeColorsOf(SetiRec.ColorNo, c)) {
    SetiRec.BackColor = c.back;
    SetiRec.FontColor = c.font;
  }
  FormDefaults d = CurrentFormDefaults();
  d.backColor = SetiRec.BackColor;
  d.fontColor = SetiRec.FontColor;
  SetFormDefaults(d);
}

int KakudaiFontSize(int kakudaiNo) { return kFontSizes[ClampZoom(kakudaiNo) - 1]; }

// Writes the clamped level back, so a stored 0 becomes 1 and a 12 becomes 8.
void KakudaiFontSet() {
  SetiRec.KakudaiNo = ClampZoom(SetiRec.KakudaiNo);
  SetiRec.FontSize = KakudaiFontSize(SetiRec.KakudaiNo);
}

// Points to pixels at 96 dpi; the 36 is half the divisor and rounds to nearest: 14 points give
// 1380 / 72 = 19.
int FontPixelHeight(int points) { return (points * 96 + 36) / 72; }

int GridRowHeightFor(int fontSize, int kakudaiNo) {
  const int h = FontPixelHeight(fontSize);
  const int tenths = h * (kakudaiNo > 2 ? 13 : 15);  // height x 10
  int q = tenths / 10;
  const int r = tenths % 10;
  // Rounds a tie to the even number: 19 pixels at level 2 give 285 tenths and stay 28, while 13
  // pixels at level 1 give 195 and become 20.
  if (r > 5 || (r == 5 && q % 2 == 1)) ++q;
  return q;
}

void GridRowHeightSet() { SetiRec.GridRowHeight = GridRowHeightFor(SetiRec.FontSize, SetiRec.KakudaiNo); }

void ApplyDisplaySettings(TForm& form, bool zoomFont) {
  form.ApplyColors(SetiRec.BackColor, SetiRec.FontColor);
  if (zoomFont) form.ApplyFontSize(SetiRec.FontSize);
}

void ApplyGridDisplay(TStringGrid& grid) {
  grid.SetColors(SetiRec.BackColor, SetiRec.FontColor);
  // Without a font size the grid keeps its own font and row heights. The height is computed here,
  // so GridRowHeightSet need not have run.
  if (SetiRec.FontSize > 0) {
    grid.SetFontSize(SetiRec.FontSize);
    grid.SetAllRowHeights(GridRowHeightFor(SetiRec.FontSize, SetiRec.KakudaiNo));
  }
}

std::string FormRectStr(const QWidget& window) {
  const QRect r = window.frameGeometry();
  // QRect's right() and bottom() are the last pixel inside, hence the + 1. Top comes before left
  // here, unlike the list of FormPosCon.
  return std::to_string(r.top()) + "," + std::to_string(r.left()) + "," + std::to_string(r.right() + 1 - r.left()) +
         "," + std::to_string(r.bottom() + 1 - r.top()) + ",0";
}

std::string FormIniPath() { return SetiRec.BaseFolder + "\\Form.ini"; }
std::string GridSizePath() { return SetiRec.BaseFolder + "\\GridSize.dat"; }

void FormPosCon(std::string_view windowName, int left, int top, int width, int height, int max, bool read,
                std::string& list) {
  // These spellings are the keys on disk, "Heigth" included; another spelling would no longer find
  // stored values.
  static const char* const kKeys[] = {"Left", "Top", "Width", "Heigth", "Max"};
  const std::string file = FormIniPath();
  if (!read) {
    const int values[] = {left, top, width, height, max};
    for (int i = 0; i < 5; ++i) IniWrite(file, windowName, kKeys[i], std::to_string(values[i]));
    return;
  }
  // With no key stored, the list is the passed rectangle with a last item of 0, whatever max says.
  const std::string defaults = std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(width) +
                               "," + std::to_string(height) + ",0";
  list.clear();
  for (const char* key : kKeys) {
    const std::string v = IniRead(file, windowName, key, "");
    if (v.empty())
      list = defaults;
    else
      list += (list.empty() ? "" : ",") + v;
  }
}

// Widths come back in the order of columnList, not of the file; a column missing from the block
// gets 64. The result is empty when the file cannot be read or has no such key.
std::string GridSizeRead(std::string_view gridKey, std::string_view columnList) {
  TStringList lines;
  if (!LoadLines(lines)) return std::string();
  const int keyLine = FindKeyLine(lines, gridKey);
  if (keyLine < 0) return std::string();
  const int level = ClampZoom(SetiRec.KakudaiNo);
  std::vector<std::pair<std::string, std::string>> stored;  // name, width at the level
  for (int i = keyLine + 1; i < lines.Count() && !IsEnd(lines.Strings(i)); ++i) {
    if (lines.Strings(i).empty()) continue;
    std::string name, widths;
    SplitColumnLine(lines.Strings(i), name, widths);
    stored.emplace_back(name, CommaItemStr(widths, level));
  }
  std::string out;
  const int n = CommaItemCount(columnList);
  for (int c = 1; c <= n; ++c) {
    const std::string column = CommaItemStr(columnList, c);
    std::string width = std::to_string(kDefaultWidth);
    for (const auto& [name, w] : stored)
      if (name == column) {
        width = w;
        break;
      }
    out += (c > 1 ? "," : "") + width;
  }
  return out;
}

// For a column already in the block only the width at the current zoom level changes; a new column
// takes its width for all levels. Lines of other grids are written back as they were read.
bool GridSizeWrite(std::string_view gridKey, std::string_view columnList, std::string_view widthList) {
  TStringList lines;
  LoadLines(lines);  // a missing file starts empty
  const int level = ClampZoom(SetiRec.KakudaiNo);
  const int n = CommaItemCount(columnList);
  const int keyLine = FindKeyLine(lines, gridKey);
  if (keyLine < 0) {
    lines.Add("");
    lines.Add(std::string(gridKey));
    for (int c = 1; c <= n; ++c)
      lines.Add(CommaItemStr(columnList, c) + "=" + Repeat(CommaItemStr(widthList, c)));
    lines.Add("[END]");
  } else {
    for (int c = 1; c <= n; ++c) {
      const std::string column = CommaItemStr(columnList, c);
      const std::string width = CommaItemStr(widthList, c);
      // After the search, i is the end marker's index, or the line count if the block has no
      // marker.
      int i = keyLine + 1;
      bool done = false;
      for (; i < lines.Count() && !IsEnd(lines.Strings(i)); ++i) {
        std::string name, old;
        SplitColumnLine(lines.Strings(i), name, old);
        if (name != column) continue;
        std::string updated;
        // At level 3 a width of 80 turns "64,64,64,70,..." into "64,64,80,70,...". Empty items are
        // filled with 64 so that later items keep their level.
        for (int k = 1; k <= kZoomLevels; ++k) {
          std::string v = k == level ? width : CommaItemStr(old, k);
          if (v.empty()) v = std::to_string(kDefaultWidth);
          updated += (k > 1 ? "," : "") + v;
        }
        lines.SetStrings(i, column + "=" + updated);
        done = true;
        break;
      }
      if (done) continue;
      // Not in the block: a new line before its end (a block cut off by damage gets its end back).
      if (i >= lines.Count()) lines.Add("[END]");
      // An end marker just added sits at i too, so the insert pushes it down and the column stays
      // inside the block.
      lines.Insert(i, column + "=" + Repeat(width));
    }
  }
  return WriteTextFile(GridSizePath(), lines.Text());
}

}  // namespace kiri
