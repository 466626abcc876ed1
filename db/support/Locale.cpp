/*
 * Compares, case-maps and orders table texts, and answers lookups between language names, ids and
 * sort orders. The language id picks the path: language 0 works on the bytes themselves, while
 * another language goes through DataFor, which builds byte tables and two ICU collators on the
 * first use of a locale and keeps them for the rest of the process. The sort-order maps and the
 * string list are built on the same comparison functions, so a list has to be sorted under the ids
 * it is later searched with. The lookups at the end read one constant table, whose entry positions
 * carry meaning.
 */
#include "db/support/Locale.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <numeric>

#include "db/support/LibraryContext.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// --- Catalogue -------------------------------------------------------------------

struct CatalogueEntry {
  const char* Name;
  TLanguageId Id;
};

// The position of an entry is part of its meaning: IndexOfLocaleId returns it, GetSortOrderNames
// takes it, and LanguageCatalogue adds the names in this order. An entry inserted before the
// German ones shifts them, and kGermanFirst and kGermanLast must then move too.
constexpr CatalogueEntry kCatalogue[] = {
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
};

// Positions in kCatalogue counted from 0: 48 is "German (Standard)" and 52 is "German
// (Liechtenstein)", both included.
constexpr int kGermanFirst = 48;
constexpr int kGermanLast = 52;
constexpr const char* kDefaultOrder = "Default Order";
constexpr const char* kGermanPhoneBookOrder = "German Phone Book Order";

// A language id holds the primary language in its low 10 bits and the sublanguage above them:
// 0x0C07 splits into primary 0x07 and sublanguage 3.
constexpr unsigned PrimaryLanguage(TLanguageId id) { return id & 0x3FFu; }
constexpr unsigned SubLanguage(TLanguageId id) { return id >> 10; }
constexpr unsigned kLangGerman = 0x07;

// The single-byte code page a language's texts are read in.
const char* CodePageOf(TLanguageId id) {
  switch (PrimaryLanguage(id)) {
    case 0x1C: case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x24:
      return "windows-1250";
    case 0x1A:  // Croatian and Serbian (Latin) 1250, Serbian (Cyrillic) 1251
      return SubLanguage(id) == 3 ? "windows-1251" : "windows-1250";
    case 0x23: case 0x02: case 0x19: case 0x22:
      return "windows-1251";
    case 0x08: return "windows-1253";
    case 0x1F: return "windows-1254";
    case 0x0D: return "windows-1255";
    case 0x01: case 0x29: return "windows-1256";
    case 0x25: case 0x26: case 0x27: return "windows-1257";
    case 0x2A: return "windows-1258";
    case 0x1E: return "windows-874";
    default: return "windows-1252";
  }
}

bool InCatalogue(TLanguageId id) {
  for (const auto& e : kCatalogue)
    if (e.Id == id) return true;
  return false;
}

// --- Language 0 ------------------------------------------------------------------

// ASCII letters that are characters of their own; second bytes are skipped.
void AsciiCaseMap(char* text, std::size_t length, bool upper) {
  std::string_view s(text, length);
  for (std::size_t i = 0; i < length; i = NextCharPos(s, i)) {
    if (CharLenAt(s, i) != 1) continue;
    char c = text[i];
    if (upper && c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c - 'A' + 'a');
  }
}

// Unsigned byte comparison over n bytes, bytes past a view's end counting as zero.
int CompareBytes(std::string_view a, std::string_view b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned ca = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned cb = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

// Walks a text byte by byte, giving each byte upper-cased as language 0 maps it
// (ASCII letters that are characters of their own), and zero past the end.
class CaseFoldCursor {
 public:
  explicit CaseFoldCursor(std::string_view s) : s_(s) {}
  unsigned Next() {
    // Past the end the cursor gives zeros for as long as it is asked, so two texts of different
    // length can be walked in step.
    if (i_ >= s_.size()) {
      ++i_;
      return 0;
    }
    unsigned c = static_cast<unsigned char>(s_[i_]);
    bool second = second_;
    // A lead byte marks the next byte as a second byte only when it is not itself a second byte
    // and a byte follows it. Without the first test, a second byte in the lead-byte range would
    // hide the letter after it from folding.
    second_ = !second && IsLeadByte(static_cast<unsigned char>(c)) && i_ + 1 < s_.size();
    ++i_;
    // The flag saved before the update is tested here, since second_ already describes the next
    // byte.
    if (!second && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    return c;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  bool second_ = false;
};

std::string_view UpToZero(std::string_view s) {
  std::size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

// --- Languages through ICU -------------------------------------------------------

// What the system knows of one locale: the code page as a byte table, the byte
// case maps, and two collators (case-insensitive and case-sensitive), made once
// and only read afterwards (ICU collators are safe to share for comparing).
struct LocaleData {
  // The three tables are indexed by the unsigned byte value. A byte stands for one UTF-16 unit, so
  // converting a text never changes its number of elements.
  std::array<UChar, 256> ToUnicode{};
  std::array<std::uint8_t, 256> Upper{};
  std::array<std::uint8_t, 256> Lower{};
  UCollator* CaseInsensitive = nullptr;
  UCollator* CaseSensitive = nullptr;

  // The collators are owned here, so the object must not be copied: two copies would close the
  // same collators. Closing also covers a build that throws halfway, when the unique_ptr in
  // MakeLocaleData drops the object.
  ~LocaleData() {
    if (CaseInsensitive) ucol_close(CaseInsensitive);
    if (CaseSensitive) ucol_close(CaseSensitive);
  }
};

// Asks ICU first for the locale with its sort order, such as 0x00010407 for language 0x0407 with
// sort 1. If ICU does not know that id, the plain language id is tried, so the text still sorts by
// the language, in its default order. An empty name makes ICU use its root locale.
std::string IcuLocaleName(TLanguageId language, TSortId sort) {
  char name[ULOC_FULLNAME_CAPACITY] = {};
  UErrorCode err = U_ZERO_ERROR;
  uloc_getLocaleForLCID(MakeLocaleId(language, sort), name, sizeof name, &err);
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    uloc_getLocaleForLCID(language, name, sizeof name, &err);
    if (U_FAILURE(err)) return "";  // the root locale
  }
  return name;
}

// A locale that cannot be opened falls back to the root collation order instead of failing. The
// caller owns the collator and closes it.
UCollator* OpenCollator(const std::string& locale, bool caseSensitive) {
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open(locale.c_str(), &err);
  if (U_FAILURE(err)) {
    err = U_ZERO_ERROR;
    c = ucol_open("", &err);
  }
  // Diacritics ignored; letter case as a level of its own after the letters;
  // punctuation and symbols sort as characters (never ignored).
  ucol_setStrength(c, UCOL_PRIMARY);
  // With primary strength alone "a" and "A" compare equal. The case level brings back just that
  // difference, so the case-sensitive collator tells them apart while "e" and "é" stay equal in
  // both.
  ucol_setAttribute(c, UCOL_CASE_LEVEL, caseSensitive ? UCOL_ON : UCOL_OFF, &err);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &err);
  // Code page 1258 has combining marks as bytes of their own, so a text can reach the collator in
  // a decomposed form.
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &err);
  return c;
}

// Builds the tables in dependency order: first byte to Unicode, then its inverse, then the case
// maps that need both. If the converter cannot be opened, each byte reads as the character of its
// own number. This is the slow part of a locale's first use, and DataFor keeps the result.
std::unique_ptr<LocaleData> MakeLocaleData(TLanguageId language, TSortId sort) {
  auto data = std::make_unique<LocaleData>();
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(CodePageOf(language), &err);
  for (int b = 0; b < 256; ++b) {
    // U+FFFD stands for "no character found" until the conversion below gives exactly one UTF-16
    // unit.
    UChar u = 0xFFFD;
    if (cnv && b != 0) {
      char byte = static_cast<char>(b);
      UChar out[4];
      UErrorCode e = U_ZERO_ERROR;
      ucnv_reset(cnv);
      int32_t n = ucnv_toUChars(cnv, out, 4, &byte, 1, &e);
      if (U_SUCCESS(e) && n == 1) u = out[0];
    }
    if (b == 0) u = 0;
    // Bytes the code page leaves undefined read as the control character of the
    // same number, as the system's own conversion does.
    if (u == 0xFFFD || u == 0x1A) u = static_cast<UChar>(b);
    data->ToUnicode[static_cast<std::size_t>(b)] = u;
  }
  if (cnv) ucnv_close(cnv);

  std::string locale = IcuLocaleName(language, sort);
  std::map<UChar, std::uint8_t> fromUnicode;
  // Runs downwards so that the lowest byte wins when several bytes read as the same character,
  // since the last assignment stays.
  for (int b = 255; b >= 0; --b) fromUnicode[data->ToUnicode[static_cast<std::size_t>(b)]] = static_cast<std::uint8_t>(b);
  for (int b = 0; b < 256; ++b) {
    // Goes from byte to character, changes its case and looks for the byte of the result. In code
    // page 1252, ÿ is byte 0xFF, its capital is U+0178, and that is byte 0x9F, so Upper[0xFF] is
    // 0x9F. The capital of µ (0xB5) is the Greek U+039C, which has no byte there, so 0xB5 maps to
    // itself.
    auto mapOne = [&](bool upper) -> std::uint8_t {
      UChar src = data->ToUnicode[static_cast<std::size_t>(b)];
      UChar dst[4];
      UErrorCode e = U_ZERO_ERROR;
      int32_t n = upper ? u_strToUpper(dst, 4, &src, 1, locale.c_str(), &e)
                        : u_strToLower(dst, 4, &src, 1, locale.c_str(), &e);
      // A byte keeps its value when its counterpart is more than one character
      // (ß) or has no byte in the code page.
      if (U_FAILURE(e) || n != 1) return static_cast<std::uint8_t>(b);
      auto it = fromUnicode.find(dst[0]);
      return it == fromUnicode.end() ? static_cast<std::uint8_t>(b) : it->second;
    };
    data->Upper[static_cast<std::size_t>(b)] = mapOne(true);
    data->Lower[static_cast<std::size_t>(b)] = mapOne(false);
  }
  data->CaseInsensitive = OpenCollator(locale, false);
  data->CaseSensitive = OpenCollator(locale, true);
  return data;
}

// Returns data that stays valid for the rest of the process: entries are never erased, and the map
// holds pointers, so adding a locale does not move the others. That is why a thread may remember
// its last locale and skip the lock when the same one is asked for again, as happens throughout a
// sort.
const LocaleData& DataFor(TLanguageId language, TSortId sort) {
  TLocaleId id = MakeLocaleId(language, sort);
  thread_local TLocaleId lastId = 0;
  thread_local const LocaleData* last = nullptr;
  // The pointer is tested as well as the id, because lastId starts at 0, which is itself a
  // possible id.
  if (last && lastId == id) return *last;
  // Never destroyed: per-thread fast paths, and a stop run from a static
  // destructor at exit, may still reach the data after other statics are gone.
  static auto& lock = *new std::mutex;
  static auto& cache = *new std::map<TLocaleId, std::unique_ptr<LocaleData>>;
  std::lock_guard<std::mutex> guard(lock);
  auto& slot = cache[id];
  // Built while the lock is held, so two threads asking for a new locale make it once and the
  // second waits. If the build throws, the slot stays null and the next call tries again.
  if (!slot) slot = MakeLocaleData(language, sort);
  lastId = id;
  last = slot.get();
  return *slot;
}

// The cast to unsigned char is needed for the index: a signed char of 0x80 or above would be
// negative.
void ToUnicode(const LocaleData& data, std::string_view s, std::u16string& out) {
  out.resize(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = data.ToUnicode[static_cast<unsigned char>(s[i])];
}

// Takes the views whole, zero bytes included, so callers that want a text to end at its first zero
// cut it beforehand. Both texts are converted before the collator reads either, hence the two
// separate buffers.
int Collate(const LocaleData& data, bool caseInsensitive, std::string_view a, std::string_view b) {
  thread_local std::u16string ua, ub;  // reused: comparisons run per key and per record
  ToUnicode(data, a, ua);
  ToUnicode(data, b, ub);
  UCollationResult r = ucol_strcoll(caseInsensitive ? data.CaseInsensitive : data.CaseSensitive,
                                    reinterpret_cast<const UChar*>(ua.data()), static_cast<int32_t>(ua.size()),
                                    reinterpret_cast<const UChar*>(ub.data()), static_cast<int32_t>(ub.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// For languages other than 0 each byte is replaced through the table without regard to two-byte
// characters, because their code pages are single-byte. The length stays the same, so mapping in
// place is possible.
void CaseMap(TLanguageId language, TSortId sort, char* text, std::size_t length, bool upper) {
  if (language == 0) {
    AsciiCaseMap(text, length, upper);
    return;
  }
  const LocaleData& data = DataFor(language, sort);
  const auto& table = upper ? data.Upper : data.Lower;
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(table[static_cast<unsigned char>(text[i])]);
}

}  // namespace

// --- Comparisons and case mapping ------------------------------------------------

int CompareLocaleStrings(TLanguageId language, TSortId sort, std::string_view first, bool caseInsensitive,
                         int length, std::string_view second) {
  if (language != 0) {
    std::string_view a = first, b = second;
    // The cut to length bytes comes before the cut at the zero byte, so the shorter of the two
    // limits applies. A length of 0 or less leaves the texts whole.
    if (length > 0) {
      a = a.substr(0, std::min<std::size_t>(a.size(), static_cast<std::size_t>(length)));
      b = b.substr(0, std::min<std::size_t>(b.size(), static_cast<std::size_t>(length)));
    }
    return Collate(DataFor(language, sort), caseInsensitive, UpToZero(a), UpToZero(b));
  }
  if (!caseInsensitive) {
    if (length > 0) return CompareBytes(first, second, static_cast<std::size_t>(length));
    // The whole first text and its terminating zero.
    first = UpToZero(first);
    // The one byte extra decides between a text and its own extension: "ab" against "abc" compares
    // three bytes, and the third is 0 against 'c', giving -1. Without it the two would be equal.
    return CompareBytes(first, UpToZero(second), first.size() + 1);
  }
  // Both texts upper-cased up to their terminating zero, as LocaleUpperCase of
  // language 0 would, folded on the fly.
  first = UpToZero(first);
  second = UpToZero(second);
  // As above, one byte past the first text is compared when no length is given. Because letters
  // are folded to upper case, '_' (0x5F) sorts after every letter here, whereas in the
  // case-sensitive comparison it sorts before 'a' (0x61).
  std::size_t n = length > 0 ? static_cast<std::size_t>(length) : first.size() + 1;
  CaseFoldCursor fa(first), fb(second);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned ca = fa.Next(), cb = fb.Next();
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

int CompareLocaleChars(TLanguageId language, TSortId sort, char first, char second) {
  if (language == 0) {
    unsigned a = static_cast<unsigned char>(first), b = static_cast<unsigned char>(second);
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // The single bytes are not cut at zero, so a zero byte goes to the collator as U+0000.
  return Collate(DataFor(language, sort), false, std::string_view(&first, 1), std::string_view(&second, 1));
}

void LocaleUpperCase(TLanguageId language, TSortId sort, std::string& text) {
  CaseMap(language, sort, text.data(), UpToZero(text).size(), true);
}
void LocaleLowerCase(TLanguageId language, TSortId sort, std::string& text) {
  CaseMap(language, sort, text.data(), UpToZero(text).size(), false);
}
void LocaleUpperCase(TLanguageId language, TSortId sort, char* text) {
  if (text) CaseMap(language, sort, text, std::strlen(text), true);
}
void LocaleLowerCase(TLanguageId language, TSortId sort, char* text) {
  if (text) CaseMap(language, sort, text, std::strlen(text), false);
}

// Splits the id as MakeLocaleId joined it: 0x00010407 is language 0x0407 with sort 1 and gives
// true, while 0x0001040C, French with sort 1, gives false. Language 0 needs its own test because
// it is in the catalogue.
bool IsLocaleInstalled(TLocaleId locale) {
  TLanguageId language = static_cast<TLanguageId>(locale & 0xFFFF);
  TSortId sort = static_cast<TSortId>(locale >> 16);
  if (language == 0 || !InCatalogue(language)) return false;
  return sort == 0 || (sort == kSortGermanPhoneBook && PrimaryLanguage(language) == kLangGerman);
}

// --- Sort-order maps -------------------------------------------------------------

TSortMap BuildLocaleSortMap(TLanguageId language, TSortId sort) {
  TSortMap map;
  std::iota(map.begin(), map.end(), 0);
  if (language != 0) {
    // Needs the stable sort: without it, bytes the collator finds equal could come out in a
    // different order than their numeric one.
    std::stable_sort(map.begin(), map.end(), [&](std::uint8_t a, std::uint8_t b) {
      return CompareLocaleChars(language, sort, static_cast<char>(a), static_cast<char>(b)) < 0;
    });
  }
  return map;
}

TLanguageCharMapsList::TLanguageCharMapsList() { entries_.reserve(256); }

// Searches, builds and copies under the one lock, so a pair gets a single entry and the copy
// cannot meet a vector being reallocated. The build may take DataFor's lock inside this one; code
// under that lock must therefore not call back into this cache. The destination must have room for
// 256 bytes.
void TLanguageCharMapsList::GetMap(TLanguageId language, TSortId sort, std::uint8_t* destination) {
  TMutexLock guard(section_);
  for (const Entry& e : entries_) {
    if (e.Language == language && e.Sort == sort) {
      std::memcpy(destination, e.Map.data(), e.Map.size());
      return;
    }
  }
  entries_.push_back(Entry{language, sort, BuildLocaleSortMap(language, sort)});
  std::memcpy(destination, entries_.back().Map.data(), entries_.back().Map.size());
}

int TLanguageCharMapsList::Count() const {
  TMutexLock guard(section_);
  return static_cast<int>(entries_.size());
}

TLanguageCharMapsList* LanguageCharMaps() { return LibraryContext().CharMaps(); }

// The result is the same with or without the cache; without it, every call pays for sorting the
// 256 bytes.
void GetLocaleSortMap(TLanguageId language, TSortId sort, std::uint8_t* destination) {
  if (TLanguageCharMapsList* maps = LanguageCharMaps()) {
    maps->GetMap(language, sort, destination);
    return;
  }
  TSortMap map = BuildLocaleSortMap(language, sort);
  std::memcpy(destination, map.data(), map.size());
}

// --- TLanguageStringList ---------------------------------------------------------

bool TLanguageStringList::Search(std::string_view s, int low, int length, int& index) const {
  bool found = false;
  int high = Count() - 1;
  while (low <= high) {
    int mid = low + (high - low) / 2;
    int c = CompareLocaleStrings(LanguageId, SortId, items_[static_cast<std::size_t>(mid)].text, true, length, s);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (Duplicates() != TDuplicates::dupAccept) low = mid;
      }
    }
  }
  index = low;
  return found;
}

bool TLanguageStringList::Find(std::string_view s, int& index) const { return Search(s, 0, 0, index); }

bool TLanguageStringList::FindPrefix(std::string_view s, int& index, int length) const {
  // Saved first, because index is both the starting point and the result that Search overwrites. A
  // length of 0 or less becomes 0, which compares whole texts.
  const int from = std::max(index, 0);
  const int n = std::max(length, 0);
  if (!Search(s, from, n, index)) return false;
  // The search stops at an equal item, not the first: walk back to the first
  // item that begins with the prefix.
  while (index > from &&
         CompareLocaleStrings(LanguageId, SortId, items_[static_cast<std::size_t>(index - 1)].text, true, n, s) == 0) {
    --index;
  }
  return true;
}

// Uses the same comparison as Search with length 0; if the two differed, the binary search would
// miss items. Items that differ only in letter case keep their present order.
void TLanguageStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    return CompareLocaleStrings(LanguageId, SortId, a.text, true, 0, b.text) < 0;
  });
}

// --- Catalogue lookups -----------------------------------------------------------

const TStringList& LanguageCatalogue() {
  // Filled on the first call; the language guarantees that threads arriving together wait for a
  // single initialisation.
  static const TStringList catalogue = [] {
    TStringList list;
    for (const auto& e : kCatalogue) list.AddObject(e.Name, e.Id);
    return list;
  }();
  return catalogue;
}

// Needed beside GetLocaleIdByName, whose 0 means either "ANSI Standard" or an unknown name.
bool IsValidLanguageName(std::string_view name) {
  for (const auto& e : kCatalogue)
    if (SameTextAscii(e.Name, name)) return true;
  return false;
}

TLanguageId GetLocaleIdByName(std::string_view name) {
  for (const auto& e : kCatalogue)
    if (SameTextAscii(e.Name, name)) return e.Id;
  return 0;
}

int IndexOfLocaleId(TLanguageId language) {
  for (int i = 0; i < static_cast<int>(std::size(kCatalogue)); ++i)
    if (kCatalogue[i].Id == language) return i;
  return -1;
}

// An index outside the German range, -1 included, gets just the default order.
void GetSortOrderNames(int catalogueIndex, TStringList& list) {
  list.Clear();
  list.Add(kDefaultOrder);
  if (catalogueIndex >= kGermanFirst && catalogueIndex <= kGermanLast) list.Add(kGermanPhoneBookOrder);
}

// An id missing from the catalogue is refused here, before GetSortOrderNames would offer the
// default order for it.
bool IsValidSortName(TLanguageId language, std::string_view name) {
  int index = IndexOfLocaleId(language);
  if (index < 0) return false;
  TStringList names;
  GetSortOrderNames(index, names);
  for (int i = 0; i < names.Count(); ++i)
    if (SameTextAscii(names.Strings(i), name)) return true;
  return false;
}

// A 0 is also the answer for an unknown name or language, so a caller that must tell these apart
// asks IsValidSortName first.
TSortId GetSortIdByName(TLanguageId language, std::string_view name) {
  int index = IndexOfLocaleId(language);
  if (index >= kGermanFirst && index <= kGermanLast && SameTextAscii(name, kGermanPhoneBookOrder))
    return kSortGermanPhoneBook;
  return 0;
}

}  // namespace kiri
