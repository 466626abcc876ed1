/*
 * Builds the start menu when the window first becomes active and carries one product from its
 * button to the install page. A button's caption doubles as the product's folder name: ButtonClick
 * hands it to ShortcutRead, which fills the shared InstState. That must happen before the pages
 * open, since TForm1 takes its caption and visible controls from InstState while it is
 * constructed.
 */
#include "installers/InstMainPF.h"

#include <QPointer>

#include "installers/InstallPF.h"
#include "installers/InstallerFiles.h"
#include "installers/LicensePF.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"
#include "platform/voice/Speech.h"

namespace kiri::inst {

InstallerState InstState;

namespace {
constexpr int kWidth = 600;
}

std::string ProductListGet(std::string_view medium) {
  std::string list;
  bool first = true;
  for (const std::string& name : FolderListGet(medium)) {
    const std::string folder = PathDelimAdd(medium) + name;
    if (!FolderExists(folder) || name.find(' ') != std::string::npos) continue;
    if (!FileExists(folder + "\\Shortcut.ini")) continue;
    if (!first) list += ',';
    list += name;
    first = false;
  }
  return list;
}

Tmainf::Tmainf(QWidget* owner) : TForm(owner) {
  SetName("mainf");
  SetCaption("メインメニュー Ver.2.04"_sj);
  SetClientSize(kWidth, 200);
  Label1 = new TLabel(this, "Ver.2.03 2009/9/5");
  Label1->SetName("Label1");
  Label1->AutoSize();
  Label1->SetLeft(kWidth - Label1->Width() - 8);
  Label1->SetTop(2);
}

void Tmainf::FormActivate() {
  // Activation comes again whenever the window regains focus; a second pass would append the whole
  // set of buttons once more.
  if (started_) return;
  started_ = true;
  const std::string products = ProductListGet(ExeFolderGet());
  const int count = CommaFieldCount(products);
  // One pass more than there are products, for the closing button. Two products give tags 1, 2 and
  // 3 at tops 20, 80 and 140, and a client height of 210.
  for (int n = 0; n <= count; ++n) {
    auto* b = new TButton(this, n < count ? CommaItemStr(products, n + 1) : "終了"_sj);
    b->SetName("Button" + std::to_string(n + 1));
    b->Tag = n + 1;
    b->SetBounds(20, 20 + 60 * n, kWidth - 50, 50);
    b->OnEnter = [this, b] { Announce(b->Caption() + "の 確認"_sj); };
    b->OnClick = [this, b] { ButtonClick(b); };
    b->show();
    Buttons.push_back(b);
  }
  SetClientSize(kWidth, 20 + 60 * (count + 1) + 10);
  CurrentSpeech();  // voice output starts: the back end is chosen now
  InstState.Platform = PlatformCheck();
  Buttons.front()->SetFocus();
  Announce(Buttons.front()->Caption() + "の 確認"_sj);
}

void Tmainf::ShortcutRead(std::string_view product) {
  InstState.SelectProduct = std::string(product);
  InstState.Setup = inst::ShortcutRead(ExeFolderGet() + std::string(product) + "\\Shortcut.ini", &InstState.ShortcutText);
}

void Tmainf::ButtonClick(TButton* button) {
  // The last button ("終了") does nothing: the window's close box ends the installer.
  if (button->Tag >= static_cast<int>(Buttons.size())) return;
  // Cleared so that the test after the licence page sees only an agreement given during this
  // click.
  InstState.DouiText.clear();
  ShortcutRead(button->Caption());
  if (!InstState.Platform.allowed) {
    MessageBox("お使いのシステムにはインストールが出来ません"_sj, CaptionKakunin());
    return;
  }
  // The modal pages run their own event loops, in which this form can be destroyed; the pointer
  // then turns null and no member is touched.
  QPointer<Tmainf> self(this);
  (new TForm2())->ShowModal();
  if (self && InstState.DouiText == "同意"_sj) (new TForm1())->ShowModal();
  if (self) Close();
}

}  // namespace kiri::inst
