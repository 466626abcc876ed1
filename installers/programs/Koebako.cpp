// Koebako: copies the medium's extended reading dictionary into the screen reader's folder.
//   Koebako [--medium <folder>]   (the medium is the program's own folder by default)

#include <QApplication>
#include <cstring>

#include "installers/InstallerFiles.h"
#include "installers/KoebakoPF.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--medium") == 0) kiri::inst::SetExeFolder(kiri::inst::SystemPathFromUtf8(argv[i + 1]));
  (new kiri::inst::TKoebakoF())->ShowModal();
  return 0;
}
