/*
 * Decides from type and subtype codes which operators and casts are allowed, and which type,
 * subtype, size and scale a result gets. Acceptance is looked up in bit masks, one bit per type
 * code, while result types follow from ordered tests. The two sides are separate: the result
 * functions do not repeat the acceptance check, so a boolean result type does not show that the
 * operands were valid. Nodes and computed values share one template for their results.
 */
#include "db/support/ExpTyping.h"

#include <algorithm>
#include <initializer_list>

#include "db/support/ExpToken.h"
#include "db/support/ExpValue.h"
#include "db/support/FieldTypes.h"

namespace kiri {
namespace {

// Drops the top bit, so a code with that bit set is typed like the same code without it.
constexpr std::uint8_t Op(std::uint8_t op) { return op & 0x7F; }

// Sets of type codes as bit masks (bit t for type t).
using TypeMask = std::uint32_t;
// Bits({1, 4}) gives 2 + 16 = 18. Codes must stay below 31, as the top bit has a meaning of its
// own in the acceptance table.
constexpr TypeMask Bits(std::initializer_list<int> types) {
  TypeMask m = 0;
  for (int t : types) m |= TypeMask{1} << t;
  return m;
}
// Type codes run below 31; bit 31 is kept for the table below.
constexpr bool InMask(TypeMask m, std::uint8_t type) { return type < 31 && ((m >> type) & 1) != 0; }

constexpr TypeMask kStrings = Bits({eftString, eftBlob});  // a right BLOB gets here only as a memo
constexpr TypeMask kIntegers = Bits({eftSmallint, eftInteger, eftWord, eftLargeint});
constexpr TypeMask kNumbers = kIntegers | Bits({eftFloat, eftBcd});

bool IsInteger(std::uint8_t t) { return InMask(kIntegers, t); }
bool IsNumber(std::uint8_t t) { return InMask(kNumbers, t); }
// The subtype matters only for a BLOB; a plain string is accepted whatever its subtype.
bool IsStringType(std::uint8_t type, std::uint8_t subType) {
  return type == eftString || (type == eftBlob && subType == estMemo);
}

enum OpGroup { gEqual, gOrder, gLogic, gAdd, gSubtract, gMulDiv, gOther };

// Operators with the same acceptance rules share a group. Adding and subtracting are kept apart
// because date and time types accept different partners for each.
OpGroup GroupOf(std::uint8_t op) {
  switch (Op(op)) {
    case opEqual:
    case opNotEqual:
      return gEqual;
    case opGreater:
    case opLess:
    case opGreaterEqual:
    case opLessEqual:
      return gOrder;
    case opAnd:
    case opOr:
      return gLogic;
    case opAdd:
      return gAdd;
    case opSubtract:
      return gSubtract;
    case opMultiply:
    case opDivide:
      return gMulDiv;
    default:
      return gOther;
  }
}

// One cell of the acceptance table: kRule marks a cell that has a rule (and so
// accepts type 0); the other bits are the accepted right-hand types.
constexpr TypeMask kRule = TypeMask{1} << 31;
constexpr TypeMask kNoRule = 0;

// Picks the row by the left operand and the column by the operator group. R alone accepts only an
// untyped right operand, while N refuses even that.
TypeMask AcceptedRight(OpGroup g, std::uint8_t leftType, std::uint8_t leftSubType) {
  struct Row {
    TypeMask eq, order, logic, add, sub, muldiv;
  };
  constexpr TypeMask R = kRule;
  constexpr TypeMask N = kNoRule;
  Row row;
  // Must come before the switch: a memo has type eftBlob too and would otherwise land in the row
  // for other BLOBs.
  if (IsStringType(leftType, leftSubType)) {
    row = {R | kStrings, R | kStrings, N, R | kStrings, N, N};
  } else {
    switch (leftType) {
      case eftBlob:  // a BLOB that is not a memo meets only type 0
        row = {R, R, N, R, N, N};
        break;
      case eftDate:
        row = {R | Bits({2, 11}), R | Bits({2, 11}), N, R | kIntegers, R | kIntegers | Bits({2}), N};
        break;
      case eftBoolean:
        row = {R | Bits({4}), N, R | Bits({4}), N, N, N};
        break;
      case eftSmallint:
      case eftInteger:
      case eftWord:
      case eftLargeint:
        // Addition is the one column that goes beyond the numbers for an integer on the left,
        // since integer + date is as valid as date + integer.
        row = {R | kNumbers, R | kNumbers, N, R | kNumbers | Bits({2, 10, 11}), R | kNumbers, R | kNumbers};
        break;
      case eftFloat:
      case eftBcd:
        row = {R | kNumbers, R | kNumbers, N, R | kNumbers, R | kNumbers, R | kNumbers};
        break;
      case eftBytes:
        row = {R | Bits({9}), N, N, N, N, N};
        break;
      case eftTime:
        row = {R | Bits({10}), R | Bits({10}), N, R | kIntegers, R | kIntegers | Bits({10}), N};
        break;
      case eftTimeStamp:
        row = {R | Bits({2, 11}), R | Bits({2, 11}), N, R | kIntegers, R | kIntegers | Bits({2, 10, 11}), N};
        break;
      default:
        return N;  // type 0, varbytes and the rest accept nothing
    }
  }
  switch (g) {
    case gEqual: return row.eq;
    case gOrder: return row.order;
    case gLogic: return row.logic;
    case gAdd: return row.add;
    case gSubtract: return row.sub;
    case gMulDiv: return row.muldiv;
    default: return N;
  }
}

// Result of + - * between two numbers; 0 when one is not a number.
std::uint8_t NumericResult(std::uint8_t l, std::uint8_t r) {
  if (!IsNumber(l) || !IsNumber(r)) return eftNone;
  // Small types widen at once: smallint + word gives integer, and one largeint on either side
  // gives largeint.
  if (IsInteger(l) && IsInteger(r)) return (l == eftLargeint || r == eftLargeint) ? eftLargeint : eftInteger;
  if (l == eftFloat || r == eftFloat) return eftFloat;
  // Reached only when at least one side is BCD and neither is float, so integer + BCD gives BCD.
  return eftBcd;
}

bool IsTextOrBlob(std::uint8_t t) { return t == eftString || t == eftBlob; }

}  // namespace

bool IsValidUnaryOperation(std::uint8_t op, std::uint8_t operandType) {
  switch (Op(op)) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
      return operandType == eftBoolean;
    case opNegate:
      return InMask(Bits({0, 2, 5, 6, 7, 8, 10, 11, 18}), operandType);
    case opUnaryPlus:
      return InMask(Bits({0, 2, 5, 6, 7, 8, 10, 11, 12, 18}), operandType);
    default:
      return false;
  }
}

std::uint8_t UnaryResultType(std::uint8_t op, std::uint8_t operandType) {
  switch (Op(op)) {
    case opIsNull:
    case opIsNotNull:
    case opNot:
      return eftBoolean;
    case opNegate:
    case opUnaryPlus:
      return operandType;
    default:
      return eftNone;
  }
}

// Only a sign keeps the subtype, so a negated money amount is still money.
std::uint8_t UnaryResultSubType(std::uint8_t op, std::uint8_t, std::uint8_t operandSubType) {
  return (Op(op) == opNegate || Op(op) == opUnaryPlus) ? operandSubType : std::uint8_t{estNone};
}

// The right subtype comes before the right type here, unlike in BinaryResultSubType. All these
// parameters are std::uint8_t, so the compiler does not notice a swap.
bool IsValidBinaryOperation(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubType,
                            std::uint8_t rightSubType, std::uint8_t rightType) {
  OpGroup g = GroupOf(op);
  if (g == gOther) return false;
  // A BLOB on the right is a string only as a memo; any other BLOB meets nothing.
  if (rightType == eftBlob && rightSubType != estMemo) return false;
  TypeMask cell = AcceptedRight(g, leftType, leftSubType);
  // kRule is tested by itself so that an untyped operand passes only where a rule exists. For a
  // string on the left, + accepts an untyped right side and * does not.
  return (cell & kRule) != 0 && (rightType == eftNone || InMask(cell, rightType));
}

std::uint8_t BinaryResultType(std::uint8_t op, std::uint8_t l, std::uint8_t r) {
  OpGroup g = GroupOf(op);
  // Stands before the test for an untyped right operand, so comparing with one still gives a
  // boolean, while arithmetic with one gives eftNone.
  if (g == gEqual || g == gOrder || g == gLogic) return eftBoolean;
  if (r == eftNone) return eftNone;
  switch (Op(op)) {
    case opAdd:
      if (IsTextOrBlob(l) && IsTextOrBlob(r)) return (l == eftBlob || r == eftBlob) ? eftBlob : eftString;
      // Addition works in both orders, so the date or time side sets the type. Subtraction has no
      // such line: integer - date falls through to NumericResult and yields eftNone.
      if (IsInteger(l) && (r == eftDate || r == eftTime || r == eftTimeStamp)) return r;
      if ((l == eftDate || l == eftTime || l == eftTimeStamp) && IsInteger(r)) return l;
      return NumericResult(l, r);
    case opSubtract:
      if ((l == eftDate || l == eftTime || l == eftTimeStamp) && IsInteger(r)) return l;
      if ((l == eftDate && r == eftDate) || (l == eftTime && r == eftTime)) return eftInteger;
      // The difference of two timestamps is a float, but a timestamp minus a date or a time is an
      // integer.
      if (l == eftTimeStamp && (r == eftDate || r == eftTime)) return eftInteger;
      if (l == eftTimeStamp && r == eftTimeStamp) return eftFloat;
      return NumericResult(l, r);
    case opMultiply:
      return NumericResult(l, r);
    case opDivide:
      // Integer division does not truncate: 7 / 2 is typed as float. Other pairs follow the common
      // rule, so BCD / integer stays BCD.
      if (IsInteger(l) && IsInteger(r)) return eftFloat;
      return NumericResult(l, r);
    default:
      return eftNone;
  }
}

std::uint8_t BinaryResultSubType(std::uint8_t op, std::uint8_t leftType, std::uint8_t leftSubType,
                                 std::uint8_t rightType, std::uint8_t rightSubType) {
  switch (Op(op)) {
    case opAdd:
      if (leftType == eftString) return rightType == eftBlob ? estMemo : estNone;
      if (leftType == eftBlob) return estMemo;
      // With text dealt with, addition shares the money rule of multiplication: money on either
      // side gives money, as in 2 * price.
      [[fallthrough]];
    case opMultiply:
      if (leftSubType == estNone) return rightSubType == estMoney ? estMoney : estNone;
      if (leftSubType == estMoney) return IsNumber(rightType) ? estMoney : estNone;
      return estNone;
    case opSubtract:
    case opDivide:
      // Only the left side counts here: price - 2 and price / 2 are money, but 2 - price and 2 /
      // price are not.
      return (leftSubType == estMoney && IsNumber(rightType)) ? estMoney : estNone;
    default:
      return estNone;
  }
}

std::int32_t ConcatenatedSize(std::int64_t leftSize, std::int64_t rightSize) {
  // Each size includes a terminator and the joined text needs one, hence the minus 1: "Sm" with 3
  // and "ith" with 4 give 6. The 64-bit sum cannot overflow for two 32-bit sizes, and two empty
  // sizes give -1, which is raised to 1.
  std::int64_t size = std::max<std::int64_t>(leftSize, 0) + std::max<std::int64_t>(rightSize, 0) - 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(size, 1, kMaxExpValueSize));
}

namespace {

// The result must not be the same object as either operand, because its type and subtype are
// written before the operands' subtypes, sizes and scales are read.
template <class V>
void SetResultType(std::uint8_t op, V& node, const V& left, const V& right) {
  node.DataType = BinaryResultType(op, left.DataType, right.DataType);
  node.SubType = BinaryResultSubType(op, left.DataType, left.SubType, right.DataType, right.SubType);
  std::int32_t size;
  std::uint8_t scale = 0;
  // Handled ahead of the switch because joined text takes its size from both operands, not from a
  // fixed size per type.
  if (Op(op) == opAdd && IsTextOrBlob(left.DataType) && IsTextOrBlob(right.DataType)) {
    size = ConcatenatedSize(left.DataSize, right.DataSize);
  } else {
    switch (node.DataType) {
      case eftDate:
      case eftInteger:
      case eftTime:
        size = 4;
        break;
      case eftBlob:
      case eftFloat:
      case eftTimeStamp:
      case eftLargeint:
        size = 8;
        break;
      case eftBoolean:
        size = 2;
        break;
      case eftBcd:
        size = 34;
        // The larger scale is declared for every BCD result: scales 2 and 4 give 4.
        scale = std::max(left.Scale, right.Scale);
        break;
      case eftString:
        size = std::clamp(std::max(left.DataSize, right.DataSize), 1, kMaxExpValueSize);
        break;
      default:
        // The type and subtype have already been written at this point, so only the size and scale
        // keep their earlier values.
        return;  // no valid result: size and scale stay
    }
  }
  // A declared size only: the buffer grows when a value is written, with the value.
  node.DataSize = size;
  node.Scale = scale;
}

}  // namespace

void SetBinaryResultType(TExpToken& node, const TExpToken& left, const TExpToken& right) {
  SetResultType(node.OpCode, node, left, right);
}

// A value has no operator code of its own, so it is passed in. Both overloads apply the same
// rules, so a node and a computed value agree for the same operand types and sizes.
void SetBinaryResultType(std::uint8_t op, TExpValue& result, const TExpValue& left, const TExpValue& right) {
  SetResultType(op, result, left, right);
}

bool IsValidCastConversion(std::uint8_t targetType, std::uint8_t sourceType) {
  if (targetType == eftNone) return false;
  TypeMask accepted;
  switch (targetType) {
    case eftString:
    case eftBlob:
    case eftBytes:
    case eftVarBytes:
      // These targets take any source type, even a code that none of the masks below lists.
      return true;
    case eftDate:
      accepted = Bits({1, 2, 9, 11, 15});
      break;
    case eftBoolean:
      accepted = Bits({1, 4, 5, 6, 8, 9, 12, 15, 18});
      break;
    case eftSmallint:
    case eftWord:
      accepted = Bits({1, 4, 5, 6, 7, 8, 9, 12, 15, 18});
      break;
    case eftInteger:
    case eftFloat:
    case eftBcd:
    case eftLargeint:
      accepted = Bits({1, 5, 6, 7, 8, 9, 12, 15, 18});
      break;
    case eftTime:
      accepted = Bits({1, 9, 10, 11, 15});
      break;
    case eftTimeStamp:
      accepted = Bits({1, 2, 9, 10, 11, 15});
      break;
    default:
      return false;
  }
  // An untyped source is accepted by every target that reaches this line, without being listed in
  // the masks.
  return sourceType == eftNone || InMask(accepted, sourceType);
}

}  // namespace kiri
