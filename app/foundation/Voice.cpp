#include "app/foundation/Voice.h"

#include "app/foundation/DateHelpers.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Controls.h"
#include "platform/ui/KeyCodes.h"
#include "platform/voice/Speech.h"

namespace kiri {

bool KeyEchoOff = false;
std::string PrevSelText;

void VoiceInit() { CurrentSpeech(); }
bool VoiceAvailable() { return SpeechCanSpeak(); }

void SoundStop() { SpeechStop(); }

void SoundYomi(std::string_view text) {
  SoundStop();
  SpeechSpeak(text);
}

void Yomiage(std::string_view text) { SoundYomi(text); }

void YomiStop() { SoundStop(); }

void ListBoxYomi(const TListBox*, int, std::string_view text) { SoundYomi(text); }

namespace {

// The whole character that starts at byte i of s ("" at or after the end).
std::string CharAt(std::string_view s, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= s.size()) return std::string();
  return std::string(s.substr(static_cast<std::size_t>(i), CharLenAt(s, static_cast<std::size_t>(i))));
}

// The whole character that ends at byte i of s ("" at the start).
std::string CharBefore(std::string_view s, int i) {
  std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(std::max(i, 0)), s.size());
  std::size_t start = 0, last = std::string::npos;
  while (start < end) {
    last = start;
    start = NextCharPos(s, start);
  }
  if (last == std::string::npos) return std::string();
  return std::string(s.substr(last, start - last));
}

std::string FirstChar(std::string_view s) { return CharAt(s, 0); }
std::string LastChar(std::string_view s) { return CharBefore(s, static_cast<int>(s.size())); }

// Selection keys: which end of the selection is new.
bool SelectionEcho(const EchoInput& in, int key, std::vector<Utterance>& out) {
  if (in.selText.empty()) return false;
  const std::string& sel = in.selText;
  const bool grew = in.prevSelText.size() < sel.size();
  const bool shrank = sel.size() < in.prevSelText.size();
  switch (key) {
    case vk::Left:
    case vk::Up:
      out.push_back({grew ? FirstChar(sel) : LastChar(sel), true});
      break;
    case vk::Right:
    case vk::Down:
      out.push_back({shrank ? FirstChar(sel) : LastChar(sel), true});
      break;
    case vk::Shift:
      out.push_back({sel, false});
      break;
    default:
      break;
  }
  return true;
}

void Add(std::vector<Utterance>& out, std::string text, bool oneChar) {
  if (!text.empty()) out.push_back({std::move(text), oneChar});
}

bool IsArrow(int key) { return key == vk::Left || key == vk::Right || key == vk::Up || key == vk::Down; }

void Speak(const std::vector<Utterance>& out) {
  for (const Utterance& u : out) {
    if (u.oneChar)
      SpeechSpeakChar(u.text);
    else
      SpeechSpeak(u.text);
  }
}

}  // namespace

std::vector<Utterance> EditEcho(const EchoInput& in, int key) {
  std::vector<Utterance> out;
  if (SelectionEcho(in, key, out)) return out;
  const std::string& t = in.text;
  const int c = in.caret;
  const int len = static_cast<int>(t.size());
  if (key == vk::Back || key == vk::Delete) {
    Add(out, c < len ? CharAt(t, c) : LastChar(t), false);
  } else if (key == vk::Tab || key == vk::Return || key == vk::F3) {
    // Speech stops only.
  } else if (IsArrow(key)) {
    std::string prefix;
    if (c == 0 && key == vk::Left) prefix = "行頭 "_sj;
    if (c == len && key == vk::Right) prefix = "行末 "_sj;
    const std::string ch = CharAt(t, c);
    if (key == vk::Left || key == vk::Right) {
      Add(out, prefix, false);
      Add(out, ch, true);
    } else {
      Add(out, prefix + ch, false);
    }
  } else {
    Add(out, CharBefore(t, c), false);
  }
  return out;
}

std::vector<Utterance> MemoEcho(const EchoInput& in, int key) {
  std::vector<Utterance> out;
  if (SelectionEcho(in, key, out)) return out;
  const std::string& line = in.text;
  const int p = in.caret;
  const int len = static_cast<int>(line.size());
  if (key == vk::Back || key == vk::Delete) {
    Add(out, p < len ? CharAt(line, p) : LastChar(line), false);
  } else if (key == vk::Tab || key == vk::F3) {
    // Speech stops only.
  } else if (IsArrow(key)) {
    std::string prefix;
    if (p == 0)
      prefix = "行頭 "_sj;
    else if (p == len)
      prefix = "行末 "_sj;
    if (key == vk::Up || key == vk::Down) {
      Add(out, prefix + line.substr(static_cast<std::size_t>(std::min(p, len))), false);
    } else {
      Add(out, prefix, false);
      Add(out, CharAt(line, p), true);
    }
  } else {
    Add(out, CharBefore(line, p), false);
  }
  return out;
}

void EditKeyYomi(const TEdit& edit, int key) {
  if (!SpeechCanSpeak() || KeyEchoOff || edit.Composing() || edit.IsPassword()) return;
  try {
    SoundStop();
    EchoInput in;
    in.text = edit.Text();
    in.caret = edit.hasSelectedText() ? 0 : edit.SelStart();
    in.selText = edit.SelText();
    in.prevSelText = PrevSelText;
    Speak(EditEcho(in, key));
  } catch (...) {
    // Key echo never disturbs the window.
  }
}

void MemoKeyYomi(const TMemo& memo, int key) {
  if (!SpeechCanSpeak() || KeyEchoOff || memo.Composing()) return;
  try {
    SoundStop();
    EchoInput in;
    const int caret = memo.SelStart();
    const int line = memo.LineFromChar(caret);
    in.text = memo.Line(line);
    in.caret = caret - memo.LineIndex(line);
    in.selText = memo.SelText();
    in.prevSelText = PrevSelText;
    Speak(MemoEcho(in, key));
  } catch (...) {
  }
}

void RememberSelection(QWidget* focused, int key) {
  if (!IsArrow(key)) return;
  if (auto* e = dynamic_cast<TEdit*>(focused))
    PrevSelText = e->IsPassword() ? std::string() : e->SelText();
  else if (auto* m = dynamic_cast<TMemo*>(focused))
    PrevSelText = m->SelText();
}

std::string CellYomiStr(std::string_view column, std::string_view label, std::string_view value) {
  const std::string head = std::string(label) + " ";
  if (column == "no") return std::string(value);
  if (column == "timeline") return head + HizukeStr(SepDateToHizuke(value), "年月日"_sj);
  if (column == "time1" || column == "time2") return head + JikanStr(value);
  return head + std::string(value);
}

std::string RoleWord(TRole role, bool narrowBlank) {
  const std::string blank = narrowBlank ? " " : "　"_sj;
  switch (role) {
    case TRole::Edit: return "の"_sj + blank + "文字入力 "_sj;
    case TRole::Button: return "の"_sj + blank + "確認"_sj;
    case TRole::Choice: return "の"_sj + blank + "選択 "_sj;
    case TRole::Toggle: return "の"_sj + blank + "切替 "_sj;
    case TRole::CheckList: return "の"_sj + blank + "チェックリスト "_sj;
  }
  return std::string();
}

TRole RoleOf(const QWidget* control) {
  if (dynamic_cast<const TButton*>(control)) return TRole::Button;
  if (dynamic_cast<const TComboBox*>(control) || dynamic_cast<const TListBox*>(control)) return TRole::Choice;
  if (dynamic_cast<const TCheckBox*>(control)) return TRole::Toggle;
  return TRole::Edit;
}

std::string FocusAnnouncement(const QWidget* control, std::string_view label) {
  return std::string(label) + RoleWord(RoleOf(control));
}

const std::string& EdgeTop() { return "ｳｴﾊｼ "_sj; }
const std::string& EdgeBottom() { return "ｼﾀﾊｼ "_sj; }
const std::string& EdgeLeft() { return "ﾋﾀﾞﾘﾊｼ "_sj; }
const std::string& EdgeRight() { return "ﾐｷﾞﾊｼ "_sj; }

}  // namespace kiri
