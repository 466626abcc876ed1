// The parser's messages. The rows are in the order of TSqlMessage; a check at
// compile time keeps the two together.

#include "db/sql/SqlMessages.h"

#include <array>

namespace kiri::sql {

namespace {

// Turns a message id into the text of a parser error. A compile-time table pairs each id with a
// pattern; SqlMessagePattern indexes it with the id's numeric value, and SqlMessage copies that
// pattern while putting its arguments where the placeholders stand. The lookup does not compare
// ids, so its correctness rests on the two static assertions about the table's length and order.
// The code keeps no changing state, so calls need no set-up and no particular order.
struct TSqlMessageRow {
  // Not read by the lookup. It is there so that RowsInOrder can compare the row's intended id with
  // its actual index.
  TSqlMessage Id;
  // A literal holding no, one or two "%s" marks. SqlMessage knows only that mark: there are no
  // other conversions and no escape for a percent sign. Being a literal, it outlives every view
  // made of it.
  const char* Pattern;
};

using M = TSqlMessage;

// The bound is deduced from the rows on purpose. With an explicit bound of Count_, a forgotten row
// would be filled with zeros and the length check below would still pass. A new message needs an
// enumerator before Count_ and a row at the same position here; putting either one elsewhere stops
// the build.
constexpr TSqlMessageRow kMessages[] = {
    {M::SelectKeyword, "SELECT keyword expected, instead found '%s'"},
    {M::CreateKeyword,
     "TABLE, INDEX, UNIQUE, ASC, ASCENDING, DESC, DESCENDING, or NOCASE keyword expected, instead found '%s'"},
    {M::AlterKeyword, "TABLE keyword expected, instead found '%s'"},
    {M::DropKeyword, "TABLE or INDEX keyword expected, instead found '%s'"},
    {M::StartKeyword, "TRANSACTION keyword expected, instead found '%s'"},
    {M::StatementKeyword, "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '%s'"},
    {M::EndOfStatement, "End of %s statement expected, instead found '%s'"},

    {M::SourceColumnEmpty, "Source column expression is empty"},
    {M::AggregateNested, "Aggregate functions cannot be nested"},
    {M::AggregateInExpression, "Aggregate functions cannot be used within expressions"},
    {M::SymbolAfterAs, "Symbol or string expected after AS keyword, instead found '%s'"},
    {M::SymbolAfterCorrelation, "Symbol or string expected after table correlation name, instead found '%s'"},
    {M::IntoNotMaster, "The INTO clause can only be used with the master query"},
    {M::IntoTableName, "Result table name expected in INTO clause, instead found '%s'"},
    {M::FromKeyword, "FROM keyword expected, instead found '%s'"},
    {M::TableAfterFrom, "Table name expected after FROM keyword, instead found '%s'"},
    {M::DuplicateCorrelation, "Duplicate table correlation name '%s' found in source tables"},
    {M::WhereEmpty, "WHERE clause is empty"},
    {M::ByAfterGroup, "BY keyword expected after GROUP keyword, instead found '%s'"},
    {M::GroupByItem, "Column name or column number expected in GROUP BY clause, instead found '%s'"},
    {M::HavingEmpty, "HAVING clause is empty"},
    {M::ByAfterOrder, "BY keyword expected after ORDER keyword, instead found '%s'"},
    {M::OrderByItem, "Column name or column number expected in ORDER BY clause, instead found '%s'"},
    {M::IntegerAfterTop, "Integer value expected after TOP keyword, instead found '%s'"},
    {M::LocksAfterWith, "LOCKS keyword expected after WITH keyword, instead found '%s'"},
    {M::InvalidLanguage, "Invalid language constant '%s' specified after LANGUAGE keyword"},
    {M::InvalidSort, "Invalid sort constant '%s' specified after SORT keyword"},
    {M::WithAfterEncrypted, "WITH keyword expected after ENCRYPTED keyword, instead found '%s'"},
    {M::RightParenAfterSelect, "Right parentheses expected after SELECT statement, instead found '%s'"},
    {M::OrderByInUnion, "You cannot use an ORDER BY clause within a UNIONed query"},

    {M::JoinAfterInner, "JOIN keyword expected after INNER keyword, instead found '%s'"},
    {M::JoinAfterLeft, "JOIN keyword expected after LEFT or OUTER keyword, instead found '%s'"},
    {M::JoinAfterRight, "JOIN keyword expected after RIGHT or OUTER keyword, instead found '%s'"},
    {M::TableAfterJoin, "Table name expected after JOIN keyword, instead found '%s'"},
    {M::OnInJoin, "ON keyword expected in JOIN clause, instead found '%s'"},
    {M::JoinEmpty, "JOIN clause is empty"},
    {M::FullJoin, "Full outer joins are currently not supported in SQL SELECT statements"},
    {M::MismatchedJoinParens, "Mismatched join parentheses"},

    {M::IntoKeyword, "INTO keyword expected, instead found '%s'"},
    {M::TableAfterIntoClause, "Table name expected after INTO clause, instead found '%s'"},
    {M::TableAfterIntoKeyword, "Table name expected after INTO keyword, instead found '%s'"},
    {M::TableColumnEmpty, "Table column name is empty"},
    {M::RightParenAfterColumns, "Right parentheses expected after list of table columns, instead found '%s'"},
    {M::LeftParenAfterValues, "Left parentheses expected after VALUES keyword, instead found '%s'"},
    {M::ValueEmpty, "Value expression is empty"},
    {M::RightParenAfterValues, "Right parentheses expected after list of values, instead found '%s'"},
    {M::ValuesOrSelect, "VALUES or SELECT  keyword expected, instead found '%s'"},
    {M::TableName, "Table name expected, instead found '%s'"},
    {M::SetKeyword, "SET keyword expected, instead found '%s'"},
    {M::AssignmentOperator, "Assignment (=) operator expected after column name, instead found '%s'"},
    {M::UpdateFirstSource,
     "The first source table specified in FROM clause must match the table being updated in the UPDATE statement"},
    {M::IntegerAfterInterval, "Integer value expected after INTERVAL keyword, instead found '%s'"},
    {M::CommitOptions, "INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '%s'"},

    {M::CreateTableName, "Table name expected after CREATE TABLE keywords, instead found '%s'"},
    {M::AlterTableName, "Table name expected after ALTER TABLE keywords, instead found '%s'"},
    {M::DropTableName, "Table name expected after DROP TABLE keywords, instead found '%s'"},
    {M::DropIndexTableName, "Table name expected after DROP INDEX keywords, instead found '%s'"},
    {M::CreateIndexTableName, "Table name expected after ON keyword, instead found '%s'"},
    {M::DefaultValue, "Default expression expected after DEFAULT keyword, instead found '%s'"},
    {M::MinValue, "Minimum expression expected after MIN or MINIMUM keyword, instead found '%s'"},
    {M::MaxValue, "Maximum expression expected after MAX or MAXIMUM keyword, instead found '%s'"},
    {M::NullAfterNot, "NULL keyword expected after NOT keyword, instead found '%s'"},
    {M::CharCase, "UPPER, LOWER, or NOCHANGE keyword expected after CHARCASE keyword, instead found '%s'"},
    {M::LeftParen, "Left parentheses expected, instead found '%s'"},
    {M::IndexColumnEmpty, "Index column name is empty"},
    {M::IndexCorrelation, "Invalid use of table correlation name '%s' specified in indexed columns"},
    {M::RightParen, "Right parentheses expected, instead found '%s'"},
    {M::Compress, "FULL, DUPBYTE, TRAILBYTE, or NONE keyword expected after COMPRESS keyword, instead found '%s'"},
    {M::PrimaryKeyword, "PRIMARY keyword expected, instead found '%s'"},
    {M::KeyAfterPrimary, "KEY keyword expected after PRIMARY keyword, instead found '%s'"},
    {M::IndexAfterText, "INDEX keyword expected after TEXT keyword, instead found '%s'"},
    {M::LeftParenAfterTextIndex, "Left parentheses expected after TEXTINDEX keyword, instead found '%s'"},
    {M::RightParenAfterTextIndex, "Right parentheses expected after TEXT INDEX clause, instead found '%s'"},
    {M::WordsAfterStop, "WORDS keyword expected after STOP keyword, instead found '%s'"},
    {M::StopWordsEmpty, "Stop words are empty"},
    {M::CharsAfterSpace, "CHARS keyword expected after SPACE keyword, instead found '%s'"},
    {M::CharsAfterInclude, "CHARS keyword expected after INCLUDE keyword, instead found '%s'"},
    {M::CharacterSetEmpty, "Character set is empty"},
    {M::BlockAfterBlob, "BLOCK keyword expected after BLOB keyword, instead found '%s'"},
    {M::SizeAfterBlock, "SIZE keyword expected after BLOCK keyword, instead found '%s'"},
    {M::IntegerAfterSize, "Integer value expected after SIZE keyword, instead found '%s'"},
    {M::MajorOrMinor, "MAJOR or MINOR keyword expected after USER keyword, instead found '%s'"},
    {M::VersionAfterMajor, "VERSION keyword expected after MAJOR keyword, instead found '%s'"},
    {M::VersionAfterMinor, "VERSION keyword expected after MINOR keyword, instead found '%s'"},
    {M::IntegerAfterVersion, "Integer value expected after VERSION keyword, instead found '%s'"},
    {M::AutoincAfterLast, "AUTOINC keyword expected after LAST keyword, instead found '%s'"},
    {M::NextAutoIncEmpty, "Next auto-increment number is empty"},
    {M::IntegerAfterAutoinc, "Integer constant expected after AUTOINC keyword, instead found '%s'"},
    {M::NotAfterIf, "NOT keyword expected after IF keyword, instead found '%s'"},
    {M::ExistsAfterNot, "EXISTS keyword expected after NOT keyword, instead found '%s'"},
    {M::LeftParenBeforeColumns, "Left parentheses expected before list of table columns, instead found '%s'"},
    {M::RightParenAfterCreateTable, "Right parentheses expected after CREATE TABLE statement, instead found '%s'"},
    {M::IntegerAfterAt, "Integer value expected after AT keyword, instead found '%s'"},
    {M::IndexKeyword, "INDEX keyword expected, instead found '%s'"},
    {M::IndexNameAfterIndex, "Index name expected after INDEX keyword, instead found '%s'"},
    {M::OnAfterIndexName, "ON keyword expected after index name, instead found '%s'"},
    {M::ExistsAfterIf, "EXISTS keyword expected after IF keyword, instead found '%s'"},
    {M::IndexNameExpressionEmpty, "Index name expression is empty"},

    // An integer clause whose number does not fit 32 bits; the place names the clause.
    {M::IntegerOutOfRange, "Integer value '%s' is out of range in %s"},
    {M::TooManyParameters, "More than 1024 parameters specified in %s"},
    // A later statement of a script would run with its parameters unbound.
    {M::ParametersInScript, "Parameters can only be used in the first statement of an SQL script"},
    {M::QueriesNestedTooDeeply, "Sub-select queries nested too deeply in %s"},
    {M::StringExpressionExpected, "String expression expected in %s"},

    {M::NoDatabase, "No database for the SQL statement"},
    // A BLOB parameter's slot names no value of the table handed with it.
    {M::BadBlobParameter, "Invalid value for BLOB parameter '%s'"},
};

// Catches what the order check cannot: an enumerator added just before Count_ without a row. The
// rows present would still be in order, because RowsInOrder walks only the rows that exist.
static_assert(std::size(kMessages) == static_cast<std::size_t>(M::Count_), "one row per message");

// Compares each row's id with its index. If the rows of CreateKeyword (1) and AlterKeyword (2)
// were swapped, index 1 would hold id 2 and the result would be false. A row repeated by mistake
// fails as well, since the second copy sits one index too high. It is constexpr so that the
// assertion below can run it during compilation.
constexpr bool RowsInOrder() {
  for (std::size_t i = 0; i < std::size(kMessages); ++i)
    if (static_cast<std::size_t>(kMessages[i].Id) != i) return false;
  return true;
}
// Together with the length check this proves that every id from 0 up to Count_ - 1 has its own row
// at its own index, which is what lets SqlMessagePattern index the table without searching.
static_assert(RowsInOrder(), "rows in the order of TSqlMessage");

}  // namespace

// The result is a view of a string literal, so callers may keep it for the life of the program.
std::string_view SqlMessagePattern(TSqlMessage id) {
  // The enum's underlying type is unsigned, so the index cannot be negative and one upper bound is
  // enough.
  auto i = static_cast<std::size_t>(id);
  // Count_ itself, or a number cast to the enum that lies beyond it, gives an empty view instead
  // of a read past the table.
  return i < std::size(kMessages) ? kMessages[i].Pattern : std::string_view();
}

// SqlMessage(IntegerOutOfRange, "3000000000", "TOP clause") gives "Integer value '3000000000' is
// out of range in TOP clause". The patterns are expanded by hand because a string_view need not
// end in a zero byte, as printf's "%s" requires. Only the pattern is scanned, so a token that
// itself contains "%s" is copied as it stands.
std::string SqlMessage(TSqlMessage id, std::string_view a, std::string_view b) {
  std::string_view pattern = SqlMessagePattern(id);
  std::string out;
  // Enough for any pattern with at most two marks, since each argument then goes in at most once.
  // The marks themselves are counted too, so the estimate runs slightly high.
  out.reserve(pattern.size() + a.size() + b.size());
  // Counts the marks met so far, which decides the argument for the next one.
  int used = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The length test must come before pattern[i + 1] is read. A percent sign at the very end, or
    // before another letter, falls to the other branch and is copied.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      // The first mark takes a and any later one takes b. EndOfStatement relies on this order: a
      // is the statement's name and b the token found. An argument left at its default simply
      // leaves its place empty.
      out += used++ == 0 ? a : b;
      // Steps from the percent sign to the "s"; the loop's own increment then moves past it.
      // Without this the "s" would show up after the argument.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  // Empty for an id outside the table, because there is no pattern to copy.
  return out;
}

}  // namespace kiri::sql
