// The built-in functions of the expression language and the string and date
// routines they are made of.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "db/support/Bcd.h"
#include "db/support/ExpCheckerInt.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpEvaluatorInt.h"
#include "db/support/ExpFunctions.h"
#include "db/support/ExpKernels.h"
#include "db/support/ExpTyping.h"
#include "db/support/ExpValueAccess.h"
#include "db/support/FieldTypes.h"
#include "db/support/SqlServices.h"
#include "platform/data/CivilDate.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {

// ---------------------------------------------------------------------------
// Calendar arithmetic on day numbers (0001-01-01 is day 1), valid for any year.

namespace {

// Day number 719163 is 1970-01-01.
constexpr std::int64_t kUnixDayNumber = 719163;

std::int64_t DayNumberOf(std::int64_t y, int m, int d) { return DaysFromCivil(y, m, d) + kUnixDayNumber; }

void DateOfDayNumber(std::int64_t dayNumber, std::int64_t& y, int& m, int& d) {
  CivilFromDays(dayNumber - kUnixDayNumber, y, m, d);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Day number 1 was a Monday.
int WeekdayOfDayNumber(std::int64_t dayNumber) {
  return static_cast<int>(dayNumber - 1 - FloorDiv(dayNumber - 1, 7) * 7) + 1;
}

std::int64_t IsoWeekOneStartDay(std::int64_t year) {
  std::int64_t jan1 = DayNumberOf(year, 1, 1);
  std::int64_t monday = jan1 + (8 - WeekdayOfDayNumber(jan1)) % 7;
  if (monday > jan1 + 3) monday -= 7;
  return monday;
}

int IsoWeekOfDayNumber(std::int64_t dayNumber) {
  std::int64_t y;
  int m, d;
  DateOfDayNumber(dayNumber, y, m, d);
  std::int64_t next = IsoWeekOneStartDay(y + 1);
  std::int64_t current = IsoWeekOneStartDay(y);
  std::int64_t base = dayNumber >= next ? next : (dayNumber >= current ? current : IsoWeekOneStartDay(y - 1));
  std::int64_t n = dayNumber - base + 1;
  return static_cast<int>((n + 6) / 7);
}

int DayOfYearOfDayNumber(std::int64_t dayNumber) {
  std::int64_t y;
  int m, d;
  DateOfDayNumber(dayNumber, y, m, d);
  return static_cast<int>(dayNumber - DayNumberOf(y, 1, 1) + 1);
}

// The day number of a date-time (the time of day rounded to a millisecond).
std::int64_t DayNumberOfDateTime(TDateTime value) {
  std::int32_t day, ms;
  if (TrySplitDateTime(value, day, ms)) return day;
  if (!std::isfinite(value)) return kDateDelta;
  return static_cast<std::int64_t>(std::clamp<double>(std::trunc(value), -1e12, 1e12)) + kDateDelta;
}

}  // namespace

int DayOfWeekMondayFirst(TDateTime value) { return WeekdayOfDayNumber(DayNumberOfDateTime(value)); }

int DayOfYearNumber(TDateTime value) { return DayOfYearOfDayNumber(DayNumberOfDateTime(value)); }

TDateTime IsoWeekOneStart(int year) { return static_cast<TDateTime>(IsoWeekOneStartDay(year) - kDateDelta); }

int IsoWeekNumber(TDateTime value) { return IsoWeekOfDayNumber(DayNumberOfDateTime(value)); }

// ---------------------------------------------------------------------------
// String routines

namespace {

// Whether the text holds the character c (one or two bytes) at byte i.
bool CharAt(std::string_view text, std::size_t i, std::string_view c) {
  return !c.empty() && CharLenAt(text, i) == c.size() && text.compare(i, c.size(), c) == 0;
}

// The first occurrence of search that starts on a character at or after from
// (a character boundary); npos when none.
std::size_t FindOnCharBoundary(std::string_view text, std::string_view search, std::size_t from) {
  if (search.empty() || from > text.size()) return std::string_view::npos;
  // One pass over the bytes: REPLACE runs this over the texts it makes.
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* s = reinterpret_cast<const unsigned char*>(search.data());
  const std::size_t n = text.size(), m = search.size();
  const unsigned char first = s[0];
  for (std::size_t i = from; n - i >= m;) {
    const unsigned char c = t[i];
    if (c == first && (m == 1 || std::memcmp(t + i, s, m) == 0)) return i;
    i += (IsLeadByte(c) && i + 1 < n) ? 2 : 1;
  }
  return std::string_view::npos;
}

// Non-overlapping occurrences, but no more than `most`.
std::int64_t CountUpTo(std::string_view search, std::string_view text, std::int64_t most) {
  std::int64_t count = 0;
  if (most <= 0) return 0;
  for (std::size_t at = FindOnCharBoundary(text, search, 0); at != std::string_view::npos;
       at = FindOnCharBoundary(text, search, at + search.size()))
    if (++count >= most) break;
  return count;
}

// The text without its leading and/or trailing occurrences of c.
std::string_view TrimView(std::string_view text, std::string_view c, bool leading, bool trailing) {
  if (leading) {
    std::size_t i = 0;
    while (i < text.size() && CharAt(text, i, c)) i += c.size();
    text.remove_prefix(i);
  }
  if (trailing) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size(); i = NextCharPos(text, i))
      if (!CharAt(text, i, c)) keep = NextCharPos(text, i);
    text = text.substr(0, std::min(keep, text.size()));
  }
  return text;
}

}  // namespace

void TrimLeadingChar(std::string& text, std::string_view c) { text = std::string(TrimView(text, c, true, false)); }

void TrimTrailingChar(std::string& text, std::string_view c) { text = std::string(TrimView(text, c, false, true)); }

void TrimBothChar(std::string& text, std::string_view c) { text = std::string(TrimView(text, c, true, true)); }

std::int32_t TextPosition(std::string_view search, std::string_view text) {
  std::size_t at = FindOnCharBoundary(text, search, 0);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

std::int32_t CountOccurrences(std::string_view search, std::string_view text) {
  return static_cast<std::int32_t>(CountUpTo(search, text, INT32_MAX));
}

std::int64_t ReplacedLength(std::string_view search, std::string_view replacement, std::string_view text) {
  std::int64_t occurrences = CountOccurrences(search, text);
  return static_cast<std::int64_t>(text.size()) +
         occurrences * (static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(search.size()));
}

namespace {

// Every occurrence replaced, left to right, handed to `put` piece by piece up
// to `most` bytes in all.
template <typename Put>
void ReplacePieces(std::string_view search, std::string_view replacement, std::string_view text, std::size_t most,
                   Put&& put) {
  std::size_t made = 0;
  auto append = [&](std::string_view piece) {
    std::size_t n = std::min(piece.size(), most - made);
    if (n > 0) put(piece.substr(0, n));
    made += n;
  };
  std::size_t from = 0;
  for (std::size_t at = FindOnCharBoundary(text, search, 0); at != std::string_view::npos && made < most;
       at = FindOnCharBoundary(text, search, from)) {
    append(text.substr(from, at - from));
    append(replacement);
    from = at + search.size();
  }
  if (made < most) append(text.substr(from));
}

// Bounded like every value an expression makes: a longer result keeps its
// first kMaxExpValueSize - 1 bytes, cut at a character boundary. One byte
// beyond the limit is made so that the cut sees whole characters.
constexpr std::size_t kReplaceLimit = static_cast<std::size_t>(kMaxExpValueSize - 1);

std::size_t ReplacedBytesToMake(std::string_view search, std::string_view replacement, std::string_view text) {
  std::int64_t length = ReplacedLength(search, replacement, text);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(kReplaceLimit) + 1));
}

// The length of the replaced text when it fits in `room` bytes with its
// terminator; otherwise some length that does not, found without counting
// further than needed.
std::int64_t ReplacedLengthWithin(std::string_view search, std::string_view replacement, std::string_view text,
                                  std::int64_t room) {
  const std::int64_t base = static_cast<std::int64_t>(text.size());
  const std::int64_t growth = static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(search.size());
  if (growth <= 0 || base + 1 > room) return ReplacedLength(search, replacement, text);
  // The occurrences that still fit; one more is too many.
  std::int64_t fitting = (room - base - 1) / growth;
  return base + CountUpTo(search, text, fitting + 1) * growth;
}

}  // namespace

std::string ReplaceAllText(std::string_view search, std::string_view replacement, std::string_view text) {
  if (search.empty() || search == replacement) return std::string(text);
  std::string out;
  out.reserve(ReplacedBytesToMake(search, replacement, text));
  ReplacePieces(search, replacement, text, kReplaceLimit + 1, [&](std::string_view piece) { out.append(piece); });
  if (out.size() > kReplaceLimit) out.resize(CutAtCharBoundary(out, kReplaceLimit).size());
  return out;
}

namespace {

// A few items on the stack, more on the heap: LIKE runs once per record and
// most patterns are short.
template <typename T, std::size_t N>
class SmallBuffer {
 public:
  T* data() { return heap_.empty() ? fixed_ : heap_.data(); }
  std::size_t size() const { return size_; }
  T& operator[](std::size_t i) { return data()[i]; }
  void push_back(const T& v) {
    if (size_ < N && heap_.empty()) {
      fixed_[size_++] = v;
      return;
    }
    if (heap_.empty()) heap_.assign(fixed_, fixed_ + size_);
    heap_.push_back(v);
    ++size_;
  }
  void assign(std::size_t n, const T& v) {
    size_ = 0;
    heap_.clear();
    for (std::size_t i = 0; i < n; ++i) push_back(v);
  }

 private:
  T fixed_[N]{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

// LIKE in time linear in the value for a given pattern. The pattern is read as
// segments between its "%" characters: the first must match at the start of the
// value, the last at its end, and each one between is found leftmost after the
// one before it, by a Knuth-Morris-Pratt search over whole characters (a
// segment holding "_" is tried at each position instead, costing its own length
// there). This gives the answers of the matching that backtracks to the most
// recent "%", without its quadratic cost; a rest of the pattern that is only
// "%" still matches an exhausted value.
class LikeMatcher {
 public:
  LikeMatcher(TLanguageId language, TSortId sort, std::string_view value, std::string_view pattern)
      : language_(language), sort_(sort), value_(value), pattern_(pattern) {}

  bool Match() {
    ReadPattern();
    const std::size_t count = units_.size();
    std::size_t firstMany = 0;
    while (firstMany < count && units_[firstMany].Kind != kMany) ++firstMany;
    if (firstMany == count) return MatchHere(0, count, 0) == value_.size();
    std::size_t v = MatchHere(0, firstMany, 0);
    if (v == kNone) return false;
    std::size_t begin = firstMany + 1;
    for (std::size_t i = begin; i < count; ++i) {
      if (units_[i].Kind != kMany) continue;
      v = FindFrom(begin, i, v);
      if (v == kNone) return false;
      begin = i + 1;
    }
    return MatchAtEnd(begin, count, v);
  }

 private:
  static constexpr std::uint8_t kChar = 0, kAny = 1, kMany = 2;
  static constexpr std::size_t kNone = std::string_view::npos;
  struct Unit {
    std::uint32_t At = 0;      // position in the pattern
    std::uint8_t Length = 0;   // bytes of the character
    std::uint8_t Kind = kChar;
  };

  // The pattern's characters; runs of "%" become one.
  void ReadPattern() {
    for (std::size_t p = 0; p < pattern_.size();) {
      std::size_t n = CharLenAt(pattern_, p);
      std::uint8_t kind = kChar;
      if (n == 1 && pattern_[p] == '%') kind = kMany;
      if (n == 1 && pattern_[p] == '_') kind = kAny;
      if (!(kind == kMany && units_.size() > 0 && units_[units_.size() - 1].Kind == kMany))
        units_.push_back(Unit{static_cast<std::uint32_t>(p), static_cast<std::uint8_t>(n), kind});
      p += n;
    }
  }

  // Single bytes compare by the locale (bytes for language 0); the answers of
  // other languages are remembered for the one match.
  bool SameByte(unsigned char a, unsigned char b) {
    if (language_ == 0) return a == b;
    if (rowOf_.empty()) rowOf_.assign(256, -1);
    if (rowOf_[a] < 0) {
      rowOf_[a] = static_cast<std::int16_t>(rows_.size());
      rows_.emplace_back();
      rows_.back().fill(-1);
    }
    std::int8_t& known = rows_[static_cast<std::size_t>(rowOf_[a])][b];
    if (known < 0)
      known = CompareLocaleChars(language_, sort_, static_cast<char>(a), static_cast<char>(b)) == 0 ? 1 : 0;
    return known == 1;
  }
  // Pattern character u against the value's character of n bytes at v.
  bool SameChar(const Unit& u, std::size_t v, std::size_t n) {
    if (u.Length != n) return false;
    if (n == 1) return SameByte(static_cast<unsigned char>(pattern_[u.At]), static_cast<unsigned char>(value_[v]));
    return pattern_.compare(u.At, n, value_, v, n) == 0;
  }
  bool SameUnits(const Unit& a, const Unit& b) {
    if (a.Length != b.Length) return false;
    if (a.Length == 1) return SameByte(static_cast<unsigned char>(pattern_[a.At]), static_cast<unsigned char>(pattern_[b.At]));
    return pattern_.compare(a.At, a.Length, pattern_, b.At, b.Length) == 0;
  }

  // Units [first, last) at value position v: the position after them, or kNone.
  std::size_t MatchHere(std::size_t first, std::size_t last, std::size_t v) {
    for (std::size_t i = first; i < last; ++i) {
      if (v >= value_.size()) return kNone;
      std::size_t n = CharLenAt(value_, v);
      if (units_[i].Kind != kAny && !SameChar(units_[i], v, n)) return kNone;
      v += n;
    }
    return v;
  }

  // The leftmost occurrence of units [first, last) at or after v: the position
  // after it, or kNone.
  std::size_t FindFrom(std::size_t first, std::size_t last, std::size_t v) {
    const std::size_t m = last - first;
    if (m == 0) return v;
    bool wild = false;
    for (std::size_t i = first; i < last; ++i) wild = wild || units_[i].Kind == kAny;
    if (wild) {
      for (; v < value_.size(); v += CharLenAt(value_, v)) {
        std::size_t end = MatchHere(first, last, v);
        if (end != kNone) return end;
      }
      return kNone;
    }
    fail_.assign(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
      while (k > 0 && !SameUnits(units_[first + i], units_[first + k])) k = fail_[k - 1];
      if (SameUnits(units_[first + i], units_[first + k])) ++k;
      fail_[i] = static_cast<std::uint32_t>(k);
    }
    for (std::size_t k = 0; v < value_.size();) {
      std::size_t n = CharLenAt(value_, v);
      while (k > 0 && !SameChar(units_[first + k], v, n)) k = fail_[k - 1];
      if (SameChar(units_[first + k], v, n)) ++k;
      v += n;
      if (k == m) return v;
    }
    return kNone;
  }

  // Units [first, last) end the value, starting at or after v.
  bool MatchAtEnd(std::size_t first, std::size_t last, std::size_t v) {
    const std::size_t m = last - first;
    if (m == 0) return v <= value_.size();
    // The starts of the last m characters from v on, in a ring.
    ring_.assign(m, 0);
    std::size_t seen = 0;
    for (; v < value_.size(); v += CharLenAt(value_, v)) ring_[seen++ % m] = static_cast<std::uint32_t>(v);
    if (seen < m) return false;
    return MatchHere(first, last, ring_[seen % m]) == value_.size();
  }

  TLanguageId language_;
  TSortId sort_;
  std::string_view value_;
  std::string_view pattern_;
  SmallBuffer<Unit, 48> units_;
  SmallBuffer<std::uint32_t, 48> fail_;
  SmallBuffer<std::uint32_t, 48> ring_;
  std::vector<std::int16_t> rowOf_;
  std::vector<std::array<std::int8_t, 256>> rows_;
};

}  // namespace

bool LikeMatch(TLanguageId language, TSortId sort, std::string_view value, std::string_view pattern) {
  return LikeMatcher(language, sort, value, pattern).Match();
}

// ---------------------------------------------------------------------------
// Functions

namespace expeval {

namespace {

using expaccess::Room;

// Case mapping that never touches a two-byte character or a half-width katakana.
void MapCase(TLanguageId language, TSortId sort, TExpValue& value, bool upper) {
  std::size_t length = TextOfValue(value).size();
  if (length == 0) return;
  char* data = reinterpret_cast<char*>(value.MutableData());
  std::string_view text(data, length);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    while (i < text.size() && CharLenAt(text, i) == 1 && !IsHalfWidthKana(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) {
      std::string run(data + start, i - start);
      if (upper)
        LocaleUpperCase(language, sort, run);
      else
        LocaleLowerCase(language, sort, run);
      std::memcpy(data + start, run.data(), std::min(run.size(), i - start));
    }
    while (i < text.size() && (CharLenAt(text, i) != 1 || IsHalfWidthKana(static_cast<unsigned char>(text[i]))))
      i = NextCharPos(text, i);
  }
}

// SUBSTRING by bytes: from the 1-based start, at most count bytes; a two-byte
// character cut by either end is left out.
std::string_view SubstringBytes(std::string_view text, std::int64_t start, std::int64_t count) {
  std::int64_t length = static_cast<std::int64_t>(text.size());
  if (start < 1) start = 1;
  if (count < 0) count = 0;
  if (start > length || count == 0) return {};
  std::size_t from = static_cast<std::size_t>(start - 1);
  std::size_t n = static_cast<std::size_t>(std::min(count, length - start + 1));
  if (IsSecondByteAt(text, from)) {
    ++from;
    if (n == 0 || --n == 0) return {};
  }
  return CutAtCharBoundary(text.substr(from), n);
}

// The value of ABS for one evaluated argument, written into result.
void StoreAbsolute(TExpValue& result, const TExpValue& argument) {
  result.DataType = argument.DataType;
  result.SubType = argument.SubType;
  result.Scale = argument.Scale;
  result.DataSize = argument.DataSize;
  switch (argument.DataType) {
    case eftSmallint: {
      auto v = LoadValue<std::int16_t>(argument);
      StoreValue(result, static_cast<std::int16_t>(v < 0 ? -static_cast<std::int32_t>(v) : v));
      break;
    }
    case eftInteger: {
      auto v = LoadValue<std::int32_t>(argument);
      std::uint32_t u = static_cast<std::uint32_t>(v);
      StoreValue(result, static_cast<std::int32_t>(v < 0 ? 0u - u : u));
      break;
    }
    case eftLargeint: {
      auto v = LoadValue<std::int64_t>(argument);
      std::uint64_t u = static_cast<std::uint64_t>(v);
      StoreValue(result, static_cast<std::int64_t>(v < 0 ? 0u - u : u));
      break;
    }
    case eftFloat:
      StoreValue(result, std::fabs(LoadValue<double>(argument)));
      break;
    case eftBcd: {
      if (Room(argument) < sizeof(TBcdValue)) {
        SetNullValue(result);
        break;
      }
      TBcdValue bcd = BcdFromBytes(argument.Data());
      if (!IsValidBcdValue(bcd)) {
        SetNullValue(result);
        break;
      }
      // The smallest Currency has no positive counterpart; a value the
      // Currency range cannot hold after rounding to the scale is NULL too.
      Currency c = 0;
      TBcdValue out;
      try {
        c = BcdValueToCurrency(bcd);
      } catch (const EConvertError&) {
        SetNullValue(result);
        break;
      }
      if (c == std::numeric_limits<Currency>::min() || !TryCurrencyToBcdValue(argument.Scale, out, c < 0 ? -c : c)) {
        SetNullValue(result);
        break;
      }
      result.Reserve(sizeof out);
      BcdToBytes(out, result.MutableData());
      break;
    }
    default:  // word and anything else: unchanged
      result.SetBytes(argument.Data(), Room(argument));
      break;
  }
}

void StoreRounded(TExpValue& result, const TExpValue& argument, std::int64_t decimals) {
  std::uint8_t places = static_cast<std::uint8_t>(std::clamp<std::int64_t>(decimals, 0, 255));
  if (argument.DataType == eftFloat) {
    StoreValue(result, static_cast<double>(RoundFloatValue(places, LoadValue<double>(argument))));
    return;
  }
  if (argument.DataType == eftBcd) {
    if (Room(argument) < sizeof(TBcdValue)) {
      SetNullValue(result);
      return;
    }
    TBcdValue bcd = BcdFromBytes(argument.Data());
    if (!IsValidBcdValue(bcd)) {
      SetNullValue(result);
      return;
    }
    try {
      Currency rounded = RoundCurrencyValue(places, BcdValueToCurrency(bcd));
      TBcdValue out;
      CurrencyToBcdValue(result.Scale, out, rounded);
      result.Reserve(sizeof out);
      BcdToBytes(out, result.MutableData());
    } catch (const EConvertError&) {
      // Rounding carried the value out of the Currency range.
      SetNullValue(result);
    }
    return;
  }
  ConvertNodeValue(result, argument);
}

// The parts of a date, time or timestamp value for EXTRACT.
struct DateTimeParts {
  bool HasDate = false;
  bool HasTime = false;
  std::int64_t Day = kDateDelta;  // day number; 1899-12-30 for a time
  std::int64_t Msecs = 0;         // of the day
};

bool SplitValue(const TExpValue& value, DateTimeParts& parts) {
  switch (value.DataType) {
    case eftDate:
      parts.HasDate = true;
      parts.Day = LoadValue<std::int32_t>(value);
      return true;
    case eftTime:
      parts.HasTime = true;
      parts.Msecs = LoadValue<std::int32_t>(value);
      return true;
    case eftTimeStamp: {
      double ms = LoadValue<double>(value);
      if (!std::isfinite(ms) || std::fabs(ms) > 9e17) return false;
      std::int64_t whole = static_cast<std::int64_t>(std::llround(ms));
      parts.HasDate = parts.HasTime = true;
      parts.Day = FloorDiv(whole, kMSecsPerDay);
      parts.Msecs = whole - parts.Day * kMSecsPerDay;
      return true;
    }
    default:
      return false;
  }
}

std::int32_t ExtractPart(std::uint8_t code, const DateTimeParts& parts) {
  std::int64_t y = 0;
  int m = 0, d = 0;
  DateOfDayNumber(parts.Day, y, m, d);
  // A time of day counts in milliseconds, also past midnight and below zero.
  std::int64_t ms = parts.Msecs;
  switch (code) {
    case opExtractYear:
      return parts.HasDate ? static_cast<std::int32_t>(y) : 0;
    case opExtractMonth:
      return parts.HasDate ? m : 0;
    case opExtractDay:
      return parts.HasDate ? d : 0;
    case opExtractHour:
      return parts.HasTime ? static_cast<std::int32_t>(ms / 3600000) : 0;
    case opExtractMinute:
      return parts.HasTime ? static_cast<std::int32_t>(ms / 60000 % 60) : 0;
    case opExtractSecond:
      return parts.HasTime ? static_cast<std::int32_t>(ms / 1000 % 60) : 0;
    case opExtractWeek:
      return IsoWeekOfDayNumber(parts.Day);
    case opExtractDayOfWeek:
      return WeekdayOfDayNumber(parts.Day);
    case opExtractDayOfYear:
      return DayOfYearOfDayNumber(parts.Day);
    default:
      return 0;
  }
}

// A boolean comparison of two values, for IN and BETWEEN.
bool Compares(TEvaluation& e, const TExpToken& node, std::uint8_t op, const TExpValue& left, const TExpValue& right) {
  TExpValue result = e.NewValue(node);
  result.DataType = eftBoolean;
  SetBinaryResultType(op, result, left, right);
  EvaluateBinaryOperator(op, left, right, result, e.Language, e.Sort);
  return ValueIsTrue(result);
}

// ---------------------------------------------------------------------------
// Function routines. Each asks for the arguments it needs, in the order the
// engine evaluates them, then computes the node's value into frame.Result.

const TExpToken* Arg(const TFrame& f, std::size_t i) { return f.Node->GetArgument(i); }

// SUM, RUNSUM, COUNT, MIN, MAX, AVG: the per-record value (the SQL engine
// accumulates it), the evaluated argument itself.
TStep AggregateRoutine(TEvaluation&, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  *f.Result = std::move(f.Slot[0]);
  return Done();
}

TStep CaseRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  *f.Result = std::move(f.Slot[0]);
  if (!f.Result->IsNull) MapCase(e.Language, e.Sort, *f.Result, f.Node->OpCode == opUpper);
  return Done();
}

TStep SubstringRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    case 2:
      if (Arg(f, 2) != nullptr) return Need(Arg(f, 2), 2);
      break;
    default:
      break;
  }
  std::string_view s = TextOfValue(f.Slot[0]);
  std::int64_t start = IntegerOfValue(f.Slot[1]);
  std::int64_t count = Arg(f, 2) != nullptr ? IntegerOfValue(f.Slot[2])
                                            : static_cast<std::int64_t>(s.size()) - std::max<std::int64_t>(start, 1) + 1;
  e.Start(*f.Result, *f.Node);
  SetTextValue(*f.Result, SubstringBytes(s, start, count), true);
  return Done();
}

// REPLACE(a WITH b IN c): c, b, a in that order.
TStep ReplaceRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 2), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    case 2:
      return Need(Arg(f, 0), 2);
    default:
      break;
  }
  std::string_view c = TextOfValue(f.Slot[0]), b = TextOfValue(f.Slot[1]), a = TextOfValue(f.Slot[2]);
  TExpValue& result = *f.Result;
  e.Start(result, *f.Node);
  if (a.empty() || a == b) {
    SetTextValue(result, c, true);
    return Done();
  }
  // Made in place, once the budget has room for it: a text that multiplies
  // is refused before it is counted through, let alone made.
  std::int64_t room = e.Budget.Limit() - e.Budget.Used();
  std::int64_t length = ReplacedLengthWithin(a, b, c, room);
  if (length + 1 > room) e.Budget.Charge(length + 1);
  std::size_t most =
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(kReplaceLimit) + 1));
  result.SetBytes(nullptr, most + 1);
  char* out = reinterpret_cast<char*>(result.MutableData());
  std::size_t made = 0;
  ReplacePieces(a, b, c, most, [&](std::string_view piece) {
    std::memcpy(out + made, piece.data(), piece.size());
    made += piece.size();
  });
  if (made > kReplaceLimit) made = CutAtCharBoundary(std::string_view(out, made), kReplaceLimit).size();
  std::memset(out + made, 0, most + 1 - made);
  if (made == 0) {
    SetNullValue(result);
    if (result.DataSize < 1) result.DataSize = 1;
  } else {
    result.IsNull = false;
    result.DataSize = static_cast<std::int32_t>(made + 1);
  }
  return Done();
}

TStep PositionRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    default:
      break;
  }
  std::string_view a = TextOfValue(f.Slot[0]), b = TextOfValue(f.Slot[1]);
  e.Start(*f.Result, *f.Node);
  SetInt32Value(*f.Result, f.Node->OpCode == opPos ? TextPosition(a, b) : CountOccurrences(a, b));
  return Done();
}

// TRIM(c FROM x): the trim character comes from the constant as written.
TStep TrimRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 1), 0);
  const TExpToken* trimNode = Arg(f, 0);
  std::string_view c = trimNode != nullptr ? expaccess::ValueText(*trimNode) : std::string_view{};
  std::string_view text = TextOfValue(f.Slot[0]);
  if (!c.empty()) {
    const std::uint8_t code = f.Node->OpCode;
    text = TrimView(text, c.substr(0, CharLenAt(c, 0)), code != opTrimTrailing, code != opTrimLeading);
  }
  e.Start(*f.Result, *f.Node);
  SetTextValue(*f.Result, text, true);
  return Done();
}

TStep LengthRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  e.Start(*f.Result, *f.Node);
  if (f.Slot[0].IsNull)
    SetNullValue(*f.Result);
  else
    SetInt32Value(*f.Result, static_cast<std::int32_t>(TextOfValue(f.Slot[0]).size()));
  return Done();
}

TStep CastRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  e.Start(*f.Result, *f.Node);
  ConvertNodeValue(*f.Result, f.Slot[0]);
  return Done();
}

TStep ExtractRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  e.Start(*f.Result, *f.Node);
  DateTimeParts parts;
  if (f.Slot[0].IsNull || !SplitValue(f.Slot[0], parts)) {
    SetNullValue(*f.Result);
  } else {
    f.Result->DataType = eftInteger;
    SetInt32Value(*f.Result, ExtractPart(f.Node->OpCode, parts));
  }
  return Done();
}

// IF(a THEN b ELSE c) and IFNULL(a THEN b ELSE c): a decides which of b and c
// is evaluated.
TStep ChoiceRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1: {
      bool first = f.Node->OpCode == opIf ? ValueIsTrue(f.Slot[0]) : f.Slot[0].IsNull;
      return Need(Arg(f, first ? 1 : 2), 1);
    }
    default:
      e.Start(*f.Result, *f.Node);
      ConvertNodeValue(*f.Result, f.Slot[1]);
      return Done();
  }
}

// The arguments in order until one is not NULL.
TStep CoalesceRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) {
    e.Start(*f.Result, *f.Node);
    SetNullValue(*f.Result);
  } else if (!f.Slot[0].IsNull) {
    ConvertNodeValue(*f.Result, f.Slot[0]);
    return Done();
  } else {
    ++f.Index;
  }
  if (f.Index >= f.Node->Arguments.size()) return Done();
  return Need(Arg(f, f.Index), 0);
}

TStep AbsRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  e.Start(*f.Result, *f.Node);
  if (f.Slot[0].IsNull)
    SetNullValue(*f.Result);
  else
    StoreAbsolute(*f.Result, f.Slot[0]);
  return Done();
}

TStep RoundRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      if (Arg(f, 1) != nullptr) return Need(Arg(f, 1), 1);
      break;
    default:
      break;
  }
  std::int64_t decimals = Arg(f, 1) != nullptr ? IntegerOfValue(f.Slot[1]) : 0;
  e.Start(*f.Result, *f.Node);
  if (f.Slot[0].IsNull)
    SetNullValue(*f.Result);
  else
    StoreRounded(*f.Result, f.Slot[0], decimals);
  return Done();
}

// TEXTSEARCH and TEXTOCCURS ask the cursor of the column.
TStep TextSearchRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    default:
      break;
  }
  const TExpToken* columnNode = Arg(f, 1);
  TExpCursorServices* cursor = columnNode != nullptr ? columnNode->ColumnCursor : nullptr;
  std::uint16_t fieldNo = columnNode != nullptr ? columnNode->FieldNo : 0;
  std::string_view search = TextOfValue(f.Slot[0]), text = TextOfValue(f.Slot[1]);
  TExpValue& result = *f.Result;
  e.Start(result, *f.Node);
  if (f.Node->OpCode == opTextSearch) {
    bool found = cursor != nullptr && cursor->TextSearch(fieldNo, search, text);
    // True as all bits set, as the cursor reports it.
    StoreValue(result, static_cast<std::uint16_t>(found ? 0xFFFF : 0));
    if (result.DataSize < 2) result.DataSize = 2;
  } else {
    SetInt32Value(result, cursor != nullptr ? cursor->TextOccurs(fieldNo, search, text) : 0);
  }
  return Done();
}

// LASTAUTOINC and IDENT_CURRENT read the node's source table; the argument is
// not evaluated.
TStep LastAutoIncRoutine(TEvaluation& e, TFrame& f) {
  TSourceTable* table = f.Node->SourceTable;
  e.Start(*f.Result, *f.Node);
  SetInt32Value(*f.Result, table != nullptr ? table->GetLastAutoInc() : 0);
  return Done();
}

// A code without a meaning: the node's zero value.
TStep NoFunctionRoutine(TEvaluation& e, TFrame& f) {
  e.Start(*f.Result, *f.Node);
  return Done();
}

// ---------------------------------------------------------------------------
// Predicate routines: the tested value first, then what the predicate needs.

bool Negated(std::uint8_t code) {
  return code == opNotLike || code == opNotInList || code == opNotInSelect || code == opNotBetween;
}

TStep Outcome(TEvaluation& e, TFrame& f, bool outcome) {
  e.Start(*f.Result, *f.Node);
  SetBooleanValue(*f.Result, Negated(f.Node->OpCode) ? !outcome : outcome);
  return Done();
}

TStep LikeRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    default:
      break;
  }
  const TExpValue& tested = f.Slot[0];
  const TExpValue& pattern = f.Slot[1];
  return Outcome(e, f,
                 !tested.IsNull && !pattern.IsNull &&
                     LikeMatch(e.Language, e.Sort, TextOfValue(tested), TextOfValue(pattern)));
}

// IN with a list: the values in order until one equals the tested value.
TStep InListRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) {
    f.Index = 1;
    return Need(Arg(f, 0), 0);
  }
  if (f.Step > 2) {
    if (Compares(e, *f.Node, opEqual, f.Slot[0], f.Slot[1])) return Outcome(e, f, true);
    ++f.Index;
  }
  if (f.Index >= f.Node->Arguments.size()) return Outcome(e, f, false);
  return Need(Arg(f, f.Index), 1);
}

// IN with a sub-select: the comparison "tested value = sub-select column" is
// set as the sub-select's filter, which holds when the sub-select then has a record.
TStep InSelectRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    default:
      break;
  }
  const TExpToken* subSelect = Arg(f, 1);
  TDataQuery* query = subSelect != nullptr ? subSelect->SubQuery : nullptr;
  bool outcome = false;
  if (query != nullptr) {
    struct Released {
      TExpToken* node;
      ~Released() { ReleaseExpToken(node); }
    };
    Released tested{MakeResultNode(f.Slot[0], nkConstant)};
    Released column{MakeResultNode(f.Slot[1], nkColumn)};
    TExpValue stand = e.NewValue(*f.Node);
    Released comparison{MakeResultNode(stand, nkBinary)};
    comparison.node->OpCode = opEqual;
    comparison.node->Text = "=";
    comparison.node->DataType = eftBoolean;
    comparison.node->DataSize = 2;
    comparison.node->Left = tested.node;
    comparison.node->Right = column.node;
    query->SetSubSelectFilter(comparison.node);
    comparison.node->Left = comparison.node->Right = nullptr;
    outcome = query->SubSelectRecordCount() > 0;
  }
  return Outcome(e, f, outcome);
}

// BETWEEN: the high bound only when the low one holds.
TStep BetweenRoutine(TEvaluation& e, TFrame& f) {
  switch (f.Step++) {
    case 0:
      return Need(Arg(f, 0), 0);
    case 1:
      return Need(Arg(f, 1), 1);
    case 2:
      if (!Compares(e, *f.Node, opGreaterEqual, f.Slot[0], f.Slot[1])) return Outcome(e, f, false);
      return Need(Arg(f, 2), 2);
    default:
      return Outcome(e, f, Compares(e, *f.Node, opLessEqual, f.Slot[0], f.Slot[2]));
  }
}

// A code without a meaning: the tested value, and false.
TStep NoPredicateRoutine(TEvaluation& e, TFrame& f) {
  if (f.Step++ == 0) return Need(Arg(f, 0), 0);
  e.Start(*f.Result, *f.Node);
  SetBooleanValue(*f.Result, false);
  return Done();
}

}  // namespace

TRoutine FunctionRoutine(std::uint8_t code) {
  const TExpFunctionDef* row = FindExpFunction(nkFunction, code);
  return row != nullptr && row->Evaluate != nullptr ? row->Evaluate : NoFunctionRoutine;
}

TRoutine PredicateRoutine(std::uint8_t code) {
  const TExpFunctionDef* row = FindExpFunction(nkPredicate, code);
  return row != nullptr && row->Evaluate != nullptr ? row->Evaluate : NoPredicateRoutine;
}

}  // namespace expeval

// ---------------------------------------------------------------------------
// The rows

namespace {

using namespace expcheck;
using namespace expeval;
using S = TExpSyntax;
using L = TExpLinkedForm;
constexpr std::uint16_t kAny = kAnyArgumentCount;

// In the grammar's order of look-up: aggregates, then functions; the rows of
// one keyword (TRIM, EXTRACT) together. Predicates last.
constexpr TExpFunctionDef kFunctions[] = {
    // kind, code, name, keyword, part, syntax, parsed type, arguments, linked form, type rule, routine
    {nkFunction, opSum, "SUM", "SUM", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, SumRule, AggregateRoutine},
    {nkFunction, opRunSum, "RUNSUM", "RUNSUM", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, SumRule, AggregateRoutine},
    {nkFunction, opAvg, "AVG", "AVG", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, MinMaxAvgRule, AggregateRoutine},
    {nkFunction, opMin, "MIN", "MIN", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, MinMaxAvgRule, AggregateRoutine},
    {nkFunction, opMax, "MAX", "MAX", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, MinMaxAvgRule, AggregateRoutine},
    {nkFunction, opCount, "COUNT", "COUNT", nullptr, S::Aggregate, eftNone, 1, 1, L::OneArg, CountRule, AggregateRoutine},
    {nkFunction, opLower, "LOWER", "LOWER", nullptr, S::One, eftString, 1, 1, L::OneArg, CaseRule, CaseRoutine},
    {nkFunction, opUpper, "UPPER", "UPPER", nullptr, S::One, eftString, 1, 1, L::OneArg, CaseRule, CaseRoutine},
    {nkFunction, opLength, "LENGTH", "LENGTH", nullptr, S::One, eftInteger, 1, 1, L::OneArg, LengthRule, LengthRoutine},
    {nkFunction, opSubstring, "SUBSTRING", "SUBSTRING", nullptr, S::FromFor, eftString, 2, 3, L::ThreeArgs,
     SubstringRule, SubstringRoutine},
    {nkFunction, opReplace, "REPLACE", "REPLACE", nullptr, S::WithIn, eftString, 3, 3, L::Replace, ReplaceRule,
     ReplaceRoutine},
    {nkFunction, opPos, "POS", "POS", nullptr, S::In, eftInteger, 2, 2, L::Swapped, PositionRule, PositionRoutine},
    {nkFunction, opOccurs, "OCCURS", "OCCURS", nullptr, S::In, eftInteger, 2, 2, L::Swapped, PositionRule,
     PositionRoutine},
    {nkFunction, opCast, "CAST", "CAST", nullptr, S::As, eftNone, 1, 3, L::ThreeArgs, CastRule, CastRoutine},
    {nkFunction, opTrimLeading, "TRIM LEADING", "TRIM", "LEADING", S::Trim, eftString, 2, 2, L::Swapped, TrimRule,
     TrimRoutine},
    {nkFunction, opTrimTrailing, "TRIM TRAILING", "TRIM", "TRAILING", S::Trim, eftString, 2, 2, L::Swapped, TrimRule,
     TrimRoutine},
    {nkFunction, opTrimBoth, "TRIM BOTH", "TRIM", "BOTH", S::Trim, eftString, 2, 2, L::Swapped, TrimRule, TrimRoutine},
    {nkFunction, opExtractYear, "EXTRACT YEAR", "EXTRACT", "YEAR", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opExtractMonth, "EXTRACT MONTH", "EXTRACT", "MONTH", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opExtractWeek, "EXTRACT WEEK", "EXTRACT", "WEEK", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opExtractDay, "EXTRACT DAY", "EXTRACT", "DAY", S::Extract, eftInteger, 1, 1, L::OneArg, ExtractRule,
     ExtractRoutine},
    {nkFunction, opExtractDayOfWeek, "EXTRACT DAYOFWEEK", "EXTRACT", "DAYOFWEEK", S::Extract, eftInteger, 1, 1,
     L::OneArg, ExtractRule, ExtractRoutine},
    {nkFunction, opExtractDayOfYear, "EXTRACT DAYOFYEAR", "EXTRACT", "DAYOFYEAR", S::Extract, eftInteger, 1, 1,
     L::OneArg, ExtractRule, ExtractRoutine},
    {nkFunction, opExtractHour, "EXTRACT HOUR", "EXTRACT", "HOUR", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opExtractMinute, "EXTRACT MINUTE", "EXTRACT", "MINUTE", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opExtractSecond, "EXTRACT SECOND", "EXTRACT", "SECOND", S::Extract, eftInteger, 1, 1, L::OneArg,
     ExtractRule, ExtractRoutine},
    {nkFunction, opAbs, "ABS", "ABS", nullptr, S::One, eftNone, 1, 1, L::OneArg, AbsRule, AbsRoutine},
    {nkFunction, opRound, "ROUND", "ROUND", nullptr, S::To, eftNone, 1, 2, L::LeftRight, RoundRule, RoundRoutine},
    {nkFunction, opIf, "IF", "IF", nullptr, S::Condition, eftNone, 3, 3, L::If, IfRule, ChoiceRoutine},
    {nkFunction, opIfNull, "IFNULL", "IFNULL", nullptr, S::ThenElse, eftNone, 3, 3, L::Keep, IfNullRule, ChoiceRoutine},
    {nkFunction, opCoalesce, "COALESCE", "COALESCE", nullptr, S::List, eftNone, 1, kAny, L::Keep, CoalesceRule,
     CoalesceRoutine},
    {nkFunction, opTextSearch, "TEXTSEARCH", "TEXTSEARCH", nullptr, S::InColumn, eftBoolean, 2, 2, L::Keep,
     TextSearchRule, TextSearchRoutine},
    {nkFunction, opTextOccurs, "TEXTOCCURS", "TEXTOCCURS", nullptr, S::InColumn, eftWord, 2, 2, L::Keep,
     TextOccursRule, TextSearchRoutine},
    {nkFunction, opLastAutoInc, "LASTAUTOINC", "LASTAUTOINC", nullptr, S::TableName, eftInteger, 1, 1, L::Keep,
     TableNameRule, LastAutoIncRoutine},
    {nkFunction, opIdentCurrent, "IDENT_CURRENT", "IDENT_CURRENT", nullptr, S::TableName, eftInteger, 1, 1, L::Keep,
     TableNameRule, LastAutoIncRoutine},
    // Predicates: the keyword is the word their messages name. Sub-selects never travel.
    {nkPredicate, opLike, "LIKE", "LIKE", nullptr, S::None, eftBoolean, 2, 2, L::LeftRight, LikeRule, LikeRoutine},
    {nkPredicate, opNotLike, "NOT LIKE", "NOT LIKE", nullptr, S::None, eftBoolean, 2, 2, L::LeftRight, LikeRule,
     LikeRoutine},
    {nkPredicate, opInList, "IN", "IN", nullptr, S::None, eftBoolean, 2, kAny, L::InList, ValuesRule, InListRoutine},
    {nkPredicate, opNotInList, "NOT IN", "NOT IN", nullptr, S::None, eftBoolean, 2, kAny, L::InList, ValuesRule,
     InListRoutine},
    {nkPredicate, opInSelect, "IN SELECT", "IN", nullptr, S::None, eftBoolean, 0, 0, L::LeftRight, ValuesRule,
     InSelectRoutine},
    {nkPredicate, opNotInSelect, "NOT IN SELECT", "NOT IN", nullptr, S::None, eftBoolean, 0, 0, L::LeftRight,
     ValuesRule, InSelectRoutine},
    {nkPredicate, opBetween, "BETWEEN", "BETWEEN", nullptr, S::None, eftBoolean, 3, 3, L::ThreeArgs, ValuesRule,
     BetweenRoutine},
    {nkPredicate, opNotBetween, "NOT BETWEEN", "NOT BETWEEN", nullptr, S::None, eftBoolean, 3, 3, L::ThreeArgs,
     ValuesRule, BetweenRoutine},
};

// Rows by code, for functions (0) and predicates (1).
struct RowIndex {
  const TExpFunctionDef* rows[2][128] = {};
  RowIndex() {
    for (const TExpFunctionDef& row : kFunctions) rows[row.Kind == nkPredicate ? 1 : 0][row.Code & 0x7F] = &row;
  }
};

const RowIndex& Index() {
  static const RowIndex index;
  return index;
}

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const TExpFunctionDef* FindExpFunction(std::uint8_t kind, std::uint8_t code) {
  if ((kind != nkFunction && kind != nkPredicate) || code >= 128) return nullptr;
  return Index().rows[kind == nkPredicate ? 1 : 0][code];
}

const TExpFunctionDef* FindExpFunctionKeyword(std::string_view word) {
  for (const TExpFunctionDef& row : kFunctions)
    if (row.Kind == nkFunction && SameWord(row.Keyword, word)) return &row;
  return nullptr;
}

const TExpFunctionDef* ExpFunctionsBegin() { return std::begin(kFunctions); }
const TExpFunctionDef* ExpFunctionsEnd() { return std::end(kFunctions); }

}  // namespace kiri
