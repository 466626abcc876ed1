#pragma once
// A product's install description, <medium><product>\Shortcut.ini (code page 932,
// read line by line):
//
//   section header (any case)  no.  lines
//   [デスクトップ]              1    "ChkBox=1" shows the desktop check box; shortcut lines
//   [スタートメニュー]          2    the same for the start menu
//   [プログラム]                3    the same for the start menu's programs folder
//   [AppPh]                     4    every value joins the product path with "\";
//                                    the key "0" also presets the destination
//   [lisence]                   5    every line after it, to the end, is the licence
//   [カスタム]                  6    SET=1 shows the custom-install button
//   [kihonname], [kihon上書き]  7, 8 read, not used
//
// "[END]" ends the reading of sections (the licence still runs to the end of the
// file); another header leaves the current section as it is; a value is the text
// after a line's first "=". Without a "[lisence]" line the whole file is the licence.
//
// Shortcut lines of sections 1 to 3, up to the first empty line: "n=name" (n a
// digit 1-9) moves one sub-folder down; a line containing "ShortCut" has as its
// value the link's name and its target (relative to the destination) separated by
// a comma.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kiri::inst {

struct ProductSetup {
  std::string productPath;   // relative install path, "\" between the [AppPh] values
  std::string installDest;   // preset destination ("" none)
  std::string licenseText;   // lines joined by CR LF
  std::array<bool, 3> shortcutChkShow{};  // desktop, start menu, programs folder
  bool customInstallShow = false;
};

// The description held in the text of a Shortcut.ini.
ProductSetup ShortcutParse(std::string_view iniText);
// The text of the file and its description; a missing file gives empty ones.
ProductSetup ShortcutRead(std::string_view file, std::string* text = nullptr);

// The header of shortcut section n (1 desktop, 2 start menu, 3 programs folder).
const std::string& ShortcutSectionHeader(int n);

struct ShortcutLink {
  std::string subFolder;  // below the base folder, "\" between names ("" none)
  std::string name;       // the link's name
  std::string target;     // relative to the destination
};
// The shortcut lines of section n, in order.
std::vector<ShortcutLink> ShortcutLinks(std::string_view iniText, int n);

}  // namespace kiri::inst
