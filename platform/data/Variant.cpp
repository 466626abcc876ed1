/*
 * Converts the value held in a variant to the type a caller asks for, leaving the variant
 * unchanged. An accessor returns a value of the matching kind directly; otherwise it converts, or
 * throws EConvertError. Text goes through parse helpers that report failure as false, so an
 * accessor can try a second form before it gives up. AsDouble is the common step to dates,
 * currency and Booleans for kinds without a path of their own. Null gives an empty string but is
 * an error for the numeric, date and Boolean accessors, so callers must test for it first.
 */
#include "platform/data/Variant.h"

#include "platform/data/CivilDate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kiri {

namespace {

// Never returns, so value-returning functions may end with a call to it.
[[noreturn]] void Fail(const std::string& text, const char* kind) {
  throw EConvertError("'" + text + "' is not a valid " + kind);
}

[[noreturn]] void FailArray(const char* type) {
  throw EConvertError(std::string("Could not convert variant of type (Array) into type (") + type + ")");
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool ParseInteger(const std::string& text, std::int64_t& out) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars does not accept a leading "+", so it is skipped here.
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // The whole trimmed text must be used up: "12abc" fails, and so does a number too large for 64
  // bits.
  return ec == std::errc() && p == e && b != e;
}

bool ParseDouble(const std::string& text, double& out) {
  std::string t = Trim(text);
  const char* b = t.data();
  const char* e = b + t.size();
  if (b != e && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, out);
  // from_chars also reads "inf" and "nan"; the finite test rejects them.
  return ec == std::errc() && p == e && b != e && std::isfinite(out);
}

std::int64_t RoundToInteger(double v, const std::string& shown) {
  double r = std::round(v);
  // The upper bound is exclusive because 2^63 is exact as a double but one more than the largest
  // int64. The negated form also catches NaN, for which both comparisons are false.
  if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) Fail(shown, "integer value");
  return static_cast<std::int64_t>(r);
}

std::string CurrencyText(TCurrency c) {
  std::int64_t whole = c.units / TCurrency::kScale;
  std::int64_t frac = c.units % TCurrency::kScale;
  std::string s;
  // The sign is written separately because an amount between -1 and 0 has a whole part of 0, which
  // would lose it.
  if (c.units < 0) s = "-";
  s += std::to_string(whole < 0 ? -whole : whole);
  if (frac != 0) {
    char buf[24];
    // Padding to four digits keeps leading zeros: a fraction of 500 becomes ".0500" and is then
    // trimmed to ".05". Since the fraction is not zero, trimming stops before the point.
    std::snprintf(buf, sizeof buf, ".%04lld", static_cast<long long>(frac < 0 ? -frac : frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    s += f;
  }
  return s;
}

std::string DoubleText(double v) {
  char buf[32];
  // Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 shows as 0.3; 1e20 shows
  // as 1E+20.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  return buf;
}

// Civil date of a day count since 1899-12-30.
// Before day 0 the whole part counts back and the fraction still adds the time
// of day: -1.25 is 1899/12/29 06:00.
std::string DateTimeText(TDateTimeValue d) {
  // This also keeps the cast to an integer day number below within range.
  if (!std::isfinite(d.days) || std::fabs(d.days) > 1e9) return DoubleText(d.days);  // no calendar date
  double whole = std::trunc(d.days);
  std::int64_t year;
  int month, day;
  CivilFromDays(static_cast<std::int64_t>(whole) - kDateTimeDaysTo1970, year, month, day);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld/%02lld/%02lld", static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day));
  std::string s = buf;
  // Rounding to milliseconds before cutting to seconds keeps a time stored as a slightly low
  // fraction from showing one second less.
  std::int64_t ms = static_cast<std::int64_t>(std::llround(std::fabs(d.days - whole) * 86400000.0));
  // A fraction just under a whole day can round up to 24:00:00; it is held at 23:59:59 because the
  // date is already fixed.
  if (ms >= 86400000) ms = 86399999;
  // Exactly midnight gives the date alone.
  if (ms > 0) {
    std::int64_t sec = ms / 1000;
    std::snprintf(buf, sizeof buf, " %02lld:%02lld:%02lld", static_cast<long long>(sec / 3600),
                  static_cast<long long>(sec / 60 % 60), static_cast<long long>(sec % 60));
    s += buf;
  }
  return s;
}

// Reads an unsigned decimal number of 1 to maxDigits digits at text[pos].
bool ReadNumber(const std::string& text, std::size_t& pos, int maxDigits, int& out) {
  std::size_t start = pos;
  out = 0;
  // Stops after maxDigits, so a longer number leaves a digit where the caller expects a separator
  // or the end and is refused there.
  while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) && text[pos] >= '0' && text[pos] <= '9')
    out = out * 10 + (text[pos++] - '0');
  return pos > start;
}

// "hh:nn[:ss]" from text[pos] to the end, as a fraction of a day.
bool ParseTimeText(const std::string& text, std::size_t pos, double& fraction) {
  int hour, minute, second = 0;
  if (!ReadNumber(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':') return false;
  if (!ReadNumber(text, pos, 2, minute)) return false;
  // Seconds may be absent, but anything after the minutes has to be ":" and a number: "6:30"
  // passes and "6:30:" fails.
  if (pos < text.size() && (text[pos++] != ':' || !ReadNumber(text, pos, 2, second))) return false;
  if (pos != text.size() || hour > 23 || minute > 59 || second > 59) return false;
  fraction = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
  return true;
}

// "yyyy/mm/dd[ hh:nn[:ss]]" ("-" also between the date's parts) or "hh:nn[:ss]"
// alone, as days since 1899-12-30.
bool ParseDateTimeText(const std::string& raw, double& days) {
  const std::string text = Trim(raw);
  // Time is tried first, so "06:00" alone gives 0.25, a time on day 0.
  if (ParseTimeText(text, 0, days)) return true;
  std::size_t pos = 0;
  int year, month, day;
  if (!ReadNumber(text, pos, 4, year) || pos >= text.size() || (text[pos] != '/' && text[pos] != '-')) return false;
  const char sep = text[pos++];
  // Both separators must be the same: "2024-01/02" is refused.
  if (!ReadNumber(text, pos, 2, month) || pos >= text.size() || text[pos++] != sep) return false;
  if (!ReadNumber(text, pos, 2, day)) return false;
  // February allows 29 here; the leap year test below then refuses 1900/02/29 and accepts
  // 2000/02/29.
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  double time = 0;
  if (pos < text.size()) {
    if (text[pos++] != ' ') return false;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (!ParseTimeText(text, pos, time)) return false;
  }
  const double whole = static_cast<double>(DaysFromCivil(year, month, day) + kDateTimeDaysTo1970);
  // Before day 0 the time is subtracted, matching how DateTimeText reads it: 1899/12/29 06:00 is
  // -1 - 0.25 = -1.25.
  days = whole >= 0 ? whole + time : whole - time;
  return true;
}

}  // namespace

const std::vector<TVariant>& TVariant::ArrayItems() const {
  // The reference points into this variant, so it lasts only while the variant lives and keeps its
  // array.
  if (const auto* items = std::get_if<std::vector<TVariant>>(&value_)) return *items;
  throw EConvertError("Could not convert variant into type (Array)");
}

TDateTimeValue TVariant::AsDateTime() const {
  if (const auto* d = std::get_if<TDateTimeValue>(&value_)) return *d;
  if (IsNull()) throw EConvertError("Could not convert variant of type (Null) into type (Date)");
  if (const auto* s = std::get_if<std::string>(&value_)) {
    double days;
    if (ParseDateTimeText(*s, days)) return {days};
    // Text that is no date or time may still be a day count: "1.5" means one and a half days after
    // 1899-12-30.
    if (ParseDouble(*s, days)) return {days};
    Fail(*s, "date and time");
  }
  return {AsDouble()};
}

std::string TVariant::AsString() const {
  struct Visitor {
    std::string operator()(Empty) const { return {}; }
    std::string operator()(Null) const { return {}; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return DoubleText(v); }
    std::string operator()(TCurrency v) const { return CurrencyText(v); }
    std::string operator()(TDateTimeValue v) const { return DateTimeText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const std::vector<TVariant>&) const { FailArray("String"); }
  };
  return std::visit(Visitor{}, value_);
}

std::int64_t TVariant::AsInteger() const {
  struct Visitor {
    std::int64_t operator()(Empty) const { return 0; }
    std::int64_t operator()(Null) const { throw EConvertError("Could not convert variant of type (Null) into type (Integer)"); }
    // True is -1 in the numeric conversions, in AsDouble as well.
    std::int64_t operator()(bool v) const { return v ? -1 : 0; }
    std::int64_t operator()(std::int64_t v) const { return v; }
    std::int64_t operator()(double v) const { return RoundToInteger(v, DoubleText(v)); }
    std::int64_t operator()(TCurrency v) const { return RoundToInteger(v.ToDouble(), CurrencyText(v)); }
    std::int64_t operator()(TDateTimeValue v) const { return RoundToInteger(v.days, DoubleText(v.days)); }
    std::int64_t operator()(const std::string& v) const {
      std::int64_t i;
      // Integer text is tried first because a double cannot hold every 64-bit integer exactly.
      // "12.5" fails here and is rounded to 13 below; halves go away from zero, so "-12.5" gives
      // -13.
      if (ParseInteger(v, i)) return i;
      double d;
      if (ParseDouble(v, d)) return RoundToInteger(d, v);
      Fail(v, "integer value");
    }
    std::int64_t operator()(const std::vector<TVariant>&) const { FailArray("Integer"); }
  };
  return std::visit(Visitor{}, value_);
}

double TVariant::AsDouble() const {
  struct Visitor {
    double operator()(Empty) const { return 0; }
    double operator()(Null) const { throw EConvertError("Could not convert variant of type (Null) into type (Double)"); }
    double operator()(bool v) const { return v ? -1 : 0; }
    double operator()(std::int64_t v) const { return static_cast<double>(v); }
    double operator()(double v) const { return v; }
    double operator()(TCurrency v) const { return v.ToDouble(); }
    double operator()(TDateTimeValue v) const { return v.days; }
    double operator()(const std::string& v) const {
      double d;
      if (ParseDouble(v, d)) return d;
      Fail(v, "floating point value");
    }
    double operator()(const std::vector<TVariant>&) const { FailArray("Double"); }
  };
  return std::visit(Visitor{}, value_);
}

TCurrency TVariant::AsCurrency() const {
  if (const auto* c = std::get_if<TCurrency>(&value_)) return *c;
  if (const auto* i = std::get_if<std::int64_t>(&value_)) {
    // The limits are divided by the scale beforehand, so the multiplication below cannot overflow.
    // Staying in integers also avoids the precision a double would lose.
    if (*i > std::numeric_limits<std::int64_t>::max() / TCurrency::kScale ||
        *i < std::numeric_limits<std::int64_t>::min() / TCurrency::kScale)
      Fail(std::to_string(*i), "currency value");
    return {*i * TCurrency::kScale};
  }
  double d = AsDouble();
  // Rounds to the nearest unit; the range test then refuses results too large for 64 bits, and
  // NaN.
  double units = std::round(d * TCurrency::kScale);
  if (!(units >= -9.2233720368547758e18 && units < 9.2233720368547758e18)) Fail(AsString(), "currency value");
  return {static_cast<std::int64_t>(units)};
}

bool TVariant::AsBoolean() const {
  if (const auto* b = std::get_if<bool>(&value_)) return *b;
  if (const auto* s = std::get_if<std::string>(&value_)) {
    std::string t = Trim(*s);
    std::string lower;
    // Only ASCII letters are lowered, so "TRUE" and the "True" that AsString produces are both
    // recognised.
    for (char c : t) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "true") return true;
    if (lower == "false") return false;
    double d;
    // Numeric text counts as true unless it is zero: "0.0" is false and "-1" is true.
    if (ParseDouble(t, d)) return d != 0;
    Fail(*s, "boolean value");
  }
  if (IsNull()) throw EConvertError("Could not convert variant of type (Null) into type (Boolean)");
  // An Empty variant reaches this line as 0 and gives false, whereas an array fails inside
  // AsDouble.
  return AsDouble() != 0;
}

}  // namespace kiri
