#pragma once
// INI files with the operating system's profile-file rules: sections and keys are
// matched without regard to ASCII letter case (two-byte characters compared whole),
// keys and values are trimmed of blanks and tabs, a value wrapped in a matching pair
// of double or single quotes loses them, a missing or empty value reads as the
// caller's default, and the first of two equal sections or keys wins. Files are code
// page 932 with CR LF line ends and are found whatever the letter case of their name
// (system paths through platform/os). Lines that are not sections or keys (comments,
// blank lines) are kept as they stand when the file is rewritten.
//
// TIniFile reads the file at every call and rewrites it at every change, so a value
// written by one part of the program is seen by the next reader at once. TMemIniFile
// reads once and writes on UpdateFile, for callers that read many values.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/textfile/TextFile.h"

namespace kiri {

class TStringList;

// An INI file that could not be written.
class EIniFileException : public std::runtime_error {
 public:
  explicit EIniFileException(const std::string& message) : std::runtime_error(message) {}
};

// The parsed lines of INI text, kept in order so that rewriting changes only what was written.
class IniDocument {
 public:
  IniDocument() = default;
  explicit IniDocument(std::string_view text) { SetText(text); }

  void SetText(std::string_view text);      // lines split at CR LF, LF or CR
  std::string Text() const;                 // every line followed by CR LF

  // The trimmed value (quotes removed), or def when the key is missing or its value empty.
  std::string ReadString(std::string_view section, std::string_view ident, std::string_view def) const;
  // Replaces the first line of the key, else adds it after the section's last key,
  // else appends the section and the key. Line breaks in the value become blanks.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;  // key present, even when empty
  void ReadSection(std::string_view section, TStringList& idents) const;      // keys in order
  void ReadSections(TStringList& sections) const;
  void ReadSectionValues(std::string_view section, TStringList& lines) const; // "key=value" lines
  void EraseSection(std::string_view section);                               // every section of that name
  void DeleteKey(std::string_view section, std::string_view ident);

 private:
  struct Line {
    std::string raw;      // as read or written
    bool isSection = false;
    bool isKey = false;
    std::string name;     // section name or key, trimmed
    std::string value;    // value, trimmed and unquoted
  };
  static Line ParseLine(std::string raw);
  int FindSection(std::string_view section) const;                    // line index of the header, -1
  int SectionEnd(int header) const;                                   // line index after the section
  int FindKey(int header, std::string_view ident) const;              // line index, -1
  std::vector<Line> lines_;
};

// An INI file read once into memory; changes reach the disk at UpdateFile.
class TMemIniFile {
 public:
  // A missing file is empty; a file that exists but cannot be read is empty too,
  // and UpdateFile then refuses to replace it.
  explicit TMemIniFile(std::string fileName);
  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view ident, int def) const;  // def when not a number
  bool ReadBool(std::string_view section, std::string_view ident, bool def) const;   // "0" false, other numbers true
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view ident, int value);
  void WriteBool(std::string_view section, std::string_view ident, bool value);       // "1" / "0"
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  void ReadSection(std::string_view section, TStringList& idents) const;
  void ReadSections(TStringList& sections) const;
  void ReadSectionValues(std::string_view section, TStringList& lines) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);

  void UpdateFile();  // EIniFileException when the file cannot be written
  IniDocument& Document() { return doc_; }

 private:
  std::string fileName_;
  IniDocument doc_;
  bool unreadable_ = false;
};

// An INI file read at every call and rewritten at every change.
class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view def) const;
  int ReadInteger(std::string_view section, std::string_view ident, int def) const;
  bool ReadBool(std::string_view section, std::string_view ident, bool def) const;
  // Each write creates the file and section when needed; EIniFileException on failure.
  void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view ident, int value);
  void WriteBool(std::string_view section, std::string_view ident, bool value);
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  void ReadSection(std::string_view section, TStringList& idents) const;
  void ReadSections(TStringList& sections) const;
  void ReadSectionValues(std::string_view section, TStringList& lines) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view ident);

 private:
  std::string fileName_;
};

}  // namespace kiri
