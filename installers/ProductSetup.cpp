/*
 * Reads a product's INI text into a ProductSetup and lists its shortcuts. ShortcutParse goes line
 * by line, using the section numbers of SectionOf, because the licence is free text and the order
 * of lines matters. ShortcutRead can hand back the text it parsed, and ShortcutLinks works on such
 * a text for one shortcut section at a time.
 */
#include "installers/ProductSetup.h"

#include "installers/InstallerFiles.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"
#include "platform/textfile/IniFile.h"
#include "platform/textfile/TextFile.h"

namespace kiri::inst {
namespace {

std::vector<std::string> Lines(std::string_view text) {
  TStringList list;
  list.SetText(text);
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

// The section number of a header line, 0 for a line that is none of the table's.
int SectionOf(std::string_view line) {
  // Position in the table plus one is the section number that ShortcutParse tests, so entries must
  // not be reordered. The loop bound below has to match their count.
  static const std::string* headers[] = {&"[デスクトップ]"_sj, &"[スタートメニュー]"_sj, &"[プログラム]"_sj,
                                         &"[AppPh]"_sj,       &"[lisence]"_sj,          &"[カスタム]"_sj,
                                         &"[kihonname]"_sj,   &"[kihon上書き]"_sj};
  for (int i = 0; i < 8; ++i)
    if (SameTextAscii(line, *headers[i])) return i + 1;
  return 0;
}

bool Contains(std::string_view text, std::string_view part) {
  // Steps by whole characters so that a match cannot begin at a second byte: イ is 83 43 in code
  // page 932, and 43 is also "C", the first letter of "ChkBox".
  for (std::size_t i = 0; i + part.size() <= text.size(); i = NextCharPos(text, i))
    if (text.compare(i, part.size(), part) == 0) return true;
  return false;
}

std::string ValueOf(std::string_view line) {
  const std::size_t eq = line.find('=');  // '=' is never a second byte
  // Only the first '=' divides, so "a=b=c" has the value "b=c".
  return eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1));
}

std::string KeyOf(std::string_view line) {
  const std::size_t eq = line.find('=');
  // Without a '=' the whole line is the key, as substr then runs to the end.
  return std::string(line.substr(0, eq));
}

std::string JoinLines(const std::vector<std::string>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += "\r\n";
    out += lines[i];
  }
  return out;
}

}  // namespace

const std::string& ShortcutSectionHeader(int n) {
  switch (n) {
    case 1: return "[デスクトップ]"_sj;
    case 2: return "[スタートメニュー]"_sj;
    default: return "[プログラム]"_sj;
  }
}

ProductSetup ShortcutParse(std::string_view iniText) {
  ProductSetup setup;
  const std::vector<std::string> lines = Lines(iniText);
  std::size_t licence = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (SectionOf(lines[i]) == 5) {
      licence = i;
      break;
    }
  // Everything after the licence header is licence text, even lines that look like headers.
  // Without that header the whole text is shown as the licence.
  setup.licenseText = licence < lines.size() ? JoinLines(lines, licence + 1) : JoinLines(lines, 0);

  int section = 0;
  // Stops at the licence header, so nothing in the licence's wording is taken for a setting.
  for (std::size_t i = 0; i < licence; ++i) {
    const std::string& line = lines[i];
    if (SameTextAscii(line, "[END]")) break;
    if (!line.empty() && line[0] == '[') {
      // An unknown header leaves the current section in force; lines before the first known one
      // belong to section 0 and are ignored.
      if (const int s = SectionOf(line)) section = s;
      continue;
    }
    if (section >= 1 && section <= 3) {
      if (Contains(line, "ChkBox") && ValueOf(line) == "1") setup.shortcutChkShow[static_cast<std::size_t>(section - 1)] = true;
    } else if (section == 4 && line.find('=') != std::string::npos) {
      const std::string value = ValueOf(line);
      // The values are joined in file order: "0=Kiri" and "1=Tools" give the path "Kiri\Tools",
      // while key "0" alone sets installDest to "Kiri".
      setup.productPath += setup.productPath.empty() ? value : "\\" + value;
      if (KeyOf(line) == "0") setup.installDest = value;
    }
  }
  IniDocument ini(iniText);
  setup.customInstallShow = ini.ReadString("カスタム"_sj, "SET", "") == "1";
  return setup;
}

ProductSetup ShortcutRead(std::string_view file, std::string* text) {
  std::string content;
  // An unreadable file is treated as an empty text, so the caller gets a setup without licence
  // text or product path.
  if (!ReadTextFile(file, content)) content.clear();
  if (text) *text = content;
  return ShortcutParse(content);
}

std::vector<ShortcutLink> ShortcutLinks(std::string_view iniText, int n) {
  std::vector<ShortcutLink> links;
  const std::vector<std::string> lines = Lines(iniText);
  const std::string& header = ShortcutSectionHeader(n);
  std::size_t i = 0;
  while (i < lines.size() && !SameTextAscii(lines[i], header)) ++i;
  std::string folder;
  // A blank line ends the section, not the next header. If the header was not found, i is already
  // past the last line and the list stays empty.
  for (++i; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& line = lines[i];
    if (line[0] >= '1' && line[0] <= '9') {
      // Drops the digit and the '=' after it. Folders only ever go deeper, and a link takes the
      // folder reached so far: after "1=Kiri" links lie in "Kiri", after a following "2=Tools" in
      // "Kiri\Tools".
      const std::string sub = line.size() > 2 ? line.substr(2) : std::string();
      folder += folder.empty() ? sub : "\\" + sub;
    } else if (Contains(line, "ShortCut")) {
      const std::string value = ValueOf(line);
      links.push_back({folder, CommaItemStr(value, 1), CommaItemStr(value, 2)});
    }
  }
  return links;
}

}  // namespace kiri::inst
