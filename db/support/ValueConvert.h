#pragma once
// Conversion of one value between engine field types, in place in a value
// buffer: constant folding and CAST in expressions, INSERT and UPDATE values
// stored into columns of another type, and field values carried over when a
// table is restructured. Conversions never raise; a false result means the
// value could not be converted, and the buffer then holds the target type's
// failure value:
//
//   boolean, smallint, integer, word, largeint, float, time   0
//   BCD                                                       34 zero bytes
//   string                                                    empty text
//   date                                                      day 693594 (1899-12-30)
//   timestamp                                                 59926521600000 (1899-12-30 00:00)
//
// A pair of types with no conversion gives false with the buffer zeroed.
// A value the target type cannot hold (70000 as a smallint, -1 as a word, 3e9
// as an integer) is a failure too; it is never wrapped.
//
// Value buffer contents by type are the record forms (FieldTypes.h); a string
// is null-terminated, at most 250 characters.

#include <cstddef>
#include <cstdint>

namespace kiri {

// Bytes of a value buffer (an expression node's value, or a copy of one).
constexpr std::size_t kValueBufferSize = 251;
// Timestamp milliseconds of 1899-12-30 00:00, the timestamp failure value.
constexpr double kTimestampOfDateDelta = 59926521600000.0;

// Converts the value in `buffer` (at least kValueBufferSize bytes) from the
// source type to the target type. Sizes count a string's terminating null;
// the target scale is the number of decimals of a BCD target; the source scale
// is not used. Same types: a string is cut to min(source size, target size)
// bytes without splitting a two-byte character, bytes and varbytes keep
// min(source size, target size) bytes and are zero-padded, anything else stays.
// A source type without conversions (BLOB, 0, 13, 14, 16, 17, above 18) leaves
// the buffer as it is and gives true.
bool ConvertFieldValue(std::uint8_t sourceType, std::uint8_t sourceSize, std::uint8_t sourceScale, void* buffer,
                       std::uint8_t targetScale, std::uint8_t targetSize, std::uint8_t targetType);

// Parses the null-terminated engine text in `buffer` as a date (2), time (10) or
// timestamp (11) and writes the stored value over the start of the buffer; false
// with the failure value when the text does not read. Other types: true, buffer
// untouched.
bool TextToDateTimeValue(void* buffer, std::uint8_t type);

// True when the text is acceptable as a value of the type (limits and defaults of
// field definitions): always for string, bytes and varbytes; always for an empty
// text; CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP (any case) where they apply.
bool IsValidValueText(const char* text, std::uint16_t type);

// 0 stays 0, any other value gives 1: the stored form of a boolean.
constexpr std::uint16_t NormalizeBoolean(std::uint16_t value) { return value == 0 ? 0 : 1; }

}  // namespace kiri
