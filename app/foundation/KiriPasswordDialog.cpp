/*
 * Collects table passwords for one session in a modal dialog and tells the caller whether to go
 * on. Each button acts on the session at once, so closing with Cancel does not take back passwords
 * already added or removed. EditChange keeps the buttons in step with the typed text, and the
 * keyboard handler clicks the same buttons, so mouse and keys share one path. Speech names
 * controls and outcomes but not the text in the edit.
 */
#include "app/foundation/KiriPasswordDialog.h"

#include <QApplication>

#include "app/foundation/Voice.h"
#include "db/engine/ComponentSetup.h"
#include "db/engine/KiriSession.h"
#include "platform/ui/QtText.h"

namespace kiri {
namespace {

TButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left, int top, int width) {
  auto* b = new TButton(parent, caption);
  b->SetName(name);
  b->SetBounds(left, top, width, 25);
  // Enter is the window's own key (FormKeyDown), not the button box's.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

TKiriPasswordDialog::TKiriPasswordDialog(TKiriSession& session, QWidget* owner)
    : TForm(owner), DialogSession_(&session) {
  SetName("KiriPasswordDialog");
  SetCaption("Enter password");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  SetClientSize(273, 132);

  GroupBox1 = new QGroupBox(ToQ("Password"), Client());
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(8, 8, 257, 81);

  Edit = new TEdit(GroupBox1);
  Edit->SetName("Edit");
  Edit->SetBounds(16, 18, 225, 21);
  Edit->SetPasswordChar(true);
  Edit->SetImeMode(TImeMode::imDisable);
  Edit->OnChange = [this] { EditChange(); };

  AddButton = MakeButton(GroupBox1, "AddButton", "&Add", 16, 46, 65);
  // Starts disabled because the edit is empty; EditChange enables it with the first character.
  AddButton->SetEnabled(false);
  AddButton->OnClick = [this] { AddButtonClick(); };
  RemoveButton = MakeButton(GroupBox1, "RemoveButton", "&Remove", 88, 46, 65);
  RemoveButton->SetEnabled(false);
  RemoveButton->OnClick = [this] { RemoveButtonClick(); };
  RemoveAllButton = MakeButton(GroupBox1, "RemoveAllButton", "Re&move all", 160, 46, 81);
  RemoveAllButton->OnClick = [this] { RemoveAllButtonClick(); };

  OKButton = MakeButton(Client(), "OKButton", "&OK", 109, 98, 75);
  OKButton->setDefault(true);
  OKButton->SetEnabled(false);
  OKButton->OnClick = [this] { OKButtonClick(); };
  CancelButton = MakeButton(Client(), "CancelButton", "Cancel", 190, 98, 75);
  CancelButton->OnClick = [this] { CancelButtonClick(); };

  QWidget::setTabOrder(Edit, AddButton);
  QWidget::setTabOrder(AddButton, RemoveButton);
  QWidget::setTabOrder(RemoveButton, RemoveAllButton);
  QWidget::setTabOrder(RemoveAllButton, OKButton);
  QWidget::setTabOrder(OKButton, CancelButton);
}

void TKiriPasswordDialog::FormActivate() {
  Edit->SetFocus();
  Announce(Caption() + " " + FocusAnnouncement(Edit, SpokenName(Edit)));
  // Kept so that ControlEntered can recognise this greeting while it is still waiting to be spoken
  // and not replace it with the edit's own name.
  greeting_ = Announcement();
}

void TKiriPasswordDialog::ControlEntered(QWidget* control) {
  if (control == Edit || control == AddButton || control == RemoveButton || control == RemoveAllButton ||
      control == OKButton || control == CancelButton) {
    // The edit's first focus comes with the window's own announcement, which names it.
    if (control == Edit && AnnounceTimer().Enabled() && Announcement() == greeting_) return;
    Announce(FocusAnnouncement(control, SpokenName(control)));
  }
}

std::string TKiriPasswordDialog::SpokenName(QWidget* control) const {
  // The edit has no caption of its own, so the title of the box around it serves as its name.
  if (control == Edit) return FromQ(GroupBox1->title());
  std::string caption;
  if (auto* b = dynamic_cast<TButton*>(control)) caption = b->Caption();
  std::string out;
  // Drops the accelerator mark: "Re&move all" is spoken as "Remove all".
  for (char c : caption)
    if (c != '&') out += c;
  return out;
}

void TKiriPasswordDialog::FormKeyDown(int& key, TShiftState shift) {
  // Combinations with a modifier pass through untouched, which leaves Alt accelerators working.
  if (shift != 0) return;
  if (key == vk::Return) {
    key = 0;
    // A focused button takes Enter before OK does, so Enter on Cancel cancels. With the focus in
    // the edit the cast gives null and OK is tried.
    auto* focused = dynamic_cast<TButton*>(ActiveControl());
    if (focused && focused->Enabled()) {
      focused->Click();
    } else if (OKButton->Enabled()) {
      OKButton->Click();
    }
  } else if (key == vk::Escape) {
    key = 0;
    CancelButton->Click();
  }
}

void TKiriPasswordDialog::EditChange() {
  const bool hasText = !Edit->Text().empty();
  AddButton->SetEnabled(hasText);
  RemoveButton->SetEnabled(hasText);
  // After an Add, OK must work with an empty edit, since the session already holds something new
  // to try.
  OKButton->SetEnabled(hasText || PasswordAdded_);
}

void TKiriPasswordDialog::AddButtonClick() {
  DialogSession_->AddPassword(Edit->Text());
  // Set before the edit is emptied, so that EditChange finds it true and leaves OK enabled.
  PasswordAdded_ = true;
  Edit->SetText("");
  Edit->SetFocus();
  // Spoken after SetFocus, because the focus change can itself announce the edit through
  // ControlEntered.
  Announce("Password added");
}

void TKiriPasswordDialog::RemoveButtonClick() {
  DialogSession_->RemovePassword(Edit->Text());
  Edit->SetText("");
  Edit->SetFocus();
  Announce("Password removed");
}

void TKiriPasswordDialog::RemoveAllButtonClick() {
  DialogSession_->RemoveAllPasswords();
  Edit->SetFocus();
  Announce("All passwords removed");
}

void TKiriPasswordDialog::OKButtonClick() {
  // A password typed but not yet added is handed over here, so a single password needs no Add
  // first.
  DialogSession_->AddPassword(Edit->Text());
  SetModalResult(mrOk);
}

void TKiriPasswordDialog::CancelButtonClick() { SetModalResult(mrCancel); }

bool ShowPasswordDialog(TKiriSession& session) {
  auto* dialog = new TKiriPasswordDialog(session, QApplication::activeWindow());
  return dialog->ShowModal() == mrOk;
}

void InstallPasswordDialog() { Sessions().SetPasswordDialog(ShowPasswordDialog); }

}  // namespace kiri
