// The built-in functions of the expression language and the string and date
// routines they are made of.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db/support/Bcd.h"
#include "db/support/ExpCursorServices.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpEvaluatorInt.h"
#include "db/support/ExpTyping.h"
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
  if (search.empty()) return std::string_view::npos;
  for (std::size_t i = from; i < text.size() && text.size() - i >= search.size(); i = NextCharPos(text, i)) {
    if (text[i] == search[0] && text.compare(i, search.size(), search) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

void TrimLeadingChar(std::string& text, std::string_view c) {
  std::size_t i = 0;
  while (i < text.size() && CharAt(text, i, c)) i += c.size();
  text.erase(0, i);
}

void TrimTrailingChar(std::string& text, std::string_view c) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size(); i = NextCharPos(text, i))
    if (!CharAt(text, i, c)) keep = NextCharPos(text, i);
  text.resize(std::min(keep, text.size()));
}

void TrimBothChar(std::string& text, std::string_view c) {
  TrimLeadingChar(text, c);
  TrimTrailingChar(text, c);
}

std::int32_t TextPosition(std::string_view search, std::string_view text) {
  std::size_t at = FindOnCharBoundary(text, search, 0);
  return at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

std::int32_t CountOccurrences(std::string_view search, std::string_view text) {
  std::int32_t count = 0;
  for (std::size_t at = FindOnCharBoundary(text, search, 0); at != std::string_view::npos;
       at = FindOnCharBoundary(text, search, at + search.size()))
    ++count;
  return count;
}

std::int64_t ReplacedLength(std::string_view search, std::string_view replacement, std::string_view text) {
  std::int64_t occurrences = CountOccurrences(search, text);
  return static_cast<std::int64_t>(text.size()) +
         occurrences * (static_cast<std::int64_t>(replacement.size()) - static_cast<std::int64_t>(search.size()));
}

std::string ReplaceAllText(std::string_view search, std::string_view replacement, std::string_view text) {
  if (search.empty() || search == replacement) return std::string(text);
  // Bounded like every value an expression makes: a longer result keeps its
  // first kMaxExpValueSize - 1 bytes, cut at a character boundary.
  const std::size_t limit = static_cast<std::size_t>(kMaxExpValueSize - 1);
  std::int64_t length = ReplacedLength(search, replacement, text);
  std::string out;
  out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(length, static_cast<std::int64_t>(limit) + 1)));
  // One byte beyond the limit is kept so that the final cut sees whole characters.
  auto append = [&](std::string_view piece) {
    out.append(piece.substr(0, std::min(piece.size(), limit + 1 - out.size())));
  };
  std::size_t from = 0;
  for (std::size_t at = FindOnCharBoundary(text, search, 0); at != std::string_view::npos && out.size() <= limit;
       at = FindOnCharBoundary(text, search, from)) {
    append(text.substr(from, at - from));
    append(replacement);
    from = at + search.size();
  }
  if (out.size() <= limit) append(text.substr(from));
  if (out.size() > limit) out.resize(CutAtCharBoundary(out, limit).size());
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
// recent "%", without its quadratic cost.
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

// Case mapping that never touches a two-byte character or a half-width katakana.
void MapCase(TLanguageId language, TSortId sort, TExpToken& value, bool upper) {
  std::string_view text = NodeText(value);
  if (text.empty()) return;
  char* data = reinterpret_cast<char*>(value.Data);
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
void StoreAbsolute(TExpToken& result, const TExpToken& argument) {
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
      if (argument.BufferCapacity < static_cast<std::int32_t>(sizeof(TBcdValue))) {
        SetNullValue(result);
        break;
      }
      TBcdValue bcd = BcdFromBytes(argument.Data);
      if (!IsValidBcdValue(bcd)) {
        SetNullValue(result);
        break;
      }
      Currency c = BcdValueToCurrency(bcd);
      TBcdValue out;
      CurrencyToBcdValue(argument.Scale, out, c < 0 ? -c : c);
      result.SetCapacity(sizeof out);
      BcdToBytes(out, result.Data);
      break;
    }
    default:  // word and anything else: unchanged
      result.SetCapacity(std::max(argument.BufferCapacity, 1));
      std::memcpy(result.Data, argument.Data, static_cast<std::size_t>(argument.BufferCapacity));
      break;
  }
}

void StoreRounded(TExpToken& result, const TExpToken& argument, std::int64_t decimals) {
  std::uint8_t places = static_cast<std::uint8_t>(std::clamp<std::int64_t>(decimals, 0, 255));
  if (argument.DataType == eftFloat) {
    StoreValue(result, static_cast<double>(RoundFloatValue(places, LoadValue<double>(argument))));
    return;
  }
  if (argument.DataType == eftBcd) {
    TBcdValue bcd{};
    if (argument.BufferCapacity >= static_cast<std::int32_t>(sizeof bcd)) bcd = BcdFromBytes(argument.Data);
    if (!IsValidBcdValue(bcd) || argument.BufferCapacity < static_cast<std::int32_t>(sizeof bcd)) {
      SetNullValue(result);
      return;
    }
    try {
      Currency rounded = RoundCurrencyValue(places, BcdValueToCurrency(bcd));
      TBcdValue out;
      CurrencyToBcdValue(result.Scale, out, rounded);
      result.SetCapacity(sizeof out);
      BcdToBytes(out, result.Data);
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

bool SplitValue(const TExpToken& value, DateTimeParts& parts) {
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

TExpCursorServices* CursorOf(const TExpToken& evaluated, const TExpToken* column) {
  if (evaluated.ColumnCursor != nullptr) return evaluated.ColumnCursor;
  return column != nullptr ? column->ColumnCursor : nullptr;
}

}  // namespace

TNodePtr TEvaluation::EvalFunction(const TExpToken& node) const {
  auto argument = [&](std::size_t i) { return Eval(node.GetArgument(i)); };
  const std::uint8_t code = node.OpCode;
  switch (code) {
    case opSum:
    case opRunSum:
    case opCount:
    case opMin:
    case opMax:
    case opAvg: {
      // The per-record value; the SQL engine accumulates it.
      TNodePtr value = argument(0);
      FinishResult(*value, nkConstant);
      return value;
    }
    case opUpper:
    case opLower: {
      TNodePtr value = argument(0);
      if (!value->IsNull) MapCase(Language, Sort, *value, code == opUpper);
      FinishResult(*value, nkConstant);
      return value;
    }
    default:
      break;
  }

  TNodePtr result = NewValueResult(node);
  switch (code) {
    case opSubstring: {
      TNodePtr text = argument(0);
      TNodePtr from = argument(1);
      std::string_view s = NodeText(*text);
      std::int64_t start = NodeInteger(*from);
      std::int64_t count;
      if (node.GetArgument(2) != nullptr) {
        count = NodeInteger(*argument(2));
      } else {
        count = static_cast<std::int64_t>(s.size()) - std::max<std::int64_t>(start, 1) + 1;
      }
      SetTextValue(*result, SubstringBytes(s, start, count), true);
      break;
    }
    case opReplace: {
      TNodePtr text = argument(2);
      TNodePtr replacement = argument(1);
      TNodePtr search = argument(0);
      std::string_view c = NodeText(*text), b = NodeText(*replacement), a = NodeText(*search);
      if (a.empty() || a == b)
        SetTextValue(*result, c, true);
      else
        SetTextValue(*result, ReplaceAllText(a, b, c), true);
      break;
    }
    case opPos:
    case opOccurs: {
      TNodePtr search = argument(0);
      TNodePtr text = argument(1);
      std::string_view a = NodeText(*search), b = NodeText(*text);
      SetInt32Value(*result, code == opPos ? TextPosition(a, b) : CountOccurrences(a, b));
      break;
    }
    case opTrimLeading:
    case opTrimTrailing:
    case opTrimBoth: {
      // The trim character comes from the constant as written.
      const TExpToken* trimNode = node.GetArgument(0);
      std::string_view c = trimNode != nullptr ? NodeText(*trimNode) : std::string_view{};
      TNodePtr value = argument(1);
      std::string text(NodeText(*value));
      if (!c.empty()) {
        c = c.substr(0, CharLenAt(c, 0));
        if (code == opTrimLeading)
          TrimLeadingChar(text, c);
        else if (code == opTrimTrailing)
          TrimTrailingChar(text, c);
        else
          TrimBothChar(text, c);
      }
      SetTextValue(*result, text, true);
      break;
    }
    case opLength: {
      TNodePtr value = argument(0);
      if (value->IsNull)
        SetNullValue(*result);
      else
        SetInt32Value(*result, static_cast<std::int32_t>(NodeText(*value).size()));
      break;
    }
    case opCast: {
      TNodePtr value = argument(0);
      ConvertNodeValue(*result, *value);
      break;
    }
    case opExtractYear:
    case opExtractMonth:
    case opExtractWeek:
    case opExtractDay:
    case opExtractDayOfWeek:
    case opExtractDayOfYear:
    case opExtractHour:
    case opExtractMinute:
    case opExtractSecond: {
      TNodePtr value = argument(0);
      DateTimeParts parts;
      if (value->IsNull || !SplitValue(*value, parts)) {
        SetNullValue(*result);
      } else {
        result->DataType = eftInteger;
        SetInt32Value(*result, ExtractPart(code, parts));
      }
      break;
    }
    case opIf: {
      TNodePtr condition = argument(0);
      TNodePtr chosen = argument(NodeIsTrue(*condition) ? 1 : 2);
      ConvertNodeValue(*result, *chosen);
      break;
    }
    case opIfNull: {
      TNodePtr tested = argument(0);
      TNodePtr chosen = argument(tested->IsNull ? 1 : 2);
      ConvertNodeValue(*result, *chosen);
      break;
    }
    case opCoalesce: {
      SetNullValue(*result);
      for (std::size_t i = 0; i < node.Arguments.size(); ++i) {
        TNodePtr value = argument(i);
        if (!value->IsNull) {
          ConvertNodeValue(*result, *value);
          break;
        }
      }
      break;
    }
    case opAbs: {
      TNodePtr value = argument(0);
      if (value->IsNull)
        SetNullValue(*result);
      else
        StoreAbsolute(*result, *value);
      break;
    }
    case opRound: {
      TNodePtr value = argument(0);
      std::int64_t decimals = node.GetArgument(1) != nullptr ? NodeInteger(*argument(1)) : 0;
      if (value->IsNull)
        SetNullValue(*result);
      else
        StoreRounded(*result, *value, decimals);
      break;
    }
    case opTextSearch:
    case opTextOccurs: {
      TNodePtr search = argument(0);
      TNodePtr column = argument(1);
      TExpCursorServices* cursor = CursorOf(*column, node.GetArgument(1));
      std::uint16_t fieldNo = column->FieldNo;
      if (code == opTextSearch) {
        bool found = cursor != nullptr && cursor->TextSearch(fieldNo, NodeText(*search), NodeText(*column));
        // True as all bits set, as the cursor reports it.
        StoreValue(*result, static_cast<std::uint16_t>(found ? 0xFFFF : 0));
        if (result->DataSize < 2) result->DataSize = 2;
      } else {
        std::int32_t count = cursor != nullptr ? cursor->TextOccurs(fieldNo, NodeText(*search), NodeText(*column)) : 0;
        SetInt32Value(*result, count);
      }
      break;
    }
    case opLastAutoInc:
    case opIdentCurrent: {
      TSourceTable* table = node.SourceTable;
      SetInt32Value(*result, table != nullptr ? table->GetLastAutoInc() : 0);
      break;
    }
    default:
      break;
  }
  FinishResult(*result, node.Kind);
  return result;
}

}  // namespace expeval

}  // namespace kiri
