/*
 * Checks the operator kernels of the expression evaluator on hand-built token nodes: comparison,
 * arithmetic, concatenation, unary operators, partial string comparison and constant coercion.
 * Small builders write a value's raw bytes into a node's Data buffer and set the type, size, scale
 * and subtype that the kernels go by. Binary, Unary, Partial and Coerce then prepare a result or
 * target token, run one kernel and hand back what it wrote, and readers such as As, CurrencyOf and
 * Truth turn those bytes into C++ values. The result's type has to be set before a kernel runs,
 * because the kernel looks at it. Most tests walk a table of cases, so a new rule usually needs
 * just one more row.
 */
#include "db/support/ExpKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "db/support/Bcd.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpTyping.h"
#include "db/support/FieldTypes.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

using Node = std::unique_ptr<TExpToken>;

// ---- Value nodes ---------------------------------------------------------------

Node Value(std::uint8_t type, const void* bytes, std::size_t n, std::int32_t size, std::uint8_t scale = 0,
           std::uint8_t subType = 0) {
  // Builds a constant node from raw bytes. The count n of bytes to copy and the recorded size are
  // separate on purpose: a string records one byte more than it copies, and a NULL records a size
  // but copies nothing.
  auto node = std::make_unique<TExpToken>();
  node->Kind = nkConstant;
  node->DataType = type;
  node->SubType = subType;
  node->Scale = scale;
  // Sizing comes before the copy, so that the buffer is set up for the recorded size when the
  // bytes arrive.
  node->SetDataSize(size);
  // Null passes a null pointer here, and memcpy must not be given one even for a count of zero.
  if (n > 0) std::memcpy(node->Data, bytes, n);
  return node;
}
template <typename T>
Node Fixed(std::uint8_t type, T v, std::uint8_t subType = 0) {
  // Size and byte count both come from the C++ type of v, so the caller has to pick the type whose
  // width the engine stores: an int64_t passed for eftInteger would build an 8-byte integer node.
  return Value(type, &v, sizeof v, sizeof v, 0, subType);
}
Node Small(std::int16_t v) { return Fixed(eftSmallint, v); }
Node Word(std::uint16_t v) { return Fixed(eftWord, v); }
Node Int(std::int32_t v) { return Fixed(eftInteger, v); }
Node Large(std::int64_t v) { return Fixed(eftLargeint, v); }
Node Float(double v) { return Fixed(eftFloat, v); }
// Differs from Float in the subtype alone; the bytes are the same 8-byte double.
Node Money(double v) { return Fixed(eftFloat, v, estMoney); }
Node Bool(std::uint16_t v) { return Fixed(eftBoolean, v); }
Node Time(std::int32_t ms) { return Fixed(eftTime, ms); }
// Takes the amount in Currency units, so Bcd(12500, 2) is 1.25 with two decimals. The scale is
// recorded twice, inside the BCD value and in the node's Scale field, and some tests make the two
// disagree deliberately.
Node Bcd(Currency c, std::uint8_t scale) {
  TBcdValue v;
  CurrencyToBcdValue(scale, v, c);
  return Value(eftBcd, &v, sizeof v, sizeof v, scale);
}
// The size counts a terminator, so "abc" gets a size of 4, but just the characters are copied: the
// closing zero has to be in the node's buffer already.
Node Str(const std::string& s) { return Value(eftString, s.data(), s.size(), static_cast<std::int32_t>(s.size() + 1)); }
Node Memo(const std::string& s) {
  return Value(eftBlob, s.data(), s.size(), static_cast<std::int32_t>(s.size()), 0, estMemo);  // no terminator
}
Node Bytes(const std::string& s) { return Value(eftBytes, s.data(), s.size(), static_cast<std::int32_t>(s.size())); }
// A NULL still has a type and the size of that type. For a string that size is 1, the terminator
// of an empty text.
Node Null(std::uint8_t type) {
  Node n = Value(type, nullptr, 0, type == eftString ? 1 : StoredSizeOf(static_cast<TEngineFieldType>(type), 0));
  n->IsNull = true;
  return n;
}

std::int32_t Day(int y, int m, int d) {
  // The expectation does not stop the test: a date that cannot be encoded is reported and the day
  // number stays 0. The fatal ASSERT macros are no choice here, since they return without a value
  // and this function has to return one.
  std::int32_t n = 0;
  EXPECT_TRUE(TryEncodeDayNumber(y, m, d, n));
  return n;
}
Node Date(int y, int m, int d) { return Fixed(eftDate, Day(y, m, d)); }
// A timestamp is a double holding milliseconds: the day number times the 86400000 milliseconds of
// a day, plus the time of day. Whole values of this size are exact in a double, so tests can
// compare with plain equality.
double StampMs(int y, int m, int d, std::int64_t ms) { return Day(y, m, d) * 86400000.0 + static_cast<double>(ms); }
Node Stamp(int y, int m, int d, std::int64_t ms) { return Fixed(eftTimeStamp, StampMs(y, m, d, ms)); }
// One hour in milliseconds, so 10 * H is ten o'clock.
constexpr std::int64_t H = 3600000;

// ---- Reading results -------------------------------------------------------------

template <typename T>
T As(const TExpToken& n) {
  // Copies the bytes instead of casting the pointer, because Data is a byte buffer and a cast
  // would break the aliasing rules. The node's DataType is not checked, so the caller must ask for
  // the right width.
  T v;
  std::memcpy(&v, n.Data, sizeof v);
  return v;
}
Currency CurrencyOf(const TExpToken& n) { return BcdValueToCurrency(BcdFromBytes(n.Data)); }
// Reads up to the first zero byte and ignores DataSize, so it suits only text that is terminated
// inside the buffer.
std::string TextOf(const TExpToken& n) { return std::string(reinterpret_cast<const char*>(n.Data)); }
bool ZeroBytes(const TExpToken& n, int count) {
  for (int i = 0; i < count; ++i)
    if (n.Data[i] != 0) return false;
  return true;
}

// The evaluator's protocol: the result is a copy of the operator node typed by
// SetBinaryResultType from the evaluated operands.
Node Binary(std::uint8_t op, const TExpToken& l, const TExpToken& r, TLanguageId language = 0) {
  auto result = std::make_unique<TExpToken>();
  result->Kind = nkBinary;
  result->OpCode = op;
  // Must come before the evaluation: the kernel reads the result's DataType, for instance to
  // choose between 1 and 0xFFFF for true, and the tests read the result back by that type.
  SetBinaryResultType(*result, l, r);
  EvaluateBinaryOperator(op, l, r, *result, language, 0);
  return result;
}
// A boolean result: must be stored normalised.
bool Truth(const Node& result) {
  // These checks do not abort, so a wrong type or a stored 0xFFFF is reported and the caller still
  // gets a truth value to compare.
  EXPECT_EQ(result->DataType, eftBoolean);
  EXPECT_FALSE(result->IsNull);
  std::uint16_t v = As<std::uint16_t>(*result);
  EXPECT_TRUE(v == 0 || v == 1) << v;
  return v != 0;
}
bool Compare(std::uint8_t op, const Node& l, const Node& r) { return Truth(Binary(op, *l, *r)); }

Node Unary(std::uint8_t op, const TExpToken& operand) {
  auto result = std::make_unique<TExpToken>();
  result->Kind = nkUnary;
  result->OpCode = op;
  // A unary result takes its type from operator and operand, and its size and scale straight from
  // the operand. The scale matters for BCD, whose result is written with the decimals given in the
  // result's Scale.
  result->DataType = UnaryResultType(op, operand.DataType);
  result->DataSize = operand.DataSize;
  result->Scale = operand.Scale;
  EvaluateUnaryOperator(op, operand, *result);
  return result;
}

// Every six-column table of expected values below is in this order, so reordering these entries
// would silently shift the meaning of the columns.
const std::uint8_t kComparisons[] = {opEqual, opNotEqual, opGreater, opLess, opGreaterEqual, opLessEqual};
// Indexed by operator code, not by position in kComparisons: the three empty names fill codes 0 to
// 2, so the symbols belong to codes 3 to 8. They appear only in failure messages.
const char* const kOpNames[] = {"", "", "", "=", "<>", ">", "<", ">=", "<="};

// ---- NULL rules ------------------------------------------------------------------

TEST(ExpKernelsNull, ComparisonMatrix) {
  // Expected results for = <> > < >= <=.
  struct Case {
    const char* name;
    Node l, r;
    bool expected[6];
  };
  // Beside a plain value, a typed NULL makes only <> true, so even 5 > NULL is false. Two typed
  // NULLs count as equal, which makes =, >= and <= true. With strings the ordering operators see
  // an empty text while = and <> still see the NULL: NULL = '' is false, yet NULL >= '' and NULL
  // <= '' are both true.
  Case cases[] = {
      {"NULL op 5", Null(eftInteger), Int(5), {false, true, false, false, false, false}},
      {"5 op NULL", Int(5), Null(eftInteger), {false, true, false, false, false, false}},
      {"NULL op 0", Null(eftInteger), Int(0), {false, true, false, false, false, false}},
      {"NULL op NULL", Null(eftInteger), Null(eftInteger), {true, false, false, false, true, true}},
      {"NULL op NULL date/stamp", Null(eftDate), Null(eftTimeStamp), {true, false, false, false, true, true}},
      // Untyped NULLs on both sides compare as values of type 0: ordering is false.
      {"NULL op NULL untyped", Null(eftNone), Null(eftNone), {true, false, false, false, false, false}},
      {"NULL op 5 untyped", Null(eftNone), Int(5), {false, true, false, false, false, false}},
      {"5 op NULL untyped", Int(5), Null(eftNone), {false, true, false, false, false, false}},
      // Strings are ordered before the NULL check: NULL is the empty text there.
      {"NULL op ''", Null(eftString), Str(""), {false, true, false, false, true, true}},
      {"'a' op NULL", Str("a"), Null(eftString), {false, true, true, false, true, false}},
      {"NULL op 'a'", Null(eftString), Str("a"), {false, true, false, true, false, true}},
      {"NULL op NULL string", Null(eftString), Null(eftString), {true, false, false, false, true, true}},
      {"memo NULL op 'a'", Null(eftBlob), Str("a"), {false, true, false, true, false, true}},
  };
  // By reference, because a case owns its nodes through unique_ptr and cannot be copied.
  for (Case& c : cases) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Compare(kComparisons[i], c.l, c.r), c.expected[i]) << c.name << " " << kOpNames[kComparisons[i]];
    }
  }
}

TEST(ExpKernelsNull, StaleBytesOfANullValueCountAsZero) {
  Node a = Int(7), b = Int(9);
  // The buffers still hold 7 and 9. If the kernel compared those bytes, 7 >= 9 would be false;
  // both >= and <= can hold only when the NULL flag overrides the stored values.
  a->IsNull = b->IsNull = true;
  EXPECT_TRUE(Compare(opGreaterEqual, a, b));
  EXPECT_TRUE(Compare(opLessEqual, a, b));
  Node s = Str("zzz");
  s->IsNull = true;
  // Were the stale "zzz" read, it would sort after "a" and the result would be true. As NULL it is
  // ordered as an empty text, which sorts before "a".
  EXPECT_FALSE(Compare(opGreater, s, Str("a")));
  Node t = Bool(1);
  t->IsNull = true;
  EXPECT_FALSE(Truth(Binary(opOr, *t, *Bool(0))));
}

TEST(ExpKernelsNull, ArithmeticWithNullIsNullAndZeroed) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Node l, r;
  };
  // A NULL on either side makes the result NULL, whatever the types. The value bytes must be
  // cleared as well, so that no part of an operand or of a half-done calculation stays behind the
  // NULL flag.
  Case cases[] = {
      {"5 + NULL", opAdd, Int(5), Null(eftInteger)},
      {"NULL - 5", opSubtract, Null(eftInteger), Int(5)},
      {"NULL * NULL", opMultiply, Null(eftFloat), Null(eftFloat)},
      {"bcd / NULL", opDivide, Bcd(12500, 2), Null(eftBcd)},
      {"date + NULL", opAdd, Date(2003, 1, 1), Null(eftInteger)},
      {"timestamp - NULL", opSubtract, Stamp(2003, 1, 1, 0), Null(eftTimeStamp)},
      {"5 + untyped NULL", opAdd, Int(5), Null(eftNone)},
      // Not a concatenation: the other side is no string, so the NULL rule holds.
      {"'abc' + untyped NULL", opAdd, Str("abc"), Null(eftNone)},
  };
  for (Case& c : cases) {
    Node r = Binary(c.op, *c.l, *c.r);
    EXPECT_TRUE(r->IsNull) << c.name;
    EXPECT_TRUE(ZeroBytes(*r, 34)) << c.name;
  }
}

TEST(ExpKernelsNull, ConcatenationTreatsNullAsEmptyText) {
  Node r = Binary(opAdd, *Str("abc"), *Null(eftString));
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(TextOf(*r), "abc");
  r = Binary(opAdd, *Null(eftString), *Str("abc"));
  EXPECT_EQ(TextOf(*r), "abc");
  // Two NULL texts give an empty text that is not NULL, and one blob operand is enough to make the
  // result a blob.
  r = Binary(opAdd, *Null(eftString), *Null(eftBlob));
  EXPECT_FALSE(r->IsNull);
  EXPECT_EQ(TextOf(*r), "");
  EXPECT_EQ(r->DataType, eftBlob);
}

TEST(ExpKernelsNull, LogicSeesOnlyValues) {
  // There is no third truth value: NULL counts as false. NOT NULL is therefore true, and TRUE AND
  // NULL is plain false instead of NULL.
  EXPECT_TRUE(Truth(Unary(opNot, *Null(eftBoolean))));
  EXPECT_FALSE(Truth(Unary(opNot, *Bool(1))));
  EXPECT_TRUE(Truth(Unary(opNot, *Bool(0))));
  EXPECT_FALSE(Truth(Binary(opAnd, *Bool(1), *Null(eftBoolean))));
  EXPECT_TRUE(Truth(Binary(opOr, *Null(eftBoolean), *Bool(1))));
  EXPECT_FALSE(Truth(Binary(opOr, *Null(eftBoolean), *Null(eftBoolean))));
  EXPECT_TRUE(Truth(Binary(opAnd, *Bool(5), *Bool(0xFFFF))));  // any non-zero value is true
  EXPECT_TRUE(Truth(Unary(opIsNull, *Null(eftInteger))));
  EXPECT_FALSE(Truth(Unary(opIsNotNull, *Null(eftInteger))));
  EXPECT_TRUE(Truth(Unary(opIsNotNull, *Int(0))));
}

TEST(ExpKernelsNull, TrueIsMinusOneUnlessTheResultIsBoolean) {
  // Calls the kernel directly instead of through Binary, since the point is to choose the result
  // type by hand. In a result that is not boolean, true is stored as 0xFFFF, which is -1 as a
  // signed 16-bit number.
  TExpToken result;
  result.DataType = eftInteger;
  EvaluateBinaryOperator(opEqual, *Int(1), *Int(1), result, 0, 0);
  EXPECT_EQ(As<std::uint16_t>(result), 0xFFFF);
  result.DataType = eftBoolean;
  EvaluateBinaryOperator(opEqual | 0x80, *Int(1), *Int(1), result, 0, 0);  // low seven bits only
  EXPECT_EQ(As<std::uint16_t>(result), 1);
}

// ---- Comparisons of type pairs ------------------------------------------------

TEST(ExpKernelsCompare, TypePairs) {
  // The usual outcomes of six comparisons, in the order of kComparisons. The last three cover
  // types without an ordering: booleans and bytes know only = and <>, so equal values still give
  // false for >= and <=.
  const bool kLess[6] = {false, true, false, true, false, true};
  const bool kEqual[6] = {true, false, false, false, true, true};
  const bool kGreater[6] = {false, true, true, false, true, false};
  const bool kEqualOnly[6] = {true, false, false, false, false, false};
  const bool kUnequalOnly[6] = {false, true, false, false, false, false};
  const bool kNever[6] = {false, false, false, false, false, false};
  // Turns a plain array into a std::array, because a built-in array cannot be copied into a member
  // of Row. The parameter is a reference to exactly six values, so a list of another length does
  // not compile.
  auto row = [](const bool (&e)[6]) {
    std::array<bool, 6> a{};
    for (int i = 0; i < 6; ++i) a[i] = e[i];
    return a;
  };
  struct Row {
    const char* name;
    Node l, r;
    std::array<bool, 6> expected;  // = <> > < >= <=
  };
  // Mixed pairs are compared by value, not by bytes. Word 65535 and smallint -1 have the same 16
  // bits, yet the first is greater. A date stands for midnight of its day, so it equals a
  // timestamp at 00:00:00 and is less than one a second later. Booleans 1 and 5 are equal because
  // both are non-zero, and BCD values are equal across scales, as 1.50 and 1.5 show.
  Row rows[] = {
      {"'abc' 'abd'", Str("abc"), Str("abd"), row(kLess)},
      {"'abc' 'ab'", Str("abc"), Str("ab"), row(kGreater)},
      {"'B' 'a' bytes", Str("B"), Str("a"), row(kLess)},  // language 0 compares bytes
      {"'a' 'A' case", Str("a"), Str("A"), row(kGreater)},
      {"memo 'abc' 'abc'", Memo("abc"), Str("abc"), row(kEqual)},
      {"date date", Date(2003, 1, 1), Date(2003, 1, 2), row(kLess)},
      {"date stamp midnight", Date(2003, 1, 1), Stamp(2003, 1, 1, 0), row(kEqual)},
      {"date stamp 00:00:01", Date(2003, 1, 1), Stamp(2003, 1, 1, 1000), row(kLess)},
      {"stamp date", Stamp(2003, 1, 1, 1), Date(2003, 1, 1), row(kGreater)},
      {"stamp stamp", Stamp(2003, 1, 1, 5), Stamp(2003, 1, 1, 5), row(kEqual)},
      {"time time", Time(1000), Time(999), row(kGreater)},
      {"bool 1 bool 5", Bool(1), Bool(5), row(kEqualOnly)},
      {"bool 0 bool 1", Bool(0), Bool(1), row(kUnequalOnly)},
      {"bytes equal", Bytes("ab\x01"), Bytes("ab\x01"), row(kEqualOnly)},
      {"bytes differ", Bytes("ab\x01"), Bytes("ab\x02"), row(kUnequalOnly)},
      {"word 65535 smallint -1", Word(65535), Small(-1), row(kGreater)},
      {"smallint -1 integer -1", Small(-1), Int(-1), row(kEqual)},
      {"largeint 2^40 integer", Large(std::int64_t{1} << 40), Int(INT32_MAX), row(kGreater)},
      {"float 2 integer 2", Float(2.0), Int(2), row(kEqual)},
      {"integer 2 float 2.5", Int(2), Float(2.5), row(kLess)},
      {"float 1.25 bcd 1.25", Float(1.25), Bcd(12500, 2), row(kEqual)},
      {"bcd 1.5 integer 1", Bcd(15000, 1), Int(1), row(kGreater)},
      {"integer 2 bcd 2.0", Int(2), Bcd(20000, 1), row(kEqual)},
      {"bcd 1.50 bcd 1.5", Bcd(15000, 2), Bcd(15000, 1), row(kEqual)},
      {"bcd -0.0001 bcd 0", Bcd(-1, 4), Bcd(0, 4), row(kLess)},
      // A right operand whose type was never fixed: = false, <> true (not beside a boolean).
      {"integer untyped", Int(5), Fixed(eftNone, std::int32_t{5}), row(kUnequalOnly)},
      {"bool untyped", Bool(1), Fixed(eftNone, std::uint16_t{1}), row(kNever)},
      {"untyped integer", Fixed(eftNone, std::int32_t{5}), Int(5), row(kUnequalOnly)},
      // Pairs without a rule are false for every operator, <> included.
      {"date integer", Date(2003, 1, 1), Int(5), row(kNever)},
      {"string integer", Str("5"), Int(5), row(kNever)},
      {"time stamp", Time(0), Stamp(2003, 1, 1, 0), row(kNever)},
      {"varbytes varbytes", Value(eftVarBytes, "a", 1, 1), Value(eftVarBytes, "a", 1, 1), row(kNever)},
  };
  for (Row& c : rows) {
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(Compare(kComparisons[i], c.l, c.r), c.expected[i]) << c.name << " " << kOpNames[kComparisons[i]];
    }
  }
}

TEST(ExpKernelsCompare, StringsUseTheTablesLanguage) {
  constexpr TLanguageId kEnglishUS = 0x0409;
  // Byte order puts "B" before "a"; the language's collation does not.
  EXPECT_TRUE(Truth(Binary(opLess, *Str("B"), *Str("a"), 0)));
  // The same pair as above gives the opposite order once a language is passed, so the kernel must
  // use its language argument for text.
  EXPECT_TRUE(Truth(Binary(opGreater, *Str("B"), *Str("a"), kEnglishUS)));
  // Letter case still counts.
  EXPECT_TRUE(Truth(Binary(opNotEqual, *Str("a"), *Str("A"), kEnglishUS)));
  auto result = std::make_unique<TExpToken>();
  result->DataType = eftBoolean;
  // Length 0 compares the whole text, and the flag after it switches letter case off: "A" and "a",
  // different under the full comparison just above, are now equal.
  EvaluatePartialComparison(opEqual, 0, true, *Str("A"), *Str("a"), *result, kEnglishUS, 0);
  EXPECT_TRUE(Truth(result));
}

TEST(ExpKernelsCompare, NotANumberIsUnordered) {
  Node nan = Float(std::numeric_limits<double>::quiet_NaN());
  // The same node stands on both sides, so a shortcut that treats identical operands as equal
  // would fail here. As in IEEE arithmetic, <> is the one comparison that holds for a NaN.
  for (std::uint8_t op : kComparisons) EXPECT_EQ(Compare(op, nan, nan), op == opNotEqual);
}

TEST(ExpKernelsCompare, BytesCompareOverTheLeftSizeWithinTheBuffers) {
  // Only the left operand's size counts.
  EXPECT_TRUE(Compare(opEqual, Bytes("ab"), Bytes("abc")));
  // With the left size of 3 the "c" is compared with the byte behind the two bytes on the right,
  // which counts as zero, so the values differ. Swapping the operands can therefore change the
  // answer.
  EXPECT_FALSE(Compare(opEqual, Bytes("abc"), Bytes("ab")));
  // A size beyond the buffer reads no further than the buffer; what lies past
  // it counts as zero.
  Node big = Bytes("ab");
  // Written to the field directly, not through SetDataSize, so the buffer does not grow along with
  // the claimed size.
  big->DataSize = 100000;
  EXPECT_TRUE(Compare(opEqual, big, Bytes("ab")));
  EXPECT_FALSE(Compare(opEqual, big, Bytes("ab\x01")));
}

TEST(ExpKernelsCompare, TextEndsAtTheBufferEnd) {
  Node s = Value(eftString, nullptr, 0, 10);
  // Fills the buffer to its last byte, which leaves no zero anywhere to end the text.
  std::memset(s->Data, 'a', static_cast<std::size_t>(s->BufferCapacity));
  s->DataSize = 1 << 20;  // claims more than the buffer holds, and no terminator
  EXPECT_TRUE(Compare(opGreater, s, Str("a")));
  Node r = Binary(opAdd, *s, *Str("b"));
  // The text has to stop at the buffer's capacity, here 256 bytes, and not at the claimed 1048576.
  // One more letter from the right operand makes 257 characters, so the result needs more room
  // than the operand had.
  EXPECT_EQ(TextOf(*r), std::string(256, 'a') + "b");
}

TEST(ExpKernelsCompare, MalformedBcdCountsAsNull) {
  Node bad = Bcd(12500, 2);
  bad->Data[5] = 0xAB;  // a nibble above 9
  // Zero is the comparison partner on purpose: if a malformed BCD were read as 0, = would be true.
  // Only <> holds, as for a NULL beside a value.
  EXPECT_FALSE(Compare(opEqual, bad, Bcd(0, 2)));
  EXPECT_TRUE(Compare(opNotEqual, bad, Bcd(0, 2)));
  EXPECT_TRUE(Binary(opAdd, *bad, *Int(1))->IsNull);
  EXPECT_TRUE(Unary(opNegate, *bad)->IsNull);
}

// ---- Arithmetic ------------------------------------------------------------------

TEST(ExpKernelsArithmetic, IntegersWrap) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Node l, r;
    std::uint8_t type;
    std::int64_t expected;
  };
  // Smallint and word operands are widened to a 32-bit integer first, so 32767 + 1 gives 32768. At
  // 32 bits the result wraps: 65536 * 65536 is 2^32, whose low 32 bits are 0. One largeint operand
  // is enough to make the calculation 64 bits wide.
  Case cases[] = {
      {"int max + 1", opAdd, Int(INT32_MAX), Int(1), eftInteger, INT32_MIN},
      {"int min - 1", opSubtract, Int(INT32_MIN), Int(1), eftInteger, INT32_MAX},
      {"65536 * 65536", opMultiply, Int(65536), Int(65536), eftInteger, 0},
      {"smallint 32767 + 1", opAdd, Small(32767), Small(1), eftInteger, 32768},
      {"word 65535 + smallint 1", opAdd, Word(65535), Small(1), eftInteger, 65536},
      {"smallint -1 * word 2", opMultiply, Small(-1), Word(2), eftInteger, -2},
      {"int max + largeint 1", opAdd, Int(INT32_MAX), Large(1), eftLargeint, std::int64_t{INT32_MAX} + 1},
      {"largeint max + 1", opAdd, Large(INT64_MAX), Int(1), eftLargeint, INT64_MIN},
      {"largeint * word", opMultiply, Large(std::int64_t{1} << 40), Word(1024), eftLargeint, std::int64_t{1} << 50},
  };
  for (Case& c : cases) {
    Node r = Binary(c.op, *c.l, *c.r);
    // Fatal, unlike the checks after it, because the type decides whether 4 or 8 bytes are read
    // from the result below.
    ASSERT_EQ(r->DataType, c.type) << c.name;
    EXPECT_FALSE(r->IsNull) << c.name;
    std::int64_t v = c.type == eftInteger ? As<std::int32_t>(*r) : As<std::int64_t>(*r);
    EXPECT_EQ(v, c.expected) << c.name;
  }
}

TEST(ExpKernelsArithmetic, FloatsAndDivision) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Node l, r;
    double expected;  // NaN: the result is NULL
  };
  const double kNull = std::numeric_limits<double>::quiet_NaN();
  // Division gives a float even for two integers, so 7 / 2 is 3.5. A zero divisor of either sign
  // gives NULL and not an infinity. The expected values are exact in binary, which is why the
  // results can be compared without a tolerance.
  Case cases[] = {
      {"7 / 2", opDivide, Int(7), Int(2), 3.5},
      {"-7 / 2", opDivide, Int(-7), Small(2), -3.5},
      {"largeint / integer", opDivide, Large(std::int64_t{1} << 53), Int(2), 4503599627370496.0},
      {"7 / 0", opDivide, Int(7), Int(0), kNull},
      {"7.0 / 0.0", opDivide, Float(7.0), Float(0.0), kNull},
      {"7.0 / -0.0", opDivide, Float(7.0), Float(-0.0), kNull},
      {"7 / 0.0", opDivide, Int(7), Float(0.0), kNull},
      {"0 / 7", opDivide, Int(0), Int(7), 0.0},
      {"1.5 + 2", opAdd, Float(1.5), Int(2), 3.5},
      {"2 - 0.5", opSubtract, Int(2), Float(0.5), 1.5},
      {"1.5 * 1.5", opMultiply, Float(1.5), Float(1.5), 2.25},
      {"float + bcd", opAdd, Float(0.5), Bcd(12500, 2), 1.75},
      {"bcd / float", opDivide, Bcd(30000, 0), Float(2.0), 1.5},
      {"bcd / float 0", opDivide, Bcd(30000, 0), Float(0.0), kNull},
  };
  for (Case& c : cases) {
    Node r = Binary(c.op, *c.l, *c.r);
    // NaN only marks a row whose result must be NULL. It has to be found with isnan, as NaN is not
    // even equal to itself.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(r->IsNull) << c.name;
      continue;
    }
    EXPECT_FALSE(r->IsNull) << c.name;
    EXPECT_EQ(r->DataType, eftFloat) << c.name;
    EXPECT_EQ(As<double>(*r), c.expected) << c.name;
  }
}

TEST(ExpKernelsArithmetic, MoneyKeepsItsSubtype) {
  Node r = Binary(opMultiply, *Money(2.5), *Int(2));
  EXPECT_EQ(r->SubType, estMoney);
  EXPECT_EQ(As<double>(*r), 5.0);
  // The subtype does not survive here, where the money value is the divisor.
  EXPECT_EQ(Binary(opDivide, *Int(5), *Money(2.5))->SubType, estNone);
}

TEST(ExpKernelsBcd, ArithmeticInCurrencyUnits) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Node l, r;
    Currency expected;  // Currency units (value x 10000)
    std::uint8_t scale;
  };
  // In these rows the result's scale is the larger of the two operand scales, with integers
  // counting as scale 0. Rounding happens twice. The exact result first goes to whole Currency
  // units: 0.0003 * 0.5 is 1.5 units and becomes 2, while 0.0001 * 0.5 is 0.5 units and becomes 0.
  // That amount is then cut to the result's decimals, as when 1.875 becomes 1.88.
  Case cases[] = {
      {"1.25 * 3", opMultiply, Bcd(12500, 2), Int(3), 37500, 2},
      {"3 * 1.25", opMultiply, Int(3), Bcd(12500, 2), 37500, 2},
      {"1.25 + 1", opAdd, Bcd(12500, 2), Int(1), 22500, 2},
      {"1 - 1.25", opSubtract, Int(1), Bcd(12500, 2), -2500, 2},
      // 1.875 is stored with the result's two decimals (halves away from zero).
      {"1.5 * 1.25", opMultiply, Bcd(15000, 1), Bcd(12500, 2), 18800, 2},
      {"1 / 3", opDivide, Bcd(10000, 4), Int(3), 3333, 4},
      {"2 / 3", opDivide, Bcd(20000, 4), Int(3), 6667, 4},
      {"1 / 0.0003", opDivide, Int(1), Bcd(3, 4), 33333333, 4},
      {"1 / 0.5 (bcd)", opDivide, Bcd(10000, 2), Bcd(5000, 2), 20000, 2},
      {"largeint + bcd", opAdd, Large(100000000000LL), Bcd(5000, 2), 1000000000005000LL, 2},
      // Halves go to the even unit.
      {"0.0001 * 0.5", opMultiply, Bcd(1, 4), Bcd(5000, 4), 0, 4},
      {"0.0003 * 0.5", opMultiply, Bcd(3, 4), Bcd(5000, 4), 2, 4},
      {"0.0001 / 2", opDivide, Bcd(1, 4), Int(2), 0, 4},
      {"0.0003 / 2", opDivide, Bcd(3, 4), Int(2), 2, 4},
      {"-0.0003 / 2", opDivide, Bcd(-3, 4), Int(2), -2, 4},
  };
  for (Case& c : cases) {
    Node r = Binary(c.op, *c.l, *c.r);
    ASSERT_FALSE(r->IsNull) << c.name;
    ASSERT_EQ(r->DataType, eftBcd) << c.name;
    EXPECT_EQ(CurrencyOf(*r), c.expected) << c.name;
    EXPECT_EQ(r->Scale, c.scale) << c.name;
    // The node's Scale and the decimals inside the stored BCD are separate data, so both are
    // checked.
    EXPECT_EQ(BcdFromBytes(r->Data).Places(), c.scale) << c.name;
  }
}

TEST(ExpKernelsBcd, SumKeepsTheDecimalsOfTheResultScale) {
  // A BCD without decimals plus one with two: the result is declared with two
  // decimals and holds them (1 + 0.25 is 1.25, not 1).
  Node r = Binary(opAdd, *Bcd(10000, 0), *Bcd(2500, 2));
  EXPECT_EQ(r->Scale, 2);
  EXPECT_EQ(BcdFromBytes(r->Data).Places(), 2);
  EXPECT_EQ(CurrencyOf(*r), 12500);
}

TEST(ExpKernelsBcd, DivisionByZeroAndOverflowGiveNull) {
  EXPECT_TRUE(Binary(opDivide, *Bcd(10000, 2), *Int(0))->IsNull);
  EXPECT_TRUE(Binary(opDivide, *Bcd(10000, 2), *Bcd(0, 2))->IsNull);
  EXPECT_TRUE(Binary(opDivide, *Int(1), *Bcd(0, 2))->IsNull);
  // This is 2^62. Twice that is 2^63, one more than a 64-bit Currency can hold, so the sum is the
  // smallest possible overflow. Unlike integers, BCD results do not wrap but become NULL.
  Currency big = INT64_MAX / 2 + 1;
  EXPECT_TRUE(Binary(opAdd, *Bcd(big, 4), *Bcd(big, 4))->IsNull);
  EXPECT_TRUE(Binary(opMultiply, *Bcd(big, 4), *Int(10))->IsNull);
  // Multiplying by 1.0 would leave the value as it is, but the largeint alone, times 10000 for
  // Currency units, is already out of range.
  EXPECT_TRUE(Binary(opMultiply, *Large(INT64_MAX), *Bcd(10000, 0))->IsNull);
}

TEST(ExpKernelsDateTime, Arithmetic) {
  struct Case {
    const char* name;
    std::uint8_t op;
    Node l, r;
    std::uint8_t type;
    double expected;  // days, milliseconds or timestamp milliseconds
  };
  // A number added to a date or timestamp counts days; added to a time it counts milliseconds.
  // Times are not folded into one day, so 86401000 and -1000 are valid results. Timestamp minus
  // date gives whole days: 31 January 10:00 minus 1 January is 30. Timestamp minus time uses only
  // the time of day, 10 h - 1 h = 9 h, and timestamp minus timestamp gives milliseconds as a
  // float.
  Case cases[] = {
      {"date + 1", opAdd, Date(2003, 12, 31), Int(1), eftDate, double(Day(2004, 1, 1))},
      {"1 + date", opAdd, Small(1), Date(2003, 12, 31), eftDate, double(Day(2004, 1, 1))},
      {"date - 1", opSubtract, Date(2004, 3, 1), Word(1), eftDate, double(Day(2004, 2, 29))},
      {"date + largeint 2^32+1", opAdd, Date(2003, 1, 1), Large((std::int64_t{1} << 32) + 1), eftDate,
       double(Day(2003, 1, 2))},
      {"date - date", opSubtract, Date(2003, 3, 1), Date(2003, 1, 1), eftInteger, 59},
      {"time + 86400000", opAdd, Time(1000), Int(86400000), eftTime, 86401000},
      {"time - 2000", opSubtract, Time(1000), Int(2000), eftTime, -1000},
      {"time - time", opSubtract, Time(5000), Time(7000), eftInteger, -2000},
      {"stamp + 1", opAdd, Stamp(2003, 1, 31, 10 * H), Int(1), eftTimeStamp, StampMs(2003, 2, 1, 10 * H)},
      {"1 + stamp", opAdd, Int(1), Stamp(2003, 1, 31, 10 * H), eftTimeStamp, StampMs(2003, 2, 1, 10 * H)},
      {"stamp - 31", opSubtract, Stamp(2003, 1, 31, 10 * H), Int(31), eftTimeStamp, StampMs(2002, 12, 31, 10 * H)},
      {"stamp - date", opSubtract, Stamp(2003, 1, 31, 10 * H), Date(2003, 1, 1), eftInteger, 30},
      {"stamp - time", opSubtract, Stamp(2003, 1, 31, 10 * H), Time(H), eftInteger, double(9 * H)},
      {"stamp - stamp", opSubtract, Stamp(2003, 1, 2, 0), Stamp(2003, 1, 1, 12 * H), eftFloat, double(12 * H)},
  };
  for (Case& c : cases) {
    Node r = Binary(c.op, *c.l, *c.r);
    ASSERT_FALSE(r->IsNull) << c.name;
    ASSERT_EQ(r->DataType, c.type) << c.name;
    // Timestamps and floats are stored as doubles, while dates, times and integer differences take
    // 32 bits.
    double v = (c.type == eftTimeStamp || c.type == eftFloat) ? As<double>(*r) : As<std::int32_t>(*r);
    EXPECT_EQ(v, c.expected) << c.name;
  }
}

TEST(ExpKernelsDateTime, TimestampIsRoundedToAWholeMillisecond) {
  Node s = Fixed(eftTimeStamp, StampMs(2003, 1, 1, 0) + 10.6);
  // The fraction goes first: 10.6 ms becomes 11 ms, and only then is the day added.
  Node r = Binary(opAdd, *s, *Int(1));
  EXPECT_EQ(As<double>(*r), StampMs(2003, 1, 2, 11));
  // 23:59:59.9996 rounds up into the next day before the split.
  Node late = Fixed(eftTimeStamp, StampMs(2003, 1, 1, 86399999) + 0.6);
  EXPECT_EQ(As<std::int32_t>(*Binary(opSubtract, *late, *Date(2003, 1, 1))), 1);
  // The rounded time of day is 0, not 86400000: the extra millisecond has carried over into the
  // day, which the line above sees as a difference of 1.
  EXPECT_EQ(As<std::int32_t>(*Binary(opSubtract, *late, *Time(0))), 0);
  // A timestamp that is not a number gives NULL, not a made-up day.
  Node inf = Fixed(eftTimeStamp, std::numeric_limits<double>::infinity());
  EXPECT_TRUE(Binary(opAdd, *inf, *Int(1))->IsNull);
  EXPECT_TRUE(Binary(opSubtract, *inf, *Date(2003, 1, 1))->IsNull);
}

TEST(ExpKernelsArithmetic, PairsWithoutARuleLeaveTheZeroValue) {
  // The kernel is called directly on a result whose type was never set by SetBinaryResultType. A
  // pair without a rule, such as date * integer, leaves a cleared value that is not NULL, so
  // callers cannot tell it from a real zero.
  auto result = std::make_unique<TExpToken>();
  result->OpCode = opMultiply;
  EvaluateBinaryOperator(opMultiply, *Date(2003, 1, 1), *Int(2), *result, 0, 0);
  EXPECT_FALSE(result->IsNull);
  EXPECT_TRUE(ZeroBytes(*result, 256));
  // Codes that are no binary operator leave the result alone.
  result->Data[0] = 42;
  EvaluateBinaryOperator(opNot, *Int(1), *Int(2), *result, 0, 0);
  EvaluateBinaryOperator(opLike, *Str("a"), *Str("a"), *result, 0, 0);
  EXPECT_EQ(result->Data[0], 42);
}

// ---- Concatenation -------------------------------------------------------------

TEST(ExpKernelsConcat, TextsAndSizes) {
  Node r = Binary(opAdd, *Str("0123456789"), *Str("abcde"));
  EXPECT_EQ(TextOf(*r), "0123456789abcde");
  EXPECT_EQ(r->DataType, eftString);
  // Ten characters, five characters and one terminator.
  EXPECT_EQ(r->DataSize, 16);
  // A memo's size counts its bytes without a terminator: the result still has room for one.
  r = Binary(opAdd, *Memo("abc"), *Str("de"));
  EXPECT_EQ(r->DataType, eftBlob);
  EXPECT_EQ(r->SubType, estMemo);
  EXPECT_EQ(TextOf(*r), "abcde");
  EXPECT_GE(r->DataSize, 6);
  EXPECT_GE(r->BufferCapacity, r->DataSize);
  // Long memos grow the result buffer.
  std::string a(1000, 'x'), b(700, 'y');
  r = Binary(opAdd, *Memo(a), *Memo(b));
  EXPECT_EQ(TextOf(*r), a + b);
  EXPECT_EQ(r->Data[1700], 0);
  // Two-byte characters pass whole.
  r = Binary(opAdd, *Str("ダ"_sj), *Str("イ"_sj));
  EXPECT_EQ(TextOf(*r), "ダイ"_sj);
}

// ---- Unary operators ----------------------------------------------------------

TEST(ExpKernelsUnary, MinusByType) {
  EXPECT_EQ(As<std::int32_t>(*Unary(opNegate, *Int(5))), -5);
  EXPECT_EQ(As<std::int32_t>(*Unary(opNegate, *Int(INT32_MIN))), INT32_MIN);  // wraps
  EXPECT_EQ(As<std::int16_t>(*Unary(opNegate, *Small(-32768))), -32768);     // low 16 bits of 32768
  EXPECT_EQ(As<std::int16_t>(*Unary(opNegate, *Small(7))), -7);
  EXPECT_EQ(As<std::uint16_t>(*Unary(opNegate, *Word(1))), 65535);
  // One above the minimum is the most negative value that still has a positive counterpart; the
  // minimum itself wraps back to itself on the next line.
  EXPECT_EQ(As<std::int64_t>(*Unary(opNegate, *Large(INT64_MIN + 1))), INT64_MAX);
  EXPECT_EQ(As<std::int64_t>(*Unary(opNegate, *Large(INT64_MIN))), INT64_MIN);
  EXPECT_EQ(As<double>(*Unary(opNegate, *Float(1.5))), -1.5);
  EXPECT_EQ(As<std::int32_t>(*Unary(opNegate, *Date(2003, 1, 1))), -Day(2003, 1, 1));
  EXPECT_EQ(As<std::int32_t>(*Unary(opNegate, *Time(1000))), -1000);
  EXPECT_EQ(As<double>(*Unary(opNegate, *Stamp(2003, 1, 1, 0))), -StampMs(2003, 1, 1, 0));
  Node bcd = Unary(opNegate, *Bcd(12500, 2));
  EXPECT_EQ(CurrencyOf(*bcd), -12500);
  EXPECT_EQ(BcdFromBytes(bcd->Data).Places(), 2);
  Node null = Unary(opNegate, *Null(eftInteger));
  EXPECT_TRUE(null->IsNull);
  EXPECT_TRUE(ZeroBytes(*null, 34));
}

TEST(ExpKernelsUnary, PlusCopies) {
  EXPECT_EQ(As<std::int32_t>(*Unary(opUnaryPlus, *Int(-5))), -5);
  EXPECT_EQ(As<std::uint16_t>(*Unary(opUnaryPlus, *Word(65535))), 65535);
  EXPECT_EQ(As<double>(*Unary(opUnaryPlus, *Stamp(2003, 1, 1, 5))), StampMs(2003, 1, 1, 5));
  // A BCD is written again with the operand's scale.
  Node b = Bcd(12500, 2);
  // Puts a value with four decimals into a node whose Scale still says two. A plain byte copy
  // would keep four places, so finding two in the result shows that the value was written anew.
  TBcdValue wide;
  CurrencyToBcdValue(4, wide, 12500);
  BcdToBytes(wide, b->Data);
  Node r = Unary(opUnaryPlus, *b);
  EXPECT_EQ(BcdFromBytes(r->Data).Places(), 2);
  EXPECT_EQ(CurrencyOf(*r), 12500);
  EXPECT_TRUE(Unary(opUnaryPlus, *Null(eftFloat))->IsNull);
  // Codes that are no unary operator leave the result alone.
  TExpToken result;
  result.Data[0] = 42;
  EvaluateUnaryOperator(opAdd, *Int(1), result);
  EXPECT_EQ(result.Data[0], 42);
}

// ---- Partial comparison -------------------------------------------------------

bool Partial(std::uint8_t op, std::uint16_t length, bool caseInsensitive, const Node& l, const Node& r) {
  // Types the result by hand, as a string comparison node is not typed by SetBinaryResultType. A
  // length of 0 compares whole texts.
  auto result = std::make_unique<TExpToken>();
  result->Kind = nkStringCompare;
  result->OpCode = op;
  result->DataType = eftBoolean;
  result->DataSize = 2;
  EvaluatePartialComparison(op, length, caseInsensitive, *l, *r, *result, 0, 0);
  return Truth(result);
}

TEST(ExpKernelsPartial, PrefixAndCase) {
  struct Case {
    const char* name;
    std::uint16_t length;
    bool ci;
    Node l, r;
    bool equal;
  };
  // The length counts bytes, not characters: in the two-byte prefix row, 2 covers just the first
  // character, so the texts match. A text shorter than the length does not match a longer one, so
  // "ab" differs from "abc" at length 3. Two NULLs are equal, but a NULL differs from an empty
  // text, and an untyped operand on either side is unequal.
  Case cases[] = {
      {"abcdef abc 3", 3, false, Str("abcdef"), Str("abc"), true},
      {"abdef abc 3", 3, false, Str("abdef"), Str("abc"), false},
      {"ABCdef abc 3 ci", 3, true, Str("ABCdef"), Str("abc"), true},
      {"ABCdef abc 3", 3, false, Str("ABCdef"), Str("abc"), false},
      {"abcdef abc whole", 0, false, Str("abcdef"), Str("abc"), false},
      {"SMITH smith whole ci", 0, true, Str("SMITH"), Str("smith"), true},
      {"ab abc 3", 3, false, Str("ab"), Str("abc"), false},
      {"memo prefix", 2, false, Memo("xyz"), Str("xy"), true},
      {"two-byte prefix", 2, false, Str("ダイ"_sj), Str("ダ"_sj), true},
      {"NULL NULL", 3, false, Null(eftString), Null(eftString), true},
      {"NULL abc", 3, false, Null(eftString), Str("abc"), false},
      {"NULL empty", 0, false, Null(eftString), Str(""), false},
      {"untyped right", 0, false, Str("abc"), Fixed(eftNone, std::int32_t{0}), false},
      {"untyped left", 0, false, Fixed(eftNone, std::int32_t{0}), Str(""), false},
  };
  for (Case& c : cases) {
    EXPECT_EQ(Partial(opEqual, c.length, c.ci, c.l, c.r), c.equal) << c.name << " =";
    // Here <> is the exact opposite of = in every row, the untyped ones included, unlike the full
    // comparison, where some pairs are false for both.
    EXPECT_EQ(Partial(opNotEqual, c.length, c.ci, c.l, c.r), !c.equal) << c.name << " <>";
  }
  TExpToken result;
  result.Data[0] = 42;
  // Only = and <> are defined for partial comparison; for another operator the marker byte must
  // survive.
  EvaluatePartialComparison(opGreater, 0, false, *Str("a"), *Str("a"), result, 0, 0);
  EXPECT_EQ(result.Data[0], 42);
}

// ---- Constant coercion --------------------------------------------------------

struct Coerced {
  bool ok;
  // Must be larger than the stored size of any target type used here, because one test also reads
  // the byte right behind the value.
  std::uint8_t bytes[40];
};
Coerced Coerce(const TExpToken& source, std::uint8_t targetType, std::uint8_t targetScale = 0) {
  TExpToken target;
  target.DataType = targetType;
  target.Scale = targetScale;
  Coerced c;
  // Fills the output with a recognisable byte, so a test can tell bytes that were written, even
  // with zero, from bytes that were never touched.
  std::memset(c.bytes, 0xEE, sizeof c.bytes);
  // The target token supplies only the type and scale; the converted value goes to the separate
  // output buffer.
  c.ok = CoerceConstantValue(source, source.Data, target, c.bytes);
  return c;
}
template <typename T>
T Get(const Coerced& c) {
  T v;
  std::memcpy(&v, c.bytes, sizeof v);
  return v;
}

TEST(ExpKernelsCoerce, ListedPairs) {
  struct Case {
    const char* name;
    Node source;
    std::uint8_t target;
    std::int64_t expected;  // integer targets, dates
  };
  // Narrowing keeps the low bits instead of failing: 70000 to smallint is 70000 - 65536 = 4464.
  // Floats and BCD values first lose their fraction towards zero, so -2.7 gives -2 and -9.9999
  // gives -9, and are narrowed after that: 70000.9 to word is again 4464. A timestamp turned into
  // a date loses its time of day.
  Case integers[] = {
      {"stamp to date", Stamp(2003, 1, 1, 23 * H), eftDate, Day(2003, 1, 1)},
      {"integer 70000 to smallint", Int(70000), eftSmallint, 4464},
      {"smallint -1 to word", Small(-1), eftWord, 65535},
      {"largeint to smallint", Large((std::int64_t{1} << 40) + 7), eftSmallint, 7},
      {"float -2.7 to smallint", Float(-2.7), eftSmallint, -2},
      {"float 70000.9 to word", Float(70000.9), eftWord, 4464},
      {"bcd 3.99 to word", Bcd(39900, 2), eftWord, 3},
      {"smallint -1 to integer", Small(-1), eftInteger, -1},
      {"word 65535 to integer", Word(65535), eftInteger, 65535},
      {"largeint 2^32+5 to integer", Large((std::int64_t{1} << 32) + 5), eftInteger, 5},
      {"float 2.7 to integer", Float(2.7), eftInteger, 2},
      {"bcd -2.75 to integer", Bcd(-27500, 2), eftInteger, -2},
      {"smallint -1 to largeint", Small(-1), eftLargeint, -1},
      {"integer min to largeint", Int(INT32_MIN), eftLargeint, INT32_MIN},
      {"word to largeint", Word(65535), eftLargeint, 65535},
      {"float 1e15 to largeint", Float(1e15), eftLargeint, 1000000000000000LL},
      {"bcd to largeint", Bcd(-99999, 4), eftLargeint, -9},
  };
  for (Case& c : integers) {
    Coerced r = Coerce(*c.source, c.target);
    ASSERT_TRUE(r.ok) << c.name;
    // Reads exactly as many bytes as the target type stores. Reading more would mix in the 0xEE
    // filler; dates and integers share the 32-bit case.
    std::int64_t v = c.target == eftSmallint ? Get<std::int16_t>(r)
                     : c.target == eftWord   ? Get<std::uint16_t>(r)
                     : c.target == eftLargeint ? Get<std::int64_t>(r)
                                               : Get<std::int32_t>(r);
    EXPECT_EQ(v, c.expected) << c.name;
  }
  Coerced r = Coerce(*Date(2003, 1, 1), eftTimeStamp);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Get<double>(r), StampMs(2003, 1, 1, 0));
  // 23:59:59.9996 is rounded to the next day's midnight before the day is taken.
  r = Coerce(*Fixed(eftTimeStamp, StampMs(2003, 1, 1, 86399999) + 0.6), eftDate);
  EXPECT_EQ(Get<std::int32_t>(r), Day(2003, 1, 2));

  // INT64_MAX has no exact double. Both the conversion and the literal round to 2^63, so they
  // compare equal.
  EXPECT_EQ(Get<double>(Coerce(*Large(INT64_MAX), eftFloat)), 9223372036854775807.0);
  EXPECT_EQ(Get<double>(Coerce(*Small(-3), eftFloat)), -3.0);
  EXPECT_EQ(Get<double>(Coerce(*Bcd(12500, 2), eftFloat)), 1.25);

  r = Coerce(*Int(-7), eftBcd, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(BcdValueToCurrency(BcdFromBytes(r.bytes)), -70000);
  EXPECT_EQ(BcdFromBytes(r.bytes).Places(), 2);
  r = Coerce(*Float(1.23456), eftBcd, 4);
  // 1.23456 is rounded, not cut, to the four decimals of Currency: 1.2346.
  EXPECT_EQ(BcdValueToCurrency(BcdFromBytes(r.bytes)), 12346);
  r = Coerce(*Float(1.25), eftBcd, 1);  // stored with the target's scale
  EXPECT_EQ(BcdFromBytes(r.bytes).Places(), 1);
  // Same fixed-size type: copied.
  r = Coerce(*Time(1234), eftTime);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(Get<std::int32_t>(r), 1234);
}

TEST(ExpKernelsCoerce, ValuesTheTargetCannotHoldAndUnlistedPairsFail) {
  struct Case {
    const char* name;
    Node source;
    std::uint8_t target;
  };
  // Some values are too large even for 64 bits, or too large once multiplied by 10000 for Currency
  // units; others are not finite. The rest are pairs with no conversion, such as date to integer,
  // which fail even though both are stored in 32 bits.
  Case cases[] = {
      {"float 1e30 to largeint", Float(1e30), eftLargeint},
      {"float 1e30 to integer", Float(1e30), eftInteger},
      {"NaN to smallint", Float(std::numeric_limits<double>::quiet_NaN()), eftSmallint},
      {"infinity to bcd", Float(std::numeric_limits<double>::infinity()), eftBcd},
      {"float 1e300 to bcd", Float(1e300), eftBcd},
      {"largeint max to bcd", Large(INT64_MAX), eftBcd},
      {"date to integer", Date(2003, 1, 1), eftInteger},
      {"time to timestamp", Time(0), eftTimeStamp},
      {"integer to date", Int(5), eftDate},
      {"infinite stamp to date", Fixed(eftTimeStamp, std::numeric_limits<double>::infinity()), eftDate},
  };
  for (Case& c : cases) {
    Coerced r = Coerce(*c.source, c.target);
    EXPECT_FALSE(r.ok) << c.name;
    int size = StoredSizeOf(static_cast<TEngineFieldType>(c.target), 0);
    // A failed conversion must still clear the target's own bytes, so no leftover can pass for a
    // value, and must stop exactly there: the next byte has to keep its filler.
    for (int i = 0; i < size; ++i) EXPECT_EQ(r.bytes[i], 0) << c.name << " byte " << i;
    EXPECT_EQ(r.bytes[size], 0xEE) << c.name << ": wrote past the target's size";
  }
  Node bad = Bcd(12500, 2);
  bad->Data[0] = 99;  // precision above 64
  EXPECT_FALSE(Coerce(*bad, eftInteger).ok);
  // A string target is never written.
  Coerced s = Coerce(*Int(5), eftString);
  EXPECT_FALSE(s.ok);
  // Unlike a failed fixed-size target, a string target is not even cleared.
  EXPECT_EQ(s.bytes[0], 0xEE);
}

TEST(ExpKernelsCoerce, InPlace) {
  Node n = Fixed(eftTimeStamp, StampMs(2003, 1, 1, 5 * H));
  TExpToken target;
  target.DataType = eftDate;
  // Source and output are the same buffer, so the kernel must have read the whole source value
  // before it writes the first byte of the result. The node itself keeps its old DataType; only
  // its bytes change, and the caller has to retype it.
  ASSERT_TRUE(CoerceConstantValue(*n, n->Data, target, n->Data));
  EXPECT_EQ(As<std::int32_t>(*n), Day(2003, 1, 1));
  Node m = Float(2.5);
  target.DataType = eftBcd;
  target.Scale = 2;
  // The opposite direction, from a double to a BCD written over it, with the scale taken from the
  // target token and not from the source node.
  ASSERT_TRUE(CoerceConstantValue(*m, m->Data, target, m->Data));
  EXPECT_EQ(CurrencyOf(*m), 25000);
}

}  // namespace
}  // namespace kiri
