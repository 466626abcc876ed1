#pragma once
// The settings of the two installer programs. Each reads an INI file named after
// itself beside it on the medium (<medium>Kiriwanoinst.ini, <medium>Koebako.ini);
// a missing file, section or key, or an empty value, reads as the default. Paths
// in them are Linux paths ('/' or '\'); a leading "~" stands for the home folder.
//
//   Kiriwanoinst.ini [インストール]
//     標準インストール先   the folder standard installs go below; default $HOME/.local/share
//     ファイル一覧鍵       the password of setupteigi.dat; default "tovbarp"
//   Koebako.ini [読み上げソフト]
//     辞書フォルダ         the screen readers' folders, a comma list tried in order;
//                          default ~/.local/share/orca, ~/.config/speech-dispatcher,
//                          /usr/share/orca
//
// Shortcuts go where the desktop puts them: the desktop is $XDG_DESKTOP_DIR, else
// $HOME/Desktop; the menu's folder is $XDG_DATA_HOME/applications, else
// $HOME/.local/share/applications.

#include <string>
#include <string_view>
#include <vector>

namespace kiri::inst {

std::string InstallerIniPath();
std::string KoebakoIniPath();

// A path of a setting or of the environment in the system's form: "~" expanded,
// a relative path taken below the home folder.
std::string SettingPath(std::string_view value);

// The folder of standard installs, without a final "\".
std::string StandardInstallBase();
std::string SetupTeigiKey();
// The screen readers' folders in the order they are tried.
std::vector<std::string> ReaderFolders();

// The base folder of shortcut section n: 1 the desktop, 2 and 3 the menu's folder.
std::string ShortcutBaseFolder(int n);

}  // namespace kiri::inst
