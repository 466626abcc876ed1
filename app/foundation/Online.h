#pragma once
// The menu's online functions over the maker's site (SetiRec.BaseUrl): home page,
// version check, help refresh, postal-code dictionary refresh, mail to the maker.
//
// Nothing downloaded is ever run. A newer build is reported and its download page
// (BaseUrl + "top.htm") opened in the browser; the user installs it by hand. The
// help texts and the dictionary's table files are downloaded into temporary files
// beside their targets, checked (the size and SHA-256 the version file gives, and
// the dictionary's tables opened through the engine), and only then put in place by
// rename (the dictionary's set all or nothing), so a failed or damaged download, or
// a file that cannot be replaced, leaves the old files working.
//
// Version files (INI text; a missing key reads "0" or as absent):
//   BaseUrl + "set.ini", section AppTitle: Ver (newest build), Help日付 (yyyymmdd
//     of the newest help texts), and for each help text <name>.size (bytes) and
//     <name>.sha256 (hex), both optional.
//   BaseUrl + "youbin/ver.ini", section [郵便番号]: hizuke (the dictionary's
//     date), files (comma list of the table files, all of them siguntable.* or
//     Tikutable.*, downloaded from BaseUrl + "youbin/"), and <file>.size and
//     <file>.sha256 for each, optional.

#include <string>
#include <string_view>

class QWidget;

namespace kiri {

// Runs the item of the number (1 home page, 2 version-up, 3 mail form, 4 help
// update, 5 postal-code dictionary update). True when the program must end now;
// as nothing downloaded is run, no item asks that and the result is always false.
bool OnlineMenuRun(int item, QWidget* owner);

// The body of a GET of the URL as text; false (and text empty) when no whole
// answer with a success status arrived.
bool WinStrDownLoad(std::string_view url, std::string& text);

// Whether the file's bytes have the size and SHA-256 (hex, any letter case) given;
// an empty size or digest is not checked.
bool DownloadMatches(std::string_view bytes, std::string_view size, std::string_view sha256Hex);

}  // namespace kiri
