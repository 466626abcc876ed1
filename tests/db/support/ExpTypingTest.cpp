/*
 * Checks the typing rules of expressions against tables written out by hand: which operand types
 * an operator or a CAST accepts, and which type, subtype, size and scale come out. Acceptance rows
 * are strings with one character per type, result rows are arrays in a fixed column order, and
 * nested loops compare each cell with the function under test. Acceptance and result are separate
 * questions, put to separate functions with bare type codes. Only the size tests build token
 * nodes, since SetBinaryResultType reads its operands from nodes and writes into one.
 */
#include "db/support/ExpTyping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/support/ExpToken.h"
#include "db/support/FieldTypes.h"

namespace kiri {
namespace {

// ---- Unary operators -----------------------------------------------------------

// Accepted operand types 0..18, one character each ('x' accepted).
struct UnaryRow {
  std::uint8_t op;
  // The position in the string is the type code, so each row needs exactly 19 characters; a
  // shorter one would be read past its end.
  const char* accepted;  // types 0123456789012345678
};
// Type 0, the type of NULL, is accepted by the two sign operators but not by NOT and the null
// tests, which take boolean alone.
const UnaryRow kUnaryRows[] = {
    {opIsNull, "....x.............."},
    {opIsNotNull, "....x.............."},
    {opNot, "....x.............."},
    {opNegate, "x.x..xxxx.xx......x"},     // not word
    {opUnaryPlus, "x.x..xxxx.xxx.....x"},  // word too
};

TEST(ExpTypingUnary, AcceptanceTableCellByCell) {
  for (const UnaryRow& row : kUnaryRows) {
    for (int t = 0; t <= 18; ++t) {
      bool expected = row.accepted[t] == 'x';
      EXPECT_EQ(IsValidUnaryOperation(row.op, static_cast<std::uint8_t>(t)), expected)
          << "op " << int(row.op) << " type " << t;
      // Only the low seven bits of the code count.
      EXPECT_EQ(IsValidUnaryOperation(row.op | 0x80, static_cast<std::uint8_t>(t)), expected);
    }
    // A type far beyond the table must be refused, not used as an index.
    EXPECT_FALSE(IsValidUnaryOperation(row.op, 255));
  }
  // Boolean is the type that NOT and the null tests accept, so an unknown code that slipped into
  // their rule would show up here.
  for (std::uint8_t op : {0, 3, 10, 17, 20, 36}) EXPECT_FALSE(IsValidUnaryOperation(op, eftBoolean)) << int(op);
}

TEST(ExpTypingUnary, ResultTypeAndSubtype) {
  for (std::uint8_t op : {opIsNull, opIsNotNull, opNot}) {
    EXPECT_EQ(UnaryResultType(op, eftBoolean), eftBoolean);
    // A money subtype is passed in on purpose to show that a boolean result drops it.
    EXPECT_EQ(UnaryResultSubType(op, eftBoolean, estMoney), estNone);
  }
  for (std::uint8_t op : {opNegate, opUnaryPlus}) {
    // These are the types that the negation row accepts, without type 0; a sign leaves both type
    // and subtype as they were.
    for (std::uint8_t t : {eftDate, eftSmallint, eftInteger, eftFloat, eftBcd, eftTime, eftTimeStamp, eftLargeint}) {
      EXPECT_EQ(UnaryResultType(op, t), t);
    }
    EXPECT_EQ(UnaryResultSubType(op, eftFloat, estMoney), estMoney);
    EXPECT_EQ(UnaryResultSubType(op, eftInteger, estAutoInc), estAutoInc);
  }
  // A binary operator code has no unary result, even with a type that would suit it.
  EXPECT_EQ(UnaryResultType(opAdd, eftInteger), eftNone);
}

// ---- Binary acceptance -----------------------------------------------------------

// Right-hand operands of the acceptance table, in column order.
struct RightOperand {
  std::uint8_t type, subType;
};
// Type 3 has two columns because a memo and another BLOB behave differently: a string can be
// compared with a memo but not with a plain BLOB. The order here gives each character of the row
// strings below its meaning, so a column can be moved only together with all those strings.
const RightOperand kRights[] = {
    {0, 0},  {1, 0},  {3, 22}, {3, 0},  {2, 0},  {4, 0},  {5, 0},  {6, 0},
    {7, 0},  {8, 0},  {9, 0},  {10, 0}, {11, 0}, {12, 0}, {15, 0}, {18, 0},
};
//                          columns: 0 1 memo blob 2 4 5 6 7 8 9 10 11 12 15 18
struct BinaryRow {
  const char* name;
  std::uint8_t type, subType;
  const char* eq;      // = <>
  const char* order;   // > < >= <=
  const char* logic;   // AND OR
  const char* add;     // +
  const char* sub;     // -
  const char* muldiv;  // * /
};
// One dot for each of the 16 right-hand columns, shared by the operator groups that a left type
// does not support at all.
constexpr const char* kNone = "................";
// The table is not symmetric. A timestamp less a date is accepted, a date less a timestamp is not.
// Whole numbers can be added to a date, time or timestamp from either side, but float and BCD
// cannot. Boolean and bytes know equality but no order. A BLOB that is no memo accepts nothing but
// NULL on its right.
const BinaryRow kBinaryRows[] = {
    {"string", 1, 0, "xxx.............", "xxx.............", kNone, "xxx.............", kNone, kNone},
    {"memo", 3, 22, "xxx.............", "xxx.............", kNone, "xxx.............", kNone, kNone},
    {"blob", 3, 0, "x...............", "x...............", kNone, "x...............", kNone, kNone},
    {"graphic blob", 3, 26, "x...............", "x...............", kNone, "x...............", kNone, kNone},
    {"date", 2, 0, "x...x.......x...", "x...x.......x...", kNone, "x.....xx.....x.x", "x...x.xx.....x.x", kNone},
    {"boolean", 4, 0, "x....x..........", kNone, "x....x..........", kNone, kNone, kNone},
    {"smallint", 5, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x...x.xxxx.xxx.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"integer", 6, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x...x.xxxx.xxx.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"autoinc", 6, 29, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x...x.xxxx.xxx.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"word", 12, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x...x.xxxx.xxx.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"largeint", 18, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x...x.xxxx.xxx.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"float", 7, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x.....xxxx...x.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"money", 7, 21, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x.....xxxx...x.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"bcd", 8, 0, "x.....xxxx...x.x", "x.....xxxx...x.x", kNone, "x.....xxxx...x.x", "x.....xxxx...x.x",
     "x.....xxxx...x.x"},
    {"bytes", 9, 0, "x.........x.....", kNone, kNone, kNone, kNone, kNone},
    {"time", 10, 0, "x..........x....", "x..........x....", kNone, "x.....xx.....x.x", "x.....xx...x.x.x", kNone},
    {"timestamp", 11, 0, "x...x.......x...", "x...x.......x...", kNone, "x.....xx.....x.x", "x...x.xx...xxx.x",
     kNone},
    {"unknown", 0, 0, kNone, kNone, kNone, kNone, kNone, kNone},
    {"varbytes", 15, 0, kNone, kNone, kNone, kNone, kNone, kNone},
    {"cardinal", 13, 0, kNone, kNone, kNone, kNone, kNone, kNone},
    {"extended", 14, 0, kNone, kNone, kNone, kNone, kNone, kNone},
};

TEST(ExpTypingBinary, AcceptanceTableCellByCell) {
  struct Group {
    std::vector<std::uint8_t> ops;
    // A pointer to member names the string of a row that applies to the group, so operators with
    // equal rules share one column of the table.
    const char* BinaryRow::*cells;
  };
  const Group groups[] = {
      {{opEqual, opNotEqual}, &BinaryRow::eq},
      {{opGreater, opLess, opGreaterEqual, opLessEqual}, &BinaryRow::order},
      {{opAnd, opOr}, &BinaryRow::logic},
      {{opAdd}, &BinaryRow::add},
      {{opSubtract}, &BinaryRow::sub},
      {{opMultiply, opDivide}, &BinaryRow::muldiv},
  };
  for (const BinaryRow& row : kBinaryRows) {
    for (const Group& g : groups) {
      const char* cells = row.*g.cells;
      for (std::uint8_t op : g.ops) {
        for (std::size_t c = 0; c < std::size(kRights); ++c) {
          bool expected = cells[c] == 'x';
          const RightOperand& r = kRights[c];
          EXPECT_EQ(IsValidBinaryOperation(op, row.type, row.subType, r.subType, r.type), expected)
              << row.name << " op " << int(op) << " right " << int(r.type) << "/" << int(r.subType);
          // The top bit of the operator code must make no difference, as with the unary operators.
          EXPECT_EQ(IsValidBinaryOperation(op | 0x80, row.type, row.subType, r.subType, r.type), expected);
        }
      }
    }
    // Codes that are no binary operators accept nothing.
    for (std::uint8_t op : {0, 1, 2, 9, 15, 16, 21, 32}) {
      // NULL is the right operand that each operator string other than kNone accepts, so for rows
      // that accept anything the refusal can only come from the operator code.
      EXPECT_FALSE(IsValidBinaryOperation(op, row.type, row.subType, 0, 0)) << row.name << " op " << int(op);
    }
  }
}

TEST(ExpTypingBinary, EdgeCases) {
  // NULL on the right is accepted, on the left it is not.
  EXPECT_TRUE(IsValidBinaryOperation(opEqual, eftInteger, 0, 0, eftNone));
  EXPECT_FALSE(IsValidBinaryOperation(opEqual, eftNone, 0, 0, eftInteger));
  // A boolean compared with ">" is a mismatch, with "=" it is not.
  EXPECT_FALSE(IsValidBinaryOperation(opGreater, eftBoolean, 0, 0, eftBoolean));
  EXPECT_TRUE(IsValidBinaryOperation(opEqual, eftBoolean, 0, 0, eftBoolean));
  // The argument order puts the right subtype before the right type.
  EXPECT_TRUE(IsValidBinaryOperation(opEqual, eftString, 0, estMemo, eftBlob));
  // The same two values in swapped order: 3 is read as a subtype and 22 as a type, which matches
  // nothing. Both parameters are plain bytes, so the compiler does not notice such a swap.
  EXPECT_FALSE(IsValidBinaryOperation(opEqual, eftString, 0, eftBlob, estMemo));
}

// ---- Binary result types ---------------------------------------------------------

TEST(ExpTypingBinary, ComparisonsAndLogicAreBoolean) {
  for (std::uint8_t op : {opEqual, opNotEqual, opGreater, opLess, opGreaterEqual, opLessEqual, opAnd, opOr}) {
    for (std::uint8_t l : {0, 1, 2, 4, 6, 9, 15}) {
      // The result is boolean even for pairs the acceptance table refuses, such as a string
      // compared with a float. This function therefore does not replace the check by
      // IsValidBinaryOperation.
      for (std::uint8_t r : {0, 1, 3, 7, 11}) EXPECT_EQ(BinaryResultType(op, l, r), eftBoolean);
    }
  }
}

TEST(ExpTypingBinary, ArithmeticResultTableCellByCell) {
  // The columns run through the number types first, then date, time and timestamp, then string and
  // BLOB. The results arrays below follow this order.
  const std::uint8_t cols[] = {5, 6, 12, 18, 7, 8, 2, 10, 11, 1, 3};
  struct Row {
    std::uint8_t op;
    std::vector<std::uint8_t> lefts;
    std::uint8_t results[11];  // by column; 0 for no result
  };
  // Integer results widen to largeint if either side is one. Float wins over BCD from both sides.
  // Dividing whole numbers gives a float, so 6 / 6 is 7 here. Differences leave the date types:
  // date less date is an integer, timestamp less timestamp a float, but timestamp less date or
  // time is an integer again.
  const Row rows[] = {
      {opAdd, {5, 6, 12}, {6, 6, 6, 18, 7, 8, 2, 10, 11, 0, 0}},
      {opAdd, {18}, {18, 18, 18, 18, 7, 8, 2, 10, 11, 0, 0}},
      {opAdd, {7}, {7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0}},
      {opAdd, {8}, {8, 8, 8, 8, 7, 8, 0, 0, 0, 0, 0}},
      {opAdd, {2}, {2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0}},
      {opAdd, {10}, {10, 10, 10, 10, 0, 0, 0, 0, 0, 0, 0}},
      {opAdd, {11}, {11, 11, 11, 11, 0, 0, 0, 0, 0, 0, 0}},
      {opAdd, {1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3}},
      {opAdd, {3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3}},
      {opSubtract, {5, 6, 12}, {6, 6, 6, 18, 7, 8, 0, 0, 0, 0, 0}},
      {opSubtract, {18}, {18, 18, 18, 18, 7, 8, 0, 0, 0, 0, 0}},
      {opSubtract, {7}, {7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0}},
      {opSubtract, {8}, {8, 8, 8, 8, 7, 8, 0, 0, 0, 0, 0}},
      {opSubtract, {2}, {2, 2, 2, 2, 0, 0, 6, 0, 0, 0, 0}},
      {opSubtract, {10}, {10, 10, 10, 10, 0, 0, 0, 6, 0, 0, 0}},
      {opSubtract, {11}, {11, 11, 11, 11, 0, 0, 6, 6, 7, 0, 0}},
      {opSubtract, {1, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {opMultiply, {5, 6, 12}, {6, 6, 6, 18, 7, 8, 0, 0, 0, 0, 0}},
      {opMultiply, {18}, {18, 18, 18, 18, 7, 8, 0, 0, 0, 0, 0}},
      {opMultiply, {7}, {7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0}},
      {opMultiply, {8}, {8, 8, 8, 8, 7, 8, 0, 0, 0, 0, 0}},
      {opMultiply, {2, 10, 11, 1, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {opDivide, {5, 6, 12, 18}, {7, 7, 7, 7, 7, 8, 0, 0, 0, 0, 0}},
      {opDivide, {7}, {7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0}},
      {opDivide, {8}, {8, 8, 8, 8, 7, 8, 0, 0, 0, 0, 0}},
      {opDivide, {2, 10, 11, 1, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    for (std::uint8_t l : row.lefts) {
      for (std::size_t c = 0; c < std::size(cols); ++c) {
        EXPECT_EQ(BinaryResultType(row.op, l, cols[c]), row.results[c])
            << "op " << int(row.op) << " left " << int(l) << " right " << int(cols[c]);
      }
      // A right operand of type 0, or a type outside the table, has no result.
      EXPECT_EQ(BinaryResultType(row.op, l, 0), eftNone);
      // Bytes can be compared but not calculated with, so they give no arithmetic result whatever
      // the left operand is.
      EXPECT_EQ(BinaryResultType(row.op, l, 9), eftNone);
    }
  }
  for (std::uint8_t l : {0, 4, 9, 15}) EXPECT_EQ(BinaryResultType(opAdd, l, eftInteger), eftNone);
  // A unary operator code gives no binary result, even between two integers.
  EXPECT_EQ(BinaryResultType(opNot, eftInteger, eftInteger), eftNone);
}

TEST(ExpTypingBinary, ResultSubtypes) {
  struct Case {
    // Left type and subtype come first, then right type and subtype.
    std::uint8_t op, lt, lst, rt, rst, expected;
  };
  // Money on the right is taken over by + and * only if the left operand has no subtype of its
  // own: integer plus money gives 21, autoinc plus money gives 0. The other operand must also be a
  // number, so money plus a date loses the subtype.
  const Case cases[] = {
      // Concatenation: a BLOB on either side makes a memo.
      {opAdd, 1, 0, 1, 0, 0},
      {opAdd, 1, 0, 3, 22, 22},
      {opAdd, 3, 22, 1, 0, 22},
      {opAdd, 3, 26, 3, 22, 22},
      // Money survives + and * from either side.
      {opAdd, 6, 0, 7, 21, 21},
      {opAdd, 7, 21, 6, 0, 21},
      {opMultiply, 7, 21, 6, 0, 21},
      {opMultiply, 6, 0, 7, 21, 21},
      {opMultiply, 7, 21, 7, 21, 21},
      {opAdd, 7, 21, 2, 0, 0},       // money beside a non-number
      {opAdd, 6, 29, 7, 21, 0},      // another left subtype
      {opAdd, 6, 0, 6, 29, 0},
      // - and / only from the left.
      {opSubtract, 7, 21, 6, 0, 21},
      {opSubtract, 6, 0, 7, 21, 0},
      {opDivide, 7, 21, 18, 0, 21},
      {opDivide, 6, 0, 7, 21, 0},
      {opDivide, 7, 21, 10, 0, 0},
      // Other operators never keep a subtype.
      {opEqual, 7, 21, 7, 21, 0},
      {opAnd, 4, 0, 4, 0, 0},
  };
  for (const Case& c : cases) {
    // Here the right type stands before the right subtype, the reverse of the order in
    // IsValidBinaryOperation.
    EXPECT_EQ(BinaryResultSubType(c.op, c.lt, c.lst, c.rt, c.rst), c.expected)
        << "op " << int(c.op) << " " << int(c.lt) << "/" << int(c.lst) << " " << int(c.rt) << "/" << int(c.rst);
  }
}

// ---- Size and scale ------------------------------------------------------------

struct Operand {
  // The defaults let a row name only what matters to it, such as a size without a scale.
  std::uint8_t type, subType = 0;
  std::int32_t size = 0;
  std::uint8_t scale = 0;
};

struct Typed {
  std::uint8_t type, subType;
  std::int32_t size;
  std::uint8_t scale;
};

// The old size and scale are put into the node beforehand, so that a case without a valid result
// can show they were left alone. No valid case expects a size of 77.
Typed TypeOf(std::uint8_t op, Operand l, Operand r, std::int32_t oldSize = 77, std::uint8_t oldScale = 3) {
  TExpToken node, left, right;
  node.OpCode = op;
  node.DataSize = oldSize;
  node.Scale = oldScale;
  left.DataType = l.type;
  left.SubType = l.subType;
  left.DataSize = l.size;
  left.Scale = l.scale;
  right.DataType = r.type;
  right.SubType = r.subType;
  right.DataSize = r.size;
  right.Scale = r.scale;
  // The operator is read from the node, the types from the two operands passed in; the operands
  // need not be linked to the node.
  SetBinaryResultType(node, left, right);
  EXPECT_EQ(node.BufferCapacity, kExpValueStep);  // the size is declared, no buffer is grown for it
  return {node.DataType, node.SubType, node.DataSize, node.Scale};
}

TEST(ExpTypingSize, SizeAndScaleByResultType) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Operand l, r;
    Typed expected;
  };
  // String sizes include a terminator, and the joined string needs only one: 11 + 6 - 1 = 16, and
  // with a memo 11 + 300 - 1 = 310. BCD takes the larger scale, so 2 and 4 give 4. A comparison is
  // a boolean of 2 bytes whatever its operands measure.
  const Case cases[] = {
      {"smallint + smallint", opAdd, {5, 0, 2}, {5, 0, 2}, {6, 0, 4, 0}},
      {"integer / integer", opDivide, {6, 0, 4}, {6, 0, 4}, {7, 0, 8, 0}},
      {"bcd(2) + bcd(4)", opAdd, {8, 0, 34, 2}, {8, 0, 34, 4}, {8, 0, 34, 4}},
      {"bcd(3) * integer", opMultiply, {8, 0, 34, 3}, {6, 0, 4}, {8, 0, 34, 3}},
      {"string(10) + string(5)", opAdd, {1, 0, 11}, {1, 0, 6}, {1, 0, 16, 0}},
      {"string + memo", opAdd, {1, 0, 11}, {3, 22, 300}, {3, 22, 310, 0}},
      {"date - date", opSubtract, {2, 0, 4}, {2, 0, 4}, {6, 0, 4, 0}},
      {"timestamp - timestamp", opSubtract, {11, 0, 8}, {11, 0, 8}, {7, 0, 8, 0}},
      {"timestamp - date", opSubtract, {11, 0, 8}, {2, 0, 4}, {6, 0, 4, 0}},
      {"integer + largeint", opAdd, {6, 0, 4}, {18, 0, 8}, {18, 0, 8, 0}},
      {"time + integer", opAdd, {10, 0, 4}, {6, 0, 4}, {10, 0, 4, 0}},
      {"money * integer", opMultiply, {7, 21, 8}, {6, 0, 4}, {7, 21, 8, 0}},
      {"integer / money", opDivide, {6, 0, 4}, {7, 21, 8}, {7, 0, 8, 0}},
      {"string = string", opEqual, {1, 0, 11}, {1, 0, 31}, {4, 0, 2, 0}},
      {"bcd = bcd", opEqual, {8, 0, 34, 2}, {8, 0, 34, 2}, {4, 0, 2, 0}},
      // No valid result: type 0, size and scale as they were.
      {"integer + NULL", opAdd, {6, 0, 4}, {0, 0, 0}, {0, 0, 77, 3}},
      {"string + NULL", opAdd, {1, 0, 11}, {0, 0, 0}, {0, 0, 77, 3}},
      {"date * date", opMultiply, {2, 0, 4}, {2, 0, 4}, {0, 0, 77, 3}},
  };
  for (const Case& c : cases) {
    Typed t = TypeOf(c.op, c.l, c.r);
    EXPECT_EQ(t.type, c.expected.type) << c.name;
    EXPECT_EQ(t.subType, c.expected.subType) << c.name;
    EXPECT_EQ(t.size, c.expected.size) << c.name;
    EXPECT_EQ(t.scale, c.expected.scale) << c.name;
  }
}

TEST(ExpTypingSize, ConcatenationSizeIsBounded) {
  EXPECT_EQ(ConcatenatedSize(11, 6), 16);
  // Two empty strings, each only a terminator, join to an empty string.
  EXPECT_EQ(ConcatenatedSize(1, 1), 1);
  EXPECT_EQ(ConcatenatedSize(0, 0), 1);             // never below room for the terminator
  EXPECT_EQ(ConcatenatedSize(-5, 10), 9);           // a negative size counts as 0
  EXPECT_EQ(ConcatenatedSize(INT32_MAX, INT32_MAX), kMaxExpValueSize);  // computed in 64 bits, no wrap
  // The plain sum would be one byte over the limit, so this checks the bound at its very edge.
  EXPECT_EQ(ConcatenatedSize(kMaxExpValueSize, 2), kMaxExpValueSize);
}

// A declared size is kept apart from the value buffer: typing a long chain of
// "||" must not make every node hold the sum of the declared sizes below it.
TEST(ExpTypingSize, DeclaredSizeLeavesTheBufferAlone) {
  TExpToken node, left, right;
  node.OpCode = opAdd;
  left.DataType = right.DataType = eftString;
  left.DataSize = 300;
  right.DataSize = 301;
  SetBinaryResultType(node, left, right);
  // 300 + 301 - 1, far less than the limit, so the size is declared in full.
  EXPECT_EQ(node.DataSize, 600);
  EXPECT_EQ(node.BufferCapacity, kExpValueStep);
  left.DataSize = kMaxExpValueSize;
  // Typing the same node again replaces the earlier 600 and does not add to it; the new sum passes
  // the limit and is cut to it.
  SetBinaryResultType(node, left, right);
  EXPECT_EQ(node.DataSize, kMaxExpValueSize);
  EXPECT_EQ(node.BufferCapacity, kExpValueStep);
}

// ---- CAST ----------------------------------------------------------------------

TEST(ExpTypingCast, ConversionTableCellByCell) {
  struct Row {
    std::vector<std::uint8_t> targets;
    // Again one character for each type from 0 to 18, this time for the source of the conversion.
    const char* sources;  // types 0123456789012345678
  };
  // NULL, strings and both byte types convert to each target that can be cast to at all. A
  // timestamp converts to a date or a time, but date and time do not convert to each other.
  // Boolean converts to smallint and word but not to the wider number types. The last row lists
  // targets that accept no source, among them type 0 and codes outside the table.
  const Row rows[] = {
      {{1, 3, 9, 15}, "xxxxxxxxxxxxxxxxxxx"},
      {{2}, "xxx......x.x...x..."},
      {{4}, "xx..xxx.xx..x..x..x"},
      {{5, 12}, "xx..xxxxxx..x..x..x"},
      {{6, 7, 8, 18}, "xx...xxxxx..x..x..x"},
      {{10}, "xx.......xxx...x..."},
      {{11}, "xxx......xxx...x..."},
      {{0, 13, 14, 16, 17, 19, 255}, "..................."},
  };
  for (const Row& row : rows) {
    for (std::uint8_t target : row.targets) {
      for (int s = 0; s <= 18; ++s) {
        // The target comes before the source in this call.
        EXPECT_EQ(IsValidCastConversion(target, static_cast<std::uint8_t>(s)), row.sources[s] == 'x')
            << "target " << int(target) << " source " << s;
      }
    }
  }
}

TEST(ExpTypingCast, EdgeCases) {
  // Float is refused for a boolean target although BCD and the whole number types are accepted.
  EXPECT_FALSE(IsValidCastConversion(eftBoolean, eftFloat));
  EXPECT_TRUE(IsValidCastConversion(eftBoolean, eftSmallint));
  EXPECT_TRUE(IsValidCastConversion(eftBoolean, eftInteger));  // passes the check; the conversion gives NULL
  // A date is not a number for CAST, even though subtracting two dates gives an integer.
  EXPECT_FALSE(IsValidCastConversion(eftInteger, eftDate));
  // The string target does not look at the source at all, so even a code beyond the table passes.
  EXPECT_TRUE(IsValidCastConversion(eftString, 200));          // "every type"
}

}  // namespace
}  // namespace kiri
