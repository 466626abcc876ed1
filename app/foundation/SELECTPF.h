#pragma once
// The spoken list-choice dialog TSELECTF: one list box filling a maximized window,
// opened modally to pick a word of the word list, a proviso text, a new position
// for a row being moved, the ticked items of a check list or a data set of the
// sibling program. The mode word in SetiRec.ModeStr chooses the behaviour; data
// comes in HikisuStr, SetiRec.SentakuNo, SetiRec.CurrentNo and ChkListIds, and the
// answer goes back in the same slots with SetiRec.KekkaFlag set when confirmed.
// Closing without a confirmed answer leaves HikisuStr empty.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri {

// Ticked ids and texts of a check list, comma lists, in and out.
extern std::string ChkListIds;
extern std::string ChkListStrs;

// One item of a free choice list as the check list needs it.
struct CheckListItem {
  int id = 0;
  std::string text;
  std::string key;    // access key ("" none)
  bool shown = true;  // in-use flag
};
// Where the check list takes the items of choice list number n (1-based) from;
// the window layer of the choice lists installs it. Without one the list is empty.
using CheckListSource = std::function<std::vector<CheckListItem>(int listNo)>;
void SetCheckListSource(CheckListSource source);

// One shown item of the check list.
struct InputType1 {
  int id = 0;
  std::string text;
  bool chk = false;
  std::string key;
};

// The items of the check list: in order, leaving out those not in use unless
// their id is in the ticked list.
std::vector<InputType1> CheckListItems(const std::vector<CheckListItem>& items, std::string_view tickedIds);
// The line of a check-list item: "ﾁｪｯｸ " or "ﾁｪｯｸ ﾅｼ " + text.
std::string CheckListLine(const InputType1& item);

// The lines of the sort modes: each field of the comma list followed by " の上"
// before the 1-based position current, " 現在の位置" at it and " の下" after it.
std::vector<std::string> SortItems(std::string_view commaList, int current);
// "定義ソート": true when moving to chosen (1-based) would put the row next to the
// protected row in a place it may not go.
bool DefinitionSortRefused(int current, int chosen, int protectedRow);
// The move question: the item being moved, "を" (chosen before current) or "を ",
// the chosen line and "に移動しますか".
std::string MoveQuestion(std::string_view movedItem, int chosen, int current, std::string_view chosenLine);
// The access-key jump: the index of the next item after current (continuing from
// the first) whose key is the character with the key code's value; -1 when none.
int AccessKeyJump(const std::vector<std::string>& keys, int current, int keyCode);
// The lines of a word list in the base folder; ok false when the file is missing.
std::vector<std::string> ReadWordList(std::string_view fileName, bool& exists);

class TSELECTF : public TForm {
  Q_OBJECT

 public:
  explicit TSELECTF(QWidget* owner = nullptr);

  TListBox* ListBox1;

 protected:
  void FormKeyDown(int& key, TShiftState shift) override;
  void FormActivate() override;
  void FormClose() override;

 private:
  void Fill();
  void EnterKey();
  void MoveAnswer(int chosen);
  void SpeakItem(std::string_view prefix);
  std::string mode_;
  bool filled_ = false;
  bool answered_ = false;
  std::vector<std::string> fields_;  // the comma list of the sort modes
  int current_ = 0;                  // 1-based position of the row being moved
  std::vector<InputType1> checks_;
};

}  // namespace kiri
