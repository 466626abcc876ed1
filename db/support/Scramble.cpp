// The table scramble (see Scramble.h for the transform).

#include "db/support/Scramble.h"

namespace kiri {
namespace {

void Transform(void* buffer, std::int32_t length, std::uint8_t first, std::uint8_t second) {
  // Lengths whose low 16 bits are zero are stored as they are. A negative
  // length is no bytes at all, never a count to run past the buffer.
  if (length <= 0 || (length & 0xFFFF) == 0) return;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  for (std::int32_t i = 0; i < length; ++i) {
    bytes[i] ^= static_cast<std::uint8_t>(first ^ second);
    ++first;
    --second;
  }
}

}  // namespace

void ScrambleBuffer(void* buffer, std::int32_t length, std::uint8_t firstSeed, std::uint8_t secondSeed) {
  Transform(buffer, length, firstSeed, secondSeed);
}

void UnscrambleBuffer(void* buffer, std::int32_t length, std::uint8_t firstSeed, std::uint8_t secondSeed) {
  Transform(buffer, length, firstSeed, secondSeed);
}

}  // namespace kiri
