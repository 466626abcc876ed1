// The evaluator and the built-in functions on their edge cases.

#include <gtest/gtest.h>

#include <limits>

#include <random>
#include <string>

#include "db/support/ExpFilterFixture.h"
#include "db/support/FakeSqlServices.h"

namespace kiri {
namespace {

using test::CheckedFilter;
using test::ExpTable;
using test::Shape;

// The value of an expression for one row of the fixture (row 0 unless given),
// as Shape writes a constant.
std::string Value(ExpTable& table, std::string_view text, std::size_t row = 0) {
  // A text for which CheckedFilter returns no tree gives "error", a string no expected value uses,
  // so such a case fails with its text printed instead of reading through a null pointer.
  TExpToken* tree = CheckedFilter(table, text, nullptr, false);
  if (tree == nullptr) return "error";
  // The evaluation runs on the prepared tree, which is separate from the checked one. The caller
  // ends up owning three things, result, prepared and tree, and must release each of them.
  TExpToken* prepared = PrepareExpressionTree(tree, &table, ExpTable::Value, 0, 0, false, false);
  TExpToken* result = EvaluateExpression(prepared, &table.Rows[row], &table, ExpTable::Value, 0, 0);
  // The shape is copied into a string while the result token is still held, because the token is
  // given back before the function returns.
  std::string shape = Shape(result);
  // EXPECT is used rather than ASSERT because the function returns a value, which ASSERT does not
  // allow, and because the releases below must still run after a mismatch.
  EXPECT_EQ(result->Kind, nkConstant) << text;
  // A result has to stand alone as a constant with no operands or arguments, which is why
  // releasing the single token further down is enough.
  EXPECT_EQ(result->Left, nullptr);
  EXPECT_TRUE(result->Arguments.empty());
  ReleaseExpToken(result);
  ReleaseExpressionTree(prepared);
  ReleaseExpressionTree(tree);
  return shape;
}

// One expression with the shape its value must have. The number in front of the colon is the
// result's type, so a case such as "t3:'tea'" also fails if a memo comes back as a plain string.
struct ValueCase {
  std::string text;
  std::string value;
  // The last member has a default, so a case names a row only when it needs one, such as row 5,
  // where Name is NULL.
  std::size_t row = 0;
};

void RunCases(const std::vector<ValueCase>& cases) {
  for (const ValueCase& c : cases) {
    // Each case gets a table of its own, so recorded reads and cursor calls cannot carry over from
    // one case to the next.
    ExpTable table;
    EXPECT_EQ(Value(table, c.text, c.row), c.value) << c.text;
  }
}

// Positions count from 1 and in bytes, and an empty result comes back as NULL. A start below 1 is
// moved to 1 with the length kept, so FROM 0 FOR 2 on 'abcdef' gives 'ab'. A start and length of
// 2147483647 each must not overflow when they are added.
TEST(ExpEvaluator, StringFunctions) {
  // The Japanese cases rest on code page 932 bytes. ャC is 83 83 43 and イ is 83 43, so a plain byte
  // search would find イ across the two characters, while POS must answer 0. In the same way ッ ends
  // in 62, the letter b, which UPPER must leave alone. Matches do not overlap: 'ana' occurs once
  // in 'banana'.
  RunCases({
      {"SUBSTRING('abcdef' FROM 3 FOR 2)", "t1:'cd'"},
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "t1:'ab'"},
      {"SUBSTRING('abcdef' FROM -5)", "t1:'abcdef'"},
      {"SUBSTRING('abcdef' FROM 3)", "t1:'cdef'"},
      {"SUBSTRING('abcdef' FROM 7)", "null"},
      {"SUBSTRING('abcdef' FROM 2 FOR 0)", "null"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "null"},
      {"SUBSTRING('abc' FROM 2 FOR 2147483647)", "t1:'bc'"},
      {"SUBSTRING('abc' FROM 2147483647 FOR 2147483647)", "null"},
      {"SUBSTRING(Notes FROM 7)", "t3:'tea'"},
      {"SUBSTRING(Name FROM 2)", "null", 5},
      // Bytes are counted, but a two-byte character is never cut in half.
      {"SUBSTRING('アイウ' FROM 3 FOR 2)"_sj, "t1:'イ'"_sj},
      {"SUBSTRING('アイウ' FROM 2 FOR 3)"_sj, "t1:'イ'"_sj},
      {"SUBSTRING('アイウ' FROM 1 FOR 3)"_sj, "t1:'ア'"_sj},
      {"SUBSTRING('アイウ' FROM 2 FOR 1)"_sj, "null"},
      {"REPLACE('a' WITH 'b' IN 'banana')", "t1:'bbnbnb'"},
      {"REPLACE('a' WITH 'a' IN 'x')", "t1:'x'"},
      {"REPLACE('ana' WITH 'x' IN 'banana')", "t1:'bxna'"},
      {"REPLACE('a' WITH #0 IN 'aaa')", "null"},
      {"REPLACE('a' WITH 'xyz' IN Notes)", "t3:'likes texyz'"},
      {"REPLACE('イ' WITH 'x' IN 'ャC')"_sj, "t1:'ャC'"_sj},
      {"REPLACE('ア' WITH 'xx' IN 'アイア')"_sj, "t1:'xxイxx'"_sj},
      {"POS('an' IN 'banana')", "t6:2"},
      {"POS(#0 IN 'x')", "t6:0"},
      {"POS('x' IN Name)", "t6:0", 5},
      {"POS('イ' IN 'ャC')"_sj, "t6:0"},
      {"POS('C' IN 'ャC')"_sj, "t6:3"},
      {"OCCURS('ana' IN 'banana')", "t6:1"},
      {"OCCURS('a' IN 'banana')", "t6:3"},
      {"OCCURS('イ' IN 'ャCイ')"_sj, "t6:1"},
      {"TRIM(BOTH '*' FROM '**a*b**')", "t1:'a*b'"},
      {"TRIM(LEADING '*' FROM '**a*b**')", "t1:'a*b**'"},
      {"TRIM(TRAILING '*' FROM '**a*b**')", "t1:'**a*b'"},
      {"TRIM(BOTH 'x' FROM 'xxx')", "null"},
      {"TRIM(LEADING 'x' FROM 'xxx')", "null"},
      {"TRIM(BOTH 'x' FROM 'abc')", "t1:'abc'"},
      {"TRIM(BOTH ' ' FROM Name)", "null", 5},
      {"TRIM(BOTH '　' FROM '　a　')"_sj, "t1:'a'"},
      // The second byte of ソ is a backslash; it is not trimmed.
      {"TRIM(TRAILING '\\' FROM 'ソ\\\\')"_sj, "t1:'ソ'"_sj},
      {"TRIM(LEADING 'b' FROM Notes)", "t3:'likes tea'"},
      {"LENGTH('abc')", "t6:3"},
      {"LENGTH('アイ')"_sj, "t6:4"},
      {"LENGTH(Name)", "null", 5},
      {"LENGTH(Notes)", "t6:9"},
      {"UPPER('aッb')"_sj, "t1:'AッB'"_sj},
      {"LOWER('ABC')", "t1:'abc'"},
      {"LOWER('ABｱC')"_sj, "t1:'abｱc'"_sj},
      {"UPPER(Notes)", "t3:'LIKES TEA'"},
      {"UPPER(Name)", "null", 5},
      {"Name + 'x'", "t1:'x'", 5},
      {"Name || Reading", "t1:'Smithスミス'"_sj},
  });
}

// An ISO week belongs to the year that holds its Thursday, so days near New Year can count towards
// the neighbouring year. 2005-01-01 is a Saturday and falls in week 53 of 2004, while Monday
// 2008-12-29 already opens week 1 of 2009.
TEST(ExpEvaluator, ExtractWithIsoWeeks) {
  // Times are counted in milliseconds. 10:30 plus 86400000, one full day, gives hour 34, so the
  // hour is not wrapped at 24. A bare time has year 0, although its week and weekday are taken
  // from a real date.
  RunCases({
      {"EXTRACT(WEEK FROM '2004-12-31')", "t6:53"},
      {"EXTRACT(WEEK FROM '2005-01-01')", "t6:53"},
      {"EXTRACT(WEEK FROM '2005-01-02')", "t6:53"},
      {"EXTRACT(WEEK FROM '2005-01-03')", "t6:1"},
      {"EXTRACT(WEEK FROM '2008-12-29')", "t6:1"},
      {"EXTRACT(WEEK FROM '2010-01-03')", "t6:53"},
      {"EXTRACT(WEEK FROM '2010-01-04')", "t6:1"},
      {"EXTRACT(WEEK FROM '2003-01-31 10:00')", "t6:5"},
      {"EXTRACT(DAYOFWEEK FROM '2005-01-02')", "t6:7"},
      {"EXTRACT(DAYOFWEEK FROM '2005-01-03')", "t6:1"},
      {"EXTRACT(DAYOFYEAR FROM '2004-12-31')", "t6:366"},
      {"EXTRACT(DAYOFYEAR FROM '2005-01-01')", "t6:1"},
      {"EXTRACT(YEAR FROM '2004-12-31')", "t6:2004"},
      {"EXTRACT(MONTH FROM Born)", "t6:5"},
      {"EXTRACT(DAY FROM Born)", "t6:1"},
      {"EXTRACT(HOUR FROM '2004-12-31')", "t6:0"},
      {"EXTRACT(YEAR FROM '10:30')", "t6:0"},
      {"EXTRACT(HOUR FROM '10:30')", "t6:10"},
      {"EXTRACT(MINUTE FROM '2003-01-31 10:45:30')", "t6:45"},
      {"EXTRACT(SECOND FROM '2003-01-31 10:45:30')", "t6:30"},
      {"EXTRACT(HOUR FROM Visit)", "t6:23", 2},
      // A time counts as 30 December 1899 for the parts of a date.
      {"EXTRACT(WEEK FROM '10:30')", "t6:52"},
      {"EXTRACT(DAYOFWEEK FROM '10:30')", "t6:6"},
      {"EXTRACT(HOUR FROM CAST('10:30' AS TIME) + 86400000)", "t6:34"},
  });
  // The function gives the Monday on which week 1 begins, and that day may lie in the year before:
  // 2004 starts on a Thursday, so its week 1 begins on 29 December 2003.
  EXPECT_EQ(IsoWeekOneStart(2005), MakeDateTime(test::Day(2005, 1, 3), 0));
  EXPECT_EQ(IsoWeekOneStart(2004), MakeDateTime(test::Day(2003, 12, 29), 0));
  // 43200000 milliseconds is noon; the time of day must not shift the week number.
  EXPECT_EQ(IsoWeekNumber(MakeDateTime(test::Day(2004, 12, 31), 43200000)), 53);
  EXPECT_EQ(DayOfWeekMondayFirst(0.0), 6);  // 1899-12-30 was a Saturday
  // 2000 is a leap year because it divides by 400, so 1 March is day 31 + 29 + 1 = 61.
  EXPECT_EQ(DayOfYearNumber(MakeDateTime(test::Day(2000, 3, 1), 0)), 61);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3, and the result keeps the type of
// its argument. ABS of the lowest 32-bit integer returns it unchanged, since 2147483648 does not
// fit. IFNULL takes its THEN branch for NULL, and COALESCE gives NULL only when no argument has a
// value.
TEST(ExpEvaluator, NumericFunctions) {
  RunCases({
      {"ROUND(2.5)", "t7:3"},
      {"ROUND(-2.5)", "t7:-3"},
      {"ROUND(1.25 TO 1)", "t7:1.3"},
      {"ROUND(Rate TO 1)", "t7:2.8", 1},
      {"ROUND(Price TO 1)", "t8:1.3"},
      {"ROUND(Price TO 0)", "t8:0", 3},
      {"ROUND(Price)", "t8:1"},
      {"ROUND(Rate)", "null", 2},
      {"ABS(-5)", "t6:5"},
      {"ABS(Score)", "t5:5", 1},
      {"ABS(Code)", "t12:65535", 1},
      {"ABS(Price)", "t8:0.43", 3},
      {"ABS(Rate)", "t7:3.25", 4},
      {"ABS(-2147483647 - 1)", "t6:-2147483648"},
      {"ABS(Age)", "null", 2},
      {"IF(Age > 100 THEN 1 ELSE 2)", "t6:2"},
      {"IF(Active THEN Name ELSE 'none')", "t1:'Smith'"},
      {"IF(Active THEN Name ELSE 'none')", "t1:'none'", 1},
      {"IFNULL(NULL THEN 1 ELSE 2)", "t6:1"},
      {"IFNULL(5 THEN 1 ELSE 2)", "t6:2"},
      {"IFNULL(Age THEN -1 ELSE Age)", "t6:-1", 2},
      {"COALESCE(Age, Score, 3)", "t6:0", 2},
      {"COALESCE(Rate, 3.0)", "t7:3", 2},
      {"COALESCE(Name, Reading)", "t1:'ャC'"_sj, 5},
      {"COALESCE(Age, NULL)", "null", 2},
  });
}

TEST(ExpEvaluator, BcdResultsBeyondCurrencyAreNull) {
  // The price is given as the raw Currency integer, which counts ten-thousandths, so that it can
  // sit right at the edge of the 64-bit range.
  struct Case {
    Currency price;
    const char* expression;
  };
  // Rounding 922337203685477.5 up would need the raw value 9223372036854780000, above the limit of
  // 9223372036854775807. Doubling the price overshoots as well, and subtracting 1 takes 10000 raw
  // units from a value just one unit above the minimum. Each must give NULL rather than a wrapped
  // number.
  const std::vector<Case> cases = {
      {9223372036854775000, "ROUND(Price)"},  // 922337203685477.5, near the largest Currency
      {9223372036854775000, "Price + Price"},
      {std::numeric_limits<Currency>::min() + 1, "Price - 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ExpTable table;
    // The price has to be stored before Value runs, because the evaluation reads the row through
    // the table's callback.
    table.Rows[0].Price = c.price;
    EXPECT_EQ(Value(table, c.expression), "null");
  }
}

// Casting to an integer drops the fraction towards zero, and a number outside the target's range
// gives NULL, as 70000 does for SMALLINT. Text is cut to the target's length, even for numbers: 34
// as CHAR(1) is '3'.
TEST(ExpEvaluator, CastThroughEveryConversion) {
  // BYTES shows the value as it lies in memory, so the integer 34 is 22000000 with the low byte
  // first. CHAR(4) of 'abcアイ' stops at 'abc', because the fourth byte would be only the first half
  // of ア.
  RunCases({
      {"CAST('12a' AS INTEGER)", "null"},
      {"CAST('12' AS INTEGER)", "t6:12"},
      {"CAST(1.9 AS INTEGER)", "t6:1"},
      {"CAST(-1.9 AS SMALLINT)", "t5:-1"},
      {"CAST(70000 AS SMALLINT)", "null"},
      {"CAST(-1 AS WORD)", "null"},
      {"CAST(Age AS LARGEINT)", "t18:34"},
      {"CAST(Age AS FLOAT)", "t7:34"},
      {"CAST(Price AS FLOAT)", "t7:1.25"},
      {"CAST(Price AS INTEGER)", "t6:1"},
      {"CAST(Rate AS DECIMAL(10,2))", "t8:1.5"},
      {"CAST('2.125' AS DECIMAL(10,2))", "t8:2.13"},
      {"CAST(Score AS BOOLEAN)", "t4:true"},
      {"CAST(Score AS BOOLEAN)", "t4:false", 2},
      // A bare boolean CAST is a condition (= TRUE); IS NULL shows its own value.
      {"CAST(Age AS BOOLEAN) IS NULL", "t4:true"},
      {"CAST(Price AS BOOLEAN) IS NULL", "t4:true"},
      {"CAST(Score AS BOOLEAN) IS NULL", "t4:false"},
      {"CAST('True' AS BOOLEAN)", "t4:true"},
      {"CAST(Active AS SMALLINT)", "t5:1"},
      {"CAST(Active AS CHAR(5))", "t1:'True'"},
      {"CAST('2003-01-31' AS DATE)", "t2:" + std::to_string(test::Day(2003, 1, 31))},
      {"CAST('2003-02-30' AS DATE)", "null"},
      {"CAST(Visit AS DATE)", "t2:" + std::to_string(test::Day(2003, 1, 31))},
      {"CAST(Visit AS TIME)", "t10:36000000"},
      {"CAST(Born AS TIMESTAMP)", "t11:" + FloatToEngineText(test::Stamp(1970, 5, 1, 0, 0))},
      {"CAST('10:30' AS TIME)", "t10:37800000"},
      {"CAST(Born AS CHAR(10))", "t1:'1970-05-01'"},
      {"CAST(Born AS CHAR(4))", "t1:'1970'"},
      {"CAST(Visit AS CHAR(20))", "t1:'2003-01-31 10:00'"},
      {"CAST(Rate AS CHAR(10))", "t1:'1.5'"},
      {"CAST(Price AS CHAR(10))", "t1:'1.25'"},
      {"CAST(Age AS CHAR(1))", "t1:'3'"},
      {"CAST(Name AS CHAR(3))", "t1:'Smi'"},
      {"CAST('abcアイ' AS CHAR(4))"_sj, "t1:'abc'"},
      {"CAST(Notes AS CHAR(4))", "t1:'like'"},
      {"CAST(Notes AS CHAR(4))", "null", 1},
      {"CAST(Name AS MEMO)", "t3:'Smith'"},
      {"CAST(NULL AS INTEGER)", "null"},
      {"CAST(Name AS BYTES(3))", "t9:536D69"},
      {"CAST(Age AS BYTES(4))", "t9:22000000"},
      {"CAST(CAST('abc' AS BYTES(3)) AS CHAR(5))", "t1:'abc'"},
      {"CAST(Notes AS BYTES(2))", "t9:6C69"},
      {"CAST(Name AS TIMESTAMP)", "null"},
  });
}

TEST(ExpEvaluator, CastOfALongMemoKeepsWhatTheTargetHolds) {
  ExpTable table;
  // At 300 characters the memo is far longer than the CHAR(10) target, so the cast has to cut it
  // and not give NULL.
  table.Rows[0].Notes = std::string(300, 'm');
  EXPECT_EQ(Value(table, "CAST(Notes AS CHAR(10))"), "t1:'mmmmmmmmmm'");
  // A memo of two-byte characters is cut before the character that does not fit.
  std::string kana;
  for (int i = 0; i < 200; ++i) kana += "ア"_sj;
  // The row is changed between calls to Value. This works because each call checks and prepares
  // the expression anew and so reads the current memo.
  table.Rows[0].Notes = kana;
  std::string five;
  for (int i = 0; i < 5; ++i) five += "ア"_sj;
  // CHAR(11) has room for five two-byte characters, 10 bytes; the sixth would need byte 12, so the
  // last byte stays unused.
  EXPECT_EQ(Value(table, "CAST(Notes AS CHAR(11))"), "t1:'" + five + "'");
  EXPECT_EQ(Value(table, "LENGTH(Notes)"), "t6:400");
  // The memo holds 200 characters in 400 bytes. Pairs that do not overlap make 100 matches, and
  // replacing each character by three bytes gives a length of 600.
  EXPECT_EQ(Value(table, "OCCURS('アア' IN Notes)"_sj), "t6:100");
  EXPECT_EQ(Value(table, "LENGTH(REPLACE('ア' WITH 'abc' IN Notes))"_sj), "t6:600");
}

// Predicates answer true or false here, with no unknown result. A NULL operand fails LIKE and
// BETWEEN, so their NOT forms are true, and a NULL in an IN list matches a NULL value. BETWEEN
// does not swap bounds given in the wrong order.
TEST(ExpEvaluator, Predicates) {
  RunCases({
      {"'abc' LIKE 'a%c'", "t4:true"},
      {"'abc' LIKE '_b_'", "t4:true"},
      {"'abc' LIKE 'a%b'", "t4:false"},
      {"'ABC' LIKE 'abc'", "t4:false"},
      {"'abc' LIKE 'abc%%'", "t4:true"},
      {"'abcbc' LIKE '%bc'", "t4:true"},
      {"'abcbd' LIKE '%b_'", "t4:true"},
      {"'ab' LIKE 'ab_'", "t4:false"},
      {"Name LIKE '%'", "t4:false", 5},
      {"Name NOT LIKE '%'", "t4:true", 5},
      {"5 IN (1, NULL, 5)", "t4:true"},
      {"Age IN (1, NULL)", "t4:true", 2},
      {"5 NOT IN (1, 2)", "t4:true"},
      {"5 NOT IN (1, 5)", "t4:false"},
      {"3 BETWEEN 5 AND 1", "t4:false"},
      {"3 BETWEEN 1 AND 5", "t4:true"},
      {"Age BETWEEN 1 AND 2", "t4:false", 2},
      {"Age NOT BETWEEN 1 AND 2", "t4:true", 2},
      {"Born BETWEEN '1970-05-01' AND '1970-05-01'", "t4:true"},
  });
  // An empty value matches a pattern only if nothing but "%" remains in it, since "_" needs a
  // character to consume.
  EXPECT_TRUE(LikeMatch(0, 0, "", "%"));
  EXPECT_TRUE(LikeMatch(0, 0, "", "%%"));
  EXPECT_TRUE(LikeMatch(0, 0, "", ""));
  EXPECT_FALSE(LikeMatch(0, 0, "", "_"));
  EXPECT_FALSE(LikeMatch(0, 0, "a", ""));
  EXPECT_TRUE(LikeMatch(0, 0, "mississippi", "m%iss%ppi"));
  EXPECT_TRUE(LikeMatch(0, 0, "mississippi", "%s%s%s%"));
  // The word has four letters s and the pattern asks for five, so the search has to run out and
  // give up.
  EXPECT_FALSE(LikeMatch(0, 0, "mississippi", "%s%s%s%s%s"));
  // Code page 932: "_" is one whole character and the bytes of ダ are no wildcard.
  EXPECT_TRUE(LikeMatch(0, 0, "ダンテ"_sj, "ダ%"_sj));
  // タ and ダ share their lead byte 83 and differ only in the second, so both bytes must take part
  // in the comparison.
  EXPECT_FALSE(LikeMatch(0, 0, "タナカ"_sj, "ダ%"_sj));
  EXPECT_FALSE(LikeMatch(0, 0, "ャC"_sj, "%イ%"_sj));
  EXPECT_TRUE(LikeMatch(0, 0, "ャC"_sj, "_C"_sj));
  // ャC is three bytes but two characters, so three "_" cannot match it.
  EXPECT_FALSE(LikeMatch(0, 0, "ャC"_sj, "___"));
}

// The matching LIKE had before it ran in linear time: backtracking to the most
// recent "%" (kept here as the reference the linear matching must agree with).
bool BacktrackingLike(TLanguageId language, TSortId sort, std::string_view value, std::string_view pattern) {
  // A wildcard counts only as a character of its own. Without the length test the second byte of
  // ダ, which equals "_", would match anything.
  auto isWild = [&](std::size_t p, char w) { return CharLenAt(pattern, p) == 1 && pattern[p] == w; };
  // Single bytes are compared by the rules of the language and sort order, so they may be equal
  // without having the same code. Two-byte characters must agree byte for byte.
  auto sameChar = [&](std::size_t p, std::size_t v) {
    std::size_t pn = CharLenAt(pattern, p), vn = CharLenAt(value, v);
    if (pn != vn) return false;
    if (pn == 1) return CompareLocaleChars(language, sort, pattern[p], value[v]) == 0;
    return pattern.compare(p, pn, value, v, vn) == 0;
  };
  // savedP is the position of the "%" itself, not the one after it, so going back lands on the "%"
  // again and saves it anew with the later value position.
  std::size_t p = 0, v = 0, savedP = 0, savedV = 0;
  bool saved = false;
  // Lets the last "%" take one more character and tries again. For 'abcbc' and '%bc' the saved
  // start moves from 0 to 1, where "bc" matches but leaves text over, then to 2 and 3, where it
  // matches to the end. Each retry starts further on, so the loop ends.
  auto backtrack = [&]() {
    if (!saved || savedV >= value.size()) return false;
    p = savedP;
    v = NextCharPos(value, savedV);
    // The flag is set again when the "%" is read once more. If the retry starts at the end of the
    // value, it stays clear and the next failure is final.
    saved = false;
    return true;
  };
  for (;;) {
    // This test comes first because the branches below read a character of the value at v. Once
    // the value is used up, the pattern may hold only further "%", which match nothing.
    if (v >= value.size()) {
      while (p < pattern.size() && isWild(p, '%')) ++p;
      if (p >= pattern.size()) return true;
      if (!backtrack()) return false;
      continue;
    }
    // The pattern has run out while text is left over, so the match can only be saved by letting
    // an earlier "%" take more.
    if (p >= pattern.size()) {
      if (!backtrack()) return false;
      continue;
    }
    if (isWild(p, '%')) {
      savedP = p;
      savedV = v;
      saved = true;
      // A "%" at the end of the pattern accepts whatever is left, so there is nothing more to
      // compare.
      if (++p >= pattern.size()) return true;
      continue;
    }
    if (isWild(p, '_') || sameChar(p, v)) {
      p = NextCharPos(pattern, p);
      v = NextCharPos(value, v);
      continue;
    }
    if (!backtrack()) return false;
  }
}

// The lone lead byte 83 among the pieces joins with whatever is added after it: followed by "C" it
// becomes イ, followed by "_" it becomes ダ. Characters therefore also arise across piece
// boundaries, where byte-wise matching would go wrong.
TEST(ExpEvaluator, LikeAgreesWithBacktrackingOnRandomTexts) {
  // Two-byte characters whose second byte is "_" (ダ), "C" (イ) or a lead byte
  // (ャ), beside single bytes; a lead byte at the very end stands alone.
  const std::vector<std::string> pieces = {"a", "b", "A", "C", "%", "_", "ダ"_sj, "イ"_sj, "ャ"_sj, "\x83"};
  const TLanguageId german = MakeLanguageIdentifier(0x07, 0x01);
  // The fixed seed makes each run draw the same texts, so a disagreement can be reproduced.
  std::mt19937 rng(7);
  auto text = [&](std::size_t most, bool wild) {
    std::string s;
    // The count runs from 0 to most, so empty values and empty patterns are drawn too.
    for (std::size_t n = rng() % (most + 1); n > 0; --n) {
      const std::string& piece = pieces[rng() % pieces.size()];
      // A wildcard drawn for a plain text is dropped and not drawn again, so such a text may be
      // shorter than the count.
      if (!wild && (piece == "%" || piece == "_")) continue;
      s += piece;
    }
    return s;
  };
  int matched = 0;
  for (int i = 0; i < 6000; ++i) {
    TLanguageId language = i % 3 == 0 ? german : 0;
    // One value in seven may itself contain "%" and "_", which must be treated as ordinary
    // characters on the value side.
    std::string value = text(9, i % 7 == 0), pattern = text(7, true);
    bool expected = BacktrackingLike(language, 0, value, pattern);
    // ASSERT stops at the first disagreement and prints both texts, rather than repeating the
    // failure for thousands of rounds.
    ASSERT_EQ(LikeMatch(language, 0, value, pattern), expected) << "value " << value << " pattern " << pattern;
    matched += expected;
  }
  // If nearly every pair failed to match, two matchers could agree without the matching paths
  // being tried, so a minimum number of hits is required.
  EXPECT_GT(matched, 150);  // both answers come up often
}

TEST(ExpEvaluator, StringRoutines) {
  std::string s = "**a*b**";
  TrimLeadingChar(s, "*");
  EXPECT_EQ(s, "a*b**");
  TrimTrailingChar(s, "*");
  EXPECT_EQ(s, "a*b");
  // The bytes are 5C, 83 5C, 5C. Only the outer two are backslash characters; trimming by bytes
  // from the right would also take the second half of ソ.
  s = "\\ソ\\"_sj;
  TrimBothChar(s, "\\");
  EXPECT_EQ(s, "ソ"_sj);
  // Zero stands for not found, and an empty search text or an empty value counts as that.
  EXPECT_EQ(TextPosition("", "abc"), 0);
  EXPECT_EQ(TextPosition("a", ""), 0);
  EXPECT_EQ(CountOccurrences("", "abc"), 0);
  // The search goes on behind each match, so five letters hold two pairs and not four.
  EXPECT_EQ(CountOccurrences("aa", "aaaaa"), 2);
  // ReplacedLength works out the size the text would have: 6 bytes plus 2 more for each of three
  // matches gives 12.
  EXPECT_EQ(ReplacedLength("a", "xyz", "banana"), 12);
  EXPECT_EQ(ReplacedLength("q", "xyz", "banana"), 6);
  EXPECT_EQ(ReplaceAllText("a", "", "banana"), "bnn");
  // An empty search text replaces nothing and leaves the value as it is.
  EXPECT_EQ(ReplaceAllText("", "x", "ab"), "ab");
}

// The recorded column reads show which operands were evaluated and in what order, something the
// value alone would not reveal.
TEST(ExpEvaluator, AndOrIfBetweenInAreLazy) {
  // In row 0 Age is 34 and Name is 'Smith'. "Age BETWEEN 50 AND Score" is settled by the lower
  // bound, so Score is not read, while a lower bound of 30 passes and the upper one has to be
  // fetched.
  struct LazyCase {
    const char* text;
    std::vector<std::string> reads;
  } cases[] = {
      // AND and OR evaluate the right operand first; it alone may decide.
      {"Age > 100 AND Name = 'x'", {"Name"}},
      {"Age > 100 AND Name = 'Smith'", {"Name", "Age"}},
      {"Age > 100 OR Name = 'Smith'", {"Name"}},
      {"Age > 100 OR Name = 'x'", {"Name", "Age"}},
      {"IF(Active THEN Age ELSE Score) > 0", {"Active", "Age"}},
      {"IF(Age > 100 THEN Age ELSE Score) > 0", {"Age", "Score"}},
      {"IFNULL(Age THEN Score ELSE Code) > 0", {"Age", "Code"}},
      {"COALESCE(Age, Score, Code) > 0", {"Age"}},
      {"Age BETWEEN 50 AND Score", {"Age"}},
      {"Age BETWEEN 30 AND Score", {"Age", "Score"}},
      {"Age IN (34, Score, Code)", {"Age"}},
      {"Age IN (1, Score, Code)", {"Age", "Score", "Code"}},
  };
  for (const LazyCase& c : cases) {
    ExpTable table;
    TExpToken* tree = CheckedFilter(table, c.text, nullptr, false);
    ASSERT_NE(tree, nullptr) << c.text;
    TExpToken* result = EvaluateExpression(tree, &table.Rows[0], &table, ExpTable::Value, 0, 0);
    // The whole list is compared, so an extra read, a missing one or a changed order each fails
    // the case.
    EXPECT_EQ(table.ReadNames, c.reads) << c.text;
    ReleaseExpToken(result);
    ReleaseExpressionTree(tree);
  }
}

TEST(ExpEvaluator, ColumnWithoutCallback) {
  ExpTable table;
  TExpToken* tree = CheckedFilter(table, "Age = 1", nullptr, false);
  try {
    // When this throws, as expected, no result has been handed over, so only the tree remains to
    // be released after the catch.
    TExpToken* result = EvaluateExpression(tree, nullptr, nullptr, nullptr, 0, 0);
    ReleaseExpToken(result);
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
    EXPECT_EQ(e.ContextExtra, "Internal error: Column 'Age' specified illegally");
  }
  ReleaseExpressionTree(tree);

  // A string taken as a column name keeps its text.
  tree = CheckedFilter(table, "'Smith' = 'x'");
  ASSERT_NE(tree, nullptr);
  // Only the left operand is evaluated, with no table and no callback, so the text must come from
  // the node itself.
  TExpToken* value = EvaluateExpression(tree->Left, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Shape(value), "t1:'Smith'");
  ReleaseExpToken(value);
  ReleaseExpressionTree(tree);
}

TEST(ExpEvaluator, FullTextFunctionsAskTheColumnsCursor) {
  ExpTable table;
  EXPECT_EQ(Value(table, "TEXTSEARCH('tea' IN Notes)"), "t4:true");
  // The exact list also shows that the cursor was asked only once for the evaluation.
  EXPECT_EQ(table.Cursor.Calls, std::vector<std::string>({"9:tea"}));
  EXPECT_EQ(Value(table, "TEXTOCCURS('tea' IN Notes)", 4), "t6:3");

  // Without a cursor nothing is found.
  TExpToken* tree = CheckedFilter(table, "TEXTSEARCH('tea' IN Notes)", nullptr, false);
  TExpToken* prepared = PrepareExpressionTree(tree, &table, nullptr, 0, 0, false, false);
  // A bare TEXTSEARCH is checked as a comparison with TRUE, so the function is the left operand,
  // and its second argument is the column that carries the cursor. The cursor is removed after
  // preparing, so that the evaluation itself meets the null.
  prepared->Left->Arguments[1]->ColumnCursor = nullptr;
  TExpToken* result = EvaluateExpression(prepared, &table.Rows[0], &table, ExpTable::Value, 0, 0);
  EXPECT_EQ(Shape(result), "t4:false");
  ReleaseExpToken(result);
  ReleaseExpressionTree(prepared);
  ReleaseExpressionTree(tree);
}

// A callback (or the SQL engine below a sub-select) may evaluate again while an
// evaluation runs; each keeps its own values.
TEST(ExpEvaluator, EvaluationsNestInsideACallback) {
  // The callback gets a single owner pointer, so the table and the inner tree travel together in
  // one struct.
  struct Nested {
    ExpTable table;
    TExpToken* inner = nullptr;
  } nested;
  nested.inner = CheckedFilter(nested.table, "Age + 1000", nullptr, false);
  ASSERT_NE(nested.inner, nullptr);
  // Every column reads as the inner expression's value for the same row.
  auto callback = [](void* owner, const void* record, const TExpToken&, TExpValue& result) {
    auto* n = static_cast<Nested*>(owner);
    // The inner evaluation passes the table and its own callback, not this one; otherwise each
    // column read would start another nested evaluation without end.
    TExpToken* value = EvaluateExpression(n->inner, record, &n->table, ExpTable::Value, 0, 0);
    // The sum is a 32-bit integer, hence four bytes. They are copied out before the token that
    // holds them is released, and the NULL state is carried over separately.
    result.SetBytes(value->Data, 4);
    result.IsNull = value->IsNull;
    ReleaseExpToken(value);
  };
  TExpToken* outer = CheckedFilter(nested.table, "Age * 2 + Score", nullptr, false);
  ASSERT_NE(outer, nullptr);
  TExpToken* result = EvaluateExpression(outer, &nested.table.Rows[0], &nested, callback, 0, 0);
  EXPECT_EQ(Shape(result), "t6:3102");  // (34 + 1000) * 2 + (34 + 1000)
  ReleaseExpToken(result);
  TExpEvaluator evaluator(&nested, callback, 0, 0);
  // Here the evaluator is used directly, and MakeResultNode turns its value into a token the test
  // must release. Row 1 has Age 28, so the result is 1028 * 2 + 1028 = 3084.
  result = MakeResultNode(evaluator.Evaluate(outer, &nested.table.Rows[1]), nkConstant);
  EXPECT_EQ(Shape(result), "t6:3084");
  ReleaseExpToken(result);
  ReleaseExpressionTree(outer);
  ReleaseExpressionTree(nested.inner);
}

TEST(ExpEvaluator, InSubSelectFiltersTheQueryByTheTestedValue) {
  test::FakeStatement statement;
  TExpressionParser& parser = statement.Parser;
  parser.SetText("34 IN (SELECT Id FROM orders)");
  parser.NextToken();
  TExpToken* tree = parser.ParseExpression(statement.WhereOptions);
  // The types have to be checked before the tree is copied or evaluated, so that the copy made
  // below carries the checked types too.
  CheckExpressionTypes(KIRI_SQLPARSE, "", "", "WHERE clause", tree, nullptr, nullptr, nullptr, true, false);
  test::FakeQuery* query = statement.Part(0);
  // The NOT IN tree is the same expression with its operator changed, and it asks the same query
  // as the original.
  TExpToken* notIn = CopyExpressionTree(tree);
  notIn->OpCode = opNotInSelect;

  // The answer depends only on whether the filtered query has records: none makes IN false, while
  // two make IN true and NOT IN false.
  query->RecordCount = 0;
  TExpToken* result = EvaluateExpression(tree, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Shape(result), "t4:false");
  ReleaseExpToken(result);
  query->RecordCount = 2;
  result = EvaluateExpression(tree, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Shape(result), "t4:true");
  ReleaseExpToken(result);
  result = EvaluateExpression(notIn, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Shape(result), "t4:false");
  ReleaseExpToken(result);
  // Three evaluations have run, and each must have set its own filter on the query exactly once.
  EXPECT_EQ(query->FilterCalls.size(), 3u);
  query->FilterCalls.clear();  // the comparisons were the evaluator's, given back already
  ReleaseExpressionTree(notIn);
  ReleaseExpressionTree(tree);
}

TEST(ExpEvaluator, ConvertNodeValue) {
  TExpToken* target = AcquireExpToken();
  TExpToken* source = AcquireExpToken();
  // Bytes copied into a BLOB target keep the source's size.
  source->DataType = eftBytes;
  source->DataSize = 3;
  // The zero in the middle shows that the size decides how much is copied, not a terminating zero.
  std::memcpy(source->Data, "a\0b", 3);
  target->DataType = eftBlob;
  target->DataSize = 8;
  ConvertNodeValue(*target, *source);
  // The target's earlier size of 8 must give way to the 3 bytes actually held.
  EXPECT_EQ(target->DataSize, 3);
  EXPECT_EQ(std::memcmp(target->Data, "a\0b", 3), 0);
  // A NULL source leaves a zeroed NULL.
  source->IsNull = true;
  ConvertNodeValue(*target, *source);
  EXPECT_TRUE(target->IsNull);
  // This byte held 'a' from the first conversion, so finding zero proves that the old value was
  // cleared and not merely flagged as NULL.
  EXPECT_EQ(target->Data[0], 0);
  ReleaseExpToken(target);
  ReleaseExpToken(source);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// With a table language other than 0 the case mapping goes through the
// language's code page; half-width katakana (letters there) and two-byte
// characters still keep their bytes.
TEST(ExpEvaluator, CaseMappingOfOtherLanguagesKeepsJapaneseBytes) {
  const TLanguageId german = MakeLanguageIdentifier(0x07, 0x01);
  // The case mapping under test needs the German locale on the machine, so the test stops here if
  // it is not installed.
  ASSERT_TRUE(IsLocaleInstalled(MakeLocaleId(german, 0)));
  ExpTable table;
  TExpToken* tree = CheckedFilter(table, "LOWER('ﾀAッB')"_sj, nullptr, false);
  ASSERT_NE(tree, nullptr);
  TExpToken* result = EvaluateExpression(tree, nullptr, &table, nullptr, german, 0);
  // In code page 932 ﾀ is the single byte C0, which is À in the Western code page. Lowering it
  // there would give E0 and destroy the character, so that byte must pass through untouched while
  // A becomes a.
  EXPECT_EQ(Shape(result), "t1:'ﾀaッb'"_sj);
  ReleaseExpToken(result);
  ReleaseExpressionTree(tree);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// A damaged tree (a function or predicate without its arguments, as a bad
// serialised tree could carry) evaluates to some value and never reads out of
// bounds.
TEST(ExpEvaluator, NodesWithoutArgumentsEvaluateSafely) {
  for (int kind : {nkFunction, nkPredicate, nkUnary, nkBinary, nkStringCompare}) {
    // The range covers codes with and without a meaning for the kind, so the evaluator's fallback
    // for unknown codes runs too.
    for (int code = 0; code < 128; ++code) {
      TExpToken* node = AcquireExpToken();
      node->Kind = static_cast<std::uint8_t>(kind);
      node->OpCode = static_cast<std::uint8_t>(code);
      node->DataType = eftString;
      node->DataSize = 11;
      TExpToken* result = EvaluateExpression(node, nullptr, nullptr, nullptr, 0, 0);
      EXPECT_NE(result, nullptr);
      ReleaseExpToken(result);
      // Now the argument list has entries but each is null, so a check of the count alone is not
      // enough; the pointers have to be tested as well.
      node->Arguments.assign(3, nullptr);
      result = EvaluateExpression(node, nullptr, nullptr, nullptr, 0, 0);
      ReleaseExpToken(result);
      // Preparing walks the same damaged node before evaluation and must cope with the null
      // arguments as well. What it returns is a tree of its own, released apart from the node.
      TExpToken* prepared = PrepareExpressionTree(node, nullptr, nullptr, 0, 0, true, false);
      result = EvaluateExpression(prepared, nullptr, nullptr, nullptr, 0, 0);
      ReleaseExpToken(result);
      ReleaseExpressionTree(prepared);
      ReleaseExpToken(node);
    }
  }
}

}  // namespace
}  // namespace kiri
