/*
 * Runs a one-line input dialog whose behaviour follows from a mode word taken from SetiRec when
 * the window is built. InputModeLayoutOf turns that word into a layout, the constructor builds the
 * controls from it and picks up HikisuStr, and EnterKey later branches on the same word to convert
 * or check the entry. Results travel back through the globals SetiRec and HikisuStr, so the opener
 * must set them before construction and read them after closing. Every accepted entry goes through
 * Confirm; any other way of closing makes FormClose report a cancelled dialog.
 */
#include "app/foundation/InputPF.h"

#include <QString>
#include <exception>

#include "app/foundation/AccessSettingsStore.h"
#include "app/foundation/DateHelpers.h"
#include "app/foundation/DisplaySettings.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri {
namespace {

// Trims single-byte blanks and control characters only; a full-width blank has bytes above 0x20
// and stays.
std::string TrimBlanks(std::string_view s) {
  // Control characters and half-width blanks are single bytes and never second bytes.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return std::string(s.substr(b, e - b));
}

// ok separates a typed 0 from text that is no number, since both return 0.
int NumberOrZero(std::string_view text, bool& ok) {
  ok = true;
  try {
    return NumStrToInt(text);
  } catch (const std::exception&) {
    ok = false;
    return 0;
  }
}

}  // namespace

InputModeLayout InputModeLayoutOf(std::string_view mode, std::string_view appTitle, bool sinki) {
  InputModeLayout l;
  const std::string m(mode);
  // The mode word doubles as the label unless a branch replaces it; fields a branch leaves alone
  // keep the struct's defaults, such as maxBytes 0 for the password modes.
  l.label = m;
  if (m == "項目名"_sj || m == "フォーム名"_sj) {
    l.caption = "訂正 "_sj + m;
    l.editWidth = 300;
    l.ime = TImeMode::imOpen;
    l.maxBytes = 12;
  } else if (m == "フリガナ"_sj || m == "選択名"_sj) {
    l.caption = (sinki ? "新規 "_sj : "訂正 "_sj) + m;
    l.editWidth = 700;
    l.ime = TImeMode::imOpen;
    l.maxBytes = 30;
  } else if (m == "備考"_sj) {
    l.caption = "訂正 "_sj + m;
    l.editWidth = 700;
    l.ime = TImeMode::imOpen;
    l.maxBytes = 30;
  } else if (m == "金額"_sj) {
    l.caption = (sinki ? "追加 "_sj : "訂正 "_sj) + m;
    l.editWidth = 700;
    l.ime = TImeMode::imDisable;
    l.maxBytes = 30;
    l.amountKeys = true;
  } else if (m == "日にち指定ジャンプ"_sj || m == "年月日指定ジャンプ"_sj) {
    l.caption = m;
    l.editWidth = 200;
    // The day jump receives its base date in HikisuStr, which must not show up as typed text.
    l.takeInitial = false;
  } else if (m == "password" || m == "passwordset") {
    l.caption = "パスワード - "_sj + std::string(appTitle);
    l.label = "パスワード"_sj;
    l.editWidth = 180;
    l.password = true;
  } else if (m == "zeltpassword") {
    l.caption = "ゼルト２パスワード - "_sj + std::string(appTitle);
    l.label = "パスワード"_sj;
    l.editWidth = 180;
    l.password = true;
    l.takeInitial = false;
    l.keepHikisu = true;
  } else {
    // An unknown mode word: a plain edit that returns what was typed.
    l.caption = m;
    l.editWidth = 300;
  }
  return l;
}

// Nine full-width characters take 18 bytes, so a 16-byte mode returns the first eight.
std::string InputResultText(std::string_view mode, std::string_view entry) {
  if (mode == "項目名"_sj || mode == "フォーム名"_sj) return MbByteCut(entry, 16);
  if (mode == "フリガナ"_sj || mode == "選択名"_sj) return MbByteCut(entry, 30);
  return std::string(entry);
}

int InputPasswordMatch(std::string_view entry) {
  const std::string typed = TrimBlanks(entry);
  // Stops here so that blank input is never compared with a stored password that is itself empty.
  if (typed.empty()) return 0;
  // The stored values are hashes, or older clear values that still match as they stand.
  if (StoredPasswordMatches(typed, SetiRec.StartPassword)) return 99;
  // Slots are numbered from 1 and the lowest match wins when two slots share a password; the slot
  // number becomes SetiRec.PassNo.
  for (int i = 1; i <= 4; ++i)
    if (StoredPasswordMatches(typed, PassList[i].Password)) return i;
  return 0;
}

int InputJumpDate(std::string_view mode, std::string_view entry, int baseDate) {
  if (mode == "日にち指定ジャンプ"_sj) {
    bool ok = false;
    const int days = NumberOrZero(entry, ok);
    // A typed 0 is valid and gives the base date itself; 10 typed on base 20240125 gives 20240204.
    // Text that is no number, or a base that is no calendar date, gives 0, which EnterKey reports
    // as an error.
    if (!ok || !IsCalendarHizuke(baseDate)) return 0;
    return HizukeIncDay(baseDate, days);
  }
  return HizukeHenkan(entry);
}

TInputF::TInputF(QWidget* owner) : TForm(owner) {
  SetName("InputF");
  mode_ = SetiRec.ModeStr;
  layout_ = InputModeLayoutOf(mode_, SetiRec.AppTitle, SetiRec.SinkiFlag);
  // Results are cleared before the window shows, so values left by an earlier dialog cannot pass
  // for this one's.
  SetiRec.KekkaFlag = false;
  SetiRec.PassNo = 0;
  SetiRec.SentakuNo = 0;

  Label1 = new TLabel(this, layout_.label);
  Label1->SetName("Label1");
  Label1->AutoSize();
  Label1->SetLeft(20);
  Label1->SetTop(23);
  Edit1 = new TEdit(this);
  Edit1->SetName("Edit1");
  // The edit starts 10 pixels right of the label, so the label must already have its text and
  // automatic size; the client size below is in turn derived from the edit.
  Edit1->SetBounds(Label1->Left() + Label1->Width() + 10, 20, layout_.editWidth, Edit1->sizeHint().height());
  Edit1->SetMaxLength(layout_.maxBytes);
  Edit1->SetImeMode(layout_.ime);
  Edit1->SetPasswordChar(layout_.password);
  if (layout_.amountKeys) Edit1->SetAllowedChars(QStringLiteral("0123456789-"));
  SetCaption(layout_.caption);
  SetClientSize(Edit1->Left() + Edit1->Width() + 30, Edit1->Top() + Edit1->Height() + 20);
  ApplyDisplaySettings(*this);

  // The base date and the initial text must both be taken before HikisuStr is cleared below.
  if (mode_ == "日にち指定ジャンプ"_sj) {
    bool ok = false;
    baseDate_ = NumberOrZero(HikisuStr, ok);
  }
  if (layout_.takeInitial) Edit1->SetText(HikisuStr);
  // Tells "passwordset" later whether an empty entry means removing an existing password.
  openedWithPassword_ = !Edit1->Text().empty();
  if (!layout_.keepHikisu) HikisuStr.clear();

  Edit1->OnEnter = [this] { Edit1Enter(); };
  Edit1->OnKeyUp = [this](int& key, TShiftState) {
    if (!layout_.password) EditKeyYomi(*Edit1, key);
  };
}

void TInputF::FormActivate() {
  Edit1->SetFocus();
  std::string text = layout_.caption + RoleWord(TRole::Edit);
  if (!layout_.password) text += Edit1->Text();
  Announce(text);
}

void TInputF::Edit1Enter() {
  std::string text = layout_.label + RoleWord(TRole::Edit, true);
  if (!layout_.password) text += Edit1->Text();
  Announce(text);
}

// KeyEchoOff is global, so FormClose switches it back in case the dialog closes in the middle of a
// composition.
void TInputF::ImeComposition(bool composing) { KeyEchoOff = composing; }

void TInputF::FormKeyDown(int& key, TShiftState shift) {
  if (key == vk::Left || key == vk::Up || key == vk::Right || key == vk::Down) {
    // Password edits keep no selection for the key echo.
    if (!layout_.password) RememberSelection(ActiveControl(), key);
    // The key is left as it is, so the edit still moves its caret.
    return;
  }
  // Each handled shortcut sets key to 0 so that the edit does not carry it out a second time.
  if (shift == ssCtrl) {
    switch (key) {
      case 'A': Edit1->SelectAll(); Announce("全て選択"_sj); key = 0; return;
      case 'C': Edit1->CopyToClipboard(); Announce("コピー"_sj); key = 0; return;
      case 'V': Edit1->PasteFromClipboard(); Announce("貼り付け"_sj); key = 0; return;
      case 'X': Edit1->CutToClipboard(); Announce("切り取り"_sj); key = 0; return;
      default: return;
    }
  }
  if (key == vk::Return) {
    key = 0;
    EnterKey();
  } else if (key == vk::Escape) {
    key = 0;
    Close();
  }
}

void TInputF::Confirm() {
  // Must be set before Close, because FormClose wipes the result of an unconfirmed dialog.
  confirmed_ = true;
  SetiRec.KekkaFlag = true;
  Close();
}

void TInputF::EnterKey() {
  const std::string entry = Edit1->Text();
  if (mode_ == "項目名"_sj || mode_ == "フォーム名"_sj || mode_ == "フリガナ"_sj || mode_ == "選択名"_sj) {
    HikisuStr = InputResultText(mode_, entry);
    SetiRec.SentakuNo = 1;
    Confirm();
  } else if (mode_ == "日にち指定ジャンプ"_sj || mode_ == "年月日指定ジャンプ"_sj) {
    // An empty entry or a failed date leaves the dialog open for another try.
    if (entry.empty()) return;
    const int date = InputJumpDate(mode_, entry, baseDate_);
    if (date == 0) {
      MessageBox("日付入力エラー"_sj, "日付確認"_sj, TMsgButtons::OK);
      return;
    }
    HikisuStr = std::to_string(date);
    Confirm();
  } else if (mode_ == "password") {
    PasswordCheck();
  } else if (mode_ == "passwordset") {
    // Emptying an edit that opened with a password needs a Yes; if it opened empty, an empty entry
    // is simply confirmed.
    if (openedWithPassword_ && entry.empty()) {
      if (MessageBox("ﾊﾟｽﾜｰﾄﾞを解除しますか"_sj, CaptionKakunin(), TMsgButtons::YesNo) != IDYES) return;
      HikisuStr.clear();
      Confirm();
      return;
    }
    HikisuStr = entry;
    Confirm();
  } else if (mode_ == "zeltpassword") {
    if (entry != HikisuStr2) {
      MessageBox("パスワードが違います"_sj, CaptionKakunin(), TMsgButtons::OK);
      Edit1->SetText("");
      return;
    }
    Confirm();
  } else {
    // Remarks, amounts and unknown mode words end here and return the text as typed.
    HikisuStr = entry;
    Confirm();
  }
}

void TInputF::PasswordCheck() {
  const std::string entry = Edit1->Text();
  if (entry.empty()) return;
  // Empty entries have already returned, so only real attempts count. The third mismatch closes
  // the dialog unconfirmed, with PassNo still 0 from the constructor.
  ++tries_;
  const int no = InputPasswordMatch(entry);
  if (no != 0) {
    SetiRec.PassNo = no;
    SetiRec.SentakuNo = 1;
    Confirm();
    return;
  }
  MessageBox("パスワードが違います"_sj, CaptionKakunin(), TMsgButtons::OK);
  Edit1->SetText("");
  if (tries_ >= 3) Close();
}

void TInputF::FormClose() {
  if (!confirmed_) {
    SetiRec.SentakuNo = 0;
    SetiRec.KekkaFlag = false;
  }
  KeyEchoOff = false;
}

}  // namespace kiri
