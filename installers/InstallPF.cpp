/*
 * Runs the install page: a standard or a chosen destination is confirmed by questions and then
 * handed to Install, which makes the folder, copies the files and adds the shortcuts in that
 * order. InstState must already hold the chosen product and its settings, because the constructor
 * and the later steps read them from there. Only a true result from Install closes the page by
 * itself; after a refusal or a failure it stays open for another try.
 */
#include "installers/InstallPF.h"

#include <exception>

#include "installers/InstMainPF.h"
#include "installers/Install.h"
#include "installers/InstallerFiles.h"
#include "installers/InstallerSettings.h"
#include "installers/SetupTeigi.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri::inst {
namespace {

// The list of what failed, as the message shows it: at most ten lines.
std::string FailureList(const std::vector<std::string>& failed) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(failed.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) out += "\r\n" + DisplayPath(failed[i]);
  // With 13 failures, ten are listed and the last line tells of the other 3.
  if (failed.size() > shown) out += "\r\n" + "ほか"_sj + std::to_string(failed.size() - shown) + "件"_sj;
  return out;
}

}  // namespace

std::string TForm1::CheckText(bool checked) { return checked ? "ﾁｪｯｸ"_sj : "ﾁｪｯｸ　ﾅｼ"_sj; }

TForm1::TForm1(QWidget* owner) : TForm(owner) {
  SetName("Form1");
  SetCaption(InstState.SelectProduct + "のインストール "_sj);
  Button1 = new TButton(this, "標準インストール"_sj);
  Button1->SetName("Button1");
  Button1->Tag = 1;
  Button1->SetBounds(20, 20, 250, 40);
  Button2 = new TButton(this, "カスタムインストール"_sj);
  Button2->SetName("Button2");
  Button2->Tag = 2;
  Button2->SetBounds(20, 80, 250, 40);
  Label1 = new TLabel(this, "インストール先のフォルダを選んでインストールします"_sj);
  Label1->SetName("Label1");
  Label1->AutoSize();
  Label1->SetLeft(290);
  Label1->SetTop(92);
  Button1->SetVisible(InstState.Platform.allowed);
  Button2->SetVisible(InstState.Setup.customInstallShow);
  Label1->SetVisible(InstState.Setup.customInstallShow);

  const char* names[] = {"CheckBox1", "CheckBox2", "CheckBox3"};
  const std::string* captions[] = {&"デスクトップにショートカットを作成"_sj, &"スタートメニューにショートカットを作成"_sj,
                                   &"ｽﾀｰﾄﾒﾆｭｰのﾌﾟﾛｸﾞﾗﾑにショートカットを作成"_sj};
  TCheckBox** boxes[] = {&CheckBox1, &CheckBox2, &CheckBox3};
  for (int i = 0; i < 3; ++i) {
    auto* c = new TCheckBox(this, *captions[i]);
    *boxes[i] = c;
    c->SetName(names[i]);
    c->SetBounds(20, 140 + 36 * i, 500, 30);
    // Hiding a box does not clear it: Install reads Checked() alone, so a section whose box is not
    // shown still gets its shortcuts.
    c->SetChecked(true);
    c->SetVisible(InstState.Setup.shortcutChkShow[static_cast<std::size_t>(i)]);
    c->OnEnter = [this, c] { Announce(c->Caption() + "の　切り替え "_sj + CheckText(c->Checked())); };
    c->OnClick = [this, c] { Announce(CheckText(c->Checked())); };
  }
  for (TButton* b : {Button1, Button2}) b->OnEnter = [this, b] { Announce(b->Caption() + "の 確認"_sj); };
  Button1->OnClick = [this] { StandardInstall(); };
  Button2->OnClick = [this] { CustomInstall(); };
  SetClientSize(640, 140 + 36 * 3 + 20);
}

void TForm1::FormActivate() {
  // Focus is placed on the first activation only; when the window becomes active again later, the
  // user's place is kept.
  if (opened_) return;
  opened_ = true;
  // The first control that the settings leave visible gets the focus and is announced, buttons
  // before boxes. Button1 drops out when the platform is not allowed, Button2 when the product
  // offers no custom install.
  for (QWidget* w : std::initializer_list<QWidget*>{Button1, Button2, CheckBox1, CheckBox2, CheckBox3})
    if (w->isVisibleTo(this)) {
      w->setFocus(Qt::OtherFocusReason);
      if (auto* b = dynamic_cast<TButton*>(w)) Announce(b->Caption() + "の 確認"_sj);
      if (auto* c = dynamic_cast<TCheckBox*>(w)) Announce(c->Caption() + "の　切り替え "_sj + CheckText(c->Checked()));
      break;
    }
}

void TForm1::FormKeyDown(int& key, TShiftState) {
  if (key == vk::Escape) {
    key = 0;
    Close();
  }
}

void TForm1::StandardInstall() {
  const std::string dest = StandardDestination(InstState.Setup, InstState.SelectProduct);
  if (MessageBox("標準インストール先"_sj + DisplayPath(dest) + "にインストールしますか"_sj, CaptionKakunin(),
                 TMsgButtons::YesNo) != IDYES)
    return;
  if (Install(dest)) Close();
}

void TForm1::CustomInstall() {
  std::string folder = StandardInstallBase();
  if (!SelectDirectory("フォルダを選択してください。"_sj, folder)) return;
  std::string dest = PathDelimCut(folder);
  const std::string below = InstState.Setup.productPath.empty() ? InstState.SelectProduct : InstState.Setup.productPath;
  if (!dest.empty() && dest[0] == '\\' && !below.empty()) {
    // Answering no ends the custom install; it does not mean installing straight into the chosen
    // folder.
    if (MessageBox(DisplayPath(dest) + "に"_sj + DisplayPath(below) + "を作成し、その中にインストールしますか"_sj,
                   CaptionKakunin(), TMsgButtons::YesNo) != IDYES)
      return;
    // Avoids a doubled delimiter at the root: "\" and "X" give "\X", while "\home" and "X" give
    // "\home\X".
    dest = (dest == "\\" ? dest : dest + "\\") + below;
    // The result is not looked at here; if the folder cannot be made, Install tries again and
    // shows the message.
    ForceFolder(dest);
  }
  if (dest.empty()) return;
  if (MessageBox("インストール先を"_sj + DisplayPath(dest) + "に決定しますか"_sj, CaptionKakunin(),
                 TMsgButtons::YesNo) != IDYES)
    return;
  if (Install(PathDelimAdd(dest))) Close();
}

bool TForm1::Install(const std::string& destination) {
  if (!ForceFolder(destination)) {
    MessageBox("インストール先を作成できません\r\n"_sj + DisplayPath(destination), CaptionKakunin());
    return false;
  }
  std::string allowed;
  try {
    // Read before the first copy, so an unreadable list of names stops the install while the
    // destination has only been created, not filled.
    allowed = CryptFileRead(SetupTeigiKey(), ExeFolderGet() + "setupteigi.dat");
  } catch (const ESetupTeigiError& e) {
    MessageBox(e.what(), CaptionKakunin());
    return false;
  }
  const CopyReport copies = InstallFiles(ExeFolderGet() + InstState.SelectProduct + "\\", destination, allowed);
  // One failed file is enough to leave out the shortcuts. What was already copied stays in the
  // destination; nothing is rolled back.
  if (!copies.Ok()) {
    MessageBox("インストールできなかったファイルがあります（"_sj + std::to_string(copies.failed.size()) + "件）"_sj +
                   FailureList(copies.failed),
               CaptionKakunin());
    return false;
  }
  // Indexes 0 to 2 stand for sections 1 to 3 of Shortcut.ini, the order ShortcutAdd expects.
  const std::array<bool, 3> checked{CheckBox1->Checked(), CheckBox2->Checked(), CheckBox3->Checked()};
  const ShortcutReport links = ShortcutAdd(InstState.ShortcutText, destination, checked);
  if (!links.failed.empty()) {
    MessageBox("ショートカットを作成できませんでした"_sj + FailureList(links.failed), CaptionKakunin());
    return false;
  }
  MessageBox("インストールが完了しました"_sj, CaptionKakunin());
  return true;
}

}  // namespace kiri::inst
