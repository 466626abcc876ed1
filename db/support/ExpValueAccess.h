#pragma once
// Private to the expression files: the same few reads and writes on a value
// node (TExpToken) and on an evaluation value (TExpValue), so that the kernels
// and the conversions are written once for both.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "db/support/ExpToken.h"
#include "db/support/ExpValue.h"

namespace kiri::expaccess {

// Bytes readable at the value; beyond them it reads as zero.
inline std::size_t Room(const TExpToken& n) {
  return n.Data != nullptr ? static_cast<std::size_t>(std::max(n.BufferCapacity, 0)) : 0;
}
inline std::size_t Room(const TExpValue& v) { return v.Room(); }

inline const std::uint8_t* Bytes(const TExpToken& n) { return n.Data; }
inline const std::uint8_t* Bytes(const TExpValue& v) { return v.Data(); }

// Bytes to write; call EnsureRoom first.
inline std::uint8_t* Writable(TExpToken& n) { return n.Data; }
inline std::uint8_t* Writable(TExpValue& v) { return v.MutableData(); }

// Room for at least `bytes`, keeping the contents.
inline void EnsureRoom(TExpToken& n, std::int64_t bytes) {
  if (n.BufferCapacity < bytes) n.SetCapacity(static_cast<std::int32_t>(bytes));
}
inline void EnsureRoom(TExpValue& v, std::int64_t bytes) {
  v.Reserve(static_cast<std::size_t>(std::max<std::int64_t>(bytes, 0)));
}

// Every byte of the room zero.
inline void ZeroAll(TExpToken& n) {
  if (n.BufferCapacity > 0) std::memset(n.Data, 0, static_cast<std::size_t>(n.BufferCapacity));
}
inline void ZeroAll(TExpValue& v) { std::memset(v.MutableData(), 0, v.Room()); }

// The text of a string or memo value: its bytes up to the first zero byte,
// within DataSize and the room. Empty for NULL.
template <class V>
std::string_view ValueText(const V& v) {
  if (v.IsNull || Bytes(v) == nullptr) return {};
  std::size_t room = std::min(static_cast<std::size_t>(std::max(v.DataSize, 0)), Room(v));
  const char* s = reinterpret_cast<const char*>(Bytes(v));
  return {s, strnlen(s, room)};
}

}  // namespace kiri::expaccess
