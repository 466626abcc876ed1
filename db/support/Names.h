#pragma once
// Names, paths and small utilities of the engine.
//
// Tables are named by a bare name inside a database directory or by a path; the
// engine builds the names of a table's files, backups and temporary files from the
// path and extension operations here. Paths are the system's own form: code page 932
// bytes with "\" as the separator. Every scan works character by character, so the
// second byte of a two-byte character (ソ is 0x83 0x5C) is never taken for a "\".
//
// Trimming removes blanks and control characters (every byte up to the blank) at
// both ends.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kiri {

constexpr char kPathDelimiter = '\\';
constexpr char kAltPathDelimiter = '/';
constexpr char kDriveDelimiter = ':';
constexpr char kExtensionDelimiter = '.';

// The text without blanks and control characters at either end.
std::string TrimName(std::string_view text);

// --- Paths and extensions --------------------------------------------------------

// Every "/" replaced by "\".
std::string ConvertSlashesToBackslashes(std::string_view path);
// The trimmed path with "\" appended unless it is empty or already ends with "\".
std::string AddTrailingBackslash(std::string_view path);
// The trimmed path without any trailing "\".
std::string StripTrailingBackslashes(std::string_view path);
// The trimmed path without any leading "\".
std::string StripLeadingBackslashes(std::string_view path);
// Leading, then trailing "\" removed (both trimmed).
std::string StripEnclosingBackslashes(std::string_view path);
// True when the name is empty or contains ":" or "\": it is then a path, not a
// name inside the database directory.
bool NameContainsPath(std::string_view name);
// The name without its extension (from the last "." that lies after the last "\").
// With an extension given (with its "."), the name is shortened only when its
// extension equals that one without regard to case.
std::string StripFileExtension(std::string_view fileName, std::string_view extension = {});
// The file-name part of the path (after the last "\" or ":") through StripFileExtension.
std::string ExtractBareFileName(std::string_view path, std::string_view extension = {});
inline void ExtractBareFileName(std::string_view path, std::string_view extension, std::string& name) {
  name = ExtractBareFileName(path, extension);
}
// The trimmed name with its extension (from the last "." after the last "\" or ":")
// replaced by newExt when it equals oldExt without regard to case; otherwise newExt
// is appended. orders + .DAT/.DAT gives orders.DAT; orders.dat + .DAT/.IDX gives orders.IDX.
std::string ChangeOrAppendFileExt(std::string_view fileName, std::string_view oldExt, std::string_view newExt);
// Whether the engine's file list knows the file (registered, or on disk for a disk
// file). Raises 10758 while the library is stopped (there is no file list).
bool EngineFileExists(std::string_view fileName, bool inMemory);
// A free file name in the directory: AddTrailingBackslash(directory) + the first five
// digits of the thread id + a counter + the extension. A disk name is claimed by
// creating the file empty and exclusively (it exists when this returns, and no
// other thread or process can be handed the same name); an empty directory means
// the session's private folder. An in-memory name is one the file list does not
// hold (the library must be running). Raises the mapped OS error when no name can
// be claimed.
std::string MakeUniqueTempFileName(std::string_view directory, std::string_view extension, bool inMemory);

// --- Text utilities --------------------------------------------------------------

// The text with every carriage return and line feed removed.
std::string StripLineBreaks(std::string_view text);
// Each doubled quote made single, pairs taken from the end: for '"' only pairs of
// double quotes, for '\'' only pairs of single quotes, for any other character both.
std::string CollapseDoubledQuotes(char quote, std::string_view text);
// When the delimiter occurs, part receives what precedes its first occurrence and
// text keeps what follows it; otherwise part receives the whole text and text
// becomes empty.
void CutAtDelimiter(std::string& text, char delimiter, std::string& part);
// The fill character put in front until the text is width bytes long.
std::string PadLeft(std::string_view text, int width, char fill);
// The first or last n bytes, one byte fewer where the cut would split a two-byte character.
std::string CopyLeadingChars(std::string_view text, int n);
std::string CopyTrailingChars(std::string_view text, int n);
// 1-based byte position of the last occurrence of sub in text that starts on a
// character boundary; 0 when none.
int LastPos(std::string_view sub, std::string_view text);

// --- Memory and numbers ----------------------------------------------------------

// Frees a block from malloc when the reference is not null and sets it to null.
template <typename T>
void FreeBufferAndNil(T*& buffer) {
  if (buffer) {
    std::free(buffer);
    buffer = nullptr;
  }
}

template <typename T>
void FreeBufferAndNil(std::unique_ptr<T>& buffer) {
  buffer.reset();
}

// Makes dest an exact copy of source: same capacity (at least), same items.
template <typename T>
void CopyListItems(std::vector<T>& dest, const std::vector<T>& source) {
  dest.clear();
  dest.reserve(source.capacity());
  dest.assign(source.begin(), source.end());
}

// Minus the value (wrapping for the smallest value, which has no positive twin).
constexpr std::int32_t NegateInteger(std::int32_t value) {
  return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(value));
}

}  // namespace kiri
