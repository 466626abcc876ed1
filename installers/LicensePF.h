#pragma once
// The installer's licence page TForm2: the chosen product's licence text in a
// read-only memo, spoken when the page opens and whenever the memo is entered,
// with key echo; "同意する" agrees (InstState.DouiText = "同意") and "同意しない"
// closes. A product without a Program folder brings no files to install: agreeing
// then tells so and closes, and nothing on the medium is started.

#include "platform/ui/Controls.h"
#include "platform/ui/Form.h"

namespace kiri::inst {

class TForm2 : public TForm {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* owner = nullptr);

  TMemo* Memo1;
  TButton* AgreeButton;     // "同意する", Tag 1
  TButton* DisagreeButton;  // "同意しない", Tag 2

  // The text the page speaks: its caption, a blank and the licence.
  std::string SpokenText() const;

 protected:
  void FormActivate() override;
  void FormKeyDown(int& key, TShiftState shift) override;

 private:
  void ButtonClick(int tag);
  bool opened_ = false;
};

}  // namespace kiri::inst
