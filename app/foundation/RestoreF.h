#pragma once
// The restore window TRestoreF ("復元"): the backups of a root (SetiRec.SentakuNo
// 2 the automatic root, 3 the manual one), and the restore of the chosen one
// (Restore.h), after which the program ends (HikisuStr "復元").

#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"
#include "platform/ui/Menus.h"

namespace kiri {

// The root the window lists for SetiRec.SentakuNo.
std::string RestoreRoot();

class TRestoreF : public TForm {
  Q_OBJECT

 public:
  explicit TRestoreF(QWidget* owner = nullptr);

  TLabel* Label1;
  TMemo* Memo1;        // the root
  TListBox* ListBox1;  // its backups
  TButton* Button1;    // 実行
  TButton* Button2;    // キャンセル
  TMenuItem* YomiMenu; // 復元元の読み方: 日付読み, リストのとおり

  std::string BackupName(int index) const;

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void Fill();
  void SpeakEntry(std::string_view prefix);
  void Run();
  std::string root_;
  std::vector<std::string> backups_;
  bool emptyTold_ = false;
};

}  // namespace kiri
