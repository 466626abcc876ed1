/*
 * Converts paths to backslashed CP932 and moves whole files as raw bytes, in binary mode so that
 * no newline is translated.
 */
#include "support/Files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/text/Cp932.h"

namespace kiri::test {

std::string SystemPath(const std::filesystem::path& real) {
  std::string s = Utf8ToCp932(real.string());
  // Replacing bytes after the conversion splits no character, since a CP932 trail byte is never
  // '/'.
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

std::string ReadFileBytes(const std::filesystem::path& real) {
  std::ifstream in(real, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& real, const std::string& bytes) {
  std::ofstream out(real, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + real.string());
}

}  // namespace kiri::test
