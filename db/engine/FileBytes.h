#pragma once
// Little-endian numbers and short strings inside the byte images of the table
// files. A short string of room n is one length byte and n bytes of room.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/Cp932.h"

namespace kiri::filebytes {

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t GetI16(const std::uint8_t* p) { return static_cast<std::int16_t>(GetU16(p)); }
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t GetI32(const std::uint8_t* p) { return static_cast<std::int32_t>(GetU32(p)); }
inline std::int64_t GetI64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(GetU32(p)) |
                                   (static_cast<std::uint64_t>(GetU32(p + 4)) << 32));
}
inline double GetF64(const std::uint8_t* p) {
  const std::uint64_t bits = static_cast<std::uint64_t>(GetI64(p));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutI32(std::uint8_t* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline void PutI64(std::uint8_t* p, std::int64_t v) {
  const auto u = static_cast<std::uint64_t>(v);
  PutU32(p, static_cast<std::uint32_t>(u));
  PutU32(p + 4, static_cast<std::uint32_t>(u >> 32));
}
inline void PutF64(std::uint8_t* p, double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutI64(p, static_cast<std::int64_t>(bits));
}

// The characters of a short string; a length byte beyond the room is cut to it
// (readers check lengths with ShortStringFits first).
inline std::string GetShortString(const std::uint8_t* p, int room) {
  const int length = p[0] < room ? p[0] : room;
  return std::string(reinterpret_cast<const char*>(p + 1), static_cast<std::size_t>(length));
}
inline bool ShortStringFits(const std::uint8_t* p, int room) { return p[0] <= room; }

// Stores at most `room` bytes of the text without splitting a two-byte
// character; the rest of the room is zero.
inline void PutShortString(std::uint8_t* p, int room, std::string_view text) {
  const std::string_view cut = CutAtCharBoundary(text, static_cast<std::size_t>(room));
  std::memset(p, 0, static_cast<std::size_t>(room) + 1);
  p[0] = static_cast<std::uint8_t>(cut.size());
  if (!cut.empty()) std::memcpy(p + 1, cut.data(), cut.size());
}

// Zeroes the room past a short string's length (reproducible files).
inline void ClearShortStringTail(std::uint8_t* p, int room) {
  if (p[0] > room) return;
  std::memset(p + 1 + p[0], 0, static_cast<std::size_t>(room - p[0]));
}

}  // namespace kiri::filebytes
