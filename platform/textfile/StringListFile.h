#pragma once
// A string list's files: code page 932 text, every line followed by CR LF, by system
// path (platform/os resolves the letter case of existing names).

#include <string_view>

#include "platform/text/StringList.h"

namespace kiri {

// Replaces the list by the lines of the file; EFOpenError when it cannot be read.
void LoadFromFile(TStringList& list, std::string_view path);
// Writes the list's Text() in one piece (WriteTextFile); EFCreateError on failure.
void SaveToFile(const TStringList& list, std::string_view path);

}  // namespace kiri
