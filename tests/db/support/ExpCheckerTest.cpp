// Result types of the type checker, its SQL-only paths (aggregates,
// LASTAUTOINC source tables, sub-selects) and CAST arguments.

#include <gtest/gtest.h>

#include <string>

#include "db/support/ExpFilterFixture.h"
#include "db/support/FakeSqlServices.h"

namespace kiri {
namespace {

using test::ExpTable;
using test::Shape;

// Parses with the options of a select list and checks without the filter's
// rewrites (no TRUE comparisons, no string column names).
TExpToken* CheckedSelectItem(ExpTable& table, std::string_view text, std::string* error = nullptr) {
  TExpressionParser parser;
  // The same code and clause name go to the type check below, so both stages report alike.
  parser.ErrorCode = KIRI_SQLPARSE;
  parser.ContextText = "select list";
  // A fixed clock keeps whatever the parser takes from the current time the same on every run.
  parser.Clock = test::FixedExpClock;
  // Declared outside the try block so that the handler can release a tree that parsed but failed
  // its check. It is still null if parsing itself throws.
  TExpToken* tree = nullptr;
  try {
    parser.SetText(text);
    // Loads the first token, which the parse call then starts from.
    parser.NextToken();
    tree = parser.ParseCompleteExpression(poAggregates | poAllColumns | poExtendedPredicates);
    // Works on the tree in place: the types, sizes and scales the tests read are written into its
    // nodes here.
    CheckExpressionTypes(KIRI_SQLPARSE, "", "", "select list", tree, nullptr, &table, ExpTable::Bind, false, false);
  } catch (const EKiriEngineError& e) {
    ReleaseExpressionTree(tree);
    // A caller that passes a string expects a refusal and gets the message. Without one, an error
    // fails the test.
    if (error != nullptr) *error = e.ContextExtra;
    else ADD_FAILURE() << text << ": " << e.ContextExtra;
    return nullptr;
  }
  // The caller owns the tree and must release it.
  return tree;
}

// An expression and the values expected in the root node of its checked tree. The size is DataSize
// in bytes.
struct TypeCase {
  const char* text;
  int type;
  int subType;
  int size;
  int scale;
};

// Strings count one byte more than their characters: CHAR(10) gives 11, BYTES(10) stays 10. Name
// has 21 and Reading 31, so joining them gives 20 + 30 + 1 = 51, while IF takes the larger, 31.
TEST(ExpChecker, ResultTypesSizesAndScales) {
  // The order of arguments can matter. COALESCE(Name, Notes) stays a string of 21 like its first
  // argument, but IF with Notes in one branch and Name in the other becomes a memo.
  const TypeCase cases[] = {
      {"Score + Score", eftInteger, 0, 4, 0},
      {"Age / Age", eftFloat, 0, 8, 0},
      {"Age + Big", eftLargeint, 0, 8, 0},
      {"Price + CAST(Age AS DECIMAL(10,4))", eftBcd, 0, 34, 4},
      {"Price * Rate", eftFloat, 0, 8, 0},
      {"Born - Born", eftInteger, 0, 4, 0},
      {"Born + 1", eftDate, 0, 4, 0},
      {"Visit - Visit", eftFloat, 0, 8, 0},
      {"Visit - Born", eftInteger, 0, 4, 0},
      {"Start - Start", eftInteger, 0, 4, 0},
      {"Name || Reading", eftString, 0, 51, 0},
      {"Name || Notes", eftBlob, estMemo, 20, 0},
      {"-Score", eftSmallint, 0, 2, 0},
      {"+Code", eftWord, 0, 2, 0},
      {"NOT Active", eftBoolean, 0, 2, 0},
      {"Age BETWEEN 1 AND 2", eftBoolean, 0, 2, 0},
      {"SUM(Score)", eftInteger, 0, 4, 0},
      {"SUM(Code)", eftInteger, 0, 4, 0},
      {"SUM(Age)", eftLargeint, 0, 8, 0},
      {"SUM(Price)", eftBcd, 0, 34, 2},
      {"RUNSUM(Rate)", eftFloat, 0, 8, 0},
      {"AVG(Age)", eftFloat, 0, 8, 0},
      {"AVG(Born)", eftDate, 0, 4, 0},
      {"MIN(Id)", eftInteger, 0, 4, 0},
      {"MAX(Price)", eftBcd, 0, 34, 2},
      {"COUNT(*)", eftInteger, 0, 4, 0},
      {"UPPER(Name)", eftString, 0, 21, 0},
      {"LOWER(Notes)", eftBlob, estMemo, 0, 0},
      {"SUBSTRING(Name FROM 2)", eftString, 0, 21, 0},
      {"REPLACE('a' WITH 'bb' IN Reading)", eftString, 0, 31, 0},
      {"POS('a' IN Name)", eftInteger, 0, 4, 0},
      {"TRIM(LEADING 'a' FROM Notes)", eftBlob, estMemo, 0, 0},
      {"LENGTH(Notes)", eftInteger, 0, 4, 0},
      {"EXTRACT(HOUR FROM '10:30')", eftInteger, 0, 4, 0},
      {"ABS(Price)", eftBcd, 0, 34, 2},
      {"ROUND(Rate TO 2)", eftFloat, 0, 8, 0},
      {"TEXTOCCURS('a' IN Notes)", eftInteger, 0, 4, 0},
      {"TEXTSEARCH('a' IN Notes)", eftBoolean, 0, 2, 0},
      {"CAST(Name AS CHAR(10))", eftString, 0, 11, 0},
      {"CAST(Name AS BYTES(10))", eftBytes, 0, 10, 0},
      {"CAST(Name AS VARBYTES(250))", eftBytes, 0, 250, 0},
      {"CAST(Age AS DECIMAL(10,2))", eftBcd, 0, 34, 2},
      {"CAST(Age AS DECIMAL)", eftBcd, 0, 34, 0},
      {"CAST(Age AS MONEY)", eftFloat, estMoney, 8, 0},
      {"CAST(Name AS BLOB(0,1))", eftBlob, estMemo, 21, 0},
      {"CAST(Name AS BLOB(0,7))", eftBlob, estTypedBinary, 21, 0},
      {"CAST(Name AS MEMO)", eftBlob, estMemo, 21, 0},
      {"CAST(Name AS TIMESTAMP)", eftTimeStamp, 0, 8, 0},
      {"CAST(Score AS BOOLEAN)", eftBoolean, 0, 2, 0},
      {"CAST(NULL AS DATE)", eftDate, 0, 4, 0},
      {"IF(Active THEN Name ELSE Reading)", eftString, 0, 31, 0},
      {"IF(Active THEN Notes ELSE Name)", eftBlob, estMemo, 0, 0},
      {"COALESCE(Reading, 'abcdefghij', Name)", eftString, 0, 31, 0},
      {"COALESCE(Name, Notes)", eftString, 0, 21, 0},
      {"COALESCE(Age, NULL)", eftInteger, 0, 4, 0},
      {"IFNULL(Rate THEN 0.5 ELSE Rate)", eftFloat, 0, 8, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh table for each expression, so nothing bound for one case reaches the next.
    ExpTable table;
    TExpToken* tree = CheckedSelectItem(table, c.text);
    ASSERT_NE(tree, nullptr);
    // The result can be wider than its operands: dividing two integers gives a float, and SUM of
    // the smallint Score gives an integer while SUM of the integer Age gives a largeint.
    EXPECT_EQ(tree->DataType, c.type);
    EXPECT_EQ(tree->SubType, c.subType);
    EXPECT_EQ(tree->DataSize, c.size);
    // Adding decimals keeps the larger scale: Price has 2 and the cast has 4, so the sum has 4.
    // The other types in the list expect 0.
    EXPECT_EQ(tree->Scale, c.scale);
    ReleaseExpressionTree(tree);
  }
}

TEST(ExpChecker, AggregateMessagesNameTheFunctionInCapitals) {
  ExpTable table;
  std::string error;
  // The function is typed in small letters but named in capitals in the message. A refused tree is
  // already released, so there is nothing to free here.
  EXPECT_EQ(CheckedSelectItem(table, "sum(Name)", &error), nullptr);
  EXPECT_EQ(error, "SUM aggregate function must contain a numeric expression in select list");
  EXPECT_EQ(CheckedSelectItem(table, "Avg(Active)", &error), nullptr);
  EXPECT_EQ(error, "AVG aggregate function must contain a numeric, date, time, or timestamp expression in select list");
  // Unlike MAX on a decimal or MIN on an integer, a memo has no accepted ordering here and is
  // refused.
  EXPECT_EQ(CheckedSelectItem(table, "MIN(Notes)", &error), nullptr);
  EXPECT_EQ(error, "MIN aggregate function must contain a numeric, date, time, or timestamp expression in select list");
}

TEST(ExpChecker, DateTextsBecomeValuesOfTheOtherSide) {
  ExpTable table;
  TExpToken* tree = CheckedSelectItem(table, "Born BETWEEN '2003-01-01' AND '2003-12-31'");
  ASSERT_NE(tree, nullptr);
  // Argument 0 is the tested column, 1 and 2 are the bounds. Shape shows the data type number and
  // the value, so "t2:" proves that the text became a date and is no longer a string.
  EXPECT_EQ(Shape(tree->Arguments[1]), "t2:" + std::to_string(test::Day(2003, 1, 1)));
  EXPECT_EQ(Shape(tree->Arguments[2]), "t2:" + std::to_string(test::Day(2003, 12, 31)));
  ReleaseExpressionTree(tree);

  // The string on the left is converted when the date is on the right.
  tree = CheckedSelectItem(table, "'10:30' < Start");
  ASSERT_NE(tree, nullptr);
  // 10:30 is 37,800 seconds after midnight, stored as 37,800,000 milliseconds.
  EXPECT_EQ(Shape(tree->Left), "t10:37800000");
  ReleaseExpressionTree(tree);

  // EXTRACT tries date, then time, then timestamp.
  tree = CheckedSelectItem(table, "EXTRACT(SECOND FROM '2003-01-31 10:45:30')");
  ASSERT_NE(tree, nullptr);
  // The text holds both a date and a time, so the first two attempts fail and the third one sets
  // the type.
  EXPECT_EQ(tree->Arguments[0]->DataType, eftTimeStamp);
  EXPECT_EQ(tree->Arguments[0]->DataSize, 8);
  ReleaseExpressionTree(tree);
}

TEST(ExpChecker, TrimAcceptsOneWholeTwoByteCharacter) {
  ExpTable table;
  // The wide space is one character but two bytes in code page 932, so a check that counted bytes
  // would refuse it.
  TExpToken* tree = CheckedSelectItem(table, "TRIM(BOTH '　' FROM Name)"_sj);
  EXPECT_NE(tree, nullptr);
  ReleaseExpressionTree(tree);
  std::string error;
  // Two characters, so this one is refused.
  EXPECT_EQ(CheckedSelectItem(table, "TRIM(BOTH 'ア　' FROM Name)"_sj, &error), nullptr);
  EXPECT_EQ(error, "Trim character argument of TRIM function must be a single character constant in select list");
}

TEST(ExpChecker, LastAutoIncGetsASourceTableOfTheQuery) {
  ExpTable table;
  test::FakeStatement statement;
  test::FakeQuery query(statement);
  TExpToken* tree = test::ParseFilterText("LASTAUTOINC('orders.dat') + IDENT_CURRENT('items')");
  // The query passed last is what lets the check add a source table for each of the two functions.
  CheckExpressionTypes(KIRI_SQLPARSE, "", "", "select list", tree, nullptr, &table, ExpTable::Bind, false, false,
                       &query);
  // An ASSERT, since the lines below index both entries. They stand in the order the functions
  // appear in the text.
  ASSERT_EQ(query.Sources.size(), 2u);
  EXPECT_EQ(query.Sources[0]->Name, "orders.dat");
  EXPECT_EQ(query.Sources[1]->Name, "items");
  // The node points to an object that the query owns, so the query must outlive the tree.
  EXPECT_EQ(tree->Left->SourceTable, query.Sources[0].get());
  EXPECT_EQ(tree->DataType, eftInteger);

  // Set after the check and still seen by the evaluation, so the values are read when the
  // expression runs: 41 + 1 = 42.
  query.Sources[0]->LastAutoInc = 41;
  query.Sources[1]->LastAutoInc = 1;
  TExpToken* result = EvaluateExpression(tree, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Shape(result), "t6:42");
  // The result is a node of its own and is released apart from the tree.
  ReleaseExpToken(result);
  ReleaseExpressionTree(tree);

  // A filter has no query: the function gives 0.
  tree = test::CheckedFilter(table, "LASTAUTOINC('orders') = 0");
  ASSERT_NE(tree, nullptr);
  // The comparison becomes 0 = 0 and does not depend on a row, so rows 0 to 7 all match.
  EXPECT_EQ(test::MatchingRows(table, tree), "01234567");
  ReleaseExpressionTree(tree);
}

TEST(ExpChecker, SubSelectColumnIsBoundByTheQuery) {
  test::FakeStatement statement;
  // A reference to the statement's own parser, used for both texts below, so the statement has to
  // live as long as the parsing goes on.
  TExpressionParser& parser = statement.Parser;
  parser.SetText("Age IN (SELECT Id FROM orders)");
  parser.NextToken();
  TExpToken* tree = parser.ParseExpression(statement.WhereOptions);
  ExpTable table;
  CheckExpressionTypes(KIRI_SQLPARSE, "", "", "WHERE clause", tree, nullptr, &table, ExpTable::Bind, true, false);
  // Argument 0 is Age, argument 1 the sub-select. Its node takes the type and field number of the
  // selected column Id.
  const TExpToken* sub = tree->Arguments[1];
  EXPECT_EQ(sub->DataType, eftInteger);
  EXPECT_EQ(sub->FieldNo, 1);
  EXPECT_EQ(tree->DataType, eftBoolean);
  ReleaseExpressionTree(tree);

  // A select list the query cannot bind is an invalid column.
  parser.SetText("Age IN (SELECT 1 + 1 FROM orders)");
  parser.NextToken();
  tree = parser.ParseExpression(statement.WhereOptions);
  // A try block instead of EXPECT_THROW, because the message is checked too.
  try {
    CheckExpressionTypes(KIRI_SQLPARSE, "", "", "WHERE clause", tree, nullptr, &table, ExpTable::Bind, true, false);
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    // 1 + 1 names neither a column nor a table, so both quoted names are empty.
    EXPECT_EQ(e.ContextExtra, "Invalid column name '' or table correlation name '' specified in WHERE clause");
  }
  // The check threw without freeing the tree, which still belongs to the test.
  ReleaseExpressionTree(tree);
}

TEST(ExpChecker, CastArgumentsOfAColumnDefinitionNode) {
  // The SQL engine checks CREATE TABLE column types through the same rules.
  TExpToken* node = AcquireExpToken();
  // The node stands for the column: its data type is the target type, and argument 1 holds the
  // length, as in CHAR(n).
  node->DataType = eftString;
  TExpToken* length = AcquireExpToken();
  length->Kind = nkConstant;
  length->DataType = eftInteger;
  length->DataSize = 4;
  std::int32_t n = 250;
  // Constants keep their value as raw bytes in Data, so the integer is copied in, matching the
  // DataSize of 4.
  std::memcpy(length->Data, &n, 4);
  node->SetArgument(1, length);
  CheckCastArguments(KIRI_SQLPARSE, "", "t", node, "table column");
  // A length of 250 is accepted and gives 250 + 1 = 251 bytes.
  EXPECT_EQ(node->DataSize, 251);
  n = 251;
  // Overwrites the length in the same node. 251 is one above the longest length accepted.
  std::memcpy(length->Data, &n, 4);
  EXPECT_THROW(CheckCastArguments(KIRI_SQLPARSE, "", "t", node, "table column"), EKiriEngineError);
  // The length node hangs below this one and goes with it.
  ReleaseExpressionTree(node);
}

TEST(ExpChecker, MakeBooleanComparisonKeepsTheOperandWhole) {
  ExpTable table;
  // A bare function is no comparison, so the filter check puts "= True" above it and makes the new
  // node the root.
  TExpToken* tree = test::CheckedFilter(table, "TEXTSEARCH('tea' IN Notes)");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Kind, nkBinary);
  EXPECT_EQ(tree->OpCode, opEqual);
  EXPECT_EQ(tree->Text, "=");
  // The arguments belong to the function. If any stayed on the new root as well, two nodes would
  // claim the same children.
  EXPECT_TRUE(tree->Arguments.empty());
  const TExpToken* search = tree->Left;
  EXPECT_EQ(search->Kind, nkFunction);
  // The parent links have to follow the move: the function now points to the comparison, and its
  // arguments still point to the function.
  EXPECT_EQ(search->Parent, tree);
  ASSERT_EQ(search->Arguments.size(), 2u);
  EXPECT_EQ(search->Arguments[1]->Parent, search);
  EXPECT_EQ(tree->Right->Text, "True");
  EXPECT_EQ(tree->Right->Parent, tree);
  ReleaseExpressionTree(tree);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// A damaged tree is refused with a message, never by a crash.
TEST(ExpChecker, NodesWithoutArgumentsAreRefusedSafely) {
  // Runs 5 kinds with 128 operation codes and 2 argument counts, 1,280 nodes in all, most of them
  // combinations the parser has no reason to build.
  for (int kind : {nkFunction, nkPredicate, nkUnary, nkBinary, nkSubSelect}) {
    for (int code = 0; code < 128; ++code) {
      // Either no arguments or three null ones, so both a missing list and empty places in a list
      // are met.
      for (std::size_t arguments : {0u, 3u}) {
        TExpToken* node = AcquireExpToken();
        node->Kind = static_cast<std::uint8_t>(kind);
        node->OpCode = static_cast<std::uint8_t>(code);
        // Cycles through the data types 0 to 18 along with the operation code.
        node->DataType = static_cast<std::uint8_t>(code % 19);
        node->Arguments.assign(arguments, nullptr);
        try {
          // The table and the binding function are null too, so the check has to manage without
          // them.
          CheckExpressionTypes(KIRI_INVALIDFILTER, "", "t", "filter expression", node, nullptr, nullptr, nullptr,
                               true, true);
        } catch (const EKiriEngineError& e) {
          // The check may accept a node or refuse it, but a refusal must carry the code passed in.
          // Another exception type would leave the loop and fail the test.
          EXPECT_EQ(e.ErrorCode, KIRI_INVALIDFILTER);
        }
        // Needed after both outcomes, and it has to cope with null arguments as well.
        ReleaseExpressionTree(node);
      }
    }
  }
}

}  // namespace
}  // namespace kiri
