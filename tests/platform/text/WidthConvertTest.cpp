#include "platform/text/WidthConvert.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

TEST(WidthConvert, ToFullWidth) {
  struct Case {
    const std::string& in;
    const std::string& out;
  } cases[] = {
      {"ｶﾞｯｺｳ"_sj, "ガッコウ"_sj},           // voiced marks combine
      {"ﾊﾟﾋﾟｳﾞ"_sj, "パピヴ"_sj},
      {"ﾞｱﾟ"_sj, "゛ア゜"_sj},                 // a mark that cannot combine stays a mark
      {"abc 123"_sj, "ａｂｃ　１２３"_sj},
      {"-~\\\""_sj, "－～＼＂"_sj},
      {"｡｢｣､･ｰ"_sj, "。「」、・ー"_sj},
      {"山田やまだソ"_sj, "山田やまだソ"_sj},   // nothing to widen
      {""_sj, ""_sj},
  };
  for (const Case& c : cases) EXPECT_EQ(ToFullWidth(c.in), c.out) << Cp932ToUtf8(c.in);
}

TEST(WidthConvert, ToHalfWidth) {
  struct Case {
    const std::string& in;
    const std::string& out;
  } cases[] = {
      {"ガッコウ"_sj, "ｶﾞｯｺｳ"_sj},
      {"パピヴ"_sj, "ﾊﾟﾋﾟｳﾞ"_sj},
      {"ａｂｃ　１２３"_sj, "abc 123"_sj},
      {"－～＼＂￥"_sj, "-~\\\"\\"_sj},       // ￥ narrows to the 0x5C byte
      {"￣"_sj, "~"_sj},                      // ￣ narrows to the 0x7E byte
      {"ａ￣ｂ"_sj, "a~b"_sj},
      {"。「」、・ー゛"_sj, "｡｢｣､･ｰﾞ"_sj},
      {"山田やまだ"_sj, "山田やまだ"_sj},      // no half-width hiragana or kanji
      {"\r\n"_sj, "\r\n"_sj},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHalfWidth(c.in), c.out) << Cp932ToUtf8(c.in);
}

TEST(WidthConvert, RoundTripOfKanaAndAscii) {
  const std::string& s = "ｷﾘﾜﾉ ｶﾙﾃ Ver1.073 (ﾃｽﾄ)"_sj;
  EXPECT_EQ(ToHalfWidth(ToFullWidth(s)), s);
}

}  // namespace
}  // namespace kiri
