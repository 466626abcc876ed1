#include "platform/text/FuzzyMatch.h"

#include <gtest/gtest.h>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

struct MatchCase {
  const std::string& pattern;
  const std::string& text;
  bool match;
};

TEST(FuzzyMatch, AlikeCharactersCompareEqual) {
  const MatchCase cases[] = {
      {"やまだ"_sj, "ヤマダ　タロウ"_sj, true},   // hiragana finds katakana
      {"ヤマダ"_sj, "やまだ"_sj, true},
      {"やまだ"_sj, "ﾔﾏﾀﾞ ﾀﾛｳ"_sj, true},        // and half-width kana, mark composed
      {"ﾔﾏﾀﾞ"_sj, "山田やまだ"_sj, true},
      {"ﾔﾏﾀ"_sj, "ヤマダ"_sj, false},            // the voiced mark is part of the character
      {"ガ"_sj, "ｶﾞｯｺｳ"_sj, true},
      {"ｶﾞ"_sj, "ガッコウ"_sj, true},
      {"ｶﾞ"_sj, "カッコウ"_sj, false},
      {"ﾊﾟ"_sj, "パン"_sj, true},
      {"ﾊﾟ"_sj, "バン"_sj, false},
      {"０３"_sj, "03-1234"_sj, true},           // full-width digits find half-width ones
      {"03"_sj, "電話０３－１２３４"_sj, true},
      {"ABC"_sj, "abc"_sj, true},                // letter case
      {"abc"_sj, "ＡＢＣ"_sj, true},             // and width together
      {"ａｂｃ"_sj, "xABCx"_sj, true},
      {"abd"_sj, "abc"_sj, false},
      {"山田"_sj, "やまだ"_sj, false},           // no reading of kanji
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(FuzzyMatch(c.pattern, c.text), c.match) << Cp932ToUtf8(c.pattern) << " in " << Cp932ToUtf8(c.text);
}

TEST(FuzzyMatch, HalfWidthPunctuationIsSyntax) {
  const MatchCase cases[] = {
      {"山.太"_sj, "山田太郎"_sj, true},
      {"山.太"_sj, "山太郎"_sj, false},
      {"山田*太"_sj, "山太"_sj, true},            // * repeats the character before it
      {"ab*c"_sj, "ac"_sj, true},
      {"佐藤|鈴木"_sj, "鈴木花子"_sj, true},
      {"佐藤|鈴木"_sj, "田中"_sj, false},
      {"^[ァ-ン]+$"_sj, "ヤマダ"_sj, true},       // katakana class
      {"^[ァ-ン]+$"_sj, "やまだ"_sj, true},       // hiragana folds into it
      {"^[ァ-ン]+$"_sj, "ﾔﾏﾀﾞ"_sj, true},         // so does half-width kana
      {"^[ァ-ン]+$"_sj, "山田"_sj, false},
      {"^田中"_sj, "山田\r\n田中"_sj, true},      // ^ and $ work on each line
      {"山田$"_sj, "山田\r\n田中"_sj, true},
      {"^中"_sj, "山田\r\n田中"_sj, false},
      {"田$"_sj, "山田 \r\n田中"_sj, false},
      // Full-width punctuation is literal: ＊ and ． are characters, not syntax.
      {"a＊"_sj, "a*"_sj, true},
      {"a＊"_sj, "aaa"_sj, false},
      {"１．５"_sj, "1.5"_sj, true},
      {"１．５"_sj, "125"_sj, false},
      {"（株）"_sj, "(株)山田"_sj, true},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(FuzzyMatch(c.pattern, c.text), c.match) << Cp932ToUtf8(c.pattern) << " in " << Cp932ToUtf8(c.text);
}

TEST(FuzzyMatch, SecondByteBackslashIsNoEscape) {
  // ソ and 表 end in the byte 0x5C; neither may act as a backslash.
  ASSERT_EQ("ソ"_sj[1], '\\');
  ASSERT_EQ("表"_sj[1], '\\');
  EXPECT_TRUE(FuzzyMatch("ソフト"_sj, "ｿﾌﾄｳｴｱ"_sj));
  EXPECT_TRUE(FuzzyMatch("表n"_sj, "表n"_sj));      // not the escape \n
  EXPECT_FALSE(FuzzyMatch("表n"_sj, "表\n"_sj));
  EXPECT_TRUE(FuzzyMatch("表.*示"_sj, "表を示す"_sj));
  EXPECT_TRUE(FuzzyMatch("表"_sj, "一覧表"_sj));
  // The text is taken as it stands: a backslash in it is a backslash.
  EXPECT_TRUE(FuzzyMatch("\\\\n", "a\\nb"));
  EXPECT_FALSE(FuzzyMatch("\\n", "a\\nb"));
  EXPECT_FALSE(FuzzyMatch("ソ"_sj, "\\"));
}

TEST(FuzzyMatch, InvalidPatternRaises) {
  for (const char* bad : {"(abc", "[a-", "*a", "a{2,1}", "a)"}) {
    EXPECT_THROW(FuzzyMatch(bad, "abc"), EFuzzyPatternError) << bad;
  }
  try {
    FuzzyMatch("(山田"_sj, "x");
    FAIL();
  } catch (const EFuzzyPatternError& e) {
    EXPECT_NE(std::string(e.what()).find("(山田"_sj), std::string::npos) << e.what();
  }
  // A good pattern after a bad one still works (the compiled pattern is cached).
  EXPECT_TRUE(FuzzyMatch("abc", "xabcx"));
}

TEST(FuzzyMatch, RunawayPatternRaisesInsteadOfHanging) {
  std::string text(40, 'a');
  EXPECT_THROW(FuzzyMatch("^(a|aa)*$b", text), EFuzzyPatternError);
}

TEST(FuzzyMatch, FoldTable) {
  EXPECT_EQ(FuzzyFold("ｶﾞｯｺｳ　ＡＢＣ０３"_sj), "ガッコウ abc03"_sj);
  EXPECT_EQ(FuzzyFold("ひらがなﾊﾟﾋﾟｳﾞ"_sj), "ヒラガナパピヴ"_sj);
  EXPECT_EQ(FuzzyFold("ｱﾞﾞ"_sj), "ア゛゛"_sj);  // marks that do not combine stay marks
  EXPECT_EQ(FuzzyFold(""), "");
}

}  // namespace
}  // namespace kiri
