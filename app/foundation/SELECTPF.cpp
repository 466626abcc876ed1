/*
 * Offers a list in one of several modes and returns the choice through shared program state. The
 * first activation copies the mode word and builds the lines from that state; the keyboard handler
 * then moves, speaks and ticks, and Return hands over to the code that writes the answer. A
 * confirmed answer sets a flag before closing, and the close handler empties HikisuStr when that
 * flag is missing. The free functions hold the list and position arithmetic without touching the
 * window. Positions exchanged with callers count from 1, list box indexes from 0.
 */
#include "app/foundation/SELECTPF.h"

#include <algorithm>
#include <exception>

#include "app/foundation/DisplaySettings.h"
#include "app/foundation/HelpPF.h"
#include "app/foundation/ProgramState.h"
#include "app/foundation/TextHelpers.h"
#include "app/foundation/Voice.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/StringListFile.h"
#include "platform/ui/Dialogs.h"

namespace kiri {

// Fill reads the ids as the initial ticks and EnterKey replaces them; the texts are only written
// here.
std::string ChkListIds;
std::string ChkListStrs;

namespace {

CheckListSource& Source() {
  // Starts as an empty function, which Fill tests for before calling.
  static CheckListSource source;
  return source;
}

// A find that only matches at a character boundary of text.
bool ContainsWhole(std::string_view text, std::string_view part) {
  // Stepping by whole characters matters in a double-byte code page, where the second byte of one
  // character can equal the first byte of another and a plain find could match across the two.
  for (std::size_t i = 0; i + part.size() <= text.size(); i = NextCharPos(text, i))
    if (text.compare(i, part.size(), part) == 0) return true;
  return false;
}

std::vector<std::string> CommaFields(std::string_view list) {
  std::vector<std::string> fields;
  // The comma helpers count fields from 1, hence the loop bounds.
  const int n = CommaItemCount(list);
  for (int i = 1; i <= n; ++i) fields.push_back(CommaItemStr(list, i));
  return fields;
}

bool IsAccessKeyCode(int key) {
  return (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') || (key >= vk::Numpad0 && key <= vk::Numpad0 + 9);
}

}  // namespace

void SetCheckListSource(CheckListSource source) { Source() = std::move(source); }

std::vector<InputType1> CheckListItems(const std::vector<CheckListItem>& items, std::string_view tickedIds) {
  std::vector<int> ticked;
  const int n = CommaItemCount(tickedIds);
  for (int i = 1; i <= n; ++i) {
    try {
      const std::string f = CommaItemStr(tickedIds, i);
      // Empty fields are passed over, so "3,,5" ticks 3 and 5.
      if (!f.empty()) ticked.push_back(NumStrToInt(f));
    } catch (const std::exception&) {
      // A field that is no id ticks nothing.
    }
  }
  std::vector<InputType1> out;
  for (const CheckListItem& it : items) {
    const bool chk = std::find(ticked.begin(), ticked.end(), it.id) != ticked.end();
    // An item out of use but ticked stays in the list, because EnterKey rebuilds the ids from
    // these items and would otherwise drop its tick. A ticked id that matches no item gets no line
    // and so is lost on confirmation.
    if (!it.shown && !chk) continue;
    out.push_back({it.id, it.text, chk, it.key});
  }
  return out;
}

std::string CheckListLine(const InputType1& item) { return (item.chk ? "ﾁｪｯｸ "_sj : "ﾁｪｯｸ ﾅｼ "_sj) + item.text; }

std::vector<std::string> SortItems(std::string_view commaList, int current) {
  std::vector<std::string> lines = CommaFields(commaList);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "A,B,C" with current 2 gives "A の上", "B 現在の位置" and "C の下".
    const int pos = static_cast<int>(i) + 1;
    lines[i] += pos < current ? " の上"_sj : pos == current ? " 現在の位置"_sj : " の下"_sj;
  }
  return lines;
}

bool DefinitionSortRefused(int current, int chosen, int protectedRow) {
  // A protectedRow of 0 or less means that no move is refused.
  if (protectedRow <= 0) return false;
  // With protected row 3, a row coming from 5 is refused position 3, and a row coming from 1 is
  // refused position 2, as 2 + 1 is 3. The other positions pass, and so does a move of the
  // protected row itself.
  return (protectedRow < current && chosen == protectedRow) || (current < protectedRow && chosen + 1 == protectedRow);
}

std::string MoveQuestion(std::string_view movedItem, int chosen, int current, std::string_view chosenLine) {
  return std::string(movedItem) + (chosen < current ? "を"_sj : "を "_sj) + std::string(chosenLine) +
         "に移動しますか"_sj;
}

int AccessKeyJump(const std::vector<std::string>& keys, int current, int keyCode) {
  const std::string wanted(1, static_cast<char>(keyCode));
  const int n = static_cast<int>(keys.size());
  // The last step comes back to current itself, so a key used by one item still finds it. With
  // three items and current 2 the order is 0, 1, 2; with current -1 it is also 0, 1, 2. An empty
  // list skips the loop and with it the division by zero.
  for (int step = 1; step <= n; ++step) {
    const int i = (current + step) % n;
    if (keys[static_cast<std::size_t>(i)] == wanted) return i;
  }
  return -1;
}

std::vector<std::string> ReadWordList(std::string_view fileName, bool& exists) {
  const std::string path = SetiRec.BaseFolder + "\\" + std::string(fileName);
  std::vector<std::string> lines;
  const auto attr = os::Fs().Attributes(path);
  // A folder of that name counts as missing, as does a file that fails to load. An existing file
  // without lines leaves exists true, which lets Fill choose between its two messages.
  exists = attr.has_value() && !attr->directory;
  if (!exists) return lines;
  TStringList list;
  try {
    LoadFromFile(list, path);
  } catch (const std::exception&) {
    exists = false;
    return lines;
  }
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

TSELECTF::TSELECTF(QWidget* owner) : TForm(owner) {
  SetName("SELECTF");
  // Cleared on construction, so a caller reads "not confirmed" unless EnterKey sets it.
  SetiRec.KekkaFlag = false;
  ListBox1 = new TListBox(this);
  ListBox1->SetName("ListBox1");
  ListBox1->SetAlign(TAlign::alClient);
  ListBox1->SetItemHeight(24);
  ApplyDisplaySettings(*this);
  // Comes after ApplyDisplaySettings so that the list keeps these colours whatever that call sets.
  ListBox1->SetColors(SetiRec.BackColor, SetiRec.FontColor);
}

void TSELECTF::FormActivate() {
  if (!filled_) {
    // Set before Fill, which may open a message box whose closing activates the window again. A
    // second Fill would add the lines twice and lose the ticks.
    filled_ = true;
    Fill();
    Maximize();
  }
  ListBox1->SetFocus();
}

void TSELECTF::Fill() {
  mode_ = SetiRec.ModeStr;
  const std::string& app = SetiRec.AppTitle;
  auto first = [this] { return ListBox1->Count() > 0 ? ListBox1->Items(0) : std::string(); };
  auto add = [this](const std::vector<std::string>& lines) {
    for (const auto& l : lines) ListBox1->AddItem(l);
  };

  if (mode_ == "単語リスト"_sj || mode_ == "但し書きリスト"_sj) {
    const bool tango = mode_ == "単語リスト"_sj;
    SetCaption(mode_ + " - "_sj + app);
    bool exists = false;
    const auto lines = ReadWordList(tango ? "tango.txt" : "但し書き.txt"_sj, exists);
    add(lines);
    if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
    // Spoken before a possible message box, so the user hears which list this is first.
    Announce(Caption() + "の 選択"_sj);
    if (!exists)
      MessageBox("単語ファイルがありません"_sj, CaptionKakunin());
    else if (lines.empty())
      MessageBox(tango ? "単語データがありません"_sj : "但し書きリストデータがありません"_sj, CaptionKakunin());
  } else if (mode_ == "定義ソート"_sj || mode_ == "簡易抽出ソート"_sj) {
    SetCaption("移動先"_sj);
    // The fields are kept without the position words that SortItems adds, because the move
    // question names the bare item.
    fields_ = CommaFields(HikisuStr);
    current_ = SetiRec.SentakuNo;
    add(SortItems(HikisuStr, current_));
    // A position outside the list selects the first row instead.
    if (current_ >= 1 && current_ <= ListBox1->Count()) ListBox1->SetItemIndex(current_ - 1);
    else if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
    Announce("並び替えの選択 "_sj + (ListBox1->ItemIndex() >= 0 ? ListBox1->Items(ListBox1->ItemIndex()) : ""));
  } else if (mode_ == "選択ソート"_sj) {
    SetCaption("移動先"_sj);
    fields_ = CommaFields(HikisuStr);
    add(fields_);
    current_ = fields_.empty() ? 0 : 1;
    // Here the position comes from the text: the first field containing the marker is the current
    // one. Without a marker it is row 1, and 0 for an empty list.
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (ContainsWhole(fields_[i], "現在の位置"_sj)) {
        current_ = static_cast<int>(i) + 1;
        break;
      }
    if (current_ > 0) ListBox1->SetItemIndex(current_ - 1);
    // Input and answer share this slot, so it is emptied once its fields have been copied.
    HikisuStr.clear();
    Announce("並び替えの選択 "_sj + (current_ > 0 ? fields_[static_cast<std::size_t>(current_ - 1)] : ""));
  } else if (mode_ == "ゼルトデータ選択"_sj) {
    SetCaption(mode_);
    add(CommaFields(HikisuStr));
    if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
    Announce(Caption() + "の選択 "_sj + first());
  } else if (mode_ == "チェックリスト"_sj) {
    SetCaption(HikisuStr);
    std::vector<CheckListItem> items;
    // SentakuNo carries the number of the choice list in this mode, not a row position.
    if (Source()) items = Source()(SetiRec.SentakuNo);
    checks_ = CheckListItems(items, ChkListIds);
    for (const auto& c : checks_) ListBox1->AddItem(CheckListLine(c));
    if (ListBox1->Count() > 0) ListBox1->SetItemIndex(0);
    Announce(Caption() + "の選択 "_sj + first());
  } else {
    // An unknown mode leaves the list empty, and EnterKey then returns without an answer.
    SetCaption(mode_);
  }
}

void TSELECTF::SpeakItem(std::string_view prefix) {
  const int i = ListBox1->ItemIndex();
  if (i < 0) return;
  ListBoxYomi(ListBox1, 0, std::string(prefix) + ListBox1->Items(i));
}

void TSELECTF::FormKeyDown(int& key, TShiftState shift) {
  const int n = ListBox1->Count();
  const int i = ListBox1->ItemIndex();
  switch (key) {
    case vk::Return:
      key = 0;
      EnterKey();
      return;
    case vk::Escape:
      key = 0;
      Close();
      return;
    case vk::Up:
    case vk::Down: {
      const bool up = key == vk::Up;
      // The arrow is handled here and zeroed so that the list box does not move a second time.
      key = 0;
      if (n == 0) return;
      // No selection counts as row 0: Up then speaks the top edge, and Down goes to row 1 if there
      // is one.
      const int now = i < 0 ? 0 : i;
      // At either end the selection stays and the edge words lead the spoken line; in a list of
      // one row both arrows do this.
      if (up ? now == 0 : now == n - 1) {
        ListBox1->SetItemIndex(now);
        SpeakItem(up ? EdgeTop() : EdgeBottom());
      } else {
        ListBox1->SetItemIndex(up ? now - 1 : now + 1);
        SpeakItem("");
      }
      return;
    }
    case vk::F1:
      key = 0;
      HelpOpen();
      return;
    default:
      break;
  }
  if (mode_ != "チェックリスト"_sj || shift != 0) return;
  if (key == vk::Space) {
    key = 0;
    // checks_ runs parallel to the list box lines, so one index serves both.
    if (i < 0 || i >= static_cast<int>(checks_.size())) return;
    InputType1& c = checks_[static_cast<std::size_t>(i)];
    c.chk = !c.chk;
    ListBox1->SetItems(i, CheckListLine(c));
    SoundYomi(BoolToChkStr(c.chk) + c.text);
  } else if (IsAccessKeyCode(key)) {
    const int code = key;
    key = 0;
    std::vector<std::string> keys;
    for (const auto& c : checks_) keys.push_back(c.key);
    const int to = AccessKeyJump(keys, i, code);
    if (to >= 0) ListBox1->SetItemIndex(to);
    // Spoken even when no item has the key, so the user hears that the selection has not moved.
    SpeakItem("");
  }
}

void TSELECTF::EnterKey() {
  const int i = ListBox1->ItemIndex();
  if (i < 0) return;
  const std::string s = ListBox1->Items(i);
  if (mode_ == "単語リスト"_sj || mode_ == "但し書きリスト"_sj || mode_ == "ゼルトデータ選択"_sj) {
    HikisuStr = s;
  } else if (mode_ == "チェックリスト"_sj) {
    std::string ids, texts;
    bool any = false;
    for (const auto& c : checks_) {
      if (!c.chk) continue;
      // A separate flag rather than a test for empty text: a first item with an empty text still
      // needs its comma, or the texts would fall out of step with the ids.
      if (any) {
        ids += ',';
        texts += ',';
      }
      any = true;
      ids += std::to_string(c.id);
      texts += c.text;
    }
    // With nothing ticked both lists become empty, and that still counts as a confirmed answer.
    ChkListIds = ids;
    ChkListStrs = texts;
  } else if (mode_ == "定義ソート"_sj || mode_ == "簡易抽出ソート"_sj || mode_ == "選択ソート"_sj) {
    const int p = i + 1;
    // CurrentNo holds the protected row in this mode. A refusal returns with the dialog open, so
    // another row can be chosen.
    if (mode_ == "定義ソート"_sj && DefinitionSortRefused(current_, p, SetiRec.CurrentNo)) {
      MessageBox("この場所には並び替えは出来ません"_sj, CaptionKakunin());
      return;
    }
    const int c = mode_ == "選択ソート"_sj ? SetiRec.SentakuNo : current_;
    const std::string moved =
        current_ >= 1 && current_ <= static_cast<int>(fields_.size()) ? fields_[static_cast<std::size_t>(current_ - 1)] : "";
    // Any reply but Yes goes back to the list with the shared state unchanged.
    if (MessageBox(MoveQuestion(moved, p, c, s), CaptionKakunin(), TMsgButtons::YesNo) != IDYES) return;
    if (mode_ == "選択ソート"_sj) {
      // This mode returns the new position as text in HikisuStr; the other two put it in SentakuNo
      // and mark the change with a word.
      HikisuStr = std::to_string(p);
    } else {
      SetiRec.SentakuNo = p;
      HikisuStr = "変更"_sj;
    }
  } else {
    return;
  }
  // Must be set before Close, or FormClose would wipe the answer just written.
  answered_ = true;
  SetiRec.KekkaFlag = true;
  Close();
}

void TSELECTF::FormClose() {
  if (!answered_) HikisuStr.clear();
}

}  // namespace kiri
