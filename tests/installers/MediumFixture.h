#pragma once
// An install medium built by a test, with a home folder of its own: the installers'
// folder is the medium (SetExeFolder), and HOME, XDG_DATA_HOME and XDG_DESKTOP_DIR
// point into the test's home so that no shortcut or install reaches the real one.
//
// Products of the medium:
//   きりわのカルテ  Shortcut.ini with desktop and menu shortcuts, custom install, a
//                  preset destination; Program\ with a program, settings and text
//                  files, a file not in the allowed list, a folder and the dictionary
//   Tool           Shortcut.ini (the whole file is its licence), no Program folder,
//                  and a setup program that must never be started
//   not offered:   "noini" (no Shortcut.ini), "with blank" (a blank in its name)

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "installers/InstallerFiles.h"
#include "installers/SetupTeigi.h"
#include "platform/text/Cp932.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace kiri::test {

namespace fs = std::filesystem;

inline std::string Sj(std::u8string_view s) { return Utf8ToCp932(Utf8View(s)); }
inline fs::path P(std::u8string_view s) { return fs::path(s); }

// Sets an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Sets a file's last-write time to now moved by the given days.
inline void SetAge(const fs::path& file, int daysAgo) {
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo);
  fs::last_write_time(file, t);
}

inline void WriteSj(const fs::path& file, std::u8string_view text) {
  fs::create_directories(file.parent_path());
  WriteFileBytes(file, Sj(text));
}

class Medium {
 public:
  Medium()
      : medium_(dir_.path() / "medium"),
        home_(dir_.path() / "home"),
        homeEnv_("HOME", home_.string()),
        dataEnv_("XDG_DATA_HOME", (home_ / ".local/share").string()),
        desktopEnv_("XDG_DESKTOP_DIR", (home_ / "Desktop").string()) {
    fs::create_directories(home_);
    const fs::path karte = medium_ / P(u8"きりわのカルテ");
    WriteSj(karte / "Shortcut.ini",
            u8"[デスクトップ]\r\nChkBox=1\r\nShortCut1=きりわのカルテ,Kiriwanokarte\r\n\r\n"
            u8"[スタートメニュー]\r\nChkBox=1\r\n1=Kiriwano\r\nShortCut1=きりわのカルテ,Kiriwanokarte\r\n"
            u8"ShortCut2=ヘルプ,help.txt\r\n\r\n"
            u8"[プログラム]\r\nChkBox=0\r\n\r\n"
            u8"[AppPh]\r\n0=kiriwano_karte\r\n"
            u8"[カスタム]\r\nSET=1\r\n"
            u8"[END]\r\n"
            u8"[lisence]\r\n使用許諾契約書\r\n第1条 このソフトウェアは診療記録のためのものです。\r\n[END]\r\n");
    const fs::path program = karte / "Program";
    fs::create_directories(program / "data");
    WriteFileBytes(program / "Kiriwanokarte", "#!/bin/sh\necho karte\n");
    fs::permissions(program / "Kiriwanokarte", fs::perms(0755));
    WriteFileBytes(program / "Tuvor.ini", "[x]\r\na=1\r\n");
    fs::permissions(program / "Tuvor.ini", fs::perms(0444));  // a write-protected medium
    WriteFileBytes(program / "help.txt", "help\r\n");
    WriteFileBytes(program / "notlisted.dll", "never installed\n");
    WriteFileBytes(program / "data" / "syoki.dat", "seed\n");
    WriteDic(program / "dic", "20240101", "zip 2024");
    WriteList("Kiriwanokarte,TUVOR.INI,help.txt");

    const fs::path tool = medium_ / "Tool";
    WriteSj(tool / "Shortcut.ini", u8"道具の使用許諾\r\n同意してください\r\n");
    // Would leave a mark if anything ever started it.
    WriteFileBytes(tool / "setup.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    fs::permissions(tool / "setup.exe", fs::perms(0755));

    fs::create_directories(medium_ / "noini");
    WriteSj(medium_ / "with blank" / "Shortcut.ini", u8"[lisence]\r\nx\r\n");
    inst::SetExeFolder(SystemPath(medium_));
  }
  ~Medium() { inst::SetExeFolder(""); }
  Medium(const Medium&) = delete;
  Medium& operator=(const Medium&) = delete;

  const fs::path& medium() const { return medium_; }
  const fs::path& home() const { return home_; }
  fs::path karte() const { return medium_ / P(u8"きりわのカルテ"); }
  fs::path program() const { return karte() / "Program"; }
  // Where the standard install of きりわのカルテ goes (its preset, below the home folder).
  fs::path installed() const { return home_ / "kiriwano_karte"; }

  // The enciphered list of allowed names, under the default key unless told otherwise.
  void WriteList(const std::string& list, const std::string& key = inst::DefaultSetupTeigiKey()) {
    inst::CryptFileWrite(key, SystemPath(medium_ / "setupteigi.dat"), list);
  }
  static void WriteDic(const fs::path& dic, const std::string& hizuke, const std::string& content) {
    fs::create_directories(dic);
    WriteSj(dic / "ver.ini", u8"[郵便番号]\r\nhizuke=" + std::u8string(hizuke.begin(), hizuke.end()) + u8"\r\n");
    WriteFileBytes(dic / "zip.dat", content);
  }

 private:
  TempDir dir_;
  fs::path medium_;
  fs::path home_;
  ScopedEnv homeEnv_;
  ScopedEnv dataEnv_;
  ScopedEnv desktopEnv_;
};

}  // namespace kiri::test
