#pragma once
// The engine's 34-byte binary-coded decimal and its conversions to and from
// Currency. Every place that stores or converts a BCD field value (records,
// value buffers of expressions, conversions, index keys) uses this one layout.
//
// Layout of TBcdValue (34 bytes, no padding):
//
//   offset size meaning
//   0      1    Precision: the number of digits held, 0 to 64. A precision of 0
//               is the value 0 (an all-zero BCD is therefore a valid zero).
//   1      1    SignPlaces: bit 7 set = negative; bit 6 always 0; bits 0-5 = the
//               number of decimals (places) among the digits, 0 to Precision.
//   2      32   Digits: 64 nibbles, two per byte, the HIGH nibble first. Digit i
//               (i = 0 is the most significant of the Precision digits) sits in
//               byte 2 + i / 2, in the high nibble when i is even. The last
//               Places digits are the decimals. Nibbles after the Precision
//               digits are 0; every nibble is 0 to 9.
//
// Example: -12.345 written with precision 32 and 4 places reads as the 32-digit
// string 00000000000000000000000000123450 with the point before the last four:
// Precision 0x20, SignPlaces 0x84, bytes 2-14 = 00, byte 15 = 0x12, byte 16 =
// 0x34, byte 17 = 0x50, bytes 18-33 = 00.
//
// Zero is never negative: CurrencyToBcdValue clears the sign of 0.

#include <cstdint>
#include <cstring>

namespace kiri {

// Currency: a 64-bit signed count of units of 1/10,000 (four fixed decimals).
using Currency = std::int64_t;
constexpr Currency kCurrencyScale = 10000;

struct TBcdValue {
  std::uint8_t Precision = 0;
  std::uint8_t SignPlaces = 0;
  std::uint8_t Digits[32] = {};

  bool IsNegative() const { return (SignPlaces & 0x80) != 0; }
  int Places() const { return SignPlaces & 0x3F; }
  // Digit i (0 = most significant) of the Precision digits.
  int DigitAt(int i) const { return (i % 2 == 0) ? Digits[i / 2] >> 4 : Digits[i / 2] & 0x0F; }
  void SetDigit(int i, int d) {
    std::uint8_t& b = Digits[i / 2];
    b = (i % 2 == 0) ? static_cast<std::uint8_t>((b & 0x0F) | (d << 4))
                     : static_cast<std::uint8_t>((b & 0xF0) | d);
  }
};
static_assert(sizeof(TBcdValue) == 34, "the BCD value is stored as 34 bytes");

constexpr int kBcdMaxPrecision = 64;
// The precision CurrencyToBcdValue writes.
constexpr int kBcdCurrencyPrecision = 32;
// The most decimals CurrencyToBcdValue writes; more are taken as this many, which
// still leaves the 15 integer digits a Currency can need.
constexpr int kBcdMaxCurrencyPlaces = 17;

// Reads and writes the 34 stored bytes.
inline TBcdValue BcdFromBytes(const void* bytes) {
  TBcdValue v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}
inline void BcdToBytes(const TBcdValue& v, void* bytes) { std::memcpy(bytes, &v, sizeof v); }

// The Currency as a BCD of precision 32 with the given decimals. With fewer than
// 4 decimals the value is rounded to them, halves away from zero (1.25 with 1
// decimal gives 1.3, -1.25 gives -1.3); decimals above 17 count as 17. False, with
// `out` untouched, when the rounding carries the value out of the Currency range
// (922337203685477.5807 to 0 decimals), so that every BCD written converts back.
bool TryCurrencyToBcdValue(std::uint8_t decimals, TBcdValue& out, Currency value);
// The same; raises EConvertError where TryCurrencyToBcdValue gives false.
void CurrencyToBcdValue(std::uint8_t decimals, TBcdValue& out, Currency value);

// The BCD as Currency; digits beyond the fourth decimal are rounded, halves away
// from zero. A precision of 0 gives 0. Raises EConvertError for a malformed value
// (precision above 64, places above the precision, a nibble above 9) and for a
// value outside the Currency range.
Currency BcdValueToCurrency(const TBcdValue& value);

// True when the BCD is well formed and within the Currency range.
bool IsValidBcdValue(const TBcdValue& value);

}  // namespace kiri
