#include "platform/text/Cp932.h"

#include <gtest/gtest.h>

#include <vector>

namespace kiri {
namespace {

TEST(Cp932, LiteralYieldsCodePage932Bytes) {
  EXPECT_EQ("確認"_sj, std::string("\x8A\x6D\x94\x46"));
  EXPECT_EQ("ソ"_sj, std::string("\x83\x5C"));  // trail byte is a backslash
  EXPECT_EQ("①"_sj, std::string("\x87\x40"));   // NEC row: absent from plain Shift_JIS
  EXPECT_EQ("\\"_sj, std::string("\\"));         // 0x5C stays a backslash, not a yen sign
  EXPECT_EQ(&"確認"_sj, &"確認"_sj);             // converted once per literal
}

TEST(Cp932, RoundTripsThroughUtf8) {
  const char8_t* samples[] = {u8"", u8"abc", u8"ソフト\\データ.DAT", u8"ﾃｽﾄ", u8"①②③④⑤", u8"～", u8"髙﨑"};
  for (const char8_t* s8 : samples) {
    std::string_view utf8 = Utf8View(s8);
    std::string sj;
    ASSERT_TRUE(TryUtf8ToCp932(utf8, sj)) << utf8;
    EXPECT_EQ(Cp932ToUtf8(sj), utf8);
  }
  // Code page 932 text comes back byte for byte even where two Unicode
  // characters share one code (〜 and ～ are both 0x8160).
  std::string sj;
  ASSERT_TRUE(TryUtf8ToCp932(Utf8View(u8"〜"), sj));
  EXPECT_EQ(sj, "\x81\x60");
  EXPECT_EQ(Utf8ToCp932(Cp932ToUtf8(sj)), sj);
}

TEST(Cp932, UnconvertibleInputNeverThrows) {
  // A lone lead byte, a lead byte with a bad second byte, a byte that is no character.
  EXPECT_EQ(Cp932ToUtf8("a\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(Cp932ToUtf8("\x82\x0A" "b"), "\xEF\xBF\xBD\nb");
  EXPECT_EQ(Cp932ToUtf8("\xA0x"), "\xEF\xBF\xBDx");
  std::string out;
  EXPECT_FALSE(TryUtf8ToCp932(Utf8View(u8"a😀b"), out));
  EXPECT_EQ(out, "a?b");
  EXPECT_FALSE(FitsCp932(Utf8View(u8"한")));
  EXPECT_TRUE(FitsCp932(Utf8View(u8"漢字")));
  EXPECT_EQ(Utf8ToCp932("\xFF" "a"), "?a");  // not UTF-8 at all
}

TEST(Cp932, ByteClassesAndIteration) {
  const std::string s = "aソ"_sj + "\xB1" + "表"_sj;  // a, ソ (83 5C), half-width ｱ, 表 (95 5C)
  EXPECT_TRUE(IsLeadByte(s[1]));
  EXPECT_FALSE(IsLeadByte(s[3]));
  EXPECT_TRUE(IsHalfWidthKana(static_cast<unsigned char>(s[3])));
  EXPECT_EQ(CharCount(s), 4u);
  EXPECT_FALSE(IsSecondByteAt(s, 1));
  EXPECT_TRUE(IsSecondByteAt(s, 2));  // the 0x5C of ソ is not a separator
  EXPECT_TRUE(IsSecondByteAt(s, 5));
  std::vector<std::pair<std::size_t, std::size_t>> chars;
  ForEachChar(s, [&](std::size_t at, std::size_t len) { chars.emplace_back(at, len); });
  EXPECT_EQ(chars, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}, {3, 1}, {4, 2}}));
  EXPECT_EQ(CharLenAt("\x83", 0), 1u);  // lone lead byte at the end
}

TEST(Cp932, CutsKeepCharactersWhole) {
  const std::string s = "ab表示"_sj;  // 2 + 2 + 2 bytes
  struct Case { std::size_t max; std::size_t expect; } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 6}, {9, 6}};
  for (auto c : cases) EXPECT_EQ(CutAtCharBoundary(s, c.max).size(), c.expect) << c.max;
}

}  // namespace
}  // namespace kiri
