#include "app/foundation/DateHelpers.h"

#include <time.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "app/foundation/TextHelpers.h"
#include "platform/data/CivilDate.h"
#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {

int KikanStart = 0;
int KikanEnd = 0;

namespace {

int g_todayOverride = 0;
DateErrorNotice g_dateErrorNotice;

// --- Calendar arithmetic on proleptic Gregorian dates -------------------------------

// The platform's day 0 is 1899-12-30.
constexpr std::int64_t kUnixToPlatform = 25569;

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool HasEightDigits(int v) { return v >= 10000000 && v <= 99999999; }

// The years of the calendar: day counts and calendar values beyond them have no
// yyyymmdd (and would soon no longer fit an int).
constexpr std::int64_t kFirstYear = 1;
constexpr std::int64_t kLastYear = 9999;

void Split(int date, int& y, int& m, int& d) {
  y = date / 10000;
  m = date / 100 % 100;
  d = date % 100;
}

// Callers check the parts first: a year of at most six digits and a month and day
// of at most two keep the result inside an int.
int Join(int y, int m, int d) { return y * 10000 + m * 100 + d; }

// A full date of 8 digits: year 1000-9999, month 1-12, a day its month has.
bool IsFullDate(std::int64_t y, std::int64_t m, std::int64_t d) {
  if (y < 1000 || y > kLastYear || m < 1 || m > 12) return false;
  return d >= 1 && d <= DaysInMonth(static_cast<int>(y), static_cast<int>(m));
}

[[noreturn]] void RaiseInvalidDate(std::int64_t date) {
  throw EConvertError("'" + std::to_string(date) + "' is not a valid date");
}

[[noreturn]] void RaiseDateOutOfRange() { throw EConvertError("Date out of range"); }

// Days of a full date; EConvertError when it is no calendar date.
std::int64_t DayNumber(int date) {
  if (!IsCalendarHizuke(date)) RaiseInvalidDate(date);
  int y, m, d;
  Split(date, y, m, d);
  return DaysFromCivil(y, m, d);
}

// The yyyymmdd of a day count; false beyond the calendar's years.
bool TryFromDayNumber(std::int64_t days, int& date) {
  std::int64_t y;
  int m, d;
  CivilFromDays(days, y, m, d);
  if (y < kFirstYear || y > kLastYear) return false;
  date = Join(static_cast<int>(y), m, d);
  return true;
}

// Results of the arithmetic beyond the calendar's years are refused.
int FromDayNumber(std::int64_t days) {
  int date = 0;
  if (!TryFromDayNumber(days, date)) RaiseDateOutOfRange();
  return date;
}

int AddMonths(int date, std::int64_t months) {
  int y, m, d;
  Split(date, y, m, d);
  std::int64_t total = static_cast<std::int64_t>(y) * 12 + (m - 1) + months;
  std::int64_t wideYear = total >= 0 ? total / 12 : (total - 11) / 12;
  if (wideYear < kFirstYear || wideYear > kLastYear) RaiseDateOutOfRange();
  int ny = static_cast<int>(wideYear);
  int nm = static_cast<int>(total - wideYear * 12) + 1;
  int last = DaysInMonth(ny, nm);
  return Join(ny, nm, d > last ? last : d);
}

// --- Text pieces ------------------------------------------------------------------------

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Delphi's Trim: control characters and blanks at both ends (never trail bytes).
std::string_view Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string_view TrimBlanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// A part that counts as a number: non-empty, ASCII digits only. Values too long
// for any date part come back as a large number so that range checks refuse them.
bool PartNumber(std::string_view part, int& value) {
  if (part.empty()) return false;
  for (char c : part)
    if (!IsAsciiDigit(c)) return false;
  std::size_t i = 0;
  while (i + 1 < part.size() && part[i] == '0') ++i;
  part.remove_prefix(i);
  if (part.size() > 9) {
    value = 999999999;
    return true;
  }
  value = 0;
  for (char c : part) value = value * 10 + (c - '0');
  return true;
}

// Character-aware search of a one- or two-byte character; npos when absent.
std::size_t FindChar(std::string_view s, std::string_view ch, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); i += CharLenAt(s, i)) {
    if (s.compare(i, ch.size(), ch) == 0 && CharLenAt(s, i) == ch.size()) return i;
  }
  return std::string_view::npos;
}

bool ContainsChars(std::string_view s, std::string_view text) {
  for (std::size_t i = 0; i < s.size(); i += CharLenAt(s, i)) {
    if (s.compare(i, text.size(), text) == 0) return true;
  }
  return false;
}

// Replaces whole characters only, so a trail byte never starts a match.
std::string ReplaceChar(std::string_view s, std::string_view ch, std::string_view by) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = CharLenAt(s, i);
    if (n == ch.size() && s.compare(i, n, ch) == 0)
      out += by;
    else
      out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string Pad2(int n, std::string_view pad) { return NumPadStr(n, pad, 2); }

// --- Eras ------------------------------------------------------------------------------

struct EraRow {
  std::string_view (*name)();
  char upper;
  int start;      // first day yyyymmdd
  int offset;     // western year = era year + offset
  int maxYear;    // last era year a typed date may use
};

std::string_view Meiji() { return "明治"_sj; }
std::string_view Taisho() { return "大正"_sj; }
std::string_view Showa() { return "昭和"_sj; }
std::string_view Heisei() { return "平成"_sj; }
std::string_view Reiwa() { return "令和"_sj; }

const std::array<EraRow, 5> kEras = {{
    {Meiji, 'M', 18680101, 1867, 45},
    {Taisho, 'T', 19120730, 1911, 15},
    {Showa, 'S', 19261225, 1925, 64},
    {Heisei, 'H', 19890108, 1988, 31},
    {Reiwa, 'R', 20190501, 2018, 9999 - 2018},  // the current era: as long as the year has four digits
}};

const EraRow* EraOfLetter(char c) {
  char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  for (const EraRow& e : kEras)
    if (e.upper == u) return &e;
  return nullptr;
}

// --- Checks of the entry-form parser ---------------------------------------------------

// Month 0 counts as 1, day 0 as 1; a day typed without a month cannot exist.
bool WesternCheck(int y, int m, int d) {
  if (y < 1868) return false;
  if (m == 0 && d != 0) return false;
  int mm = m == 0 ? 1 : m;
  int dd = d == 0 ? 1 : d;
  if (mm < 1 || mm > 12) return false;
  return dd <= DaysInMonth(y, mm);
}

bool EraCheck(const EraRow& era, int eraYear, int m, int d) {
  if (eraYear < 1 || eraYear > era.maxYear) return false;
  int y = eraYear + era.offset;
  if (m == 0 && d != 0) return false;
  int mm = m == 0 ? 1 : m;
  int dd = d == 0 ? 1 : d;
  if (mm < 1 || mm > 12) return false;
  return dd <= DaysInMonth(y, mm);
}

// Month lengths of a month-day without a year (February always 28).
constexpr int kFixedMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Month and day after the first "/" of a month-day or an era date: "m/d", "m/",
// "m". Reads the month part and the day part; a part that was typed but is no
// number refuses the whole entry.
struct MonthDay {
  bool ok = false;
  bool hasSecondSlash = false;
  int month = 0;
  int day = 0;
};

MonthDay ReadMonthDay(std::string_view r) {
  MonthDay out;
  std::size_t q = r.find('/');
  std::string_view monthPart = q == std::string_view::npos ? r : r.substr(0, q);
  std::string_view dayPart = q == std::string_view::npos ? std::string_view() : r.substr(q + 1);
  out.hasSecondSlash = q != std::string_view::npos;
  if (!monthPart.empty() && !PartNumber(monthPart, out.month)) return out;
  if (!dayPart.empty() && !PartNumber(dayPart, out.day)) return out;
  out.ok = true;
  return out;
}

int ParseMonthDayEntry(std::string_view s, std::size_t slash) {
  // "0/m/d": only a lone 0 marks a month-day; anything else before the "/" would be lost.
  if (slash != 1) return 0;
  if (s.size() <= slash + 2) return 0;  // at least two characters after the "/"
  MonthDay md = ReadMonthDay(s.substr(slash + 1));
  if (!md.ok || md.month < 1 || md.month > 12) return 0;
  if (md.day > kFixedMonthDays[md.month - 1]) return 0;
  return md.month * 100 + md.day;
}

int ParseWesternSlashEntry(std::string_view s, std::size_t slash) {
  int year = 0;
  if (slash != 4 || !PartNumber(s.substr(0, 4), year)) return 0;
  std::string_view r = s.substr(slash + 1);
  int month = 0, day = 0;
  if (r == "/") {
    // "2024//": nothing typed after the year.
  } else if (!r.empty() && r[0] == '/') {
    return 0;  // a day without a month
  } else {
    MonthDay md = ReadMonthDay(r);
    if (!md.ok) return 0;
    // "2024/1/" leaves the day open only in era dates; here the day must follow.
    if (md.hasSecondSlash && r.back() == '/') return 0;
    month = md.month;
    day = md.day;
  }
  if (!WesternCheck(year, month, day)) return 0;
  return Join(year, month, day);
}

int ParseEraSlashEntry(const EraRow& era, std::string_view s, std::size_t slash) {
  int eraYear = 0;
  if (!PartNumber(s.substr(1, slash - 1), eraYear)) eraYear = 0;
  std::string_view r = s.substr(slash + 1);
  std::size_t q = r.find('/');
  if (q == std::string_view::npos || q < 1) return 0;  // month and a second "/" are needed
  MonthDay md = ReadMonthDay(r);
  if (!md.ok) return 0;
  if (!EraCheck(era, eraYear, md.month, md.day)) return 0;
  return Join(eraYear + era.offset, md.month, md.day);
}

int ParseEraCompactEntry(const EraRow& era, std::string_view s) {
  if (s.size() != 7) return 0;
  for (std::size_t i = 1; i < 7; ++i)
    if (!IsAsciiDigit(s[i])) return 0;
  int eraYear = (s[1] - '0') * 10 + (s[2] - '0');
  int month = (s[3] - '0') * 10 + (s[4] - '0');
  int day = (s[5] - '0') * 10 + (s[6] - '0');
  if (!EraCheck(era, eraYear, month, day)) return 0;
  return Join(eraYear + era.offset, month, day);
}

// --- The general date-text conversion --------------------------------------------------

int TwoDigitYear(int y) { return y < 50 ? 2000 + y : 1900 + y; }

// "y/m/d" or "m/d" (the current year), blanks allowed around the numbers.
int ShortDateToHizuke(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return 0;
  int parts[3] = {0, 0, 0};
  std::size_t typed[3] = {0, 0, 0};  // characters of each part
  int count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view part = TrimBlanks(text.substr(start, slash == std::string_view::npos
                                                              ? std::string_view::npos
                                                              : slash - start));
    if (count == 3 || !PartNumber(part, parts[count])) return 0;
    typed[count] = part.size();
    ++count;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  int y, m, d;
  if (count == 3) {
    // Only a year typed with one or two digits is short: "0001" is the year 1.
    y = typed[0] <= 2 ? TwoDigitYear(parts[0]) : parts[0];
    m = parts[1];
    d = parts[2];
  } else if (count == 2) {
    y = TodayHizuke() / 10000;
    m = parts[0];
    d = parts[1];
  } else {
    return 0;
  }
  return IsFullDate(y, m, d) ? Join(y, m, d) : 0;
}

// An era date written with the era's name: 平成5年1月15日, 令和元年5月1日, 平成5/1/15.
int EraNameDateToHizuke(std::string_view text) {
  text = Trim(text);
  for (const EraRow& era : kEras) {
    std::string_view name = era.name();
    if (text.substr(0, name.size()) != name) continue;
    std::string rest(TrimBlanks(text.substr(name.size())));
    rest = ReplaceChar(rest, "元"_sj, "1");
    rest = ReplaceChar(rest, "年"_sj, "/");
    rest = ReplaceChar(rest, "月"_sj, "/");
    rest = ReplaceChar(rest, "日"_sj, "");
    int parts[3];
    int count = 0;
    std::size_t start = 0;
    while (true) {
      std::size_t slash = rest.find('/', start);
      std::string_view part =
          TrimBlanks(std::string_view(rest).substr(start, slash == std::string::npos ? std::string::npos
                                                                                     : slash - start));
      if (count == 3 || !PartNumber(part, parts[count])) return 0;
      ++count;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (count != 3 || parts[0] < 1 || parts[0] > era.maxYear) return 0;
    int y = parts[0] + era.offset;
    return IsFullDate(y, parts[1], parts[2]) ? Join(y, parts[1], parts[2]) : 0;
  }
  return 0;
}

int GeneralDateTextToHizuke(std::string_view text) {
  text = Trim(text);
  if (int d = EraNameDateToHizuke(text)) return d;
  std::string s = ReplaceChar(text, "年"_sj, "/");
  s = ReplaceChar(s, "月"_sj, "/");
  s = ReplaceChar(s, "日"_sj, "");
  s = ReplaceChar(s, "-", "/");
  s = ReplaceChar(s, ".", "/");
  return ShortDateToHizuke(s);
}

bool HoldsEraName(std::string_view text) {
  for (const EraRow& era : kEras)
    if (ContainsChars(text, era.name())) return true;
  return false;
}

}  // namespace

// --- Today ---------------------------------------------------------------------------

int TodayHizuke() {
  if (g_todayOverride) return g_todayOverride;
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return Join(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

ScopedToday::ScopedToday(int yyyymmdd) : previous_(g_todayOverride) { g_todayOverride = yyyymmdd; }
ScopedToday::~ScopedToday() { g_todayOverride = previous_; }

// --- Calendar ------------------------------------------------------------------------

bool IsCalendarHizuke(int date) {
  if (!HasEightDigits(date)) return false;
  int y, m, d;
  Split(date, y, m, d);
  return IsFullDate(y, m, d);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

double HizukeToDate(int date) {
  if (!HasEightDigits(date)) return 0;
  return static_cast<double>(DayNumber(date) + kUnixToPlatform);
}

int DateToHizuke(double date) {
  // Values that are no number, or far beyond the calendar, have no date either.
  if (!std::isfinite(date) || std::fabs(date) > 1e9) return 0;
  int out = 0;
  return TryFromDayNumber(static_cast<std::int64_t>(std::floor(date)) - kUnixToPlatform, out) ? out : 0;
}

int HizukeYear(int date) {
  if (!HasEightDigits(date)) return 0;
  DayNumber(date);
  return date / 10000;
}

int HizukeMonth(int date) {
  if (!HasEightDigits(date)) return 0;
  DayNumber(date);
  return date / 100 % 100;
}

int DayOfWeek(double date) {
  std::int64_t days = static_cast<std::int64_t>(std::floor(date)) - kUnixToPlatform;
  // 1970-01-01 was a Thursday (5 in the Sunday-1 numbering).
  std::int64_t w = (days % 7 + 7 + 4) % 7;  // 0 Sunday
  return static_cast<int>(w) + 1;
}

std::string HizukeYoubi(int date) {
  if (!HasEightDigits(date)) return "";
  static const std::string_view kNames[7] = {"日"_sj, "月"_sj, "火"_sj, "水"_sj,
                                             "木"_sj, "金"_sj, "土"_sj};
  return std::string(kNames[DayOfWeek(HizukeToDate(date)) - 1]);
}

int MonthDaysGet(double date) {
  int y, m, d;
  Split(DateToHizuke(date), y, m, d);
  return DaysInMonth(y, m);
}

int NenreiGet(double birth) {
  int by, bm, bd, ty, tm, td;
  Split(DateToHizuke(birth), by, bm, bd);
  Split(TodayHizuke(), ty, tm, td);
  int age = ty - by;
  if (tm < bm || (tm == bm && td < bd)) --age;
  return age;
}

namespace {
// 0 stays "no date"; anything else must be a full date.
bool NoDate(int date) { return date == 0; }
}  // namespace

int HizukeDiffDays(int from, int to) {
  return static_cast<int>(DayNumber(to) - DayNumber(from));
}

int HizukeIncDay(int date, int days) {
  if (NoDate(date)) return 0;
  return FromDayNumber(DayNumber(date) + days);
}

int HizukeIncMonth(int date, int months) {
  if (NoDate(date)) return 0;
  DayNumber(date);
  return AddMonths(date, months);
}

int HizukeIncYear(int date, int years) {
  if (NoDate(date)) return 0;
  DayNumber(date);
  return AddMonths(date, static_cast<std::int64_t>(years) * 12);
}

int HizukeIncMonthEnd(int date, int months) {
  if (NoDate(date)) return 0;
  return HizukeIncDay(HizukeIncMonth(date, months), -1);
}

int HizukeIncYearEnd(int date, int years) {
  if (NoDate(date)) return 0;
  return HizukeIncDay(HizukeIncYear(date, years), -1);
}

int HizukeFirstYoubi(int date, int weekday) {
  DayNumber(date);
  int first = date / 100 * 100 + 1;
  for (int d = 0; d < 7; ++d) {
    int candidate = first + d;
    if (DayOfWeek(HizukeToDate(candidate)) == weekday) return candidate;
  }
  return first;
}

// --- Eras ------------------------------------------------------------------------------

bool HizukeEra(int date, std::string& eraName, int& eraYear) {
  int y, m, d;
  Split(date, y, m, d);
  int key = Join(y, m == 0 ? 1 : m, d == 0 ? 1 : d);
  for (auto it = kEras.rbegin(); it != kEras.rend(); ++it) {
    if (key >= it->start) {
      eraName = std::string(it->name());
      eraYear = y - it->start / 10000 + 1;
      return true;
    }
  }
  return false;
}

// --- Text forms ------------------------------------------------------------------------

std::string HizukeStr(int date, std::string_view mode) {
  if (date == 0) return "";
  int y, m, d;
  Split(date, y, m, d);
  if (mode == "年月"_sj) {
    std::string s = std::to_string(date);
    int month = 0;
    if (s.size() < 6 || !PartNumber(std::string_view(s).substr(4, 2), month)) return "";
    return s.substr(0, 4) + "年"_sj + Pad2(month, " ") + "月"_sj;
  }
  if (mode == "/") return std::to_string(y) + "/" + std::to_string(m) + "/" + std::to_string(d);
  if (mode == "年月日"_sj)
    return std::to_string(y) + "年"_sj + Pad2(m, " ") + "月"_sj + Pad2(d, " ") + "日"_sj;
  if (mode == "月日"_sj) return Pad2(m, " ") + "月"_sj + Pad2(d, " ") + "日"_sj;
  if (mode == "元号日付"_sj) {
    if (!HasEightDigits(date)) return "";
    std::string era;
    int eraYear = y;
    // Before the first era the western year is shown whole, as HizukeNenreiStr does.
    std::string year = HizukeEra(date, era, eraYear) ? era + Pad2(eraYear, " ") : std::to_string(y);
    return year + "年"_sj + Pad2(m, " ") + "月"_sj + Pad2(d, " ") + "日"_sj;
  }
  return "";
}

std::string HizukeNenreiStr(int value) {
  std::string digits = std::to_string(value);
  if (digits.size() == 1) return "";
  if (digits.size() == 8) {
    int y, m, d;
    Split(value, y, m, d);
    std::string era;
    int eraYear = y;
    if (!HizukeEra(value, era, eraYear)) eraYear = y;
    // Age from the parts, so that a birthday typed without its day still shows one.
    int ty, tm, td;
    Split(TodayHizuke(), ty, tm, td);
    int age = ty - y;
    if (tm < m || (tm == m && td < d)) --age;
    return era + std::to_string(eraYear) + "年"_sj + NumPadStr(m, "0", 2) + "月"_sj + NumPadStr(d, "0", 2) +
           "日"_sj + " (" + std::to_string(y) + "年 "_sj + std::to_string(age) + "才)"_sj;
  }
  if (value >= 32) {
    std::string s = NumPadStr(value, "0", 8);
    return s.substr(4, 2) + "月"_sj + s.substr(6, 2) + "日"_sj;
  }
  return std::to_string(value) + "日"_sj;
}

std::string JikanStr(std::string_view timeText) {
  if (timeText.empty()) return "";
  int v = 0;
  try {
    v = NumStrToInt(timeText);
  } catch (const std::exception&) {  // a minus after a digit, or too long
    return "";
  }
  if (v < 0 || v > 9999) return "";
  int hour = v / 100, minute = v % 100;
  if (hour >= 24 || minute >= 60) return "";
  return std::to_string(hour) + "時"_sj + Pad2(minute, " ") + "分"_sj;
}

std::string NthWeekStr(int date) {
  int day = date % 100;
  return std::to_string((day - 1) / 7 + 1) + "週目 "_sj;
}

std::string HizukeYoubiStr(std::string_view dateText, int mode) {
  int date = NengappiToHizuke(dateText);
  if (date <= 0) return "";
  if (mode == 0) return HizukeStr(date, "年月日"_sj) + " " + HizukeYoubi(date) + "曜"_sj;
  if (mode == 1) return HizukeStr(date, "年月日"_sj);
  return HizukeStr(date, "月日"_sj);
}

// --- Parsers -----------------------------------------------------------------------------

int HizukeInputParse(std::string_view text) {
  std::string_view s = Trim(text);
  if (s.empty()) return 0;
  std::size_t slash = s.find('/');  // "/" is never a trail byte
  bool hasSlash = slash != std::string_view::npos;
  const EraRow* era = EraOfLetter(s[0]);
  if (s[0] == '0') return hasSlash ? ParseMonthDayEntry(s, slash) : 0;
  if (!era && hasSlash) return ParseWesternSlashEntry(s, slash);
  if (!era) {
    if (s.size() != 8) return 0;
    int v = 0;
    if (!PartNumber(s, v)) return 0;
    int y, m, d;
    Split(v, y, m, d);
    return WesternCheck(y, m, d) ? v : 0;
  }
  if (hasSlash) return ParseEraSlashEntry(*era, s, slash);
  return ParseEraCompactEntry(*era, s);
}

void SetDateErrorNotice(DateErrorNotice notice) { g_dateErrorNotice = std::move(notice); }

int HizukeInputChk(std::string_view text) {
  int v = HizukeInputParse(text);
  if (v == 0 && g_dateErrorNotice) g_dateErrorNotice("日付入力エラー"_sj);
  return v;
}

int HizukeHenkan(std::string_view text) {
  bool allDigits = true;
  for (char c : text)
    if (!IsAsciiDigit(c)) allDigits = false;
  if (allDigits) {
    if (text.size() <= 4) {
      int v = 0;
      if (!text.empty()) PartNumber(text, v);
      if (v <= 100 || v >= 1232) return 0;
      int year = TodayHizuke() / 10000;
      int month = v / 100, day = v % 100;
      // A month-day that cannot exist this year is refused; a 00 day stays partial.
      if (month < 1 || month > 12 || day > DaysInMonth(year, month)) return 0;
      return Join(year, month, day);
    }
    return SepDateToHizuke(text);
  }
  if (HoldsEraName(text)) return GeneralDateTextToHizuke(text);
  return SepDateToHizuke(text);
}

int SepDateToHizuke(std::string_view text) {
  std::string field;
  int fieldChars = 0;
  int fieldsDone = 0;
  bool anySeparator = false;
  bool monthKnown = false;
  int year = 0, month = 0, day = 0;
  std::size_t i = 0;
  bool ended = false;
  while (i < text.size() && !ended) {
    std::size_t n = CharLenAt(text, i);
    char c = text[i];
    if (n == 1 && (IsAsciiDigit(c) || c == ' ')) {
      field += c;
      ++fieldChars;
      if (monthKnown) {
        std::string_view t = TrimBlanks(field);
        if (!t.empty() && !PartNumber(t, day)) return 0;  // a blank inside the number
      }
    } else {
      anySeparator = true;
      if (fieldChars > 4) return 0;
      int value = 0;
      if (!PartNumber(TrimBlanks(field), value)) return 0;  // an empty field between separators
      ++fieldsDone;
      if (fieldsDone == 1) {
        year = value;
      } else if (fieldsDone == 2) {
        month = value;
        monthKnown = true;
      } else {
        day = value;
        ended = true;
      }
      field.clear();
      fieldChars = 0;
    }
    i += n;
  }
  if (ended) {
    // Digits after the day would be dropped without a word: refuse them.
    for (; i < text.size(); ++i)
      if (IsAsciiDigit(text[i])) return 0;
  }
  if (!anySeparator && fieldChars == 8) {
    int v = 0;
    if (!PartNumber(field, v)) return 0;
    Split(v, year, month, day);
  }
  if (year <= 1800 || year > 9999) return 0;
  if (month < 1 || month > 12) return 0;
  if (day < 1 || day > DaysInMonth(year, month)) return 0;
  return Join(year, month, day);
}

int NengappiToHizuke(std::string_view text) {
  std::string s(text);
  if (FindChar(s, "年"_sj) != std::string::npos) {
    s = ReplaceChar(s, "年"_sj, "/");
    s = ReplaceChar(s, "月"_sj, "/");
    s = ReplaceChar(s, "日"_sj, "");
  }
  return ShortDateToHizuke(s);
}

int KakkoHizukeGet(std::string_view text) {
  std::size_t open = FindChar(text, "(");
  if (open == std::string_view::npos) return 0;
  return GeneralDateTextToHizuke(text.substr(0, open));
}

int JikanHenkan(std::string_view text) {
  if (text.empty()) return 0;
  int v = 0;
  if (!PartNumber(text, v)) return 0;
  if (v % 100 < 60 && v < 2400) return v;
  return 9999;
}

// --- View windows ----------------------------------------------------------------------

int WeekStartGet(int date, int weekday) {
  int dow = DayOfWeek(HizukeToDate(date));
  int back = ((dow - weekday) % 7 + 7) % 7;
  return HizukeIncDay(date, -back);
}

int HyojiKikanSet(int kind, int date, int startWeekday, int startMonth) {
  int start = 0, end = 0;
  switch (kind) {
    case 1:
      start = end = date;
      break;
    case 2:
      start = WeekStartGet(date, startWeekday);
      end = HizukeIncDay(start, 6);
      break;
    case 3:
      start = date / 100 * 100 + 1;
      end = HizukeIncMonthEnd(start, 1);
      break;
    case 4: {
      // A start month outside 1-12 gives no date, which the arithmetic refuses; one
      // far outside would not even fit the joined number.
      std::int64_t wide =
          static_cast<std::int64_t>(date / 10000) * 10000 + static_cast<std::int64_t>(startMonth) * 100 + 1;
      if (startMonth < 1 || startMonth > 12) RaiseInvalidDate(wide);
      start = static_cast<int>(wide);
      end = HizukeIncMonthEnd(start, 12);
      break;
    }
    default:
      break;
  }
  KikanEnd = end;
  return start;
}

}  // namespace kiri
