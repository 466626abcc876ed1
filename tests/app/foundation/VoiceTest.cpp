/*
 * Tests the spoken feedback for keys, focus and grid cells. Tables first feed the pure echo
 * functions a text, a caret and the selections before and after a key, and compare the utterances
 * returned. A small window then runs the whole path: key down remembers the old selection, the
 * control handles the key, and key up compares the two states and speaks. Focus announcements wait
 * for a timer, so tests run the timers before looking for them. KeyEchoOff and PrevSelText are
 * globals shared by all windows, so the fixture resets them before each test.
 */
#include "app/foundation/Voice.h"

#include <gtest/gtest.h>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"
#include "platform/voice/Speech.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// Builds the expected utterances in speaking order, converted to code page 932 because the echo
// functions work on those bytes.
std::vector<Utterance> Say(std::initializer_list<std::pair<const char8_t*, bool>> parts) {
  std::vector<Utterance> v;
  for (auto& [text, one] : parts) v.push_back({Utf8ToCp932(Utf8View(text)), one});
  return v;
}

// The caret is a byte offset into the converted text, not a character count: full-width kana take
// two bytes and half-width kana one, so 6 is the end of あいう and 2 the end of ｱｲ. The last two
// arguments are the selection after the key and the one before it.
EchoInput In(const char8_t* text, int caret, const char8_t* sel = u8"", const char8_t* prev = u8"") {
  return {Utf8ToCp932(Utf8View(text)), caret, Utf8ToCp932(Utf8View(sel)), Utf8ToCp932(Utf8View(prev))};
}

// With a selection, comparing its old and new text picks the character. Growth speaks the one
// added: う becoming いう gives い. Shrinking speaks the first one still selected: あいう becoming いう
// gives い as well.
TEST(KeyEcho, EditTable) {
  struct Case {
    const char* what;
    EchoInput in;
    int key;
    // An empty list means that the key must say nothing.
    std::vector<Utterance> said;
  } cases[] = {
      {"Left at the start", In(u8"あいう", 0), vk::Left, Say({{u8"行頭 ", false}, {u8"あ", true}})},
      {"Right at the end", In(u8"あいう", 6), vk::Right, Say({{u8"行末 ", false}})},
      {"Left inside", In(u8"aあい", 1), vk::Left, Say({{u8"あ", true}})},
      {"Up: prefix and character together", In(u8"あい", 2), vk::Up, Say({{u8"い", false}})},
      {"Down at the start", In(u8"あい", 0), vk::Down, Say({{u8"あ", false}})},
      {"Backspace in the middle", In(u8"あいう", 2), vk::Back, Say({{u8"い", false}})},
      {"Backspace at the end", In(u8"あいう", 6), vk::Back, Say({{u8"う", false}})},
      {"Delete on an empty edit", In(u8"", 0), vk::Delete, {}},
      {"typing speaks the character before the caret", In(u8"aか", 3), 'K', Say({{u8"か", false}})},
      {"typing half-width kana", In(u8"ｱｲ", 2), 'E', Say({{u8"ｲ", false}})},
      {"Enter only stops", In(u8"あ", 2), vk::Return, {}},
      {"Tab only stops", In(u8"あ", 2), vk::Tab, {}},
      {"F3 only stops", In(u8"あ", 2), vk::F3, {}},
      {"selection grew to the left", In(u8"あいう", 2, u8"いう", u8"う"), vk::Left, Say({{u8"い", true}})},
      {"selection shrank from the left", In(u8"あいう", 2, u8"う", u8"いう"), vk::Left, Say({{u8"う", true}})},
      {"selection shrank from the right", In(u8"あいう", 2, u8"いう", u8"あいう"), vk::Right, Say({{u8"い", true}})},
      {"selection grew to the right", In(u8"あいう", 0, u8"あい", u8"あ"), vk::Right, Say({{u8"い", true}})},
      {"Shift speaks the selection", In(u8"あいう", 0, u8"あい"), vk::Shift, Say({{u8"あい", false}})},
      {"other keys with a selection", In(u8"あいう", 0, u8"あい"), 'A', {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EditEcho(c.in, c.key), c.said) << c.what;
}

// Here the text is the caret's line alone and the caret counts from the start of that line. Up and
// Down read from the caret to the line's end, so あいう with the caret at 2 gives いう, where an edit
// would speak one character.
TEST(KeyEcho, MemoTable) {
  struct Case {
    const char* what;
    EchoInput in;
    int key;
    std::vector<Utterance> said;
  } cases[] = {
      {"Down onto a line at column 0 speaks the whole line", In(u8"二行目です", 0), vk::Down,
       Say({{u8"行頭 二行目です", false}})},
      {"Up in the middle: the rest of the line", In(u8"あいう", 2), vk::Up, Say({{u8"いう", false}})},
      {"Up at the end of the line", In(u8"あい", 4), vk::Up, Say({{u8"行末 ", false}})},
      {"Right to the line start (the key does not matter)", In(u8"あい", 0), vk::Right,
       Say({{u8"行頭 ", false}, {u8"あ", true}})},
      {"Left to the line end", In(u8"あい", 4), vk::Left, Say({{u8"行末 ", false}})},
      {"Enter is typing: nothing before the caret on a new line", In(u8"", 0), vk::Return, {}},
      {"Tab only stops", In(u8"あ", 2), vk::Tab, {}},
      {"Backspace at the line end", In(u8"あい", 4), vk::Back, Say({{u8"い", false}})},
  };
  for (const Case& c : cases) EXPECT_EQ(MemoEcho(c.in, c.key), c.said) << c.what;
}

TEST(Voice, CellSpokenForms) {
  // The number column is spoken without its caption, unlike the columns below.
  EXPECT_EQ(CellYomiStr("no", "No", "12C"), "12C");
  EXPECT_EQ(CellYomiStr("namae1", "氏名"_sj, "山田"_sj), "氏名 山田"_sj);
  // An empty cell still speaks its caption, so the listener knows which column it is.
  EXPECT_EQ(CellYomiStr("namae1", "氏名"_sj, ""), "氏名 "_sj);
  EXPECT_EQ(CellYomiStr("timeline", "施術日"_sj, "2024/1/5"), "施術日 2024年 1月 5日"_sj);
  EXPECT_EQ(CellYomiStr("time1", "開始"_sj, "930"), "開始 "_sj + JikanStr("930"));
}

TEST(Voice, RoleWordsAndEdges) {
  EXPECT_EQ(RoleWord(TRole::Edit), "の　文字入力 "_sj);
  EXPECT_EQ(RoleWord(TRole::Button), "の　確認"_sj);
  EXPECT_EQ(RoleWord(TRole::Choice), "の　選択 "_sj);
  EXPECT_EQ(RoleWord(TRole::Toggle), "の　切替 "_sj);
  EXPECT_EQ(RoleWord(TRole::CheckList), "の　チェックリスト "_sj);
  // The second argument changes only the space after の, from full width to half width.
  EXPECT_EQ(RoleWord(TRole::Edit, true), "の 文字入力 "_sj);
  EXPECT_EQ(EdgeTop() + EdgeBottom() + EdgeLeft() + EdgeRight(), "ｳｴﾊｼ ｼﾀﾊｼ ﾋﾀﾞﾘﾊｼ ﾐｷﾞﾊｼ "_sj);
}

// A small window in the manner of the program's windows: it announces the focused
// control after its timer, keeps the selection before arrow keys and echoes keys.
class EchoF : public TForm {
 public:
  EchoF() {
    SetCaption("テスト"_sj);
    edit = new TEdit(this);
    edit->SetBounds(10, 10, 200, 24);
    memo = new TMemo(this);
    memo->SetBounds(10, 40, 200, 100);
    button = new TButton(this, "保存"_sj);
    button->SetBounds(10, 150, 80, 24);
    combo = new TComboBox(this);
    combo->SetBounds(100, 150, 80, 24);
    password = new TEdit(this);
    password->SetBounds(10, 180, 100, 24);
    password->SetPasswordChar(true);
    // The echo hangs on key up because it reads the text and caret the key has left behind. The
    // pointer is captured by value, since the loop variable is gone when the handler runs. The
    // password field gets the same handler as the plain edit, so its silence has to come from the
    // echo code.
    for (TEdit* e : {edit, password}) e->OnKeyUp = [e](int& key, TShiftState) { EditKeyYomi(*e, key); };
    memo->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*memo, key); };
  }
  TEdit* edit;
  TMemo* memo;
  TButton* button;
  TComboBox* combo;
  TEdit* password;

 protected:
  // Runs while the old selection still stands; after the key has acted it could no longer be read.
  void FormKeyDown(int& key, TShiftState) override { RememberSelection(ActiveControl(), key); }
  void ControlEntered(QWidget* c) override {
    // The memo and the password field both fall through to the last label.
    std::string label = c == edit ? "氏名"_sj : c == button ? "保存"_sj : c == combo ? "担当"_sj : "備考"_sj;
    Announce(FocusAnnouncement(c, label));
  }
  // Key echo is off exactly as long as a composition is open; the commit turns it on again.
  void ImeComposition(bool composing) override { KeyEchoOff = composing; }
};

class EchoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    KeyEchoOff = false;
    PrevSelText.clear();
    f_ = h_.Show(new EchoF());
  }
  void TearDown() override { KeyEchoOff = false; }
  // Moves the focus and lets the pending announcement be spoken before clearing it, so that the
  // transcript of a test holds only what its own keys caused.
  void Focus(QWidget* w) {
    w->setFocus();
    h_.RunTimers();
    h_.ClearSpeech();
  }
  WindowHarness h_;
  EchoF* f_ = nullptr;
};

TEST_F(EchoWindow, FocusedControlIsAnnouncedWithItsRoleAfterTheTimer) {
  f_->edit->setFocus();
  h_.ProcessEvents();
  h_.RunTimers();
  EXPECT_EQ(h_.LastSpeech(), U8(u8"氏名の　文字入力 "));
  h_.ClearSpeech();
  // Tab follows the order in which the constructor made the controls.
  h_.Key(vk::Tab);  // to the memo
  h_.Key(vk::Tab);  // to the button
  EXPECT_TRUE(h_.Speech().empty());  // nothing before the timer
  h_.RunTimers();
  EXPECT_EQ(h_.Transcript(), U8(u8"保存の　確認"));  // only the last of the burst
  h_.ClearSpeech();
  h_.Key(vk::Tab);
  h_.RunTimers();
  EXPECT_EQ(h_.Transcript(), U8(u8"担当の　選択 "));
}

TEST_F(EchoWindow, EditEchoesCaretMovesTypingAndDeletion) {
  Focus(f_->edit);
  h_.Type(u8"あいう");
  // The transcript joins utterances with a bar, here one for each key typed.
  EXPECT_EQ(h_.Transcript(), U8(u8"あ|い|う"));
  h_.ClearSpeech();
  h_.Key(vk::Right);  // at the end already
  EXPECT_EQ(h_.Transcript(), U8(u8"行末 "));
  h_.ClearSpeech();
  // Home speaks as well, so its words are cleared before the moves under test.
  h_.Key(vk::Home);
  h_.ClearSpeech();
  h_.Key(vk::Right);
  h_.Key(vk::Left);  // back to the start
  EXPECT_EQ(h_.Transcript(), U8(u8"い|行頭 |あ"));
  h_.ClearSpeech();
  h_.Key(vk::Right);
  h_.Key(vk::Back);  // あ deleted, the caret at the start: the character after it
  EXPECT_EQ(f_->edit->Text(), "いう"_sj);
  h_.Key(vk::End);
  h_.ClearSpeech();
  h_.Key(vk::Back);  // at the end: the last character left
  EXPECT_EQ(h_.Transcript(), U8(u8"い"));
  EXPECT_EQ(f_->edit->Text(), "い"_sj);
}

TEST_F(EchoWindow, SelectionGrowthAndShrink) {
  Focus(f_->edit);
  f_->edit->SetText("あいうえ"_sj);
  // Byte 6 lies after う, with え still to the right of the caret.
  f_->edit->SetSelStart(6);
  h_.Key(vk::Left, ssShift);  // selects う
  h_.Key(vk::Left, ssShift);  // grows: いう, speaks い
  EXPECT_EQ(h_.Transcript(), U8(u8"う|い"));
  h_.ClearSpeech();
  h_.Key(vk::Right, ssShift);  // shrinks to う: its first character
  EXPECT_EQ(h_.Transcript(), U8(u8"う"));
  h_.ClearSpeech();
  f_->edit->SetSelStart(0);
  h_.Key(vk::Right, ssShift);
  h_.Key(vk::Right, ssShift);  // grows to the right: あい, speaks い
  h_.Key(vk::Shift);           // Shift released alone: the whole selection
  EXPECT_EQ(h_.Transcript(), U8(u8"あ|い|あい"));
}

TEST_F(EchoWindow, NothingWhileAPreeditIsOpen) {
  Focus(f_->edit);
  h_.ImePreedit(u8"か");
  h_.Type(u8"a");
  h_.Key(vk::Left);
  EXPECT_TRUE(h_.Speech().empty());
  EXPECT_TRUE(KeyEchoOff);
  h_.ImeCommit(u8"課");
  EXPECT_FALSE(KeyEchoOff);
  // The same key that was silent during the preedit speaks again after the commit.
  h_.Key(vk::Left);
  EXPECT_EQ(h_.Transcript(), U8(u8"行頭 |課"));
}

TEST_F(EchoWindow, PasswordCharactersNeverReachTheVoice) {
  Focus(f_->password);
  h_.Type(u8"s3cret");
  h_.Key(vk::Left);
  h_.Key(vk::Back);
  h_.Key(vk::Home);
  h_.Key(vk::Right, ssShift);
  h_.Key(vk::Shift);
  // The text proves that the keys did reach the field: Left put the caret before t and Backspace
  // removed the e. The silence is therefore not due to lost keys.
  EXPECT_EQ(f_->password->Text(), "s3crt");
  EXPECT_TRUE(h_.Speech().empty()) << h_.Transcript();
  // The remembered selection must stay empty too, as it would otherwise hold password characters
  // in a global.
  EXPECT_EQ(PrevSelText, "");
}

TEST_F(EchoWindow, MemoEchoesLinesAtTheirStart) {
  Focus(f_->memo);
  f_->memo->SetText("一行目\r\n二行目です"_sj);
  f_->memo->SetSelStart(0);
  // The caret lands at column 0 of the second line, so the start word and the whole line come as
  // one utterance.
  h_.Key(vk::Down);
  EXPECT_EQ(h_.Transcript(), U8(u8"行頭 二行目です"));
  h_.ClearSpeech();
  h_.Key(vk::End);
  h_.ClearSpeech();
  h_.Key(vk::Right);  // the end of the last line
  EXPECT_EQ(h_.Transcript(), U8(u8"行末 "));
  h_.ClearSpeech();
  // Typing in a memo speaks the character before the caret, as in an edit.
  h_.Type(u8"!");
  EXPECT_EQ(h_.Transcript(), U8(u8"!"));
}

TEST_F(EchoWindow, SilentWithoutAVoice) {
  Focus(f_->edit);
  {
    // Replaces the harness's voice only after the focus has settled, so the typing and the direct
    // calls below are what meet the silent one.
    SpeechUseBackend(MakeSilentSpeech());
    EXPECT_FALSE(VoiceAvailable());
    h_.Type(u8"a");  // key echo is off, and nothing fails
    Yomiage("x");
    YomiStop();
  }
  EXPECT_EQ(f_->edit->Text(), "a");
}

}  // namespace
}  // namespace kiri
