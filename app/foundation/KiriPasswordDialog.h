#pragma once
// The table password dialog TKiriPasswordDialog: when a table needs a password
// that its session does not hold and the session component has no OnPassword
// handler, the session asks through this dialog. The user adds passwords to the
// session (Add, or OK with a typed text), removes one (Remove) or all of them
// (Remove all); the engine tries the table again when the dialog closes with OK.
//
// InstallPasswordDialog puts ShowPasswordDialog in place as the password request
// of the component unit's sessions (TKiriSessionList::SetPasswordDialog), since
// the engine side cannot show a window itself.
//
// Keys: Enter on a button presses it, elsewhere it presses OK (the default
// button) while OK is enabled; Esc is Cancel. Speech: the caption and the focused
// control, and what Add, Remove and Remove all did; never the typed text, and no
// key echo in the edit.

#include <QGroupBox>
#include <string>

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri {

class TKiriSession;

class TKiriPasswordDialog : public TForm {
  Q_OBJECT

 public:
  TKiriPasswordDialog(TKiriSession& session, QWidget* owner = nullptr);

  QGroupBox* GroupBox1;
  TEdit* Edit;
  TButton* AddButton;
  TButton* RemoveButton;
  TButton* RemoveAllButton;
  TButton* OKButton;
  TButton* CancelButton;

  // A password was added with Add: OK stays enabled with an empty edit.
  bool PasswordAdded() const { return PasswordAdded_; }
  TKiriSession& DialogSession() const { return *DialogSession_; }

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;
  void ControlEntered(QWidget* control) override;

 private:
  void EditChange();
  void AddButtonClick();
  void RemoveButtonClick();
  void RemoveAllButtonClick();
  void OKButtonClick();
  void CancelButtonClick();
  // The spoken name of a control: its caption without the accelerator mark.
  std::string SpokenName(QWidget* control) const;

  bool PasswordAdded_ = false;
  std::string greeting_;  // what the window says when it becomes active
  TKiriSession* DialogSession_;
};

// Shows the dialog modally for the session; true when it closed with OK.
bool ShowPasswordDialog(TKiriSession& session);

// Makes ShowPasswordDialog the password request of the component unit's
// sessions (the unit must be set up).
void InstallPasswordDialog();

}  // namespace kiri
