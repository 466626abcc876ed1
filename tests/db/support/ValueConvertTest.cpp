/*
 * Checks the conversion of field values between the engine's types, which happens in place: one
 * fixed-size buffer holds the source value before the call and the target value after it. The main
 * table gives source, target, expected success and the whole expected buffer, so bytes left over
 * from the source are noticed as well. Further tests take texts through a type and back, vary the
 * decimal separator, pass sizes beyond the buffer, and check the date parser and the validity test
 * for texts. Small builders at the top make the buffers, and Dump turns them into text for
 * comparison.
 */
#include "db/support/ValueConvert.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "db/support/Bcd.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueText.h"

namespace kiri {
namespace {

// A value buffer with its contents.
struct Buf {
  // Starts all zero, so whatever a builder does not write has a known value and a text is
  // terminated without further work.
  std::array<std::uint8_t, kValueBufferSize> b{};
};

// Copies the value's bytes as they lie in memory. Expected raw bytes in the tables therefore
// follow the little-endian order: 0x01020304 starts with 4, 3, 2.
template <typename T>
Buf Of(T v) {
  Buf x;
  std::memcpy(x.b.data(), &v, sizeof v);
  return x;
}
// Copies no terminator and checks no length. The text has to be shorter than the buffer, so that a
// zero byte of the fill ends it.
Buf Str(const std::string& s) {
  Buf x;
  std::memcpy(x.b.data(), s.data(), s.size());
  return x;
}
Buf Raw(std::initializer_list<int> bytes) {
  Buf x;
  std::size_t i = 0;
  for (int v : bytes) x.b[i++] = static_cast<std::uint8_t>(v);
  return x;
}
Buf I16(std::int16_t v) { return Of(v); }
Buf U16(std::uint16_t v) { return Of(v); }
Buf I32(std::int32_t v) { return Of(v); }
Buf I64(std::int64_t v) { return Of(v); }
Buf F64(double v) { return Of(v); }
// Currency counts ten-thousandths, so 13000 with scale 1 stands for 1.3. The scale is stored in
// the value itself and travels with it.
Buf BcdOf(Currency c, int scale) {
  TBcdValue v;
  CurrencyToBcdValue(static_cast<std::uint8_t>(scale), v, c);
  return Of(v);
}
Buf Zero() { return Buf{}; }

// The result of the encoder is not looked at, and a date it refuses would most likely give 0, so
// pass only real dates.
std::int32_t Day(int y, int m, int d) {
  std::int32_t n = 0;
  TryEncodeDayNumber(y, m, d, n);
  return n;
}
// A timestamp is the day number times the 86400000 milliseconds of a day, plus the milliseconds
// since midnight. 10:00 adds 36000000. The product is formed as a double, because it is far beyond
// 32 bits.
double StampMs(int y, int m, int d, std::int32_t ms) { return Day(y, m, d) * 86400000.0 + ms; }

// Writes the bytes in hex without the zeros at the end. Since all buffers have one size, two dumps
// are equal exactly when the buffers are, and a failing row prints something readable.
std::string Dump(const Buf& x) {
  std::string s;
  // Room for two digits, the blank and the terminator.
  char hex[4];
  std::size_t end = x.b.size();
  while (end > 0 && x.b[end - 1] == 0) --end;
  for (std::size_t i = 0; i < end; ++i) {
    std::snprintf(hex, sizeof hex, "%02X ", x.b[i]);
    s += hex;
  }
  return s.empty() ? "(all zero)" : s;
}

// Short names for the field types, so that a table row reads as source type, source size, value,
// then the target.
constexpr std::uint8_t S = eftString, D = eftDate, BL = eftBlob, B = eftBoolean, SI = eftSmallint, I = eftInteger,
                       F = eftFloat, BCD = eftBcd, BY = eftBytes, T = eftTime, TS = eftTimeStamp, W = eftWord,
                       VB = eftVarBytes, L = eftLargeint;

// One conversion. The target scale matters only for BCD targets. There is no source scale, as a
// BCD value carries its own.
struct TCase {
  const char* name;
  std::uint8_t sourceType, sourceSize;
  Buf source;
  std::uint8_t targetType, targetSize, targetScale;
  // The result the call must return. A failed conversion still writes the buffer, so expected is
  // compared in both cases.
  bool ok;
  Buf expected;
};

// A value that cannot be read as a date or timestamp leaves these in the buffer, not zeros.
// 59926521600000 is 693594 days of 86400000 milliseconds, and a time without a date is counted
// from the same day: 1000 ms becomes 59926521601000. Pairs with no conversion at all, such as
// float to date, leave zeros.
const Buf kDateFail = I32(kDateDelta);
const Buf kStampFail = F64(59926521600000.0);

// Every row runs the same check: the result and the complete buffer. Failures clear the buffer,
// apart from the date and timestamp values above. Source types without conversions are the
// opposite case: they report success and leave the buffer as it was, so success alone does not
// mean that the buffer holds the target type.
TEST(ValueConvert, ConversionMatrix) {
  TBcdValue badBcd;
  CurrencyToBcdValue(2, badBcd, 10000);
  // 15 is no decimal digit, which makes this value malformed. Reading it must fail, not yield some
  // number.
  badBcd.Digits[15] = 0x0F;
  // Longer than the target size of 11 it is used with, so the copy has to cut it.
  const std::string forty(40, 'x');

  // Rounding differs by path. Text to BCD rounds a half away from zero: 1.25 at one place gives
  // 1.3. Float to BCD first rounds to four places with ties to even, so 0.03125 is 312.5
  // ten-thousandths and gives 312, while 0.09375 is 937.5 and gives 938. Float and BCD to whole
  // numbers cut the fraction before the range test: 65535.9 fits a word as 65535 and -0.5 becomes
  // 0, but -1.5 becomes -1 and fails.
  const TCase cases[] = {
      // text to every type
      {"text to date", S, 41, Str("2004-02-29"), D, 4, 0, true, I32(Day(2004, 2, 29))},
      {"impossible date", S, 41, Str("2003-02-30"), D, 4, 0, false, kDateFail},
      {"text to time", S, 41, Str("10:05:07.5"), T, 4, 0, true, I32(36307005)},
      {"text without colon to time", S, 41, Str("10"), T, 4, 0, false, Zero()},
      {"PM hour beyond 32 bits", S, 41, Str("2147483647:00 PM"), T, 4, 0, false, Zero()},
      {"signed hour", S, 41, Str("-5:00 PM"), T, 4, 0, false, Zero()},
      {"timestamp with a PM hour beyond 32 bits", S, 41, Str("2004-02-29 2147483647:00 PM"), TS, 8, 0, false,
       kStampFail},
      {"text to timestamp", S, 41, Str("2004-02-29 10:00"), TS, 8, 0, true, F64(StampMs(2004, 2, 29, 36000000))},
      {"bad timestamp", S, 41, Str("x"), TS, 8, 0, false, kStampFail},
      {"text to boolean", S, 41, Str("tRuE"), B, 2, 0, true, U16(1)},
      {"text to false", S, 41, Str("FALSE"), B, 2, 0, true, U16(0)},
      {"bad boolean", S, 41, Str("yes"), B, 2, 0, false, Zero()},
      {"70000 as smallint", S, 41, Str("70000"), SI, 2, 0, false, Zero()},
      {"-32768 as smallint", S, 41, Str("-32768"), SI, 2, 0, true, I16(-32768)},
      {"70000 as word", S, 41, Str("70000"), W, 2, 0, false, Zero()},
      {"-1 as word", S, 41, Str("-1"), W, 2, 0, false, Zero()},
      {"65535 as word", S, 41, Str("65535"), W, 2, 0, true, U16(65535)},
      {"70000 as integer", S, 41, Str("70000"), I, 4, 0, true, I32(70000)},
      {"2^31 as integer", S, 41, Str("2147483648"), I, 4, 0, false, Zero()},
      {"not a number", S, 41, Str("12a"), I, 4, 0, false, Zero()},
      {"largest largeint", S, 41, Str("9223372036854775807"), L, 8, 0, true, I64(9223372036854775807LL)},
      {"2^63 as largeint", S, 41, Str("9223372036854775808"), L, 8, 0, false, Zero()},
      {"text to float", S, 41, Str("-1.5E2"), F, 8, 0, true, F64(-150)},
      {"comma float", S, 41, Str("1,5"), F, 8, 0, false, Zero()},
      {"text to BCD rounds", S, 41, Str("1.25"), BCD, 34, 1, true, BcdOf(13000, 1)},
      {"bad BCD text", S, 41, Str("abc"), BCD, 34, 2, false, Zero()},
      {"BCD text out of range", S, 41, Str("1e16"), BCD, 34, 2, false, Zero()},
      // rounding to the target's decimals must not leave the Currency range
      {"largest Currency to 0 places", S, 41, Str("922337203685477.5807"), BCD, 34, 0, false, Zero()},
      {"largest Currency to 1 place", S, 41, Str("922337203685477.5807"), BCD, 34, 1, false, Zero()},
      {"largest Currency to 2 places", S, 41, Str("922337203685477.5807"), BCD, 34, 2, true,
       BcdOf(9223372036854775800LL, 2)},
      {"lowest Currency to 3 places", S, 41, Str("-922337203685477.5808"), BCD, 34, 3, false, Zero()},
      {"half beyond the range", S, 41, Str("922337203685477.5"), BCD, 34, 0, false, Zero()},
      {"text to bytes", S, 41, Str("abc"), BY, 2, 0, true, Str("ab")},
      {"text to BLOB", S, 41, Str("abc"), BL, 8, 0, false, Zero()},
      {"text to 32-bit unsigned", S, 41, Str("1"), eftCardinal, 4, 0, false, Zero()},
      // date
      {"date to text", D, 4, I32(Day(2004, 2, 29)), S, 5, 0, true, Str("2004-02-29")},
      {"day 0 to text", D, 4, I32(0), S, 11, 0, false, Zero()},
      {"date to timestamp", D, 4, I32(Day(2004, 2, 29)), TS, 8, 0, true, F64(StampMs(2004, 2, 29, 0))},
      {"date to integer", D, 4, I32(Day(2004, 2, 29)), I, 4, 0, false, Zero()},
      {"date to time", D, 4, I32(Day(2004, 2, 29)), T, 4, 0, false, Zero()},
      {"date to bytes", D, 4, I32(0x01020304), BY, 3, 0, true, Raw({4, 3, 2})},
      // boolean
      {"true to text", B, 2, U16(1), S, 11, 0, true, Str("True")},
      {"false to text", B, 2, U16(0), S, 11, 0, true, Str("False")},
      {"non-zero boolean to text", B, 2, U16(0xFFFF), S, 11, 0, true, Str("True")},
      {"boolean to smallint", B, 2, U16(1), SI, 2, 0, true, I16(1)},
      {"boolean to integer", B, 2, U16(7), I, 4, 0, true, I32(1)},
      {"boolean to word", B, 2, U16(0), W, 2, 0, true, U16(0)},
      {"boolean to largeint", B, 2, U16(1), L, 8, 0, true, I64(1)},
      {"boolean to BCD", B, 2, U16(1), BCD, 34, 2, true, BcdOf(10000, 2)},
      {"boolean to float", B, 2, U16(1), F, 8, 0, false, Zero()},
      {"boolean to varbytes", B, 2, U16(0x0102), VB, 4, 0, true, Raw({2, 1})},
      // smallint
      {"smallint to text", SI, 2, I16(-5), S, 11, 0, true, Str("-5")},
      {"smallint 0 to boolean", SI, 2, I16(0), B, 2, 0, true, U16(0)},
      {"smallint 5 to boolean", SI, 2, I16(5), B, 2, 0, true, U16(1)},
      {"smallint to integer", SI, 2, I16(-1), I, 4, 0, true, I32(-1)},
      {"smallint to largeint", SI, 2, I16(-1), L, 8, 0, true, I64(-1)},
      {"negative smallint to word", SI, 2, I16(-1), W, 2, 0, false, Zero()},
      {"smallint to word", SI, 2, I16(300), W, 2, 0, true, U16(300)},
      {"smallint to float", SI, 2, I16(-5), F, 8, 0, true, F64(-5)},
      {"smallint to BCD", SI, 2, I16(-5), BCD, 34, 0, true, BcdOf(-50000, 0)},
      {"smallint to bytes", SI, 2, I16(-2), BY, 8, 0, true, Raw({0xFE, 0xFF})},
      // integer
      {"300000 to smallint", I, 4, I32(300000), SI, 2, 0, false, Zero()},
      {"integer to smallint", I, 4, I32(-32768), SI, 2, 0, true, I16(-32768)},
      {"integer to boolean", I, 4, I32(1), B, 2, 0, false, Zero()},
      {"70000 to word", I, 4, I32(70000), W, 2, 0, false, Zero()},
      {"-1 to word", I, 4, I32(-1), W, 2, 0, false, Zero()},
      {"integer to word", I, 4, I32(65535), W, 2, 0, true, U16(65535)},
      {"integer to largeint", I, 4, I32(-7), L, 8, 0, true, I64(-7)},
      {"integer to float", I, 4, I32(3), F, 8, 0, true, F64(3)},
      {"integer to BCD", I, 4, I32(2147483647), BCD, 34, 4, true, BcdOf(21474836470000LL, 4)},
      {"integer to text", I, 4, I32(-2147483647 - 1), S, 11, 0, true, Str("-2147483648")},
      {"integer to date", I, 4, I32(700000), D, 4, 0, false, Zero()},
      // word
      {"65535 to smallint", W, 2, U16(65535), SI, 2, 0, false, Zero()},
      {"word to smallint", W, 2, U16(32767), SI, 2, 0, true, I16(32767)},
      {"word to integer", W, 2, U16(65535), I, 4, 0, true, I32(65535)},
      {"word to largeint", W, 2, U16(65535), L, 8, 0, true, I64(65535)},
      {"word to boolean", W, 2, U16(2), B, 2, 0, true, U16(1)},
      {"word to text", W, 2, U16(65535), S, 11, 0, true, Str("65535")},
      {"word to BCD", W, 2, U16(7), BCD, 34, 1, true, BcdOf(70000, 1)},
      // largeint
      {"2^40 to integer", L, 8, I64(1LL << 40), I, 4, 0, false, Zero()},
      {"largeint to integer", L, 8, I64(-2147483647LL - 1), I, 4, 0, true, I32(-2147483647 - 1)},
      {"40000 to smallint", L, 8, I64(40000), SI, 2, 0, false, Zero()},
      {"40000 to word", L, 8, I64(40000), W, 2, 0, true, U16(40000)},
      {"largeint to text", L, 8, I64(std::numeric_limits<std::int64_t>::min()), S, 21, 0, true,
       Str("-9223372036854775808")},
      {"largeint to float", L, 8, I64((1LL << 53) + 1), F, 8, 0, true, F64(9007199254740992.0)},
      {"largeint to BCD", L, 8, I64(922337203685477LL), BCD, 34, 0, true, BcdOf(9223372036854770000LL, 0)},
      {"largeint too large for BCD", L, 8, I64(922337203685478LL), BCD, 34, 0, false, Zero()},
      {"-1 to word", L, 8, I64(-1), W, 2, 0, false, Zero()},
      {"largeint to boolean", L, 8, I64(1), B, 2, 0, false, Zero()},
      // float
      {"2.7 to integer", F, 8, F64(2.7), I, 4, 0, true, I32(2)},
      {"-2.7 to integer", F, 8, F64(-2.7), I, 4, 0, true, I32(-2)},
      {"1e30 to integer", F, 8, F64(1e30), I, 4, 0, false, Zero()},
      {"3e9 to integer", F, 8, F64(3e9), I, 4, 0, false, Zero()},
      {"3e9 to largeint", F, 8, F64(3e9), L, 8, 0, true, I64(3000000000LL)},
      {"1e19 to largeint", F, 8, F64(1e19), L, 8, 0, false, Zero()},
      {"float to word", F, 8, F64(65535.9), W, 2, 0, true, U16(65535)},
      {"-0.5 to word", F, 8, F64(-0.5), W, 2, 0, true, U16(0)},
      {"-1.5 to word", F, 8, F64(-1.5), W, 2, 0, false, Zero()},
      {"70000.5 to smallint", F, 8, F64(70000.5), SI, 2, 0, false, Zero()},
      {"NaN to integer", F, 8, F64(std::nan("")), I, 4, 0, false, Zero()},
      {"float to text", F, 8, F64(1.5), S, 11, 0, true, Str("1.5")},
      {"float to BCD, tie to even down", F, 8, F64(0.03125), BCD, 34, 4, true, BcdOf(312, 4)},
      {"float to BCD, tie to even up", F, 8, F64(0.09375), BCD, 34, 4, true, BcdOf(938, 4)},
      {"float to BCD at 2 places", F, 8, F64(1.005), BCD, 34, 2, true, BcdOf(10100, 2)},
      {"1e300 to BCD", F, 8, F64(1e300), BCD, 34, 2, false, Zero()},
      {"float to boolean", F, 8, F64(1), B, 2, 0, false, Zero()},
      {"float to date", F, 8, F64(1), D, 4, 0, false, Zero()},
      // BCD
      {"BCD to integer", BCD, 34, BcdOf(-27000, 4), I, 4, 0, true, I32(-2)},
      {"BCD to text", BCD, 34, BcdOf(-27000, 4), S, 11, 0, true, Str("-2.7")},
      {"BCD to float", BCD, 34, BcdOf(-27000, 4), F, 8, 0, true, F64(-2.7)},
      {"BCD 70000 to smallint", BCD, 34, BcdOf(700000000, 4), SI, 2, 0, false, Zero()},
      {"BCD 70000 to word", BCD, 34, BcdOf(700000000, 4), W, 2, 0, false, Zero()},
      {"BCD 70000 to integer", BCD, 34, BcdOf(700000000, 4), I, 4, 0, true, I32(70000)},
      {"BCD to largeint", BCD, 34, BcdOf(-9223372036854775807LL - 1, 4), L, 8, 0, true, I64(-922337203685477LL)},
      {"BCD 3e9 to integer", BCD, 34, BcdOf(30000000000000LL, 4), I, 4, 0, false, Zero()},
      {"negative BCD to word", BCD, 34, BcdOf(-10000, 4), W, 2, 0, false, Zero()},
      {"BCD fraction to word", BCD, 34, BcdOf(-9999, 4), W, 2, 0, true, U16(0)},
      {"malformed BCD", BCD, 34, Of(badBcd), S, 11, 0, false, Zero()},
      {"all-zero BCD", BCD, 34, Zero(), I, 4, 0, true, I32(0)},
      {"BCD to bytes", BCD, 34, BcdOf(10000, 2), BY, 3, 0, true, Raw({0x20, 0x02, 0x00})},
      {"BCD to boolean", BCD, 34, BcdOf(10000, 2), B, 2, 0, false, Zero()},
      // bytes and varbytes
      {"bytes to integer", BY, 8, Raw({1, 2, 0, 0, 9, 9}), I, 4, 0, true, I32(0x0201)},
      {"bytes to BLOB", BY, 8, Raw({1, 2}), BL, 8, 0, false, Zero()},
      {"bytes to text", BY, 2, Raw({'a', 'b', 'c'}), S, 11, 0, true, Str("ab")},
      {"bytes to text keep characters whole", BY, 5, Raw({'a', 0x83, 0x5C, 0x83, 0x5C}), S, 4, 0, true,
       Raw({'a', 0x83, 0x5C})},
      {"varbytes to bytes", VB, 6, Raw({1, 2, 3, 4, 5, 6}), BY, 4, 0, true, Raw({1, 2, 3, 4})},
      {"bytes to date", BY, 4, I32(Day(2004, 2, 29)), D, 4, 0, true, I32(Day(2004, 2, 29))},
      // time
      {"time to text", T, 4, I32(43200000), S, 11, 0, true, Str("12:00")},
      {"time with milliseconds to text", T, 4, I32(45307040), S, 11, 0, true, Str("12:35:07.40")},
      {"time to timestamp", T, 4, I32(1000), TS, 8, 0, true, F64(59926521601000.0)},
      {"time to integer", T, 4, I32(1000), I, 4, 0, false, Zero()},
      {"time to date", T, 4, I32(1000), D, 4, 0, false, Zero()},
      // timestamp
      {"timestamp to time", TS, 8, F64(StampMs(2004, 2, 29, 43200000)), T, 4, 0, true, I32(43200000)},
      {"timestamp to date", TS, 8, F64(StampMs(2004, 2, 29, 43200000)), D, 4, 0, true, I32(Day(2004, 2, 29))},
      {"timestamp to text", TS, 8, F64(StampMs(2004, 2, 29, 43200000)), S, 11, 0, true, Str("2004-02-29 12:00")},
      {"timestamp rounds to the millisecond", TS, 8, F64(StampMs(2004, 2, 29, 86399999) + 0.6), S, 11, 0, true,
       Str("2004-03-01 00:00")},
      {"timestamp of day 0 to text", TS, 8, F64(1000), S, 11, 0, false, Zero()},
      {"NaN timestamp to date", TS, 8, F64(std::nan("")), D, 4, 0, false, kDateFail},
      {"timestamp to float", TS, 8, F64(1000), F, 8, 0, false, Zero()},
      // same type
      {"text cut to the target", S, 41, Str(forty), S, 11, 0, true, Str(forty.substr(0, 11))},
      {"text cut keeps characters whole", S, 41, Str("abcdefghij\x83\x5C"), S, 11, 0, true, Str("abcdefghij")},
      {"bytes keep the shorter size", BY, 6, Raw({1, 2, 3, 4, 5, 6}), BY, 3, 0, true, Raw({1, 2, 3})},
      {"integer unchanged", I, 4, Raw({1, 2, 3, 4, 5, 6}), I, 4, 0, true, Raw({1, 2, 3, 4, 5, 6})},
      {"BCD keeps its scale", BCD, 34, BcdOf(12345, 4), BCD, 34, 1, true, BcdOf(12345, 4)},
      // types without conversions leave the buffer alone
      {"BLOB source", BL, 8, Raw({1, 2, 3}), S, 11, 0, true, Raw({1, 2, 3})},
      {"32-bit unsigned source", eftCardinal, 4, Raw({1, 2, 3}), I, 4, 0, true, Raw({1, 2, 3})},
      {"no type", eftNone, 0, Raw({7}), S, 11, 0, true, Raw({7})},
  };
  // Two more rules of the rows above. The digits after the point of a time count whole
  // milliseconds: "10:05:07.5" is 36307005, five milliseconds after the second, and 40
  // milliseconds are written ".40". Text made from a date or timestamp is not cut to the target
  // size, so 16 characters arrive whole at size 11. Text and raw bytes are cut, and then a
  // double-byte character stays whole or goes.
  for (const TCase& c : cases) {
    // The call overwrites its input, so each row works on a copy.
    Buf buf = c.source;
    // The source scale is passed as 0 throughout. BCD rows still give the right number, -2.7 for
    // instance, because the scale is read from the value.
    const bool ok =
        ConvertFieldValue(c.sourceType, c.sourceSize, 0, buf.b.data(), c.targetScale, c.targetSize, c.targetType);
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(Dump(buf), Dump(c.expected)) << c.name;
  }
}

// The text that comes back is the normal form, not necessarily the one put in: "+65535" loses its
// sign, "007" its zeros, and a PM hour turns into the 24-hour form. For BCD the scale decides what
// is left: "12.345" at two places returns as "12.35", and "-2.5" at none as "-3".
TEST(ValueConvert, TextCanComeBackThroughEveryType) {
  // text -> type -> text gives the engine form of the value.
  const struct {
    std::uint8_t type, size, scale;
    const char* text;
    const char* back;
  } cases[] = {
      {D, 4, 0, "2004-2-9", "2004-02-09"},
      {T, 4, 0, "7:05:09.5 pm", "19:05:09.5"},
      {TS, 8, 0, "1800-01-01 06:00", "1800-01-01 06:00"},
      {B, 2, 0, "true", "True"},
      {SI, 2, 0, "-32768", "-32768"},
      {W, 2, 0, "+65535", "65535"},
      {I, 4, 0, "007", "7"},
      {L, 8, 0, "-9223372036854775808", "-9223372036854775808"},
      {F, 8, 0, "0.1", "0.1"},
      {BCD, 34, 2, "12.345", "12.35"},
      {BCD, 34, 0, "-2.5", "-3"},
      {BCD, 34, 4, "922337203685477.5807", "922337203685477.5807"},
  };
  for (const auto& c : cases) {
    Buf buf = Str(c.text);
    // The second conversion reads what this one left in the buffer, so a failure has to end the
    // test here.
    ASSERT_TRUE(ConvertFieldValue(S, 41, 0, buf.b.data(), c.scale, c.size, c.type)) << c.text;
    // Type, size and scale change sides: what described the target now describes the source.
    ASSERT_TRUE(ConvertFieldValue(c.type, c.size, c.scale, buf.b.data(), 0, 41, S)) << c.text;
    EXPECT_EQ(Dump(buf), Dump(Str(c.back))) << c.text;
  }
}

// One rule for number texts on every path: "." is the decimal point whatever the
// user's separator, so a text that validates also converts, and a converted value
// comes back as the same text.
TEST(ValueConvert, NumberTextsFollowOneRuleUnderEverySeparator) {
  // Each text is judged by its type: "1,5" has to be refused for float and BCD even while the
  // comma is the user's separator.
  const struct {
    const char* text;
    std::uint8_t type, size, scale;
    bool ok;
    const char* back;
  } cases[] = {
      {"1.5", F, 8, 0, true, "1.5"},        {"1.5", BCD, 34, 4, true, "1.5"}, {"-0.25", BCD, 34, 2, true, "-0.25"},
      {"12.345", BCD, 34, 2, true, "12.35"}, {"1,5", F, 8, 0, false, ""},    {"1,5", BCD, 34, 4, false, ""},
  };
  // The separator is a setting outside this test, so its old value is kept to be put back after
  // the loop.
  const char saved = LocaleDecimalSeparator();
  for (char separator : {'.', ','}) {
    SetLocaleDecimalSeparator(separator);
    for (const auto& c : cases) {
      const std::string where =
          std::string(c.text) + " as type " + std::to_string(c.type) + " with '" + separator + "'";
      // The validity test and the conversion must agree. If they did not, a text could be accepted
      // on entry and then fail when it is stored.
      EXPECT_EQ(IsValidValueText(c.text, c.type), c.ok) << where;
      Buf buf = Str(c.text);
      EXPECT_EQ(ConvertFieldValue(S, 41, 0, buf.b.data(), c.scale, c.size, c.type), c.ok) << where;
      // A refused text leaves no value to convert back.
      if (!c.ok) continue;
      ASSERT_TRUE(ConvertFieldValue(c.type, c.size, c.scale, buf.b.data(), 0, 41, S)) << where;
      EXPECT_EQ(Dump(buf), Dump(Str(c.back))) << where;
    }
  }
  SetLocaleDecimalSeparator(saved);
}

// The sizes of 255 are larger than the buffer holds. Each part fills the buffer to its last byte
// with no terminator and then checks that the last byte has become zero. The first and third also
// check that the byte before it survived, so the cut comes no earlier than it must.
TEST(ValueConvert, OversizedSizesStayInsideTheBuffer) {
  // Sizes come from descriptors; ones beyond the buffer must not read or write past it.
  Buf buf;
  buf.b.fill('a');
  // Bytes to text has to leave room for the terminator, so the last byte is given up for it.
  EXPECT_TRUE(ConvertFieldValue(BY, 255, 0, buf.b.data(), 0, 255, S));
  EXPECT_EQ(buf.b[kValueBufferSize - 1], 0);
  EXPECT_EQ(buf.b[kValueBufferSize - 2], 'a');
  buf.b.fill('b');  // no terminator at all
  EXPECT_TRUE(ConvertFieldValue(S, 255, 0, buf.b.data(), 0, 255, S));
  EXPECT_EQ(buf.b[kValueBufferSize - 1], 0);
  buf.b.fill('c');  // a text's raw bytes are its at most 250 characters
  EXPECT_TRUE(ConvertFieldValue(S, 255, 0, buf.b.data(), 0, 255, BY));
  EXPECT_EQ(buf.b[kValueBufferSize - 1], 0);
  EXPECT_EQ(buf.b[kValueBufferSize - 2], 'c');
}

// The parser replaces the text with the stored value in the same buffer. "7:05 PM" is 19 hours and
// 5 minutes, 68400000 + 300000 = 68700000 milliseconds. A time alone is accepted as a timestamp
// and counted from the fixed day, while a bare "7" is no time because the colon is missing. Hours
// out of range or with a sign fail and leave the fallback value.
TEST(ValueConvert, TextToDateTimeValue) {
  const struct {
    const char* text;
    std::uint8_t type;
    bool ok;
    Buf value;  // the stored value over the start of the buffer
    // Bytes to compare: 4 for a date or time, 8 for a timestamp. Rests of the text may lie behind
    // them, so they are left out.
    std::size_t size;
  } cases[] = {
      {"2004-02-29", D, true, I32(Day(2004, 2, 29)), 4},
      {"2004-02-30", D, false, I32(kDateDelta), 4},
      {"7:05 PM", T, true, I32(68700000), 4},
      {"2147483647:00 PM", T, false, I32(0), 4},
      {"-5:00 PM", T, false, I32(0), 4},
      {"2004-02-29 2147483647:00 PM", TS, false, F64(59926521600000.0), 8},
      {"7", T, false, I32(0), 4},
      {"2004-02-29 10:00", TS, true, F64(StampMs(2004, 2, 29, 36000000)), 8},
      {"10:00", TS, true, F64(59926521600000.0 + 36000000), 8},
      {"2004-02-29 25:00", TS, false, F64(59926521600000.0), 8},
  };
  for (const auto& c : cases) {
    Buf buf = Str(c.text);
    EXPECT_EQ(TextToDateTimeValue(buf.b.data(), c.type), c.ok) << c.text;
    EXPECT_EQ(std::memcmp(buf.b.data(), c.value.b.data(), c.size), 0) << c.text;
  }
  // For a type that is neither date, time nor timestamp the call succeeds and leaves the text
  // untouched.
  Buf other = Str("2004-02-29");
  EXPECT_TRUE(TextToDateTimeValue(other.b.data(), I));
  EXPECT_EQ(Dump(other), Dump(Str("2004-02-29")));
}

// An empty text is valid for the smallint and date rows. The keywords ignore letter case and
// belong to their type: current_date is refused for a time, but a timestamp takes all three.
// Number types check their range, so 32767 is a valid smallint and 32768 is not. Types without a
// rule, such as BLOB, accept whatever they get.
TEST(ValueConvert, IsValidValueText) {
  const struct {
    const char* text;
    std::uint16_t type;
    bool valid;
  } cases[] = {
      {"anything", S, true},         {"anything", BY, true},        {"anything", VB, true},
      {"", SI, true},                {"", D, true},                 {"32767", SI, true},
      {"32768", SI, false},          {"-32769", SI, false},         {"65535", W, true},
      {"-1", W, false},              {"2147483647", I, true},       {"2147483648", I, false},
      {"9223372036854775807", L, true}, {"1.5", L, false},          {"TRUE", B, true},
      {"1", B, false},               {"1.5E3", F, true},            {"1,5", F, false},
      {"12.3456", BCD, true},        {"12,3", BCD, false},          {"current_date", D, true},
      {"2004-02-29", D, true},       {"2004-02-30", D, false},      {"Current_Time", T, true},
      {"23:59", T, true},            {"current_date", T, false},    {"current_time", TS, true},
      {"2147483647:00 PM", T, false}, {"-5:00 PM", T, false},       {"2147483647:00", TS, false},
      {"CURRENT_TIMESTAMP", TS, true}, {"current_date", TS, true},  {"2004-02-29", TS, true},
      {"2004-02-29 10:00", TS, true}, {"10:00", TS, true},          {"10", TS, false},
      {"whatever", BL, true},        {"whatever", 13, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidValueText(c.text, c.type), c.valid) << c.text << " " << c.type;
}

// Stored booleans may hold any 16-bit value. All but 0 become 1, so that two true values compare
// as equal after normalizing.
TEST(ValueConvert, NormalizeBoolean) {
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
  EXPECT_EQ(NormalizeBoolean(2), 1);
}

}  // namespace
}  // namespace kiri
