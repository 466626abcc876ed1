/*
 * Reads and writes the text forms of numbers, dates, times and booleans, and rounds float and
 * Currency values. Parsing is layered: the Try functions return false on bad text, the
 * EngineTextTo functions wrap them and raise EConvertError, and the IsValid tests call them and
 * drop the value. Dates travel as a day number, where 1 is 0001-01-01, plus milliseconds of the
 * day; TrySplitDateTime and MakeDateTime translate these to and from TDateTime. Currency is an
 * integer count of ten-thousandths. The only state that changes is the decimal separator, held in
 * an atomic.
 */
#include "db/support/ValueText.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {

namespace {

// Relaxed access is enough because the character stands alone and orders no other data. The
// parsers below do not read it: they take a separator as an argument or use kEngineDecimalPoint.
std::atomic<char> gDecimalSeparator{'.'};

// These are filled in by RaiseConvertError, which knows only %s; they are not printf formats.
constexpr const char* kDateMessage = "'%s' is not a valid date";
constexpr const char* kTimeMessage = "'%s' is not a valid time";
constexpr const char* kTimestampMessage = "'%s' is not a valid date and time";
constexpr const char* kBooleanMessage = "'%s' is not a valid boolean";
constexpr const char* kFloatMessage = "'%s' is not a valid floating point value";

// Bytes outside a to z come back unchanged, whatever the C locale, so the bytes of two-byte
// characters above 7F are left alone.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// Only the space character is removed. A tab stays and makes a number text invalid.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Blanks and control characters.
std::string_view TrimBlanksAndControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Position of the first occurrence of two ASCII letters at a character
// boundary, compared without case; npos when absent.
std::size_t FindAsciiPairIgnoringCase(std::string_view s, char first, char second) {
  // Stepping by whole characters matters because the second byte of a two-byte character can have
  // the value of an ASCII letter. The letters passed in must be upper case.
  for (std::size_t i = 0; i < s.size(); i = NextCharPos(s, i)) {
    if (i + 1 < s.size() && AsciiUpper(s[i]) == first && AsciiUpper(s[i + 1]) == second) return i;
  }
  return std::string_view::npos;
}

// The parts of a decimal number text: digits of the mantissa (leading zeros
// kept), how many of them follow the separator, and the exponent.
struct TDecimalParts {
  // The value is digits x 10^(exponent - fractionDigits), with the sign kept apart. "-1.50e2"
  // gives negative, "150", 2 and 2.
  bool negative = false;
  std::string digits;
  int fractionDigits = 0;
  long exponent = 0;
};

// Needs a fresh TDecimalParts, since digits are appended and fields are not reset. On false the
// parts may be half filled.
bool SplitDecimalText(std::string_view text, char separator, TDecimalParts& parts) {
  std::string_view s = TrimBlanks(text);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) parts.negative = s[i++] == '-';
  bool seenSeparator = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      parts.digits.push_back(c);
      if (seenSeparator) ++parts.fractionDigits;
    } else if (c == separator && !seenSeparator) {
      // A second separator ends the scan, and the text then fails the test for leftover characters
      // at the end.
      seenSeparator = true;
    } else {
      break;
    }
  }
  // One digit on either side of the separator is enough: ".5" and "5." pass, "." does not.
  if (parts.digits.empty()) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negExp = s[i++] == '-';
    // Rejects an exponent mark with nothing after it, as in "1e" or "1e+".
    if (i >= s.size()) return false;
    // The exponent stops growing once it reaches 100000, so a long run of digits cannot overflow
    // it; the remaining digits are still consumed so that the syntax check holds.
    long e = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
      if (e < 100000) e = e * 10 + (s[i] - '0');
    parts.exponent = negExp ? -e : e;
  }
  return i == s.size();
}

// A decimal integer of digits only, no sign.
bool TryDigitsToInt32(std::string_view text, std::int32_t& value) {
  // TryTextToInt32 accepts a leading sign, so the first character is tested here.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  return TryTextToInt32(text, value);
}

// The month must be 1 to 12, as it indexes the table. 1900 is no leap year, 2000 is.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return (month == 2 && leap) ? 29 : kDays[month - 1];
}

}  // namespace

// ---- Decimal separator -------------------------------------------------------

char LocaleDecimalSeparator() { return gDecimalSeparator.load(std::memory_order_relaxed); }
void SetLocaleDecimalSeparator(char separator) { gDecimalSeparator.store(separator, std::memory_order_relaxed); }

// ---- Numbers -----------------------------------------------------------------

bool TryTextToInt64(std::string_view text, std::int64_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text and a lone sign both end here. Blanks are not trimmed, so " 5" fails in the loop.
  if (i >= text.size()) return false;
  // The negative side reaches one further, which lets "-9223372036854775808" through.
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  unsigned long long mag = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    unsigned d = static_cast<unsigned>(c - '0');
    // Equivalent to mag * 10 + d > limit, without the overflow. At mag 922337203685477580 the
    // digit 7 still fits a positive number and 8 does not.
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
  }
  // Negating as unsigned also covers 2^63, whose signed negation would overflow.
  value = negative ? static_cast<std::int64_t>(0ULL - mag) : static_cast<std::int64_t>(mag);
  return true;
}

bool TryTextToInt32(std::string_view text, std::int32_t& value) {
  std::int64_t v;
  // Parsing in 64 bits first makes the 32-bit range a plain comparison. value is left alone on
  // failure.
  if (!TryTextToInt64(text, v) || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(v);
  return true;
}

bool TryTextToFloat(std::string_view text, char decimalSeparator, Extended& value) {
  std::string_view s = TrimBlanks(text);
  std::string_view unsignedPart = s;
  bool negative = false;
  if (!unsignedPart.empty() && (unsignedPart[0] == '+' || unsignedPart[0] == '-')) {
    negative = unsignedPart[0] == '-';
    unsignedPart.remove_prefix(1);
  }
  // The words are tested before the digits, since SplitDecimalText would refuse them. The sign
  // counts for INF and is dropped for NAN.
  if (EqualsIgnoringAsciiCase(unsignedPart, "INF")) {
    value = negative ? -std::numeric_limits<Extended>::infinity() : std::numeric_limits<Extended>::infinity();
    return true;
  }
  if (EqualsIgnoringAsciiCase(unsignedPart, "NAN")) {
    value = std::numeric_limits<Extended>::quiet_NaN();
    return true;
  }
  TDecimalParts parts;
  if (!SplitDecimalText(s, decimalSeparator, parts)) return false;
  // Rebuild the number in the one form from_chars reads, whatever the separator.
  std::string plain = "0" + parts.digits;
  // The leading 0 guarantees a digit before the point: ".5" has digits "5" and becomes "0.5e0".
  // With ',' as separator "12,5" becomes "012.5e0".
  if (parts.fractionDigits > 0) plain.insert(plain.size() - static_cast<std::size_t>(parts.fractionDigits), ".");
  plain += "e" + std::to_string(parts.exponent);
  double d = 0;
  auto r = std::from_chars(plain.data(), plain.data() + plain.size(), d);
  // A number too large for a double, such as "1e400", is reported by from_chars and fails instead
  // of turning into infinity.
  if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) return false;
  value = negative ? -static_cast<Extended>(d) : static_cast<Extended>(d);
  return true;
}

bool TryTextToCurrency(std::string_view text, char decimalSeparator, Currency& value) {
  TDecimalParts parts;
  if (!SplitDecimalText(text, decimalSeparator, parts)) return false;
  std::string_view digits = parts.digits;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are gone by now, so n measures the real size of the number and the digit limits
  // below are not spent on zeros.
  const long n = static_cast<long>(digits.size());
  // Zero is taken out separately because "0e50" would otherwise fail the digit limit although its
  // value fits.
  const bool zero = digits == "0";
  // value = digits x 10^scale units of 1/10,000
  const long scale = parts.exponent - parts.fractionDigits + 4;
  // 128 bits hold the up to 20 digits admitted below, so the exact range test can wait until after
  // rounding.
  unsigned __int128 mag = 0;
  if (zero) {
    mag = 0;
  } else if (scale >= 0) {
    // Bounds the loops as well as the value: a huge exponent is refused before any multiplication.
    if (n + scale > 20) return false;
    for (char c : digits) mag = mag * 10 + static_cast<unsigned>(c - '0');
    for (long i = 0; i < scale; ++i) mag *= 10;
  } else {
    // "0.00005" leaves digits "5" with scale -1, so keep is 0 and the first dropped digit is the 5
    // itself.
    const long keep = n + scale;  // digits before the first dropped one
    if (keep > 20) return false;
    for (long i = 0; i < keep; ++i) mag = mag * 10 + static_cast<unsigned>(digits[static_cast<std::size_t>(i)] - '0');
    // Half rounds away from zero, since the sign is applied later: "0.00005" gives 1 unit and
    // "-0.00005" gives -1. A negative keep means the value lies below a tenth of a unit, and it
    // stays 0.
    if (keep >= 0 && digits[static_cast<std::size_t>(keep)] >= '5') ++mag;
  }
  const unsigned __int128 limit =
      parts.negative ? static_cast<unsigned __int128>(9223372036854775808ULL) : 9223372036854775807ULL;
  if (mag > limit) return false;
  value = parts.negative ? static_cast<Currency>(0ULL - static_cast<unsigned long long>(mag))
                         : static_cast<Currency>(mag);
  return true;
}

std::string CurrencyToText(Currency value, char decimalSeparator) {
  const bool negative = value < 0;
  // Unsigned negation also covers the lowest Currency value, which has no positive counterpart.
  unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // The sign is written from the flag because the whole part can be 0: -5000 units give "-0.5".
  std::string text = (negative ? "-" : "") + std::to_string(mag / 10000);
  unsigned frac = static_cast<unsigned>(mag % 10000);
  if (frac != 0) {
    char buf[8];
    // Four places keep the inner zeros: 120500 units leave 500, written "0500" and trimmed to
    // "05", for "12.05".
    std::snprintf(buf, sizeof buf, "%04u", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    text += decimalSeparator;
    text += f;
  }
  return text;
}

// ---- Dates and times -----------------------------------------------------------

bool TryEncodeDayNumber(int year, int month, int day, std::int32_t& dayNumber) {
  // The month is checked before DaysInMonth uses it as an index.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  static constexpr int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int y = year - 1;
  // For 1899-12-30, y is 1898: 692770 + 474 - 18 + 4 + 334 + 30 = 693594, which is kDateDelta.
  int n = y * 365 + y / 4 - y / 100 + y / 400 + kBefore[month - 1] + day;
  // The table counts a common year, so dates after February in a leap year need one more day.
  if (month > 2 && DaysInMonth(year, 2) == 29) ++n;
  dayNumber = n;
  return true;
}

bool TryDecodeDayNumber(std::int32_t dayNumber, int& year, int& month, int& day) {
  if (dayNumber < 1 || dayNumber > kMaxDayNumber) return false;
  // The divisions below need a count from zero, so day 1 becomes 0.
  int t = dayNumber - 1;
  int n400 = t / 146097;
  t %= 146097;
  int n100 = t / 36524;
  // On the last day of a 400-year cycle t is 146096, and dividing by 36524 gives 4. Without the
  // cap that day would fall into a fifth century.
  if (n100 == 4) n100 = 3;
  t -= n100 * 36524;
  int n4 = t / 1461;
  t %= 1461;
  int n1 = t / 365;
  // The same cap for 31 December of a leap year, where 1460 / 365 gives 4.
  if (n1 == 4) n1 = 3;
  t -= n1 * 365;
  // Day 693594 splits into n400 4, n100 2, n4 24 and n1 2, so 1600 + 200 + 96 + 2 + 1 = 1899, with
  // t at 363. The month loop takes off 334 days and leaves 29, the 30th of December.
  year = n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1;
  month = 1;
  while (t >= DaysInMonth(year, month)) t -= DaysInMonth(year, month++);
  day = t + 1;
  return true;
}

bool TrySplitDateTime(TDateTime value, std::int32_t& dayNumber, std::int32_t& msecs) {
  // The limit keeps the millisecond total within 64 bits and the day within 32. A day that passes
  // may still have no calendar date.
  if (!std::isfinite(value) || std::fabs(value) > 1.0e7) return false;
  // In a negative TDateTime the whole part counts days back while the fraction still runs forward
  // from midnight, so the magnitude is split. -1.25 is 108000000 ms: one day back, 1899-12-29, at
  // 21600000 ms, 06:00.
  const std::int64_t total = std::llround(std::fabs(value) * static_cast<double>(kMSecsPerDay));
  const std::int64_t days = total / kMSecsPerDay;
  msecs = static_cast<std::int32_t>(total % kMSecsPerDay);
  dayNumber = static_cast<std::int32_t>(value < 0 ? kDateDelta - days : kDateDelta + days);
  return true;
}

TDateTime MakeDateTime(std::int32_t dayNumber, std::int32_t msecs) {
  const double d = static_cast<double>(dayNumber) - kDateDelta;
  const double t = static_cast<double>(msecs) / static_cast<double>(kMSecsPerDay);
  // Undoes TrySplitDateTime: before 1899-12-30 the time is subtracted, so day 693593 at 06:00
  // gives -1.25.
  return d >= 0 ? d + t : d - t;
}

bool TryDayNumberToEngineText(std::int32_t dayNumber, std::string& text) {
  int y, m, d;
  if (!TryDecodeDayNumber(dayNumber, y, m, d)) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  text = buf;
  return true;
}

std::string MSecsToEngineText(bool hour24, std::int32_t msecs) {
  // Widened before the sign is removed, because the lowest 32-bit value has no positive 32-bit
  // counterpart.
  std::int64_t ms = msecs;
  if (ms < 0) ms = -ms;
  // A day or more wraps around: 90000000 ms is shown as 01:00.
  ms %= kMSecsPerDay;
  int h = static_cast<int>(ms / 3600000);
  int m = static_cast<int>(ms / 60000 % 60);
  int s = static_cast<int>(ms / 1000 % 60);
  int milli = static_cast<int>(ms % 1000);
  const char* suffix = "";
  if (!hour24) {
    // The suffix is chosen while h still runs from 0 to 23. Midnight becomes "12:00 AM" and 13:05
    // becomes "01:05 PM".
    suffix = h < 12 ? " AM" : " PM";
    h %= 12;
    if (h == 0) h = 12;
  }
  char buf[32];
  int len = std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  if (s != 0) {
    len += std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ":%02d", s);
    // The part after the point is a count of milliseconds, not a decimal fraction: 50 ms is ".50",
    // and TryParseEngineTime reads it back as 50.
    if (milli != 0) std::snprintf(buf + len, sizeof buf - static_cast<std::size_t>(len), ".%d", milli);
  }
  return std::string(buf) + suffix;
}

bool TryParseEngineDate(std::string_view text, std::int32_t& dayNumber) {
  // Splitting at the first two hyphens leaves the year empty when the text starts with one, so a
  // negative year fails. Padding is not required: "2001-2-3" is accepted.
  std::size_t p = text.find('-');
  if (p == std::string_view::npos) return false;
  std::string_view rest = text.substr(p + 1);
  std::size_t q = rest.find('-');
  if (q == std::string_view::npos) return false;
  std::int32_t y, m, d;
  if (!TryTextToInt32(text.substr(0, p), y) || !TryTextToInt32(rest.substr(0, q), m) ||
      !TryTextToInt32(rest.substr(q + 1), d))
    return false;
  return TryEncodeDayNumber(y, m, d, dayNumber);
}

bool TryParseEngineTime(std::string_view text, std::int32_t& msecs) {
  // A copy is needed because the AM or PM mark is cut out of it, wherever it stands. The views
  // below point into this copy.
  std::string s(text);
  bool twelveHour = false;
  int addHours = 0;
  if (std::size_t p = FindAsciiPairIgnoringCase(s, 'A', 'M'); p != std::string::npos) {
    s.erase(p, 2);
    twelveHour = true;
  } else if (std::size_t q = FindAsciiPairIgnoringCase(s, 'P', 'M'); q != std::string::npos) {
    s.erase(q, 2);
    twelveHour = true;
    addHours = 12;
  }
  // Removes the blank that "5:00 PM" leaves behind once its mark is gone.
  std::string_view t = TrimBlanksAndControls(s);
  std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return false;
  // Seconds and milliseconds may be missing and then count as 0; hour and minute have no default
  // and must be present.
  std::string_view hourText = t.substr(0, colon), minuteText, secondText = "0", milliText = "0";
  std::string_view rest = t.substr(colon + 1);
  if (std::size_t c2 = rest.find(':'); c2 != std::string_view::npos) {
    minuteText = rest.substr(0, c2);
    std::string_view tail = rest.substr(c2 + 1);
    if (std::size_t dot = tail.find('.'); dot != std::string_view::npos) {
      secondText = tail.substr(0, dot);
      milliText = tail.substr(dot + 1);
    } else {
      secondText = tail;
    }
  } else {
    minuteText = rest;
  }
  // Each part is plain digits: a sign makes no time ("-5:00 PM" is not 07:00).
  std::int32_t h, m, sec, ms;
  if (!TryDigitsToInt32(hourText, h) || !TryDigitsToInt32(minuteText, m) || !TryDigitsToInt32(secondText, sec) ||
      !TryDigitsToInt32(milliText, ms))
    return false;
  // The hour is checked before PM adds its twelve, which could otherwise overflow.
  if (h > 23) return false;
  // 12 AM is hour 0, 12 PM stays 12 and 5 PM becomes 17. 13 PM becomes 25 and fails the next test.
  if (twelveHour) h = (h == 12) ? (addHours == 0 ? 0 : 12) : h + addHours;
  if (h > 23 || m > 59 || sec > 59 || ms > 999) return false;
  // "1:02:03.4" gives 3723 seconds and 4 ms, so 3723004.
  msecs = ((h * 60 + m) * 60 + sec) * 1000 + ms;
  return true;
}

bool TryParseEngineTimestamp(std::string_view text, std::int32_t& dayNumber, std::int32_t& msecs) {
  // Only the first blank separates, so "2001-02-03 5:00 PM" keeps its mark with the time.
  // dayNumber may already be set when the time fails, so the results count only on true.
  if (std::size_t blank = text.find(' '); blank != std::string_view::npos)
    return TryParseEngineDate(text.substr(0, blank), dayNumber) && TryParseEngineTime(text.substr(blank + 1), msecs);
  if (text.find(':') != std::string_view::npos) {
    dayNumber = kDateDelta;
    return TryParseEngineTime(text, msecs);
  }
  msecs = 0;
  return TryParseEngineDate(text, dayNumber);
}

// ---- Writers -------------------------------------------------------------------

namespace {
void SplitOrRaise(TDateTime value, std::int32_t& day, std::int32_t& ms) {
  if (!TrySplitDateTime(value, day, ms)) throw EConvertError("Date-time value out of range");
}
}  // namespace

std::string DateToEngineText(TDateTime value) {
  std::int32_t day, ms;
  SplitOrRaise(value, day, ms);
  std::string text;
  // SplitOrRaise lets through days outside the calendar range, so this second test is needed.
  if (!TryDayNumberToEngineText(day, text)) throw EConvertError("Date-time value out of range");
  return text;
}

std::string TimeToEngineText(int hour24Flag, TDateTime value) {
  std::int32_t day, ms;
  SplitOrRaise(value, day, ms);
  // Only a flag of exactly 1 gives the 24-hour form; any other value gives AM or PM.
  return MSecsToEngineText(hour24Flag == 1, ms);
}

std::string TimestampToEngineText(int hour24Flag, TDateTime value) {
  return DateToEngineText(value) + " " + TimeToEngineText(hour24Flag, value);
}

std::string FloatToEngineText(Extended value) {
  const double d = static_cast<double>(value);
  if (std::isnan(d)) return "NAN";
  if (std::isinf(d)) return d < 0 ? "-INF" : "INF";
  // Also catches negative zero, which is written without its sign.
  if (d == 0) return "0";
  // 15 significant digits, or 16 or 17 where fewer would read back as another
  // double (or overflow, as 15 digits of the largest double do).
  char buf[64];
  std::string_view sci;
  // 17 digits identify any double, so the last pass always leaves a usable text in sci.
  for (int digits = 15; digits <= 17; ++digits) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, digits - 1);
    sci = std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));  // [-]d.dddde[+-]xx
    double back = 0;
    auto b = std::from_chars(buf, r.ptr, back);
    if (b.ec == std::errc() && back == d) break;
  }
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  // 1500 arrives as "1.50000000000000e+03" and is reduced to digits "15" and exponent 3.
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = 0;
  // from_chars does not accept a leading plus, so it is skipped; a minus is left for it to read.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  std::string out = sign;
  // Exponents from -5 to 14 are written without an E: 0.00001 in full, 1.5e20 as "1.5E20".
  if (exp10 >= -5 && exp10 < 15) {
    if (exp10 >= 0) {
      // With exponent 3, "15" is filled up to "1500"; with exponent 1, "125" is split into "12.5".
      const std::size_t intLen = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= intLen) {
        out += digits + std::string(intLen - digits.size(), '0');
      } else {
        out += digits.substr(0, intLen) + "." + digits.substr(intLen);
      }
    } else {
      out += "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "E" + std::to_string(exp10);
  }
  return out;
}

std::string BooleanToEngineText(bool value) { return value ? "True" : "False"; }

// ---- Parsers -------------------------------------------------------------------

void RaiseConvertError(std::string_view format, std::initializer_list<std::string_view> arguments) {
  std::string message;
  auto arg = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // Each %s takes the next argument, and one without an argument stays as it is. Inserted text
    // is not scanned again, so a %s inside it is harmless to the order.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != arguments.end()) {
      message += *arg++;
      ++i;
    } else {
      message += format[i];
    }
  }
  throw EConvertError(message);
}

TDateTime EngineTextToDate(std::string_view text) {
  std::int32_t day;
  if (!TryParseEngineDate(text, day)) RaiseConvertError(kDateMessage, {text});
  return MakeDateTime(day, 0);
}

TDateTime EngineTextToTime(std::string_view text) {
  std::int32_t ms;
  if (!TryParseEngineTime(text, ms)) RaiseConvertError(kTimeMessage, {text});
  return static_cast<double>(ms) / static_cast<double>(kMSecsPerDay);
}

TDateTime EngineTextToTimestamp(std::string_view text) {
  std::int32_t day, ms;
  if (!TryParseEngineTimestamp(text, day, ms)) RaiseConvertError(kTimestampMessage, {text});
  return MakeDateTime(day, ms);
}

bool EngineTextToBoolean(std::string_view text) {
  if (EqualsIgnoringAsciiCase(text, "TRUE")) return true;
  if (EqualsIgnoringAsciiCase(text, "FALSE")) return false;
  // No return follows, because RaiseConvertError always throws.
  RaiseConvertError(kBooleanMessage, {text});
}

Extended EngineTextToFloat(std::string_view text) {
  Extended v;
  if (!TryTextToFloat(text, kEngineDecimalPoint, v)) RaiseConvertError(kFloatMessage, {text});
  return v;
}

Currency EngineTextToCurrency(std::string_view text) {
  Currency v;
  if (!TryTextToCurrency(text, kEngineDecimalPoint, v)) RaiseConvertError(kFloatMessage, {text});
  return v;
}

// ---- Validity tests --------------------------------------------------------------

namespace {
// Parsing is done in 32 bits, so both bounds must lie within that range.
bool IntegerTextInRange(std::string_view text, std::int64_t lo, std::int64_t hi) {
  std::int32_t v;
  return TryTextToInt32(text, v) && v >= lo && v <= hi;
}
}  // namespace

bool IsValidWordText(std::string_view text) { return IntegerTextInRange(text, 0, 65535); }
bool IsValidIntegerText(std::string_view text) {
  std::int32_t v;
  return TryTextToInt32(text, v);
}
bool IsValidSmallIntText(std::string_view text) { return IntegerTextInRange(text, -32768, 32767); }
bool IsValidLargeIntText(std::string_view text) {
  std::int64_t v;
  return TryTextToInt64(text, v);
}
// Has to accept exactly the words EngineTextToBoolean reads, since FromString tests here before
// calling it.
bool IsValidBooleanText(std::string_view text) {
  return EqualsIgnoringAsciiCase(text, "TRUE") || EqualsIgnoringAsciiCase(text, "FALSE");
}
bool IsValidFloatText(std::string_view text) {
  Extended v;
  return TryTextToFloat(text, kEngineDecimalPoint, v);
}
bool IsValidBcdText(std::string_view text) {
  Currency v;
  return TryTextToCurrency(text, kEngineDecimalPoint, v);
}
bool IsValidDateText(std::string_view text) {
  std::int32_t d;
  return TryParseEngineDate(text, d);
}
bool IsValidTimeText(std::string_view text) {
  std::int32_t ms;
  return TryParseEngineTime(text, ms);
}
bool IsValidTimestampText(std::string_view text) {
  std::int32_t d, ms;
  return TryParseEngineTimestamp(text, d, ms);
}

// ---- ROUND -----------------------------------------------------------------------

Extended RoundFloatValue(std::uint8_t decimals, Extended x) {
  if (x == 0) return 0;
  // p ends as 10^-decimals, the size of the last kept place.
  Extended p = 1;
  if (decimals > 0) {
    p = 0.1L;
    for (int i = 1; i < decimals; ++i) p *= 0.1L;
  }
  // Half a step away from zero before the cut makes ties round outwards: with no decimals 2.5
  // gives 3 and -2.5 gives -3.
  if (x > 0) return std::trunc(x / p + 0.5L) * p;
  if (x < 0) return std::trunc(x / p - 0.5L) * p;
  return x;  // not a number
}

Currency RoundCurrencyValue(std::uint8_t decimals, Currency value) {
  if (value == 0) return 0;
  // Currency has four decimals, so asking for more changes nothing.
  const int n = decimals > 4 ? 4 : decimals;
  // 128 bits are needed because a large value times 10^n no longer fits in 64.
  __int128 up = 1;  // 10^n
  for (int i = 0; i < n; ++i) up *= 10;
  const __int128 step = 10000 / up;  // units of the last kept decimal
  // value x 10^n in units, half a whole unit towards the sign, cut to whole units.
  __int128 scaled = static_cast<__int128>(value) * up + (value > 0 ? 5000 : -5000);
  // 12350 units, 1.2350, with 2 decimals: 1235000 + 5000 is 1240000, cut to 124, times a step of
  // 100 gives 12400, or 1.24.
  __int128 result = scaled / 10000 * step;
  // Rounding outwards can leave the range: the largest Currency rounded to no decimals is such a
  // case.
  if (result > std::numeric_limits<Currency>::max() || result < std::numeric_limits<Currency>::min())
    throw EConvertError("Currency value out of range");
  return static_cast<Currency>(result);
}

}  // namespace kiri
