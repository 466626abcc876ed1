#pragma once
// Typing rules of the expression operators: which operand types an operator
// accepts and which type, subtype, size and scale its result has. Pure
// functions of engine type codes (FieldTypes.h). The type checker applies them
// to every operator node before a tree is evaluated; the evaluator applies the
// result rule again to every binary result, from the types of the evaluated
// operands. IN, BETWEEN, COALESCE, IFNULL and IF check their arguments against
// each other as if compared with "=".
//
// Type 0 is "not known yet" (a NULL constant, an unbound parameter): accepted
// on the right of every binary operator that has a rule for its left type,
// accepted by nothing on the left. A memo (BLOB of subtype 22) counts as a
// string wherever strings are accepted; any other BLOB only meets type 0.
//
// Only the low seven bits of an operator code take part.

#include <cstdint>

namespace kiri {

class TExpToken;
class TExpValue;

// The largest value an expression node is given room for. Every size that a
// value decides (concatenation, and the string functions built on these rules)
// is computed in 64 bits and bounded by this; longer texts are cut at a
// character boundary.
constexpr std::int32_t kMaxExpValueSize = 256 * 1024 * 1024;

// ---- Unary operators: 1 is NULL, 2 is not NULL, 9 NOT, 15 minus, 16 plus ----

bool IsValidUnaryOperation(std::uint8_t op, std::uint8_t operandType);
// Boolean for 1, 2 and 9; the operand's type for 15 and 16; 0 otherwise.
std::uint8_t UnaryResultType(std::uint8_t op, std::uint8_t operandType);
// 0 for 1, 2 and 9; the operand's subtype for 15 and 16; 0 otherwise.
std::uint8_t UnaryResultSubType(std::uint8_t op, std::uint8_t operandType, std::uint8_t operandSubType);

// ---- Binary operators: comparisons 3-8, AND 10, OR 11, + - * / 17-20 ----------

// Note the argument order: the right SUBTYPE comes before the right TYPE.
bool IsValidBinaryOperation(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubType,
                            std::uint8_t rightSubType, std::uint8_t rightType);
// Boolean for comparisons and AND/OR; the arithmetic result type; 0 when the
// pair has no result (a right operand of type 0 included).
std::uint8_t BinaryResultType(std::uint8_t op, std::uint8_t leftType, std::uint8_t rightType);
// Money (21) survives "+" and "*" from either side, "-" and "/" only from the
// left; concatenation with a BLOB gives a memo (22).
std::uint8_t BinaryResultSubType(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubType,
                                 std::uint8_t rightType, std::uint8_t rightSubType);

// Size of a concatenation: both sizes count the terminating null, so the result
// is left + right - 1; negative sizes count as 0 and the result lies in 1 to
// kMaxExpValueSize.
std::int32_t ConcatenatedSize(std::int64_t leftSize, std::int64_t rightSize);

// Writes node's DataType, SubType, DataSize and Scale from its OpCode and the
// two operands: concatenation (string or BLOB on both sides of "+") has
// ConcatenatedSize and scale 0; otherwise the size follows the result type
// (2, 6, 10: 4; 3, 7, 11, 18: 8; 4: 2; 8: 34 with the larger operand scale;
// 1: the larger operand size) and the scale is 0 but for BCD. A result type of
// 0 leaves size and scale as they were. The size is the declared one: the value
// buffer is not grown to it (a chain of "||" would otherwise hold the sum of
// every link's declared size).
void SetBinaryResultType(TExpToken& node, const TExpToken& left, const TExpToken& right);
// The same for an evaluated value of operator op.
void SetBinaryResultType(std::uint8_t op, TExpValue& result, const TExpValue& left, const TExpValue& right);

// ---- CAST ------------------------------------------------------------------------

// Whether CAST may turn a value of the source type into the target type. Source
// type 0 (NULL) is accepted for every target but 0. Integer, BCD and largeint
// to boolean pass here although the value conversion refuses them (such a CAST
// yields NULL).
bool IsValidCastConversion(std::uint8_t targetType, std::uint8_t sourceType);

}  // namespace kiri
