#pragma once
// The access settings of a PC, one window per working mode: the start-up password
// (standalone, TPasswordF), the server's name (client, TCliantSetF), the
// administrator settings (server, TserverSetF). Passwords are kept as hashes
// (AccessSettingsStore.h); no window shows, speaks or echoes a password's characters.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/foundation/AccessSettingsStore.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

class QWidget;

namespace kiri {

class TStringGrid;
class TMenuItem;

// Each shown modally; results through the program state.
void OpenPasswordWindow(QWidget* owner);
// Fills SetiRec.PcId with the computer's name first when it is empty.
void OpenClientSettingsWindow(QWidget* owner);
void OpenServerSettingsWindow(QWidget* owner);

// The servers a client may choose: those of the share list (ServerListGet) without
// this computer (its name compared without regard to ASCII letter case).
std::vector<std::string> ClientServerList(std::string_view shareList, std::string_view ownName);

// The start-up password window ("起動パスワード設定"): digits only, shown as "*".
class TPasswordF : public TForm {
  Q_OBJECT

 public:
  explicit TPasswordF(QWidget* owner = nullptr);

  TLabel* Label1;
  TEdit* Edit1;
  TLabel* Label2;
  TEdit* Edit2;
  TButton* Button1;  // パスワードの解除

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void Edit1Return();
  void Edit2Return();
  void Button1Click();
  void Store(std::string_view password);
  bool activated_ = false;
};

// The client setting ("設定"): the server PC by its name.
class TCliantSetF : public TForm {
  Q_OBJECT

 public:
  explicit TCliantSetF(QWidget* owner = nullptr);

  TListBox* ListBox1;
  TLabel* Label1;
  TEdit* Edit1;
  TButton* Button1;  // 登録

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void ListKey(int& key);
  void SpeakEntry(std::string_view prefix);
  void Button1Click();
  bool activated_ = false;
};

// The administrator settings ("管理者設定") of the server PC: the server's name,
// the start-up password and four user passwords with their rights.
class TserverSetF : public TForm {
  Q_OBJECT

 public:
  explicit TserverSetF(QWidget* owner = nullptr);

  TStringGrid* Grid1;
  TMenuItem* PasswordItem;  // ﾊﾟｽﾜｰﾄﾞ訂正
  TMenuItem* TourokuItem;   // 登録

  // Rows 2 to 6 of column 1 as kept (hash, older clear text or ""), row 2 first.
  const std::array<std::string, 5>& Passwords() const { return passwords_; }

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void Fill();
  void CellMoved(int col, int row);
  void PasswordEdit();
  void Touroku();
  void ToggleRight();
  void MoveRow(int delta);
  void MoveCol(int delta);
  void MoveEdge(bool right, bool ctrl);
  bool Selectable(int col, int row) const;
  std::string CellSpeech(int col, int row) const;
  std::string RowSpeech(int col, int row) const;
  std::array<std::string, 5> passwords_;
  bool activated_ = false;
};

}  // namespace kiri
