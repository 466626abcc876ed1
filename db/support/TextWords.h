#pragma once
// Full-text words: how a text is split into the words a table's full-text index
// keeps, under the table's three settings (stop words, space characters, include
// characters); the defaults of a new table; character sets and their text form;
// and the identifier character classes that the tokenizer and name checks share.
//
// A two-byte character is one character here: it is classed by its lead byte and
// taken into a word whole or not at all, so a second byte such as the 0x5C of ソ
// never ends a word.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/support/Locale.h"
#include "platform/text/StringList.h"

namespace kiri {

// 256 bits in 32 bytes: character c is a member when bit c mod 8 of byte c div 8
// is set (the same as bit c mod 32 of little-endian 32-bit word c div 32).
struct TCharSet {
  std::array<std::uint8_t, 32> Bytes{};

  bool Contains(unsigned char c) const { return (Bytes[c >> 3] >> (c & 7)) & 1; }
  void Include(unsigned char c) { Bytes[c >> 3] = static_cast<std::uint8_t>(Bytes[c >> 3] | (1u << (c & 7))); }
  void Exclude(unsigned char c) { Bytes[c >> 3] = static_cast<std::uint8_t>(Bytes[c >> 3] & ~(1u << (c & 7))); }
  friend bool operator==(const TCharSet&, const TCharSet&) = default;
};

// Words longer than this keep their first kMaxWordLength bytes.
constexpr int kMaxWordLength = 60;
// Occurrence counts stop here.
constexpr int kMaxWordCount = 65535;

// --- Character classes -----------------------------------------------------------

constexpr bool IsIdentStartChar(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}
constexpr bool IsDigitChar(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool IsIdentChar(unsigned char c) { return IsIdentStartChar(c) || IsDigitChar(c); }
// Identifier characters allowed after the first: "!", "$" and "@".
constexpr bool IsExtraIdentChar(unsigned char c) { return c == '!' || c == '$' || c == '@'; }
// "*" to "/", ":" to ">", "\" and "`".
constexpr bool IsDefaultSpaceSymbol(unsigned char c) {
  return (c >= 42 && c <= 47) || (c >= 58 && c <= 62) || c == '\\' || c == '`';
}

// --- Splitting -------------------------------------------------------------------

// Clears the word list and fills it, sorted by its own comparison, with the words of
// the first length bytes of the text (cut back to a character boundary), each with
// its occurrence count as its tag. A space character ends a word ("*" is no space
// but part of the word when wildcard is set); characters in neither set are skipped
// without ending the word. Words keep their case; the list decides which are the same.
void SplitTextIntoWords(std::string_view text, int length, TLanguageStringList& words, bool wildcard,
                        const TCharSet& spaces, const TCharSet& includes);
inline void SplitTextIntoWords(std::string_view text, TLanguageStringList& words, bool wildcard,
                               const TCharSet& spaces, const TCharSet& includes) {
  SplitTextIntoWords(text, static_cast<int>(text.size()), words, wildcard, spaces, includes);
}

// Clears the list and adds the parts of the text between single blanks, in order;
// two adjacent blanks give an empty part.
void SplitAtBlanks(std::string_view text, TStringList& list);

// --- Defaults and sets -----------------------------------------------------------

// The 22 default stop words, in order.
extern const std::array<const char*, 22> kDefaultStopWords;
TCharSet DefaultSpaceChars();
TCharSet DefaultIncludeChars();
// Sets the list's capacity to 22 and adds the default stop words; returns the
// default space and include sets.
void GetDefaultTextIndexSettings(TStringList& stopWords, TCharSet& spaces, TCharSet& includes);

// The members 1 to 255 in ascending order (0 is never listed).
std::string CharSetToText(const TCharSet& set);
// The set of the characters of the text.
TCharSet TextToCharSet(std::string_view text);
inline void TextToCharSet(std::string_view text, TCharSet& set) { set = TextToCharSet(text); }

// True when both lists are absent, false when exactly one is; otherwise true when
// the counts agree and each item equals the one at the same index under the
// case-insensitive comparison of the locale.
bool LocaleStringListsEqual(TLanguageId language, TSortId sort, const TStringList* first,
                            const TStringList* second);

}  // namespace kiri
