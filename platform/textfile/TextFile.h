#pragma once
// Whole text files by system path (code page 932 bytes, '\' separators; the letter
// case of existing names is resolved by platform/os). Used by the string-list and
// INI files and by anything else that reads or writes a small file in one piece.

#include <string>
#include <string_view>

namespace kiri {

// The whole file; false when it cannot be opened or read (content is then empty).
bool ReadTextFile(std::string_view path, std::string& content);

// Replaces the file's whole contents through os::FileSystem::AtomicWrite, so that a
// failed write never leaves a cut-off file in place; false on failure (the target
// unchanged), also for a read-only file or a folder.
bool WriteTextFile(std::string_view path, std::string_view content);

}  // namespace kiri
