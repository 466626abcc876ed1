#pragma once
// Index key encoding: every field value that enters an index key is turned into
// bytes whose unsigned byte order is the value order, so that keys of tables
// without a language compare as plain bytes. Also the byte comparison itself,
// the two counts that index-page key compression rests on, and the typed
// minimum/maximum helpers shared by the engine and the SQL aggregates.
//
// A key field is one null byte (written by the caller: 1 = value, 0 = null)
// followed by GetKeySize bytes of encoded value, most significant byte first:
//
//   string              the characters and the terminating zero (upper-cased first
//                       for a case-insensitive index); the rest as the caller
//                       cleared it
//   date, integer, time 4 bytes two's complement, top bit flipped
//   smallint            2 bytes, top bit flipped
//   word, boolean       2 bytes unchanged (a stored boolean gives 00 00 / 00 01)
//   largeint            8 bytes, top bit flipped
//   BCD                 the value as Currency, 8 bytes, top bit flipped
//   float, timestamp    8 bytes of the double: values >= 0 (and -0) with the sign
//                       bit set, negative values with every bit inverted; every
//                       NaN gives 00 07 FF FF FF FF FF FF, below -INF
//   32-bit unsigned     4 bytes unchanged in value
//   extended float      the 10 bytes sign-and-exponent first, then as for float
//   bytes, varbytes,    the stored bytes unchanged
//   BLOB, others
//
// A descending field of a table without a language has its null byte and value
// bytes inverted (255 - b), so nulls sort after values; with a language the key
// comparison applies the descending order itself and nothing is inverted.

#include <cstddef>
#include <cstdint>

#include "db/support/Bcd.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueText.h"

namespace kiri {

void EncodeIntegerKey(std::int32_t value, std::uint8_t* destination);
void EncodeSmallIntKey(std::int16_t value, std::uint8_t* destination);
void EncodeWordKey(std::uint16_t value, std::uint8_t* destination);
void EncodeLargeIntKey(std::uint8_t* destination, std::int64_t value);
void EncodeCurrencyKey(std::uint8_t* destination, Currency value);
void EncodeFloatKey(std::uint8_t* destination, double value);
// The 32-bit unsigned and the 10-byte extended float (stored bytes in, key bytes out).
void EncodeCardinalKey(std::uint32_t value, std::uint8_t* destination);
void EncodeExtendedKey(const std::uint8_t* stored, std::uint8_t* destination);

// Encodes one key field. keyPosition points at the null byte the caller wrote;
// the value goes to the bytes after it. `value` is the field's stored bytes; for
// a string of a case-insensitive index it is upper-cased in place first
// (LocaleUpperCase of the language and sort id), within the field's key size.
// Raises EConvertError for a malformed BCD value.
void EncodeFieldKey(const TFieldTypeDesc& field, std::uint8_t* value, std::uint8_t* keyPosition,
                    std::uint16_t languageId, std::uint16_t sortId, bool descending, bool caseInsensitive);

// Replaces each of the first n bytes by 255 minus the byte.
void InvertKeyBytes(std::uint8_t* buffer, std::size_t n);

// 1 when first is null; else 0 when the first `length` bytes are equal, -1 when
// the first differing byte of `first` is smaller, 1 when larger; signs reversed
// with the descending flag.
int CompareBytesOrdered(const void* first, const void* second, std::uint16_t length, bool descending);

// Leading bytes in which the keys agree, at most length and at most 254.
int CountEqualLeadingBytes(const std::uint8_t* key, const std::uint8_t* previousKey, int length);
// Zero bytes counted backwards from lastByte, at most length and at most 254.
int CountTrailingZeroBytes(const std::uint8_t* lastByte, int length);
// Sets the first n bytes to zero.
void ZeroFillBytes(std::uint8_t* buffer, std::uint8_t n);

// n + 1, or 1 after 2,147,483,647 (next record number and auto-increment value).
std::int32_t IncrementWrapped(std::int32_t n);

// Minimum and maximum. Where the two are equal, the result is the argument the
// comment names (it matters only for Currency and floats, whose equal values may
// differ in form).
inline std::int32_t MaxOfInteger(std::int32_t a, std::int32_t b) { return a > b ? a : b; }    // second
inline std::int32_t MinOfInteger(std::int32_t a, std::int32_t b) { return a < b ? a : b; }    // second
inline std::int64_t MaxOfLargeInt(std::int64_t a, std::int64_t b) { return b > a ? b : a; }   // first
inline std::int64_t MinOfLargeInt(std::int64_t a, std::int64_t b) { return b < a ? b : a; }   // first
inline std::uint16_t MaxOfWord(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }    // second
inline std::uint16_t MinOfWord(std::uint16_t a, std::uint16_t b) { return b < a ? b : a; }    // first
inline std::int16_t MaxOfSmallInt(std::int16_t a, std::int16_t b) { return a > b ? a : b; }   // second
inline std::int16_t MinOfSmallInt(std::int16_t a, std::int16_t b) { return b < a ? b : a; }   // first
// Compared as extended floats.
inline Currency MaxOfCurrency(Currency a, Currency b) {
  return static_cast<Extended>(b) > static_cast<Extended>(a) ? b : a;  // first
}
inline Currency MinOfCurrency(Currency a, Currency b) {
  return static_cast<Extended>(b) < static_cast<Extended>(a) ? b : a;  // first
}
inline Extended MaxOfFloat(Extended a, Extended b) { return b > a ? b : a; }  // first
inline Extended MinOfFloat(Extended a, Extended b) { return b < a ? b : a; }  // first
inline std::uint8_t MaxOfByte(std::uint8_t a, std::uint8_t b) { return a > b ? a : b; }  // second

}  // namespace kiri
