// The built-in functions of the expression language and the string and date
// routines they are made of.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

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

bool LikeMatch(TLanguageId language, TSortId sort, std::string_view value, std::string_view pattern) {
  auto isWild = [&](std::size_t p, char w) { return CharLenAt(pattern, p) == 1 && pattern[p] == w; };
  auto sameChar = [&](std::size_t p, std::size_t v) {
    std::size_t pn = CharLenAt(pattern, p), vn = CharLenAt(value, v);
    if (pn != vn) return false;
    if (pn == 1) return CompareLocaleChars(language, sort, pattern[p], value[v]) == 0;
    return pattern.compare(p, pn, value, v, vn) == 0;
  };
  std::size_t p = 0, v = 0;
  std::size_t savedP = 0, savedV = 0;
  bool saved = false;
  // Back to the most recent "%", which then takes one more character.
  auto backtrack = [&]() {
    if (!saved || savedV >= value.size()) return false;
    p = savedP;
    v = NextCharPos(value, savedV);
    saved = false;
    return true;
  };
  for (;;) {
    if (v >= value.size()) {
      // A rest of nothing but "%" matches the empty rest of the value.
      while (p < pattern.size() && isWild(p, '%')) ++p;
      if (p >= pattern.size()) return true;
      if (!backtrack()) return false;
      continue;
    }
    if (p >= pattern.size()) {
      if (!backtrack()) return false;
      continue;
    }
    if (isWild(p, '%')) {
      savedP = p;
      savedV = v;
      saved = true;
      ++p;
      if (p >= pattern.size()) return true;
      continue;
    }
    if (isWild(p, '_') || sameChar(p, v)) {
      p = NextCharPos(pattern, p);
      v = NextCharPos(value, v);
      continue;
    }
    if (!backtrack()) return false;
  }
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
