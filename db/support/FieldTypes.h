#pragma once
// Engine field types: the type and subtype codes a column carries in its field
// descriptor, the bytes its value takes in a record and in an index key, the
// correspondence with the dataset framework's TFieldType in both directions, and
// the three-way number comparison by which the record, page and block caches are
// kept sorted.
//
// Type code | value in a record buffer                         | stored size | key size
// ----------+--------------------------------------------------+-------------+---------
//  1 string | characters, null-terminated                      | size + 1    | size + 1
//  2 date   | 32-bit signed day number, 0001-01-01 = day 1     | 4           | 4
//  3 BLOB   | 8-byte reference into the BLOB file              | 8           | 8
//  4 bool   | 16-bit, written 0 or 1, non-zero reads as true   | 2           | 2
//  5 small  | 16-bit signed                                    | 2           | 2
//  6 int    | 32-bit signed                                    | 4           | 4
//  7 float  | 64-bit IEEE double                               | 8           | 8
//  8 BCD    | 34 bytes: precision, sign and places, 32 nibbles | 34          | 8 (Currency)
//  9 bytes  | raw bytes                                        | size        | size
// 10 time   | 32-bit signed milliseconds since midnight        | 4           | 4
// 11 stamp  | 64-bit double: day x 86,400,000 + milliseconds   | 8           | 8
// 12 word   | 16-bit unsigned                                  | 2           | 2
// 13 card.  | 32-bit unsigned                                  | 4           | 4
// 14 ext.   | 10-byte float                                    | 10          | 10
// 15 varb.  | raw bytes                                        | size        | size
// 17 cursor | (mapping only)                                   | size        | size
// 18 large  | 64-bit signed                                    | 8           | 8
// Codes 20-23 occur only in the mappings (ADT, array, reference, dataset); 0 is no type.

#include <cstdint>

#include "platform/data/FieldType.h"

namespace kiri {

// One byte in the field descriptor. Values read from a file may be any byte.
enum TEngineFieldType : std::uint8_t {
  eftNone = 0,
  eftString = 1,
  eftDate = 2,
  eftBlob = 3,
  eftBoolean = 4,
  eftSmallint = 5,
  eftInteger = 6,
  eftFloat = 7,
  eftBcd = 8,
  eftBytes = 9,
  eftTime = 10,
  eftTimeStamp = 11,
  eftWord = 12,
  eftCardinal = 13,  // 32-bit unsigned
  eftExtended = 14,
  eftVarBytes = 15,
  eftCursor = 17,
  eftLargeint = 18,
  eftAdt = 20,
  eftArray = 21,
  eftReference = 22,
  eftDataSet = 23,
};

// One byte in the field descriptor; each subtype refines the type named beside it.
enum TEngineFieldSubType : std::uint8_t {
  estNone = 0,
  estMoney = 21,        // float
  estMemo = 22,         // BLOB
  estBinary = 23,       // BLOB
  estFmtMemo = 24,      // BLOB
  estGraphic = 26,      // BLOB
  estTypedBinary = 28,  // BLOB
  estAutoInc = 29,      // integer
  estFixed = 31,        // string: fixed length
  estWide = 32,         // string
};

// Bytes of a value in a record, from the type and the declared size: string
// size + 1; 4 for date, integer, time, 32-bit unsigned; 8 for BLOB, float,
// timestamp, largeint; 2 for boolean, smallint, word; 34 for BCD; 10 for the
// extended float; the declared size for every other type.
constexpr std::uint16_t StoredSizeOf(TEngineFieldType type, std::uint8_t size) {
  switch (type) {
    case eftString:
      return static_cast<std::uint16_t>(size + 1);
    case eftDate:
    case eftInteger:
    case eftTime:
    case eftCardinal:
      return 4;
    case eftBlob:
    case eftFloat:
    case eftTimeStamp:
    case eftLargeint:
      return 8;
    case eftBoolean:
    case eftSmallint:
    case eftWord:
      return 2;
    case eftBcd:
      return 34;
    case eftExtended:
      return 10;
    default:
      return size;
  }
}

// Bytes of a value in an index key (after its null byte): 8 for BCD, whose keys
// hold the value as a 64-bit Currency, else the stored size.
constexpr std::uint16_t KeySizeOf(TEngineFieldType type, std::uint16_t storedSize) {
  return type == eftBcd ? 8 : storedSize;
}

// The type part of a field descriptor. The table file's 768-byte descriptor
// keeps these at bytes 84 to 89 (one byte each); the table-file code copies them
// into this struct and back. StoredSize is wider than its descriptor byte so
// that a declared string size of 255 (which table definition refuses: sizes
// are 1 to 250) cannot wrap to 0 here.
struct TFieldTypeDesc {
  TEngineFieldType Type = eftNone;
  TEngineFieldSubType SubType = estNone;
  std::uint8_t Size = 0;      // declared size
  std::uint8_t Decimals = 0;  // declared decimals
  std::uint16_t StoredSize = 0;
  std::uint8_t StoredDecimals = 0;
};

// Writes the stored size from the type and the declared size (StoredSizeOf).
void SetStoredSize(TFieldTypeDesc& desc);
// Copies the declared decimals into the stored decimals.
void SetStoredDecimals(TFieldTypeDesc& desc);
// The key size from the type and the stored size (KeySizeOf).
std::uint16_t GetKeySize(const TFieldTypeDesc& desc);

// An engine type with its subtype.
struct TEngineTypeCode {
  TEngineFieldType Type = eftNone;
  TEngineFieldSubType SubType = estNone;
  friend bool operator==(const TEngineTypeCode&, const TEngineTypeCode&) = default;
};

// The engine type and subtype a dataset field type is created as (tables made
// from field definitions, query parameters). A value outside the enumeration
// gives type 0.
TEngineTypeCode FieldTypeToEngineType(TFieldType fieldType);

// The dataset field type of a stored column: first from the type, then refined
// by the subtype (string 31: ftFixedChar; integer 29: ftAutoInc; float 21:
// ftCurrency; BLOB 22, 24, 26, 28: ftMemo, ftFmtMemo, ftGraphic, ftTypedBinary,
// any other subtype ftBlob). ftUnknown means the column gets no field definition.
TFieldType EngineTypeToFieldType(TEngineFieldType type, TEngineFieldSubType subType);

// -1 when a is below b, 0 when equal, 1 when above; never overflows, whatever
// the numbers' signs.
constexpr int CompareNumbers(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The comparisons the caches sort and search by. The record, page and block
// buffers are defined by the table-file code; each cache passes a getter that
// reads its buffer's number (record, page or block number), and uses these as
// its own copy of the comparison.
//
// Binary search in a cache: -1 when the buffer's number is below the sought one,
// 0 when equal, 1 when above.
template <typename Buffer, typename GetNumber>
int CompareCachedNumber(const Buffer& buffer, std::int64_t number, GetNumber&& numberOf) {
  return CompareNumbers(static_cast<std::int64_t>(numberOf(buffer)), number);
}

// Order of a list of buffers by ascending number (the index file writes its
// changed pages in page order).
template <typename Buffer, typename GetNumber>
int CompareBufferNumbers(const Buffer& a, const Buffer& b, GetNumber&& numberOf) {
  return CompareNumbers(static_cast<std::int64_t>(numberOf(a)), static_cast<std::int64_t>(numberOf(b)));
}

// Order of a list of record buffers by key: compareKeys (the data file's key
// comparison) applied to the first record's key buffer against the second's,
// its result brought to -1, 0 or 1.
template <typename Record, typename GetKey, typename CompareKeys>
int CompareRecordKeys(const Record& a, const Record& b, GetKey&& keyOf, CompareKeys&& compareKeys) {
  const auto result = compareKeys(keyOf(a), keyOf(b));
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

}  // namespace kiri
