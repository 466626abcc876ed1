#pragma once
// The manual backup window TBackupF ("バックアップ"): the data files, the backup
// root and the backups in it, the menu of backup settings, and the run. While it
// is open this PC's multi-PC state is "back", refreshed every 10 seconds, so that
// other PCs keep their work windows shut.

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"
#include "platform/ui/Menus.h"
#include "platform/ui/Timer.h"

namespace kiri {

// The names of the data folder a backup copies that the window lists: those
// containing ".DAT", "dat" or "ini", in name order.
std::vector<std::string> BackupSourceFiles(std::string_view dataFolder);

class TBackupF : public TForm {
  Q_OBJECT

 public:
  explicit TBackupF(QWidget* owner = nullptr);

  TLabel* Label1;
  TListBox* ListBox1;  // the data files
  TLabel* Label2;
  TMemo* Memo1;        // the root
  TListBox* ListBox2;  // the backups in the root
  TButton* Button1;    // 実行
  TButton* Button2;    // キャンセル
  TTimer* Timer1;      // the heartbeat
  TMenuItem* RirekiMenu;   // バックアップ履歴数: 3個 to 10個
  TMenuItem* FolderMenu;   // バックアップ先フォルダ設定
  TMenuItem* YomiMenu;     // バックアップ先の読み方: 日付読み, リストのとおり
  TMenuItem* AutoMenu;     // ｵｰﾄﾊﾞｯｸｱｯﾌﾟ: する, しない
  TMenuItem* TextMenu;     // テキストファイルバックアップ: する, しない

  const std::string& Root() const { return root_; }
  // The entry of ListBox2 as the folder's name.
  std::string BackupName(int index) const;

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void FillBackups();
  void SpeakBackup(std::string_view prefix);
  void ChooseFolder();
  void Run();
  std::string root_;
  std::vector<std::string> backups_;
  bool filled_ = false;
};

}  // namespace kiri
