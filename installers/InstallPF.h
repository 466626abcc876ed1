#pragma once
// The installer's install page TForm1: a standard install below the standard
// folder, a custom install into a chosen folder, and three check boxes for the
// desktop, menu and menu-programs shortcuts. An install copies the product's
// files (Install.h); "インストールが完了しました" is said only when every copy and
// every shortcut succeeded, else the page lists what failed and stays open.

#include <string>
#include <string_view>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri::inst {

class TForm1 : public TForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* owner = nullptr);

  TButton* Button1;  // "標準インストール", Tag 1
  TButton* Button2;  // "カスタムインストール", Tag 2
  TLabel* Label1;    // beside Button2
  TCheckBox* CheckBox1;
  TCheckBox* CheckBox2;
  TCheckBox* CheckBox3;

  // The check boxes' spoken state.
  static std::string CheckText(bool checked);

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void StandardInstall();
  void CustomInstall();
  // Copies and makes the shortcuts; false when anything failed (told to the user).
  bool Install(const std::string& destination);
  bool opened_ = false;
};

}  // namespace kiri::inst
