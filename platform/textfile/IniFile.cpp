/*
 * Parses INI text into an ordered list of lines, finds and edits entries in it, and joins it back
 * into text. ParseLine sorts a line into header, key or neither; lookups then go from a header's
 * index in lines_ to a key's index. Edits replace, insert or erase whole lines, so the parsed
 * fields and the raw text stay in step. TIniFile loads, changes and stores within each write,
 * while TMemIniFile holds one document from construction and stores it only at UpdateFile.
 */
#include "platform/textfile/IniFile.h"

#include <charconv>
#include <utility>

#include "platform/os/Os.h"
#include "platform/text/Cp932.h"
#include "platform/text/StringList.h"

namespace kiri {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks and tabs never occur as second bytes, so a byte-wise trim keeps characters whole.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Position of the first ']' that is a character of its own (0x5D can be a second byte).
std::size_t FindCloseBracket(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); i = NextCharPos(s, i))
    if (s[i] == ']') return i;
  return std::string_view::npos;
}

// Values and keys are single lines: a line break in them would start new entries.
std::string OneLine(std::string_view s) {
  std::string out(s);
  // CR and LF each become one blank, so a CR LF pair leaves two blanks and the length stays the
  // same.
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Gives def unless the whole trimmed text is one decimal number that fits an int: "+12" gives 12,
// while "12x", "99999999999" and empty text give def.
int ParseInt(std::string_view s, int def) {
  s = Trim(s);
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off by hand.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return def;
  return value;
}

IniDocument Load(const std::string& fileName) {
  std::string content;
  ReadTextFile(fileName, content);  // a missing file reads as an empty one
  return IniDocument(content);
}

// For a change: a file that exists but cannot be read must not be replaced by one
// holding only the new value.
IniDocument LoadForWrite(const std::string& fileName) {
  std::string content;
  // ReadTextFile fails for a missing file too, and the attributes tell the cases apart. With no
  // file there, the empty document lets the first write create it.
  if (!ReadTextFile(fileName, content) && os::Fs().Attributes(fileName))
    throw EIniFileException("Unable to read " + fileName);
  return IniDocument(content);
}

void Store(const std::string& fileName, const IniDocument& doc) {
  if (!WriteTextFile(fileName, doc.Text())) throw EIniFileException("Unable to write to " + fileName);
}

}  // namespace

// --- IniDocument --------------------------------------------------------------------

IniDocument::Line IniDocument::ParseLine(std::string raw) {
  Line line;
  // t and the views cut from it point into raw, so name and value are copied out before raw is
  // moved at the end.
  std::string_view t = Trim(raw);
  if (!t.empty() && t.front() == '[') {
    t.remove_prefix(1);
    // Without a closing bracket close is npos and substr takes the rest, so "[Main" is section
    // Main. Text after the bracket is ignored but stays in raw.
    std::size_t close = FindCloseBracket(t);
    line.isSection = true;
    line.name = std::string(Trim(t.substr(0, close)));
  } else if (std::size_t eq = t.find('='); eq != std::string_view::npos) {
    // The first '=' splits the line, so "a=b=c" is key a with value b=c. A byte search is enough
    // because '=' (0x3D) is lower than any second byte of code page 932.
    line.isKey = true;
    line.name = std::string(Trim(t.substr(0, eq)));
    std::string_view value = Trim(t.substr(eq + 1));
    // One pair of equal quotes goes, and blanks inside it stay. The size test keeps a lone quote
    // character from counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    line.value = std::string(value);
  }
  line.raw = std::move(raw);
  return line;
}

void IniDocument::SetText(std::string_view text) {
  lines_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    lines_.push_back(ParseLine(std::string(text.substr(i, end - i))));
    i = end;
    // CR, LF or CR LF is one break, but LF followed by CR is two. A break at the very end adds no
    // empty line after it.
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

std::string IniDocument::Text() const {
  std::string out;
  // raw is joined, not name and value, so spacing, quotes and comments of untouched lines survive;
  // only their line ends become CR LF.
  for (const Line& line : lines_) {
    out += line.raw;
    out += "\r\n";
  }
  return out;
}

int IniDocument::FindSection(std::string_view section) const {
  // The name asked for is trimmed as ParseLine trimmed the stored ones. The search stops at the
  // first match, so a later section of the same name is not reached.
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].isSection && SameTextAscii(lines_[i].name, Trim(section))) return static_cast<int>(i);
  return -1;
}

int IniDocument::SectionEnd(int header) const {
  // A section runs to the next header of any name or to the end of the lines. Callers rule out a
  // header of -1 first.
  std::size_t i = static_cast<std::size_t>(header) + 1;
  while (i < lines_.size() && !lines_[i].isSection) ++i;
  return static_cast<int>(i);
}

int IniDocument::FindKey(int header, std::string_view ident) const {
  int end = SectionEnd(header);
  // The search starts below a header, so keys standing above the first header of the file are not
  // found.
  for (int i = header + 1; i < end; ++i) {
    const Line& line = lines_[static_cast<std::size_t>(i)];
    if (line.isKey && SameTextAscii(line.name, Trim(ident))) return i;
  }
  return -1;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
  int header = FindSection(section);
  if (header < 0) return std::string(def);
  int key = FindKey(header, ident);
  // An empty value gives def here although ValueExists reports the key as present.
  if (key < 0 || lines_[static_cast<std::size_t>(key)].value.empty()) return std::string(def);
  return lines_[static_cast<std::size_t>(key)].value;
}

void IniDocument::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  // The entry is built as text and parsed like a line of a file, so its value is trimmed and
  // unquoted at once, just as after a reload.
  Line entry = ParseLine(OneLine(Trim(ident)) + "=" + OneLine(value));
  int header = FindSection(section);
  if (header < 0) {
    lines_.push_back(ParseLine("[" + OneLine(Trim(section)) + "]"));
    lines_.push_back(std::move(entry));
    return;
  }
  int key = FindKey(header, ident);
  if (key >= 0) {
    // The whole line is replaced, including the old spacing and quotes.
    lines_[static_cast<std::size_t>(key)] = std::move(entry);
    return;
  }
  // After the last key of the section, so that blank lines before the next section stay there.
  int at = header;
  // With the header at 0, a key at 1, a blank line at 2 and the next header at 3, at ends as 1 and
  // the entry goes in at 2. A section without keys gets it directly below its header.
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (lines_[static_cast<std::size_t>(i)].isKey) at = i;
  lines_.insert(lines_.begin() + at + 1, std::move(entry));
}

bool IniDocument::SectionExists(std::string_view section) const { return FindSection(section) >= 0; }

bool IniDocument::ValueExists(std::string_view section, std::string_view ident) const {
  int header = FindSection(section);
  return header >= 0 && FindKey(header, ident) >= 0;
}

void IniDocument::ReadSection(std::string_view section, TStringList& idents) const {
  // Emptied before the search, so a missing section gives an empty list and not the caller's old
  // one. A key that occurs twice is listed twice.
  idents.Clear();
  int header = FindSection(section);
  if (header < 0) return;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i)
    if (lines_[static_cast<std::size_t>(i)].isKey) idents.Add(lines_[static_cast<std::size_t>(i)].name);
}

void IniDocument::ReadSections(TStringList& sections) const {
  sections.Clear();
  for (const Line& line : lines_)
    if (line.isSection) sections.Add(line.name);
}

void IniDocument::ReadSectionValues(std::string_view section, TStringList& lines) const {
  lines.Clear();
  int header = FindSection(section);
  if (header < 0) return;
  int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    const Line& line = lines_[static_cast<std::size_t>(i)];
    // Built from the parsed fields, so blanks around '=' and outer quotes are gone, unlike in raw.
    if (line.isKey) lines.Add(line.name + "=" + line.value);
  }
}

void IniDocument::EraseSection(std::string_view section) {
  // Erasing shifts the indexes, so the search starts again after each removal. Comments and blank
  // lines up to the next header go with the section.
  for (int header = FindSection(section); header >= 0; header = FindSection(section))
    lines_.erase(lines_.begin() + header, lines_.begin() + SectionEnd(header));
}

void IniDocument::DeleteKey(std::string_view section, std::string_view ident) {
  int header = FindSection(section);
  if (header < 0) return;
  int key = FindKey(header, ident);
  if (key >= 0) lines_.erase(lines_.begin() + key);
}

// --- TMemIniFile --------------------------------------------------------------------

TMemIniFile::TMemIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string content;
  // Marks a file that is there but could not be read. The document is empty then, and without the
  // mark UpdateFile would put that emptiness in the file's place.
  unreadable_ = !ReadTextFile(fileName_, content) && os::Fs().Attributes(fileName_).has_value();
  doc_.SetText(content);
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
  return doc_.ReadString(section, ident, def);
}
int TMemIniFile::ReadInteger(std::string_view section, std::string_view ident, int def) const {
  // ParseInt applies def, so text that is not a number gives it too. The temporary string lives
  // until the call returns, which keeps ParseInt's view valid.
  return ParseInt(doc_.ReadString(section, ident, ""), def);
}
bool TMemIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
  // def travels as 1 or 0: for the text "yes" ReadInteger returns it, and the comparison turns it
  // back into the same bool.
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}
void TMemIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  doc_.WriteString(section, ident, value);
}
void TMemIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
  doc_.WriteString(section, ident, std::to_string(value));
}
void TMemIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  doc_.WriteString(section, ident, value ? "1" : "0");
}
bool TMemIniFile::SectionExists(std::string_view section) const { return doc_.SectionExists(section); }
bool TMemIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return doc_.ValueExists(section, ident);
}
void TMemIniFile::ReadSection(std::string_view section, TStringList& idents) const { doc_.ReadSection(section, idents); }
void TMemIniFile::ReadSections(TStringList& sections) const { doc_.ReadSections(sections); }
void TMemIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  doc_.ReadSectionValues(section, lines);
}
void TMemIniFile::EraseSection(std::string_view section) { doc_.EraseSection(section); }
void TMemIniFile::DeleteKey(std::string_view section, std::string_view ident) { doc_.DeleteKey(section, ident); }
void TMemIniFile::UpdateFile() {
  if (unreadable_) throw EIniFileException("Unable to read " + fileName_);
  Store(fileName_, doc_);
}

// --- TIniFile ------------------------------------------------------------------------

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
  // The document lives only for this expression; the returned string is a copy and outlives it.
  return Load(fileName_).ReadString(section, ident, def);
}
int TIniFile::ReadInteger(std::string_view section, std::string_view ident, int def) const {
  return ParseInt(ReadString(section, ident, ""), def);
}
bool TIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}
void TIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  // Loaded anew for each change, so the edit is made on the file's current contents and not on an
  // older copy.
  IniDocument doc = LoadForWrite(fileName_);
  doc.WriteString(section, ident, value);
  Store(fileName_, doc);
}
void TIniFile::WriteInteger(std::string_view section, std::string_view ident, int value) {
  WriteString(section, ident, std::to_string(value));
}
void TIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}
bool TIniFile::SectionExists(std::string_view section) const { return Load(fileName_).SectionExists(section); }
bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return Load(fileName_).ValueExists(section, ident);
}
void TIniFile::ReadSection(std::string_view section, TStringList& idents) const {
  Load(fileName_).ReadSection(section, idents);
}
void TIniFile::ReadSections(TStringList& sections) const { Load(fileName_).ReadSections(sections); }
void TIniFile::ReadSectionValues(std::string_view section, TStringList& lines) const {
  Load(fileName_).ReadSectionValues(section, lines);
}
void TIniFile::EraseSection(std::string_view section) {
  IniDocument doc = LoadForWrite(fileName_);
  // With nothing to erase the file is not rewritten, nor created if missing. LoadForWrite may
  // still have thrown before this.
  if (!doc.SectionExists(section)) return;
  doc.EraseSection(section);
  Store(fileName_, doc);
}
void TIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  IniDocument doc = LoadForWrite(fileName_);
  if (!doc.ValueExists(section, ident)) return;
  doc.DeleteKey(section, ident);
  Store(fileName_, doc);
}

}  // namespace kiri
