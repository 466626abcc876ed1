#include "platform/data/Variant.h"

#include <gtest/gtest.h>

namespace kiri {
namespace {

TEST(Variant, TextForms) {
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
      {TVariant(TDateTimeValue{1e300}), "1E+300"},
      {TVariant("abc"), "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text);
}

TEST(Variant, NumbersFromEachKind) {
  EXPECT_EQ(TVariant(" 12 ").AsInteger(), 12);
  EXPECT_EQ(TVariant("2.5").AsInteger(), 3);  // half away from zero
  EXPECT_EQ(TVariant(-2.5).AsInteger(), -3);
  EXPECT_EQ(TVariant(true).AsInteger(), -1);
  EXPECT_EQ(TVariant(TCurrency{25000}).AsInteger(), 3);
  EXPECT_DOUBLE_EQ(TVariant("1e3").AsDouble(), 1000.0);
  EXPECT_EQ(TVariant(7).AsCurrency(), (TCurrency{70000}));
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
  EXPECT_THROW(TVariant(std::int64_t{1} << 62).AsCurrency(), EConvertError);
  EXPECT_THROW(TVariant::MakeNull().AsInteger(), EConvertError);
}

}  // namespace
}  // namespace kiri
