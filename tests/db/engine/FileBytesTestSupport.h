#pragma once
// Bytes of table files read and patched behind the engine's back, and the
// little-endian numbers the patches are made of.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/engine/FileBytes.h"

namespace kiri::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PatchFile(const std::string& path, std::int64_t offset, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(offset);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Le32(std::int32_t v) {
  Bytes b(4);
  filebytes::PutI32(b.data(), v);
  return b;
}

inline Bytes Le16(std::uint16_t v) {
  Bytes b(2);
  filebytes::PutU16(b.data(), v);
  return b;
}

}  // namespace kiri::test
