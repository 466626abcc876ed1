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

TEST(Scramble, SeedsAreASettingWithBuiltInDefaults) {
  const TScrambleSeeds builtIn = ScrambleSeeds();
  EXPECT_EQ(builtIn.A.First, TScrambleSeeds{}.A.First);
  EXPECT_EQ(builtIn.A.Second, TScrambleSeeds{}.A.Second);
  EXPECT_EQ(builtIn.B.First, TScrambleSeeds{}.B.First);
  EXPECT_EQ(builtIn.B.Second, TScrambleSeeds{}.B.Second);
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
