/*
 * Checks three kana conversions on CP932 strings against tables of inputs and results: folding a
 * text to full-width katakana, finding a kana by row and position, and adding the voiced mark.
 * Input that a function cannot convert is dropped or gives an empty string.
 */
#include "app/foundation/KanaHelpers.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

TEST(KanaHelpers, KatakanaHenkan) {
  struct Case {
    const std::string& in;
    const std::string& out;
  } cases[] = {
      {"やまだ　たろう"_sj, "ヤマダ　タロウ"_sj},  // the full-width blank stays
      {"ﾔﾏﾅｶ"_sj, "ヤマナカ"_sj},
      {"ｶﾞｯｺｳ"_sj, "ガッコウ"_sj},                // marks combine
      {"ﾊﾟﾋﾟｳﾞ"_sj, "パピヴ"_sj},
      {"ＡＢＣ-ｻﾝ"_sj, "ーサン"_sj},               // letters dropped, "-" is the long mark
      {"ヤマダ"_sj, "ヤマダ"_sj},
      {"ヴぁ"_sj, "ヴァ"_sj},
      {"山田 やまだ 123"_sj, "　ヤマダ　"_sj},     // half-width blanks widen to the kept "　"
      {"ゐゑヵヶ"_sj, ""_sj},
      {"をっ"_sj, "ヲッ"_sj},
      {""_sj, ""_sj},
  };
  for (const Case& c : cases) EXPECT_EQ(KatakanaHenkan(c.in), c.out) << Cp932ToUtf8(c.in);
}

// Rows run from 1 to 10 and positions from 1 to 5; anything outside gives an empty string. Gaps in
// the ヤ row take a neighbour, so position 2 gives ヤ and 4 gives ヨ.
TEST(KanaHelpers, KanaGyouStr) {
  struct Case {
    int row;
    int n;
    const std::string& kana;
  } cases[] = {
      {1, 1, "ア"_sj}, {1, 5, "オ"_sj}, {3, 5, "ソ"_sj}, {6, 3, "フ"_sj}, {8, 1, "ヤ"_sj},
      {8, 2, "ヤ"_sj}, {8, 4, "ヨ"_sj}, {8, 5, "ヨ"_sj}, {9, 1, "ラ"_sj}, {10, 5, "ワ"_sj},
      {11, 1, ""_sj},  {0, 1, ""_sj},   {1, 0, ""_sj},   {1, 6, ""_sj},   {-1, -1, ""_sj},
  };
  for (const Case& c : cases) EXPECT_EQ(KanaGyouStr(c.row, c.n), c.kana) << c.row << "," << c.n;
}

// Only a single full-width katakana that has a voiced form is converted. Kana already marked,
// hiragana, half-width kana and longer strings give an empty string.
TEST(KanaHelpers, DakuonHenkan) {
  struct Case {
    const std::string& in;
    const std::string& out;
  } cases[] = {
      {"カ"_sj, "ガ"_sj}, {"ソ"_sj, "ゾ"_sj}, {"ト"_sj, "ド"_sj}, {"ハ"_sj, "バ"_sj}, {"ホ"_sj, "ボ"_sj},
      {"パ"_sj, ""_sj},   {"ア"_sj, ""_sj},   {"ガ"_sj, ""_sj},   {"か"_sj, ""_sj},   {"ｶ"_sj, ""_sj},
      {"カキ"_sj, ""_sj}, {""_sj, ""_sj},     {","_sj, ""_sj},
  };
  for (const Case& c : cases) EXPECT_EQ(DakuonHenkan(c.in), c.out) << Cp932ToUtf8(c.in);
}

}  // namespace
}  // namespace kiri
