#pragma once
// Locale services: text comparison and case mapping per table language, the
// per-locale sort-order map and its cache, the language-aware string list, and the
// catalogue of language names with their ids and sort-order names.
//
// Every table has a language id and a sort id. Language 0 ("ANSI Standard", the
// language of every table the application creates) compares bytes, and its case
// mapping changes only the ASCII letters that are characters of their own (second
// bytes of two-byte characters and half-width katakana stay as they are). Any
// other language of the catalogue compares and case-maps through ICU: the bytes
// are read in the language's single-byte code page (1250-1258, 874) and collated
// with the locale of the language (ignoring diacritics; letter case counts unless
// asked otherwise; punctuation sorts as symbols).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Mutex.h"
#include "platform/text/StringList.h"

namespace kiri {

using TLanguageId = std::uint16_t;
using TSortId = std::uint16_t;
using TLocaleId = std::uint32_t;
using TSortMap = std::array<std::uint8_t, 256>;

// The sort id of the German phone-book order (the only order besides the default).
constexpr TSortId kSortGermanPhoneBook = 1;

// (sublanguage << 10, kept to 18 bits) OR the primary language's low 8 bits.
constexpr TLanguageId MakeLanguageIdentifier(std::uint32_t primary, std::uint32_t sublanguage) {
  return static_cast<TLanguageId>(((sublanguage << 10) & 0x3FFFFu) | (primary & 0xFFu));
}
// The sort id in the high 16 bits, the language id in the low 16 bits.
constexpr TLocaleId MakeLocaleId(TLanguageId language, TSortId sort) {
  return (static_cast<TLocaleId>(sort) << 16) | language;
}

// -1, 0 or 1. A length of 0 compares the whole texts; a length n > 0 compares the
// first n bytes. Texts end at their first zero byte; with language 0 a length n
// compares n bytes, bytes past a text's end counting as zero.
int CompareLocaleStrings(TLanguageId language, TSortId sort, std::string_view first, bool caseInsensitive,
                         int length, std::string_view second);
// -1, 0 or 1 for two single characters (letter case counts). Used by LIKE and text ranges.
int CompareLocaleChars(TLanguageId language, TSortId sort, char first, char second);

// Case mapping in place, up to the first zero byte. Language 0 changes ASCII letters
// only and never the bytes of a two-byte character; other languages map each byte
// whose counterpart exists in the language's code page.
void LocaleUpperCase(TLanguageId language, TSortId sort, std::string& text);
void LocaleLowerCase(TLanguageId language, TSortId sort, std::string& text);
void LocaleUpperCase(TLanguageId language, TSortId sort, char* text);  // null-terminated
void LocaleLowerCase(TLanguageId language, TSortId sort, char* text);

// True for the locales this system can compare with: a language of the catalogue
// other than 0 with sort id 0, or a German language with the phone-book order.
bool IsLocaleInstalled(TLocaleId locale);

// --- Sort-order maps -------------------------------------------------------------

// map[i] is the byte value at position i when the 256 byte values are sorted by
// CompareLocaleChars of the locale (byte values that compare equal keep their
// numeric order). Language 0 gives the identity.
TSortMap BuildLocaleSortMap(TLanguageId language, TSortId sort);

// The cache of sort-order maps, one entry per language and sort pair; every
// lookup and build runs under its own lock.
class TLanguageCharMapsList {
 public:
  TLanguageCharMapsList();
  void GetMap(TLanguageId language, TSortId sort, std::uint8_t* destination) KIRI_EXCLUDES(section_);
  int Count() const KIRI_EXCLUDES(section_);

 private:
  struct Entry {
    TLanguageId Language;
    TSortId Sort;
    TSortMap Map;
  };
  mutable TMutex section_;
  std::vector<Entry> entries_ KIRI_GUARDED_BY(section_);
};

// The process's cache, held by the library context (made by StartEngineLibrary,
// freed by StopEngineLibrary); null while the library is stopped.
TLanguageCharMapsList* LanguageCharMaps();

// Copies the map of the pair into the 256-byte destination, from the process's
// cache (built and added on first use). Without a cache the map is built directly.
void GetLocaleSortMap(TLanguageId language, TSortId sort, std::uint8_t* destination);

// --- Language-aware string list --------------------------------------------------

// A string list whose Find and Sort use the case-insensitive locale comparison of
// its language and sort id.
class TLanguageStringList : public TStringList {
 public:
  TLanguageStringList() = default;
  TLanguageStringList(TLanguageId language, TSortId sort) : LanguageId(language), SortId(sort) {}

  TLanguageId LanguageId = 0;
  TSortId SortId = 0;

  // Binary search; with duplicates accepted the first of equal items is reported.
  // index is the final low bound (the insertion point when not found).
  bool Find(std::string_view s, int& index) const override;
  // The same search comparing only the first length bytes, starting with the low
  // bound at the given index (prefix search of full-text words); a match
  // reports the first item at or after that index that begins with the prefix.
  bool FindPrefix(std::string_view s, int& index, int length) const;
  void Sort() override;

 private:
  bool Search(std::string_view s, int low, int length, int& index) const;
};

// --- Language catalogue ----------------------------------------------------------

// The 99 language names in catalogue order, each with its language id as its tag.
const TStringList& LanguageCatalogue();

bool IsValidLanguageName(std::string_view name);
// The language id of the name; 0 when the name is not in the catalogue.
TLanguageId GetLocaleIdByName(std::string_view name);
// The catalogue index of the first entry with the id; -1 when none.
int IndexOfLocaleId(TLanguageId language);
// Clears the list and adds "Default Order", and for the German entries (48 to 52)
// also "German Phone Book Order".
void GetSortOrderNames(int catalogueIndex, TStringList& list);
bool IsValidSortName(TLanguageId language, std::string_view name);
// 0 for "Default Order", kSortGermanPhoneBook for "German Phone Book Order" of a
// German language; 0 when the name is not one of the language's.
TSortId GetSortIdByName(TLanguageId language, std::string_view name);

}  // namespace kiri
