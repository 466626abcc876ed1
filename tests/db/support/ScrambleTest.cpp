#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "db/support/Scramble.h"

namespace kiri {
namespace {

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return bytes;
}

TEST(Scramble, TransformingTwiceRestoresTheBytes) {
  const struct {
    std::size_t length;
    std::uint8_t first;
    std::uint8_t second;
  } cases[] = {{1, 0, 0}, {7, 0xFF, 0x00}, {300, 0x6B, 0x2E}, {768, 0x01, 0xFF}, {65535, 0x80, 0x7F}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> original = Pattern(c.length);
    std::vector<std::uint8_t> bytes = original;
    const auto n = static_cast<std::int32_t>(c.length);
    ScrambleBuffer(bytes.data(), n, c.first, c.second);
    if (c.length > 1) {
      EXPECT_NE(bytes, original) << c.length;
    }
    UnscrambleBuffer(bytes.data(), n, c.first, c.second);
    EXPECT_EQ(bytes, original) << c.length;
    // Scramble and unscramble are one transform: either order restores.
    UnscrambleBuffer(bytes.data(), n, c.first, c.second);
    ScrambleBuffer(bytes.data(), n, c.first, c.second);
    EXPECT_EQ(bytes, original) << c.length;
  }
}

TEST(Scramble, KeyRunsUpFromTheFirstSeedAndDownFromTheSecond) {
  const std::uint8_t seeds[][2] = {{0x10, 0x20}, {0xFE, 0x01}, {0x00, 0x00}, {0xFF, 0xFF}, {0x6B, 0x2E}};
  for (const auto& s : seeds) {
    std::uint8_t bytes[3] = {0, 0, 0};
    ScrambleBuffer(bytes, 3, s[0], s[1]);
    EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(s[0] ^ s[1]));
    EXPECT_EQ(bytes[1], static_cast<std::uint8_t>((s[0] + 1) ^ (s[1] - 1)));
    EXPECT_EQ(bytes[2], static_cast<std::uint8_t>((s[0] + 2) ^ (s[1] - 2)));
  }
  // The key of a byte depends only on its position: a piece seeded afresh does not continue the run.
  std::uint8_t whole[4] = {1, 2, 3, 4};
  std::uint8_t pieces[4] = {1, 2, 3, 4};
  ScrambleBuffer(whole, 4, 0x10, 0x20);
  ScrambleBuffer(pieces, 2, 0x10, 0x20);
  ScrambleBuffer(pieces + 2, 2, 0x10, 0x20);
  EXPECT_EQ(whole[0], pieces[0]);
  EXPECT_EQ(whole[1], pieces[1]);
  EXPECT_NE(whole[2], pieces[2]);
}

TEST(Scramble, LengthsWithZeroLow16BitsAreLeftAlone) {
  for (std::size_t n : {std::size_t{65536}, std::size_t{131072}}) {
    const std::vector<std::uint8_t> original = Pattern(n);
    std::vector<std::uint8_t> bytes = original;
    ScrambleBuffer(bytes.data(), static_cast<std::int32_t>(n), 0x6B, 0x2E);
    EXPECT_EQ(bytes, original) << n;
  }
  // Nothing to do and nothing touched for 0 and for a negative count.
  std::uint8_t guard[2] = {0xAA, 0xBB};
  ScrambleBuffer(guard, 0, 1, 2);
  UnscrambleBuffer(guard, -1, 1, 2);
  ScrambleBuffer(guard, INT32_MIN + 1, 1, 2);  // low 16 bits not zero, still negative
  EXPECT_EQ(guard[0], 0xAA);
  EXPECT_EQ(guard[1], 0xBB);
}

TEST(Scramble, OneByteMoreThan65536TransformsEveryByte) {
  const std::size_t n = 65537;
  std::vector<std::uint8_t> bytes(n, 0);
  const std::uint8_t s = 0x12, t = 0x9C;
  ScrambleBuffer(bytes.data(), static_cast<std::int32_t>(n), s, t);
  for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>((s + i) ^ (t - i))) << "byte " << i;
  UnscrambleBuffer(bytes.data(), static_cast<std::int32_t>(n), s, t);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(n, 0));
}

// Tables written with the built-in key must stay readable: the bytes a known
// buffer becomes under each default pair are fixed. The expected bytes were worked
// out apart from this code, in Python, straight from the transform's definition
// (byte XOR s XOR t, then s + 1 and t - 1, both mod 256) with the pairs
// A = (0x6B, 0x2E) and B = (0xB4, 0x71):
//   s, t = seeds; out = []
//   for x in buf: out.append(x ^ s ^ t); s = (s + 1) & 255; t = (t - 1) & 255
TEST(Scramble, DefaultPairsGiveTheBytesOfExistingTables) {
  const std::uint8_t plain[32] = {'K', 'i', 'r', 'i', 'w', 'a', 'n', 'o', ' ', 'K', 'a', 'r', 't', 'e', ':', ' ',
                                  'r', 'e', 'c', 'o', 'r', 'd', ' ', '0', '0', '0', '1', 0x00, 0x01, 0x7F, 0x80, 0xFF};
  const struct {
    const char* pair;
    TScrambleSeedPair seeds;
    std::uint8_t scrambled[32];
  } cases[] = {
      {"A",
       ScrambleSeeds().A,
       {0x0E, 0x28, 0x33, 0x2C, 0x32, 0x38, 0x37, 0x3A, 0x75, 0x1A, 0x30, 0x27, 0x21, 0x3C, 0x63, 0x45,
        0x17, 0x04, 0x02, 0x0A, 0x17, 0xFD, 0xB9, 0xA5, 0xA5, 0xA1, 0xA0, 0x95, 0x94, 0xE6, 0x19, 0x7A}},
      {"B",
       ScrambleSeeds().B,
       {0x8E, 0xAC, 0xAB, 0xB0, 0xA2, 0xB4, 0xBF, 0xBE, 0xF5, 0x9E, 0xB8, 0xAB, 0xD1, 0xC0, 0x9B, 0x81,
        0xD7, 0xC0, 0xFA, 0xF6, 0xE7, 0xF1, 0xB1, 0xA1, 0xA5, 0xA5, 0xA8, 0x99, 0x84, 0xFA, 0x01, 0x7E}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes(plain, plain + sizeof plain);
    ScrambleBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), c.seeds);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(c.scrambled, c.scrambled + sizeof c.scrambled)) << "pair " << c.pair;
    UnscrambleBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), c.seeds);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(plain, plain + sizeof plain)) << "pair " << c.pair;
  }
}

TEST(Scramble, SeedsAreASettingWithBuiltInDefaults) {
  const TScrambleSeeds builtIn = ScrambleSeeds();
  // The two pairs differ, so a password scrambled with one is not readable with the other.
  EXPECT_FALSE(builtIn.A.First == builtIn.B.First && builtIn.A.Second == builtIn.B.Second);

  // A changed setting is what the pair overloads use.
  TScrambleSeeds custom = builtIn;
  custom.A = {0x01, 0x02};
  std::uint8_t viaPair[2] = {0, 0};
  std::uint8_t viaBytes[2] = {0, 0};
  ScrambleBuffer(viaPair, 2, custom.A);
  ScrambleBuffer(viaBytes, 2, 0x01, 0x02);
  EXPECT_EQ(viaPair[0], viaBytes[0]);
  EXPECT_EQ(viaPair[1], viaBytes[1]);
  UnscrambleBuffer(viaPair, 2, custom.A);
  EXPECT_EQ(viaPair[0], 0);
  EXPECT_EQ(viaPair[1], 0);
}

}  // namespace
}  // namespace kiri
