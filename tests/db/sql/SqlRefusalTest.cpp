// Every refusal of the parser with its exact message: engine error 11949 whose
// extra text is the message, every other context empty.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SqlTestSupport.h"
#include "db/sql/SqlMessages.h"

namespace kiri::sql::test {
namespace {

// Checks that the SQL parser turns bad statements down with one fixed exception shape and exact
// wording. A table pairs each refused statement with its message; the first test prepares the
// statements one after another and compares every context of the raised error. The second test
// looks at what happens when a token is too long for a message, and the third asks the message
// table directly, without parsing. The statements are built without a database, so these refusals
// come from the text alone. No test depends on another having run before it.
struct TRefusal {
  std::string Sql;
  // Compared as a whole, including punctuation, letter case and repeated spaces: the INSERT
  // message "VALUES or SELECT  keyword expected" has two spaces in the middle, and an editor that
  // tidies them makes the case fail. The quotes around the found token belong to the message and
  // not to the SQL.
  std::string Message;
};

// Returns one table that is built on the first call and lives until the program ends, so the
// reference stays valid for the whole loop. The order of entries is only for the reader: each one
// is prepared by a statement object of its own. When an entry is added, find the rule that refuses
// first, because parsing stops at the first error. "UPDATE SET a = 1" shows why: SET is taken as
// the table name and a as its correlation name, so the complaint is about '=' and not about a
// missing table.
const std::vector<TRefusal>& Refusals() {
  // The found token is printed without its own delimiters: [select], "x" and 'x' appear as select,
  // x and x, and the end of the text appears as ''. Table correlation names are compared without
  // regard to case, and the later spelling is reported, so "t, T" names 'T'. Numbers are tested
  // just past a limit: 2147483648 is one more than the largest signed 32-bit value, and 4294967296
  // is 2 to the power of 32, which would turn into 0 if it were cut to 32 bits instead of being
  // refused.
  static const std::vector<TRefusal> cases = {
      // Statement dispatch
      {"( INSERT", "SELECT keyword expected, instead found 'INSERT'"},
      {"CREATE VIEW v", "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found 'VIEW'"},
      {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
      {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
      {"START", "TRANSACTION keyword expected, instead found ''"},
      {"[select] a FROM t", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'select'"},
      {"   ", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
      {";", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ';'"},
      {"SELECT a FROM t x y", "End of SELECT statement expected, instead found 'y'"},
      {"SELECT a FROM t x SORT \"Default Order\"", "End of SELECT statement expected, instead found 'SORT'"},
      {"COMMIT FLUSH INTERVAL", "End of COMMIT statement expected, instead found 'INTERVAL'"},
      {"ROLLBACK TRANSACTION", "End of ROLLBACK statement expected, instead found 'TRANSACTION'"},
      {"START TRANSACTION NOW", "End of START TRANSACTION statement expected, instead found 'NOW'"},
      // SELECT
      {"SELECT", "Source column expression is empty"},
      {"SELECT SUM(MAX(a)) FROM t", "Aggregate functions cannot be nested"},
      {"SELECT SUM(a) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
      {"SELECT a AS , b FROM t", "Symbol or string expected after AS keyword, instead found ','"},
      {"SELECT a x.(b) FROM t", "Symbol or string expected after table correlation name, instead found '('"},
      {"SELECT a FROM t UNION SELECT b INTO r FROM u", "The INTO clause can only be used with the master query"},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO r FROM u)", "The INTO clause can only be used with the master query"},
      {"SELECT a INTO (FROM t", "Result table name expected in INTO clause, instead found '('"},
      {"SELECT a;", "FROM keyword expected, instead found ';'"},
      {"SELECT a FROM ", "Table name expected after FROM keyword, instead found ''"},
      {"SELECT a FROM db\\ 5", "Table name expected after FROM keyword, instead found '5'"},
      {"SELECT a FROM t, T", "Duplicate table correlation name 'T' found in source tables"},
      {"SELECT a FROM t x, u X", "Duplicate table correlation name 'X' found in source tables"},
      {"SELECT a FROM t WHERE", "WHERE clause is empty"},
      {"SELECT a FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
      {"SELECT a FROM t GROUP BY 'a' + 1", "End of SELECT statement expected, instead found '+'"},
      {"SELECT a FROM t GROUP BY (a)", "Column name or column number expected in GROUP BY clause, instead found '('"},
      {"SELECT a FROM t GROUP BY t.", "Column name or column number expected in GROUP BY clause, instead found ''"},
      {"SELECT a FROM t HAVING", "HAVING clause is empty"},
      {"SELECT a FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
      {"SELECT a FROM t ORDER BY -1", "Column name or column number expected in ORDER BY clause, instead found '-'"},
      {"SELECT a FROM t TOP a", "Integer value expected after TOP keyword, instead found 'a'"},
      {"SELECT a FROM t TOP 1.5", "Integer value expected after TOP keyword, instead found '1.5'"},
      {"SELECT a FROM t WITH LOCK", "LOCKS keyword expected after WITH keyword, instead found 'LOCK'"},
      {"SELECT a FROM t LANGUAGE \"Klingon\"", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
      {"SELECT a FROM t LANGUAGE \"ANSI Standard\" SORT 'Phone Book'", "Invalid sort constant 'Phone Book' specified after SORT keyword"},
      {"SELECT a FROM t ENCRYPTED 'x'", "WITH keyword expected after ENCRYPTED keyword, instead found 'x'"},
      {"(SELECT a FROM t", "Right parentheses expected after SELECT statement, instead found ''"},
      {"SELECT a FROM t ORDER BY a UNION SELECT b FROM u", "You cannot use an ORDER BY clause within a UNIONed query"},
      {"SELECT a FROM t UNION DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
      // Joins
      {"SELECT * FROM a INNER b ON a.k = b.k", "JOIN keyword expected after INNER keyword, instead found 'b'"},
      {"SELECT * FROM a LEFT OUTER b", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'b'"},
      {"SELECT * FROM a RIGHT b", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'b'"},
      {"SELECT * FROM a JOIN (b)", "Table name expected after JOIN keyword, instead found '('"},
      {"SELECT * FROM a JOIN b x y", "ON keyword expected in JOIN clause, instead found 'y'"},
      {"SELECT * FROM a JOIN a ON a.k = 1", "Duplicate table correlation name 'a' found in source tables"},
      {"SELECT * FROM a JOIN b ON", "JOIN clause is empty"},
      {"SELECT * FROM a FULL JOIN b ON a.k = b.k", "Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT * FROM a JOIN b ON a.k = b.k FULL OUTER JOIN c ON c.k = a.k", "Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT * FROM a full", "Full outer joins are currently not supported in SQL SELECT statements"},
      {"SELECT * FROM (a JOIN b ON a.k = b.k", "Mismatched join parentheses"},
      {"SELECT * FROM ((a JOIN b ON a.k = b.k)", "Mismatched join parentheses"},
      // INSERT
      {"INSERT t VALUES (1)", "INTO keyword expected, instead found 't'"},
      {"INSERT INTO (a) VALUES (1)", "Table name expected after INTO clause, instead found '('"},
      {"INSERT INTO MEMORY (a) VALUES (1)", "Table name expected after INTO keyword, instead found '('"},
      {"INSERT INTO t (a VALUES (1)", "Right parentheses expected after list of table columns, instead found 'VALUES'"},
      {"INSERT INTO t (", "Table column name is empty"},
      {"INSERT INTO t VALUES 1", "Left parentheses expected after VALUES keyword, instead found '1'"},
      {"INSERT INTO t VALUES (", "Value expression is empty"},
      {"INSERT INTO t VALUES (1, 2", "Right parentheses expected after list of values, instead found ''"},
      {"INSERT INTO t DEFAULT VALUES", "Left parentheses expected after VALUES keyword, instead found ''"},
      {"INSERT INTO t (a) DEFAULT", "VALUES or SELECT  keyword expected, instead found 'DEFAULT'"},
      {"INSERT INTO t VALUES (1) COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      {"INSERT INTO t SELECT a FROM u UNION SELECT b FROM v ORDER BY 1 NOAUTOINC x", "End of INSERT statement expected, instead found 'x'"},
      // UPDATE
      {"UPDATE SET a = 1", "SET keyword expected, instead found '='"},
      {"UPDATE (t) SET a = 1", "Table name expected, instead found '('"},
      {"UPDATE t AS SET a = 1", "SET keyword expected, instead found 'a'"},
      {"UPDATE t x y SET a = 1", "SET keyword expected, instead found 'y'"},
      {"UPDATE t SET", "Table column name is empty"},
      {"UPDATE t SET a 1", "Assignment (=) operator expected after column name, instead found '1'"},
      {"UPDATE t SET a =", "Value expression is empty"},
      {"UPDATE t SET a = 1 FROM u", "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 FROM MEMORY t", "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t x SET a = 1 FROM t y", "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
      {"UPDATE t SET a = 1 FROM t, u T", "Duplicate table correlation name 'T' found in source tables"},
      {"UPDATE t SET a = 1 COMMIT INTERVAL x", "Integer value expected after INTERVAL keyword, instead found 'x'"},
      {"UPDATE t SET a = 1 NOJOINOPTIMIZE NOAUTOINC", "End of UPDATE statement expected, instead found 'NOAUTOINC'"},
      // DELETE
      {"DELETE t", "FROM keyword expected, instead found 't'"},
      {"DELETE FROM t WHERE a = 1 COMMIT", "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found ''"},
      {"DELETE FROM t COMMIT FLUSH INTERVAL 100", "End of DELETE statement expected, instead found 'INTERVAL'"},
      // CREATE TABLE
      {"CREATE TABLE (a INTEGER)", "Table name expected after CREATE TABLE keywords, instead found '('"},
      {"CREATE TABLE IF EXISTS t (a INTEGER)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"CREATE TABLE IF NOT t (a INTEGER)", "EXISTS keyword expected after NOT keyword, instead found 't'"},
      {"CREATE TABLE t a INTEGER", "Left parentheses expected before list of table columns, instead found 'a'"},
      {"CREATE TABLE t (a)", "SQL data type keyword expected, instead found ')' in table column"},
      {"CREATE TABLE t (a INTEGER NOT 5)", "NULL keyword expected after NOT keyword, instead found '5'"},
      {"CREATE TABLE t (a INTEGER DEFAULT \"x\")", "Default expression expected after DEFAULT keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER MIN b)", "Minimum expression expected after MIN or MINIMUM keyword, instead found 'b'"},
      {"CREATE TABLE t (a INTEGER MAXIMUM NULL)", "Maximum expression expected after MAX or MAXIMUM keyword, instead found 'NULL'"},
      {"CREATE TABLE t (a CHAR(2) CHARCASE TITLE)", "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found 'TITLE'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY a)", "Left parentheses expected, instead found 'a'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (t.a))", "Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a b))", "Right parentheses expected, instead found 'b'"},
      {"CREATE TABLE t (a INTEGER, PRIMARY KEY (a) COMPRESS SOME)", "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found 'SOME'"},
      {"CREATE TABLE t (a INTEGER, UNIQUE KEY (a))", "PRIMARY keyword expected, instead found 'KEY'"},
      {"CREATE TABLE t (a INTEGER, CONSTRAINT c PRIMARY (a))", "KEY keyword expected after PRIMARY keyword, instead found '('"},
      {"CREATE TABLE t (a CHAR(9), TEXT (a))", "INDEX keyword expected after TEXT keyword, instead found '('"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX a)", "Left parentheses expected after TEXTINDEX keyword, instead found 'a'"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a, b STOP WORDS 'x')", "Right parentheses expected after TEXT INDEX clause, instead found 'STOP'"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) STOP 'x')", "WORDS keyword expected after STOP keyword, instead found 'x'"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) STOP WORDS", "Stop words are empty"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) STOP WORDS 5)", "String expression expected in stop words"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) SPACE ' ')", "CHARS keyword expected after SPACE keyword, instead found ' '"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) SPACE CHARS", "Character set is empty"},
      {"CREATE TABLE t (a CHAR(9), TEXT INDEX (a) INCLUDE 'x')", "CHARS keyword expected after INCLUDE keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER BLOB SIZE 1024)", "BLOCK keyword expected after BLOB keyword, instead found 'SIZE'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK 1024)", "SIZE keyword expected after BLOCK keyword, instead found '1024'"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE big)", "Integer value expected after SIZE keyword, instead found 'big'"},
      {"CREATE TABLE t (a INTEGER USER VERSION 1)", "MAJOR or MINOR keyword expected after USER keyword, instead found 'VERSION'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR 1)", "VERSION keyword expected after MAJOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MINOR 1)", "VERSION keyword expected after MINOR keyword, instead found '1'"},
      {"CREATE TABLE t (a INTEGER USER MAJOR VERSION one)", "Integer value expected after VERSION keyword, instead found 'one'"},
      {"CREATE TABLE t (a INTEGER LAST 5)", "AUTOINC keyword expected after LAST keyword, instead found '5'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC", "Next auto-increment number is empty"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 'x')", "Integer constant expected after AUTOINC keyword, instead found 'x'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC -b)", "Integer constant expected after AUTOINC keyword, instead found '-'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 2.5)", "Integer constant expected after AUTOINC keyword, instead found '2.5'"},
      {"CREATE TABLE t (a INTEGER LAST AUTOINC 3000000000)", "Integer constant expected after AUTOINC keyword, instead found '3000000000'"},
      {"CREATE TABLE t (a INTEGER ENCRYPTED WITH 'x' LANGUAGE \"ANSI Standard\")", "Right parentheses expected after CREATE TABLE statement, instead found 'LANGUAGE'"},
      {"CREATE TABLE t (a INTEGER, USER INTEGER)", "MAJOR or MINOR keyword expected after USER keyword, instead found 'INTEGER'"},
      {"CREATE TABLE t (a INTEGER, b FOO)", "SQL data type keyword expected, instead found 'FOO' in table column"},
      {"CREATE TABLE t (a INTEGER NOBACKUP)", "Right parentheses expected after CREATE TABLE statement, instead found 'NOBACKUP'"},
      // ALTER TABLE
      {"ALTER TABLE ADD a INTEGER", "End of ALTER TABLE statement expected, instead found 'a'"},
      {"ALTER TABLE (x) ADD a INTEGER", "Table name expected after ALTER TABLE keywords, instead found '('"},
      {"ALTER TABLE t ADD a", "SQL data type keyword expected, instead found '' in table column"},
      {"ALTER TABLE t ADD a INTEGER AT x", "Integer value expected after AT keyword, instead found 'x'"},
      {"ALTER TABLE t ADD a INTEGER, b INTEGER", "End of ALTER TABLE statement expected, instead found 'b'"},
      {"ALTER TABLE t DROP CONSTRAINT c KEY", "PRIMARY keyword expected, instead found 'KEY'"},
      {"ALTER TABLE t DROP PRIMARY", "KEY keyword expected after PRIMARY keyword, instead found ''"},
      {"ALTER TABLE t DROP a NOBACKUP NOBACKUP", "End of ALTER TABLE statement expected, instead found 'NOBACKUP'"},
      // CREATE INDEX
      {"CREATE UNIQUE ix ON t (a)", "INDEX keyword expected, instead found 'ix'"},
      {"CREATE INDEX (a)", "Index name expected after INDEX keyword, instead found '('"},
      {"CREATE INDEX IF EXISTS ix ON t (a)", "NOT keyword expected after IF keyword, instead found 'EXISTS'"},
      {"CREATE INDEX ix t (a)", "ON keyword expected after index name, instead found 't'"},
      {"CREATE INDEX ix ON (a)", "Table name expected after ON keyword, instead found '('"},
      {"CREATE INDEX ix ON t a", "Left parentheses expected, instead found 'a'"},
      {"CREATE INDEX ix ON t (", "Index column name is empty"},
      {"CREATE INDEX ix ON t (a, t.b)", "Invalid use of table correlation name 't' specified in indexed columns"},
      {"CREATE INDEX ix ON t (a) COMPRESS", "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found ''"},
      // DROP TABLE and DROP INDEX
      {"DROP TABLE IF NOT EXISTS t", "EXISTS keyword expected after IF keyword, instead found 'NOT'"},
      {"DROP TABLE 5", "Table name expected after DROP TABLE keywords, instead found '5'"},
      {"DROP TABLE t u", "End of DROP TABLE statement expected, instead found 'u'"},
      {"DROP INDEX IF ix", "EXISTS keyword expected after IF keyword, instead found 'ix'"},
      {"DROP INDEX (t.ix)", "Table name expected after DROP INDEX keywords, instead found '('"},
      {"DROP INDEX MEMORY", "Table name expected after DROP INDEX keywords, instead found ''"},
      {"DROP INDEX db\\", "Index name expression is empty"},
      // Limits of this engine
      {"SELECT a FROM t TOP 2147483648", "Integer value '2147483648' is out of range in TOP clause"},
      {"SELECT TOP 99999999999 a FROM t", "Integer value '99999999999' is out of range in TOP clause"},
      {"SELECT a FROM t GROUP BY 4294967296", "Integer value '4294967296' is out of range in GROUP BY clause"},
      {"SELECT a FROM t ORDER BY 4294967296", "Integer value '4294967296' is out of range in ORDER BY clause"},
      {"DELETE FROM t COMMIT INTERVAL 2147483648", "Integer value '2147483648' is out of range in COMMIT INTERVAL clause"},
      {"CREATE TABLE t (a INTEGER BLOB BLOCK SIZE 99999999999)", "Integer value '99999999999' is out of range in BLOB BLOCK SIZE clause"},
      {"CREATE TABLE t (a INTEGER USER MINOR VERSION 99999999999)", "Integer value '99999999999' is out of range in USER MINOR VERSION clause"},
      {"ALTER TABLE t ADD a INTEGER AT 99999999999", "Integer value '99999999999' is out of range in AT clause"},
      {"SELECT a FROM t WHERE a = 1; SELECT b FROM u WHERE b = ?", "Parameters can only be used in the first statement of an SQL script"},
      // Errors of the tokenizer and the expression parser reach the caller as they are.
      {"SELECT 'a FROM t", "Missing single quote after 'a FROM' in SQL statement"},
      {"SELECT a FROM t /* open", "Missing ending comment slash and asterisk in SQL statement"},
      {"SELECT a FROM t WHERE a LIKE", "Unknown or unexpected symbol '' found in WHERE clause"},
      {"SELECT a FROM t HAVING b IN (1)", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
      {"SELECT a FROM t WHERE SUM(a) = 1", "Aggregate functions are not allowed in WHERE clause"},
      {"SELECT a FROM t JOIN u ON u.a IN (SELECT b FROM v)", "Sub-select queries are not allowed in JOIN clause"},
      {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
      {"INSERT INTO t (a) VALUES (b IN (SELECT c FROM u))", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in value expression"},
      {"UPDATE t SET a + 1 = 2", "Assignment (=) operator expected after column name, instead found '+'"},
  };
  return cases;
}

// A case passes only when Prepare throws EKiriEngineError and all five values match. The checks
// are EXPECT ones, so a wrong message does not stop the run and a single pass lists all entries
// that differ. An exception of another type is not caught in the loop; GoogleTest then reports it
// and the remaining entries are not tried.
TEST(SqlRefusal, EveryRefusalHasItsMessage) {
  // The entry is bound by reference because the table outlives the loop; a copy would duplicate
  // two strings for each case.
  for (const TRefusal& c : Refusals()) {
    // All cases fail at the same few source lines, so without this trace a report would not tell
    // which statement was meant. The trace lasts until the end of the iteration and so also covers
    // the checks in the handler.
    SCOPED_TRACE(c.Sql);
    // Declared inside the loop so that every entry starts with an untouched statement. With one
    // object for all entries, whatever a failed Prepare leaves behind could alter the next result.
    // No database is passed in, which keeps missing tables from producing an error of their own:
    // names such as t and u never have to exist.
    TQueryStatement statement;
    try {
      // This call is expected to leave by exception, which makes the handler the normal path of
      // the test.
      statement.Prepare(c.Sql);
      // Reached only when the parser accepted the text. The failure is recorded without leaving
      // the loop, and the dump shows how the statement was understood, which usually tells which
      // rule has become too generous.
      ADD_FAILURE() << "prepared without an error:\n" << DumpStatement(statement);
    } catch (const EKiriEngineError& e) {
      // One code serves every entry, whether the error started in the tokenizer ("SELECT 'a FROM
      // t"), in the expression parser or in a statement rule. Callers therefore tell refusals
      // apart by their text and not by their code.
      EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
      // Equality and not a search, so extra words before or after the message fail too. For
      // "START" the whole string has to be "TRANSACTION keyword expected, instead found ''". The
      // expected messages are all shorter than the cut at 255 bytes, so none of them is compared
      // in shortened form.
      EXPECT_EQ(e.ContextExtra, c.Message);
      // Stays empty even when the SQL carries a database prefix, as in "DROP INDEX db\": the name
      // may show up in the message but is not filed as context.
      EXPECT_EQ(e.ContextDatabase, "");
      // "SELECT a FROM t x y" has read the table name t before it fails, yet the name must not be
      // left here.
      EXPECT_EQ(e.ContextTable, "");
      // The same holds for columns: "UPDATE t SET a 1" has read the column a when it fails, and
      // the error still names no field.
      EXPECT_EQ(e.ContextField, "");
    }
  }
}

// Messages are cut at 255 bytes, whole characters kept.
TEST(SqlRefusal, LongTokensAreCutInTheMessage) {
  // At 400 bytes the name alone is longer than the limit of a message, so a cut is certain
  // whatever words stand in front of it.
  std::string name(400, 'x');
  // The name is used twice because the first one is accepted as the correlation name of t, just
  // like x in "SELECT a FROM t x y"; only the second is left over and gets into the message.
  // PrepareText hands the outcome back in Code and Error, so no try block is needed here.
  TPrepared r = PrepareText("SELECT a FROM t " + name + " " + name);
  // The overlong token changes nothing about the kind of error: it is still an ordinary parse
  // refusal, with the same code as a short one.
  EXPECT_EQ(r.Code, KIRI_SQLPARSE);
  // The text before the token, up to and including the opening quote, takes 49 bytes. With 400
  // bytes of name and the closing quote the message would have 450, so the cut keeps 206 of the x
  // characters and drops the quote. The size is exactly 255 because each x is one byte; with
  // longer characters the result may end a little earlier.
  EXPECT_EQ(r.Error.size(), 255u);
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test: it
  // gives 0 when the message begins with the text and npos otherwise. It proves that the end was
  // cut and not the beginning.
  EXPECT_EQ(r.Error.rfind("End of SELECT statement expected, instead found 'xxx", 0), 0u);
}

// The message table: one pattern per message, each filled in order.
TEST(SqlRefusal, MessagesFillTheirPlaceholdersInOrder) {
  // Two placeholders and two arguments: the first argument names the statement and the second is
  // the token found. Filled the other way round, the text would read "End of x statement expected,
  // instead found 'DROP TABLE'".
  EXPECT_EQ(SqlMessage(TSqlMessage::EndOfStatement, "DROP TABLE", "x"),
            "End of DROP TABLE statement expected, instead found 'x'");
  // The token contains a percent sign on purpose. In a printf format "% o" would be read as a
  // conversion, so an inserted token has to be treated as plain text and must not be scanned again
  // for placeholders.
  EXPECT_EQ(SqlMessage(TSqlMessage::FromKeyword, "50% off"), "FROM keyword expected, instead found '50% off'");
  // A message without placeholders is requested without arguments and comes back as its bare
  // pattern.
  EXPECT_EQ(SqlMessage(TSqlMessage::AggregateNested), "Aggregate functions cannot be nested");
  // Walks through the enumeration by number, which relies on its values running from 0 without
  // gaps and on Count_ standing last. A message added to the enumeration without a pattern fails
  // here, and the printed number tells which one it is.
  for (int i = 0; i < static_cast<int>(TSqlMessage::Count_); ++i)
    EXPECT_FALSE(SqlMessagePattern(static_cast<TSqlMessage>(i)).empty()) << i;
}

}  // namespace
}  // namespace kiri::sql::test
