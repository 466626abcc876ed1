/*
 * Checks how a text is cut into words for a text index, along with the character sets, default
 * stop words and list comparison that go with it. Splitting reads the text through two sets: a
 * space character ends a word, an include character belongs to it, and a character in neither set
 * is dropped without ending the word. The words land in a string list whose object slots hold the
 * counts, and that list's own comparison decides which spellings are one word.
 */
#include "db/support/TextWords.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

// The words of a list with their counts.
std::map<std::string, int> WordsOf(const TStringList& list) {
  std::map<std::string, int> out;
  // The object slot of an entry holds its word count as a number, not a pointer to an object.
  for (int i = 0; i < list.Count(); ++i) out[list.Strings(i)] = static_cast<int>(list.Objects(i));
  return out;
}

// Splits with the default sets into a fresh list. A negative length stands for the whole text.
std::map<std::string, int> Split(std::string_view text, bool wildcard = false, int length = -1) {
  TLanguageStringList words;
  SplitTextIntoWords(text, length < 0 ? static_cast<int>(text.size()) : length, words, wildcard,
                     DefaultSpaceChars(), DefaultIncludeChars());
  return WordsOf(words);
}

using Words = std::map<std::string, int>;

TEST(TextIndexDefaults, StopWordsAndSets) {
  TStringList stop;
  TCharSet spaces, includes;
  GetDefaultTextIndexSettings(stop, spaces, includes);
  const char* expected[] = {"A",  "AN", "AND",  "BE",  "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",   "ON",
                            "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  ASSERT_EQ(stop.Count(), 22);
  for (int i = 0; i < 22; ++i) EXPECT_EQ(stop.Strings(i), expected[i]);

  // CharSetToText lists a set in ascending byte order, so the expected texts here and below have
  // to be built in that order too.
  std::string spaceText;
  for (int c = 1; c <= 32; ++c) spaceText += static_cast<char>(c);
  spaceText += "*+,-./:;<=>\\`";
  EXPECT_EQ(CharSetToText(spaces), spaceText);
  EXPECT_FALSE(spaces.Contains(0));

  std::string includeText = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  for (int c = 128; c <= 254; ++c) includeText += static_cast<char>(c);
  EXPECT_EQ(CharSetToText(includes), includeText);
  EXPECT_EQ(CharSetToText(includes).substr(0, 10), "0123456789");
  EXPECT_EQ(static_cast<unsigned char>(CharSetToText(includes).back()), 254);
  EXPECT_FALSE(includes.Contains(255));
  EXPECT_EQ(TextToCharSet(CharSetToText(includes)), includes);
  EXPECT_EQ(TextToCharSet(CharSetToText(spaces)), spaces);
}

// Character c is bit c mod 8 of byte c / 8, with bit 0 the lowest: 65 is 8 * 8 + 1, which makes
// byte 8 equal 0x02.
TEST(TextIndexDefaults, CharSetLayout) {
  TCharSet a = TextToCharSet("A");  // 65: byte 8, bit 1
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a.Bytes[static_cast<std::size_t>(i)], i == 8 ? 0x02 : 0) << i;
  EXPECT_EQ(TextToCharSet(""), TCharSet{});
  EXPECT_EQ(CharSetToText(TextToCharSet(std::string("\0z\xFF", 3))), "z\xFF");  // 0 is never listed
  TCharSet out;
  TextToCharSet("ab", out);
  EXPECT_TRUE(out.Contains('a'));
  EXPECT_TRUE(out.Contains('b'));
  EXPECT_FALSE(out.Contains('c'));
}

// The asterisk is in the space set, so "ab*" gives "ab" unless the wildcard flag keeps it in the
// word. "#" is in neither set, so "a#b" joins to "ab". "The" and "the" count as one word under the
// spelling met first.
TEST(SplitTextIntoWords, DefaultSets) {
  struct Case {
    std::string text;
    bool wildcard;
    Words expected;
  };
  const Case cases[] = {
      {"The cat, the hat.", false, {{"The", 2}, {"cat", 1}, {"hat", 1}}},
      {"ab*", true, {{"ab*", 1}}},
      {"ab*", false, {{"ab", 1}}},
      {"ab*cd", false, {{"ab", 1}, {"cd", 1}}},
      {"a#b", false, {{"ab", 1}}},
      {"", false, {}},
      {" ,.; ", false, {}},
      {"x\xFFy", false, {{"xy", 1}}},  // 255 is in neither set
      // The 0x5C of ソ is no space: the word ends only at the real backslash.
      {"ソフト\\データ"_sj, false, {{"ソフト"_sj, 1}, {"データ"_sj, 1}}},
      {"a～b"_sj, false, {{"a～b"_sj, 1}}},  // ～ is 0x81 0x60, and 0x60 is a space alone
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.text, c.wildcard), c.expected) << c.text;
}

// A word holds at most 60 bytes, and the rest of a longer one is dropped and does not start a
// second word. 59 letters plus a two-byte character would make 61, so the character goes, and so
// does the "b" after it. 58 letters plus that character fit exactly.
TEST(SplitTextIntoWords, LengthsAndLimits) {
  std::string seventy(70, 'x');
  EXPECT_EQ(Split(seventy), (Words{{std::string(60, 'x'), 1}}));
  // A two-byte character that does not fit whole ends the word there.
  std::string longWord = std::string(59, 'y') + "ア"_sj + "b";
  EXPECT_EQ(Split(longWord), (Words{{std::string(59, 'y'), 1}}));
  EXPECT_EQ(Split(std::string(58, 'y') + "ア"_sj), (Words{{std::string(58, 'y') + "ア"_sj, 1}}));

  // The length cuts the text before it is split: five bytes of "abc def" are "abc d".
  EXPECT_EQ(Split("abc def", false, 5), (Words{{"abc", 1}, {"d", 1}}));
  EXPECT_EQ(Split("abア"_sj, false, 3), (Words{{"ab", 1}}));  // the cut keeps characters whole
  EXPECT_EQ(Split("abc", false, 0), Words{});

  // The word occurs 65537 times, but its count stops at kMaxWordCount.
  std::string many;
  for (int i = 0; i < 65537; ++i) many += "a ";
  EXPECT_EQ(Split(many), (Words{{"a", kMaxWordCount}}));
}

// Zero is made an include character here, so the text starts with the three-byte word 0, a, b.
// That word is left out, and "ab" is counted once, from its second appearance. The explicit
// lengths are needed because a plain literal would end at the zero byte.
TEST(SplitTextIntoWords, WordStartingWithZeroIsNotCounted) {
  TCharSet includes = TextToCharSet(std::string("\0ab", 3));
  TLanguageStringList words;
  std::string text("\0ab ab b", 8);
  SplitTextIntoWords(text, static_cast<int>(text.size()), words, false, DefaultSpaceChars(), includes);
  EXPECT_EQ(WordsOf(words), (Words{{"ab", 1}, {"b", 1}}));
}

TEST(SplitTextIntoWords, TheListDecidesWhichWordsAreTheSame) {
  TLanguageStringList german(0x0407, 0);
  // This entry is missing from the result, since splitting empties the list first.
  german.Add("left over");
  std::string text = "\xC4pfel \xE4pfel Apfel";
  SplitTextIntoWords(text, static_cast<int>(text.size()), german, false, DefaultSpaceChars(), DefaultIncludeChars());
  // Diacritics are ignored by the German comparison, letter case by the list.
  EXPECT_EQ(WordsOf(german), (Words{{"\xC4pfel", 3}}));

  // Without a language the bytes C4 and E4 differ from each other and from "A", so the same text
  // gives three words.
  TLanguageStringList bytes;
  SplitTextIntoWords(text, static_cast<int>(text.size()), bytes, false, DefaultSpaceChars(), DefaultIncludeChars());
  EXPECT_EQ(WordsOf(bytes), (Words{{"\xC4pfel", 1}, {"\xE4pfel", 1}, {"Apfel", 1}}));
}

// Each blank ends one part, so two in a row enclose an empty part and a leading blank makes an
// empty first one. A blank at the very end adds nothing. Earlier contents of the list are dropped.
TEST(SplitAtBlanks, PartsBetweenSingleBlanks) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a b c", {"a", "b", "c"}},
      {"a  b", {"a", "", "b"}},
      {"", {}},
      {"a ", {"a"}},
      {" a", {"", "a"}},
      {"ソ b"_sj, {"ソ"_sj, "b"}},
  };
  for (const auto& c : cases) {
    TStringList list;
    list.Add("old");
    SplitAtBlanks(c.text, list);
    ASSERT_EQ(list.Count(), static_cast<int>(c.parts.size())) << c.text;
    for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Strings(i), c.parts[static_cast<std::size_t>(i)]);
  }
}

// Two absent lists are equal, but an absent list and an empty one are not. Order counts, so "a",
// "B" differs from "b", "a". Whether Ä equals "a" depends on the language passed in.
TEST(LocaleStringListsEqual, AbsentEmptyAndCaseInsensitive) {
  TStringList empty, ab, AB, abc, ba;
  for (const char* s : {"a", "B"}) ab.Add(s);
  for (const char* s : {"A", "b"}) AB.Add(s);
  for (const char* s : {"a", "b", "c"}) abc.Add(s);
  for (const char* s : {"b", "a"}) ba.Add(s);
  EXPECT_TRUE(LocaleStringListsEqual(0, 0, nullptr, nullptr));
  EXPECT_FALSE(LocaleStringListsEqual(0, 0, nullptr, &empty));
  EXPECT_FALSE(LocaleStringListsEqual(0, 0, &empty, nullptr));
  EXPECT_TRUE(LocaleStringListsEqual(0, 0, &empty, &empty));
  EXPECT_TRUE(LocaleStringListsEqual(0, 0, &ab, &AB));
  EXPECT_FALSE(LocaleStringListsEqual(0, 0, &ab, &abc));
  EXPECT_FALSE(LocaleStringListsEqual(0, 0, &ab, &ba));
  TStringList umlaut, plain;
  umlaut.Add("\xC4pfel");
  plain.Add("apfel");
  EXPECT_TRUE(LocaleStringListsEqual(0x0407, 0, &umlaut, &plain));
  EXPECT_FALSE(LocaleStringListsEqual(0, 0, &umlaut, &plain));
}

TEST(CharacterClasses, Members) {
  // Going through all 256 values also pins the edges: 127 and 255 are in none of these classes.
  for (int i = 0; i < 256; ++i) {
    auto c = static_cast<unsigned char>(i);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(IsIdentStartChar(c), letter || c == '_' || (c >= 128 && c <= 254)) << i;
    EXPECT_EQ(IsDigitChar(c), c >= '0' && c <= '9') << i;
    EXPECT_EQ(IsIdentChar(c), IsIdentStartChar(c) || IsDigitChar(c)) << i;
    EXPECT_EQ(IsExtraIdentChar(c), c == '!' || c == '$' || c == 64) << i;
    // The default space set is the control characters, the blank and these symbols.
    EXPECT_EQ(DefaultSpaceChars().Contains(c), (c >= 1 && c <= 32) || IsDefaultSpaceSymbol(c)) << i;
  }
  EXPECT_TRUE(IsDefaultSpaceSymbol('*'));
  EXPECT_TRUE(IsDefaultSpaceSymbol('`'));
  EXPECT_FALSE(IsDefaultSpaceSymbol('?'));
  EXPECT_FALSE(IsDefaultSpaceSymbol('_'));
}

}  // namespace
}  // namespace kiri
