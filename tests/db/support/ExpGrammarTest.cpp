/*
 * Tests the expression grammar on its own, before any type check: a text is parsed and the tree is
 * compared as an indented dump, or the error as an exact message. The table-driven tests go
 * through ParseFilter, which runs a parser without a statement owner and returns dump, error and
 * remaining token together. Where sub-selects or the list of parameters matter, a FakeStatement
 * provides the parser and records what the grammar hands to it. Parse calls start at the current
 * token, so SetText is followed by NextToken each time. Successful trees belong to the test, which
 * gives them back with ReleaseExpTokenTree.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/support/EngineError.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/FakeSqlServices.h"
#include "db/support/ValueText.h"
#include "platform/text/Cp932.h"

namespace kiri {
namespace {

using test::FakeQuery;
using test::FakeStatement;

// Day 730000 at 01:02:03.004.
TExpClockReading FixedClock() { return {730000, 3723004}; }

// Dump and error exclude each other: an exception leaves ParseFilter's try block before the dump
// is assigned, so a failed parse returns an empty dump and a rest of -1.
struct ParseResult {
  std::string dump;     // the tree, or empty after an error
  std::string error;    // the error's extra text, or empty
  int rest = -1;        // kind of the token left current
};

// Parses text with a filter parser (no statement owner).
ParseResult ParseFilter(std::string_view text, TExpParseOptions options) {
  // The parser stands alone here, so a sub-select is refused even when the options admit it. The
  // error code, table and context words have to be set before parsing, because errors are built
  // from them.
  TExpressionParser parser;
  parser.ErrorCode = KIRI_INVALIDFILTER;
  parser.ErrorTable = "orders";
  parser.ContextText = "filter expression";
  parser.Clock = FixedClock;
  ParseResult r;
  try {
    // Loading the first token can already raise a tokenizer error, so this step belongs inside the
    // try as well.
    parser.SetText(text);
    parser.NextToken();
    // Stops without complaint at the first token the grammar does not take; the kind of that token
    // is returned as rest. ParseCompleteExpression would raise there instead.
    TExpToken* tree = parser.ParseExpression(options);
    r.dump = DumpExpressionTree(tree);
    r.rest = parser.TokenKind();
    ReleaseExpTokenTree(tree);
  } catch (const EKiriEngineError& e) {
    // Checked for each failing text, so the error tables below need to list only the message.
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
    EXPECT_EQ(e.ContextTable, "orders");
    r.error = e.ContextExtra;
  }
  return r;
}

// Types in the dumps are those known at parse time. Columns show t=0 because the grammar has no
// table to ask, comparisons and conditions are t=4, and arithmetic takes the type of its left
// operand. "-a + +1.5" is therefore t=0 although its right side is t=7.
struct Golden {
  // Quoting decides the kind of node. "name" in double quotes is a string constant when it stands
  // alone but a table or column name next to a dot, so "t".[b] is the column t.b. Brackets make a
  // column in either place, which is how a column called Length can be reached although LENGTH is
  // a function keyword.
  const char* text;
  // A bit mask: 1 admits aggregates, 2 the "*" symbol, 4 the predicates LIKE, BETWEEN, IN and IS
  // NULL, and 8 parameters. COUNT(*) needs 3, an aggregate and a "*" together. An IF sets bit 4
  // for its own condition, which is why the IF texts work with 0.
  TExpParseOptions options;
  // Two blanks of indent per level; L and R are operands, A0 and up are arguments, and a string's
  // size includes the terminator, so 'x%' has size=3. The clock is fixed at 01:02:03.004, or
  // 3,723,004 milliseconds, so CURRENT_TIMESTAMP is 730000 * 86,400,000 + 3,723,004 =
  // 63072003723004.
  const char* dump;
};

// Every construct of the grammar, one tree each.
const Golden kGoldens[] = {
    {"a = 1", 4, R"(Binary = '=' t=4
  L:Column 'a' col=a t=0
  R:Constant '1' t=6 size=4 v=1
)"},
    {"a <> 1 AND b < 2 OR NOT c >= 3", 4, R"(Binary OR 'OR' t=4
  L:Binary AND 'AND' t=4
    L:Binary <> '< >' t=4
      L:Column 'a' col=a t=0
      R:Constant '1' t=6 size=4 v=1
    R:Binary < '<' t=4
      L:Column 'b' col=b t=0
      R:Constant '2' t=6 size=4 v=2
  R:Unary NOT 'NOT' t=4
    L:Binary >= '> =' t=4
      L:Column 'c' col=c t=0
      R:Constant '3' t=6 size=4 v=3
)"},
    // "<" ">" with blanks between them is the same operator.
    {"x < > 1", 4, R"(Binary <> '< >' t=4
  L:Column 'x' col=x t=0
  R:Constant '1' t=6 size=4 v=1
)"},
    {"x <= 1", 4, R"(Binary <= '< =' t=4
  L:Column 'x' col=x t=0
  R:Constant '1' t=6 size=4 v=1
)"},
    {"x > 1", 4, R"(Binary > '>' t=4
  L:Column 'x' col=x t=0
  R:Constant '1' t=6 size=4 v=1
)"},
    // Precedence and left associativity; binary nodes take the left operand's type.
    {"1 + 2 * 3 - 4 / 5", 4, R"(Binary - '-' t=6
  L:Binary + '+' t=6
    L:Constant '1' t=6 size=4 v=1
    R:Binary * '*' t=6
      L:Constant '2' t=6 size=4 v=2
      R:Constant '3' t=6 size=4 v=3
  R:Binary / '/' t=6
    L:Constant '4' t=6 size=4 v=4
    R:Constant '5' t=6 size=4 v=5
)"},
    // Concatenation: two "|" tokens, blanks allowed between them; a double-quoted
    // name alone is a string constant.
    {"'a' || \"b\" | | c", 4, R"(Binary + '||' t=1
  L:Binary + '||' t=1
    L:Constant 'a' t=1 size=2 v='a'
    R:Constant 'b' t=1 size=2 v='b'
  R:Column 'c' col=c t=0
)"},
    {"-a + +1.5", 4, R"(Binary + '+' t=0
  L:Unary NEGATE '-' t=0
    L:Column 'a' col=a t=0
  R:Unary PLUS '+' t=7
    L:Constant '1.5' t=7 size=8 v=1.5
)"},
    {"a LIKE 'x%' AND b NOT LIKE 'y'", 4, R"(Binary AND 'AND' t=4
  L:Predicate LIKE 'LIKE' t=4
    A0:Column 'a' col=a t=0
    A1:Constant 'x%' t=1 size=3 v='x%'
  R:Predicate NOT LIKE 'NOT LIKE' t=4
    A0:Column 'b' col=b t=0
    A1:Constant 'y' t=1 size=2 v='y'
)"},
    // The first AND separates the bounds, the second joins the comparison.
    {"a BETWEEN 1 AND 2 AND b = 3", 4, R"(Binary AND 'AND' t=4
  L:Predicate BETWEEN 'BETWEEN' t=4
    A0:Column 'a' col=a t=0
    A1:Constant '1' t=6 size=4 v=1
    A2:Constant '2' t=6 size=4 v=2
  R:Binary = '=' t=4
    L:Column 'b' col=b t=0
    R:Constant '3' t=6 size=4 v=3
)"},
    {"a NOT BETWEEN 1 + 1 AND 2", 4, R"(Predicate NOT BETWEEN 'NOT BETWEEN' t=4
  A0:Column 'a' col=a t=0
  A1:Binary + '+' t=6
    L:Constant '1' t=6 size=4 v=1
    R:Constant '1' t=6 size=4 v=1
  A2:Constant '2' t=6 size=4 v=2
)"},
    {"a IN (1, 'x', b)", 4, R"(Predicate IN 'IN' t=4
  A0:Column 'a' col=a t=0
  A1:Constant '1' t=6 size=4 v=1
  A2:Constant 'x' t=1 size=2 v='x'
  A3:Column 'b' col=b t=0
)"},
    {"a not in (1)", 4, R"(Predicate NOT IN 'not in' t=4
  A0:Column 'a' col=a t=0
  A1:Constant '1' t=6 size=4 v=1
)"},
    {"a IS NULL OR b is not null", 4, R"(Binary OR 'OR' t=4
  L:Binary = 'IS NULL' t=4
    L:Column 'a' col=a t=0
    R:Constant 'NULL' t=0 null
  R:Binary <> 'is not null' t=4
    L:Column 'b' col=b t=0
    R:Constant 'NULL' t=0 null
)"},
    // A NOT after NOT is a column named NOT; the rest is left to the caller.
    {"NOT NOT a", 4, R"(Unary NOT 'NOT' t=4
  L:Column 'NOT' col=NOT t=0
)"},
    // Integer widening: integer, then largeint, then float.
    {"2147483647 = 2147483648", 4, R"(Binary = '=' t=4
  L:Constant '2147483647' t=6 size=4 v=2147483647
  R:Constant '2147483648' t=18 size=8 v=2147483648
)"},
    {"9223372036854775807 = 9223372036854775808", 4, R"(Binary = '=' t=4
  L:Constant '9223372036854775807' t=18 size=8 v=9223372036854775807
  R:Constant '9223372036854775808' t=7 size=8 v=9.2233720368547758e+18
)"},
    {"12345678901 = 12345678901234567890", 4, R"(Binary = '=' t=4
  L:Constant '12345678901' t=18 size=8 v=12345678901
  R:Constant '12345678901234567890' t=7 size=8 v=1.2345678901234567e+19
)"},
    {"1e3 = .5", 4, R"(Binary = '=' t=4
  L:Constant '1e3' t=7 size=8 v=1000
  R:Constant '.5' t=7 size=8 v=0.5
)"},
    // A doubled quote stands for one; an empty string is a NULL constant.
    {"'it''s' = ''", 4, R"(Binary = '=' t=4
  L:Constant 'it's' t=1 size=5 v='it's'
  R:Constant '' t=1 size=1 null
)"},
    // Character constants; #0 is an empty string that is not NULL.
    {"#65 = #0", 4, R"(Binary = '=' t=4
  L:Constant '65' t=1 size=2 v='A'
  R:Constant '0' t=1 size=2 v=''
)"},
    {"\"name\" = [na me]", 4, R"(Binary = '=' t=4
  L:Constant 'name' t=1 size=5 v='name'
  R:Column 'na me' col=na me t=0
)"},
    {"t.a = \"t\".[b]", 4, R"(Binary = '=' t=4
  L:Column 't.a' col=t.a t=0
  R:Column 't.b' col=t.b t=0
)"},
    // A qualifier with a directory and ".DAT" gives the bare table name.
    {"\"c:\\data\\orders.DAT\".Name = x", 4, R"(Binary = '=' t=4
  L:Column 'c:\data\orders.DAT.Name' col=orders.Name t=0
  R:Column 'x' col=x t=0
)"},
    {"TRUE = FALSE", 4, R"(Binary = '=' t=4
  L:Constant 'TRUE' t=4 size=2 v=true
  R:Constant 'FALSE' t=4 size=2 v=false
)"},
    {"null", 4, R"(Constant 'null' t=0 null
)"},
    // Read from the clock at parse time; "()" may follow.
    {"CURRENT_DATE = CURRENT_TIME() AND CURRENT_TIMESTAMP > x", 4, R"(Binary AND 'AND' t=4
  L:Binary = '=' t=4
    L:Constant 'CURRENT_DATE' t=2 size=4 v=730000
    R:Constant 'CURRENT_TIME' t=10 size=4 v=3723004
  R:Binary > '>' t=4
    L:Constant 'CURRENT_TIMESTAMP' t=11 size=8 v=63072003723004
    R:Column 'x' col=x t=0
)"},
    {"*", 2, R"(Column '*' col=* t=0
)"},
    {"t.*", 2, R"(Column 't.*' col=t.* t=0
)"},
    {"?", 8, R"(Constant '?' t=0 param
)"},
    {"SUM(a) + RUNSUM(a) + AVG(a) + MIN(a) + MAX(a) + COUNT(a)", 1, R"(Binary + '+' t=0
  L:Binary + '+' t=0
    L:Binary + '+' t=0
      L:Binary + '+' t=0
        L:Binary + '+' t=0
          L:Function SUM 'SUM' t=0
            A0:Column 'a' col=a t=0
          R:Function RUNSUM 'RUNSUM' t=0
            A0:Column 'a' col=a t=0
        R:Function AVG 'AVG' t=0
          A0:Column 'a' col=a t=0
      R:Function MIN 'MIN' t=0
        A0:Column 'a' col=a t=0
    R:Function MAX 'MAX' t=0
      A0:Column 'a' col=a t=0
  R:Function COUNT 'COUNT' t=0
    A0:Column 'a' col=a t=0
)"},
    {"count(*)", 3, R"(Function COUNT 'count' t=0
  A0:Column '*' col=* t=0
)"},
    {"LOWER(a) = UPPER(b)", 4, R"(Binary = '=' t=4
  L:Function LOWER 'LOWER' t=1
    A0:Column 'a' col=a t=0
  R:Function UPPER 'UPPER' t=1
    A0:Column 'b' col=b t=0
)"},
    {"LENGTH(a)", 4, R"(Function LENGTH 'LENGTH' t=6
  A0:Column 'a' col=a t=0
)"},
    {"SUBSTRING(a FROM 1) = SUBSTRING(a FROM 2 FOR 3)", 4, R"(Binary = '=' t=4
  L:Function SUBSTRING 'SUBSTRING' t=1
    A0:Column 'a' col=a t=0
    A1:Constant '1' t=6 size=4 v=1
  R:Function SUBSTRING 'SUBSTRING' t=1
    A0:Column 'a' col=a t=0
    A1:Constant '2' t=6 size=4 v=2
    A2:Constant '3' t=6 size=4 v=3
)"},
    {"REPLACE(a WITH 'b' IN c)", 4, R"(Function REPLACE 'REPLACE' t=1
  A0:Column 'a' col=a t=0
  A1:Constant 'b' t=1 size=2 v='b'
  A2:Column 'c' col=c t=0
)"},
    {"POS('a' IN b) + OCCURS('a' IN b)", 4, R"(Binary + '+' t=6
  L:Function POS 'POS' t=6
    A0:Constant 'a' t=1 size=2 v='a'
    A1:Column 'b' col=b t=0
  R:Function OCCURS 'OCCURS' t=6
    A0:Constant 'a' t=1 size=2 v='a'
    A1:Column 'b' col=b t=0
)"},
    {"CAST(a AS CHAR(10))", 4, R"(Function CAST 'CAST' t=1
  A0:Column 'a' col=a t=0
  A1:Constant '10' t=6 size=4 v=10
)"},
    {"CAST(a AS DECIMAL(10, 2))", 4, R"(Function CAST 'CAST' t=8
  A0:Column 'a' col=a t=0
  A1:Constant '10' t=6 size=4 v=10
  A2:Constant '2' t=6 size=4 v=2
)"},
    {"CAST(a AS MONEY)", 4, R"(Function CAST 'CAST' t=7/21
  A0:Column 'a' col=a t=0
)"},
    {"TRIM(LEADING 'a' FROM b) || TRIM(TRAILING 'a' FROM b) || TRIM(BOTH ' ' FROM b)", 4, R"(Binary + '||' t=1
  L:Binary + '||' t=1
    L:Function TRIM LEADING 'TRIM' t=1
      A0:Constant 'a' t=1 size=2 v='a'
      A1:Column 'b' col=b t=0
    R:Function TRIM TRAILING 'TRIM' t=1
      A0:Constant 'a' t=1 size=2 v='a'
      A1:Column 'b' col=b t=0
  R:Function TRIM BOTH 'TRIM' t=1
    A0:Constant ' ' t=1 size=2 v=' '
    A1:Column 'b' col=b t=0
)"},
    {"EXTRACT(YEAR FROM a) + EXTRACT(MONTH FROM a) + EXTRACT(WEEK FROM a) + EXTRACT(DAY FROM a) + "
     "EXTRACT(DAYOFWEEK FROM a) + EXTRACT(DAYOFYEAR FROM a) + EXTRACT(HOUR FROM a) + EXTRACT(MINUTE FROM a) + "
     "EXTRACT(SECOND FROM a)",
     4, R"(Binary + '+' t=6
  L:Binary + '+' t=6
    L:Binary + '+' t=6
      L:Binary + '+' t=6
        L:Binary + '+' t=6
          L:Binary + '+' t=6
            L:Binary + '+' t=6
              L:Binary + '+' t=6
                L:Function EXTRACT YEAR 'EXTRACT' t=6
                  A0:Column 'a' col=a t=0
                R:Function EXTRACT MONTH 'EXTRACT' t=6
                  A0:Column 'a' col=a t=0
              R:Function EXTRACT WEEK 'EXTRACT' t=6
                A0:Column 'a' col=a t=0
            R:Function EXTRACT DAY 'EXTRACT' t=6
              A0:Column 'a' col=a t=0
          R:Function EXTRACT DAYOFWEEK 'EXTRACT' t=6
            A0:Column 'a' col=a t=0
        R:Function EXTRACT DAYOFYEAR 'EXTRACT' t=6
          A0:Column 'a' col=a t=0
      R:Function EXTRACT HOUR 'EXTRACT' t=6
        A0:Column 'a' col=a t=0
    R:Function EXTRACT MINUTE 'EXTRACT' t=6
      A0:Column 'a' col=a t=0
  R:Function EXTRACT SECOND 'EXTRACT' t=6
    A0:Column 'a' col=a t=0
)"},
    {"ABS(-a)", 4, R"(Function ABS 'ABS' t=0
  A0:Unary NEGATE '-' t=0
    L:Column 'a' col=a t=0
)"},
    // ROUND copies type, size and scale of its first argument.
    {"ROUND(1.5) + ROUND(a TO 2)", 4, R"(Binary + '+' t=7
  L:Function ROUND 'ROUND' t=7 size=8
    A0:Constant '1.5' t=7 size=8 v=1.5
  R:Function ROUND 'ROUND' t=0
    A0:Column 'a' col=a t=0
    A1:Constant '2' t=6 size=4 v=2
)"},
    // IF admits LIKE even when the caller's options do not.
    {"IF(a LIKE 'x' THEN 1 ELSE 2)", 0, R"(Function IF 'IF' t=0
  A0:Predicate LIKE 'LIKE' t=4
    A0:Column 'a' col=a t=0
    A1:Constant 'x' t=1 size=2 v='x'
  A1:Constant '1' t=6 size=4 v=1
  A2:Constant '2' t=6 size=4 v=2
)"},
    {"IF(a = 1, 'x', 'y')", 0, R"(Function IF 'IF' t=0
  A0:Binary = '=' t=4
    L:Column 'a' col=a t=0
    R:Constant '1' t=6 size=4 v=1
  A1:Constant 'x' t=1 size=2 v='x'
  A2:Constant 'y' t=1 size=2 v='y'
)"},
    {"IFNULL(a THEN 0 ELSE a)", 4, R"(Function IFNULL 'IFNULL' t=0
  A0:Column 'a' col=a t=0
  A1:Constant '0' t=6 size=4 v=0
  A2:Column 'a' col=a t=0
)"},
    {"COALESCE(a, b, 0)", 4, R"(Function COALESCE 'COALESCE' t=0
  A0:Column 'a' col=a t=0
  A1:Column 'b' col=b t=0
  A2:Constant '0' t=6 size=4 v=0
)"},
    {"TEXTSEARCH('word' IN a) AND TEXTOCCURS('word' IN a) > 1", 4, R"(Binary AND 'AND' t=4
  L:Function TEXTSEARCH 'TEXTSEARCH' t=4
    A0:Constant 'word' t=1 size=5 v='word'
    A1:Column 'a' col=a t=0
  R:Binary > '>' t=4
    L:Function TEXTOCCURS 'TEXTOCCURS' t=12
      A0:Constant 'word' t=1 size=5 v='word'
      A1:Column 'a' col=a t=0
    R:Constant '1' t=6 size=4 v=1
)"},
    {"LASTAUTOINC('orders') + IDENT_CURRENT(orders)", 4, R"(Binary + '+' t=6
  L:Function LASTAUTOINC 'LASTAUTOINC' t=6
    A0:Constant 'orders' t=1 size=7 v='orders'
  R:Function IDENT_CURRENT 'IDENT_CURRENT' t=6
    A0:Column 'orders' col=orders t=0
)"},
    // Parentheses make no node.
    {"((a = 1) OR (b = 2)) AND [Length]", 4, R"(Binary AND 'AND' t=4
  L:Binary OR 'OR' t=4
    L:Binary = '=' t=4
      L:Column 'a' col=a t=0
      R:Constant '1' t=6 size=4 v=1
    R:Binary = '=' t=4
      L:Column 'b' col=b t=0
      R:Constant '2' t=6 size=4 v=2
  R:Column 'Length' col=Length t=0
)"},
};

TEST(ExpGrammar, GoldenTrees) {
  for (const Golden& g : kGoldens) {
    ParseResult r = ParseFilter(g.text, g.options);
    // Comes before the dump so that a text which no longer parses shows its message, not just an
    // empty tree. Neither check ends the loop, so one run reports all differing trees.
    EXPECT_EQ(r.error, "") << g.text;
    EXPECT_EQ(r.dump, g.dump) << g.text;
  }
}

// None of these leftovers is an error for ParseExpression. A caller that has no use for a
// remainder must look at the token kind itself or call ParseCompleteExpression, which rejects "a =
// 1 b = 2".
TEST(ExpGrammar, WhatIsLeftToTheCaller) {
  // The levels stop at the first token they do not take.
  EXPECT_EQ(ParseFilter("NOT NOT a", 4).rest, tkIdentifier);
  EXPECT_EQ(ParseFilter("a = 1 b = 2", 4).rest, tkIdentifier);  // a second comparison without AND
  EXPECT_EQ(ParseFilter("a = b = c", 4).rest, '=');              // comparisons do not chain
  // One qualifier is the limit: x.y is read as a column and the second dot stays behind.
  // Single-character symbols use the character itself as their token kind.
  EXPECT_EQ(ParseFilter("x.y.z", 4).rest, '.');
  EXPECT_EQ(ParseFilter("t.1", 4).rest, tkFloat);                // ".1" is a float token
}

TEST(ExpGrammar, SubSelectsAndParametersGoToTheStatement) {
  // The parser belongs to the statement, so it has an owner that can take over sub-selects and
  // keep a list of the parameters met.
  FakeStatement st;
  TExpressionParser& p = st.Parser;
  p.SetText("? = a AND a NOT IN (SELECT b FROM t WHERE c = ?) AND ? > 1");
  p.NextToken();
  // Three bits are needed: parameters for "?", sub-selects for the SELECT, and extended predicates
  // for the NOT IN around it.
  TExpToken* tree = p.ParseExpression(poParameters | poSubSelects | poExtendedPredicates);
  // AND groups to the left, so the first two conditions are under tree->Left and the third is
  // tree->Right. The checks further down rely on this layout when they walk to single nodes.
  EXPECT_EQ(DumpExpressionTree(tree), R"(Binary AND 'AND' t=4
  L:Binary AND 'AND' t=4
    L:Binary = '=' t=4
      L:Constant '?' t=0 param
      R:Column 'a' col=a t=0
    R:Predicate NOT IN SELECT 'NOT IN' t=4
      A0:Column 'a' col=a t=0
      A1:SubSelect 'SELECT' t=0 subquery
  R:Binary > '>' t=4
    L:Constant '?' t=0 param
    R:Constant '1' t=6 size=4 v=1
)");
  // Fatal, because the next line fetches part 0 and there must be one.
  ASSERT_EQ(st.Parts.size(), 1u);
  FakeQuery* q = st.Part(0);
  // The second argument of NOT IN refers to the very query object that the statement recorded.
  EXPECT_EQ(tree->Left->Right->GetArgument(1)->SubQuery, q);
  EXPECT_EQ(q->SubSelect, 1);
  EXPECT_TRUE(q->ParsedAsSubQuery);
  EXPECT_FALSE(q->HadUnionPart);
  EXPECT_FALSE(q->HadParent);
  EXPECT_EQ(q->TableName, "t");
  // Parameters in order of the text, the sub-select's one in between.
  ASSERT_EQ(st.Parameters.size(), 3u);
  EXPECT_EQ(st.Parameters[0], tree->Left->Left->Left);
  // This parameter sits in the sub-query's own condition tree, which the dump above does not show.
  // One list thus spans both trees, and its order is the order in which the question marks are
  // read: outer, inner, outer.
  EXPECT_EQ(st.Parameters[1], q->Where->Right);
  EXPECT_EQ(st.Parameters[2], tree->Right->Left);
  // The IN predicate has consumed the closing parenthesis of the sub-select, and the outer
  // expression went on behind it to the end of the text.
  EXPECT_EQ(p.TokenKind(), tkEnd);
  ReleaseExpTokenTree(tree);

  // The same statement is used again. SetText replaces the text but not what the statement has
  // recorded, so the new sub-select is expected as its second part.
  p.SetText("a IN (SELECT b FROM t)");
  p.NextToken();
  tree = p.ParseExpression(poSubSelects | poExtendedPredicates);
  // IN with a SELECT has an operator code of its own, unlike IN with a list of values.
  EXPECT_EQ(tree->OpCode, opInSelect);
  EXPECT_EQ(st.Parts.size(), 2u);
  ReleaseExpTokenTree(tree);
}

// The statement notes each parameter as soon as the grammar meets it. If a later syntax error left
// those entries in place, the list would go on naming nodes that belong to no finished tree.
TEST(ExpGrammar, AFailedParseTakesItsParametersBack) {
  FakeStatement st;
  TExpressionParser& p = st.Parser;
  p.SetText("? = ?");
  p.NextToken();
  // Stays alive to the end of the test, because its left operand is compared with the first list
  // entry after all the failures.
  TExpToken* kept = p.ParseExpression(poParameters);
  ASSERT_EQ(st.Parameters.size(), 2u);
  // The failure may come from inside the sub-select, which re-enters the grammar.
  for (const char* text : {"? = a AND (? = b", "a IN (SELECT b FROM t WHERE c = ? AND (d = ?) x", "? = ? ?"}) {
    p.SetText(text);
    p.NextToken();
    // Each text fails at another point. The first ends before its ")", the second meets x where IN
    // wants its ")" after the sub-select, and the third is a whole expression followed by a stray
    // "?". Only ParseCompleteExpression objects to the third, so ParseExpression would not do
    // here.
    EXPECT_THROW(p.ParseCompleteExpression(poParameters | poSubSelects | poExtendedPredicates), EKiriEngineError)
        << text;
    // Two and not zero: a failure drops back to the count from before that parse and keeps what
    // earlier parses added. Each failing text had registered two parameters of its own by the time
    // it raised.
    EXPECT_EQ(st.Parameters.size(), 2u) << text;  // only the nodes of the successful parse
  }
  // The count alone would not show whether the right entries survived, so the identity of the
  // first one is checked too.
  EXPECT_EQ(st.Parameters[0], kept->Left);
  ReleaseExpTokenTree(kept);
}

// The texts are fragments chosen to stop the grammar at one particular expectation, so the message
// names the construct being read at that moment.
struct ErrorCase {
  const char* text;
  // The aggregate texts carry bit 1, since without it SUM(a) is refused with a message about
  // aggregates and the missing parenthesis would not be reported.
  TExpParseOptions options;
  // "Instead found" quotes the current token, which is empty at the end of the text: "(a = 1"
  // reports ''. The closing words "filter expression" come from the ContextText that ParseFilter
  // sets.
  const char* message;
};

// Every message of the grammar with a text that raises it.
const ErrorCase kErrors[] = {
    {"a | b", 4, "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in filter expression"},
    {"a NOT b", 4, "Unknown or unexpected symbol 'b' in filter expression"},
    {"a IS 1", 4, "Unknown or unexpected symbol '1' found in filter expression"},
    {"a IS NOT 1", 4, "Unknown or unexpected symbol '1' found in filter expression"},
    {"= 1", 4, "Unknown or unexpected symbol '=' found in filter expression"},
    {"", 4, "Unknown or unexpected symbol '' found in filter expression"},
    {"- - a", 4, "Unknown or unexpected symbol '-' found in filter expression"},  // no sign after a sign
    {"a IN ()", 4, "Unknown or unexpected symbol ')' found in filter expression"},
    {"a BETWEEN 1 OR 2", 4, "Expected AND operator in BETWEEN operator, instead found 'OR' in filter expression"},
    {"a NOT BETWEEN 1 2", 4, "Expected AND operator in NOT BETWEEN operator, instead found '2' in filter expression"},
    {"a IN 1", 4, "Expected left parentheses for IN operator, instead found '1' in filter expression"},
    {"a NOT IN 1", 4, "Expected left parentheses for NOT IN operator, instead found '1' in filter expression"},
    {"a IN (1, 2", 4, "Expected right parentheses after IN operator, instead found '' in filter expression"},
    {"a NOT IN (1 2)", 4, "Expected right parentheses after NOT IN operator, instead found '2' in filter expression"},
    {"a = 1..2", 4, "Constant '1..2' is not a valid number  in filter expression"},
    {"a = 1e", 4, "Constant '1e' is not a valid number  in filter expression"},
    {"a = #256", 4, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
    {"a = #", 4, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
    {"a = #99999999999999999999", 4, "Character constants (#) must be within the range of 0 to 255 in filter expression"},
    {"(a = 1", 4, "Right parentheses expected, instead found '' in filter expression"},
    {"SUM a", 1, "Left parentheses expected after aggregate function 'SUM', instead found 'a' in filter expression"},
    {"count(a b", 1, "Right parentheses expected after aggregate count function argument, instead found 'b' in filter expression"},
    {"CURRENT_DATE(1", 4, "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in filter expression"},
    {"CURRENT_TIME(", 4, "Right parentheses expected after first CURRENT_TIME function parentheses, instead found '' in filter expression"},
    {"CURRENT_TIMESTAMP(x)", 4, "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found 'x' in filter expression"},
    {"foo(1)", 4, "Unknown or unexpected function 'foo' found in filter expression"},
    {"t.(", 4, "Symbol or string expression expected after table correlation name separator '.', instead found '(' in filter expression"},
    // A column named like a keyword must be written in brackets.
    {"Length = 1", 4, "Left parentheses expected after LENGTH keyword, instead found '=' in filter expression"},
    {"lower a", 4, "Left parentheses expected after LOWER keyword, instead found 'a' in filter expression"},
    {"LOWER(a", 4, "Right parentheses expected after LOWER function argument, instead found '' in filter expression"},
    {"UPPER(a", 4, "Right parentheses expected after UPPER function argument, instead found '' in filter expression"},
    {"LENGTH(a b", 4, "Right parentheses expected after LENGTH function argument, instead found 'b' in filter expression"},
    {"SUBSTRING(a 1)", 4, "FROM keyword expected after first SUBSTRING function argument, instead found '1' in filter expression"},
    {"SUBSTRING(a FROM 1 2)", 4, "Right parentheses expected after SUBSTRING function arguments, instead found '2' in filter expression"},
    {"REPLACE(a 'b' IN c)", 4, "WITH keyword expected after first REPLACE function argument, instead found 'b' in filter expression"},
    {"REPLACE(a WITH 'b' c)", 4, "IN keyword expected after second REPLACE function argument, instead found 'c' in filter expression"},
    {"REPLACE(a WITH 'b' IN c d)", 4, "Right parentheses expected after REPLACE function arguments, instead found 'd' in filter expression"},
    {"POS(a b)", 4, "IN keyword expected after first POS function argument, instead found 'b' in filter expression"},
    {"POS(a IN b c)", 4, "Right parentheses expected after POS function arguments, instead found 'c' in filter expression"},
    {"OCCURS(a b)", 4, "IN keyword expected after first OCCURS function argument, instead found 'b' in filter expression"},
    {"OCCURS(a IN b c)", 4, "Right parentheses expected after OCCURS function arguments, instead found 'c' in filter expression"},
    {"CAST(a CHAR)", 4, "AS keyword expected after first CAST function argument, instead found 'CHAR' in filter expression"},
    {"CAST(a AS CHAR(1) x)", 4, "Right parentheses expected after CAST function arguments, instead found 'x' in filter expression"},
    {"CAST(a AS foo)", 4, "SQL data type keyword expected, instead found 'foo' in filter expression"},
    {"TRIM(a FROM b)", 4, "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found 'a' in filter expression"},
    {"TRIM(LEADING a b)", 4, "FROM keyword expected after second TRIM function argument, instead found 'b' in filter expression"},
    {"TRIM(LEADING a FROM b c)", 4, "Right parentheses expected after TRIM function arguments, instead found 'c' in filter expression"},
    {"EXTRACT(CENTURY FROM a)", 4, "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, or SECOND keyword expected after EXTRACT keyword, instead found 'CENTURY' in filter expression"},
    {"EXTRACT(YEAR a)", 4, "FROM keyword expected after second EXTRACT function argument, instead found 'a' in filter expression"},
    {"EXTRACT(YEAR FROM a b)", 4, "Right parentheses expected after EXTRACT function arguments, instead found 'b' in filter expression"},
    {"ABS(a b)", 4, "Right parentheses expected after ABS function argument, instead found 'b' in filter expression"},
    {"ROUND(a TO 1 2)", 4, "Right parentheses expected after ROUND function arguments, instead found '2' in filter expression"},
    {"IF(a 1 ELSE 2)", 4, "THEN keyword or comma expected after first IF function argument, instead found '1' in filter expression"},
    {"IF(a THEN 1 2)", 4, "ELSE keyword or comma expected after second IF function argument, instead found '2' in filter expression"},
    {"IF(a THEN 1 ELSE 2 3)", 4, "Right parentheses expected after IF function arguments, instead found '3' in filter expression"},
    {"IFNULL(a 1 ELSE 2)", 4, "THEN keyword or comma expected after first IFNULL function argument, instead found '1' in filter expression"},
    {"IFNULL(a THEN 1 2)", 4, "ELSE keyword or comma expected after second IFNULL function argument, instead found '2' in filter expression"},
    {"IFNULL(a THEN 1 ELSE 2 3)", 4, "Right parentheses expected after IFNULL function arguments, instead found '3' in filter expression"},
    {"COALESCE(a b)", 4, "Expected right parentheses after COALESCE expression arguments, instead found 'b' in filter expression"},
    {"TEXTSEARCH(a b)", 4, "IN keyword expected after first TEXTSEARCH function argument, instead found 'b' in filter expression"},
    {"TEXTSEARCH(a IN b c)", 4, "Right parentheses expected after TEXTSEARCH function argument, instead found 'c' in filter expression"},
    {"TEXTOCCURS(a b)", 4, "IN keyword expected after first TEXTOCCURS function argument, instead found 'b' in filter expression"},
    {"TEXTOCCURS(a IN b c)", 4, "Right parentheses expected after TEXTOCCURS function argument, instead found 'c' in filter expression"},
    {"LASTAUTOINC(a b)", 4, "Right parentheses expected after LASTAUTOINC function argument, instead found 'b' in filter expression"},
    {"IDENT_CURRENT(a b)", 4, "Right parentheses expected after IDENT_CURRENT function argument, instead found 'b' in filter expression"},
    // Data types: NAME is the keyword as listed, not as written.
    {"CAST(a AS decimal(1 2))", 4, "Comma expected after first DECIMAL argument, instead found '2' in filter expression"},
    {"CAST(a AS NUMERIC(1, 2 3))", 4, "Right parentheses expected after NUMERIC data type arguments, instead found '3' in filter expression"},
    {"CAST(a AS FLOAT(1 2))", 4, "Comma expected after first FLOAT argument, instead found '2' in filter expression"},
    {"CAST(a AS FLOAT(1, 2 3))", 4, "Right parentheses expected after FLOAT data type arguments, instead found '3' in filter expression"},
    {"CAST(a AS CHARACTER 1)", 4, "Left parentheses expected after CHARACTER data type, instead found '1' in filter expression"},
    {"CAST(a AS char)", 4, "Left parentheses expected after CHAR data type, instead found ')' in filter expression"},
    {"CAST(a AS VARCHAR(1 2))", 4, "Right parentheses expected after VARCHAR data type arguments, instead found '2' in filter expression"},
    {"CAST(a AS VARBINARY 1)", 4, "Left parentheses expected after VARBINARY data type, instead found '1' in filter expression"},
    {"CAST(a AS BLOB(1 2))", 4, "Comma expected after first BLOB argument, instead found '2' in filter expression"},
    {"CAST(a AS BLOB(1))", 4, "Comma expected after first BLOB argument, instead found ')' in filter expression"},
    {"CAST(a AS BLOB(1, 2 3))", 4, "Right parentheses expected after BLOB data type arguments, instead found '3' in filter expression"},
    // Tokenizer errors reach the grammar's caller unchanged.
    {"a = 'abcde", 4, "Missing single quote after 'abc' in filter expression"},
};

TEST(ExpGrammar, ErrorMessages) {
  for (const ErrorCase& c : kErrors) {
    ParseResult r = ParseFilter(c.text, c.options);
    // A text that parses after all gives an empty error and fails here, so the table also guards
    // against a grammar that has become too lenient.
    EXPECT_EQ(r.error, c.message) << c.text;
  }
}

TEST(ExpGrammar, OptionBitsRefuseWhatTheCallerDoesNotAdmit) {
  // Pairs a text with the single option bit it depends on; the message is the one expected when
  // just that bit is missing.
  struct OptionCase {
    const char* text;
    TExpParseOptions bit;
    const char* message;
  };
  const OptionCase cases[] = {
      {"SUM(a) > 1", poAggregates, "Aggregate functions are not allowed in filter expression"},
      {"MAX(a)", poAggregates, "Aggregate functions are not allowed in filter expression"},
      {"*", poAllColumns, "* (all columns) symbol is not allowed in filter expression"},
      {"t.*", poAllColumns, "* (all columns) symbol is not allowed in filter expression"},
      {"a LIKE 'x'", poExtendedPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a BETWEEN 1 AND 2", poExtendedPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a IN (1)", poExtendedPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a IS NULL", poExtendedPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a NOT LIKE 'x'", poExtendedPredicates,
       "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in filter expression"},
      {"a = ?", poParameters, "Parameters are not allowed in filter expression"},
  };
  // Has the value 15 and leaves sub-selects out; those also need a statement owner and are tested
  // separately at the end.
  const TExpParseOptions all = poAggregates | poAllColumns | poExtendedPredicates | poParameters;
  for (const OptionCase& c : cases) {
    // Removing one bit from the full set shows that this bit alone causes the refusal. The line
    // after it parses the same text with all bits, which shows that nothing else in the text is at
    // fault.
    EXPECT_EQ(ParseFilter(c.text, all & ~c.bit).error, c.message) << c.text;
    EXPECT_EQ(ParseFilter(c.text, all).error, "") << c.text;
  }
  // COUNT(*) needs both bits.
  EXPECT_EQ(ParseFilter("COUNT(*)", poAggregates).error, "* (all columns) symbol is not allowed in filter expression");
  // The opposite of the line before: there the aggregate is admitted and the "*" is refused, here
  // it is the other way round.
  EXPECT_EQ(ParseFilter("COUNT(*)", poAllColumns).error, "Aggregate functions are not allowed in filter expression");

  // Sub-selects need bit 16 and a statement owner; the filter options never admit them.
  EXPECT_EQ(ParseFilter("a IN (SELECT b FROM t)", 0xFF).error, "Sub-select queries are not allowed in filter expression");
  // Now an owner exists but the bit is missing, the reverse of the ParseFilter call above, which
  // has the bit but no owner. Together they show that neither is enough alone.
  FakeStatement st;
  // The first mask admits just the IN predicate, the second each low bit except the one for
  // sub-selects.
  for (TExpParseOptions options : {TExpParseOptions(poExtendedPredicates), TExpParseOptions(0xFF & ~poSubSelects)}) {
    st.Parser.SetText("a IN (SELECT b FROM t)");
    st.Parser.NextToken();
    try {
      // The result is ignored because the call is expected to raise; if it returns, the next line
      // records the failure.
      st.Parser.ParseExpression(options);
      ADD_FAILURE() << "admitted";
    } catch (const EKiriEngineError& e) {
      // The parser of a statement reports KIRI_SQLPARSE and "SQL statement", where ParseFilter's
      // parser has the filter's code and words.
      EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
      EXPECT_EQ(e.ContextExtra, "Sub-select queries are not allowed in SQL statement");
    }
  }
  // The refusal has to come before the owner is asked for a query, or a part would remain that
  // belongs to no tree.
  EXPECT_TRUE(st.Parts.empty());
}

// Covers the one place where the grammar takes over again after a sub-select: the ")" that closes
// IN. Both texts put an x there.
TEST(ExpGrammar, SubSelectErrors) {
  FakeStatement st;
  const std::pair<const char*, const char*> cases[] = {
      {"a IN (SELECT b FROM t x", "Expected right parentheses for IN operator, instead found 'x' in SQL statement"},
      {"a NOT IN (SELECT b FROM t x", "Expected right parentheses for NOT IN operator, instead found 'x' in SQL statement"},
  };
  // Both texts use the same statement and parser, so the second also shows that an error does not
  // spoil the parse that follows.
  for (const auto& [text, message] : cases) {
    st.Parser.SetText(text);
    st.Parser.NextToken();
    try {
      st.Parser.ParseExpression(poSubSelects | poExtendedPredicates);
      ADD_FAILURE() << text;
    } catch (const EKiriEngineError& e) {
      EXPECT_EQ(e.ContextExtra, message);
    }
  }
}

TEST(ExpGrammar, FilterTextMustEndAfterTheExpression) {
  TExpressionParser p;
  p.ErrorCode = KIRI_INVALIDFILTER;
  p.ContextText = "filter expression";
  p.SetText("a = 1 b = 2");
  p.NextToken();
  try {
    // "a = 1" is complete on its own; the error is about the b behind it. ParseExpression would
    // have returned the tree and left b as the current token.
    p.ParseCompleteExpression(kFilterParseOptions);
    ADD_FAILURE();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
    EXPECT_EQ(e.ContextExtra, "Unknown or unexpected symbol 'b' found in filter expression");
  }
  // Comments and blanks produce no token, so they do not count as text left over. The parser is
  // the one that has just raised, and SetText is enough to start it afresh.
  p.SetText("a = 1 /* trailing comment */ ");
  p.NextToken();
  TExpToken* tree = p.ParseCompleteExpression(kFilterParseOptions);
  EXPECT_EQ(tree->OpCode, opEqual);
  ReleaseExpTokenTree(tree);
}

TEST(ExpGrammar, ErrorsCarryTheOwnersContexts) {
  TExpressionParser p;
  p.ErrorCode = KIRI_SQLPARSE;
  p.ErrorDatabase = "db";
  p.ErrorTable = "orders";
  p.ContextText = "SQL statement";
  // Longer than the 255 bytes that an error's extra text can hold, so the message below has to be
  // cut.
  std::string longName(300, 'x');
  p.SetText(longName + "(");
  p.NextToken();
  try {
    // A name followed by "(" is taken for a function call, and this name is no known function.
    // Options of 0 suffice, since no optional construct is involved.
    p.ParsePrimary(0);
    ADD_FAILURE();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
    EXPECT_EQ(e.ContextDatabase, "db");
    EXPECT_EQ(e.ContextTable, "orders");
    // The parser is given a database and a table but no field, so this context stays empty.
    EXPECT_EQ(e.ContextField, "");
    // The fixed words with their opening quote take 32 bytes, which leaves 255 - 32 = 223 of the
    // 300 letters. The closing quote and the words "in SQL statement" fall off the end.
    EXPECT_EQ(e.ContextExtra, "Unknown or unexpected function '" + std::string(255 - 32, 'x'));
  }
  // A long name keeps its text but is cut to 255 bytes, at a character boundary, as a column name.
  std::string wide;
  // Each ア is two bytes in code page 932, which makes a name of 400 bytes.
  for (int i = 0; i < 200; ++i) wide += "ア"_sj;
  p.SetText("[" + wide + "]");
  p.NextToken();
  TExpToken* col = p.ParsePrimary(0);
  EXPECT_EQ(col->Text, wide);
  // A cut at 255 would keep the first byte of the 128th character without its second. The limit
  // moves back to 254 bytes, which are 127 whole characters, while Text above keeps all 400.
  EXPECT_EQ(col->ColumnName.size(), 254u);
  ReleaseExpTokenTree(col);
  // A qualifier whose last character has a "\" as its second byte is not cut there.
  p.SetText("[sub\\" + "ソ"_sj + "].a");
  p.NextToken();
  col = p.ParsePrimary(0);
  // The directory "sub\" is removed from the qualifier and ソ remains. A search for the last
  // backslash byte by byte would hit the second byte of ソ and leave an empty table name, so the
  // scan has to step by characters.
  EXPECT_EQ(col->CorrelationName, "ソ"_sj);
  ReleaseExpTokenTree(col);
}

TEST(ExpGrammar, NestingIsBounded) {
  // Wraps one column in n pairs of parentheses. They make no node of their own, so this measures
  // the depth of the parser's recursion and not that of the tree.
  auto nested = [](int n) { return std::string(static_cast<std::size_t>(n), '(') + "a" + std::string(static_cast<std::size_t>(n), ')'); };
  EXPECT_EQ(ParseFilter(nested(150), 4).error, "");
  // Without a bound such a text would exhaust the stack; the grammar has to give up with an
  // ordinary error instead.
  EXPECT_EQ(ParseFilter(nested(100000), 4).error, "Expression nested too deeply in filter expression");
  std::string fn;
  for (int i = 0; i < 1000; ++i) fn += "ABS(";
  // No ABS is ever closed, yet the message is about depth and not a missing ")". The limit is
  // therefore applied on the way down, before the end of the text is reached.
  EXPECT_EQ(ParseFilter(fn + "a", 4).error, "Expression nested too deeply in filter expression");
  std::string chain = "a";
  // This chain has no parentheses, but each "+" becomes the parent of the one before it, so 5000
  // of them make a tree 5000 levels deep. The bound covers this too, since code that walks the
  // tree later depends on its depth.
  for (int i = 0; i < 5000; ++i) chain += " + a";
  EXPECT_EQ(ParseFilter(chain, 4).error, "Expression nested too deeply in filter expression");
  std::string inList = "a IN (0";
  // The 5000 constants are arguments side by side in one IN node, so the list may be long without
  // adding any level.
  for (int i = 1; i < 5000; ++i) inList += ", " + std::to_string(i);
  EXPECT_EQ(ParseFilter(inList + ")", 4).error, "");  // width is not depth
}

TEST(ExpGrammar, CurrentDateReadsTheClockAtParseTime) {
  TExpressionParser p;
  // Clock is not set on this parser, so the date comes from its default and not from a fixed
  // reading as in the other tests.
  p.SetText("CURRENT_DATE");
  p.NextToken();
  // Read before the parse, so the parsed day cannot be earlier than this one. The upper bound
  // below allows one day more in case midnight passes between the two readings.
  TExpClockReading before = SystemExpClock();
  TExpToken* node = p.ParsePrimary(0);
  std::int32_t day;
  // A date constant stores its day number as four raw bytes, which are copied into a variable and
  // not read through a cast pointer.
  std::memcpy(&day, node->Data, 4);
  EXPECT_GE(day, before.Date);
  EXPECT_LE(day, before.Date + 1);
  EXPECT_GT(day, kDateDelta);  // after 1899-12-30
  ReleaseExpTokenTree(node);
}

TEST(ExpGrammar, DataTypes) {
  struct TypeCase {
    const char* text;
    // A subType of 99 means that the parser left the field alone, since the loop presets that
    // value. Only types with a subtype of their own replace it: AUTOINC is an integer (6) with
    // subtype 29, and MONEY a float (7) with 21.
    int type, subType;
    // The text of the length or precision as written, or null when the type was given without one.
    // These are arguments 1 and 2 of the node.
    const char* arg1;
    const char* arg2;
  };
  // Many keywords share a type: CHAR, CHARACTER and VARCHAR all give 1, the four byte types give
  // 9, and BOOLEAN, BOOL and BIT give 4. Lower-case "int" shows that keywords ignore case.
  const TypeCase cases[] = {
      {"SMALLINT", 5, 99, nullptr, nullptr},      {"WORD", 12, 99, nullptr, nullptr},
      {"INTEGER", 6, 99, nullptr, nullptr},       {"int", 6, 99, nullptr, nullptr},
      {"LARGEINT", 18, 99, nullptr, nullptr},     {"AUTOINC", 6, 29, nullptr, nullptr},
      {"DECIMAL", 8, 99, nullptr, nullptr},       {"DECIMAL(10)", 8, 99, "10", nullptr},
      {"NUMERIC(10, 2)", 8, 99, "10", "2"},       {"FLOAT(5)", 7, 99, "5", nullptr},
      {"FLOAT", 7, 99, nullptr, nullptr},         {"MONEY", 7, 21, nullptr, nullptr},
      {"CHARACTER(3)", 1, 99, "3", nullptr},      {"CHAR(3)", 1, 99, "3", nullptr},
      {"VARCHAR(3)", 1, 99, "3", nullptr},        {"BYTES(3)", 9, 99, "3", nullptr},
      {"VARBYTES(3)", 9, 99, "3", nullptr},       {"BINARY(3)", 9, 99, "3", nullptr},
      {"VARBINARY(3)", 9, 99, "3", nullptr},      {"DATE", 2, 99, nullptr, nullptr},
      {"TIME", 10, 99, nullptr, nullptr},         {"TIMESTAMP", 11, 99, nullptr, nullptr},
      {"BOOLEAN", 4, 99, nullptr, nullptr},       {"BOOL", 4, 99, nullptr, nullptr},
      {"BIT", 4, 99, nullptr, nullptr},           {"BLOB", 3, 23, nullptr, nullptr},
      {"BLOB(10, 2)", 3, 0, "10", "2"},           {"LONGVARBINARY", 3, 23, nullptr, nullptr},
      {"LONGVARCHAR", 3, 22, nullptr, nullptr},   {"MEMO", 3, 22, nullptr, nullptr},
      {"GRAPHIC", 3, 26, nullptr, nullptr},
  };
  TExpressionParser p;
  p.ContextText = "table column";
  for (const TypeCase& c : cases) {
    TExpToken* node = AcquireExpToken();
    // A value that none of the types sets, so a subtype of 0 chosen by the parser can be told from
    // one it never touched.
    node->SubType = 99;
    p.SetText(c.text);
    p.NextToken();
    p.ParseDataType(node, false);
    EXPECT_EQ(node->DataType, c.type) << c.text;
    EXPECT_EQ(node->SubType, c.subType) << c.text;
    // Slot 0 must stay free, because CAST keeps the expression to be converted there and the sizes
    // behind it, as the dump of CAST(a AS CHAR(10)) shows.
    EXPECT_EQ(node->GetArgument(0), nullptr) << c.text;
    auto argText = [&](std::size_t i) -> std::string {
      // GetArgument gives null for a slot that was never filled, which is turned into a marker so
      // that a missing argument can be compared like a text.
      TExpToken* a = node->GetArgument(i);
      return a == nullptr ? "<none>" : a->Text;
    };
    EXPECT_EQ(argText(1), c.arg1 ? c.arg1 : "<none>") << c.text;
    EXPECT_EQ(argText(2), c.arg2 ? c.arg2 : "<none>") << c.text;
    // The closing ")" belongs to the type and must have been consumed with it.
    EXPECT_EQ(p.TokenKind(), tkEnd) << c.text;
    ReleaseExpTokenTree(node);
  }
  // Optional: no keyword leaves the node and the token as they were.
  TExpToken* node = AcquireExpToken();
  p.SetText("NOT NULL");
  p.NextToken();
  p.ParseDataType(node, true);
  // Zero is the type of a token fresh from AcquireExpToken, so the call has written nothing to it.
  EXPECT_EQ(node->DataType, 0);
  EXPECT_TRUE(p.IsKeyword("NOT"));
  // A parameter as a size needs its option bit.
  p.SetText("CHAR(?)");
  p.NextToken();
  // This form takes the option bits as its second argument. With 0 the "?" is refused even though
  // a size is expected at that place.
  EXPECT_THROW(p.ParseDataType(node, 0, false), EKiriEngineError);
  p.SetText("CHAR(?)");
  p.NextToken();
  p.ParseDataType(node, poParameters, false);
  // With the bit set, the parameter takes the slot that a constant length would have, so code that
  // reads the size has to be ready for either.
  EXPECT_TRUE(node->GetArgument(1)->IsParameter);
  ReleaseExpTokenTree(node);
}

}  // namespace
}  // namespace kiri
