// Table and index definitions, transactions and INSERT ... VALUES, run
// against real table files.

#include "SqlExecSupport.h"

namespace kiri::sql::test {
namespace {

using SqlExecDefine = OverSessions<SqlExecFixture>;
KIRI_OVER_SESSIONS(SqlExecDefine);

// Field descriptors and field numbers count from 1, while index descriptors and the columns inside
// an index count from 0. So GetIndexDesc(0).FieldNumber(0) being 1 means the primary key is on
// idno, and GetFieldDesc(2) is namae.
TEST_P(SqlExecDefine, TheApplicationsCreateTableMakesTheTableWithItsKeyAndVersion) {
  EXPECT_EQ(Run("CREATE TABLE kanja (idno INTEGER, namae CHAR(40), hizuke DATE, memo MEMO, chk BOOLEAN, "
                "PRIMARY KEY (\"idno\") COMPRESS NONE USER MAJOR VERSION 1)"),
            "0 rows");
  TDataCursor c(*db);
  c.SetTableName("kanja");
  c.Open();
  EXPECT_EQ(c.GetFieldCount(), 5);
  EXPECT_EQ(c.GetUserMajorVersion(), 1);
  TIndexDesc primary = c.GetIndexDesc(0);
  EXPECT_EQ(primary.FieldCount(), 1);
  EXPECT_EQ(primary.FieldNumber(0), 1);
  EXPECT_EQ(primary.Compression(), icNone);
  EXPECT_TRUE(primary.Unique());
  EXPECT_EQ(c.GetFieldDesc(2).Type(), eftString);
  EXPECT_EQ(c.GetFieldDesc(2).TypeDesc().Size, 40);
  EXPECT_EQ(c.GetFieldDesc(4).SubType(), estMemo);
}

// The second CREATE names an extra column b, so the SELECT tells the two definitions apart: a
// header of only "a" means the first one stood.
TEST_P(SqlExecDefine, CreateAndDropTableWithAndWithoutTheExistenceClauses) {
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER)"), "0 rows");
  EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS t (a INTEGER, b INTEGER)"), "0 rows");
  // rfind with position 0 can match only at the start of the text, so this checks the error code
  // and leaves the wording of the message free.
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER)").rfind("error 13060", 0), 0u);
  EXPECT_EQ(Run("SELECT * FROM t"), "a\n") << "IF NOT EXISTS left the first table as it was";
  EXPECT_EQ(Run("DROP TABLE t"), "0 rows");
  EXPECT_EQ(Run("DROP TABLE IF EXISTS t"), "0 rows");
  EXPECT_EQ(Run("DROP TABLE t").rfind("error", 0), 0u);
  EXPECT_FALSE(db->TableExists("t", false));
}

TEST_P(SqlExecDefine, KeyColumnsMustBeColumnsOfTheTable) {
  // A primary key declared inside CREATE TABLE has no name, which is why the message quotes an
  // empty index name. CREATE INDEX below reports its own name.
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, PRIMARY KEY (b))"),
            "error 11949: Invalid field name 'b' specified for index ''");
  Exec("CREATE TABLE t (a INTEGER, b CHAR(10))");
  EXPECT_EQ(Run("CREATE INDEX byc ON t (c)"), "error 11949: Invalid field name 'c' specified for index 'byc'");
}

TEST_P(SqlExecDefine, CreateAndDropIndexes) {
  // The values of b differ even without regard to case, so the unique NOCASE index can be built
  // over the rows already there.
  Exec("CREATE TABLE t (a INTEGER, b CHAR(10), PRIMARY KEY (a));"
       "INSERT INTO t VALUES (2, 'x');\nINSERT INTO t VALUES (1, 'y');");
  EXPECT_EQ(Run("CREATE UNIQUE NOCASE INDEX byb ON t (b)"), "0 rows");
  // Reuses the name byb for another column. The statement succeeds without doing anything, and the
  // field number checked below is still 2 (b), not 1 (a).
  EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS byb ON t (a)"), "0 rows");
  {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.Open();
    ASSERT_TRUE(c.IndexExists("byb"));
    // Index 0 is the primary key, so the index created second is found at 1.
    EXPECT_TRUE(c.GetIndexDesc(1).Unique());
    EXPECT_TRUE(c.GetIndexDesc(1).CaseInsensitive());
    EXPECT_EQ(c.GetIndexDesc(1).FieldNumber(0), 2) << "IF NOT EXISTS kept the first definition";
  }
  // The key 3 is new, so only byb can refuse this row: 'X' collides with the stored 'x' because
  // the index ignores case.
  EXPECT_EQ(Run("INSERT INTO t VALUES (3, 'X')").rfind("error 9729", 0), 0u) << "the new unique index holds";
  EXPECT_EQ(Run("DROP INDEX t.byb"), "0 rows");
  EXPECT_EQ(Run("DROP INDEX IF EXISTS t.byb"), "0 rows");
  // The primary key is dropped under the index name PRIMARY, and IF EXISTS accepts that it is
  // already gone.
  EXPECT_EQ(Run("DROP INDEX t.PRIMARY"), "0 rows");
  EXPECT_EQ(Run("DROP INDEX IF EXISTS t.PRIMARY"), "0 rows");
  TDataCursor c(*db);
  c.SetTableName("t");
  c.Open();
  EXPECT_TRUE(c.HasNoPrimaryKey());
  // Two rows are the ones inserted at the start: the refused insert stored nothing, and dropping
  // both indexes lost no data.
  EXPECT_EQ(c.GetRecordCount(), 2);
}

TEST_P(SqlExecDefine, TransactionStatementsActOnTheStatementsDatabase) {
  Exec("CREATE TABLE t (a INTEGER)");
  // The messages quote the database name, so it is read from the open database instead of being
  // written into the expected texts.
  const std::string name = db->GetDatabaseName();
  EXPECT_EQ(Run("COMMIT"), "error 11949: Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(Run("ROLLBACK WORK"), "error 11949: Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(Run("START TRANSACTION"), "0 rows");
  EXPECT_EQ(Run("START TRANSACTION"), "error 11949: Transaction already in progress for database '" + name + "'");
  EXPECT_EQ(Run("INSERT INTO t VALUES (1)"), "1 rows");
  EXPECT_EQ(Run("COMMIT FLUSH"), "0 rows");
  // COMMIT FLUSH must really have ended the transaction, otherwise this second COMMIT would
  // succeed.
  EXPECT_EQ(Run("COMMIT"), "error 11949: Transaction not in progress for database '" + name + "'");
  EXPECT_EQ(Run("START TRANSACTION"), "0 rows");
  EXPECT_EQ(Run("INSERT INTO t VALUES (2)"), "1 rows");
  EXPECT_EQ(Run("ROLLBACK"), "0 rows");
  EXPECT_EQ(Run("SELECT a FROM t"), "a\n1\n");
}

// The count a script reports is the sum over its statements, less what a transaction begun in the
// same script rolls back: three inserts give 3 rows on their own, but 0 between START TRANSACTION
// and ROLLBACK.
TEST_P(SqlExecDefine, AScriptCountsItsRowsAndARolledBackTransactionCountsNone) {
  Exec("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(Run("START TRANSACTION; INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\n"
                "INSERT INTO t VALUES (3);\nROLLBACK"),
            "0 rows");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), "n\n0\n");
  EXPECT_EQ(Run("INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\nINSERT INTO t VALUES (3)"), "3 rows");
}

// Each statement of a script is the handle's statement while it runs: the
// last one's kind and result are the handle's afterwards, and the database
// knows the transaction the script left open (a remote session mirrors the
// server's without a request of its own).
TEST_P(SqlExecDefine, AScriptLeavesItsLastStatementsResultAndTransactionWithTheHandle) {
  Exec("CREATE TABLE t (a INTEGER)");
  {
    TQueryStatement st(db);
    st.Prepare("INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\nSELECT a FROM t ORDER BY a DESC");
    // After Prepare the handle describes the first statement of the script. Execute then moves it
    // on to the last one.
    EXPECT_EQ(st.StatementKind, skInsert);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(st.StatementKind, skSelect);
    EXPECT_EQ(st.InScript, 1);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ResultText(st, *result), "a\n2\n1\n");
    // Running the handle again repeats only the SELECT. Had the two inserts run again as well, the
    // result would hold four rows.
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    ASSERT_NE(result, nullptr) << "run again, the handle runs the statement it holds now";
    EXPECT_EQ(ResultText(st, *result), "a\n2\n1\n");
  }
  // Row 3 is written before the transaction starts and row 4 inside it. Both count, since nothing
  // has been rolled back when the script ends.
  EXPECT_EQ(Run("INSERT INTO t VALUES (3);\nSTART TRANSACTION;\nINSERT INTO t VALUES (4)"), "2 rows");
  EXPECT_TRUE(db->InTransactionFlag()) << "the script left its transaction open";
  // This insert joins the transaction left open by the previous script. ROLLBACK undoes rows 4 and
  // 5, yet the answer is still 1 row, because the transaction was not started by this script.
  EXPECT_EQ(Run("INSERT INTO t VALUES (5);\nROLLBACK"), "1 rows");
  EXPECT_FALSE(db->InTransactionFlag());
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), "n\n3\n") << "4 and 5 were rolled back";
  // A START TRANSACTION of a script on a database already in one is refused
  // and leaves the transaction as it stood.
  db->StartTransaction(false);
  const std::string name = db->GetDatabaseName();
  // The insert of 6 runs inside the transaction opened through db, before the second statement
  // fails. The Rollback below removes it, so the final count is still 3.
  EXPECT_EQ(Run("INSERT INTO t VALUES (6);\nSTART TRANSACTION"),
            "error 11949: Transaction already in progress for database '" + name + "'");
  EXPECT_TRUE(db->InTransactionFlag());
  db->Rollback(false);
  EXPECT_FALSE(db->InTransactionFlag());
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), "n\n3\n");
}

// The first insert gives a value for every column in table order, and 'abcdefg' is cut to the five
// characters of x. The second names x before n, computes 2 * 3 and leaves the other columns NULL,
// which the result text shows as \N. A line break inside the memo is shown as a backslash and n,
// so each row stays on one line.
TEST_P(SqlExecDefine, InsertValuesFillsTheColumnsAndConvertsTheValues) {
  Exec("CREATE TABLE t (n INTEGER, s SMALLINT, d DATE, x CHAR(5), f FLOAT, b BOOLEAN, m MEMO)");
  EXPECT_EQ(Run("INSERT INTO t VALUES (1, 2, '2003-01-31', 'abcdefg', 1.5, TRUE, 'line1\nline2')"), "1 rows");
  EXPECT_EQ(Run("INSERT INTO t (x, n) VALUES ('z', 2 * 3)"), "1 rows");
  EXPECT_EQ(Run("SELECT * FROM t"),
            "n\ts\td\tx\tf\tb\tm\n"
            "1\t2\t2003-01-31\tabcde\t1.5\tTRUE\tline1\\nline2\n"
            "6\t\\N\t\\N\tz\t\\N\t\\N\t\\N\n");
}

// Each refused statement must also leave the table empty, which the count after the loop confirms.
TEST_P(SqlExecDefine, InsertValuesRefusesWhatDoesNotFit) {
  Exec("CREATE TABLE t (n INTEGER, d DATE)");
  struct TCase {
    const char* Sql;
    const char* Answer;
  } cases[] = {
      {"INSERT INTO t VALUES (1)", "error 11949: The number of values must match the number of table columns"},
      {"INSERT INTO t VALUES (1, '2003-01-01', 3)",
       "error 11949: The number of values must match the number of table columns"},
      {"INSERT INTO t (d) VALUES ('2003-01-32')",
       "error 11949: Date, time, or timestamp expression expected, instead found '2003-01-32' in update values"},
      {"INSERT INTO t (n) VALUES (TRUE)",
       "error 11949: Type mismatch between column 'n' and constant 'TRUE' in update values"},
      {"INSERT INTO t (q) VALUES (1)",
       "error 11949: Invalid column name 'q' or table correlation name '' specified in table columns"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.Sql), c.Answer) << c.Sql;
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), "n\n0\n");
}

}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

class SqlExecAlterBase : public SqlExecFixture {
 protected:
  // The base SetUp has to come first, since Exec needs the database it opens. The inserts leave
  // out id, so the two rows get 1 and 2 from the auto-increment. The description and version are
  // there for the tests to find unchanged after an ALTER.
  void SetUp() override {
    SqlExecFixture::SetUp();
    Exec("CREATE TABLE t (id AUTOINC, a INTEGER, b CHAR(10), c INTEGER, d INTEGER, PRIMARY KEY (id) "
         "DESCRIPTION 'kept' USER MAJOR VERSION 2);\n"
         "INSERT INTO t (a, b, c, d) VALUES (1, 'x', 3, 30);\nINSERT INTO t (a, b, c, d) VALUES (2, 'y', 4, 40);");
  }
};

using SqlExecAlter = OverSessions<SqlExecAlterBase>;
KIRI_OVER_SESSIONS(SqlExecAlter);

TEST_P(SqlExecAlter, ColumnsAreAddedRedefinedAndDroppedKeepingTheirData) {
  EXPECT_EQ(Run("ALTER TABLE t DROP b, ADD e INTEGER"), "0 rows");
  {
    TDataCursor c(*db);
    c.SetTableName("t");
    c.Open();
    // With b gone the fields are id, a, c, d and e, so the added column is number 5.
    EXPECT_EQ(c.GetFieldDesc(5).Name(), "e");
    EXPECT_EQ(c.GetUserMajorVersion(), 2) << "header values not written stay";
    EXPECT_EQ(c.GetDescription(), "kept");
  }
  EXPECT_EQ(Run("SELECT * FROM t"), "id\ta\tc\td\te\n1\t1\t3\t30\t\\N\n2\t2\t4\t40\t\\N\n");
  // A position beyond the last column is accepted and moves c to the end, as the SELECT after the
  // next ALTER shows.
  EXPECT_EQ(Run("ALTER TABLE t REDEFINE c AT 99"), "0 rows");
  // One statement renames and retypes a, and puts g in front of id. The values follow their
  // columns: 3 and 4 now stand last, under c.
  EXPECT_EQ(Run("ALTER TABLE t REDEFINE a aa SMALLINT, ADD g CHAR(5) AT 1"), "0 rows");
  EXPECT_EQ(Run("SELECT * FROM t"), "g\tid\taa\td\te\tc\n\\N\t1\t1\t30\t\\N\t3\n\\N\t2\t2\t40\t\\N\t4\n");
  EXPECT_EQ(Run("ALTER TABLE t REDEFINE nosuch INTEGER"), "error 11949: Column nosuch not found");
  EXPECT_EQ(Run("ALTER TABLE t DROP nosuch"), "error 11949: Column nosuch not found");
}

TEST_P(SqlExecAlter, PrimaryKeysAndLastAutoInc) {
  EXPECT_EQ(Run("ALTER TABLE t ADD PRIMARY KEY (a)"),
            "error 11949: Cannot REDEFINE the primary key using the ADD keyword");
  // Dropping and adding the key in one statement is the accepted way to replace it.
  EXPECT_EQ(Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (a)"), "0 rows");
  EXPECT_EQ(Run("INSERT INTO t (a) VALUES (1)").rfind("error 9729", 0), 0u) << "a is the key now";
  // Two rows were stored, so the last value is 2. The insert refused just above did not use up a
  // number.
  EXPECT_EQ(Run("ALTER TABLE t LAST AUTOINC 1"),
            "error 11949: LAST AUTOINC 1 is below the table's last auto-increment value 2");
  // LAST AUTOINC sets the last value used, not the next one, so the following insert gets 101.
  EXPECT_EQ(Run("ALTER TABLE t LAST AUTOINC 100"), "0 rows");
  EXPECT_EQ(Run("INSERT INTO t (a) VALUES (3)"), "1 rows");
  EXPECT_EQ(Run("SELECT id FROM t WHERE a = 3"), "id\n101\n");
}

TEST_P(SqlExecAlter, AChangeThatWouldLoseDataLeavesTheTableAsItWas) {
  // The key is still id, so a second row with a = 1 is allowed. It makes a unusable as a primary
  // key, since one of the two rows would have to go.
  Exec("INSERT INTO t (a) VALUES (1)");
  EXPECT_EQ(Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (a)"),
            "error 11949: ALTER TABLE would lose data of table t; nothing was changed");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM t"), "n\n3\n");
  // A third row with a = 1 would be refused if the failed ALTER had left a key on a.
  EXPECT_EQ(Run("INSERT INTO t (a) VALUES (1)"), "1 rows") << "the old key is still the key";
}

TEST_P(SqlExecAlter, EncryptingTheTableKeepsEverythingElse) {
  EXPECT_EQ(Run("ALTER TABLE t ENCRYPTED WITH 'secret'"), "0 rows");
  EXPECT_EQ(Run("SELECT a FROM t").rfind("error", 0), 0u) << "the password is needed now";
  // The password belongs to the session, so both the SELECT and the cursor below can open the
  // table without naming it.
  session->AddPassword("secret");
  EXPECT_EQ(Run("SELECT * FROM t"), "id\ta\tb\tc\td\n1\t1\tx\t3\t30\n2\t2\ty\t4\t40\n");
  TDataCursor c(*db);
  c.SetTableName("t");
  c.Open();
  EXPECT_TRUE(c.IsEncrypted());
  EXPECT_EQ(c.GetUserMajorVersion(), 2);
  EXPECT_EQ(c.GetIndexDesc(0).FieldNumber(0), 1);
}

}  // namespace
}  // namespace kiri::sql::test
