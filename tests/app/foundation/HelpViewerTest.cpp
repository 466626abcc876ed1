/*
 * Checks the help from its text files to the spoken window. HelpParse splits a text into chapters
 * (■) and sections (◆), and HelpOptionText first cuts one named block out of the optional file.
 * From the parsed data the Help…Text functions build what is said on a move, and THelpF shows the
 * sections in a grid with a text pane beside it. The window tests write their files to a temporary
 * base folder before the window is made. Help texts and controls use code page 932 and speech uses
 * UTF-8, so the comparisons convert.
 */
#include "app/foundation/HelpPF.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <fstream>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/StringGrid.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// The literals here are UTF-8, but the parser and the help files work in code page 932.
std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// Covers the special cases in one text: a title with spaces, a note, a section of two lines, a
// section without text and a chapter without text.
const char8_t kHelp[] =
    u8"■捨てられる章\r\n"  // the first line is never read
    u8"■  第一章  \r\n"
    u8"章の説明\r\n"
    u8"\r\n"
    u8"●注記\r\n"
    u8"◆節一\r\n"
    u8"節一の本文\r\n"
    u8"二行目\r\n"
    u8"◆節二\r\n"
    u8"■第二章\r\n"
    u8"◆節三\r\n"
    u8"節三の本文\r\n";

TEST(HelpText, ChaptersSectionsAndTheirTexts) {
  const HelpData d = HelpParse(Sj(kHelp));
  ASSERT_EQ(d.chapters.size(), 2u);
  EXPECT_EQ(Cp932ToUtf8(d.chapters[0]), U8(u8"第一章")) << "the title is trimmed";
  EXPECT_EQ(Cp932ToUtf8(d.chapters[1]), U8(u8"第二章"));
  EXPECT_EQ(Cp932ToUtf8(d.chapterTexts[0]), U8(u8"章の説明")) << "empty lines and notes are left out";
  EXPECT_EQ(d.chapterTexts[1], "");
  ASSERT_EQ(d.sections.size(), 3u);
  EXPECT_EQ(Cp932ToUtf8(d.sections[0].title), U8(u8"節一"));
  // Lines of a section are joined with CR LF, with none after the last.
  EXPECT_EQ(Cp932ToUtf8(d.sections[0].text), U8(u8"節一の本文\r\n二行目"));
  EXPECT_EQ(d.sections[1].text, "");
  // A section refers to its chapter by an index from 0 into chapters.
  EXPECT_EQ(d.sections[1].chapter, 0);
  EXPECT_EQ(d.sections[2].chapter, 1);
  EXPECT_EQ(Cp932ToUtf8(d.sections[2].text), U8(u8"節三の本文"));

  // The section title stands on the line that is never read, so 本文 has no section to belong to and
  // is dropped.
  EXPECT_TRUE(HelpParse(Sj(u8"◆迷子の節\r\n本文\r\n")).sections.empty());
  EXPECT_TRUE(HelpParse("").chapters.empty());
}

TEST(HelpText, OptionBlocks) {
  const std::string file = Sj(
      u8"[他]\r\n■他の章\r\n[END]\r\n"
      u8"[明細付領収書]\r\n■明細\r\n◆作り方\r\n本文\r\n[END]\r\n");
  const std::string text = HelpOptionText(file, Sj(u8"明細付領収書"));
  // The block keeps the line break after its own title. That gives an empty first line for
  // HelpParse to skip, and ■明細 survives as a chapter.
  EXPECT_EQ(Cp932ToUtf8(text), U8(u8"\r\n■明細\r\n◆作り方\r\n本文"));
  const HelpData d = HelpParse(text);
  ASSERT_EQ(d.chapters.size(), 1u) << "the block's first line is a chapter and is kept";
  EXPECT_EQ(d.sections.size(), 1u);
  EXPECT_EQ(HelpOptionText(file, Sj(u8"無い")), "");
}

TEST(HelpText, SpokenMoves) {
  const HelpData d = HelpParse(Sj(kHelp));
  // The column comes first (0 for chapters, 1 for sections), then the row. Rows are sections, so
  // row 2 is 節三 and belongs to 第二章.
  EXPECT_EQ(Cp932ToUtf8(HelpEntryText(d, 0, 1)), U8(u8"大目次　第一章"));
  EXPECT_EQ(Cp932ToUtf8(HelpEntryText(d, 1, 1)), U8(u8"小目次　節二"));
  EXPECT_EQ(Cp932ToUtf8(HelpRowMoveText(d, 1, 0, 1)), U8(u8"節二")) << "same chapter: the section alone";
  EXPECT_EQ(Cp932ToUtf8(HelpRowMoveText(d, 1, 1, 2)), U8(u8"大目次　第二章 節三"));
  EXPECT_EQ(Cp932ToUtf8(HelpRowMoveText(d, 0, 0, 1)), U8(u8"大目次　第一章"));
  // The column is the one before the move, and true means to the left. Where no column lies that
  // way, the text starts with the word for the edge.
  EXPECT_EQ(Cp932ToUtf8(HelpColumnMoveText(d, 0, 0, true)), U8(u8"ﾋﾀﾞﾘﾊｼ 大目次 第一章"));
  EXPECT_EQ(Cp932ToUtf8(HelpColumnMoveText(d, 1, 2, false)), U8(u8"ﾐｷﾞﾊｼ 小目次 節三"));
  EXPECT_EQ(Cp932ToUtf8(HelpColumnMoveText(d, 0, 2, false)), U8(u8"小目次 節三"));
  EXPECT_EQ(Cp932ToUtf8(HelpColumnMoveText(d, 1, 2, true)), U8(u8"大目次 第二章"));
}

class HelpViewer : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    SetiRec.BaseFolder = SystemPathFromReal(dir_.str());
    SetiRec.HelpName = "kartehelp";
  }
  void TearDown() override { ProgramStateReset(); }
  void WriteFile(const std::string& name, std::u8string_view text) {
    std::ofstream(dir_ / name, std::ios::binary) << Sj(text);
  }
  test::TempDir dir_;
  WindowHarness h;
};

TEST_F(HelpViewer, SpeaksEveryMove) {
  WriteFile("kartehelp.txt", kHelp);
  QPointer<THelpF> f = h.Show(new THelpF());
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ヘルプ 大目次　第一章"));
  EXPECT_EQ(Cp932ToUtf8(f->Memo1->Text()), U8(u8"章の説明"));
  // The grid has one row for each section, so three rows for two chapters.
  ASSERT_EQ(f->Grid1->RowCount(), 3);
  EXPECT_EQ(Cp932ToUtf8(f->Grid1->Cells(1, 2)), U8(u8"節三"));

  // The steps are one walk, each starting where the last one ended, so their order matters. The
  // final Up goes from row 2 to row 1, whose section 節二 still belongs to 第一章.
  struct Step {
    int key;
    const char8_t* said;
    const char8_t* pane;  // nullptr: not checked
  } steps[] = {
      {vk::Up, u8"ｳｴﾊｼ 大目次　第一章", nullptr},
      {vk::Left, u8"ﾋﾀﾞﾘﾊｼ 大目次 第一章", nullptr},
      {vk::Right, u8"小目次 節一", u8"節一の本文\r\n二行目"},
      {vk::Right, u8"ﾐｷﾞﾊｼ 小目次 節一", nullptr},
      {vk::Down, u8"節二", u8""},
      {vk::Down, u8"大目次　第二章 節三", u8"節三の本文"},
      {vk::Down, u8"ｼﾀﾊｼ 小目次　節三", nullptr},
      {vk::Left, u8"大目次 第二章", u8""},
      {vk::Up, u8"大目次　第一章", u8"章の説明"},
  };
  for (const Step& s : steps) {
    h.Key(s.key);
    h.RunTimers();
    EXPECT_EQ(h.LastSpeech(), U8(s.said));
    // A null pane skips the check, while an empty string demands an empty pane.
    if (s.pane) {
      EXPECT_EQ(Cp932ToUtf8(f->Memo1->Text()), U8(s.pane)) << U8(s.said);
    }
  }

  h.Key(vk::Return);
  h.RunTimers();
  EXPECT_TRUE(f->Memo1->hasFocus());
  EXPECT_EQ(h.LastSpeech(), U8(u8"章の説明")) << "the pane speaks its whole text";
  // Escape has two stages: from the pane it only returns to the grid, and from the grid it closes
  // the window.
  h.Key(vk::Escape);
  h.RunTimers();
  EXPECT_TRUE(f->Grid1->hasFocus());
  EXPECT_EQ(h.LastSpeech(), U8(u8"大目次　第一章"));
  h.Key(vk::Escape);
  // Closing also deletes the form, which the QPointer shows by turning null.
  EXPECT_TRUE(f.isNull());
}

TEST_F(HelpViewer, OpenTellsAboutAMissingFile) {
  HelpOpen();  // a modal window here would fail the test: the harness has no script
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"ヘルプファイル(kartehelp)がありません"));
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].caption), U8(u8"確認"));

  // The test is on the main file even when the mode chooses the optional help.
  WriteFile("karteoptionhelp.txt", u8"[明細付領収書]\r\n■明細\r\n◆作り方\r\n[END]\r\n");
  SetiRec.ModeStr = Sj(u8"明細付領収書");
  HelpOpen();
  // Messages adds up over the test, so 2 means that the second call brought one more.
  EXPECT_EQ(h.Messages().size(), 2u);
}

TEST_F(HelpViewer, OpenShowsTheOptionalHelpOfTheMode) {
  WriteFile("kartehelp.txt", kHelp);
  WriteFile("karteoptionhelp.txt", u8"[明細付領収書]\r\n■明細\r\n明細の説明\r\n◆作り方\r\n[END]\r\n");
  SetiRec.ModeStr = Sj(u8"明細付領収書");
  std::string firstCell, pane;
  // Has to be set before HelpOpen, which returns only once the modal window is closed. The
  // callback copies the texts while the form exists and then closes it with Escape.
  h.WhenModal([&](TForm& f) {
    auto& help = static_cast<THelpF&>(f);
    firstCell = Cp932ToUtf8(help.Grid1->Cells(1, 0));
    pane = Cp932ToUtf8(help.Memo1->Text());
    h.Key(vk::Escape);
  });
  HelpOpen();
  EXPECT_EQ(firstCell, U8(u8"作り方"));
  EXPECT_EQ(pane, U8(u8"明細の説明"));
  EXPECT_TRUE(h.Messages().empty());
}

TEST_F(HelpViewer, MissingOptionalHelpOpensEmpty) {
  SetiRec.ModeStr = Sj(u8"明細付領収書");
  // The form is made directly, because HelpOpen would stop at the message about the missing main
  // file.
  QPointer<THelpF> f = h.Show(new THelpF());
  h.RunTimers();
  EXPECT_TRUE(f->Data().sections.empty());
  EXPECT_EQ(f->Memo1->Text(), "");
  h.Key(vk::Down);
  h.Key(vk::Right);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"ヘルプ 大目次　")) << "an empty table has nothing more to say";
}

TEST_F(HelpViewer, ColumnWidthsAreKept) {
  WriteFile("kartehelp.txt", kHelp);
  // Column widths are stored by zoom level, so both windows must open at the same one.
  SetiRec.KakudaiNo = 1;
  {
    QPointer<THelpF> f = h.Show(new THelpF());
    EXPECT_EQ(f->Grid1->ColWidths(0), 120);
    f->Grid1->SetColWidths(0, 200);
    f->Grid1->EndColumnSize(0);
    h.Key(vk::Escape);
  }
  // The first window is closed by now, so 200 can only come from what was saved. Column 1 was not
  // changed and still has 120.
  QPointer<THelpF> again = h.Show(new THelpF());
  EXPECT_EQ(again->Grid1->ColWidths(0), 200);
  EXPECT_EQ(again->Grid1->ColWidths(1), 120);
}

// The help texts the program ships read as the viewer reads them.
TEST(ShippedHelp, ParsesIntoChaptersAndSections) {
  // The path starts from the place of this source file, so the test needs the source tree and
  // breaks if the file moves to another depth.
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "../../../data";
  auto read = [&](const char* name) {
    std::ifstream in(data / name, std::ios::binary);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda must
    // return a string.
    EXPECT_TRUE(in) << name;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const char* name : {"kartehelp.txt", "karteoptionhelp.txt"}) {
    const std::string bytes = read(name);
    // These three bytes are U+FFFD in UTF-8, the character put in place of bytes that cannot be
    // decoded.
    EXPECT_EQ(Cp932ToUtf8(bytes).find("\xEF\xBF\xBD"), std::string::npos) << name << " is not code page 932";
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\n') {
        // A bare LF would break the CR LF form that the help texts use. The test i > 0 keeps a
        // leading LF from reading before the start.
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << name << " line ending at " << i;
      }
  }
  const HelpData main = HelpParse(read("kartehelp.txt"));
  EXPECT_GE(main.chapters.size(), 3u);
  EXPECT_GE(main.sections.size(), main.chapters.size());
  for (const HelpSet& s : main.sections) EXPECT_FALSE(s.title.empty());
  // The block name must match the title in the shipped file exactly, or HelpOptionText gives an
  // empty string and both checks below fail.
  const HelpData option = HelpParse(HelpOptionText(read("karteoptionhelp.txt"), Sj(u8"明細付領収書")));
  EXPECT_EQ(option.chapters.size(), 1u);
  EXPECT_FALSE(option.sections.empty());
}

}  // namespace
}  // namespace kiri
