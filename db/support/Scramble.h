#pragma once
// The table scramble: the reversible byte-wise transform with a running
// two-byte key that encrypted tables apply to what they keep on disk. The same
// routine serves for writing and for reading.
//
// For a buffer of n bytes and seeds s and t, byte i becomes
//   byte[i] XOR ((s + i) mod 256) XOR ((t - i) mod 256).
// The key of a byte depends only on its position, so transforming twice with
// the same seeds restores the data. A buffer whose length is a multiple of
// 65,536 (0 among them) is left as it is: such buffers are stored untransformed,
// and readers rely on that. Reader and writer must cut the data into the same
// separately seeded pieces (the BLOB file, for example, transforms its header,
// each block's header and each block's data apart).

#include <cstdint>

namespace kiri {

struct TScrambleSeedPair {
  std::uint8_t First = 0;
  std::uint8_t Second = 0;
};

// The two seed pairs of the engine. The defaults are the built-in key; every
// writer and reader of the same tables must use the same values.
struct TScrambleSeeds {
  // Pair A: records, field descriptors, the index file's header and pages, the
  // BLOB file's header, each BLOB block's header and its data.
  TScrambleSeedPair A{0x6B, 0x2E};
  // Pair B: the table description and the table password in the data file header.
  TScrambleSeedPair B{0xB4, 0x71};
};

// The built-in seeds.
inline TScrambleSeeds ScrambleSeeds() { return {}; }

// Transform length bytes of buffer in place, before writing. A length of 0 or
// below, or a multiple of 65,536, leaves the buffer untouched.
void ScrambleBuffer(void* buffer, std::int32_t length, std::uint8_t firstSeed, std::uint8_t secondSeed);
// The same transform, after reading.
void UnscrambleBuffer(void* buffer, std::int32_t length, std::uint8_t firstSeed, std::uint8_t secondSeed);

inline void ScrambleBuffer(void* buffer, std::int32_t length, TScrambleSeedPair seeds) {
  ScrambleBuffer(buffer, length, seeds.First, seeds.Second);
}
inline void UnscrambleBuffer(void* buffer, std::int32_t length, TScrambleSeedPair seeds) {
  UnscrambleBuffer(buffer, length, seeds.First, seeds.Second);
}

}  // namespace kiri
