#include "app/foundation/DateHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

struct ParseCase {
  const char* text;  // ASCII entries only; Japanese ones are built with _sj below
  int expected;
};

// --- The entry-form parser ----------------------------------------------------------

TEST(HizukeInputChk, ReadsEveryFormOfTheEntryForms) {
  const ParseCase cases[] = {
      // month-day: a lone 0, a "/" and month and day (February has 28 days without a year)
      {"0/1/25", 125},
      {"0/12/31", 1231},
      {"0/2/28", 228},
      {"0/2/29", 0},
      {"0/13/1", 0},
      {"0/12/", 1200},
      {"0/5", 0},  // too short
      // western with slashes
      {"2024/1/5", 20240105},
      {"  2024/01/05 ", 20240105},
      {"2024/2/29", 20240229},
      {"2023/2/29", 0},
      {"2024/", 20240000},
      {"2024//", 20240000},
      {"1868/1/1", 18680101},
      {"1867/1/1", 0},
      {"24/1/5", 0},
      {"2024/13/1", 0},
      {"2024/1/32", 0},
      // eight digits
      {"20240115", 20240115},
      {"20240100", 20240100},
      {"20240000", 20240000},
      {"20240230", 0},
      {"2024011", 0},
      // era with slashes and compact
      {"H5/1/15", 19930115},
      {"h5/1/15", 19930115},
      {"H31/4/30", 20190430},
      {"S64/1/7", 19890107},
      {"S65/1/1", 0},
      {"M45/7/29", 19120729},
      {"M46/1/1", 0},
      {"T15/12/24", 19261224},
      {"T16/1/1", 0},
      {"H5/1/", 19930100},
      {"H5/1", 0},   // the era form needs the second "/"
      {"H5//1", 0},
      {"H/1/1", 0},  // no era year
      {"H0/1/1", 0},
      {"H5/2/29", 0},
      {"H4/2/29", 19920229},
      {"h050115", 19930115},
      {"S640107", 19890107},
      {"h05011", 0},
      {"h05a115", 0},
      // 令和 is accepted like the other eras; 平成 ends with its 31st year
      {"R1/5/1", 20190501},
      {"r060105", 20240105},
      {"R6/1/5", 20240105},
      {"H32/1/1", 0},
      // not dates at all
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"X5/1/1", 0},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(HizukeInputParse(c.text), c.expected) << '"' << c.text << '"';
}

// Entries where the typed text would lose a part or name a day that cannot exist:
// the part is kept or the entry refused.
TEST(HizukeInputChk, KeepsWhatWasTypedOrRefuses) {
  const ParseCase cases[] = {
      {"2024/12", 20241200},  // the month is kept
      {"2024/1", 20240100},
      {"2024/x", 0},          // a typed month that is no number
      {"2024//5", 0},         // a day without a month
      {"2024/00/05", 0},
      {"20240015", 0},
      {"20245/1/1", 0},       // the year is exactly four digits before the "/"
      {"2024/1/", 0},         // a western date needs its day after the second "/"
      {"2024/1/5/7", 0},
      {"0/12", 1200},         // the month is not read twice as the day
      {"05/12", 0},           // only a lone 0 marks a month-day
      {"0/1/x", 0},
      {"0/1/2/3", 0},
      {"H5/x/1", 0},
      {"H5/1/x", 0},
      {"H5/00/3", 0},
      {"h050015", 0},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(HizukeInputParse(c.text), c.expected) << '"' << c.text << '"';
}

TEST(HizukeInputChk, TellsTheUserAboutARefusedDate) {
  std::vector<std::string> shown;
  SetDateErrorNotice([&](const std::string& m) { shown.push_back(m); });
  EXPECT_EQ(HizukeInputChk(""), 0);
  EXPECT_EQ(HizukeInputChk("S65/1/1"), 0);
  EXPECT_EQ(HizukeInputChk("H5/1/15"), 19930115);
  SetDateErrorNotice(nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "日付入力エラー"_sj);
}

// --- The tolerant parsers -------------------------------------------------------------

TEST(HizukeHenkan, ReadsDialogEntries) {
  ScopedToday today(20250610);
  const ParseCase cases[] = {
      {"115", 20250115},
      {"0115", 20250115},
      {"1231", 20251231},
      {"0200", 20250200},  // a month without its day stays partial
      {"100", 0},
      {"1232", 0},
      {"0230", 0},         // no 30 February
      {"0229", 0},         // 2025 is a common year
      {"0532", 0},
      {"", 0},
      {"20240115", 20240115},
      {"12345", 0},
      {"123456", 0},
      {"1234567", 0},
      {"123456789", 0},
      {"2024/1/15", 20240115},
      {"2024-01-15", 20240115},
      {"1-1-2024", 0},     // the year comes first
      {"24/1/15", 0},      // a two-digit year
      {"2024/2/30", 0},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(HizukeHenkan(c.text), c.expected) << '"' << c.text << '"';
  {
    ScopedToday leap(20240301);
    EXPECT_EQ(HizukeHenkan("0229"), 20240229);
  }
  EXPECT_EQ(HizukeHenkan("平成5年1月15日"_sj), 19930115);
  EXPECT_EQ(HizukeHenkan("昭和64年1月7日"_sj), 19890107);
  EXPECT_EQ(HizukeHenkan("令和元年5月1日"_sj), 20190501);
  EXPECT_EQ(HizukeHenkan("令和6年1月5日"_sj), 20240105);
  EXPECT_EQ(HizukeHenkan("平成5年2月30日"_sj), 0);
  EXPECT_EQ(HizukeHenkan("2024年1月15日"_sj), 20240115);
}

TEST(SepDateToHizuke, SplitsAtAnySeparator) {
  EXPECT_EQ(SepDateToHizuke("2024/1/15"), 20240115);
  EXPECT_EQ(SepDateToHizuke("2024-01-15"), 20240115);
  EXPECT_EQ(SepDateToHizuke("2024.1.15"), 20240115);
  EXPECT_EQ(SepDateToHizuke("2024年1月15日"_sj), 20240115);
  EXPECT_EQ(SepDateToHizuke("2024年1月15日(月)"_sj), 20240115);  // the walk ends with the day
  EXPECT_EQ(SepDateToHizuke("2024/ 1/ 15"), 20240115);
  EXPECT_EQ(SepDateToHizuke("20240115"), 20240115);
  EXPECT_EQ(SepDateToHizuke("2024//15"), 0);    // an empty field
  EXPECT_EQ(SepDateToHizuke("20241/1/15"), 0);  // a field longer than four
  EXPECT_EQ(SepDateToHizuke("1800/1/1"), 0);
  EXPECT_EQ(SepDateToHizuke("1801/1/1"), 18010101);
  EXPECT_EQ(SepDateToHizuke("2024/1"), 0);
  EXPECT_EQ(SepDateToHizuke("2024/1/15/99"), 0);  // digits after the day are not dropped silently
  EXPECT_EQ(SepDateToHizuke(""), 0);
}

TEST(NengappiToHizuke, ReadsTheShownDateForms) {
  ScopedToday today(20250610);
  EXPECT_EQ(NengappiToHizuke("2024年 1月 5日"_sj), 20240105);
  EXPECT_EQ(NengappiToHizuke("2024/1/5"), 20240105);
  EXPECT_EQ(NengappiToHizuke(" 2024/01/05 "), 20240105);
  EXPECT_EQ(NengappiToHizuke("24/1/5"), 20240105);
  EXPECT_EQ(NengappiToHizuke("99/1/5"), 19990105);
  EXPECT_EQ(NengappiToHizuke("1/5"), 20250105);
  EXPECT_EQ(NengappiToHizuke(""), 0);
  EXPECT_EQ(NengappiToHizuke("2024/2/30"), 0);
  EXPECT_EQ(NengappiToHizuke("abc"), 0);
  EXPECT_EQ(KakkoHizukeGet("2024/1/5(金)"_sj), 20240105);
  EXPECT_EQ(KakkoHizukeGet("2024/1/5"), 0);  // no "("
  EXPECT_EQ(KakkoHizukeGet("x(金)"_sj), 0);
}

// Every parser checks each part's range before it joins year, month and day: a
// month or day out of range is refused, never carried into the next field, and
// no part is large enough to wrap the joined number.
TEST(DateParsers, RefuseOutOfRangePartsInsteadOfCarryingOrWrapping) {
  ScopedToday today(20240610);
  struct Case {
    const char* helper;
    int (*parse)(std::string_view);
    std::string text;
    int expected;
  };
  const Case cases[] = {
      // the entry-form parser: era years stop at each era's last year, 令和 at 9999
      {"HizukeInputChk", HizukeInputParse, "R300000/1/1", 0},
      {"HizukeInputChk", HizukeInputParse, "R999999999/1/1", 0},
      {"HizukeInputChk", HizukeInputParse, "R7981/12/31", 99991231},
      {"HizukeInputChk", HizukeInputParse, "R7982/1/1", 0},
      {"HizukeInputChk", HizukeInputParse, "2024/1/129", 0},
      // the shown date forms
      {"NengappiToHizuke", NengappiToHizuke, "2024/99999999/1", 0},
      {"NengappiToHizuke", NengappiToHizuke, "2024/1/99999999999", 0},
      {"NengappiToHizuke", NengappiToHizuke, "2024/1/129", 0},
      {"NengappiToHizuke", NengappiToHizuke, "2023/101/1", 0},
      {"NengappiToHizuke", NengappiToHizuke, "2024/0/105", 0},
      {"NengappiToHizuke", NengappiToHizuke, "2024年0月105日"_sj, 0},
      {"NengappiToHizuke", NengappiToHizuke, "2024/13/1", 0},
      {"NengappiToHizuke", NengappiToHizuke, "1/129", 0},        // a month-day of the current year
      {"NengappiToHizuke", NengappiToHizuke, "0001/1/1", 0},     // the year 1, not 2001
      {"NengappiToHizuke", NengappiToHizuke, "0024/1/5", 0},
      {"NengappiToHizuke", NengappiToHizuke, "1/1/1", 20010101},  // a short year stays short
      {"NengappiToHizuke", NengappiToHizuke, "2024/2/29", 20240229},
      {"NengappiToHizuke", NengappiToHizuke, "9999/12/31", 99991231},
      // the general conversion behind KakkoHizukeGet
      {"KakkoHizukeGet", KakkoHizukeGet, "2024-1-129(", 0},
      {"KakkoHizukeGet", KakkoHizukeGet, "2024/99999999/1(", 0},
      {"KakkoHizukeGet", KakkoHizukeGet, "2024/0/105(", 0},
      {"KakkoHizukeGet", KakkoHizukeGet, "2024-1-29(", 20240129},
      // era names in the tolerant parser
      {"HizukeHenkan", HizukeHenkan, "平成4年1月129日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "平成4年13月1日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "平成4年0月1日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "平成32年1月1日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "令和300000年1月1日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "令和7982年1月1日"_sj, 0},
      {"HizukeHenkan", HizukeHenkan, "令和7981年12月31日"_sj, 99991231},
      {"HizukeHenkan", HizukeHenkan, "平成4年2月29日"_sj, 19920229},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.parse(c.text), c.expected) << c.helper << " \"" << Cp932ToUtf8(c.text) << '"';
  EXPECT_EQ(HizukeYoubiStr("2024/99999999/1", 0), "");
  EXPECT_EQ(HizukeYoubiStr("2024/1/129", 1), "");
}

TEST(JikanHenkan, ReadsTypedTimes) {
  const ParseCase cases[] = {
      {"2359", 2359}, {"0", 0},      {"930", 930},  {"0930", 930}, {"2400", 9999},
      {"960", 9999},  {"12a", 0},    {"", 0},       {"-5", 0},     {"99999999999", 9999},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(JikanHenkan(c.text), c.expected) << '"' << c.text << '"';
}

// --- Text forms ------------------------------------------------------------------------

TEST(HizukeStr, FormatsEveryMode) {
  struct Case {
    int date;
    std::string mode;
    std::string expected;
  };
  const Case cases[] = {
      {20240105, "年月"_sj, "2024年 1月"_sj},
      {202401, "年月"_sj, "2024年 1月"_sj},
      {20241231, "年月"_sj, "2024年12月"_sj},
      {20240105, "/", "2024/1/5"},
      {20240105, "年月日"_sj, "2024年 1月 5日"_sj},
      {20240105, "月日"_sj, " 1月 5日"_sj},
      {1231, "月日"_sj, "12月31日"_sj},
      {20240105, "元号日付"_sj, "令和 6年 1月 5日"_sj},
      {20250105, "元号日付"_sj, "令和 7年 1月 5日"_sj},
      {20190501, "元号日付"_sj, "令和 1年 5月 1日"_sj},
      {20190430, "元号日付"_sj, "平成31年 4月30日"_sj},
      {19890107, "元号日付"_sj, "昭和64年 1月 7日"_sj},
      {19890108, "元号日付"_sj, "平成 1年 1月 8日"_sj},
      {19120729, "元号日付"_sj, "明治45年 7月29日"_sj},
      {19120730, "元号日付"_sj, "大正 1年 7月30日"_sj},
      {0, "年月日"_sj, ""},
      {20240105, "other", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HizukeStr(c.date, c.mode), c.expected) << c.date;
}

// Before 明治 there is no era: the era form shows the western year whole, as the
// era date with age does.
TEST(HizukeStr, ShowsTheWesternYearBeforeTheFirstEra) {
  const struct {
    int date;
    std::string expected;
  } cases[] = {
      {18671231, "1867年12月31日"_sj},
      {18000101, "1800年 1月 1日"_sj},
      {10000101, "1000年 1月 1日"_sj},
      {18680101, "明治 1年 1月 1日"_sj},
  };
  for (const auto& c : cases) EXPECT_EQ(HizukeStr(c.date, "元号日付"_sj), c.expected) << c.date;
  EXPECT_EQ(HizukeNenreiStr(18671231).substr(0, 14), "1867年12月31日"_sj);
}

TEST(HizukeStr, NeverShowsHeiseiAfterItsEnd) {
  for (int date : {20190501, 20200101, 20250105, 20301231}) {
    std::string era;
    int year = 0;
    ASSERT_TRUE(HizukeEra(date, era, year));
    EXPECT_EQ(era, "令和"_sj) << date;
    EXPECT_EQ(HizukeStr(date, "元号日付"_sj).substr(0, 4), "令和"_sj);
  }
  std::string era;
  int year = 0;
  EXPECT_FALSE(HizukeEra(18671231, era, year));
}

TEST(HizukeNenreiStr, ShowsBirthdaysWithAgeAndDays) {
  ScopedToday today(20240601);
  EXPECT_EQ(HizukeNenreiStr(19930105), "平成5年01月05日 (1993年 31才)"_sj);
  EXPECT_EQ(HizukeNenreiStr(19930602), "平成5年06月02日 (1993年 30才)"_sj);  // birthday tomorrow
  EXPECT_EQ(HizukeNenreiStr(19930601), "平成5年06月01日 (1993年 31才)"_sj);
  EXPECT_EQ(HizukeNenreiStr(20200101), "令和2年01月01日 (2020年 4才)"_sj);
  EXPECT_EQ(HizukeNenreiStr(19930600), "平成5年06月00日 (1993年 31才)"_sj);  // partial birthday
  EXPECT_EQ(HizukeNenreiStr(7), "");
  EXPECT_EQ(HizukeNenreiStr(0), "");
  EXPECT_EQ(HizukeNenreiStr(15), "15日"_sj);
  EXPECT_EQ(HizukeNenreiStr(1231), "12月31日"_sj);
  EXPECT_EQ(HizukeNenreiStr(32), "00月32日"_sj);
}

TEST(NenreiGet, CountsWholeYearsOnAFixedToday) {
  struct Case {
    int today, birth, age;
  };
  const Case cases[] = {
      {20240601, 19930105, 31}, {20240601, 19930601, 31}, {20240601, 19930602, 30},
      {20240601, 19930701, 30}, {20240228, 20000229, 23}, {20240229, 20000229, 24},
      {20250228, 20000229, 24}, {20250301, 20000229, 25},
  };
  for (const Case& c : cases) {
    ScopedToday today(c.today);
    EXPECT_EQ(NenreiGet(HizukeToDate(c.birth)), c.age) << c.birth << " on " << c.today;
  }
}

TEST(JikanStr, ShowsHoursAndMinutes) {
  EXPECT_EQ(JikanStr("930"), "9時30分"_sj);
  EXPECT_EQ(JikanStr("905"), "9時 5分"_sj);
  EXPECT_EQ(JikanStr("0"), "0時 0分"_sj);
  EXPECT_EQ(JikanStr("2359"), "23時59分"_sj);
  EXPECT_EQ(JikanStr("9:30"), "9時30分"_sj);
  EXPECT_EQ(JikanStr("2400"), "");
  EXPECT_EQ(JikanStr("960"), "");
  EXPECT_EQ(JikanStr("12345"), "");
  EXPECT_EQ(JikanStr("-5"), "");
  EXPECT_EQ(JikanStr(""), "");
}

TEST(HizukeYoubiStr, AddsTheWeekday) {
  EXPECT_EQ(HizukeYoubiStr("2024年 1月 5日"_sj, 0), "2024年 1月 5日 金曜"_sj);
  EXPECT_EQ(HizukeYoubiStr("2024/1/5", 1), "2024年 1月 5日"_sj);
  EXPECT_EQ(HizukeYoubiStr("2024/1/5", 2), " 1月 5日"_sj);
  EXPECT_EQ(HizukeYoubiStr("", 0), "");
  EXPECT_EQ(NthWeekStr(20240101), "1週目 "_sj);
  EXPECT_EQ(NthWeekStr(20240107), "1週目 "_sj);
  EXPECT_EQ(NthWeekStr(20240108), "2週目 "_sj);
  EXPECT_EQ(NthWeekStr(20240131), "5週目 "_sj);
}

// --- Calendar and arithmetic ---------------------------------------------------------

TEST(HizukeToDate, ConvertsOnlyFullDates) {
  EXPECT_EQ(HizukeToDate(0), 0.0);
  EXPECT_EQ(HizukeToDate(115), 0.0);
  EXPECT_EQ(HizukeToDate(18991230), 0.0);
  EXPECT_EQ(HizukeToDate(19000101), 2.0);
  EXPECT_EQ(DateToHizuke(HizukeToDate(20240229)), 20240229);
  EXPECT_EQ(DateToHizuke(45292.75), 20240101);  // the time of day is ignored
  EXPECT_THROW(HizukeToDate(20240230), EConvertError);
  EXPECT_THROW(HizukeToDate(20240100), EConvertError);
  EXPECT_EQ(HizukeYear(115), 0);
  EXPECT_EQ(HizukeYear(20240105), 2024);
  EXPECT_EQ(HizukeMonth(20240105), 1);
  EXPECT_THROW(HizukeYear(20241301), EConvertError);
  EXPECT_EQ(HizukeYoubi(20240107), "日"_sj);
  EXPECT_EQ(HizukeYoubi(20240113), "土"_sj);
  EXPECT_EQ(HizukeYoubi(1231), "");
  EXPECT_THROW(HizukeYoubi(20230229), EConvertError);
}

TEST(HizukeArithmetic, HandlesMonthEndsAndLeapDays) {
  struct Case {
    const char* what;
    int got, expected;
  };
  const Case cases[] = {
      {"IncMonth 31 Jan", HizukeIncMonth(20240131, 1), 20240229},
      {"IncMonth 31 Jan common", HizukeIncMonth(20230131, 1), 20230228},
      {"IncMonth 31 Mar back", HizukeIncMonth(20240331, -1), 20240229},
      {"IncMonth over year", HizukeIncMonth(20241130, 3), 20250228},
      {"IncMonth back over year", HizukeIncMonth(20240115, -13), 20221215},
      {"IncYear leap day", HizukeIncYear(20240229, 1), 20250228},
      {"IncYear leap to leap", HizukeIncYear(20240229, 4), 20280229},
      {"IncMonthEnd", HizukeIncMonthEnd(20240101, 1), 20240131},
      {"IncMonthEnd Feb", HizukeIncMonthEnd(20240201, 1), 20240229},
      {"IncYearEnd", HizukeIncYearEnd(20240401, 1), 20250331},
      {"IncDay over leap day", HizukeIncDay(20240228, 2), 20240301},
      {"IncDay back over year", HizukeIncDay(20240101, -1), 20231231},
      {"DiffDays", HizukeDiffDays(20240101, 20250101), 366},
      {"DiffDays back", HizukeDiffDays(20240301, 20240228), -2},
      {"MonthDays Feb leap", MonthDaysGet(HizukeToDate(20240210)), 29},
      {"MonthDays Feb", MonthDaysGet(HizukeToDate(21000210)), 28},
      {"MonthDays Feb 2000", MonthDaysGet(HizukeToDate(20000210)), 29},
      {"MonthDays Apr", MonthDaysGet(HizukeToDate(20240430)), 30},
      {"FirstYoubi Monday", HizukeFirstYoubi(20240115, 2), 20240101},
      {"FirstYoubi Sunday", HizukeFirstYoubi(20240115, 1), 20240107},
      {"FirstYoubi Saturday", HizukeFirstYoubi(20240201, 7), 20240203},
      {"IncDay no date", HizukeIncDay(0, 5), 0},
      {"IncMonth no date", HizukeIncMonth(0, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_THROW(HizukeIncDay(20240230, 1), EConvertError);
  EXPECT_THROW(HizukeIncMonth(1231, 1), EConvertError);  // a month-day is no date
}

// Results beyond the calendar's years 1-9999 are refused (arithmetic) or give no
// date (DateToHizuke), never a wrapped or negative number.
TEST(HizukeArithmetic, RefusesResultsBeyondTheCalendar) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int expected;
  } calendar[] = {
      {2958465.0, 99991231},  // 9999-12-31
      {2958465.9, 99991231},
      {-693593.0, 10101},     // 0001-01-01
      {2958466.0, 0},
      {-693594.0, 0},
      {400000000.0, 0},
      {-400000000.0, 0},
      {1e300, 0},
      {-1e300, 0},
      {nan, 0},
      {inf, 0},
      {-inf, 0},
  };
  for (const auto& c : calendar) EXPECT_EQ(DateToHizuke(c.value), c.expected) << c.value;

  const struct {
    const char* what;
    std::function<int()> run;
    int expected;  // 0: refused with EConvertError
  } arithmetic[] = {
      {"IncDay 100000000", [] { return HizukeIncDay(20240101, 100000000); }, 0},
      {"IncDay -100000000", [] { return HizukeIncDay(20240101, -100000000); }, 0},
      {"IncDay largest", [] { return HizukeIncDay(20240101, std::numeric_limits<int>::max()); }, 0},
      {"IncDay past 9999", [] { return HizukeIncDay(99991231, 1); }, 0},
      {"IncDay to 9999-12-31", [] { return HizukeIncDay(99991230, 1); }, 99991231},
      {"IncMonth largest", [] { return HizukeIncMonth(20240131, std::numeric_limits<int>::max()); }, 0},
      {"IncMonth smallest", [] { return HizukeIncMonth(20240131, std::numeric_limits<int>::min()); }, 0},
      {"IncMonth to 9999-12", [] { return HizukeIncMonth(20240131, 95711); }, 99991231},
      {"IncYear 200000000", [] { return HizukeIncYear(20240101, 200000000); }, 0},
      {"IncYear to 9999", [] { return HizukeIncYear(20240229, 7975); }, 99990228},
      {"IncYearEnd largest", [] { return HizukeIncYearEnd(20240101, std::numeric_limits<int>::max()); }, 0},
      {"KikanSet start month", [] { return HyojiKikanSet(4, 20240101, 2, 300000000); }, 0},
  };
  for (const auto& c : arithmetic) {
    if (c.expected == 0) {
      EXPECT_THROW(c.run(), EConvertError) << c.what;
    } else {
      EXPECT_EQ(c.run(), c.expected) << c.what;
    }
  }
}

// --- View windows ---------------------------------------------------------------------

TEST(HyojiKikanSet, GivesTheWindowOfEachView) {
  struct Case {
    int kind, date, weekday, month, start, end;
  };
  const Case cases[] = {
      {1, 20240107, 2, 4, 20240107, 20240107},
      {2, 20240107, 2, 4, 20240101, 20240107},  // Monday weeks: Sunday is the last day
      {2, 20240108, 2, 4, 20240108, 20240114},  // a Monday starts its own week
      {2, 20240107, 1, 4, 20240107, 20240113},  // Sunday weeks
      {2, 20240102, 7, 4, 20231230, 20240105},  // Saturday weeks across the year's end
      {2, 20240229, 2, 4, 20240226, 20240303},
      {3, 20240215, 2, 4, 20240201, 20240229},
      {3, 20231231, 2, 4, 20231201, 20231231},
      {4, 20240215, 2, 4, 20240401, 20250331},  // the year starts in April of the date's year
      {4, 20240815, 2, 4, 20240401, 20250331},
      {4, 20240815, 2, 1, 20240101, 20241231},
      {0, 20240815, 2, 1, 0, 0},
      {5, 20240815, 2, 1, 0, 0},
  };
  for (const Case& c : cases) {
    KikanEnd = -1;
    EXPECT_EQ(HyojiKikanSet(c.kind, c.date, c.weekday, c.month), c.start) << c.kind << " " << c.date;
    EXPECT_EQ(KikanEnd, c.end) << c.kind << " " << c.date;
  }
  EXPECT_EQ(WeekStartGet(20240107, 2), 20240101);
  EXPECT_EQ(WeekStartGet(20240107, 1), 20240107);
}

}  // namespace
}  // namespace kiri
