/*
 * Drives the TSELECTF list dialog from the keyboard through a window harness and checks what it
 * speaks, asks and returns. Input and result share the same globals: a test fills SetiRec,
 * HikisuStr and the tick lists, calls Open, sends keys, and then reads those globals back. They
 * must therefore be set before Open and reset around a test. A reply to a question is queued with
 * AnswerNext before the key that raises it. The last test opens no dialog and checks the bytes of
 * the word files in the data folder.
 */
#include "app/foundation/SELECTPF.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <filesystem>
#include <fstream>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "support/TempDir.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

// The harness h is declared after dir_, so it is destroyed first, and TearDown runs while both
// still exist.
class SelectDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    // The tick lists are globals of their own; ids left by another test would tick rows here.
    ChkListIds.clear();
    ChkListStrs.clear();
    SetiRec.AppTitle = Sj(u8"きりわのカルテ");
    SetiRec.BaseFolder = SystemPathFromReal(dir_.str());
  }
  void TearDown() override {
    // Replaces the source a derived fixture may have installed, so its lambda does not answer in
    // later tests.
    SetCheckListSource({});
    ChkListIds.clear();
    ChkListStrs.clear();
    ProgramStateReset();
  }

  // Binary mode keeps the CR LF of the text as written. The stream is a temporary, so the file is
  // closed at the end of the statement, before a dialog reads it.
  void WriteFile(const std::string& utf8Name, std::u8string_view utf8Text) {
    std::ofstream(dir_ / utf8Name, std::ios::binary) << Sj(utf8Text);
  }

  // SentakuNo, CurrentNo and ChkListIds are not touched here, so a test sets them before the call.
  // KekkaFlag starts as true, which makes a later false proof that the dialog cleared it. The
  // returned pointer turns null when the dialog is destroyed, and Alive relies on that.
  QPointer<TSELECTF> Open(std::u8string_view mode, std::u8string_view hikisu = u8"") {
    SetiRec.ModeStr = Sj(mode);
    HikisuStr = Sj(hikisu);
    SetiRec.KekkaFlag = true;  // left over from an earlier window
    QPointer<TSELECTF> f = h.Show(new TSELECTF());
    h.RunTimers();
    return f;
  }
  // Gives an empty text when the dialog is gone or no row is selected, so a comparison fails
  // instead of following a null pointer.
  std::string Current(const QPointer<TSELECTF>& f) {
    return f && f->ListBox1->ItemIndex() >= 0 ? Cp932ToUtf8(f->ListBox1->Items(f->ListBox1->ItemIndex())) : "";
  }
  static bool Alive(const QPointer<TSELECTF>& f) { return !f.isNull(); }

  test::TempDir dir_;
  WindowHarness h;
};

TEST_F(SelectDialog, SortLinesAndRefusal) {
  // The position counts from 1: with 2, フリガナ is the current row, the row before it is marked の上
  // and the row after it の下.
  const auto lines = SortItems(Sj(u8"氏名,フリガナ,住所"), 2);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Cp932ToUtf8(lines[0]), U8(u8"氏名 の上"));
  EXPECT_EQ(Cp932ToUtf8(lines[1]), U8(u8"フリガナ 現在の位置"));
  EXPECT_EQ(Cp932ToUtf8(lines[2]), U8(u8"住所 の下"));

  // An item moved down lands below the chosen row, one moved up lands above it. So 2 to 3 with row
  // 4 protected ends directly above row 4 and is refused, while 2 to 4 ends below it. Likewise 5
  // to 2 with row 2 protected is refused, but 5 to 3 ends between rows 2 and 3.
  struct Case {
    int current, chosen, protectedRow;
    bool refused;
  } cases[] = {
      {2, 3, 4, true},   // would land directly above the protected row
      {2, 4, 4, false},
      {5, 2, 2, true},   // the protected row itself, coming from below
      {5, 3, 2, false},
      {2, 1, 4, false},
      {2, 3, 0, false},  // no protected row
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefinitionSortRefused(c.current, c.chosen, c.protectedRow), c.refused)
        << c.current << " " << c.chosen << " " << c.protectedRow;
}

TEST_F(SelectDialog, DefinitionSortRefusesAsksAndMoves) {
  // Row 2 is the item being moved and row 4 the protected one, both counted from 1. Down to row 3
  // is refused, row 4 is asked about and declined, and three times Up reaches row 1, which is
  // accepted and returned in SentakuNo.
  SetiRec.SentakuNo = 2;
  SetiRec.CurrentNo = 4;
  auto f = Open(u8"定義ソート", u8"氏名,フリガナ,住所,電話,メモ");
  EXPECT_EQ(Cp932ToUtf8(f->Caption()), U8(u8"移動先"));
  EXPECT_EQ(h.LastSpeech(), U8(u8"並び替えの選択 フリガナ 現在の位置"));

  h.Key(vk::Down);
  EXPECT_EQ(h.LastSpeech(), U8(u8"住所 の下"));
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"この場所には並び替えは出来ません"));
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].caption), U8(u8"確認"));
  ASSERT_TRUE(Alive(f));

  h.Key(vk::Down);
  // Queued first, because the question is raised and answered inside the h.Key call that follows.
  h.AnswerNext(IDNO);
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 2u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[1].text), U8(u8"フリガナを 電話 の下に移動しますか"));
  EXPECT_EQ(h.Messages()[1].buttons, TMsgButtons::YesNo);
  ASSERT_TRUE(Alive(f)) << "No keeps the dialog open";

  h.Key(vk::Up);
  h.Key(vk::Up);
  h.Key(vk::Up);
  EXPECT_EQ(Current(f), U8(u8"氏名 の上"));
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  // Texts are compared exactly: the upward question has no space after を, the downward one above
  // has.
  EXPECT_EQ(Cp932ToUtf8(h.Messages().back().text), U8(u8"フリガナを氏名 の上に移動しますか"));
  EXPECT_FALSE(Alive(f));
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(SetiRec.SentakuNo, 1);
  EXPECT_EQ(Cp932ToUtf8(HikisuStr), U8(u8"変更"));
}

// Cancelling clears the flag that Open had set, empties the slot the list came in by, and leaves
// SentakuNo at its starting value.
TEST_F(SelectDialog, NoThenEscReturnsTheEmptyText) {
  SetiRec.SentakuNo = 1;
  auto f = Open(u8"簡易抽出ソート", u8"a,b,c");
  h.Key(vk::Down);
  h.AnswerNext(IDNO);
  h.Key(vk::Return);
  EXPECT_EQ(Cp932ToUtf8(h.Messages().back().text), U8(u8"aを b の下に移動しますか"));
  h.Key(vk::Escape);
  EXPECT_FALSE(Alive(f));
  EXPECT_FALSE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "");
  EXPECT_EQ(SetiRec.SentakuNo, 1);
}

// The same move, 2 to 3 with CurrentNo 4, is refused in the definition sort. Here the one message
// is the question itself, and the new position 3 comes back in SentakuNo.
TEST_F(SelectDialog, QuickSortHasNoProtectedRow) {
  SetiRec.SentakuNo = 2;
  SetiRec.CurrentNo = 4;
  Open(u8"簡易抽出ソート", u8"a,b,c,d,e");
  h.Key(vk::Down);
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"bを c の下に移動しますか"));
  EXPECT_EQ(SetiRec.SentakuNo, 3);
}

// The list arrives with its position mark already in the text, so rows and question show it
// unchanged. The result is the chosen position as text in HikisuStr, here "3".
TEST_F(SelectDialog, ChoiceSortReturnsThePosition) {
  SetiRec.SentakuNo = 2;
  auto f = Open(u8"選択ソート", u8"予約,受付 現在の位置,会計");
  EXPECT_EQ(HikisuStr, "") << "the list is taken out of the slot";
  EXPECT_EQ(Current(f), U8(u8"受付 現在の位置"));
  EXPECT_EQ(h.LastSpeech(), U8(u8"並び替えの選択 受付 現在の位置"));
  h.Key(vk::Down);
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  EXPECT_EQ(Cp932ToUtf8(h.Messages().back().text), U8(u8"受付 現在の位置を 会計に移動しますか"));
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "3");
}

class CheckListFixture : public SelectDialog {
 protected:
  void SetUp() override {
    SelectDialog::SetUp();
    // An item holds its id, text, access key and in-use flag. SentakuNo carries the list number
    // asked for, and ChkListIds the ids ticked beforehand. Of the five items 14 is dropped, being
    // neither in use nor ticked, which leaves four rows.
    SetCheckListSource([](int listNo) {
      EXPECT_EQ(listNo, 3);
      return std::vector<CheckListItem>{{11, Sj(u8"頭"), "A", true},
                                        {12, Sj(u8"首"), "B", true},
                                        {13, Sj(u8"肩"), "A", false},  // not in use, but ticked
                                        {14, Sj(u8"腰"), "C", false},  // not in use: left out
                                        {15, Sj(u8"膝"), "a", true}};
    });
    SetiRec.SentakuNo = 3;
    ChkListIds = "13,15";
  }
};

TEST_F(CheckListFixture, ShowsTicksAndJumpsByAccessKeyWithWrap) {
  auto f = Open(u8"チェックリスト", u8"部位");
  ASSERT_EQ(f->ListBox1->Count(), 4);
  EXPECT_EQ(Cp932ToUtf8(f->ListBox1->Items(0)), U8(u8"ﾁｪｯｸ ﾅｼ 頭"));
  EXPECT_EQ(Cp932ToUtf8(f->ListBox1->Items(2)), U8(u8"ﾁｪｯｸ 肩"));
  EXPECT_EQ(Cp932ToUtf8(f->ListBox1->Items(3)), U8(u8"ﾁｪｯｸ 膝"));
  EXPECT_EQ(h.LastSpeech(), U8(u8"部位の選択 ﾁｪｯｸ ﾅｼ 頭"));

  // The rows have the keys A, B, A and a. The search starts after the current row: from row 0 it
  // finds row 2, and from row 3 it wraps round to row 0.
  h.Key('A');
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ 肩")) << "the next item with the key";
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ 肩"));
  h.Key(vk::Down);
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ 膝"));
  h.Key('A');
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ ﾅｼ 頭")) << "from the last item the jump wraps to the first";
  h.Key('Z');
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ ﾅｼ 頭")) << "a key no item has leaves the row";
  EXPECT_EQ(h.LastSpeech(), U8(u8"ﾁｪｯｸ ﾅｼ 頭"));
  // Keys are compared with their case: from row 0, "a" passes over 肩 with its "A" and stops at 膝.
  h.Key(vk::Numpad0 + 1);  // code 0x61, the character "a"
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ 膝")) << "numeric-keypad codes are taken as their own characters";
  h.Key('B');
  EXPECT_EQ(Current(f), U8(u8"ﾁｪｯｸ ﾅｼ 首")) << "the jump from the last item continues from the first";
}

// Ids 13 and 15 start ticked. Space on 頭 adds 11, Space on 肩 removes 13, and Enter returns the
// remaining ids and their texts as two comma lists in row order.
TEST_F(CheckListFixture, SpaceTogglesAndEnterReturnsTheTickedItems) {
  auto f = Open(u8"チェックリスト", u8"部位");
  h.Key(vk::Space);
  EXPECT_EQ(Cp932ToUtf8(f->ListBox1->Items(0)), U8(u8"ﾁｪｯｸ 頭"));
  EXPECT_EQ(h.LastSpeech(), U8(u8" ﾁｪｯｸ 頭"));
  h.Key(vk::Down);
  h.Key(vk::Down);
  h.Key(vk::Space);  // the item not in use is unticked
  // The spoken untick phrase has a full-width space inside, unlike the row text with its
  // half-width one.
  EXPECT_EQ(h.LastSpeech(), U8(u8" ﾁｪｯｸ　ﾅｼ 肩"));
  h.Key(vk::Return);
  EXPECT_FALSE(Alive(f));
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(ChkListIds, "11,15");
  EXPECT_EQ(Cp932ToUtf8(ChkListStrs), U8(u8"頭,膝"));
}

// An empty choice is still a confirmed one; KekkaFlag is what tells it from a cancel.
TEST_F(CheckListFixture, NothingTickedGivesEmptyLists) {
  ChkListIds = "";
  Open(u8"チェックリスト", u8"部位");
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(ChkListIds, "");
  EXPECT_EQ(ChkListStrs, "");
}

TEST_F(SelectDialog, WordListPicksALineAndSpeaksTheEdges) {
  WriteFile("tango.txt", u8"肩こり\r\n腰痛\r\n頭痛\r\n");
  auto f = Open(u8"単語リスト");
  EXPECT_EQ(Cp932ToUtf8(f->Caption()), U8(u8"単語リスト - きりわのカルテ"));
  EXPECT_EQ(h.LastSpeech(), U8(u8"単語リスト - きりわのカルテの 選択"));
  // Up on the first row and Down on the last keep the selection and speak the row with an edge
  // word in front. The third Down below is the one that meets the edge, so the final CR LF has
  // made no fourth row.
  h.Key(vk::Up);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｳｴﾊｼ 肩こり"));
  h.Key(vk::Down);
  h.Key(vk::Down);
  h.Key(vk::Down);
  EXPECT_EQ(h.LastSpeech(), U8(u8"ｼﾀﾊｼ 頭痛"));
  h.Key(vk::Up);
  EXPECT_EQ(h.LastSpeech(), U8(u8"腰痛"));
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(Cp932ToUtf8(HikisuStr), U8(u8"腰痛"));
}

TEST_F(SelectDialog, MissingAndEmptyWordLists) {
  struct Case {
    const char8_t* mode;
    const char8_t* file;  // written empty; nullptr: missing
    const char8_t* message;
  } cases[] = {
      {u8"単語リスト", nullptr, u8"単語ファイルがありません"},
      {u8"但し書きリスト", nullptr, u8"単語ファイルがありません"},
      {u8"単語リスト", u8"tango.txt", u8"単語データがありません"},
      {u8"但し書きリスト", u8"但し書き.txt", u8"但し書きリストデータがありません"},
  };
  for (const Case& c : cases) {
    // Both files go before a round, so one written for an earlier case cannot serve a later one.
    // Removing a missing file is no error.
    std::filesystem::remove(dir_ / "tango.txt");
    std::filesystem::remove(dir_ / U8(u8"但し書き.txt"));
    if (c.file) WriteFile(U8(c.file), u8"");
    // The harness keeps its messages across rounds, so the count is compared with the one before
    // Open.
    const std::size_t before = h.Messages().size();
    auto f = Open(c.mode);
    ASSERT_EQ(h.Messages().size(), before + 1) << U8(c.mode);
    EXPECT_EQ(Cp932ToUtf8(h.Messages().back().text), U8(c.message));
    EXPECT_EQ(Cp932ToUtf8(h.Messages().back().caption), U8(u8"確認"));
    EXPECT_EQ(f->ListBox1->Count(), 0);
    h.Key(vk::Return);
    EXPECT_TRUE(Alive(f)) << "Enter on an empty list does nothing";
    EXPECT_FALSE(SetiRec.KekkaFlag);
    h.Key(vk::Escape);
    EXPECT_FALSE(Alive(f));
  }
}

// Enter returns the text of the row, not its position, and no answer is queued because this mode
// asks no question.
TEST_F(SelectDialog, SecondProgramDataChoice) {
  auto f = Open(u8"ゼルトデータ選択", u8"本院,分院");
  EXPECT_EQ(h.LastSpeech(), U8(u8"ゼルトデータ選択の選択 本院"));
  h.Key(vk::Down);
  h.Key(vk::Return);
  EXPECT_EQ(Cp932ToUtf8(HikisuStr), U8(u8"分院"));
  EXPECT_TRUE(SetiRec.KekkaFlag);
}

TEST_F(SelectDialog, F1WithoutHelpFileTellsTheUser) {
  SetiRec.HelpName = "kartehelp";
  auto f = Open(u8"ゼルトデータ選択", u8"本院");
  h.Key(vk::F1);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"ヘルプファイル(kartehelp)がありません"));
  EXPECT_TRUE(Alive(f));
}

// The word lists the program ships: code page 932 lines ending in CR LF.
TEST(ShippedWordLists, ReadAsTheDialogReadsThem) {
  // Goes up from the folder of this source to the data folder. If the compiler was given a
  // relative path, the test must run from the folder that path starts at.
  const std::filesystem::path data = std::filesystem::path(__FILE__).parent_path() / "../../../data";
  for (const char8_t* name : {u8"tango.txt", u8"但し書き.txt"}) {
    std::ifstream in(data / std::filesystem::path(std::u8string(name)), std::ios::binary);
    ASSERT_TRUE(in) << U8(name);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << U8(name) << " line ending at " << i;
      }
    // EF BF BD is the replacement character U+FFFD in UTF-8; finding it means some bytes could not
    // be converted.
    EXPECT_EQ(Cp932ToUtf8(bytes).find("\xEF\xBF\xBD"), std::string::npos) << U8(name) << " is not code page 932";
    EXPECT_EQ(bytes.find("\r\n\r\n"), std::string::npos) << U8(name) << " has an empty entry";
  }
}

}  // namespace
}  // namespace kiri
