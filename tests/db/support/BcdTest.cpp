/*
 * Checks the conversion between Currency, a 64-bit count of ten-thousandths, and the 34-byte BCD
 * record, in both directions. Most tests write a Currency at a stated number of places and read it
 * back, so that any rounding shows as a plain number. Others look at the raw bytes, or build
 * records by hand to try the reader with values the writer would not produce. Values that cannot
 * be represented are refused, by an exception or, in the Try form, by a false result.
 */
#include "db/support/Bcd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "db/support/ValueText.h"
#include "platform/data/DatabaseError.h"

namespace kiri {
namespace {

// Dumps the record byte by byte, two characters each: precision, then sign and places, then 32
// bytes of packed digits, 68 characters in all.
std::string Hex(const TBcdValue& v) {
  static const char* kHex = "0123456789ABCDEF";
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  std::string s;
  for (std::size_t i = 0; i < sizeof v; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Gives back text in either case, so a conversion that wrongly succeeds shows up as "no error" in
// the failed comparison.
std::string ConvertMessage(const TBcdValue& v) {
  try {
    BcdValueToCurrency(v);
  } catch (const EConvertError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Bcd, StoredLayout) {
  TBcdValue v;
  // The sign is the top bit of the second byte: 0x80 + 4 places = 0x84. The digits are
  // right-aligned within the precision of 32, so the second half of the digit bytes stays 0.
  CurrencyToBcdValue(4, v, -123450);  // -12.345
  EXPECT_EQ(Hex(v),
            "2084"                              // precision 32, negative with 4 places
            "00000000000000000000000000123450"  // 32 digits, high nibble first
            "00000000000000000000000000000000");
  // The same record is written again on purpose: the sign and digits of the earlier value must not
  // survive.
  CurrencyToBcdValue(0, v, 70000);  // 7
  EXPECT_EQ(Hex(v), "2000" "00000000000000000000000000000007" "00000000000000000000000000000000");
  CurrencyToBcdValue(2, v, -1);  // -0.0001 rounds to 0, which is never negative
  EXPECT_EQ(Hex(v), "2002" + std::string(64, '0'));
  CurrencyToBcdValue(30, v, 10000);  // decimals above 17 count as 17
  EXPECT_EQ(v.Places(), 17);
  EXPECT_EQ(BcdValueToCurrency(v), 10000);
}

TEST(Bcd, CurrencyRoundsAtTheStatedPlaces) {
  // Values count ten-thousandths: 12500 at 1 place is 1.25 and becomes 1.3, or 13000. Halves go
  // away from zero on both sides, 4999 at 0 places falls to 0, and more than 4 places change
  // nothing.
  const struct {
    Currency value;
    int decimals;
    Currency expected;
  } cases[] = {
      {12500, 1, 13000},   {-12500, 1, -13000}, {12499, 1, 12000},  {12345, 3, 12350},  {12344, 3, 12340},
      {-12345, 3, -12350}, {5000, 0, 10000},    {-5000, 0, -10000}, {4999, 0, 0},       {99999999, 0, 100000000},
      {12345, 4, 12345},   {12345, 9, 12345},   {0, 2, 0},
      {std::numeric_limits<Currency>::max(), 4, std::numeric_limits<Currency>::max()},
      {std::numeric_limits<Currency>::min(), 4, std::numeric_limits<Currency>::min()},
      {std::numeric_limits<Currency>::min(), 17, std::numeric_limits<Currency>::min()},
  };
  for (const auto& c : cases) {
    TBcdValue v;
    CurrencyToBcdValue(static_cast<std::uint8_t>(c.decimals), v, c.value);
    EXPECT_EQ(BcdValueToCurrency(v), c.expected) << c.value << " at " << c.decimals;
  }
}

TEST(Bcd, RandomCurrencyRoundTrips) {
  std::mt19937_64 rng(1234);
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over small and large magnitudes; without
    // it nearly all would be huge.
    const auto v = static_cast<Currency>(rng() >> (rng() % 64));
    const Currency value = (i % 2) ? -v : v;
    TBcdValue bcd;
    CurrencyToBcdValue(4, bcd, value);
    ASSERT_EQ(BcdValueToCurrency(bcd), value);
    // Fewer places: within half a step of the value, on a whole step.
    const int decimals = static_cast<int>(rng() % 4);
    // One unit of the last kept place, in ten-thousandths: 100 for 2 decimals, 10000 for none.
    Currency step = 1;
    for (int d = decimals; d < 4; ++d) step *= 10;
    // This close to the limits rounding may leave the range, and CurrencyToBcdValue would throw.
    if (value > std::numeric_limits<Currency>::max() - step || value < std::numeric_limits<Currency>::min() + step)
      continue;
    CurrencyToBcdValue(static_cast<std::uint8_t>(decimals), bcd, value);
    const Currency rounded = BcdValueToCurrency(bcd);
    EXPECT_EQ(rounded % step, 0);
    // A tie lies exactly half a step away, so this bound accepts either direction; the table of
    // fixed cases settles which one is right.
    EXPECT_LE(std::abs(static_cast<long double>(rounded) - static_cast<long double>(value)), step / 2.0L);
  }
}

TEST(Bcd, TextRoundTripsThroughTheStatedPlaces) {
  // "0.00005" is already rounded to 0.0001 by the text parser, since a Currency has no fifth
  // decimal; the other roundings happen on the way into the BCD. Trailing zeros are not printed,
  // and a value rounded to 0 has no minus sign.
  const struct {
    const char* text;
    int decimals;
    const char* expected;
  } cases[] = {
      {"1.25", 1, "1.3"},      {"-1.25", 1, "-1.3"},   {"123.4567", 4, "123.4567"}, {"123.4567", 2, "123.46"},
      {"0.5", 0, "1"},         {"-0.4", 0, "0"},       {"-0.05", 1, "-0.1"},        {"1000", 2, "1000"},
      {"0.00005", 4, "0.0001"}, {"922337203685477.5807", 4, "922337203685477.5807"},
  };
  for (const auto& c : cases) {
    Currency value;
    ASSERT_TRUE(TryTextToCurrency(c.text, '.', value)) << c.text;
    TBcdValue bcd;
    CurrencyToBcdValue(static_cast<std::uint8_t>(c.decimals), bcd, value);
    EXPECT_EQ(CurrencyToText(BcdValueToCurrency(bcd), '.'), c.expected) << c.text << " at " << c.decimals;
  }
}

TEST(Bcd, ReadsValuesNotWrittenFromCurrency) {
  // Precision 0 (an all-zero value) is 0.
  EXPECT_EQ(BcdValueToCurrency(TBcdValue{}), 0);
  // Six places: the digit after the fourth decimal rounds, halves away from zero.
  TBcdValue v;
  v.Precision = 7;
  v.SignPlaces = 6;  // 1.234550
  const int digits[] = {1, 2, 3, 4, 5, 5, 0};
  // Digit 0 is the most significant one. With 6 of the 7 digits behind the point this is 1.234550,
  // whose fifth decimal 5 lifts 1.2345 to 1.2346.
  for (int i = 0; i < 7; ++i) v.SetDigit(i, digits[i]);
  EXPECT_EQ(BcdValueToCurrency(v), 12346);
  v.SignPlaces = 0x86;
  EXPECT_EQ(BcdValueToCurrency(v), -12346);
  // 64 digits, of which the leading ones are zero.
  TBcdValue wide;
  // Places count from the end of the precision: digits 62 and 63 are the decimals and digit 61 the
  // units.
  wide.Precision = 64;
  wide.SignPlaces = 2;
  wide.SetDigit(61, 4);
  wide.SetDigit(62, 2);  // 4.20
  EXPECT_EQ(BcdValueToCurrency(wide), 42000);
}

TEST(Bcd, MalformedAndOversizedValuesAreRefused) {
  TBcdValue v;
  CurrencyToBcdValue(2, v, 10000);
  TBcdValue badNibble = v;
  // Byte 15 holds digits 30 and 31, the last two within precision 32; 0x0A is no decimal digit.
  badNibble.Digits[15] = 0x0A;
  TBcdValue badPlaces = v;
  badPlaces.Precision = 1;  // 2 places of 1 digit
  TBcdValue badPrecision = v;
  badPrecision.Precision = 65;
  TBcdValue digitPastPrecision = v;
  // Byte 20 holds digits 40 and 41. Whatever lies beyond the precision has to be 0.
  digitPastPrecision.Digits[20] = 0x10;
  for (const TBcdValue& bad : {badNibble, badPlaces, badPrecision, digitPastPrecision}) {
    EXPECT_FALSE(IsValidBcdValue(bad));
    EXPECT_EQ(ConvertMessage(bad), "Invalid BCD value");
  }
  // 922337203685478 whole units do not fit a Currency.
  TBcdValue big;
  big.Precision = 32;
  const char* digits = "922337203685478";
  // Fifteen digits, right-aligned at 17 to 31, with no places. Scaled by 10000 they give
  // 9223372036854780000, above the maximum of 9223372036854775807.
  for (int i = 0; digits[i] != 0; ++i) big.SetDigit(32 - 15 + i, digits[i] - '0');
  // The digits are well formed, but validity includes the Currency range; only the message tells
  // the two refusals apart.
  EXPECT_FALSE(IsValidBcdValue(big));
  EXPECT_EQ(ConvertMessage(big), "BCD value out of Currency range");
}

// Rounding to fewer than 4 decimals can carry a value at the Currency limits out
// of the range: such a value is refused, never written as a BCD that no reader
// takes back.
TEST(Bcd, RoundingBeyondTheCurrencyRangeIsRefused) {
  constexpr Currency kMax = std::numeric_limits<Currency>::max();  // 922337203685477.5807
  constexpr Currency kMin = std::numeric_limits<Currency>::min();  // -922337203685477.5808
  // For the maximum, with .5807 behind the point, 2 places give .58, which still fits, while 3
  // places give .581, which is beyond the limit. Fewer places are thus not always worse.
  const struct {
    Currency value;
    int decimals;
    bool ok;
    Currency expected;
  } cases[] = {
      {kMax, 0, false, 0},
      {kMax, 1, false, 0},
      {kMax, 2, true, 9223372036854775800},
      {kMax, 3, false, 0},
      {kMax, 4, true, kMax},
      {kMin, 0, false, 0},
      {kMin, 1, false, 0},
      {kMin, 2, true, -9223372036854775800},
      {kMin, 3, false, 0},
      {kMin, 17, true, kMin},
      {9223372036854770000, 0, true, 9223372036854770000},   // 922337203685477
      {9223372036854774999, 0, true, 9223372036854770000},   // .4999 rounds down
      {9223372036854775000, 0, false, 0},                    // .5 rounds up beyond the range
      {-9223372036854774999, 0, true, -9223372036854770000},
      {-9223372036854775000, 0, false, 0},
  };
  for (const auto& c : cases) {
    const auto decimals = static_cast<std::uint8_t>(c.decimals);
    TBcdValue v;
    EXPECT_EQ(TryCurrencyToBcdValue(decimals, v, c.value), c.ok) << c.value << " at " << c.decimals;
    if (c.ok) {
      EXPECT_TRUE(IsValidBcdValue(v)) << c.value << " at " << c.decimals;
      EXPECT_EQ(BcdValueToCurrency(v), c.expected) << c.value << " at " << c.decimals;
      // Both forms have to agree: the same bytes when the value fits, and an exception where the
      // Try form returns false.
      TBcdValue same;
      CurrencyToBcdValue(decimals, same, c.value);
      EXPECT_EQ(Hex(same), Hex(v));
    } else {
      EXPECT_THROW(CurrencyToBcdValue(decimals, v, c.value), EConvertError) << c.value << " at " << c.decimals;
    }
  }
}

}  // namespace
}  // namespace kiri
