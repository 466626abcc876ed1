/*
 * Shows the licence of the chosen product and records the user's consent. The text comes from
 * InstState.Setup, which must be filled before the page is constructed, as the memo takes its copy
 * then. ButtonClick writes InstState.DouiText only on agreement with a Program folder present;
 * every other way out leaves it as it was.
 */
#include "installers/LicensePF.h"

#include "installers/InstMainPF.h"
#include "installers/InstallerFiles.h"
#include "installers/InstallerVoice.h"
#include "platform/text/Cp932.h"
#include "platform/ui/Dialogs.h"

namespace kiri::inst {

TForm2::TForm2(QWidget* owner) : TForm(owner) {
  SetName("Form2");
  SetCaption("ライセンス"_sj);
  Memo1 = new TMemo(this);
  Memo1->SetName("Memo1");
  Memo1->SetBounds(16, 16, 737, 401);
  Memo1->SetReadOnly(true);
  // Read, not changed: the caret still moves with the keys, line by line, for the echo.
  Memo1->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  Memo1->SetText(InstState.Setup.licenseText);
  // The buttons follow the memo's lower edge: 16 + 401 + 15 = 432, which makes the client area 769
  // by 488.
  const int top = Memo1->Top() + Memo1->Height() + 15;
  AgreeButton = new TButton(this, "同意する"_sj);
  DisagreeButton = new TButton(this, "同意しない"_sj);
  int tag = 1;
  for (TButton* b : {AgreeButton, DisagreeButton}) {
    b->Tag = tag;
    b->SetName(tag == 1 ? "AgreeButton" : "DisagreeButton");
    b->SetBounds(tag == 1 ? 20 : 140, top, 110, 40);
    b->SetFontSize(12);
    b->OnEnter = [this, b] { Announce(b->Caption() + "の 確認"_sj); };
    // The tag is captured by value, since the loop goes on counting and the variable is gone when
    // a click arrives.
    b->OnClick = [this, t = tag] { ButtonClick(t); };
    ++tag;
  }
  SetClientSize(16 + 737 + 16, top + 40 + 16);
  Memo1->OnEnter = [this] { Announce(SpokenText()); };
  Memo1->OnKeyUp = [this](int& key, TShiftState) { MemoKeyYomi(*Memo1, key); };
}

std::string TForm2::SpokenText() const { return Caption() + " " + InstState.Setup.licenseText; }

void TForm2::FormActivate() {
  // Later activations neither move the focus back to the memo nor read the whole licence again.
  if (opened_) return;
  opened_ = true;
  Memo1->SetFocus();
  Announce(SpokenText());
}

void TForm2::FormKeyDown(int& key, TShiftState) {
  if (key == vk::Escape) {
    // Zero marks the key as used up. Escape closes without touching DouiText, as the second button
    // does.
    key = 0;
    Close();
  }
}

void TForm2::ButtonClick(int tag) {
  if (tag == 1) {
    const std::string program = ExeFolderGet() + InstState.SelectProduct + "\\Program";
    if (!FolderExists(program)) {
      MessageBox(InstState.SelectProduct + "にはインストールするファイル（Programフォルダ）がありません"_sj,
                 CaptionKakunin());
    } else {
      InstState.DouiText = "同意"_sj;
    }
  }
  Close();
}

}  // namespace kiri::inst
