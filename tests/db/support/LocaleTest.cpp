/*
 * Checks the language catalogue, locale-dependent comparison and case mapping, and the sort maps
 * and string lists built on them. A language and a sort id together select the rules. Language 0
 * is a case of its own throughout: it compares plain bytes, folds ASCII letters and leaves
 * two-byte characters whole, while the other languages tested use their own collation and code
 * page. Sort maps are checked against the character comparison, and the cache against freshly
 * built maps, also with several threads asking at once.
 */
#include "db/support/Locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/text/Cp932.h"

namespace kiri {
namespace {

constexpr TLanguageId kGerman = 0x0407;
constexpr TLanguageId kEnglishUS = 0x0409;
constexpr TLanguageId kTurkish = 0x041F;
constexpr TLanguageId kRussian = 0x0419;

// The sublanguage sits above bit 10 and the sort id above bit 16. So 0x14 shifted left by 10 is
// 0x5000, and with 0x0A gives 0x500A. Without the mask, 0x107 would yield 0x0507 instead of
// 0x0407.
TEST(LocaleIds, MakeIdentifiers) {
  EXPECT_EQ(MakeLanguageIdentifier(0x07, 1), kGerman);
  EXPECT_EQ(MakeLanguageIdentifier(0x0A, 0x14), 0x500A);  // Spanish (Puerto Rico)
  EXPECT_EQ(MakeLanguageIdentifier(0x107, 1), kGerman);   // only the low 8 bits of the primary language
  EXPECT_EQ(MakeLocaleId(kGerman, 1), 0x10407u);
  EXPECT_EQ(MakeLocaleId(0, 0), 0u);
}

// Positions are part of the contract, since GetSortOrderNames takes a catalogue index. Names are
// compared exactly, so their spelling is fixed as well, including "Ukranian".
TEST(LocaleCatalogue, EntriesInOrder) {
  const TStringList& c = LanguageCatalogue();
  ASSERT_EQ(c.Count(), 99);
  struct Entry {
    int index;
    const char* name;
    TLanguageId id;
  };
  const Entry entries[] = {{0, "ANSI Standard", 0},           {1, "Afrikaans", 0x0436},
                           {16, "Arabic (U.A.E)", 0x3801},     {28, "English (USA)", 0x0409},
                           {48, "German (Standard)", 0x0407},  {52, "German (Liechtenstein)", 0x1407},
                           {53, "Greek", 0x0408},              {65, "Portuguese (Standard)", 0x0816},
                           {92, "Spanish (Puerto Rico)", 0x500A}, {97, "Ukranian", 0x0422},
                           {98, "Vietnamese", 0x042A}};
  for (const auto& e : entries) {
    EXPECT_EQ(c.Strings(e.index), e.name);
    EXPECT_EQ(c.Objects(e.index), e.id) << e.name;
  }
  // Every id is the identifier of its primary language and sublanguage.
  for (int i = 0; i < c.Count(); ++i) {
    // Rebuilding the id from its low 8 bits and the bits from 10 upwards fails if bit 8 or 9 is
    // set, so this also proves those two bits are clear. For 0x0816 the parts are 0x16 and 2.
    auto id = static_cast<TLanguageId>(c.Objects(i));
    EXPECT_EQ(MakeLanguageIdentifier(id & 0xFF, id >> 10), id) << c.Strings(i);
  }
}

TEST(LocaleCatalogue, LookupsByNameAndId) {
  // Case is ignored but the whole name must match. An unknown name gives 0, which is also the id
  // of "ANSI Standard", so only IsValidLanguageName can tell the two apart.
  EXPECT_EQ(GetLocaleIdByName("german (standard)"), kGerman);
  EXPECT_EQ(GetLocaleIdByName("ENGLISH (UK)"), 0x0809);
  EXPECT_EQ(GetLocaleIdByName("German"), 0);
  EXPECT_EQ(GetLocaleIdByName(""), 0);
  EXPECT_TRUE(IsValidLanguageName("ansi standard"));
  EXPECT_FALSE(IsValidLanguageName("Japanese"));

  EXPECT_EQ(IndexOfLocaleId(0), 0);
  EXPECT_EQ(IndexOfLocaleId(kEnglishUS), 28);
  EXPECT_EQ(IndexOfLocaleId(0x1407), 52);
  EXPECT_EQ(IndexOfLocaleId(0x0411), -1);
}

TEST(LocaleCatalogue, SortOrderNames) {
  TStringList names;
  // The stale entry shows that the list is replaced, not appended to.
  names.Add("left over");
  GetSortOrderNames(48, names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "Default Order");
  EXPECT_EQ(names.Strings(1), "German Phone Book Order");
  // 47 and 53 are the neighbours of the German block, which begins at 48 and ends at 52, so an
  // index range that is off by one at either end shows up here.
  for (int index : {0, 47, 53, 98}) {
    GetSortOrderNames(index, names);
    ASSERT_EQ(names.Count(), 1) << index;
    EXPECT_EQ(names.Strings(0), "Default Order");
  }
  GetSortOrderNames(52, names);
  EXPECT_EQ(names.Count(), 2);

  struct Case {
    TLanguageId language;
    const char* name;
    bool valid;
    TSortId sort;
  };
  // A sort id of 0 stands both for the default order and for a name that is not valid, hence each
  // case checks the validity and the id.
  const Case cases[] = {
      {kGerman, "German Phone Book Order", true, kSortGermanPhoneBook},
      {0x1407, "german phone book order", true, kSortGermanPhoneBook},
      {kEnglishUS, "German Phone Book Order", false, 0},
      {kEnglishUS, "default order", true, 0},
      {kGerman, "Default Order", true, 0},
      {0, "Default Order", true, 0},
      {kEnglishUS, "Binary Order", false, 0},
      {0x0411, "Default Order", false, 0},  // a language outside the catalogue
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidSortName(c.language, c.name), c.valid) << c.language << " " << c.name;
    EXPECT_EQ(GetSortIdByName(c.language, c.name), c.sort) << c.language << " " << c.name;
  }
}

TEST(LocaleCatalogue, InstalledLocales) {
  const TStringList& c = LanguageCatalogue();
  // Starts at 1 because entry 0 has the id 0, which does not count as an installed locale, as
  // checked below.
  for (int i = 1; i < c.Count(); ++i)
    EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(static_cast<TLanguageId>(c.Objects(i)), 0))) << c.Strings(i);
  // The phone book order belongs to the German locales; the same sort id with English is rejected,
  // as is an unknown sort id with German.
  EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(kGerman, kSortGermanPhoneBook)));
  EXPECT_TRUE(IsLocaleInstalled(MakeLocaleId(0x0807, kSortGermanPhoneBook)));
  EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(kEnglishUS, kSortGermanPhoneBook)));
  EXPECT_FALSE(IsLocaleInstalled(MakeLocaleId(kGerman, 2)));
  EXPECT_FALSE(IsLocaleInstalled(0));
  EXPECT_FALSE(IsLocaleInstalled(0x0411));
}

TEST(LocaleCompare, LanguageZeroComparesBytes) {
  struct Case {
    std::string a;
    bool ci;
    int length;
    std::string b;
    int expected;
  };
  // A length of 0 compares the whole strings; any other compares at most that many bytes, with a
  // string that ends early treated as if zeros followed. That is why "ab" equals "ab" plus two
  // zeros at length 4.
  const Case cases[] = {
      {"abc", true, 0, "ABC", 0},
      {"abc", false, 0, "ABC", 1},  // lower case sorts after upper case
      {"ABC", false, 0, "abc", -1},
      {"ab", false, 0, "abc", -1},
      {"abc", false, 0, "ab", 1},
      {"abcX", false, 3, "abcY", 0},
      {"abcX", false, 4, "abcY", -1},
      {"ab", false, 4, std::string("ab\0\0", 4), 0},
      {"\xFF", false, 0, "\x01", 1},  // unsigned bytes
      {"ヂ"_sj, true, 0, "ア"_sj, 1},  // 0x83 0x61 against 0x83 0x41: second bytes are not folded
      {"ヂx"_sj, true, 0, "ヂX"_sj, 0},
      {"ｯ"_sj, true, 0, "ｨ"_sj, 1},  // half-width katakana stay apart
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareLocaleStrings(0, 0, c.a, c.ci, c.length, c.b), c.expected) << c.a << " " << c.b;

  EXPECT_EQ(CompareLocaleChars(0, 0, 'a', 'b'), -1);
  EXPECT_EQ(CompareLocaleChars(0, 0, 'a', 'a'), 0);
  EXPECT_EQ(CompareLocaleChars(0, 0, '\xFF', '\x01'), 1);
}

TEST(LocaleCompare, LanguageZeroCaseMappingKeepsTwoByteCharacters) {
  std::string s = "abcヂｯxyz"_sj;
  LocaleUpperCase(0, 0, s);
  EXPECT_EQ(s, "ABCヂｯXYZ"_sj);
  std::string t = "ABCア"_sj + "Q";
  LocaleLowerCase(0, 0, t);
  EXPECT_EQ(t, "abcア"_sj + "q");
  // The overload for a character buffer knows no length and stops at the first zero, so "cd" stays
  // in lower case. The std::string overload below runs over the full size and also changes what
  // follows the zero.
  char buffer[] = "ab\0cd";
  LocaleUpperCase(0, 0, buffer);  // stops at the terminating zero
  EXPECT_EQ(std::string(buffer, 5), std::string("AB\0cd", 5));
  std::string withZero("ab\0cd", 5);
  LocaleUpperCase(0, 123, withZero);  // the sort id does not matter
  EXPECT_EQ(withZero, std::string("AB\0cd", 5));
}

TEST(LocaleCompare, LanguagesCollateThroughTheirLocale) {
  struct Case {
    TLanguageId language;
    TSortId sort;
    std::string a;
    bool ci;
    std::string b;
    int expected;
  };
  // Lower case comes before upper case here, the opposite of language 0, where "abc" sorts after
  // "ABC". Case decides only when the letters are otherwise equal, and not at all in a
  // case-insensitive comparison.
  const Case cases[] = {
      {kGerman, 0, "strasse", true, "STRASSE", 0},
      {kGerman, 0, "resume", false, "r\xE9sum\xE9", 0},  // diacritics are ignored, case is not
      {kGerman, 0, "a", false, "A", -1},
      {kGerman, 0, "a", true, "A", 0},
      {kGerman, 0, "Zebra", true, "apfel", 1},           // letters before case
      {kGerman, 0, "\xE4", true, "ae", -1},             // ä is an a in the default order
      {kGerman, kSortGermanPhoneBook, "\xE4", true, "ae", 0},  // and ae in the phone book
      {kEnglishUS, 0, "abc", true, "abd", -1},
      {kEnglishUS, 0, "ab-c", true, "abc", -1},          // punctuation is a character, not ignored
      {kRussian, 0, "\xE0", true, "\xC0", 0},            // а and А in code page 1251
      {kRussian, 0, "\xE0", true, "\xE1", -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareLocaleStrings(c.language, c.sort, c.a, c.ci, 0, c.b), c.expected)
        << std::hex << c.language << " " << c.a << " " << c.b;

  // A length compares that many bytes of both; a text ends at its first zero byte.
  EXPECT_EQ(CompareLocaleStrings(kGerman, 0, "abcX", true, 3, "ABCY"), 0);
  EXPECT_EQ(CompareLocaleStrings(kGerman, 0, std::string("ab\0x", 4), true, 0, "ab"), 0);
  // The character comparison has no case flag and tells case apart: a comes before A, yet b comes
  // after A because the letter outweighs the case.
  EXPECT_EQ(CompareLocaleChars(kGerman, 0, 'a', 'A'), -1);
  EXPECT_EQ(CompareLocaleChars(kGerman, 0, 'b', 'A'), 1);
}

TEST(LocaleCompare, LanguagesCaseMapInTheirCodePage) {
  struct Case {
    TLanguageId language;
    bool upper;
    std::string in, out;
  };
  // Mapping is one byte to one byte, so a text keeps its length and a character without a
  // single-byte counterpart stays unchanged. The literals are split after \xDF because the
  // compiler would otherwise read the following E as another hex digit.
  const Case cases[] = {
      {kGerman, true, "stra\xDF" "e \xE4", "STRA\xDF" "E \xC4"},  // ß has no one-character upper case
      {kGerman, false, "\xC4Z", "\xE4z"},
      {kTurkish, true, "i", "\xDD"},   // dotted capital I in code page 1254
      {kTurkish, false, "I", "\xFD"},  // dotless small i
      {kEnglishUS, true, "i", "I"},
      {kRussian, true, "\xE0\xFF", "\xC0\xDF"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    if (c.upper)
      LocaleUpperCase(c.language, 0, s);
    else
      LocaleLowerCase(c.language, 0, s);
    EXPECT_EQ(s, c.out) << std::hex << c.language << " " << c.in;
  }
}

TEST(LocaleSortMap, IdentityForLanguageZeroAndPermutationOtherwise) {
  TSortMap zero = BuildLocaleSortMap(0, 0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(zero[static_cast<std::size_t>(i)], i);

  TSortMap german = BuildLocaleSortMap(kGerman, 0);
  // 256 distinct values in 256 places mean that each byte occurs exactly once, so no character is
  // lost or doubled in the map.
  EXPECT_EQ(std::set<std::uint8_t>(german.begin(), german.end()).size(), 256u);
  // The map lists bytes by rank: german[0] is the lowest byte. The rank of a given byte therefore
  // has to be searched for. Bytes that compare equal, as accented letters do with their base
  // letter, still get separate ranks, which is why the check below allows 0 as well as -1.
  auto at = [&](std::uint8_t b) { return std::find(german.begin(), german.end(), b) - german.begin(); };
  EXPECT_LT(at('1'), at('a'));
  EXPECT_LT(at('a'), at('A'));
  EXPECT_LT(at('A'), at('b'));
  EXPECT_LT(at(0xE4), at('b'));  // ä among the a's
  EXPECT_GT(at(0xE4), at('9'));
  // The map follows the character comparison everywhere.
  for (int i = 1; i < 256; ++i)
    EXPECT_LE(CompareLocaleChars(kGerman, 0, static_cast<char>(german[static_cast<std::size_t>(i - 1)]),
                                 static_cast<char>(german[static_cast<std::size_t>(i)])),
              0);
}

// GetMap copies the map into the caller's array. A repeated pair adds no entry, while another sort
// id for the same language does, so German in two orders and language 0 make three.
TEST(LocaleSortMap, CacheBuildsOncePerPair) {
  TLanguageCharMapsList cache;
  std::uint8_t a[256], b[256];
  cache.GetMap(kGerman, 0, a);
  cache.GetMap(kGerman, 0, b);
  EXPECT_EQ(cache.Count(), 1);
  EXPECT_TRUE(std::equal(a, a + 256, b));
  TSortMap built = BuildLocaleSortMap(kGerman, 0);
  EXPECT_TRUE(std::equal(a, a + 256, built.begin()));
  cache.GetMap(kGerman, kSortGermanPhoneBook, b);
  cache.GetMap(0, 0, b);
  EXPECT_EQ(cache.Count(), 3);
  // The last call filled b for language 0, whose map is the identity.
  EXPECT_EQ(b[200], 200);
}

TEST(LocaleSortMap, CacheIsSafeAcrossThreads) {
  TLanguageCharMapsList cache;
  const TLanguageId languages[] = {kGerman, kEnglishUS, kRussian, 0};
  std::vector<std::thread> threads;
  // Worker threads only count mismatches, and the expectation is checked once they have been
  // joined. The counter is atomic because several threads may raise it together.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Thread t starts at language t % 4, so threads 0 and 4 both begin with German and may
        // race to build the same map. The final count of 4 shows that such a race leaves one entry
        // per language.
        TLanguageId lang = languages[(t + i) % 4];
        std::uint8_t map[256];
        cache.GetMap(lang, 0, map);
        TSortMap expected = BuildLocaleSortMap(lang, 0);
        if (!std::equal(map, map + 256, expected.begin())) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(cache.Count(), 4);
}

TEST(LanguageStringList, FindReportsTheFirstOfEqualItems) {
  TLanguageStringList list;
  // Without accepted duplicates the sorted list could not hold both "b" and "B", which it regards
  // as equal. They take places 1 and 2, and Find reports the lower one for either spelling.
  list.SetDuplicates(TDuplicates::dupAccept);
  list.SetSorted(true);
  for (const char* s : {"c", "b", "a", "B"}) list.Add(s);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(0), "a");
  EXPECT_EQ(list.Strings(3), "c");
  int index = -1;
  EXPECT_TRUE(list.Find("b", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.Find("B", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.Find("bb", index));
  EXPECT_EQ(index, 3);  // the place to insert
  EXPECT_FALSE(list.Find("0", index));
  EXPECT_EQ(index, 0);
}

// The list is put in order by Sort after the words are added. The accent is ignored, so the first
// word reads as "apfel" and precedes "apfelbaum" as its prefix.
TEST(LanguageStringList, SortAndPrefixSearchUseTheLocale) {
  TLanguageStringList list(kGerman, 0);
  for (const char* s : {"\xC4pfel", "Zug", "apfelbaum", "Birne"}) list.Add(s);
  list.Sort();
  EXPECT_EQ(list.Strings(0), "\xC4pfel");  // Ä sorts with the a's
  EXPECT_EQ(list.Strings(1), "apfelbaum");
  EXPECT_EQ(list.Strings(2), "Birne");
  EXPECT_EQ(list.Strings(3), "Zug");

  // The index goes in as the starting position and comes back as the result, so it has to be set
  // again before each search. The last argument is the number of characters compared.
  int index = 0;
  list.SetDuplicates(TDuplicates::dupAccept);  // report the first of the matching words
  EXPECT_TRUE(list.FindPrefix("APF", index, 3));
  EXPECT_EQ(index, 0);
  index = 1;
  EXPECT_TRUE(list.FindPrefix("apf", index, 3));  // the search starts at the given index
  EXPECT_EQ(index, 1);
  index = 0;
  EXPECT_FALSE(list.FindPrefix("bx", index, 2));
  // On failure the index is the place where the prefix would belong: "bx" falls after "Birne" at 2
  // and before "Zug" at 3.
  EXPECT_EQ(index, 3);
}

}  // namespace
}  // namespace kiri
