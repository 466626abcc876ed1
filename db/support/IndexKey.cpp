/*
 * Turns stored field values into bytes that sort correctly under a plain unsigned byte comparison.
 * EncodeFieldKey picks an encoder by field type; the numeric encoders adjust the sign bits and,
 * except for the extended float, write through PutBigEndian, and a descending field may then have
 * its finished bytes inverted. The remaining functions work on finished bytes: comparing keys,
 * counting shared or zero bytes, clearing buffers. Nothing here keeps state between calls, and
 * callers supply buffers that are large enough.
 */
#include "db/support/IndexKey.h"

#include <cmath>
#include <cstring>
#include <string>

#include "db/support/Locale.h"

namespace kiri {

namespace {

// Fills from the last byte backwards, so the lowest bits land last and the first differing byte
// decides the order.
void PutBigEndian(std::uint64_t bits, int bytes, std::uint8_t* destination) {
  for (int i = bytes - 1; i >= 0; --i) {
    destination[i] = static_cast<std::uint8_t>(bits);
    bits >>= 8;
  }
}

// Copies through memcpy because stored field bytes need not be aligned for T.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Bit pattern of the x86 default NaN; every NaN takes its key so that all of
// them sort together, below every number.
constexpr std::uint64_t kCanonicalNaNBits = 0xFFF8000000000000ULL;

}  // namespace

void EncodeIntegerKey(std::int32_t value, std::uint8_t* destination) {
  // Flipping the top bit moves negatives below positives: -1 becomes 7F FF FF FF and 0 becomes 80
  // 00 00 00.
  PutBigEndian(static_cast<std::uint32_t>(value) ^ 0x80000000U, 4, destination);
}

void EncodeSmallIntKey(std::int16_t value, std::uint8_t* destination) {
  PutBigEndian(static_cast<std::uint16_t>(value) ^ 0x8000U, 2, destination);
}

void EncodeWordKey(std::uint16_t value, std::uint8_t* destination) { PutBigEndian(value, 2, destination); }

void EncodeLargeIntKey(std::uint8_t* destination, std::int64_t value) {
  PutBigEndian(static_cast<std::uint64_t>(value) ^ 0x8000000000000000ULL, 8, destination);
}

void EncodeCurrencyKey(std::uint8_t* destination, Currency value) { EncodeLargeIntKey(destination, value); }

void EncodeFloatKey(std::uint8_t* destination, double value) {
  std::uint64_t bits;
  // NaN must be tested first: it fails value >= 0 and would otherwise get an inverted key that
  // depends on its payload.
  if (std::isnan(value)) {
    bits = ~kCanonicalNaNBits;
  } else if (value >= 0) {  // -0 included
    std::memcpy(&bits, &value, sizeof bits);
    bits |= 0x8000000000000000ULL;
  } else {
    std::memcpy(&bits, &value, sizeof bits);
    // Inverting everything also reverses the magnitude order: -2.0 starts 3F FF, -1.0 starts 40
    // 0F, and 1.0, from the branch above, starts BF F0.
    bits = ~bits;
  }
  PutBigEndian(bits, 8, destination);
}

void EncodeCardinalKey(std::uint32_t value, std::uint8_t* destination) { PutBigEndian(value, 4, destination); }

void EncodeExtendedKey(const std::uint8_t* stored, std::uint8_t* destination) {
  // Stored little-endian: 8 bytes of mantissa (explicit integer bit on top), then
  // 15 bits of exponent and the sign bit. Big-endian, that is sign-magnitude.
  std::uint8_t be[10];
  for (int i = 0; i < 10; ++i) be[i] = stored[9 - i];
  const bool negative = (be[0] & 0x80) != 0;
  const unsigned exponent = ((be[0] & 0x7Fu) << 8) | be[1];
  std::uint64_t mantissa = 0;
  for (int i = 2; i < 10; ++i) mantissa = (mantissa << 8) | be[i];
  const bool isZero = exponent == 0 && mantissa == 0;
  // The mask drops the explicit integer bit, so an infinity, whose other mantissa bits are zero,
  // is not taken for NaN.
  const bool isNaN = exponent == 0x7FFF && (mantissa & 0x7FFFFFFFFFFFFFFFULL) != 0;
  if (isNaN) {
    // Below -INF, like the NaN of a double.
    static constexpr std::uint8_t kNaNKey[10] = {0x00, 0x00, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(destination, kNaNKey, sizeof kNaNKey);
    return;
  }
  // Negative zero joins this branch so that both zeros share one key, 80 followed by nine zero
  // bytes.
  if (!negative || isZero) {
    be[0] |= 0x80;
  } else {
    for (std::uint8_t& b : be) b = static_cast<std::uint8_t>(~b);
  }
  std::memcpy(destination, be, sizeof be);
}

void EncodeFieldKey(const TFieldTypeDesc& field, std::uint8_t* value, std::uint8_t* keyPosition,
                    std::uint16_t languageId, std::uint16_t sortId, bool descending, bool caseInsensitive) {
  const std::size_t keySize = GetKeySize(field);
  std::uint8_t* out = keyPosition + 1;
  switch (field.Type) {
    case eftString: {
      // The characters and the terminating zero, within the key size.
      std::size_t len = strnlen(reinterpret_cast<const char*>(value), keySize > 0 ? keySize - 1 : 0);
      if (caseInsensitive) {
        std::string text(reinterpret_cast<const char*>(value), len);
        LocaleUpperCase(languageId, sortId, text);
        // Upper-casing may change the length; the smaller one keeps the copy back within the bytes
        // originally read.
        len = std::min(text.size(), len);
        std::memcpy(value, text.data(), len);
      }
      std::memcpy(out, value, len);
      if (len < keySize) out[len] = 0;
      break;
    }
    case eftDate:
    case eftInteger:
    case eftTime:
      EncodeIntegerKey(Load<std::int32_t>(value), out);
      break;
    case eftSmallint:
      EncodeSmallIntKey(Load<std::int16_t>(value), out);
      break;
    case eftWord:
    case eftBoolean:
      EncodeWordKey(Load<std::uint16_t>(value), out);
      break;
    case eftLargeint:
      EncodeLargeIntKey(out, Load<std::int64_t>(value));
      break;
    case eftBcd:
      EncodeCurrencyKey(out, BcdValueToCurrency(BcdFromBytes(value)));
      break;
    case eftFloat:
    case eftTimeStamp:
      EncodeFloatKey(out, Load<double>(value));
      break;
    case eftCardinal:
      EncodeCardinalKey(Load<std::uint32_t>(value), out);
      break;
    case eftExtended:
      EncodeExtendedKey(value, out);
      break;
    default:
      std::memcpy(out, value, keySize);
      break;
  }
  // Runs last, since it inverts the encoded bytes together with the null byte. A string's count
  // stops one short of the field's end: that final byte never holds a character, so it does not
  // affect the order.
  if (descending && languageId == 0) InvertKeyBytes(keyPosition, field.Type == eftString ? keySize : keySize + 1);
}

void InvertKeyBytes(std::uint8_t* buffer, std::size_t n) {
  // Subtracting from 255 reverses unsigned order, and a second call restores the bytes.
  for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(255 - buffer[i]);
}

int CompareBytesOrdered(const void* first, const void* second, std::uint16_t length, bool descending) {
  // A null first gives 1 even when descending or when length is 0; second is not checked.
  if (first == nullptr) return 1;
  if (length == 0) return 0;
  // memcmp orders by the first differing byte taken as unsigned, as the keys are.
  const int c = std::memcmp(first, second, length);
  if (c == 0) return 0;
  // memcmp promises only the sign of its result, so it is reduced to -1 or 1 before any negation.
  const int r = c < 0 ? -1 : 1;
  return descending ? -r : r;
}

int CountEqualLeadingBytes(const std::uint8_t* key, const std::uint8_t* previousKey, int length) {
  // The cap keeps the count within one byte; a zero or negative length gives 0.
  const int limit = length < 254 ? length : 254;
  int n = 0;
  while (n < limit && key[n] == previousKey[n]) ++n;
  return n;
}

int CountTrailingZeroBytes(const std::uint8_t* lastByte, int length) {
  // With bytes 41 00 00, lastByte on the final 00 and length 3, the result is 2. The length must
  // not reach back past the buffer's start.
  const int limit = length < 254 ? length : 254;
  int n = 0;
  while (n < limit && *(lastByte - n) == 0) ++n;
  return n;
}

void ZeroFillBytes(std::uint8_t* buffer, std::uint8_t n) { std::memset(buffer, 0, n); }

// The limit is tested before adding because signed overflow is undefined; a positive n therefore
// always gives a positive result.
std::int32_t IncrementWrapped(std::int32_t n) { return n == 2147483647 ? 1 : n + 1; }

}  // namespace kiri
