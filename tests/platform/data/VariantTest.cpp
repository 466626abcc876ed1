/*
 * Checks the conversions of `TVariant` between its kinds by building values and comparing what the
 * `As...` calls return, plus the marker filling of `FormatMessage`. Conversions go both ways:
 * typed values to text, then text back to numbers, booleans and dates, with a round trip that
 * joins the two for dates. Input that cannot be converted must raise `EConvertError` and not yield
 * a default. The tests share no state, so they can run in any order.
 */
#include "platform/data/Variant.h"

#include <gtest/gtest.h>

namespace kiri {
namespace {

TEST(Variant, TextForms) {
  // Currency counts ten-thousandths, so 12345 reads "1.2345" and 30000 reads "3" with its trailing
  // zeros dropped. Dates count days from 1899/12/30, with the time as the fraction: .75 of a day
  // is 18:00, and a zero fraction prints no time at all. A day count beyond the calendar, such as
  // 1e300, falls back to number text.
  struct Case {
    TVariant value;
    const char* text;
  } cases[] = {
      {TVariant(), ""},
      {TVariant::MakeNull(), ""},
      {TVariant(true), "True"},
      {TVariant(false), "False"},
      {TVariant(-42), "-42"},
      {TVariant(0.1), "0.1"},
      {TVariant(1234567.5), "1234567.5"},
      {TVariant(TCurrency{12345}), "1.2345"},
      {TVariant(TCurrency{-15000}), "-1.5"},
      {TVariant(TCurrency{-5000}), "-0.5"},
      {TVariant(TCurrency{30000}), "3"},
      {TVariant(TDateTimeValue{0}), "1899/12/30"},
      {TVariant(TDateTimeValue{45658}), "2025/01/01"},
      {TVariant(TDateTimeValue{45658.75}), "2025/01/01 18:00:00"},
      {TVariant(TDateTimeValue{-1}), "1899/12/29"},
      {TVariant(TDateTimeValue{-1.25}), "1899/12/29 06:00:00"},  // the time counts forward from the day
      {TVariant(TDateTimeValue{1e300}), "1E+300"},
      {TVariant("abc"), "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text);
}

TEST(Variant, NumbersFromEachKind) {
  EXPECT_EQ(TVariant(" 12 ").AsInteger(), 12);
  EXPECT_EQ(TVariant("2.5").AsInteger(), 3);  // half away from zero
  EXPECT_EQ(TVariant(-2.5).AsInteger(), -3);
  // True counts as -1, not 1, while `AsBoolean` below takes other nonzero numbers such as 2 as
  // true too.
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant(TCurrency{25000}).AsInteger(), 3);
  EXPECT_DOUBLE_EQ(TVariant("1e3").AsDouble(), 1000.0);
  EXPECT_EQ(TVariant(7).AsCurrency(), (TCurrency{70000}));
  // 1.23456 times 10000 is 12345.6, which rounds to 12346 units.
  EXPECT_EQ(TVariant("1.23456").AsCurrency(), (TCurrency{12346}));
}

TEST(Variant, BooleansFromText) {
  EXPECT_TRUE(TVariant("True").AsBoolean());
  EXPECT_TRUE(TVariant("true").AsBoolean());
  EXPECT_FALSE(TVariant("FALSE").AsBoolean());
  EXPECT_TRUE(TVariant("-1").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  EXPECT_TRUE(TVariant(2).AsBoolean());
}

TEST(Variant, RefusalsRaiseConvertError) {
  EXPECT_THROW(TVariant("abc").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant("12x").AsDouble(), EConvertError);
  EXPECT_THROW(TVariant("yes").AsBoolean(), EConvertError);
  EXPECT_THROW(TVariant("").AsInteger(), EConvertError);
  EXPECT_THROW(TVariant(1e300).AsInteger(), EConvertError);
  // The integer itself fits in 64 bits, but multiplying it by 10000 for the currency scale does
  // not, so the conversion must refuse it.
  EXPECT_THROW(TVariant(std::int64_t{1} << 62).AsCurrency(), EConvertError);
  EXPECT_THROW(TVariant::MakeNull().AsInteger(), EConvertError);
}

TEST(Variant, DateTimesFromText) {
  struct Case {
    const char* text;
    double days;
  } cases[] = {
      {"2025/01/01", 45658},       {"2025-01-01", 45658},           {" 2025/1/2 ", 45659},
      {"2025/01/01 18:00", 45658.75}, {"2025/01/01 06:00:00", 45658.25}, {"18:00", 0.75},
      {"1899/12/29 06:00:00", -1.25}, {"45658.5", 45658.5},           {"2024/02/29", 45351},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(TVariant(c.text).AsDateTime().days, c.days);
  }
  // Months, days, leap years and hours are range checked, and the two separators of a date must
  // match, so "2025/01-01" is refused.
  for (const char* bad : {"2025/13/01", "2025/02/30", "2023/02/29", "2025/01/01 24:00", "2025/01-01", "x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(TVariant(bad).AsDateTime(), EConvertError);
  }
  EXPECT_THROW(TVariant::MakeNull().AsDateTime(), EConvertError);
  EXPECT_DOUBLE_EQ(TVariant(3).AsDateTime().days, 3);
}

TEST(Variant, TextOfADateTimeReadsBackAsTheSameValue) {
  // For -1.25 the text is "1899/12/29 06:00:00": day -1 plus a quarter day forward. Reading it
  // back must subtract the time from the negative day, -1 - 0.25, or the result would be -0.75.
  for (double days : {0.0, 45658.0, 45658.75, -1.25, -700.5, 2958465.0 /* 9999/12/31 */}) {
    SCOPED_TRACE(days);
    const TVariant v{TDateTimeValue{days}};
    EXPECT_DOUBLE_EQ(TVariant(v.AsString()).AsDateTime().days, days);
  }
}

TEST(Variant, ArraysHoldSeveralValues) {
  const TVariant a = TVariant::MakeArray({1, "two", TVariant::MakeNull()});
  ASSERT_TRUE(a.IsArray());
  EXPECT_EQ(a.GetKind(), TVariant::Kind::Array);
  ASSERT_EQ(a.ArrayItems().size(), 3u);
  EXPECT_EQ(a.ArrayItems()[1], TVariant("two"));
  EXPECT_TRUE(a.ArrayItems()[2].IsNull());
  EXPECT_EQ(a, TVariant::MakeArray({1, "two", TVariant::MakeNull()}));
  // The missing Null counts: arrays of different length are unequal even when the shared items
  // match.
  EXPECT_NE(a, TVariant::MakeArray({1, "two"}));
  EXPECT_THROW(a.AsString(), EConvertError);
  EXPECT_THROW(a.AsInteger(), EConvertError);
  EXPECT_THROW(a.AsBoolean(), EConvertError);
  EXPECT_THROW(TVariant(1).ArrayItems(), EConvertError);
}

TEST(DatabaseError, FormatMessageFillsMarkersInOrder) {
  EXPECT_EQ(FormatMessage("Field '%s' of %s", {"name", "T"}), "Field 'name' of T");
  EXPECT_EQ(FormatMessage("%d%% done", {"50"}), "50% done");
  // With fewer arguments than markers, the markers left over stay in the text as written.
  EXPECT_EQ(FormatMessage("%s and %s", {"one"}), "one and %s");
}

}  // namespace
}  // namespace kiri
