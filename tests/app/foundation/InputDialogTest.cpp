/*
 * Drives the text entry dialog through its modes and checks what it hands back. Mode, initial text
 * and flags go in through global program state, and the answer returns the same way: KekkaFlag
 * tells whether the entry was confirmed, HikisuStr carries the text, PassNo and SentakuNo carry
 * numbers. The dialog tests fill these slots through Open, send keys through the window harness,
 * then read the slots, the speech and the message boxes. Others call the layout, cutting, matching
 * and date functions directly. The slots outlive a window, so the fixture resets them before and
 * after a test.
 */
#include "app/foundation/InputPF.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/foundation/ProgramState.h"
#include "platform/text/Cp932.h"
#include "support/WindowHarness.h"

namespace kiri {
namespace {

using test::U8;
using test::WindowHarness;

// Program strings are CP932, where the kana and kanji used here take two bytes instead of the
// three of UTF-8. The byte limits below count CP932 bytes.
std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }

class InputDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ProgramStateReset();
    SetiRec.AppTitle = Sj(u8"きりわのカルテ");
  }
  void TearDown() override { ProgramStateReset(); }

  // Opens the dialog for a mode with the opener's slots set as given.
  TInputF* Open(std::u8string_view mode, std::u8string_view hikisu = u8"") {
    SetiRec.ModeStr = Sj(mode);
    HikisuStr = Sj(hikisu);
    // These stale results give the checks their force: a dialog that did not clear them would
    // still show true, 7 and 5 after Escape.
    SetiRec.KekkaFlag = true;  // left over from an earlier window
    SetiRec.SentakuNo = 7;
    SetiRec.PassNo = 5;
    auto* f = h.Show(new TInputF());
    h.RunTimers();
    return f;
  }

  WindowHarness h;
};

// The sinki flag does not reach every caption: 金額 changes from 訂正 to 追加, while フォーム名 and 備考 keep
// 訂正 even with the flag set.
TEST_F(InputDialog, ModeLayouts) {
  const std::string app = Sj(u8"きりわのカルテ");
  struct Case {
    const char8_t* mode;
    bool sinki;
    const char8_t* caption;
    const char8_t* label;
    int width, maxBytes;
    bool password;
  } cases[] = {
      {u8"項目名", false, u8"訂正 項目名", u8"項目名", 300, 12, false},
      {u8"フォーム名", true, u8"訂正 フォーム名", u8"フォーム名", 300, 12, false},
      {u8"フリガナ", true, u8"新規 フリガナ", u8"フリガナ", 700, 30, false},
      {u8"選択名", false, u8"訂正 選択名", u8"選択名", 700, 30, false},
      {u8"備考", true, u8"訂正 備考", u8"備考", 700, 30, false},
      {u8"金額", true, u8"追加 金額", u8"金額", 700, 30, false},
      {u8"金額", false, u8"訂正 金額", u8"金額", 700, 30, false},
      {u8"日にち指定ジャンプ", false, u8"日にち指定ジャンプ", u8"日にち指定ジャンプ", 200, 0, false},
      {u8"password", false, u8"パスワード - きりわのカルテ", u8"パスワード", 180, 0, true},
      {u8"passwordset", false, u8"パスワード - きりわのカルテ", u8"パスワード", 180, 0, true},
      {u8"zeltpassword", false, u8"ゼルト２パスワード - きりわのカルテ", u8"パスワード", 180, 0, true},
  };
  for (const Case& c : cases) {
    const InputModeLayout l = InputModeLayoutOf(Sj(c.mode), app, c.sinki);
    const std::string what = U8(c.mode);
    EXPECT_EQ(Cp932ToUtf8(l.caption), U8(c.caption)) << what;
    EXPECT_EQ(Cp932ToUtf8(l.label), U8(c.label)) << what;
    EXPECT_EQ(l.editWidth, c.width) << what;
    EXPECT_EQ(l.maxBytes, c.maxBytes) << what;
    EXPECT_EQ(l.password, c.password) << what;
  }
}

TEST_F(InputDialog, NameCutsKeepCharactersWhole) {
  // 1 + 8 * 2 = 17 bytes: the eighth two-byte character would end at byte 17.
  const std::string text = Sj(u8"aあいうえおかきく");
  EXPECT_EQ(InputResultText(Sj(u8"項目名"), text), Sj(u8"aあいうえおかき"));
  // Eight two-byte characters make exactly 16 bytes and pass uncut, so the bound is inclusive. It
  // is wider than the 12 bytes this mode lets the user type.
  EXPECT_EQ(InputResultText(Sj(u8"フォーム名"), Sj(u8"あいうえおかきく")), Sj(u8"あいうえおかきく"));
  const std::string longer = Sj(u8"aアイウエオカキクケコサシスセソタ");  // 31 bytes
  // With 30 bytes allowed, the fifteenth kana would end at byte 31, so the cut falls back to 1 +
  // 14 * 2 = 29 bytes.
  EXPECT_EQ(InputResultText(Sj(u8"フリガナ"), longer), Sj(u8"aアイウエオカキクケコサシスセ"));
  EXPECT_EQ(InputResultText(Sj(u8"備考"), longer), longer);
}

TEST_F(InputDialog, NameModeTakesTheInitialTextAndConfirms) {
  QPointer<TInputF> f = Open(u8"項目名", u8"氏名");
  EXPECT_TRUE(HikisuStr.empty()) << "the initial text is taken out of the slot";
  EXPECT_EQ(SetiRec.KekkaFlag, false);
  EXPECT_EQ(SetiRec.SentakuNo, 0);
  EXPECT_EQ(SetiRec.PassNo, 0);
  EXPECT_EQ(h.LastSpeech(), U8(u8"訂正 項目名の　文字入力 氏名"));
  EXPECT_EQ(f->Label1->Left(), 20);
  EXPECT_EQ(f->Edit1->Left(), f->Label1->Left() + f->Label1->Width() + 10);

  h.ClearSpeech();
  h.Type(u8"かな");
  EXPECT_EQ(h.Transcript(), U8(u8"か|な")) << "typing is echoed";
  h.Type(u8"漢字です");  // 8 + 8 bytes: the limit of 12 stops after "漢字"
  EXPECT_EQ(Cp932ToUtf8(f->Edit1->Text()), U8(u8"氏名かな漢字"));

  h.Key('A', ssCtrl);
  h.RunTimers();
  EXPECT_EQ(h.LastSpeech(), U8(u8"全て選択"));

  h.Key(vk::End);
  h.Key(vk::Return);
  EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(SetiRec.SentakuNo, 1);
  EXPECT_EQ(Cp932ToUtf8(HikisuStr), U8(u8"氏名かな漢字"));
}

TEST_F(InputDialog, NoKeyEchoWhileTheInputMethodComposes) {
  QPointer<TInputF> f = Open(u8"備考", u8"あ");
  h.ClearSpeech();
  h.ImePreedit(u8"か");
  h.Key(vk::Right);  // at the end: "行末 " when echoed
  EXPECT_EQ(h.Transcript(), "") << "composing: no echo";
  h.ImeCommit(u8"かな");
  EXPECT_TRUE(Cp932ToUtf8(f->Edit1->Text()).ends_with(U8(u8"かな")));
  // Left from the end of the text puts the caret before な, and the character at the caret is what
  // gets spoken.
  h.Key(vk::Left);
  EXPECT_EQ(h.Transcript(), U8(u8"な")) << "the echo is back once the composition ends";
}

TEST_F(InputDialog, AmountTakesOnlyDigitsAndMinus) {
  SetiRec.SinkiFlag = true;
  QPointer<TInputF> f = Open(u8"金額");
  EXPECT_EQ(Cp932ToUtf8(f->Caption()), U8(u8"追加 金額"));
  // The letters are dropped while the minus is accepted even in the middle, which leaves 12-3.
  // Backspace then removes the 3, so the nines complete 12-99999.
  h.Type(u8"1a2-b3x");
  EXPECT_EQ(f->Edit1->Text(), "12-3");
  h.Key(vk::Back);
  h.Type(u8"99999");
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "12-99999") << "returned as typed, without a range test";
  EXPECT_EQ(SetiRec.SentakuNo, 0) << "the amount mode returns no position";
}

TEST_F(InputDialog, EscReturnsNothingInEveryMode) {
  const char8_t* modes[] = {u8"項目名", u8"フォーム名", u8"フリガナ", u8"選択名", u8"備考", u8"金額",
                            u8"日にち指定ジャンプ", u8"年月日指定ジャンプ", u8"password", u8"passwordset",
                            u8"zeltpassword"};
  for (const char8_t* mode : modes) {
    // Open sets the stale results again in each round, so no mode profits from the clearing done
    // by the one before.
    QPointer<TInputF> f = Open(mode, u8"20240130");
    h.Type(u8"12");
    h.Key(vk::Escape);
    const std::string what = U8(mode);
    EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data()))) << what;
    EXPECT_FALSE(SetiRec.KekkaFlag) << what;
    EXPECT_EQ(SetiRec.SentakuNo, 0) << what;
    if (U8(mode) == "zeltpassword")
      EXPECT_EQ(HikisuStr, "20240130") << "the second program's password mode leaves the slot as set";
    else
      EXPECT_EQ(HikisuStr, "") << what;
  }
}

TEST_F(InputDialog, ThreeWrongStartPasswordsCloseWithoutSpeakingThem) {
  SetiRec.StartPassword = "5739";
  PassList[1].Password = "8642";
  QPointer<TInputF> f = Open(u8"password");
  EXPECT_TRUE(f->Edit1->IsPassword());
  const char8_t* tries[] = {u8"5738", u8"8641", u8"0000"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data()))) << "try " << i + 1;
    h.Type(tries[i]);
    h.Key(vk::Left);
    h.Key(vk::Right);
    // Backspace takes off the last digit and tries[i] + 3 points at just that digit, so 573
    // becomes 5738 again before Return.
    h.Key(vk::Back);
    h.Type(tries[i] + 3);  // the last digit again: the arrows and Backspace are echoed elsewhere
    h.RunTimers();
    h.Key(vk::Return);
    h.RunTimers();
    // The third wrong try closes the form. A QPointer turns null once its object is deleted, so
    // the field is read only while the pointer is set.
    if (f) {
      EXPECT_EQ(f->Edit1->Text(), "") << "a wrong password is cleared";
    }
  }
  EXPECT_FALSE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_EQ(SetiRec.PassNo, 0);
  EXPECT_FALSE(SetiRec.KekkaFlag);
  ASSERT_EQ(h.Messages().size(), 3u);
  for (const auto& m : h.Messages()) {
    EXPECT_EQ(Cp932ToUtf8(m.text), U8(u8"パスワードが違います"));
    EXPECT_EQ(Cp932ToUtf8(m.caption), U8(u8"確認"));
  }
  const std::string said = h.Transcript();
  EXPECT_NE(said, "") << "the dialog does speak its caption";
  // All ten digits are searched for, so a caption or message spoken in this mode must not contain
  // an ASCII digit either.
  for (char digit = '0'; digit <= '9'; ++digit)
    EXPECT_EQ(said.find(digit), std::string::npos) << "digit " << digit << " spoken: " << said;
}

// The result is 99 for the start-up password, otherwise the index of the user entry, and 0 for no
// match. Blanks around the entry are ignored, but case counts. A blank entry gives 0 although
// PassList[1] is empty too; a plain comparison would let it in as user 1.
TEST_F(InputDialog, PasswordMatching) {
  SetiRec.StartPassword = "master";
  PassList[1].Password = "";
  PassList[2].Password = "master";  // shadowed by the start-up password
  PassList[3].Password = "user3";
  PassList[4].Password = "user3";   // the first equal entry wins
  PassList[5].Password = "five";    // only the first four entries are tried
  struct Case {
    const char* entry;
    int no;
  } cases[] = {{"master", 99}, {"  master ", 99}, {"user3", 3}, {"five", 0}, {"", 0}, {"   ", 0}, {"Master", 0}};
  for (const Case& c : cases) EXPECT_EQ(InputPasswordMatch(c.entry), c.no) << "'" << c.entry << "'";

  SetiRec.StartPassword.clear();
  EXPECT_EQ(InputPasswordMatch("master"), 2) << "without a start-up password the user entry answers";
  EXPECT_EQ(InputPasswordMatch(""), 0) << "an empty start-up password is no password";
}

TEST_F(InputDialog, StartPasswordWinsThroughTheKeys) {
  SetiRec.StartPassword = "abc";
  PassList[1].Password = "abc";
  Open(u8"password");
  h.Type(u8"abc");
  h.Key(vk::Return);
  EXPECT_EQ(SetiRec.PassNo, 99);
  EXPECT_EQ(SetiRec.SentakuNo, 1);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(h.Transcript().find('a'), std::string::npos);
}

TEST_F(InputDialog, EnterWithAnEmptyPasswordDoesNothing) {
  SetiRec.StartPassword = "abc";
  QPointer<TInputF> f = Open(u8"password");
  // One press more than the three wrong tries that close the dialog, which shows that an empty
  // entry is not counted as a try.
  for (int i = 0; i < 4; ++i) h.Key(vk::Return);
  EXPECT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_TRUE(h.Messages().empty());
}

// The jump counts calendar days: two days after 30 January is 1 February, and 365 days after 29
// February 2024 is 28 February 2025. The result 0 means no date, from a base of 0 or an entry such
// as 1-2 that is not one number.
TEST_F(InputDialog, DayJumps) {
  struct Case {
    int base;
    const char* entry;
    int date;
  } cases[] = {{20240130, "2", 20240201}, {20240130, "-30", 20231231}, {20240229, "365", 20250228},
               {20240130, "0", 20240130}, {0, "1", 0}, {20240130, "1-2", 0}};
  for (const Case& c : cases)
    EXPECT_EQ(InputJumpDate(Sj(u8"日にち指定ジャンプ"), c.entry, c.base), c.date) << c.base << " " << c.entry;

  // Here HikisuStr carries the base date, not an initial text, so it must not show up in the
  // field. The later answer 20231231 proves that it was used.
  QPointer<TInputF> f = Open(u8"日にち指定ジャンプ", u8"20240130");
  EXPECT_EQ(f->Edit1->Text(), "") << "the jump starts empty";
  h.Key(vk::Return);
  EXPECT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data()))) << "an empty entry does nothing";
  h.Type(u8"-30");
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "20231231");
}

TEST_F(InputDialog, DateJumpRefusesWhatIsNoDate) {
  QPointer<TInputF> f = Open(u8"年月日指定ジャンプ");
  h.Type(u8"abc");
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"日付入力エラー"));
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].caption), U8(u8"日付確認"));
  ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_FALSE(SetiRec.KekkaFlag);
  h.Key('A', ssCtrl);
  h.Type(u8"20240229");
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "20240229");
}

// Confirming an emptied field means removing the password, so the dialog asks first. Yes confirms
// with an empty HikisuStr. Escape leaves HikisuStr empty as well, so a caller must look at
// KekkaFlag to tell a release from a cancel.
TEST_F(InputDialog, ReleasingThePasswordAsksFirst) {
  QPointer<TInputF> f = Open(u8"passwordset", u8"old");
  for (int i = 0; i < 3; ++i) h.Key(vk::Back);
  ASSERT_EQ(f->Edit1->Text(), "");
  h.AnswerNext(IDNO);
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"ﾊﾟｽﾜｰﾄﾞを解除しますか"));
  EXPECT_EQ(h.Messages()[0].buttons, TMsgButtons::YesNo);
  ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_EQ(f->Edit1->Text(), "");
  h.AnswerNext(IDYES);
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "");
  EXPECT_EQ(h.Transcript().find("old"), std::string::npos);
}

TEST_F(InputDialog, SettingAPasswordReturnsIt) {
  Open(u8"passwordset");
  h.Type(u8"new1");
  h.Key(vk::Return);
  EXPECT_TRUE(h.Messages().empty()) << "no question without a password to release";
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "new1");
}

TEST_F(InputDialog, SecondProgramPassword) {
  // This mode compares the entry with HikisuStr2. HikisuStr only has to come back unchanged, after
  // a right entry too.
  HikisuStr2 = "zz9";
  QPointer<TInputF> f = Open(u8"zeltpassword", u8"kept");
  h.Type(u8"zz8");
  h.Key(vk::Return);
  ASSERT_EQ(h.Messages().size(), 1u);
  EXPECT_EQ(Cp932ToUtf8(h.Messages()[0].text), U8(u8"パスワードが違います"));
  ASSERT_TRUE(WindowHarness::Alive(QPointer<TForm>(f.data())));
  EXPECT_EQ(f->Edit1->Text(), "");
  h.Type(u8"zz9");
  h.Key(vk::Return);
  EXPECT_TRUE(SetiRec.KekkaFlag);
  EXPECT_EQ(HikisuStr, "kept");
  EXPECT_EQ(h.Transcript().find("zz"), std::string::npos);
}

}  // namespace
}  // namespace kiri
