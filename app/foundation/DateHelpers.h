#pragma once
// Integer dates, times of day and Japanese eras.
//
// Forms kept in the tables and passed between windows:
//   date       yyyymmdd (20240115); 0 means no date. A date typed without its month
//              or day keeps 00 there (20240100, 20240000): a partial date.
//   month-day  mmdd without a year (115 is 15 January).
//   time       hhmm (930 is 9:30); 9999 marks a typed time that is not a time.
//   calendar   a floating count of days since 30 December 1899 (the platform's
//              date value); weekdays are numbered Sunday 1 to Saturday 7.
//
// Eras: 明治 M (from 1868-01-01), 大正 T (1912-07-30), 昭和 S (1926-12-25),
// 平成 H (1989-01-08), 令和 R (2019-05-01). Formatting takes the era in force on the
// date, so no date is shown as 平成31 or later. Typed era dates accept the letters
// in either case with the era years M 1-45, T 1-15, S 1-64, H 1-31, R 1-7981 (the
// current era, as long as the western year has four digits); only whole era years
// are checked, not the day an era began or ended. Dates before 1868 have no era:
// the era forms show their western year.
//
// Functions that read a date through the calendar (HizukeToDate, HizukeYear,
// HizukeMonth, HizukeYoubi and the arithmetic) raise EConvertError for an 8-digit
// value that is no calendar date (20240230, also a partial date), and the arithmetic
// for a result beyond the years 1-9999. The parsers never raise: they give 0 for what
// they refuse, also a month outside 1-12 or a day its month does not have (a part is
// never carried into the next one).

#include <functional>
#include <string>
#include <string_view>

namespace kiri {

// The end date of the view window computed last by HyojiKikanSet, and the start
// that the view windows keep beside it.
extern int KikanStart;
extern int KikanEnd;

// --- Today ----------------------------------------------------------------------

// Today as yyyymmdd (local time), or the date a ScopedToday put in its place.
int TodayHizuke();

// Fixes today's date for its lifetime (ages, the current year of short entries).
class ScopedToday {
 public:
  explicit ScopedToday(int yyyymmdd);
  ~ScopedToday();
  ScopedToday(const ScopedToday&) = delete;
  ScopedToday& operator=(const ScopedToday&) = delete;

 private:
  int previous_;
};

// --- Calendar -------------------------------------------------------------------

// True when the value is a full calendar date yyyymmdd (no 00 parts).
bool IsCalendarHizuke(int date);
// Days of the month (28 to 31); 0 for a month outside 1-12.
int DaysInMonth(int year, int month);

// Calendar value of a date; 0 (the zero calendar value) unless the value has 8
// digits; EConvertError for 8 digits that are no calendar date.
double HizukeToDate(int date);
// yyyymmdd of the calendar value; 0 outside the years 1-9999 and for a value that is
// no number.
int DateToHizuke(double date);
int HizukeYear(int date);   // 0 unless 8 digits
int HizukeMonth(int date);  // 0 unless 8 digits
// The one-character weekday name 日 月 火 水 木 金 土; "" unless 8 digits.
std::string HizukeYoubi(int date);
// Weekday 1 (Sunday) to 7 (Saturday) of a calendar date.
int DayOfWeek(double date);
int MonthDaysGet(double date);
// Age in whole years on today's date.
int NenreiGet(double birth);

// Arithmetic on dates. 0 (no date) gives 0; any other value that is not a full
// date, and a result beyond the year 9999 or before the year 1, raises EConvertError.
int HizukeDiffDays(int from, int to);         // days from `from` to `to`; both must be full dates
int HizukeIncDay(int date, int days);
int HizukeIncMonth(int date, int months);     // a day beyond the target month's end becomes its last day
int HizukeIncYear(int date, int years);       // 29 February becomes 28 February in a common year
int HizukeIncMonthEnd(int date, int months);  // n months later, one day earlier
int HizukeIncYearEnd(int date, int years);    // n years later, one day earlier
// The first day of the date's month that falls on the weekday (1-7).
int HizukeFirstYoubi(int date, int weekday);

// --- Eras -----------------------------------------------------------------------

// The era in force on the date (a partial date counts from the 1st of its month or
// year): its name (明治 … 令和) and the year within it. False before 1868.
bool HizukeEra(int date, std::string& eraName, int& eraYear);

// --- Text forms -----------------------------------------------------------------

// Modes "年月" (2024年 1月; also for yyyymm), "/" (2024/1/5), "年月日"
// (2024年 1月 5日), "月日" ( 1月 5日), "元号日付" (令和 6年 1月 5日); numbers marked
// so in the form are padded with a blank to two places. 0 and any other mode give "".
std::string HizukeStr(int date, std::string_view mode);
// 8 digits: era date with western year and age (平成5年01月05日 (1993年 31才));
// one digit: ""; else 32 and above a month-day (12月31日), below a day (15日).
std::string HizukeNenreiStr(int value);
// A time text as 9時30分 / 9時 5分; "" for an empty text or one that is not a time.
std::string JikanStr(std::string_view timeText);
// The ordinal of the date's weekday within its month: "2週目 ".
std::string NthWeekStr(int date);
// A date text read by NengappiToHizuke, shown by mode: 0 年月日 with the weekday
// ("2024年 1月 5日 金曜"), 1 年月日 alone, any other 月日; "" when it does not read.
std::string HizukeYoubiStr(std::string_view dateText, int mode);

// --- Parsers --------------------------------------------------------------------

// The strict parser of the entry forms: the date, month-day or partial date typed,
// or 0 after telling the user "日付入力エラー" through the date error notice.
int HizukeInputChk(std::string_view text);
// HizukeInputChk without the notice.
int HizukeInputParse(std::string_view text);
// Where HizukeInputChk tells the user about a refused date: the window layer puts a
// message box (empty caption, OK) here. Nothing is shown until one is installed.
using DateErrorNotice = std::function<void(const std::string& message)>;
void SetDateErrorNotice(DateErrorNotice notice);

// The tolerant parser of dialogs and lists; 0 for what it cannot read.
int HizukeHenkan(std::string_view text);
// Year, month and day separated by any characters other than digits and blanks,
// or 8 digits; 0 unless a date after 1800.
int SepDateToHizuke(std::string_view text);
// "2024年 1月 5日" or "2024/1/5" (a year typed with one or two digits is taken as
// 1950-2049, a text of month and day in the current year); 0 when it does not read.
int NengappiToHizuke(std::string_view text);
// The date before the first "(" ("2024/1/5(金)"); 0 without "(" or a date.
int KakkoHizukeGet(std::string_view text);
// A typed time: 0 for an empty text or one that is not all digits; the hhmm value,
// or 9999 when it is no time of day.
int JikanHenkan(std::string_view text);

// --- View windows ---------------------------------------------------------------

// Start of the view window of the kind (1 day, 2 week from startWeekday, 3 month,
// 4 year from the first of startMonth in the date's year); sets KikanEnd to its
// last day. Any other kind gives 0 for both.
int HyojiKikanSet(int kind, int date, int startWeekday, int startMonth);
// The latest day on or before the date that falls on the weekday (1-7).
int WeekStartGet(int date, int weekday);

}  // namespace kiri
