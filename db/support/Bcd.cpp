#include "db/support/Bcd.h"

#include <limits>

#include "platform/data/DatabaseError.h"

namespace kiri {

namespace {

bool IsWellFormed(const TBcdValue& v) {
  if (v.Precision > kBcdMaxPrecision || (v.SignPlaces & 0x40) != 0 || v.Places() > v.Precision) return false;
  for (int i = 0; i < kBcdMaxPrecision; ++i) {
    int d = v.DigitAt(i);
    if (d > 9 || (i >= v.Precision && d != 0)) return false;
  }
  return true;
}

// The value in units of 1/10,000; false when malformed or out of range.
bool TryBcdToUnits(const TBcdValue& v, Currency& units) {
  units = 0;
  if (v.Precision == 0) return true;
  if (!IsWellFormed(v)) return false;
  const int places = v.Places();
  const int intDigits = v.Precision - places;
  // Magnitude in units, accumulated up to the fourth decimal; bounded by 2^63.
  unsigned __int128 mag = 0;
  const unsigned __int128 limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (int i = 0; i < intDigits + 4; ++i) {
    int d = (i < v.Precision) ? v.DigitAt(i) : 0;
    mag = mag * 10 + static_cast<unsigned>(d);
    if (mag > limit) return false;
  }
  // The first digit beyond the fourth decimal rounds, halves away from zero.
  if (intDigits + 4 < v.Precision && v.DigitAt(intDigits + 4) >= 5) ++mag;
  if (v.IsNegative()) {
    if (mag > limit) return false;
    units = static_cast<Currency>(-static_cast<__int128>(mag));
  } else {
    if (mag >= limit) return false;
    units = static_cast<Currency>(mag);
  }
  return true;
}

}  // namespace

bool TryCurrencyToBcdValue(std::uint8_t decimals, TBcdValue& out, Currency value) {
  const int places = decimals > kBcdMaxCurrencyPlaces ? kBcdMaxCurrencyPlaces : decimals;
  const bool negative = value < 0;
  unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  // Round away the decimals that do not fit, halves away from zero.
  unsigned long long digits = mag;  // the number at `places` decimals
  int shift = 4 - places;            // > 0: drop digits, < 0: append zeros
  if (shift > 0) {
    unsigned long long div = 1;
    for (int i = 0; i < shift; ++i) div *= 10;
    digits = mag / div + ((mag % div) * 2 >= div ? 1 : 0);
    // Rounded up beyond the Currency range (922337203685477.5807 to 0 decimals):
    // no reader could take the value back.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (digits > limit / div) return false;
  }
  out = TBcdValue{};
  out.Precision = kBcdCurrencyPrecision;
  out.SignPlaces = static_cast<std::uint8_t>(places | ((negative && digits != 0) ? 0x80 : 0));
  // Write the digits right-aligned within the 32; appended zeros (shift < 0) come last.
  int pos = kBcdCurrencyPrecision - 1;
  for (int i = 0; i < -shift; ++i) out.SetDigit(pos--, 0);
  for (; digits != 0 && pos >= 0; digits /= 10) out.SetDigit(pos--, static_cast<int>(digits % 10));
  return true;
}

void CurrencyToBcdValue(std::uint8_t decimals, TBcdValue& out, Currency value) {
  if (!TryCurrencyToBcdValue(decimals, out, value)) throw EConvertError("BCD value out of Currency range");
}

Currency BcdValueToCurrency(const TBcdValue& value) {
  Currency units;
  if (!TryBcdToUnits(value, units)) {
    if (!IsWellFormed(value)) throw EConvertError("Invalid BCD value");
    throw EConvertError("BCD value out of Currency range");
  }
  return units;
}

bool IsValidBcdValue(const TBcdValue& value) {
  Currency units;
  return TryBcdToUnits(value, units);
}

}  // namespace kiri
