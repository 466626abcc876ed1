// Filter texts run the whole way a filtering cursor runs them: parse, type
// check with the table's columns, prepare, evaluate for each of eight rows.

#include <gtest/gtest.h>

#include <string>

#include "db/support/ExpFilterFixture.h"

namespace kiri {
namespace {

using test::CheckedFilter;
using test::Day;
using test::ExpTable;
using test::MatchingRows;
using test::Shape;

// One filter text with the tree it prepares to and the rows it keeps. The two flags go to
// PrepareExpressionTree only; parsing and checking are the same for each case. The same text can
// therefore appear several times with different flags, as "Name = 'Sm*'" does.
struct FilterCase {
  std::string text;
  // Written in the notation of Shape, where the number after t is the constant's data type. It
  // shows what preparation folded: "Age = 10 / 4" becomes t6:2, because the quotient takes the
  // integer type of Age, and "Age = 34.9" becomes t6:34 and so finds the two rows aged 34.
  std::string shape;  // prepared tree; empty: not compared
  // The digits that MatchingRows returns. Unlike an empty shape, an empty text here is compared
  // and means that no row matches.
  std::string rows;   // indexes of the matching rows
  // Turns string equality into a partial comparison marked "i", even without a wildcard: "Name =
  // 'smith'" becomes (~=/0i ...) and finds rows 0 and 3.
  bool caseInsensitive = false;
  // Keeps a trailing '*' as an ordinary character. "Name = 'Sm*'" then looks for a name spelled
  // with the asterisk and finds no row. Without this flag a single '*' at the end makes a prefix;
  // one in front, or a second one, leaves the constant literal.
  bool noPartialCompare = false;
};

// NULL does not follow SQL's three-valued logic in these expectations. Row 5 has no Name, yet it
// satisfies both Name <> 'Sm*' and Name NOT LIKE '%', and row 2 with its NULL Age is found by Age
// IN (19, NULL). An ordering comparison with NULL is false, so Age > 30 leaves row 2 out. The date
// cases count Friday as day 5 (1970-05-01) and give 2004-12-31, 2005-01-01 and 1999-01-01 week 53,
// the last week of the year before for the two January dates.
std::vector<FilterCase> Cases() {
  // Shape prints the constant's raw bytes, so the expected text has to hold the same code page 932
  // bytes. Partial lengths count bytes: the prefix ダ is one character but gives "/2". The LIKE
  // wildcard "_" counts characters instead, so '__' finds the two-character readings in rows 5, 6
  // and 7, of which ャC is three bytes long.
  const std::string da = "ダ"_sj;
  return {
      // Prefix comparisons become partial comparisons of the prefix's length.
      {"Name = 'Sm*'", "(~=/2 Name t1:'Sm')", "017"},
      {"Name = 'Sm*'", "(~=/2i Name t1:'Sm')", "0137", true},
      {"Name = 'Sm*'", "(~=/0 Name t1:'Sm*')", "", false, true},
      {"Name = 'Sm'", "(= Name t1:'Sm')", ""},
      {"Name = '*Sm'", "(= Name t1:'*Sm')", ""},
      {"Name = 'S*m*'", "(= Name t1:'S*m*')", ""},
      {"Name = 'smith'", "(~=/0i Name t1:'smith')", "03", true},
      {"Name <> 'Sm*'", "(~<>/2 Name t1:'Sm')", "23456"},
      // 'Smith' names a column too: of two column-like sides the right stays a constant.
      {"Name = 'Smith'", "(= Name t1:'Smith')", "0"},
      {"Name LIKE 'Sm%'", "(~=/2 Name t1:'Sm')", "017"},
      {"Name LIKE 'Sm%%'", "(~=/2 Name t1:'Sm')", "017"},
      {"Name NOT LIKE 'Sm%'", "(~<>/2 Name t1:'Sm')", "23456"},
      {"Name LIKE 'S_%'", "LIKE(Name t1:'S_%')", "017"},
      {"Name LIKE '%h'", "LIKE(Name t1:'%h')", "03"},
      {"Name LIKE '%'", "LIKE(Name t1:'%')", "0123467"},
      {"Name NOT LIKE '%'", "NOT LIKE(Name t1:'%')", "5"},
      // Code page 932: the second byte of ダ is "_", of イ is "C".
      {"Reading LIKE 'ダ%'"_sj, "(~=/2 Reading t1:'" + da + "')", "23"},
      {"Reading LIKE '%ダ%'"_sj, "", "23"},
      {"Reading LIKE '%イ%'"_sj, "", "127"},
      {"Reading LIKE '_イ%'"_sj, "", "27"},
      {"Reading LIKE '__'", "", "567"},
      {"Reading = 'ダ*'"_sj, "(~=/2 Reading t1:'" + da + "')", "23"},
      // Folded constants take the type of what they are compared with.
      {"Age = 10 / 4", "(= Age t6:2)", ""},
      {"Age = 68 / 2", "(= Age t6:34)", "07"},
      {"Age = 34.9", "(= Age t6:34)", "07"},
      {"Score IN (80, 100, -5)", "IN(Score t5:80 t5:100 t5:-5)", "013"},
      {"Price > 1", "(> Price t8:1)", "0467"},
      {"Price = 1.25", "(= Price t8:1.25)", "07"},
      {"Code > 8", "(> Code t12:8)", "147"},
      {"Rate = 3", "(= Rate t7:3)", "6"},
      {"Born = CURRENT_TIMESTAMP", "(= Born t2:" + std::to_string(Day(2003, 6, 15)) + ")", ""},
      {"Born = '2004-12-31'", "(= Born t2:" + std::to_string(Day(2004, 12, 31)) + ")", "2"},
      {"Born BETWEEN '1970-01-01' AND '1980-12-31'", "", "017"},
      {"Born NOT BETWEEN '1970-01-01' AND '1980-12-31'", "", "23456"},
      {"Visit >= '2003-01-31' AND Visit < '2003-02-02'", "", "01"},
      {"Visit > Born + 10000", "", "047"},
      // Bare booleans become comparisons with TRUE, inside a comparison they stay.
      {"Active", "(= Active t4:true)", "0246"},
      {"NOT Active", "(NOT (= Active t4:true))", "1357"},
      {"Active = FALSE", "(= Active t4:false)", "1357"},
      {"Age > 30 AND Active", "(AND (> Age t6:30) (= Active t4:true))", "046"},
      {"Age > 50 OR Name = 'Sm*'", "(OR (> Age t6:50) (~=/2 Name t1:'Sm'))", "01367"},
      {"UPPER(Name) = UPPER('smith')", "(= UPPER(Name) t1:'SMITH')", "03"},
      {"Rate = 1.5 OR Rate IS NULL", "", "027"},
      {"Rate IS NOT NULL AND Rate < 1", "", "34"},
      {"Age IN (19, NULL)", "", "25"},
      {"Notes LIKE '%tea%'", "", "0246"},
      {"Notes IS NULL", "", "15"},
      {"TEXTSEARCH('tea' IN Notes)", "(= TEXTSEARCH(t1:'tea' Notes) t4:true)", "0246"},
      {"TEXTOCCURS('tea' IN Notes) > 1", "", "4"},
      {"Name + Reading = 'Smithスミス'"_sj, "", "0"},
      {"Name || '!' = 'Jones!'", "", "2"},
      {"EXTRACT(YEAR FROM Born) = 1970", "", "07"},
      {"EXTRACT(WEEK FROM Born) = 53", "", "235"},
      {"EXTRACT(DAYOFWEEK FROM Born) = 5", "", "0257"},
      {"IF(Active THEN Age ELSE 0) > 40", "", "46"},
      {"COALESCE(Age, 0) = 0", "", "2"},
      {"IFNULL(Name THEN 'none' ELSE Name) = 'none'", "", "5"},
      {"SUBSTRING(Name FROM 2 FOR 3) = 'mit'", "", "03"},
      {"LENGTH(Name) = 5", "", "02347"},
      {"TRIM(BOTH 'h' FROM Name) = 'Smit'", "", "0"},
      {"POS('m' IN Name) = 2", "", "0137"},
      {"OCCURS('t' IN Notes) = 3", "", "4"},
      {"ABS(Score) = 5", "", "1"},
      {"ROUND(Rate TO 0) = 3", "", "16"},
      {"CAST(Score AS CHAR(3)) = '100'", "", "3"},
      {"Score + Code = 355", "", "4"},
      {"-Score = 5", "", "1"},
  };
}

// Each text gets a table of its own, so the read counter starts at 0 and one case cannot influence
// the next.
TEST(ExpFilter, TextsPrepareAndMatchRows) {
  for (const FilterCase& c : Cases()) {
    SCOPED_TRACE(c.text);
    ExpTable table;
    TExpToken* checked = CheckedFilter(table, c.text);
    // A failed check has already been reported by CheckedFilter with its message. The assertion
    // ends the whole test, so the cases after it do not run.
    ASSERT_NE(checked, nullptr);
    // Taken before preparation, because afterwards there would be nothing unchanged left to
    // compare the checked tree with.
    TExpToken* before = CopyExpressionTree(checked);
    // Returns a tree separate from the checked one, so both are released at the end of the case.
    TExpToken* prepared =
        PrepareExpressionTree(checked, &table, ExpTable::Value, 0, 0, c.caseInsensitive, c.noPartialCompare);
    // The checked tree is not changed by preparation.
    EXPECT_TRUE(ExpressionTreesEqual(before, checked));
    ReleaseExpressionTree(before);
    if (!c.shape.empty()) {
      EXPECT_EQ(Shape(prepared), c.shape);
    }
    // Preparation reads no record.
    EXPECT_EQ(table.Reads, 0);
    // Has to follow the check of Reads, since evaluation calls ExpTable::Value and raises the
    // counter.
    EXPECT_EQ(MatchingRows(table, prepared), c.rows);
    ReleaseExpressionTree(prepared);
    ReleaseExpressionTree(checked);
  }
}

// The message is compared in full, including the closing context words that CheckedFilter passes
// to the checker.
struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(ExpFilter, CheckerMessages) {
  // Several texts sit just outside a limit: ROUND takes 0 to 32 decimals and is given 33, CHAR
  // takes 1 to 250 and is given 0 and 251, and a DECIMAL scale of 5 exceeds the 4 allowed.
  // Messages quote an operand as it was written and call it a column or a constant, so a change in
  // how node text is kept shows up here.
  const ErrorCase cases[] = {
      {"Name = 5", "Type mismatch between column 'Name' and constant '5' in filter expression"},
      {"5 + 'a' = 1", "Type mismatch between constant '5' and constant 'a' in filter expression"},
      {"NULL = Age", "Type mismatch between constant 'NULL' and column 'Age' in filter expression"},
      {"Active > TRUE", "Type mismatch between column 'Active' and constant 'TRUE' in filter expression"},
      {"Nobody = 1", "Invalid column name 'Nobody' or table correlation name '' specified in filter expression"},
      {"p.Nobody = 1", "Invalid column name 'Nobody' or table correlation name 'p' specified in filter expression"},
      {"Born = '2003-02-30'",
       "Date, time, or timestamp expression expected, instead found '2003-02-30' in filter expression"},
      {"Born IN ('2003-01-01', 'x')",
       "Date, time, or timestamp expression expected, instead found 'x' in filter expression"},
      {"-Code > 1", "Type mismatch between '-' operator and 'Code' in filter expression"},
      {"NOT Age", "Type mismatch between 'NOT' operator and 'Age' in filter expression"},
      {"Name LIKE 5", "Type mismatch between LIKE operator and expression '5' in filter expression"},
      {"Age NOT LIKE 'x'", "Type mismatch between NOT LIKE operator and expression 'Age' in filter expression"},
      {"Age IN (1, 'x')", "Type mismatch between IN operator and expression 'x' in filter expression"},
      {"Age BETWEEN 1 AND Name", "Type mismatch between BETWEEN operator and expression 'Name' in filter expression"},
      {"ROUND(Rate TO 33) > 1",
       "Decimal places argument of ROUND function must be an integer constant between 0 and 32 in filter expression"},
      {"ROUND(Rate TO Age) > 1",
       "Decimal places argument of ROUND function must be an integer constant in filter expression"},
      {"ROUND(Age) > 1", "Expression argument of ROUND function must be a floating-point or BCD type in filter expression"},
      {"ABS(Name) = 1",
       "Expression argument of ABS function must be an integer, floating-point, or BCD type in filter expression"},
      {"COALESCE(NULL, NULL) = 1",
       "At least one of the COALESCE expression arguments in filter expression must be a non-NULL value"},
      {"COALESCE(NULL, 5) = 5", "Type mismatch between COALESCE expression arguments in filter expression"},
      {"IF(Age THEN 1 ELSE 2) = 1", "First expression argument of IF function must be a boolean type in filter expression"},
      {"IF(Active THEN 1 ELSE 'x') = 1", "Type mismatch between IF expression arguments in filter expression"},
      {"IFNULL(Age THEN NULL ELSE NULL) = 1",
       "At least one of the IFNULL expression arguments in filter expression must be a non-NULL value"},
      {"TRIM(BOTH 'ab' FROM Name) = 'x'",
       "Trim character argument of TRIM function must be a single character constant in filter expression"},
      {"TRIM(BOTH 'a' FROM Age) = 'x'", "FROM argument of TRIM function must be a string or memo in filter expression"},
      {"CAST(Name AS CHAR(0)) = 'x'",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(Name AS CHAR(251)) = 'x'",
       "Length argument must be an integer greater than 0 and less than or equal to 250 in filter expression"},
      {"CAST(Name AS CHAR('a')) = 'x'", "Length argument must be an integer in filter expression"},
      {"CAST(Age AS DECIMAL(10,5)) = 1",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 for the BCD data "
       "type filter expression"},
      {"CAST(Notes AS BLOB(0,4)) = 'x'",
       "BLOB type argument must be an integer with a value of 1,2,3,5, or 7 in filter expression"},
      {"CAST(Rate AS BOOLEAN)", "Type mismatch between column 'Rate' and AS argument in filter expression"},
      {"CAST(Born AS INTEGER) = 1", "Type mismatch between column 'Born' and AS argument in filter expression"},
      {"EXTRACT(YEAR FROM 'abc') = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"EXTRACT(YEAR FROM Age) = 1",
       "FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
      {"SUBSTRING(Age FROM 1) = 'x'",
       "Expression argument of SUBSTRING function must be a string or memo in filter expression"},
      {"SUBSTRING(Name FROM 'x') = 'x'",
       "FROM argument of SUBSTRING function must be an integer value in filter expression"},
      {"SUBSTRING(Name FROM 1 FOR Score) = 'x'",
       "FOR argument of SUBSTRING function must be an integer value in filter expression"},
      {"REPLACE('a' WITH 'b' IN Age) = 'x'",
       "IN argument of REPLACE function must be a string or memo in filter expression"},
      {"REPLACE(Notes WITH 'b' IN Name) = 'x'",
       "Type mismatch between REPLACE function and search string argument in filter expression"},
      {"REPLACE('a' WITH 5 IN Name) = 'x'",
       "Type mismatch between OCCURS function and WITH argument in filter expression"},
      {"POS('a' IN Age) = 1", "Type mismatch between POS function and IN argument in filter expression"},
      {"OCCURS(5 IN Name) = 1", "Type mismatch between OCCURS function and search string argument in filter expression"},
      {"LENGTH(Age) = 1", "Type mismatch between LENGTH function and function argument in filter expression"},
      {"UPPER(Age) = 'x'", "Type mismatch between UPPER function and function argument in filter expression"},
      {"LOWER(Born) = 'x'", "Type mismatch between LOWER function and function argument in filter expression"},
      {"TEXTSEARCH(5 IN Notes)",
       "Type mismatch between TEXTSEARCH function and search text function argument in filter expression"},
      {"TEXTSEARCH(Name IN Notes)", "TEXTSEARCH search text function argument must be a string constant in filter expression"},
      {"TEXTSEARCH('a' IN 'b')", "TEXTSEARCH function column argument must be a valid column name in filter expression"},
      {"TEXTOCCURS('a' IN Age) = 1",
       "Type mismatch between TEXTOCCURS function and column function argument in filter expression"},
      {"LASTAUTOINC(5) = 1",
       "Type mismatch between LASTAUTOINC function and table name function argument in filter expression"},
      {"IDENT_CURRENT(Name) = 1", "IDENT_CURRENT table name function argument must be a string constant in filter expression"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    ExpTable table;
    std::string error;
    // Passing the error pointer makes a failed check the expected outcome instead of a test
    // failure. CheckedFilter has released the tree by then, so nothing is left to free.
    EXPECT_EQ(CheckedFilter(table, c.text, &error), nullptr);
    EXPECT_EQ(error, c.message);
  }
}

TEST(ExpFilter, CheckerRaisesWithCallersCodeAndContexts) {
  ExpTable table;
  // The parser is set up for a filter with KIRI_INVALIDFILTER. The checks below show that the
  // checker reports the code and contexts handed to it and not those of the parse. CheckedFilter
  // cannot be used because it fixes these arguments.
  TExpToken* tree = test::ParseFilterText("Name = 5");
  try {
    CheckExpressionTypes(KIRI_SQLPARSE, "db", "people", "WHERE clause", tree, nullptr, &table, ExpTable::Bind, true,
                         true);
    // Reached only if the check accepts the tree; without this line a missing exception would let
    // the test pass.
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
    EXPECT_EQ(e.ContextDatabase, "db");
    EXPECT_EQ(e.ContextTable, "people");
    EXPECT_EQ(e.ContextExtra, "Type mismatch between column 'Name' and constant '5' in WHERE clause");
  }
  // The checker leaves the tree with its caller even when it raises, so one release after the try
  // serves both paths.
  ReleaseExpressionTree(tree);
}

// A filter on a table without a column named like the string keeps the string.
TEST(ExpFilter, StringConstantsBecomeColumnsOnlyWhenAColumnHasTheName) {
  ExpTable table;
  // Only 'Smith' is also a column name. The left side turns into that column, while 'Jones' finds
  // none and remains text.
  TExpToken* tree = CheckedFilter(table, "'Smith' = 'Jones'");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Left->Kind, nkColumn);
  // Tells a column that was written as a string from one written as a name; the checker needs the
  // difference to turn such a node back, as in the second part of this test.
  EXPECT_TRUE(tree->Left->ResolvedFromString());
  EXPECT_EQ(tree->Left->ColumnName, "Smith");
  EXPECT_EQ(tree->Right->Kind, nkConstant);
  EXPECT_TRUE(tree->Right->ColumnName.empty());
  ReleaseExpressionTree(tree);

  // Both sides named columns: the right one goes back to being the constant.
  tree = CheckedFilter(table, "'Name' = 'Smith'");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Left->Kind, nkColumn);
  EXPECT_EQ(tree->Right->Kind, nkConstant);
  EXPECT_EQ(tree->Right->DataType, eftString);
  // Five letters and the terminator: the restored constant has the size of its own text, not the
  // 21 of the column it was briefly bound to.
  EXPECT_EQ(tree->Right->DataSize, 6);
  // Evaluates the checked tree without preparing it. The comparison heeds case, so row 0 matches
  // and "smith" in row 3 does not.
  EXPECT_EQ(MatchingRows(table, tree), "0");
  ReleaseExpressionTree(tree);

  // Without the flag every string stays a constant.
  tree = CheckedFilter(table, "'Name' = 'Smith'", nullptr, false);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Left->Kind, nkConstant);
  ReleaseExpressionTree(tree);
}

TEST(ExpFilter, CheckerSetsParentsAndExpandsOnlyConditions) {
  ExpTable table;
  TExpToken* tree = CheckedFilter(table, "NOT Active OR IF(Active THEN TRUE ELSE FALSE)");
  ASSERT_NE(tree, nullptr);
  // Both conditions gain "= TRUE": Active under the NOT, and the IF as a whole because its result
  // is an operand of OR. The Active inside IF is a function argument and stays bare.
  EXPECT_EQ(Shape(tree), "(OR (NOT (= Active t4:true)) (= IF(Active t4:true t4:false) t4:true))");
  // Parents lead up to the root.
  const TExpToken* active = tree->Left->Left->Left;
  // Going left from the root leads through NOT and the inserted "=" to Active. The checker put
  // that "=" in between, so Active's parent must now be the new node and no longer the NOT.
  EXPECT_EQ(active->Parent, tree->Left->Left);
  EXPECT_EQ(tree->Left->Parent, tree);
  EXPECT_EQ(tree->Parent, nullptr);
  ReleaseExpressionTree(tree);
}

}  // namespace
}  // namespace kiri

namespace kiri {
namespace {

// A chain of conditions as deep as the grammar builds them goes through every
// stage without exhausting the stack.
TEST(ExpFilter, DeepConditionChains) {
  std::string text = "Age > 0";
  // Even steps add an OR and odd steps an AND. AND binds tighter, so the text becomes 1500 ORs
  // leaning left, each with an AND pair on its right. The grammar refuses a chain of 5000
  // operators as nested too deeply, so the count cannot grow freely.
  for (int i = 0; i < 3000; ++i) text += i % 2 ? " AND Age > 0" : " OR Name = 'Sm*'";
  ExpTable table;
  TExpToken* checked = CheckedFilter(table, text);
  ASSERT_NE(checked, nullptr);
  TExpToken* prepared = PrepareExpressionTree(checked, &table, ExpTable::Value, 0, 0, false, false);
  // Copying, comparing, evaluating and releasing each have to walk the full depth, so each is run
  // once on this tree.
  TExpToken* copy = CopyExpressionTree(prepared);
  EXPECT_TRUE(ExpressionTreesEqual(copy, prepared));
  // "Age > 0" alone decides the outcome: row 2 drops out because its Age is NULL and its name,
  // Jones, does not begin with "Sm".
  EXPECT_EQ(MatchingRows(table, prepared), "0134567");
  ReleaseExpressionTree(copy);
  ReleaseExpressionTree(prepared);
  ReleaseExpressionTree(checked);
}

}  // namespace
}  // namespace kiri
