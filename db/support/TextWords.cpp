/*
 * Splits text into counted words and builds, converts and compares the settings that steer the
 * splitting. SplitTextIntoWords gathers bytes in one buffer, and countWord moves that buffer into
 * the sorted list at each space character and once more at the end. The character sets decide what
 * ends a word, what joins it and what is dropped: with the default sets "don't" becomes "dont", as
 * the apostrophe is in neither.
 */
#include "db/support/TextWords.h"

#include <algorithm>

#include "db/support/Names.h"
#include "platform/text/Cp932.h"

namespace kiri {

const std::array<const char*, 22> kDefaultStopWords = {
    "A",  "AN", "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

void SplitTextIntoWords(std::string_view text, int length, TLanguageStringList& words, bool wildcard,
                        const TCharSet& spaces, const TCharSet& includes) {
  words.Clear();
  if (!words.Sorted()) words.SetSorted(true);  // Find is a binary search
  std::size_t n = length <= 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(length));
  text = CutAtCharBoundary(text, n);

  std::string word;
  // Stays set until the word ends: after 59 bytes and a two-byte character, a following "a" is
  // dropped too, though it would fit.
  bool full = false;
  auto countWord = [&] {
    // Adjacent spaces leave the buffer empty, which must not count as a word.
    if (!word.empty() && word[0] != '\0') {
      int index = 0;
      // The tag holds the count and saturates: 65535 + 1 is cut back to 65535.
      if (words.Find(word, index))
        words.SetObjects(index, std::min<TStringList::ObjectTag>(words.Objects(index) + 1, kMaxWordCount));
      else
        words.AddObject(word, 1);
    }
    word.clear();
    full = false;
  };

  ForEachChar(text, [&](std::size_t i, std::size_t len) {
    unsigned char c = static_cast<unsigned char>(text[i]);  // a two-byte character is classed by its lead byte
    bool wildcardStar = wildcard && len == 1 && c == '*';
    // Spaces are tested first, so a character in both sets ends the word.
    if (!wildcardStar && spaces.Contains(c)) {
      countWord();
      return;
    }
    if (!wildcardStar && !includes.Contains(c)) return;  // skipped, the word goes on
    // A word keeps its first 60 bytes; a two-byte character that no longer fits
    // whole ends the collecting.
    if (!full && word.size() + len <= static_cast<std::size_t>(kMaxWordLength))
      word.append(text.substr(i, len));
    else
      full = true;
  });
  // No space need follow the last word, so it is counted here.
  countWord();
}

void SplitAtBlanks(std::string_view text, TStringList& list) {
  list.Clear();
  std::string rest(text);
  std::string part;
  // A text ending in a blank gives no empty last part: "a " yields only "a", while " a" yields ""
  // and "a".
  while (!rest.empty()) {
    CutAtDelimiter(rest, ' ', part);
    list.Add(part);
  }
}

TCharSet DefaultSpaceChars() {
  TCharSet set;
  for (int c = 1; c <= 32; ++c) set.Include(static_cast<unsigned char>(c));
  for (unsigned char c : std::string_view("*+,-./:;<=>\\`")) set.Include(c);
  return set;
}

TCharSet DefaultIncludeChars() {
  TCharSet set;
  for (int c = '0'; c <= '9'; ++c) set.Include(static_cast<unsigned char>(c));
  for (int c = 'A'; c <= 'Z'; ++c) set.Include(static_cast<unsigned char>(c));
  for (int c = 'a'; c <= 'z'; ++c) set.Include(static_cast<unsigned char>(c));
  set.Include('_');
  // This range takes in the lead bytes of two-byte characters, by which SplitTextIntoWords classes
  // them.
  for (int c = 128; c <= 254; ++c) set.Include(static_cast<unsigned char>(c));
  return set;
}

void GetDefaultTextIndexSettings(TStringList& stopWords, TCharSet& spaces, TCharSet& includes) {
  for (const char* w : kDefaultStopWords) stopWords.Add(w);
  spaces = DefaultSpaceChars();
  includes = DefaultIncludeChars();
}

std::string CharSetToText(const TCharSet& set) {
  std::string out;
  // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
  for (int c = 1; c <= 255; ++c)
    if (set.Contains(static_cast<unsigned char>(c))) out += static_cast<char>(c);
  return out;
}

TCharSet TextToCharSet(std::string_view text) {
  TCharSet set;
  for (char c : text) set.Include(static_cast<unsigned char>(c));
  return set;
}

bool LocaleStringListsEqual(TLanguageId language, TSortId sort, const TStringList* first,
                            const TStringList* second) {
  if (!first || !second) return !first && !second;
  if (first->Count() != second->Count()) return false;
  // Items are compared by position, so the same words in another order make the lists unequal.
  for (int i = 0; i < first->Count(); ++i)
    if (CompareLocaleStrings(language, sort, first->Strings(i), true, 0, second->Strings(i)) != 0) return false;
  return true;
}

}  // namespace kiri
