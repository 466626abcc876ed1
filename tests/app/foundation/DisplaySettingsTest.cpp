/*
 * Checks how display settings in the global SetiRec become colours, font sizes, row heights,
 * window places and column widths. The tests set a number such as ColorNo or KakudaiNo, call the
 * function that derives the rest, and look at SetiRec, at a real window or grid, or at the file
 * written. Window places go to Form.ini and column widths to GridSize.dat, both in the base
 * folder, which the fixture points at a temporary folder. The zoom level matters twice: it chooses
 * the font and row height, and it picks which of eight stored widths of a column is read or
 * replaced.
 */
#include "app/foundation/DisplaySettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Form.h"
#include "platform/ui/StringGrid.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

// Binary mode keeps each CR LF pair as stored, so the tests can compare exact bytes. A file that
// cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    SetiRec.BaseFolder = SystemPathFromReal(dir_.str());
  }
  void TearDown() override {
    ProgramStateReset();
    // Colours that a test gave to new windows through HyojiColorSet must not reach the windows of
    // later tests.
    SetFormDefaults({});
  }
  std::string GridFile() const { return dir_ / "GridSize.dat"; }
  test::TempDir dir_;
};

TEST_F(DisplayTest, ThemeTable) {
  // The numbers are 0xBBGGRR: 0x00FFFF is full green and full red, so yellow, and 0xFF0000 is
  // blue. The QColor checks below, in red, green, blue order, show the same.
  struct Case {
    int theme, back, font;
  } cases[] = {{1, 0xFFFFFF, 0x000000}, {2, 0x000000, 0xFFFFFF}, {3, 0x00FFFF, 0x000000},
               {4, 0x000000, 0x00FFFF}, {5, 0x008000, 0x000000}, {6, 0x000000, 0x008000},
               {7, 0x00FFFF, 0xFF0000}, {8, 0xFF0000, 0x00FFFF}};
  for (const Case& c : cases) {
    SetiRec.ColorNo = c.theme;
    HyojiColorSet();
    EXPECT_EQ(SetiRec.BackColor, c.back) << c.theme;
    EXPECT_EQ(SetiRec.FontColor, c.font) << c.theme;
  }
  // 0 and numbers above 8 leave the colours of theme 8 in place.
  for (int theme : {0, 9, -1}) {
    SetiRec.ColorNo = theme;
    HyojiColorSet();
    EXPECT_EQ(SetiRec.BackColor, 0xFF0000) << theme;
    EXPECT_EQ(SetiRec.FontColor, 0x00FFFF) << theme;
  }
  // New windows take the theme: yellow background, blue text.
  SetiRec.ColorNo = 7;
  HyojiColorSet();
  test::WindowHarness h;
  auto* f = h.Show(new TForm());
  EXPECT_EQ(f->palette().color(QPalette::Window), QColor(255, 255, 0));
  EXPECT_EQ(f->palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

TEST_F(DisplayTest, ZoomTableFontSizesAndRowHeights) {
  struct Case {
    // A level outside 1 to 8 is stored back as the nearest valid one: 0 and -3 become 1, and 9
    // becomes 8.
    int level, stored, size, rowHeight;
  } cases[] = {{0, 1, 10, 20},  {1, 1, 10, 20},  {2, 2, 14, 28},  {3, 3, 18, 31},  {4, 4, 24, 42},
               {5, 5, 32, 56},  {6, 6, 42, 73},  {7, 7, 72, 125}, {8, 8, 100, 173}, {9, 8, 100, 173},
               {-3, 1, 10, 20}};
  for (const Case& c : cases) {
    SetiRec.KakudaiNo = c.level;
    KakudaiFontSet();
    EXPECT_EQ(SetiRec.KakudaiNo, c.stored) << c.level;
    EXPECT_EQ(SetiRec.FontSize, c.size) << c.level;
    // Runs after KakudaiFontSet, when the level is already in range and the font size chosen. From
    // level 3 up the heights fit a factor of 1.3 instead of 1.5: 18 pt is 24 px, and 24 x 1.3 =
    // 31.2 gives 31.
    GridRowHeightSet();
    EXPECT_EQ(SetiRec.GridRowHeight, c.rowHeight) << c.level;
  }
  // The pixel heights behind them: 10 pt is 13 px (13 x 1.5 = 19.5 rounds to even 20).
  EXPECT_EQ(FontPixelHeight(10), 13);
  // Points become pixels at 96 per inch: 14 x 96 / 72 = 18.67 gives 19, and 100 pt is 133.3, so
  // 133.
  EXPECT_EQ(FontPixelHeight(14), 19);
  EXPECT_EQ(FontPixelHeight(100), 133);
  EXPECT_EQ(GridRowHeightFor(14, 2), 28);  // 28.5 rounds to even
}

TEST_F(DisplayTest, GridTakesZoomFontAndRowHeight) {
  SetiRec.ColorNo = 4;
  HyojiColorSet();
  SetiRec.KakudaiNo = 3;
  KakudaiFontSet();
  test::WindowHarness h;
  auto* f = h.Show(new TForm());
  auto* g = new TStringGrid(f);
  ApplyGridDisplay(*g);
  EXPECT_EQ(g->font().pointSize(), 18);
  EXPECT_EQ(g->RowHeights(1), 31);
  // In a grid the theme must arrive in Base and Text, not in the Window and WindowText colours
  // that a plain window is checked for.
  EXPECT_EQ(g->palette().color(QPalette::Base), QColor(0, 0, 0));
  EXPECT_EQ(g->palette().color(QPalette::Text), QColor(255, 255, 0));
}

TEST_F(DisplayTest, FormIniRoundTripAndDefaults) {
  std::string list;
  // With true as the seventh argument the call reads into list; with false it stores the numbers
  // given.
  FormPosCon("help", 10, 20, 300, 400, 1, true, list);
  EXPECT_EQ(list, "10,20,300,400,0");  // no section: the defaults with Max 0
  FormPosCon("help", 5, 6, 700, 500, 1, false, list);
  FormPosCon("help", 10, 20, 300, 400, 0, true, list);
  EXPECT_EQ(list, "5,6,700,500,1");
  const std::string ini = ReadBytes(dir_ / "Form.ini");
  EXPECT_NE(ini.find("[help]\r\n"), std::string::npos);
  // The key is Heigth in this spelling for writing and reading alike; another spelling would miss
  // the heights in existing files.
  EXPECT_NE(ini.find("Heigth=500\r\n"), std::string::npos);
  // A key missing in the middle: the defaults, then the keys found after it.
  std::ofstream(dir_ / "Form.ini", std::ios::binary) << "[tantou]\r\nLeft=1\r\nTop=2\r\nHeigth=4\r\nMax=1\r\n";
  FormPosCon("tantou", 10, 20, 300, 400, 0, true, list);
  // The third value is missing, so the list becomes the four defaults and 0, and Heigth=4 and
  // Max=1 still follow: seven numbers instead of five.
  EXPECT_EQ(list, "10,20,300,400,0,4,1");
}

TEST_F(DisplayTest, FormRectIsTopLeftWidthHeight) {
  test::WindowHarness h;
  auto* f = h.Show(new TForm());
  f->SetBounds(30, 40, 200, 100);
  h.ProcessEvents();
  // The expected text comes from the frame the window really has, which need not be the rectangle
  // SetBounds asked for.
  const QRect r = f->frameGeometry();
  EXPECT_EQ(FormRectStr(*f), std::to_string(r.top()) + "," + std::to_string(r.left()) + "," +
                                 std::to_string(r.width()) + "," + std::to_string(r.height()) + ",0");
}

TEST_F(DisplayTest, GridWidthsFirstWriteCreatesTheFileAndFillsEveryLevel) {
  EXPECT_EQ(GridSizeRead("help", "daimokuji,syomokuji"), "");  // no file
  SetiRec.KakudaiNo = 3;
  ASSERT_TRUE(GridSizeWrite("help", "daimokuji,syomokuji", "120,200"));
  // A block is an empty line, the grid's name, one line for each column with eight widths, and
  // [END]. Without older widths the value saved at zoom 3 fills all eight positions.
  EXPECT_EQ(ReadBytes(GridFile()),
            "\r\nhelp\r\ndaimokuji=120,120,120,120,120,120,120,120\r\n"
            "syomokuji=200,200,200,200,200,200,200,200\r\n[END]\r\n");
  EXPECT_EQ(GridSizeRead("help", "daimokuji,syomokuji"), "120,200");
  SetiRec.KakudaiNo = 5;
  EXPECT_EQ(GridSizeRead("help", "daimokuji,syomokuji"), "120,200");
  // A later save at zoom 5 changes position 5 only.
  ASSERT_TRUE(GridSizeWrite("help", "daimokuji,syomokuji", "150,90"));
  EXPECT_EQ(GridSizeRead("help", "daimokuji,syomokuji"), "150,90");
  SetiRec.KakudaiNo = 3;
  EXPECT_EQ(GridSizeRead("help", "daimokuji,syomokuji"), "120,200");
  EXPECT_NE(ReadBytes(GridFile()).find("daimokuji=120,120,120,120,150,120,120,120\r\n"), std::string::npos);
  // Columns the block does not name read as 64; other grids are untouched.
  EXPECT_EQ(GridSizeRead("help", "no,syomokuji,memo"), "64,200,64");
  // An unknown grid gives an empty string, unlike an unknown column of a known grid, which gives
  // 64.
  EXPECT_EQ(GridSizeRead("user", "no"), "");
  ASSERT_TRUE(GridSizeWrite("user", "no,namae1", "40,100"));
  EXPECT_EQ(GridSizeRead("help", "daimokuji"), "120");
  // Widths come back in the order the caller names the columns, not in file order.
  EXPECT_EQ(GridSizeRead("user", "namae1,no"), "100,40");
}

TEST_F(DisplayTest, GridWidthLinesAreMatchedExactly) {
  // tel10 stands before tel1; writing tel1 must not touch it, and the key "sel"
  // is not the block "select".
  std::ofstream(GridFile(), std::ios::binary)
      << "select\r\ntel10=1,2,3,4,5,6,7,8\r\ntel1=11,12,13,14,15,16,17,18\r\n[END]\r\n"
      << "\r\nsel\r\ntel1=21,,23\r\n[END]\r\n";
  SetiRec.KakudaiNo = 2;
  // Zoom 2 takes the second position of each line: 12 for tel1 and 2 for tel10.
  EXPECT_EQ(GridSizeRead("select", "tel1,tel10"), "12,2");
  ASSERT_TRUE(GridSizeWrite("select", "tel1", "99"));
  EXPECT_EQ(GridSizeRead("select", "tel1,tel10"), "99,2");
  SetiRec.KakudaiNo = 1;
  EXPECT_EQ(GridSizeRead("select", "tel10"), "1");
  // Empty old values and missing positions become 64.
  ASSERT_TRUE(GridSizeWrite("sel", "tel1", "30"));
  EXPECT_NE(ReadBytes(GridFile()).find("tel1=30,64,23,64,64,64,64,64\r\n"), std::string::npos);
  // A new column of an existing block goes before its end.
  ASSERT_TRUE(GridSizeWrite("select", "tel2", "77"));
  const std::string text = ReadBytes(GridFile());
  // The searched text runs on into the next block, which proves that the new line went to the end
  // of select and not to the end of the file.
  EXPECT_NE(text.find("tel2=77,77,77,77,77,77,77,77\r\n[END]\r\n\r\nsel\r\n"), std::string::npos);
}

TEST_F(DisplayTest, GridWidthWriteFailureIsReported) {
  // The folder does not exist, so the file cannot be created. Writing reports this with false,
  // while reading gives the same empty string as for a missing file.
  SetiRec.BaseFolder = SystemPathFromReal(dir_ / "no/such/folder");
  EXPECT_FALSE(GridSizeWrite("help", "a", "1"));
  EXPECT_EQ(GridSizeRead("help", "a"), "");
}

}  // namespace
}  // namespace kiri
