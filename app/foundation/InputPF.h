#pragma once
// The one-line input dialog TInputF: a label and an edit, opened modally to take a
// name, a remark, an amount, a date to jump to or a password. The opener chooses
// the behaviour with SetiRec.ModeStr and passes the initial text in HikisuStr
// (HikisuStr2: the expected password of "zeltpassword"; SetiRec.SinkiFlag: new
// rather than correction). Results: SetiRec.KekkaFlag (confirmed), HikisuStr (the
// entry, or the date as yyyymmdd digits), SetiRec.SentakuNo, SetiRec.PassNo.
//
// Password modes never speak what is typed: no key echo, and announcements leave
// the edit's text out.

#include <string>
#include <string_view>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri {

// What a mode word makes of the dialog.
struct InputModeLayout {
  std::string caption;
  std::string label;
  int editWidth = 0;
  TImeMode ime = TImeMode::imClose;
  int maxBytes = 0;          // 0: no limit
  bool password = false;     // shown as "*", never spoken
  bool takeInitial = true;   // the edit starts with HikisuStr (else empty)
  bool keepHikisu = false;   // HikisuStr is left as the opener set it
  bool amountKeys = false;   // only "0123456789-" and Backspace
};
InputModeLayout InputModeLayoutOf(std::string_view mode, std::string_view appTitle, bool sinki);

// The text returned by the name modes ("項目名", "フォーム名": 16 bytes; "フリガナ",
// "選択名": 30 bytes), cut before a character rather than inside one; other modes
// return the entry unchanged.
std::string InputResultText(std::string_view mode, std::string_view entry);

// The password entry the typed text matches: 99 the start-up password
// (SetiRec.StartPassword, compared first), 1 to 4 the first of PassList's first four
// entries with that password, 0 none. Surrounding blanks are ignored; a text of
// blanks and empty passwords never match.
int InputPasswordMatch(std::string_view entry);

// The date of a jump mode: "日にち指定ジャンプ" the base date moved by the number
// typed, "年月日指定ジャンプ" the date typed; 0 when it gives no date.
int InputJumpDate(std::string_view mode, std::string_view entry, int baseDate);

class TInputF : public TForm {
  Q_OBJECT

 public:
  explicit TInputF(QWidget* owner = nullptr);

  TLabel* Label1;
  TEdit* Edit1;

 protected:
  void FormKeyDown(int& key, TShiftState shift) override;
  void FormActivate() override;
  void FormClose() override;
  void ImeComposition(bool composing) override;

 private:
  void Edit1Enter();
  void EnterKey();
  void Confirm();
  void PasswordCheck();
  std::string mode_;
  InputModeLayout layout_;
  bool confirmed_ = false;
  int tries_ = 0;
  int baseDate_ = 0;
  bool openedWithPassword_ = false;
};

}  // namespace kiri
