/*
 * Works out where the installers read their settings and where installs, dictionaries and
 * shortcuts go. Values from the INI files and the environment pass through SettingPath, which
 * makes them absolute, and PathDelimCut, so callers can append "\" and a name. Nothing is kept
 * here between calls.
 */
#include "installers/InstallerSettings.h"

#include <cstdlib>

#include "installers/InstallerFiles.h"
#include "installers/SetupTeigi.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/textfile/IniFile.h"

namespace kiri::inst {
namespace {

std::string Read(const std::string& file, std::string_view section, std::string_view key, std::string_view def) {
  return TIniFile(file).ReadString(section, key, def);
}

std::string Env(const char* name) {
  // A variable that is set but empty counts as unset, so callers need only one test for their
  // default.
  const char* v = std::getenv(name);
  return v && *v ? SystemPathFromUtf8(v) : std::string();
}

std::string Home() { return PathDelimCut(os::HomeDirectory()); }

}  // namespace

std::string InstallerIniPath() { return ExeFolderGet() + "Kiriwanoinst.ini"; }
std::string KoebakoIniPath() { return ExeFolderGet() + "Koebako.ini"; }

std::string SettingPath(std::string_view value) {
  std::string v(value);
  for (char& c : v)
    if (c == '/') c = '\\';  // '/' is never a second byte
  // Empty stays empty instead of becoming the home folder, which leaves the choice of a default to
  // the caller.
  if (v.empty()) return v;
  if (v == "~") return Home();
  // Home() has no final "\", so the one after "~" is kept: "~/apps" becomes Home() + "\apps".
  // "~name" does not match and is taken as a relative name below home.
  if (v.rfind("~\\", 0) == 0) return Home() + v.substr(1);
  if (v[0] != '\\') return Home() + "\\" + v;
  return v;
}

std::string StandardInstallBase() {
  const std::string v = Read(InstallerIniPath(), "インストール"_sj, "標準インストール先"_sj, "");
  return PathDelimCut(SettingPath(v.empty() ? std::string("~/.local/share") : v));
}

std::string SetupTeigiKey() {
  return Read(InstallerIniPath(), "インストール"_sj, "ファイル一覧鍵"_sj, DefaultSetupTeigiKey());
}

std::vector<std::string> ReaderFolders() {
  const std::string list = Read(KoebakoIniPath(), "読み上げソフト"_sj, "辞書フォルダ"_sj,
                                "~/.local/share/orca,~/.config/speech-dispatcher,/usr/share/orca");
  std::vector<std::string> folders;
  const int n = CommaFieldCount(list);
  for (int i = 1; i <= n; ++i) {
    const std::string f = CommaItemStr(list, i);
    // Empty fields, as in "a,,b", are dropped, since they name no folder to try.
    if (!f.empty()) folders.push_back(PathDelimCut(SettingPath(f)));
  }
  return folders;
}

std::string ShortcutBaseFolder(int n) {
  if (n == 1) {
    const std::string desktop = Env("XDG_DESKTOP_DIR");
    return desktop.empty() ? Home() + "\\Desktop" : PathDelimCut(SettingPath(desktop));
  }
  // Every n other than 1 ends here. With XDG_DATA_HOME=/data the result is "\data\applications".
  const std::string data = Env("XDG_DATA_HOME");
  return (data.empty() ? Home() + "\\.local\\share" : PathDelimCut(SettingPath(data))) + "\\applications";
}

}  // namespace kiri::inst
