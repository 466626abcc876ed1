#pragma once
// Evaluation kernels: one operator applied to operand values that are already
// evaluated. The evaluator calls them for every operator node of a tree and
// record; constant folding uses CoerceConstantValue to give a folded constant
// the type of the column it is compared with. They fix the engine's value
// semantics:
//
// - Two-valued logic. A comparison never yields NULL: NULL equals NULL and
//   differs from every value; NOT, AND and OR see only values, a NULL boolean
//   being 0. Arithmetic with a NULL yields NULL, except concatenation of two
//   strings or memos, where NULL is the empty text.
// - Booleans are written true -1, false 0, then normalised to 1/0 whenever the
//   result's DataType is boolean.
// - Integer arithmetic wraps (32 bits, 64 with a largeint); BCD arithmetic works
//   in Currency units and rounds halves to even; division by zero gives NULL.
// - Dates count days, times milliseconds, timestamps are day x 86400000 + ms.
// - Nothing raises. A malformed BCD operand counts as a NULL operand; type
//   pairs without a rule compare false and leave the result's zero value.
//
// Operands and result are value nodes (Data, IsNull, DataType, SubType,
// DataSize, Scale), or the evaluator's values (ExpValue.h) with the same
// fields. The result is prepared by the caller: a copy of the operator node
// (IsNull clear, zeroed value) and, for binary nodes, typed by
// SetBinaryResultType (ExpTyping.h). It must be other than the operands.
// A concatenation's node holds its declared size; a value holds only the text.
// Arithmetic also writes the result's DataType, DataSize and Scale (the same
// values SetBinaryResultType gives); comparisons write only the value.
// A NULL operand's value is taken as zero whatever its buffer holds. Values
// are read only within the operand's buffer; strings end at their first zero
// byte or at DataSize.
//
// Only the low seven bits of an operator code take part.

#include <cstdint>

#include "db/support/Locale.h"

namespace kiri {

class TExpToken;
class TExpValue;

// 1 is NULL, 2 is not NULL, 9 NOT, 15 unary minus, 16 unary plus; any other
// code leaves the result unchanged.
void EvaluateUnaryOperator(std::uint8_t op, const TExpToken& operand, TExpToken& result);
void EvaluateUnaryOperator(std::uint8_t op, const TExpValue& operand, TExpValue& result);

// Comparisons 3-8, AND 10, OR 11, arithmetic and concatenation 17-20; any other
// code leaves the result unchanged. Strings compare with CompareLocaleStrings
// of the language and sort id, case-sensitively (language 0: bytes).
void EvaluateBinaryOperator(std::uint8_t op, const TExpToken& left, const TExpToken& right, TExpToken& result,
                            TLanguageId language, TSortId sort);
void EvaluateBinaryOperator(std::uint8_t op, const TExpValue& left, const TExpValue& right, TExpValue& result,
                            TLanguageId language, TSortId sort);

// = (3) and <> (4) of a string or memo against a string over the first
// `length` bytes of both (0: whole texts), optionally ignoring case. Other
// codes leave the result unchanged.
void EvaluatePartialComparison(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const TExpToken& left,
                               const TExpToken& right, TExpToken& result, TLanguageId language, TSortId sort);
void EvaluatePartialComparison(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const TExpValue& left,
                               const TExpValue& right, TExpValue& result, TLanguageId language, TSortId sort);

// The concatenation of two text values (string or BLOB), as "+" of
// EvaluateBinaryOperator makes it, except that the result may take over the
// left value's own bytes instead of copying them (the left value is then empty).
void ConcatenateTexts(TExpValue& left, const TExpValue& right, TExpValue& result);

// Writes the value of `source` (its type and scale; the bytes at sourceValue,
// which may be the destination itself) converted to the type and scale of
// `target` into destination, which needs room for the target type's stored
// size (at most 34 bytes). Pairs: date <-> timestamp, among the integers,
// float/BCD to integers (truncated toward zero, low bits kept), integers and
// BCD to float, integers and float to BCD; the same fixed-size type is copied.
// False for any other pair and for a value the target cannot hold (a float
// beyond 64-bit integers, a non-finite float, a value beyond the Currency
// range for BCD, a malformed BCD source): a fixed-size target is then written
// as zeros, any other target (string, bytes, BLOB) is not written at all.
bool CoerceConstantValue(const TExpToken& source, const std::uint8_t* sourceValue, const TExpToken& target,
                         std::uint8_t* destination);

}  // namespace kiri
