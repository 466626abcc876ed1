#pragma once
// Files behind the system's back: real UTF-8 paths, whole-file reads and writes,
// and the system's own path form of a real path.

#include <filesystem>
#include <string>

namespace kiri::test {

// A real UTF-8 path in the system's form (code page 932, '\').
std::string SystemPath(const std::filesystem::path& real);

std::string ReadFileBytes(const std::filesystem::path& real);
// Writes the bytes as the whole file; throws when it cannot.
void WriteFileBytes(const std::filesystem::path& real, const std::string& bytes);

}  // namespace kiri::test
