/*
 * Checks the conversions between engine text and dates, times, timestamps, booleans, floats and
 * currency, along with the validity tests and rounding functions that belong to them. Some tests
 * compare against fixed tables that pin the exact text, value or error message; others send
 * generated values through writer and reader and compare the results. The Day and Time helpers
 * build the expected values, and MessageOf turns a thrown EConvertError into a string that can be
 * compared. The random generators have fixed seeds, so a failure repeats on the next run. The
 * locale's decimal separator is state shared between tests, so those that change it do so through
 * DecimalSeparatorScope, which puts the old one back.
 */
#include "db/support/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"

namespace kiri {
namespace {

// An impossible date records a test failure but does not stop the caller, which then goes on with
// whatever n holds, 0 unless the encoder wrote to it.
std::int32_t Day(int y, int m, int d) {
  std::int32_t n = 0;
  EXPECT_TRUE(TryEncodeDayNumber(y, m, d, n)) << y << "-" << m << "-" << d;
  return n;
}

// A time of day is the fraction of a day: the parts are summed as whole milliseconds and divided
// once by the 86400000 in a day, so Time(12, 0, 0, 0) is 0.5. The integer sum stays far below the
// 32-bit limit for real times.
TDateTime Time(int h, int m, int s, int ms) { return (((h * 60 + m) * 60 + s) * 1000 + ms) / 86400000.0; }

// Sets the user's decimal separator for one test.
class DecimalSeparatorScope {
 public:
  // The old separator is read in the initializer list, before the body replaces it; the other
  // order would save the new one.
  explicit DecimalSeparatorScope(char separator) : saved_(LocaleDecimalSeparator()) {
    SetLocaleDecimalSeparator(separator);
  }
  // Runs when the scope ends, also when a failed ASSERT returns early from the test, so later
  // tests see the separator they expect.
  ~DecimalSeparatorScope() { SetLocaleDecimalSeparator(saved_); }

 private:
  char saved_;
};

// Only EConvertError is turned into text. Another exception type passes through and fails the
// test, and a call that returns normally gives "no error", which tables use as the expected result
// for valid input.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "no error";
}

TEST(ValueText, DayNumbersFollowTheCalendar) {
  EXPECT_EQ(Day(1, 1, 1), 1);
  EXPECT_EQ(Day(1899, 12, 30), kDateDelta);
  EXPECT_EQ(Day(9999, 12, 31), kMaxDayNumber);
  // 2004 has a 29 February, so 1 March is two days after the 28th. 1900 is a century year not
  // divisible by 400 and has none, giving 1; 2000 is divisible by 400 and gives 2 again.
  EXPECT_EQ(Day(2004, 3, 1) - Day(2004, 2, 28), 2);
  EXPECT_EQ(Day(1900, 3, 1) - Day(1900, 2, 28), 1);
  EXPECT_EQ(Day(2000, 3, 1) - Day(2000, 2, 28), 2);
  // Each day decodes to the date after the one before it, and back: over the
  // century and leap-year turns, and a sample of the whole range.
  const auto checkRun = [](std::int32_t first, std::int32_t last) {
    int py, pm, pd;
    // Day 0 has no date, so decoding the predecessor may fail only when the run starts at day 1. A
    // failed ASSERT in this lambda leaves the lambda alone; the runs after it still execute.
    ASSERT_TRUE(TryDecodeDayNumber(first - 1, py, pm, pd) || first == 1);
    // Stands in for the missing predecessor: with pd at 0, the first date 0001-01-01 satisfies the
    // pd + 1 rule below.
    if (first == 1) py = 1, pm = 1, pd = 0;
    for (std::int32_t n = first; n <= last; ++n) {
      int y, m, d;
      ASSERT_TRUE(TryDecodeDayNumber(n, y, m, d));
      // Three steps are allowed: the next day in the same month, the first of the next month after
      // day 28 or later, and 1 January after 31 December. The month rule serves every month
      // length; the differences above pin February itself for 1900, 2000 and 2004.
      const bool next = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1 && pd >= 28) ||
                        (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
      ASSERT_TRUE(next) << n << ": " << y << "-" << m << "-" << d;
      std::int32_t back;
      ASSERT_TRUE(TryEncodeDayNumber(y, m, d, back));
      ASSERT_EQ(back, n);
      py = y, pm = m, pd = d;
    }
  };
  // 1500 days cover years 1 to 4, including the first leap year. The runs that follow cross 1600
  // and 2000, which are leap years, and 1900, which is not, and the last one ends on the highest
  // day number.
  checkRun(1, 1500);
  checkRun(Day(1599, 12, 1), Day(1601, 3, 31));
  checkRun(Day(1899, 1, 1), Day(1901, 3, 31));
  checkRun(Day(1999, 12, 1), Day(2004, 12, 31));
  checkRun(kMaxDayNumber - 800, kMaxDayNumber);
  // 997 is prime and does not divide the 1461-day or 146097-day calendar cycles, so the samples
  // fall on shifting positions within them instead of repeating the same dates.
  for (std::int32_t n = 1; n <= kMaxDayNumber; n += 997) {
    int y, m, d;
    std::int32_t back;
    ASSERT_TRUE(TryDecodeDayNumber(n, y, m, d));
    ASSERT_TRUE(TryEncodeDayNumber(y, m, d, back));
    ASSERT_EQ(back, n);
  }
  int y, m, d;
  EXPECT_FALSE(TryDecodeDayNumber(0, y, m, d));
  EXPECT_FALSE(TryDecodeDayNumber(kMaxDayNumber + 1, y, m, d));
}

TEST(ValueText, WritesTheEngineForms) {
  // Year 5 shows that the writer pads the year to four digits.
  const TDateTime date = MakeDateTime(Day(5, 3, 7), 0);
  EXPECT_EQ(DateToEngineText(date), "0005-03-07");
  // Seconds are left out when they are 0, and the milliseconds go with them: 09:05:00.250 is
  // written as "09:05". Milliseconds are a plain count, not a decimal fraction, so 40 ms is ".40"
  // and not ".040". In the 12-hour form hour 0 becomes 12 AM and hour 12 stays 12 PM.
  const struct {
    TDateTime time;
    const char* h24;
    const char* h12;
  } times[] = {
      {Time(9, 5, 0, 0), "09:05", "09:05 AM"},          {Time(9, 5, 7, 0), "09:05:07", "09:05:07 AM"},
      {Time(9, 5, 7, 40), "09:05:07.40", "09:05:07.40 AM"}, {Time(9, 5, 0, 250), "09:05", "09:05 AM"},
      {Time(0, 15, 0, 0), "00:15", "12:15 AM"},         {Time(12, 15, 0, 0), "12:15", "12:15 PM"},
      {Time(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
  };
  for (const auto& t : times) {
    EXPECT_EQ(TimeToEngineText(1, t.time), t.h24);
    EXPECT_EQ(TimeToEngineText(0, t.time), t.h12);
    EXPECT_EQ(TimeToEngineText(2, t.time), t.h12);  // only 1 selects the 24-hour form
  }
  // 36000000 ms is 10 hours of 3600000 ms each.
  EXPECT_EQ(TimestampToEngineText(1, MakeDateTime(Day(2004, 2, 29), 36000000)), "2004-02-29 10:00");
  EXPECT_EQ(BooleanToEngineText(true), "True");
  EXPECT_EQ(BooleanToEngineText(false), "False");
  // Writers refuse what has no text form.
  EXPECT_THROW(DateToEngineText(MakeDateTime(0, 0)), EConvertError);
  EXPECT_THROW(DateToEngineText(std::nan("")), EConvertError);
}

TEST(ValueText, FloatForm) {
  // The rows bracket the change between plain and exponent notation: 123456789012345 and 0.00001
  // stay plain, while 1E15 and 1E-6 do not. Negative zero loses its sign, and the number of digits
  // grows only as needed, 16 for 1/3 and 17 for 0.1 + 0.2.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {100, "100"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},  // 15 digits would read back as another double
      {2.0 / 3, "0.6666666666666666"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {1234567890123456789.0, "1.2345678901234568E18"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {-1.5e-300, "-1.5E-300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},  // 15 digits would overflow
      {-std::numeric_limits<double>::max(), "-1.7976931348623157E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToEngineText(c.value), c.text) << c.value;
}

TEST(ValueText, EveryFormSurvivesWriteThenRead) {
  std::mt19937_64 rng(77);
  for (int i = 0; i < 3000; ++i) {
    // Dates over the whole range.
    const auto day = static_cast<std::int32_t>(1 + rng() % kMaxDayNumber);
    const std::string dateText = DateToEngineText(MakeDateTime(day, 0));
    std::int32_t parsedDay, parsedMs;
    ASSERT_TRUE(TryParseEngineDate(dateText, parsedDay)) << dateText;
    ASSERT_EQ(parsedDay, day) << dateText;
    // Times, both modes; seconds and milliseconds are often 0.
    std::int32_t ms = static_cast<std::int32_t>(rng() % 86400000);
    // A third of the rounds keep whole minutes, a third whole seconds, and the rest keep their
    // milliseconds, so the short, middle and long text forms all occur.
    if (i % 3 == 0) ms -= ms % 60000;
    if (i % 3 == 1) ms -= ms % 1000;
    // The writer drops milliseconds when the seconds are 0, so such a value could not come back.
    // 32700250 is 09:05:00.250; its remainder of 250 is below 1000, and it becomes 32700000.
    if (ms % 60000 < 1000) ms -= ms % 1000;  // no seconds shown: no milliseconds either
    for (int mode : {0, 1}) {
      const std::string timeText = TimeToEngineText(mode, MakeDateTime(kDateDelta, ms));
      ASSERT_TRUE(TryParseEngineTime(timeText, parsedMs)) << timeText;
      ASSERT_EQ(parsedMs, ms) << timeText;
      // Goes through TDateTime as well, where the time is a binary fraction of a day; a rounding
      // slip of one millisecond would change the text.
      ASSERT_EQ(TimeToEngineText(mode, EngineTextToTime(timeText)), timeText);
    }
    // Timestamps, before and after 1899-12-30.
    const std::string stampText = TimestampToEngineText(1, MakeDateTime(day, ms));
    ASSERT_TRUE(TryParseEngineTimestamp(stampText, parsedDay, parsedMs)) << stampText;
    ASSERT_EQ(parsedDay, day) << stampText;
    ASSERT_EQ(parsedMs, ms) << stampText;
    ASSERT_EQ(TimestampToEngineText(1, EngineTextToTimestamp(stampText)), stampText);
    // Floats over every bit pattern: the text reads back to a value that writes the same text.
    double f;
    // Random bits also produce NaN, which does not equal itself, so the round trip is compared as
    // text and not as numbers.
    const std::uint64_t bits = rng();
    std::memcpy(&f, &bits, sizeof f);
    const std::string floatText = FloatToEngineText(f);
    const Extended back = EngineTextToFloat(floatText);
    ASSERT_EQ(FloatToEngineText(back), floatText);
    if (std::isfinite(f) && f != 0) {
      // The tolerance is relative to f. For the tiniest subnormals the product rounds to 0, and
      // the comparison then demands an exact match.
      ASSERT_LE(std::fabs(static_cast<double>(back) - f), std::fabs(f) * 1e-14) << floatText;
    }
    // Currency.
    const auto c = static_cast<Currency>(rng());
    ASSERT_EQ(EngineTextToCurrency(CurrencyToText(c, '.')), c);
  }
  EXPECT_TRUE(EngineTextToBoolean(BooleanToEngineText(true)));
  EXPECT_FALSE(EngineTextToBoolean(BooleanToEngineText(false)));
  // A timestamp before 1899-12-30 keeps its day and time.
  const TDateTime old = EngineTextToTimestamp("1800-01-01 06:00");
  EXPECT_EQ(TimestampToEngineText(1, old), "1800-01-01 06:00");
  EXPECT_EQ(DateToEngineText(old), "1800-01-01");
}

// The text form of every finite double reads back to that very double, so that a
// value written as text (CAST, constants, restructured fields) and read again is
// unchanged: 15 significant digits where they suffice, else 16 or 17.
TEST(ValueText, FloatTextReadsBackToTheSameDouble) {
  constexpr double kMax = std::numeric_limits<double>::max();
  // For a floating type, min() is the smallest positive normal value, not the most negative one;
  // the latter is -kMax.
  constexpr double kMin = std::numeric_limits<double>::min();
  constexpr double kTiny = std::numeric_limits<double>::denorm_min();
  // Chosen around the places where digits or notation change: both ends of the range, the step
  // from normal to subnormal, the neighbours of 1e15 and 1e-5 where the exponent form begins, and
  // fractions that need more than 15 digits.
  std::vector<double> values = {
      kMax, -kMax, std::nextafter(kMax, 0.0), kMin, -kMin, std::nextafter(kMin, 0.0), kTiny, -kTiny, 3 * kTiny,
      std::numeric_limits<double>::epsilon(), 1.0 / 3, 2.0 / 3, 0.1 + 0.2, 1e15, std::nextafter(1e15, 0.0),
      std::nextafter(1e15, 2e15), 1e-5, std::nextafter(1e-5, 0.0), 9007199254740993.0, 9007199254740995.0,
      123456789012345.67, 0.1, -0.1, 1e22, 1e23, 5e-324, 2.2250738585072011e-308,
  };
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 20000; ++i) {
    double f;
    const std::uint64_t bits = rng();
    std::memcpy(&f, &bits, sizeof f);
    // NaN would fail the equality check below even if its text were right, so only finite patterns
    // are kept.
    if (std::isfinite(f)) values.push_back(f);
    // and decimal-looking values of every size
    const double unit = std::ldexp(static_cast<double>(rng() >> 11), -53);
    // Exponents run from -20 to 19. The remainder is cast to int before the subtraction, since an
    // unsigned 0 - 20 would wrap around to a huge number.
    values.push_back(unit * std::pow(10.0, static_cast<int>(rng() % 40) - 20));
  }
  for (double v : values) {
    const std::string text = FloatToEngineText(v);
    Extended back = 0;
    ASSERT_TRUE(TryTextToFloat(text, '.', back)) << text;
    // Extended may be wider than double, so the result is narrowed first; the promise is about the
    // double that was written.
    ASSERT_EQ(static_cast<double>(back), v) << text;
    ASSERT_EQ(static_cast<double>(EngineTextToFloat(text)), v) << text;
    ASSERT_TRUE(IsValidFloatText(text)) << text;
  }
}

// Hours are checked before a PM adds its twelve, and a time's parts are plain
// digits: neither a huge hour nor a signed one becomes a time of day.
TEST(ValueText, TimePartsAreUnsignedAndInRange) {
  // The ms column matters only in rows with ok set. "0:30 PM" is read as 12:30, which is 12.5 *
  // 3600000 = 45000000.
  const struct {
    const char* text;
    bool ok;
    std::int32_t ms;
  } cases[] = {
      {"11:00 PM", true, 82800000},
      {"12:00 PM", true, 43200000},
      {"0:30 PM", true, 45000000},
      {"12:00 AM", true, 0},
      {"13:00 AM", true, 46800000},  // AM adds nothing
      {"13:00 PM", false, 0},
      {"2147483647:00 PM", false, 0},
      {"2147483636:00 PM", false, 0},  // the twelve would carry it past 32 bits
      {"2147483647:00", false, 0},
      {"-5:00 PM", false, 0},
      {"+5:00 PM", false, 0},
      {"-0:30", false, 0},
      {"+7:00", false, 0},
      {"10:-0", false, 0},
      {"10:+5", false, 0},
      {"10:00:+5", false, 0},
      {"10:00:01.-0", false, 0},
      {"10:00:01.+1", false, 0},
  };
  for (const auto& c : cases) {
    // -1 is not a time of day, so a parser that reports success without storing a result is
    // caught.
    std::int32_t ms = -1;
    EXPECT_EQ(TryParseEngineTime(c.text, ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
    EXPECT_EQ(IsValidTimeText(c.text), c.ok) << c.text;
    // The date in front is valid, so the verdict on the timestamp depends on the time part alone
    // and must match the one for the time.
    EXPECT_EQ(IsValidTimestampText(std::string("2004-02-29 ") + c.text), c.ok) << c.text;
    EXPECT_EQ(MessageOf([&] { EngineTextToTime(c.text); }),
              c.ok ? std::string("no error") : "'" + std::string(c.text) + "' is not a valid time");
  }
}

// "." is the decimal point of every engine text whatever the user's separator: a
// number text means the same on every machine, and what validates also converts.
TEST(ValueText, NumberTextsReadTheSameUnderEverySeparator) {
  // The values are exact in binary and whole in ten-thousandths, which allows plain equality:
  // -0.25 becomes -2500 as currency and 1.5e1 becomes 150000.
  const struct {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"1.5", true, 1.5}, {"-0.25", true, -0.25}, {"1.5e1", true, 15}, {"7", true, 7},
      {"1,5", false, 0},  {"-0,25", false, 0},    {"1,5e1", false, 0},
  };
  for (char separator : {'.', ','}) {
    // Built anew in each pass, so the original separator is back before the next one is set.
    DecimalSeparatorScope scope(separator);
    for (const auto& c : cases) {
      const std::string where = std::string(c.text) + " with '" + separator + "'";
      EXPECT_EQ(IsValidFloatText(c.text), c.ok) << where;
      EXPECT_EQ(IsValidBcdText(c.text), c.ok) << where;
      if (c.ok) {
        EXPECT_EQ(EngineTextToFloat(c.text), static_cast<Extended>(c.value)) << where;
        EXPECT_EQ(EngineTextToCurrency(c.text), static_cast<Currency>(c.value * 10000)) << where;
      } else {
        EXPECT_THROW(EngineTextToFloat(c.text), EConvertError) << where;
        EXPECT_THROW(EngineTextToCurrency(c.text), EConvertError) << where;
      }
    }
    EXPECT_EQ(FloatToEngineText(-0.25), "-0.25");
  }
}

TEST(ValueText, ParsersReadTheForms) {
  EXPECT_EQ(EngineTextToDate("2004-02-29"), MakeDateTime(Day(2004, 2, 29), 0));
  // The reader needs no leading zeros, and a short year is taken literally: this is year 5, not
  // 2005.
  EXPECT_EQ(EngineTextToDate("5-3-7"), MakeDateTime(Day(5, 3, 7), 0));
  const TDateTime sevenPm = Time(19, 5, 0, 0);
  EXPECT_EQ(EngineTextToTime("7:05 PM"), sevenPm);
  EXPECT_EQ(EngineTextToTime("7:05pm"), sevenPm);
  EXPECT_EQ(EngineTextToTime("19:05"), sevenPm);
  EXPECT_EQ(EngineTextToTime(" 19:05\t"), sevenPm);
  EXPECT_EQ(EngineTextToTime("12:00 AM"), 0.0);
  EXPECT_EQ(EngineTextToTime("12:30 PM"), Time(12, 30, 0, 0));
  // The AM or PM marker may also come first, and ".4" means 4 ms, not 400.
  EXPECT_EQ(EngineTextToTime("am 1:02:03.4"), Time(1, 2, 3, 4));
  EXPECT_EQ(EngineTextToTimestamp("2004-02-29 10:00"), MakeDateTime(Day(2004, 2, 29), 36000000));
  // 19:05 is 19 * 3600000 + 5 * 60000 = 68700000 ms.
  EXPECT_EQ(EngineTextToTimestamp("2004-02-29 7:05 PM"), MakeDateTime(Day(2004, 2, 29), 68700000));
  // Either half of a timestamp may be absent: a time alone gives a bare fraction of a day, and a
  // date alone means midnight.
  EXPECT_EQ(EngineTextToTimestamp("10:00"), Time(10, 0, 0, 0));
  EXPECT_EQ(EngineTextToTimestamp("2004-02-29"), MakeDateTime(Day(2004, 2, 29), 0));
  for (const char* t : {"true", "True", "TRUE"}) EXPECT_TRUE(EngineTextToBoolean(t));
  EXPECT_FALSE(EngineTextToBoolean("fAlSe"));
  EXPECT_EQ(EngineTextToFloat(" -1.5e3 "), -1500.0L);
  EXPECT_EQ(EngineTextToFloat("inf"), std::numeric_limits<Extended>::infinity());
  // Digits beyond the fourth decimal are rounded: 1.23456 is 12345.6 units and becomes 12346. A
  // half goes away from zero, so -1.23455, which is -12345.5 units, becomes -12346.
  EXPECT_EQ(EngineTextToCurrency("1.23456"), 12346);
  EXPECT_EQ(EngineTextToCurrency("-1.23455"), -12346);
  EXPECT_EQ(EngineTextToCurrency("1e3"), 10000000);
  // The limits of the 64-bit range have 19 significant digits, more than a double can carry, so
  // the conversion must not lose precision on the way.
  EXPECT_EQ(EngineTextToCurrency("922337203685477.5807"), std::numeric_limits<Currency>::max());
  EXPECT_EQ(EngineTextToCurrency("-922337203685477.5808"), std::numeric_limits<Currency>::min());
}

TEST(ValueText, RejectsWithTheConversionMessages) {
  // Each lambda drops the parser's result so that functions with different return types fit one
  // table. The message quotes the whole input: a timestamp with a bad time part is reported as a
  // bad date and time, and currency shares the floating point message. Boolean text is not
  // trimmed, unlike times and floats. 1e400 is beyond the largest double, about 1.8E308, and is
  // refused instead of becoming infinity.
  const struct {
    std::function<void(const char*)> parse;
    const char* text;
    const char* message;
  } cases[] = {
      {[](const char* t) { EngineTextToDate(t); }, "2004-2-30", "'2004-2-30' is not a valid date"},
      {[](const char* t) { EngineTextToDate(t); }, "2004", "'2004' is not a valid date"},
      {[](const char* t) { EngineTextToDate(t); }, "2004-02", "'2004-02' is not a valid date"},
      {[](const char* t) { EngineTextToDate(t); }, "2004-x-01", "'2004-x-01' is not a valid date"},
      {[](const char* t) { EngineTextToDate(t); }, "10000-01-01", "'10000-01-01' is not a valid date"},
      {[](const char* t) { EngineTextToTime(t); }, "10", "'10' is not a valid time"},
      {[](const char* t) { EngineTextToTime(t); }, "24:00", "'24:00' is not a valid time"},
      {[](const char* t) { EngineTextToTime(t); }, "10:60", "'10:60' is not a valid time"},
      {[](const char* t) { EngineTextToTime(t); }, "10:00:60", "'10:00:60' is not a valid time"},
      {[](const char* t) { EngineTextToTime(t); }, "10:00:00.1000", "'10:00:00.1000' is not a valid time"},
      {[](const char* t) { EngineTextToTime(t); }, "1:00 XM", "'1:00 XM' is not a valid time"},
      {[](const char* t) { EngineTextToTimestamp(t); }, "2004-02-29 25:00",
       "'2004-02-29 25:00' is not a valid date and time"},
      {[](const char* t) { EngineTextToTimestamp(t); }, "2004-02-30 10:00",
       "'2004-02-30 10:00' is not a valid date and time"},
      {[](const char* t) { EngineTextToTimestamp(t); }, "25:00", "'25:00' is not a valid date and time"},
      {[](const char* t) { EngineTextToBoolean(t); }, " true", "' true' is not a valid boolean"},
      {[](const char* t) { EngineTextToBoolean(t); }, "yes", "'yes' is not a valid boolean"},
      {[](const char* t) { EngineTextToFloat(t); }, "1.2.3", "'1.2.3' is not a valid floating point value"},
      {[](const char* t) { EngineTextToFloat(t); }, "", "'' is not a valid floating point value"},
      {[](const char* t) { EngineTextToFloat(t); }, "1e", "'1e' is not a valid floating point value"},
      {[](const char* t) { EngineTextToFloat(t); }, "1e400", "'1e400' is not a valid floating point value"},
      {[](const char* t) { EngineTextToCurrency(t); }, "922337203685477.5808",
       "'922337203685477.5808' is not a valid floating point value"},
      {[](const char* t) { EngineTextToCurrency(t); }, "nan", "'nan' is not a valid floating point value"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf([&] { c.parse(c.text); }), c.message) << c.text;
  // The placeholders are filled in the order of the list.
  EXPECT_EQ(MessageOf([] { RaiseConvertError("'%s' and '%s'", {"a", "b"}); }), "'a' and 'b'");
}

TEST(ValueText, CommaLocaleKeepsThePoint) {
  DecimalSeparatorScope comma(',');
  EXPECT_EQ(FloatToEngineText(1.5), "1.5");
  EXPECT_EQ(EngineTextToFloat("1.5"), 1.5L);
  EXPECT_EQ(EngineTextToCurrency("1.5"), 15000);
  EXPECT_TRUE(IsValidFloatText("1.5"));
  EXPECT_TRUE(IsValidBcdText("-0.25"));
}

// Integer rows pair the last value that fits with the first that does not, such as 65535 and
// 65536. Integers accept a leading plus, which the parts of a time do not. For "1e20" the exponent
// is not the obstacle, since "1.5e1" passes in an earlier test; the amount lies beyond the largest
// Currency.
TEST(ValueText, ValidityTests) {
  const struct {
    bool (*test)(std::string_view);
    const char* text;
    bool valid;
  } cases[] = {
      {IsValidWordText, "65535", true},       {IsValidWordText, "65536", false},
      {IsValidWordText, "-1", false},         {IsValidWordText, "0", true},
      {IsValidSmallIntText, "-32768", true},  {IsValidSmallIntText, "32768", false},
      {IsValidSmallIntText, "+12", true},     {IsValidSmallIntText, "1 2", false},
      {IsValidIntegerText, "-2147483648", true}, {IsValidIntegerText, "2147483648", false},
      {IsValidIntegerText, "", false},        {IsValidIntegerText, "-", false},
      {IsValidLargeIntText, "-9223372036854775808", true}, {IsValidLargeIntText, "9223372036854775808", false},
      {IsValidBooleanText, "false", true},    {IsValidBooleanText, "T", false},
      {IsValidFloatText, "-1.5E-3", true},    {IsValidFloatText, "1,5", false},
      {IsValidBcdText, "12.34", true},        {IsValidBcdText, "1e20", false},
      {IsValidDateText, "2004-02-29", true},  {IsValidDateText, "2003-02-29", false},
      {IsValidTimeText, "23:59:59.999", true}, {IsValidTimeText, "23.59", false},
      {IsValidTimestampText, "2004-02-29 10:00", true}, {IsValidTimestampText, "2004-02-29 10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.test(c.text), c.valid) << c.text;
}

TEST(ValueText, RoundFloatValue) {
  // The first argument is the number of decimals kept, and halves go away from zero on both sides,
  // so -2.5 becomes -3 and not -2.
  EXPECT_EQ(RoundFloatValue(0, 2.5L), 3.0L);
  EXPECT_EQ(RoundFloatValue(0, -2.5L), -3.0L);
  EXPECT_EQ(RoundFloatValue(0, 2.49L), 2.0L);
  EXPECT_EQ(RoundFloatValue(0, 0.0L), 0.0L);
  // 1.3 has no exact binary form, so results with decimals are compared within a small tolerance,
  // while the whole numbers above are compared exactly.
  EXPECT_NEAR(static_cast<double>(RoundFloatValue(1, 1.26L)), 1.3, 1e-15);
  EXPECT_NEAR(static_cast<double>(RoundFloatValue(1, -1.26L)), -1.3, 1e-15);
  EXPECT_NEAR(static_cast<double>(RoundFloatValue(2, 1234.5678L)), 1234.57, 1e-12);
  EXPECT_TRUE(std::isnan(RoundFloatValue(2, std::numeric_limits<Extended>::quiet_NaN())));
}

TEST(ValueText, RoundCurrencyValue) {
  const struct {
    // Kept as int so that the failure message prints a number; a std::uint8_t would be streamed as
    // a character.
    int decimals;
    Currency value;
    Currency expected;
  } cases[] = {
      {1, 12500, 13000},  {1, -12500, -13000}, {1, 12499, 12000}, {0, 25000, 30000}, {0, -25000, -30000},
      {0, 24999, 20000},  {3, 12345, 12350},   {4, 12345, 12345}, {7, 12345, 12345}, {2, 0, 0},
      {2, 50, 100},       {2, -49, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RoundCurrencyValue(static_cast<std::uint8_t>(c.decimals), c.value), c.expected)
        << c.value << " at " << c.decimals;
  // 922337203685477.5807 would round up to 922337203685478, which is 9223372036854780000 units and
  // above the 64-bit maximum of 9223372036854775807, so an error is raised instead of wrapping
  // around.
  EXPECT_THROW(RoundCurrencyValue(0, std::numeric_limits<Currency>::max()), EConvertError);
}

}  // namespace
}  // namespace kiri
