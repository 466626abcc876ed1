// Kiriwanokarte: the record-keeping program.
//   Kiriwanokarte [--base-folder <folder>]   (the base folder is $HOME/kiriwano_karte by default)
// The menu window is the main window; the data module is made after it, and the
// program ends when the menu window closes.

#include <QApplication>
#include <QPointer>
#include <cstring>
#include <memory>
#include <string>

#include "app/foundation/DataModule.h"
#include "app/foundation/MainMenu.h"
#include "db/engine/ComponentSetup.h"
#include "platform/ui/Dialogs.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::string baseFolder;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--base-folder") == 0) baseFolder = kiri::SystemPathFromReal(argv[i + 1]);
  kiri::TComponentUnit unit;
  QPointer<kiri::TmainmenuF> menu = new kiri::TmainmenuF(baseFolder);
  auto module = std::make_unique<kiri::TDataModule9>(nullptr);
  menu->show();
  const int rc = app.exec();
  // A menu window that closed is freed by the loop; one still there goes now.
  delete menu.data();
  module.reset();
  return rc;
}
