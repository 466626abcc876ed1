#pragma once
// The dictionary add-on Koebako: its one window (caption "95Reder拡張辞書コピー")
// copies the extended reading dictionary of the medium, <medium>DIC_１０万語記号付加,
// into the first screen-reader folder of the setting that exists, tells the
// outcome and closes when it is first activated.

#include <string>

#include "platform/ui/Form.h"

namespace kiri::inst {

// The first reader folder of the setting that exists; "" when none does.
std::string ReaderFolderGet();
// The dictionary folder on the medium.
std::string DictionaryFolder();

struct KoebakoResult {
  enum Outcome { NoReader, NoDictionary, Copied, Failed } outcome;
  std::string readerFolder;
  std::string message;  // what the window tells
};
// Finds the folders and copies; a copy that fails is reported, never as done.
KoebakoResult KoebakoRun();

class TKoebakoF : public TForm {
  Q_OBJECT

 public:
  explicit TKoebakoF(QWidget* owner = nullptr);

 protected:
  void FormActivate() override;

 private:
  bool done_ = false;
};

}  // namespace kiri::inst
