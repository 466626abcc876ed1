#pragma once
// The installer's start menu Tmainf: one big button per product folder of the
// medium, then "終了". Choosing a product reads its Shortcut.ini, shows the
// licence page (TForm2) and, once agreed, the install page (TForm1); then the
// start menu closes and the installer ends: one product per run.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "installers/Install.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri::inst {

// The installer-wide state, set by the start menu and the pages (one instance).
struct InstallerState {
  std::string SelectProduct;     // the chosen product folder's name
  ProductSetup Setup;            // its Shortcut.ini
  std::string ShortcutText;      // the text of that Shortcut.ini
  PlatformInfo Platform;         // the system the installer runs on
  std::string DouiText;          // "同意" once the licence is agreed
};
extern InstallerState InstState;

// The products of a medium as a comma list: the sub-folders that hold a
// Shortcut.ini, in folder-list order. A name with a blank is never offered (the
// folder list quotes such names, so their Shortcut.ini is not found); with no
// product the list is empty and still counts one field.
std::string ProductListGet(std::string_view medium);

class Tmainf : public TForm {
  Q_OBJECT

 public:
  explicit Tmainf(QWidget* owner = nullptr);

  std::vector<TButton*> Buttons;  // the products, then "終了"
  TLabel* Label1;

  // Reads the product's description into InstState, as choosing its button does.
  void ShortcutRead(std::string_view product);

 protected:
  void FormActivate() override;

 private:
  void ButtonClick(TButton* button);
  bool started_ = false;
};

}  // namespace kiri::inst
