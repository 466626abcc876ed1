// Writes the enciphered list of installable file names of an install medium.
//   kiri_setupteigi_write [--key <password>] <setupteigi.dat> [<name>...]
// The names (UTF-8 on the command line) become one comma list in code page 932;
// without names every file may be installed. The password defaults to the
// installer's default; a medium whose Kiriwanoinst.ini names another key needs it.

#include <cstring>
#include <iostream>
#include <string>

#include "installers/InstallerFiles.h"
#include "installers/SetupTeigi.h"
#include "platform/text/Cp932.h"

int main(int argc, char** argv) {
  using namespace kiri;
  std::string key = inst::DefaultSetupTeigiKey();
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--key") == 0) {
    key = Utf8ToCp932(argv[i + 1]);
    i += 2;
  }
  if (i >= argc) {
    std::cerr << "usage: kiri_setupteigi_write [--key <password>] <setupteigi.dat> [<name>...]\n";
    return 2;
  }
  const std::string file = inst::SystemPathFromUtf8(argv[i++]);
  std::string list;
  for (; i < argc; ++i) {
    std::string name;
    if (!TryUtf8ToCp932(argv[i], name) || name.find(',') != std::string::npos) {
      std::cerr << "not a file name the list can hold: " << argv[i] << "\n";
      return 2;
    }
    if (!list.empty()) list += ',';
    list += name;
  }
  try {
    inst::CryptFileWrite(key, file, list);
  } catch (const inst::ESetupTeigiError& e) {
    std::cerr << Cp932ToUtf8(e.what()) << "\n";
    return 1;
  }
  return 0;
}
