#pragma once
// The one-off repair of treatment amounts recorded as one yen: the window
// TVer1059syuseiF ("１円になっているデータを修正表") lists every treatment with an
// amount of 1, the user ticks the rows to repair, and those amounts become 0.
// The state of the repair is the setting [Ver1059] 修正: "未" or "完".

#include <string>
#include <vector>

#include "platform/ui/Form.h"
#include "platform/ui/Menus.h"
#include "platform/ui/StringGrid.h"

class QWidget;

namespace kiri {

class TDataModule9;

// The repair window, shown modally; SetiRec.KekkaFlag is set afterwards when the
// repair is done or switched off.
void OpenAmountRepairWindow(QWidget* owner);

// The grid's columns, one per field name.
inline constexpr const char* kAmountRepairColumns = "no,name1,timeline,gikoku1,gikoku2,tantou,mlista,mlistb,num1,num2,num3";

// One treatment with an amount of 1: its id and the texts of the columns after "no".
struct AmountRepairRow {
  int SejyutuId = 0;
  std::vector<std::string> Cells;
};
// The treatments with an amount of 1, by client and date (the treatment
// categories must be in memory, MlistRead).
std::vector<AmountRepairRow> AmountRepairRows(TDataModule9& dm);
// Sets num1, num2 and num3 to 0 where they are 1, for the treatments given only.
void AmountRepairApply(TDataModule9& dm, const std::vector<int>& sejyutuIds);

// Which items of the 選択 menu are enabled for the number of ticked rows of all.
struct AmountRepairMenuState {
  bool SelectAll = false;
  bool UnselectAll = false;
  bool Repair = false;
  bool SkipRepair = false;
  bool operator==(const AmountRepairMenuState&) const = default;
};
AmountRepairMenuState AmountRepairMenus(int ticked, int rows);

class TVer1059syuseiF : public TForm {
  Q_OBJECT

 public:
  explicit TVer1059syuseiF(QWidget* owner = nullptr);

  TStringGrid* Grid1;
  TMenuItem* SelectAllMenu;    // 全て選択    Ctrl+A
  TMenuItem* UnselectAllMenu;  // 全て選択解除
  TMenuItem* RepairMenu;       // 修正実行
  TMenuItem* SkipMenu;         // この処理をしないようにする

  bool Ticked(int row) const;
  int RowCount() const { return static_cast<int>(ids_.size()); }

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void Load();
  void SetTick(int row, bool on);
  void TickAll(bool on);
  void UpdateMenus();
  void Repair();
  void Skip();
  std::string CellSpoken(int col, int row) const;
  std::string RowSpoken(int col, int row) const;
  std::vector<int> ids_;
  std::vector<bool> ticks_;
  bool loaded_ = false;
};

}  // namespace kiri
