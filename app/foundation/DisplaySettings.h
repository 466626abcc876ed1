#pragma once
// Display settings shared by all windows through the program state record: eight
// colour themes (ColorNo) and eight zoom levels (KakudaiNo), the grid row height
// of a zoom level, window geometry in Form.ini and grid column widths per zoom
// level in GridSize.dat, both in the base folder.
//
// GridSize.dat (code page 932 lines, CR LF), a block per grid:
//   <grid key>
//   <column>=<w1>,<w2>,...,<w8>     widths in pixels for zoom levels 1 to 8
//   ...
//   [END]
// blocks separated by an empty line. The key line and a column's name are matched
// exactly (so the line of tel10 is never taken for tel1).
//
// Form.ini: one section per window name, keys Left, Top, Width, Heigth (spelled
// so) and Max.

#include <string>
#include <string_view>

class QWidget;

namespace kiri {

class TForm;
class TStringGrid;

struct ThemeColors {
  int back;  // 0x00BBGGRR
  int font;
};
// The colours of theme 1-8; false for any other number.
bool ThemeColorsOf(int colorNo, ThemeColors& colors);

// SetiRec.BackColor and FontColor from SetiRec.ColorNo; theme 0 and themes above
// 8 change neither. New windows take the colours.
void HyojiColorSet();
// SetiRec.KakudaiNo corrected into 1..8 (stored back) and SetiRec.FontSize set.
void KakudaiFontSet();
// Font size (points) of a zoom level, the level corrected into 1..8.
int KakudaiFontSize(int kakudaiNo);
// The font's height in pixels at the screen's 96 dots per inch (rounded half away from zero).
int FontPixelHeight(int points);
// The row height of a grid whose font is fontSize: the font's pixel height times
// 1.3 above zoom level 2, else times 1.5, rounded to the nearest (halves to even).
int GridRowHeightFor(int fontSize, int kakudaiNo);
// SetiRec.GridRowHeight from SetiRec.FontSize and SetiRec.KakudaiNo.
void GridRowHeightSet();

// Applies the theme colours (and, with zoomFont, the zoom font) of the program state.
void ApplyDisplaySettings(TForm& form, bool zoomFont = false);
// The theme colours, the zoom font and the zoom row height to a grid (every row).
void ApplyGridDisplay(TStringGrid& grid);

// "top,left,width,height,0" of a window on the screen.
std::string FormRectStr(const QWidget& window);

std::string FormIniPath();   // BaseFolder + "\Form.ini"
std::string GridSizePath();  // BaseFolder + "\GridSize.dat"

// Reading (read true): list gets, for each key Left, Top, Width, Heigth, Max in
// turn, the stored value appended; a missing or empty key replaces the list by
// the defaults "left,top,width,height,0" and later keys found are appended after
// it. Writing: the five values are stored.
void FormPosCon(std::string_view windowName, int left, int top, int width, int height, int max, bool read,
                std::string& list);

// The widths stored for the grid's columns at the current zoom level, comma
// separated ("64" for a column the block does not name); "" when the file or the
// grid's block does not exist.
std::string GridSizeRead(std::string_view gridKey, std::string_view columnList);
// Stores the widths of the columns at the current zoom level; a grid or column not
// stored yet gets the width at all eight levels. The first write creates the file.
// False when the file cannot be written.
bool GridSizeWrite(std::string_view gridKey, std::string_view columnList, std::string_view widthList);

}  // namespace kiri
