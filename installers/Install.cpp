/*
 * Copies a product's files to the destination and writes its shortcuts, noting the failure of a
 * single entry as text and going on with the next. InstallFiles walks the medium's Program folder
 * and decides for each entry whether to replace, merge, copy or pass over it. ShortcutAdd turns
 * the checked sections into desktop entries through ShortcutFileMake and DesktopEntryText. Callers
 * learn of failures from the returned reports, not from exceptions raised here. Link names are
 * held in CP932 and become UTF-8 for the entry text, while system error messages go the other way.
 */
#include "installers/Install.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "installers/InstallerSettings.h"
#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri::inst {
namespace {

std::int64_t DicDate(std::string_view dicFolder, std::string_view def) {
  return DigitStrToInt(IniKeyRead(PathDelimAdd(dicFolder) + "ver.ini", "郵便番号"_sj, "hizuke", def));
}

bool IsTextLike(std::string_view name) {
  const std::string ext = FileExt(name);
  return SameTextAscii(ext, "ini") || SameTextAscii(ext, "dat") || SameTextAscii(ext, "txt");
}

// Line breaks of the decoded list separate names as commas do.
std::string AllowedList(std::string_view text) {
  // A CR LF pair turns into two commas, as in "a,,b"; the empty item between them matches no file
  // name.
  std::string out;
  for (char c : text) out += (c == '\r' || c == '\n') ? ',' : c;
  return out;
}

// A list of nothing but commas, blanks and control characters sets no limit, and neither does an
// empty one, for which all_of is true. The cast matters where char is signed: bytes from 0x80 up,
// as in Japanese names, would be negative there and pass as blanks.
bool AllowsEverything(std::string_view list) {
  return std::all_of(list.begin(), list.end(), [](char c) { return c == ',' || static_cast<unsigned char>(c) <= 0x20; });
}

// A string value of a desktop entry: the escapes of the entry format.
std::string EntryString(std::string_view utf8) {
  std::string out;
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line: quoted, with the characters the quoting reserves
// escaped and "%" doubled so that it is no field code.
std::string ExecArgument(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string FileUrl(std::string_view utf8Path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // Unsigned bytes keep the index c >> 4 within 0 to 15. A blank becomes %20, and each byte of a
  // UTF-8 character gets its own triple, so "あ" gives %E3%81%82.
  for (unsigned char c : utf8Path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

PlatformInfo PlatformCheck() {
  PlatformInfo info;
  struct utsname u;
  info.name = ::uname(&u) == 0 ? Utf8ToCp932(std::string(u.sysname) + " " + u.release) : "Linux";
  info.allowed = true;
  return info;
}

std::string StandardDestination(const ProductSetup& setup, std::string_view productName) {
  if (!setup.installDest.empty()) return PathDelimAdd(SettingPath(setup.installDest));
  const std::string below = setup.productPath.empty() ? std::string(productName) : setup.productPath;
  return PathDelimAdd(StandardInstallBase() + "\\" + below);
}

std::int64_t MediumDicDate(std::string_view programFolder) { return DicDate(PathDelimAdd(programFolder) + "dic", ""); }

std::int64_t InstalledDicDate(std::string_view destination) {
  const std::string dic = PathDelimAdd(destination) + "dic";
  if (!FileExists(dic + "\\ver.ini")) return -1;
  return DicDate(dic, "0");
}

CopyReport InstallFiles(std::string_view productFolder, std::string_view destination, std::string_view allowedList) {
  CopyReport report;
  const std::string dest = PathDelimAdd(destination);
  if (!ForceFolder(dest)) {
    report.failed.push_back(PathDelimCut(dest) + " : " + Utf8ToCp932(std::generic_category().message(os::LastError())));
    return report;
  }
  const std::string program = PathDelimAdd(productFolder) + "Program\\";
  const std::string allowed = AllowedList(allowedList);
  const bool allowAll = AllowsEverything(allowed);
  for (const std::string& name : FolderListGet(program)) {
    const std::string from = program + name;
    const std::string to = dest + name;
    // Tested ahead of the general folder case, which would merge the dictionary file by file and
    // could leave old and new parts mixed.
    if (SameTextAscii(name, "dic") && FolderExists(from)) {
      const std::int64_t installed = InstalledDicDate(dest);
      // Equal dates count as up to date. With 20090901 installed and 20091001 on the medium, the
      // old tree is deleted and the new one copied. A missing ver.ini gives -1, so against a
      // medium date of 0 or more the deletion is left out and CopyTree follows directly.
      if (installed >= MediumDicDate(program)) continue;
      if (installed >= 0 && !DeleteTree(to)) {
        report.failed.push_back(to + " : " + "古い辞書を削除できません"_sj);
        continue;
      }
      report.Merge(CopyTree(from, to));
    } else if (FolderExists(from)) {
      // Folders are taken whatever the allowed list says; only plain files are looked up in it.
      report.Merge(FolderExists(to) ? MergeNewer(from, to) : CopyTree(from, to));
    } else if (allowAll || CommaItemFind(name, allowed) > 0) {
      std::string error;
      switch (NewFileCopy(from, to, error)) {
        case NewerCopy::Copied: ++report.copied; break;
        case NewerCopy::Skipped: ++report.skipped; break;
        case NewerCopy::Failed: report.failed.push_back(to + " : " + error); break;
      }
    }
  }
  // Settings and data files must stay writable although the medium is write-protected.
  os::FileSystem& fs = os::Fs();
  // Goes through the destination and not the medium, so files that were there before this install
  // lose the mark too. A folder with such an ending is passed over, as is a name whose attributes
  // cannot be read.
  for (const std::string& name : FolderListGet(dest)) {
    if (!IsTextLike(name)) continue;
    const std::string path = dest + name;
    if (auto a = fs.Attributes(path); a && !a->directory && a->readOnly && !fs.SetReadOnly(path, false))
      report.failed.push_back(path + " : " + Utf8ToCp932(std::generic_category().message(os::LastError())));
  }
  return report;
}

std::string DesktopEntryText(std::string_view name, std::string_view targetReal, std::string_view workFolderReal,
                             bool executable) {
  std::string text = "[Desktop Entry]\n";
  text += "Version=1.0\n";
  if (executable) {
    text += "Type=Application\n";
    text += "Name=" + EntryString(name) + "\n";
    // Two layers, in this order: the quoting of the Exec argument, then the escapes of a string
    // value. A "$" in the path becomes "\$" and then "\\$" in the file; a reader undoes them in
    // reverse.
    text += "Exec=" + EntryString(ExecArgument(targetReal)) + "\n";
    text += "Path=" + EntryString(workFolderReal) + "\n";
    text += "Terminal=false\n";
  } else {
    text += "Type=Link\n";
    text += "Name=" + EntryString(name) + "\n";
    text += "URL=" + FileUrl(targetReal) + "\n";
  }
  return text;
}

bool ShortcutFileMake(std::string_view linkFile, std::string_view target, std::string_view workFolder,
                      std::string& error) {
  const std::string targetReal = os::MapPath(target);
  struct stat st;
  // A target that cannot be examined, is no regular file or lacks its owner's execute bit gets a
  // link entry instead of an application entry.
  const bool executable = ::stat(targetReal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
  std::string name = ExtractFileName(linkFile);
  // Cuts the eight characters of ".desktop" from the displayed name: "Memo.desktop" shows as
  // "Memo". A name that is only the ending stays whole.
  if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) name.resize(name.size() - 8);
  const std::string text =
      DesktopEntryText(Cp932ToUtf8(name), targetReal, os::MapPath(PathDelimCut(workFolder)), executable);
  if (!os::Fs().AtomicWrite(linkFile, text)) {
    // The error code has to be fetched before another system call can replace it.
    error = Utf8ToCp932(std::generic_category().message(os::LastError()));
    return false;
  }
  // Desktops start only the entries their owner marked executable.
  SetExecutable(linkFile);
  return true;
}

ShortcutReport ShortcutAdd(std::string_view iniText, std::string_view destination, const std::array<bool, 3>& checked) {
  ShortcutReport report;
  const std::string dest = PathDelimAdd(destination);
  for (int n = 1; n <= 3; ++n) {
    if (!checked[static_cast<std::size_t>(n - 1)]) continue;
    const std::string base = ShortcutBaseFolder(n);
    // A link that fails is noted and the loop goes on, so one bad folder does not cost the
    // remaining shortcuts.
    for (const ShortcutLink& link : ShortcutLinks(iniText, n)) {
      const std::string folder = link.subFolder.empty() ? base : base + "\\" + link.subFolder;
      const std::string file = folder + "\\" + link.name + ".desktop";
      if (!ForceFolder(folder)) {
        report.failed.push_back(file + " : " + Utf8ToCp932(std::generic_category().message(os::LastError())));
        continue;
      }
      std::string error;
      if (ShortcutFileMake(file, dest + link.target, dest, error))
        report.made.push_back(file);
      else
        report.failed.push_back(file + " : " + error);
    }
  }
  return report;
}

}  // namespace kiri::inst
