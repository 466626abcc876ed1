/*
 * Drives edits, memos, lists and panels through a window harness that sends keys, pastes and input
 * method text, then checks text, positions and events. Qt holds the text as UTF-16, but limits,
 * selections and positions are counted in code page 932 bytes, so the first tests pin down the
 * conversions between the two. Tests that send keys first show and focus the control and process
 * events.
 */
#include "platform/ui/Controls.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"
#include "platform/ui/Form.h"
#include "platform/ui/QtText.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

QString Q(std::u8string_view s) { return QString::fromUtf8(reinterpret_cast<const char*>(s.data()), s.size()); }

TEST(QtText, ByteCountsAndPositionsFollowCodePage932) {
  const QString t = Q(u8"aあｱb");
  EXPECT_EQ(Cp932Bytes(t), 5);  // 1 + 2 + 1 + 1
  // The characters start at bytes 0, 1, 3 and 4, so index 2 (ｱ) lies after 1 + 2 bytes.
  EXPECT_EQ(BytePosOf(t, 2), 3);
  EXPECT_EQ(Utf16PosOf(t, 3), 2);
  EXPECT_EQ(Utf16PosOf(t, 2), 1);  // inside あ: the position of あ
  // A byte position past the end is held to the text's length, which is 4 UTF-16 units and not its
  // 5 bytes.
  EXPECT_EQ(Utf16PosOf(t, 99), 4);
  EXPECT_EQ(FromQ(ToQ("確認"_sj)), "確認"_sj);
}

TEST(QtText, FitKeepsWholeCharactersAndDropsWhatCodePage932CannotHold) {
  struct Case {
    const char8_t* in;
    // Room is counted in bytes, and -1 sets no limit.
    int room;
    // An empty list permits every character that code page 932 can hold; otherwise only the listed
    // ones pass.
    const char8_t* allowed;
    const char8_t* out;
  } cases[] = {
      {u8"あいう", 5, u8"", u8"あい"},      // the third character would be split
      {u8"aあい", 4, u8"", u8"aあ"},
      {u8"aあい", 3, u8"", u8"aあ"},
      {u8"한글ab", -1, u8"", u8"ab"},       // Hangul has no code page 932 form
      {u8"x😀y", -1, u8"", u8"xy"},
      {u8"①②", 4, u8"", u8"①②"},         // NEC specials are code page 932
      {u8"12a-3", -1, u8"0123456789-", u8"12-3"},
      {u8"", 3, u8"", u8""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitCp932(Q(c.in), c.room, Q(c.allowed)), Q(c.out)) << U8(c.in);
}

// Each test starts with an empty edit that is shown and focused, with pending events already
// processed, so it can send keys at once.
class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = h_.Show(new TForm());
    edit_ = new TEdit(form_);
    edit_->SetBounds(10, 10, 200, 24);
    edit_->show();
    edit_->SetFocus();
    h_.ProcessEvents();
  }
  WindowHarness h_;
  TForm* form_ = nullptr;
  TEdit* edit_ = nullptr;
};

TEST_F(EditTest, StopsAtItsByteLimitWithoutSplittingACharacter) {
  edit_->SetMaxLength(5);
  // The three characters need 6 bytes and the limit is 5, so the last is refused. The 4 bytes in
  // use leave one free, which the b then takes.
  h_.Type(u8"あいう");
  EXPECT_EQ(edit_->Text(), "あい"_sj);
  h_.Type(u8"b");
  EXPECT_EQ(edit_->Text(), "あいb"_sj);
  h_.Type(u8"c");
  EXPECT_EQ(edit_->Text(), "あいb"_sj);
  // Room is made by deleting; a two-byte character needs two bytes of room.
  h_.Key(vk::Back);
  h_.Key(vk::Back);
  EXPECT_EQ(edit_->Text(), "あ"_sj);
  // After the deletions 2 bytes are in use. The a and b bring that to 4, and う would need a total
  // of 6.
  h_.Type(u8"ab");
  h_.Type(u8"う");
  EXPECT_EQ(edit_->Text(), "あab"_sj);
  // The caret stands after あab, 2 + 1 + 1 bytes in, although that is only three characters.
  EXPECT_EQ(edit_->SelStart(), 4);
}

TEST_F(EditTest, RefusesCharactersCodePage932CannotHold) {
  h_.Type(u8"a한b😀c");
  EXPECT_EQ(edit_->Text(), "abc");
  // An input method commit is filtered by character, not refused as a whole: the two kanji stay
  // and the Hangul is dropped.
  h_.ImeCommit(u8"漢字한");
  EXPECT_EQ(edit_->Text(), "abc漢字"_sj);
}

TEST_F(EditTest, PasteAndInputMethodTextAreCutToTheRoomLeft) {
  edit_->SetMaxLength(5);
  // The pasted text is 6 bytes. With 5 allowed, い is left out whole and one byte of room remains.
  ClipboardSetText("abあい"_sj);
  h_.Key('V', ssCtrl);
  EXPECT_EQ(edit_->Text(), "abあ"_sj);
  EXPECT_EQ(edit_->RoomLeft(), 1);
  h_.ImeCommit(u8"かa");  // か needs two bytes: nothing from it on is taken
  EXPECT_EQ(edit_->Text(), "abあ"_sj);
  h_.ImeCommit(u8"a");
  EXPECT_EQ(edit_->Text(), "abあa"_sj);
  EXPECT_EQ(edit_->RoomLeft(), 0);
}

TEST_F(EditTest, DigitFilterPasswordAndProgramText) {
  edit_->SetAllowedChars("0123456789-");
  h_.Type(u8"1a-2");
  EXPECT_EQ(edit_->Text(), "1-2");
  // Back is not in the allowed list, yet the filter must not block it, since it enters no text.
  h_.Key(vk::Back);
  EXPECT_EQ(edit_->Text(), "1-");
  // A program may set a longer text than the user could type.
  edit_->SetMaxLength(2);
  edit_->SetText("12345");
  EXPECT_EQ(edit_->Text(), "12345");
  edit_->SetPasswordChar(true);
  EXPECT_TRUE(edit_->IsPassword());
  EXPECT_EQ(edit_->displayText().size(), 5);
  EXPECT_FALSE(edit_->displayText().contains('1'));
}

TEST_F(EditTest, SelectionPositionsAreBytes) {
  edit_->SetText("aあいb"_sj);
  edit_->SetSelStart(1);
  edit_->SetSelLength(4);
  EXPECT_EQ(edit_->SelText(), "あい"_sj);
  EXPECT_EQ(edit_->SelStart(), 1);
  EXPECT_EQ(edit_->SelLength(), 4);
  // Byte 5 lies between い and b (1 + 2 + 2), so Shift+Left selects い and the selection starts at 5
  // - 2 = 3.
  edit_->SetSelStart(5);
  h_.Key(vk::Left, ssShift);
  EXPECT_EQ(edit_->SelText(), "い"_sj);
  EXPECT_EQ(edit_->SelStart(), 3);
}

TEST_F(EditTest, CompositionIsTracked) {
  h_.ImePreedit(u8"か");
  EXPECT_TRUE(edit_->Composing());
  // Text still being composed is not part of the control's text; only the commit adds it, and it
  // may differ from what was composed.
  EXPECT_EQ(edit_->Text(), "");
  h_.ImeCommit(u8"課");
  EXPECT_FALSE(edit_->Composing());
  EXPECT_EQ(edit_->Text(), "課"_sj);
}

TEST(Memo, LinesAndPositionsCountCrLfAsTwoBytes) {
  WindowHarness h;
  TForm* form = h.Show(new TForm());
  auto* memo = new TMemo(form);
  memo->SetText("あい\r\nb\nうえお"_sj);
  // The lone \n is turned into CR LF, so the lines take 4 + 2, 1 + 2 and 6 bytes and start at 0, 6
  // and 9.
  EXPECT_EQ(memo->Text(), "あい\r\nb\r\nうえお"_sj);
  EXPECT_EQ(memo->LineCount(), 3);
  EXPECT_EQ(memo->Line(2), "うえお"_sj);
  EXPECT_EQ(memo->LineIndex(0), 0);
  EXPECT_EQ(memo->LineIndex(1), 6);
  EXPECT_EQ(memo->LineIndex(2), 9);
  EXPECT_EQ(memo->LineIndex(3), -1);
  EXPECT_EQ(memo->LineFromChar(7), 1);
  EXPECT_EQ(memo->LineFromChar(9), 2);
  memo->SetSelStart(11);
  EXPECT_EQ(memo->SelStart(), 11);
  // Without an argument the caret's line is given: byte 11 is just after う, 2 bytes into the line
  // that starts at 9.
  EXPECT_EQ(memo->LineFromChar(), 2);
}

TEST(Memo, TypingStopsAtTheLimitAndALineBreakTakesTwoBytes) {
  WindowHarness h;
  TForm* form = h.Show(new TForm());
  auto* memo = new TMemo(form);
  memo->show();
  memo->SetFocus();
  memo->SetMaxLength(5);
  h.ProcessEvents();
  h.Type(u8"aあ");
  h.Key(vk::Return);
  EXPECT_EQ(memo->Text(), "aあ\r\n"_sj);  // 3 bytes and the line break's 2
  h.Key(vk::Return);
  h.Type(u8"b");
  EXPECT_EQ(memo->Text(), "aあ\r\n"_sj);
  // The text ends in a line break, and the empty line after it counts as the second line.
  EXPECT_EQ(memo->LineCount(), 2);
}

TEST(ComboAndList, ProgramChangesDoNotFireUserEvents) {
  WindowHarness h;
  TForm* form = h.Show(new TForm());
  auto* combo = new TComboBox(form);
  auto* list = new TListBox(form);
  int comboClicks = 0, listClicks = 0;
  combo->OnClick = [&] { ++comboClicks; };
  list->OnClick = [&] { ++listClicks; };
  for (const char* s : {"a", "b", "c"}) {
    combo->AddItem(s);
    list->AddItem(s);
  }
  combo->SetItemIndex(2);
  list->SetItemIndex(1);
  EXPECT_EQ(combo->Text(), "c");
  EXPECT_EQ(list->Items(list->ItemIndex()), "b");
  EXPECT_EQ(comboClicks + listClicks, 0);
  list->show();
  list->SetFocus();
  h.ProcessEvents();
  // Down moves the selection from index 1 to 2 and, being user input, fires OnClick once.
  h.Key(vk::Down);
  EXPECT_EQ(list->ItemIndex(), 2);
  EXPECT_EQ(listClicks, 1);
  list->SetItemHeight(24);
  EXPECT_EQ(list->ItemHeight(), 24);
}

TEST(Align, BottomDockedControlsStackInCreationOrderAndClientTakesTheRest) {
  WindowHarness h;
  TForm* form = h.Show(new TForm());
  form->resize(400, 600);
  auto* top = new TPanel(form);
  auto* middle = new TPanel(form);
  auto* lower = new TPanel(form);
  top->SetHeight(100);
  middle->SetHeight(210);
  lower->SetHeight(242);
  middle->SetAlign(TAlign::alBottom);
  lower->SetAlign(TAlign::alBottom);
  top->SetAlign(TAlign::alClient);
  h.ProcessEvents();
  // The height is read from the client area instead of assuming 600, so the checks hold whatever
  // part of the form the client area takes.
  const int ch = form->Client()->height();
  // Of the two bottom panels, the one created later lies against the bottom edge and the earlier
  // one rests on it.
  EXPECT_EQ(lower->Top() + lower->Height(), ch);
  EXPECT_EQ(middle->Top() + middle->Height(), lower->Top());
  EXPECT_EQ(top->Top(), 0);
  // The height of 100 set above gives way to the client alignment: the panel gets what is left
  // after 210 + 242 = 452.
  EXPECT_EQ(top->Height(), middle->Top());
  EXPECT_EQ(top->Width(), form->Client()->width());
}

}  // namespace
}  // namespace kiri
