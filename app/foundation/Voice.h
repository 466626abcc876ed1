#pragma once
// Voice output and key echo. Every window speaks through these calls: what has the
// focus, the current cell, the edges of lists, and each key typed into an edit or
// memo. They all go to the one speech layer (platform/voice); without a speech
// back end they do nothing, and key echo works whenever the layer can speak.
//
// Announcement timing, the convention of every window: a window composes its
// announcement whenever the focus or a cell moves and starts its 50 ms timer; the
// timer stops speech and speaks the announcement (TForm::Announce does this), so
// only the last announcement of a burst is heard.
//
// Password edits are never echoed: no character of a password reaches the speech
// layer.

#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kiri {

class TEdit;
class TMemo;
class TListBox;

// Set while the input method composes text: no key echo.
extern bool KeyEchoOff;
// The selected text of the focused edit just before an arrow key went down,
// stored by each window's key-down handler (RememberSelection).
extern std::string PrevSelText;

// Chooses the speech back end (recording with KIRI_VOICE_LOG, else
// speech-dispatcher, else silence). Never fails and shows nothing.
void VoiceInit();
// True when speech can be heard (the back end is not the silent one).
bool VoiceAvailable();

// Stops what is being spoken and speaks the text.
void Yomiage(std::string_view text);
void YomiStop();
void SoundYomi(std::string_view text);
void SoundStop();
// A list box's item: stop, then speak the text (the list box and key are not used).
void ListBoxYomi(const TListBox* listBox, int key, std::string_view text);

// Key echo of a one-line edit and of a memo, called from the control's key-up.
void EditKeyYomi(const TEdit& edit, int key);
void MemoKeyYomi(const TMemo& memo, int key);
// The window's key-down handler calls this for every key: for arrow keys it keeps
// the selected text of the focused edit or memo in PrevSelText.
void RememberSelection(QWidget* focused, int key);

// The spoken form of a grid cell: "no" the value alone; "timeline" the label, a
// blank and the date; "time1" / "time2" the label, a blank and the time; other
// columns the label, a blank and the value.
std::string CellYomiStr(std::string_view column, std::string_view label, std::string_view value);

// --- What key echo says, computed without a control ---------------------------------

struct Utterance {
  std::string text;   // code page 932
  bool oneChar;       // spoken as a single character
  bool operator==(const Utterance&) const = default;
};

struct EchoInput {
  std::string text;         // the edit's text, or the caret's line of a memo
  int caret = 0;            // bytes before the caret within text
  std::string selText;      // the selection ("" when none)
  std::string prevSelText;  // PrevSelText
};

// The texts key echo speaks after key (nothing for the keys that only stop speech).
std::vector<Utterance> EditEcho(const EchoInput& in, int key);
// The same for a memo: in.text is the caret's line and in.caret the caret's place in it.
std::vector<Utterance> MemoEcho(const EchoInput& in, int key);

// --- Spoken role words ------------------------------------------------------------------

enum class TRole { Edit, Button, Choice, Toggle, CheckList };
// The role after a full-width blank ("の　文字入力 ", "の　確認", "の　選択 ",
// "の　切替 ", "の　チェックリスト "), or after a half-width blank as a few small
// dialogs speak it ("の 文字入力 ", "の 確認", "の 選択 ", ...).
std::string RoleWord(TRole role, bool narrowBlank = false);
// The role of a control: edits and memos Edit, buttons Button, combo and list boxes
// Choice, check boxes Toggle.
TRole RoleOf(const QWidget* control);
// label + the role word of the control (full-width blank).
std::string FocusAnnouncement(const QWidget* control, std::string_view label);

// The edge prefixes of lists and grids.
const std::string& EdgeTop();     // "ｳｴﾊｼ "
const std::string& EdgeBottom();  // "ｼﾀﾊｼ "
const std::string& EdgeLeft();    // "ﾋﾀﾞﾘﾊｼ "
const std::string& EdgeRight();   // "ﾐｷﾞﾊｼ "

}  // namespace kiri
