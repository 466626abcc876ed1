/*
 * Checks that the variant readers fall back on their default for a null variant, while a value
 * that is present is converted or, when its text does not fit the type, raises EConvertError.
 */
#include <gtest/gtest.h>

#include "app/foundation/TextHelpers.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

TEST(VariantDef, NullGivesTheDefaultElseTheValue) {
  const TVariant null = TVariant::MakeNull();
  EXPECT_EQ(VariantStrDef(null, "none"), "none");
  EXPECT_EQ(VariantStrDef(TVariant(12), "none"), "12");
  EXPECT_EQ(VariantStrDef(TVariant(""), "none"), "");  // an empty text is a value
  EXPECT_EQ(VariantIntDef(null, -1), -1);
  EXPECT_EQ(VariantIntDef(TVariant("42"), -1), 42);
  EXPECT_EQ(VariantCurrDef(null, TCurrency{5}), (TCurrency{5}));
  EXPECT_EQ(VariantCurrDef(TVariant(TCurrency{30000}), TCurrency{}), (TCurrency{30000}));
  EXPECT_TRUE(VariantBoolDef(null, true));
  EXPECT_FALSE(VariantBoolDef(TVariant("False"), true));
  // Text of a number is accepted as a boolean: "3" reads as true, and the opposite default shows
  // that the value decided.
  EXPECT_TRUE(VariantBoolDef(TVariant("3"), false));
}

TEST(VariantDef, BooleanFromOtherTextRaises) {
  EXPECT_THROW(VariantBoolDef(TVariant("はい"_sj), false), EConvertError);
  EXPECT_THROW(VariantIntDef(TVariant("x"), 0), EConvertError);
}

}  // namespace
}  // namespace kiri
