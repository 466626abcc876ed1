#pragma once
// What the installer does, apart from its windows: the destination of a standard
// install, the copy of a product's files, the dictionary's date rule and the
// shortcuts. Paths are the system's form; folders end with "\".
//
// Medium layout (<medium> is the installer's folder):
//   <medium><product>\Shortcut.ini    the product's description (ProductSetup.h)
//   <medium><product>\Program\        the files and folders to install; its folder
//                                     dic holds the postal-code dictionary, dated by
//                                     dic\ver.ini [郵便番号] hizuke
//   <medium>setupteigi.dat            the names that may be installed (SetupTeigi.h)
//
// Shortcuts are freedesktop desktop entries "<link name>.desktop": an executable
// target becomes an application started in the destination, any other target a
// link that the desktop opens with its own program.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "installers/InstallerFiles.h"
#include "installers/ProductSetup.h"

namespace kiri::inst {

// The platform's check before an install. Every Linux system may install; the
// name is what the installer tells about the system it runs on.
struct PlatformInfo {
  std::string name;
  bool allowed = true;
};
PlatformInfo PlatformCheck();

// The destination of a standard install: the preset one when Shortcut.ini gives
// one (a relative preset lies below the home folder), else the standard folder
// joined with the product path (or, without one, the product's name); with a final "\".
std::string StandardDestination(const ProductSetup& setup, std::string_view productName);

// The dates of the medium's and the installed dictionary: [郵便番号] hizuke of
// dic\ver.ini as a number; the installed one -1 when it has no ver.ini, 0 when the
// date is empty.
std::int64_t MediumDicDate(std::string_view programFolder);
std::int64_t InstalledDicDate(std::string_view destination);

// Copies <productFolder>Program\ into the destination (made when missing):
//  - "dic": only when the installed dictionary is older, replacing it whole;
//  - a folder: merged, each file copied if newer, when the destination has it, else copied whole;
//  - a file: when allowed (allowedList empty or the name in it, any letter case), copied if newer.
// Then every .ini, .dat and .txt file directly in the destination loses its read-only mark.
CopyReport InstallFiles(std::string_view productFolder, std::string_view destination, std::string_view allowedList);

// The desktop entry of a shortcut (UTF-8 text). targetReal, workFolderReal: real paths.
std::string DesktopEntryText(std::string_view name, std::string_view targetReal, std::string_view workFolderReal,
                             bool executable);
// Writes the shortcut file linkFile pointing at target (system paths); false with the reason.
bool ShortcutFileMake(std::string_view linkFile, std::string_view target, std::string_view workFolder,
                      std::string& error);

struct ShortcutReport {
  std::vector<std::string> made;    // the shortcut files written
  std::vector<std::string> failed;  // shortcut files, each with its reason after " : "
};
// Makes the shortcuts of the sections whose box is checked (checked[n-1] for section n).
ShortcutReport ShortcutAdd(std::string_view iniText, std::string_view destination, const std::array<bool, 3>& checked);

}  // namespace kiri::inst
