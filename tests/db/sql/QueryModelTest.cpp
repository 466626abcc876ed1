// The query model on its own: defaults and Reset, the items' helpers that
// planning calls, source-table names, and the small pure functions.

#include <gtest/gtest.h>

#include <string>

#include "SqlTestSupport.h"
#include "db/support/ExpToken.h"
#include "db/support/FieldTypes.h"
#include "platform/text/Cp932.h"

namespace kiri::sql::test {
namespace {

// Shared by the new and the reset query. RequestLive is left out because Reset does not restore
// it, so the caller checks it separately.
void ExpectDefaults(const TDataQuery& q) {
  EXPECT_EQ(q.MaxRowCount, -1);
  EXPECT_EQ(q.TopCount, -1);
  EXPECT_EQ(q.LastAutoInc, -1);
  EXPECT_EQ(q.BlobBlockSize, 512);
  EXPECT_EQ(q.UserMajorVersion, 1);
  EXPECT_EQ(q.UserMinorVersion, 0);
  EXPECT_EQ(q.OrderIndex, 255);
  EXPECT_EQ(q.UnionAll, 1);
  EXPECT_EQ(q.SpaceChars, TCharSet{});
  EXPECT_EQ(q.IncludeChars, TCharSet{});
  EXPECT_EQ(q.Reserved[0], -1);
  EXPECT_EQ(q.Reserved[1], -1);
  EXPECT_EQ(q.StatementKind, skNone);
  EXPECT_EQ(q.StopWords.Count(), 0);
  EXPECT_TRUE(q.TargetTableName.empty());
  EXPECT_EQ(q.WhereExpression, nullptr);
}

TEST(QueryModel, ANewQueryHasTheDefaultsAndResetRestoresThem) {
  TQueryStatement st;
  TDataQuery q(&st);
  ExpectDefaults(q);
  // A query constructed directly starts at 0, unlike one made by CreateQuery, which starts at 1.
  EXPECT_EQ(q.RequestLive, 0);

  // Each value set from here on differs from its default, so a field that Reset forgot would fail
  // the second check.
  q.MaxRowCount = 5;
  q.TopCount = 3;
  q.LastAutoInc = 9;
  q.BlobBlockSize = 1024;
  q.UserMajorVersion = 4;
  q.OrderIndex = 2;
  q.UnionAll = 0;
  q.SpaceChars.Include(' ');
  q.IncludeChars.Include('a');
  q.StopWords.Add("the");
  q.TargetTableName = "t";
  q.StatementKind = skUpdate;
  q.RequestLive = 1;
  q.WhereExpression = AcquireExpToken();
  q.Reset();
  ExpectDefaults(q);
  EXPECT_EQ(q.RequestLive, 1) << "set by the part's creator; Reset keeps it";
}

TEST(QueryModel, PartsMadeForTheGrammarWantALiveResult) {
  TQueryStatement st;
  auto part = st.CreateQuery();
  EXPECT_EQ(static_cast<TDataQuery*>(part.get())->RequestLive, 1);
  // The part is moved into the statement, which owns it from then on. The returned plain pointer
  // is the same object as the last entry of Parts.
  kiri::TDataQuery* added = st.AddQuery(std::move(part));
  EXPECT_EQ(st.Parts.back().get(), added);
}

// A column name is copied to the alias only if the alias is empty and the name is not "*", so a
// star column has no alias of its own.
TEST(QueryModel, SetColumnNameDefaultsOnlyAnEmptyAlias) {
  TQueryStatement st;
  TDataQuery q(&st);
  TResultField star(&q);
  star.SetColumnName("*");
  EXPECT_EQ(star.ColumnName, "*");
  EXPECT_EQ(star.Alias, "");
  TResultField plain(&q);
  plain.SetColumnName("a");
  EXPECT_EQ(plain.Alias, "a");
  TResultField aliased(&q);
  aliased.Alias = "x";
  aliased.SetColumnName("b");
  EXPECT_EQ(aliased.ColumnName, "b");
  EXPECT_EQ(aliased.Alias, "x");
  // The flag is 1 although the alias "x" was kept, so it does not tell whether the alias was
  // copied from the column name.
  EXPECT_EQ(aliased.AliasDefaulted, 1);
}

TEST(QueryModel, BuildDefinitionTakesNameAndTypeFromTheColumnNode) {
  TQueryStatement st;
  st.Prepare("CREATE TABLE t (s CHAR(10), d DECIMAL(12, 3), b BYTES(6), \"quoted name\" INTEGER, m MEMO)");
  auto& fields = st.MainQuery->CreateFields;
  ASSERT_EQ(fields.size(), 5u);
  // Prepare only parses the columns; BuildDefinition then fills in name, number and type. The
  // caller supplies the number, counted from 1.
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->BuildDefinition(static_cast<std::uint16_t>(i + 1));
  EXPECT_EQ(fields[0]->Name, "s");
  EXPECT_EQ(fields[0]->FieldNumber, 1);
  EXPECT_EQ(fields[0]->FieldType, eftString);
  EXPECT_EQ(fields[0]->FieldSize, 10);
  // DECIMAL(12, 3) becomes a BCD field whose decimals are the second number, 3. MEMO below becomes
  // a blob told apart by its subtype.
  EXPECT_EQ(fields[1]->FieldType, eftBcd);
  EXPECT_EQ(fields[1]->FieldDecimals, 3);
  EXPECT_EQ(fields[2]->FieldType, eftBytes);
  EXPECT_EQ(fields[2]->FieldSize, 6);
  EXPECT_EQ(fields[3]->Name, "quoted name");
  EXPECT_EQ(fields[3]->FieldType, eftInteger);
  EXPECT_EQ(fields[4]->FieldType, eftBlob);
  EXPECT_EQ(fields[4]->FieldSubType, estMemo);

  // A field with no parsed column behind it is left as it was: the 9 handed in is not taken and
  // the number stays 0.
  TCreateField empty(st.MainQuery);
  empty.BuildDefinition(9);
  EXPECT_EQ(empty.FieldNumber, 0);
}

TEST(QueryModel, BuildDefinitionOfARenamingRedefine) {
  TQueryStatement st;
  // Three forms of REDEFINE: new name and type, type only, and new name only. Name holds the old
  // name in each of them, and NewName is empty when the column is not renamed.
  st.Prepare("ALTER TABLE t REDEFINE a b INTEGER, REDEFINE c SMALLINT, REDEFINE d e");
  auto& fields = st.MainQuery->CreateFields;
  ASSERT_EQ(fields.size(), 3u);
  for (auto& f : fields) f->BuildDefinition(1);
  EXPECT_EQ(fields[0]->Name, "a");
  EXPECT_EQ(fields[0]->NewName, "b");
  EXPECT_EQ(fields[0]->FieldType, eftInteger);
  EXPECT_EQ(fields[1]->Name, "c");
  EXPECT_EQ(fields[1]->NewName, "");
  EXPECT_EQ(fields[1]->FieldType, eftSmallint);
  // A rename without a type keeps the column's type (none written).
  EXPECT_EQ(fields[2]->Name, "d");
  EXPECT_EQ(fields[2]->NewName, "e");
  EXPECT_EQ(fields[2]->FieldType, 0);
}

TEST(QueryModel, BuildColumnListNamesColumnsAndQuotedStrings) {
  TQueryStatement st;
  st.Prepare("CREATE INDEX ix ON t (a, \"b c\", 'd')");
  TCreateIndex& index = *st.MainQuery->CreateIndexes.at(0);
  // A name left from before must not survive. The list is rebuilt rather than added to, so the
  // count is 3 and not 4.
  index.ColumnNames.Add("stale");
  index.BuildColumnList();
  ASSERT_EQ(index.ColumnNames.Count(), 3);
  EXPECT_EQ(index.ColumnNames.Strings(0), "a");
  EXPECT_EQ(index.ColumnNames.Strings(1), "b c");
  EXPECT_EQ(index.ColumnNames.Strings(2), "d");
  // The last column's text keeps its quotes as written, while the entry in ColumnNames has lost
  // them.
  EXPECT_EQ(index.LastColumnText, "'d'");
}

// One written name with the table and database it must give. The texts are CP932 bytes, as the
// model holds them.
struct TNameCase {
  bool InMemory;
  std::string Written;
  std::string Table;
  std::string Database;
};

// A written name splits into table and database; the second byte of a
// two-byte character (表 is 0x95 0x5C, ソ 0x83 0x5C) is never a backslash.
TEST(QueryModel, SetTableNameSplitsTheWrittenName) {
  // The text before the last slash or backslash is the database, and a doubled separator leaves
  // none at its end. The extension .DAT goes in either case, but .idx stays part of the name. For
  // an in-memory table the database is "Memory" even when a folder was written.
  const TNameCase cases[] = {
      {false, "orders", "orders", ""},
      {false, "orders.DAT", "orders", ""},
      {false, "orders.dat", "orders", ""},
      {false, "orders.idx", "orders.idx", ""},
      {false, "data\\orders.DAT", "orders", "data"},
      {false, "data/orders", "orders", "data"},
      {false, "c:\\karte\\dat\\\\orders", "orders", "c:\\karte\\dat"},
      {true, "temp", "temp", "Memory"},
      {true, "x\\temp.dat", "temp", "Memory"},
      {false, "表"_sj, "表"_sj, ""},
      {false, "ソフト\\表.DAT"_sj, "表"_sj, "ソフト"_sj},
  };
  TQueryStatement st;
  TDataQuery q(&st);
  for (const TNameCase& c : cases) {
    // The trace is converted because the written name is CP932 and a failure message would be
    // unreadable otherwise.
    SCOPED_TRACE(Cp932ToUtf8(c.Written));
    // A new source for every case, since a correlation name that is already set is not replaced by
    // the next table name.
    TSourceTable source(&q);
    source.InMemory = c.InMemory ? 1 : 0;
    source.SetTableName(c.Written);
    EXPECT_EQ(source.TableName, c.Table);
    EXPECT_EQ(source.DatabaseName, c.Database);
    EXPECT_EQ(source.CorrelationName, c.Table);
  }
}

TEST(QueryModel, AWrittenCorrelationNameStaysWhenTheTableIsNamed) {
  TQueryStatement st;
  TDataQuery q(&st);
  TSourceTable source(&q);
  // The order matters: the correlation name is set first, and naming the table afterwards fills it
  // only when it is empty.
  source.SetCorrelationName("x");
  source.SetTableName("orders");
  EXPECT_EQ(source.CorrelationName, "x");
}

TEST(QueryModel, TextsAreCutAt255BytesOnWholeCharacters) {
  // The character takes two bytes, so the name has 254 + 2 = 256. A cut at 255 would split it, so
  // the whole character goes and 254 bytes remain. The table name of 300 single bytes is cut at
  // exactly 255.
  std::string name = std::string(254, 'a') + "表"_sj;
  TPrepared r = PrepareText("SELECT x AS " + name + " FROM " + std::string(300, 't'));
  // A name that is too long is shortened without an error.
  ASSERT_EQ(r.Error, "");
  TQueryStatement st;
  st.Prepare("SELECT x AS " + name + " FROM " + std::string(300, 't'));
  EXPECT_EQ(st.MainQuery->ResultFields.at(0)->Alias, std::string(254, 'a'));
  EXPECT_EQ(st.MainQuery->SourceTables.at(0)->TableName, std::string(255, 't'));
}

TEST(QueryModel, KindNames) {
  // The position is the kind's number. The names cover 1 to 12; the numbers on either side, 0 and
  // 13, both give UNKNOWN.
  const char* names[] = {"UNKNOWN",      "SELECT",      "INSERT",     "UPDATE",       "DELETE",
                         "CREATE TABLE", "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX",
                         "START TRANSACTION", "ROLLBACK", "COMMIT",    "UNKNOWN"};
  for (int kind = 0; kind < 14; ++kind) EXPECT_EQ(TDataQuery::KindName(static_cast<std::uint8_t>(kind)), names[kind]);
}

// An empty name gives way to the other one and two equal names merge into one. Two different names
// cannot be merged, which the false result reports.
TEST(QueryModel, MergeTableName) {
  std::string r;
  EXPECT_TRUE(MergeTableName("a", "", r));
  EXPECT_EQ(r, "a");
  EXPECT_TRUE(MergeTableName("", "b", r));
  EXPECT_EQ(r, "b");
  EXPECT_TRUE(MergeTableName("a", "a", r));
  EXPECT_EQ(r, "a");
  EXPECT_TRUE(MergeTableName("", "", r));
  EXPECT_EQ(r, "");
  EXPECT_FALSE(MergeTableName("a", "A", r)) << "byte for byte";
}

// LASTAUTOINC and IDENT_CURRENT get function tables of the part; reading one
// before execution opens it is the engine's error for a table without a cursor.
TEST(QueryModel, FunctionTablesBelongToThePart) {
  TQueryStatement st;
  TDataQuery q(&st);
  // The part keeps the new table in FunctionTables and frees it; the caller gets a plain pointer
  // that must not outlive the part.
  kiri::TSourceTable* table = q.CreateSourceTable();
  ASSERT_EQ(q.FunctionTables.size(), 1u);
  EXPECT_EQ(q.FunctionTables[0].get(), table);
  try {
    table->GetLastAutoInc();
    // Reached only when nothing was thrown, which would otherwise pass unnoticed.
    ADD_FAILURE();
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE);
    EXPECT_EQ(e.ContextExtra, "Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
  }
}

TEST(QueryModel, ASubSelectReportsItsColumnCount) {
  TQueryStatement st;
  st.Prepare("SELECT a FROM t WHERE a IN (SELECT b, c FROM u)");
  ASSERT_EQ(st.Parts.size(), 2u);
  // Parts[0] is the main query and the sub-select follows it. Preparing accepts two columns after
  // IN; the count only reports them.
  EXPECT_EQ(st.Parts[1]->SubSelectColumnCount(), 2);
  EXPECT_EQ(st.Parts[1]->SubSelect, 1);
}

}  // namespace
}  // namespace kiri::sql::test
