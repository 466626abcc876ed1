// INSERT ... SELECT, UPDATE and DELETE: the rows they change, their own
// transaction (all or nothing unless COMMIT INTERVAL asks for commits on the
// way), the caller's transaction, and the stable snapshot of their source.

#include "SqlExecSupport.h"
#include "db/sql/SqlExec.h"

#include <array>
#include <cstring>

namespace kiri::sql::test {
namespace {

// Every test starts from four customers and four orders. AUTOINC numbers the orders 1 to 4;
// customer 1 has two of them, and customer 4 has none and a NULL city. Results are compared as
// text, so changing these rows changes the expected figures in most tests below.
class SqlExecChangeBase : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    Exec(
        "CREATE TABLE c (id INTEGER, name CHAR(20), city CHAR(10), PRIMARY KEY (id));\n"
        "CREATE TABLE o (ono AUTOINC, cust INTEGER, amount INTEGER, PRIMARY KEY (ono));\n"
        "INSERT INTO c VALUES (1, 'Ann', 'Kyoto');\nINSERT INTO c VALUES (2, 'Bob', 'Osaka');\n"
        "INSERT INTO c VALUES (3, 'Cy', 'Kyoto');\nINSERT INTO c VALUES (4, 'Dee', NULL);\n"
        "INSERT INTO o (cust, amount) VALUES (1, 100);\nINSERT INTO o (cust, amount) VALUES (1, 50);\n"
        "INSERT INTO o (cust, amount) VALUES (2, 70);\nINSERT INTO o (cust, amount) VALUES (3, 20);\n");
  }
  // A table n of `count` rows k = 1..count.
  void MakeNumbers(const std::string& name, int count) {
    // Both columns get the value k, so the sum of either is count * (count + 1) / 2, for instance
    // 500500 for 1000 rows. Later tests rely on that.
    Exec("CREATE TABLE " + name + " (k INTEGER, v INTEGER, PRIMARY KEY (k))");
    TDataCursor cursor(*db);
    cursor.SetTableName(name);
    cursor.Open();
    // The record size is known from the opened table, so the cursor is opened before the buffer is
    // made.
    std::vector<std::uint8_t> record(cursor.GetRecordSize());
    // One transaction around the whole loop, so the rows are committed together and not one by
    // one.
    db->StartTransaction(false);
    for (int k = 1; k <= count; ++k) {
      // The buffer is used again for every row, so it is set back to the defaults before the
      // fields are put in.
      cursor.InitRecordDefaults(record.data());
      std::uint8_t value[kFieldValueRoom] = {};
      filebytes::PutI32(value, k);
      cursor.PutField(1, record.data(), value);
      cursor.PutField(2, record.data(), value);
      cursor.AppendRecord(record.data());
    }
    db->Commit(true, false, false);
  }
  // Runs the statement on a handle of its own; its intermediate commits
  // (known on this PC only: a remote statement's plan lives on the server).
  std::int32_t CommitsOf(const std::string& sql, std::string& answer) {
    // The handle stands outside the try block because the counter is read from its plan
    // afterwards. A statement that failed halfway therefore still reports the commits it made
    // before the error.
    TQueryStatement st(db);
    try {
      st.Prepare(sql);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      answer = std::to_string(st.RowsAffected) + " rows";
    } catch (const EKiriEngineError& e) {
      answer = "error " + std::to_string(e.ErrorCode);
    }
    // -1 stands for a count that is not known, which ExpectCommits passes over on a remote
    // session. It is also the answer when preparing failed and no plan was made.
    if (Remote()) return -1;
    return st.MainQuery->Exec ? st.MainQuery->Exec->IntermediateCommits : -1;
  }
  void ExpectCommits(std::int32_t commits, std::int32_t expected) const {
    if (!Remote()) {
      EXPECT_EQ(commits, expected);
    }
  }
};
using SqlExecChange = OverSessions<SqlExecChangeBase>;
KIRI_OVER_SESSIONS(SqlExecChange);

TEST_P(SqlExecChange, UpdateAndDeleteChangeTheRowsTheirWhereSelects) {
  EXPECT_EQ(Run("UPDATE c SET city = 'Nara', name = name + '!' WHERE city = 'Kyoto'"), "2 rows");
  EXPECT_EQ(Run("SELECT name, city FROM c"), "name\tcity\nAnn!\tNara\nBob\tOsaka\nCy!\tNara\nDee\t\\N\n");
  // Dee's city was NULL before and is counted all the same: the number is that of the rows
  // selected, not of values that became different.
  EXPECT_EQ(Run("UPDATE c SET city = NULL"), "4 rows");
  // Orders 1 and 3, with 100 and 70, go; numbers 2 and 4 remain and are not numbered anew.
  EXPECT_EQ(Run("DELETE FROM o WHERE amount > 60"), "2 rows");
  EXPECT_EQ(Run("SELECT ono, amount FROM o"), "ono\tamount\n2\t50\n4\t20\n");
  EXPECT_EQ(Run("DELETE FROM o"), "2 rows");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM o"), "n\n0\n");
}

TEST_P(SqlExecChange, UpdateValuesMayUseTheTargetsColumnsAndAreTypeChecked) {
  EXPECT_EQ(Run("UPDATE o SET amount = amount * 2 + cust WHERE ono = 1"), "1 rows");
  // The old values are used on the right side: 100 * 2 + customer 1 = 201.
  EXPECT_EQ(Run("SELECT amount FROM o WHERE ono = 1"), "amount\n201\n");
  EXPECT_EQ(Run("UPDATE o SET amount = 'abc'"),
            "error 11949: Type mismatch between column 'amount' and constant ''abc'' in update values");
  // Only the beginning of the answer is compared: rfind with position 0 finds the text at the very
  // start or not at all.
  EXPECT_EQ(Run("UPDATE o SET * = 1").rfind("error 11949", 0), 0u);
  EXPECT_EQ(Run("UPDATE o SET nosuch = 1"),
            "error 11949: Invalid column name 'nosuch' or table correlation name '' specified in table columns");
}

TEST_P(SqlExecChange, AJoinedUpdateChangesEachTargetRecordOnceAndCountsItOnce) {
  EXPECT_EQ(Run("UPDATE c SET name = 'X' FROM c JOIN o ON o.cust = c.id"), "3 rows")
      << "Ann has two orders and is counted once";
  EXPECT_EQ(Run("SELECT name FROM c"), "name\nX\nX\nX\nDee\n");
  // The first table named is the one deleted from. The orders below 60 are those of 50 and 20,
  // which belong to customers 1 and 3, so 2 and 4 remain.
  EXPECT_EQ(Run("DELETE FROM c, o WHERE c.id = o.cust AND o.amount < 60"), "2 rows");
  EXPECT_EQ(Run("SELECT id FROM c"), "id\n2\n4\n");
}

TEST_P(SqlExecChange, StatementsReadAStableSnapshotOfTheirSource) {
  // The primary key itself changes, so each record moves ahead in the order being read. Without
  // the snapshot, 1 would become 11 and could be met again.
  EXPECT_EQ(Run("UPDATE c SET id = id + 10"), "4 rows") << "a record whose key moves on is not visited again";
  EXPECT_EQ(Run("SELECT id FROM c"), "id\n11\n12\n13\n14\n");
  Exec("CREATE TABLE d (n INTEGER)");
  Exec("INSERT INTO d VALUES (1);\nINSERT INTO d VALUES (2);");
  EXPECT_EQ(Run("INSERT INTO d SELECT n + 10 FROM d"), "2 rows");
  // The table now holds its first 2 rows and the 2 copies, and reading stops at those 4. If the
  // SELECT saw its own new rows, it would not come to an end.
  EXPECT_EQ(Run("INSERT INTO d SELECT * FROM d"), "4 rows");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM d"), "n\n8\n");
}

TEST_P(SqlExecChange, InsertSelectCopiesEveryRowOfTheSelect) {
  Exec("CREATE TABLE big (cust INTEGER, total INTEGER, PRIMARY KEY (cust))");
  EXPECT_EQ(Run("INSERT INTO big SELECT cust, SUM(amount) FROM o GROUP BY cust"), "3 rows");
  EXPECT_EQ(Run("SELECT * FROM big"), "cust\ttotal\n1\t150\n2\t70\n3\t20\n");
  // Values go to columns by their place in the written list, not by the table's order: amount goes
  // to total, and ono + 10 to cust. Orders 1 and 2 thus give 11 with 100 and 12 with 50.
  EXPECT_EQ(Run("INSERT INTO big (total, cust) SELECT amount, ono + 10 FROM o WHERE cust = 1"), "2 rows");
  EXPECT_EQ(Run("SELECT * FROM big WHERE cust > 10"), "cust\ttotal\n11\t100\n12\t50\n");
}

TEST_P(SqlExecChange, AFailedStatementLeavesNothingOfItselfApplied) {
  MakeNumbers("src", 1000);
  // The row with key 400 is the obstacle: 399 rows go in before the copy reaches it, and all of
  // them have to disappear again.
  Exec("CREATE TABLE dst (k INTEGER, v INTEGER, PRIMARY KEY (k));\nINSERT INTO dst VALUES (400, -1);");
  std::string answer;
  CommitsOf("INSERT INTO dst SELECT k, v FROM src", answer);
  EXPECT_EQ(answer, "error 9729") << "the key violation at row 400";
  EXPECT_EQ(Run("SELECT * FROM dst"), "k\tv\n400\t-1\n");
  EXPECT_EQ(Run("UPDATE src SET k = 1000 - k WHERE k > 100"), "error 9729: ") << "101 becomes 899, which exists";
  // The count and the sum of the keys are those of 1 to 1000, so no key was left moved.
  EXPECT_EQ(Run("SELECT COUNT(*) AS n, SUM(k) AS s FROM src"), "n\ts\n1000\t500500\n");
}

TEST_P(SqlExecChange, CommitIntervalCommitsOnTheWay) {
  MakeNumbers("src", 1000);
  // The clash comes at row 350. Commits after 100, 200 and 300 rows stay and rows 301 to 349 are
  // undone, so 300 copies and this one row make 301.
  Exec("CREATE TABLE dst (k INTEGER, v INTEGER, PRIMARY KEY (k));\nINSERT INTO dst VALUES (350, -1);");
  std::string answer;
  ExpectCommits(CommitsOf("INSERT INTO dst SELECT k, v FROM src COMMIT INTERVAL 100", answer), 3);
  EXPECT_EQ(answer, "error 9729");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM dst"), "n\n301\n") << "the three commits before the failure stay";
  // 1000 rows at 250 each give 4 commits, the one at the last row included.
  ExpectCommits(CommitsOf("UPDATE src SET v = v + 1 COMMIT INTERVAL 250", answer), 4);
  EXPECT_EQ(answer, "1000 rows");
  // Without COMMIT INTERVAL no commit is made on the way, however many rows are deleted.
  ExpectCommits(CommitsOf("DELETE FROM src WHERE k > 500", answer), 0);
  EXPECT_EQ(answer, "500 rows");
  // Keys 1 to 500 add up to 125250, and the UPDATE added 1 to each of the 500 rows: 125750.
  EXPECT_EQ(Run("SELECT COUNT(*) AS n, SUM(v) AS s FROM src"), "n\ts\n500\t125750\n");
}

TEST_P(SqlExecChange, InTheCallersTransactionNothingIsCommittedUntilTheCallerCommits) {
  Exec("START TRANSACTION");
  EXPECT_EQ(Run("UPDATE o SET amount = 0"), "4 rows");
  EXPECT_EQ(Run("DELETE FROM c WHERE id > 2"), "2 rows");
  // The DELETE before it is already visible inside the transaction: only customers 1 and 2 are
  // left to be copied.
  EXPECT_EQ(Run("INSERT INTO c SELECT id + 100, name, city FROM c"), "2 rows");
  EXPECT_TRUE(db->InTransactionFlag());
  Exec("ROLLBACK");
  // All three changes are gone: 100 + 50 + 70 + 20 = 240, and the four customers are back.
  EXPECT_EQ(Run("SELECT SUM(amount) AS s FROM o"), "s\n240\n");
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM c"), "n\n4\n");
}

TEST_P(SqlExecChange, CommitIntervalInTheCallersTransactionLeavesItStanding) {
  MakeNumbers("src", 300);
  Exec("START TRANSACTION");
  std::string answer;
  ExpectCommits(CommitsOf("UPDATE src SET v = v + 1 COMMIT INTERVAL 100", answer), 3);
  EXPECT_EQ(answer, "300 rows");
  EXPECT_TRUE(db->InTransactionFlag()) << "the caller's transaction stands after the interval commits";
  EXPECT_EQ(Run("DELETE FROM src WHERE k > 290"), "10 rows");
  EXPECT_EQ(Run("COMMIT"), "0 rows") << "the caller's COMMIT is accepted";
  EXPECT_FALSE(db->InTransactionFlag());
  // Keys 1 to 290 add up to 42195, and the UPDATE added 1 to each of those rows: 42485.
  EXPECT_EQ(Run("SELECT COUNT(*) AS n, SUM(v) AS s FROM src"), "n\ts\n290\t42485\n");
}

}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

// Parameters are bound as values: a value that looks like SQL stays a value.
TEST_P(SqlExecChange, ParametersAreBoundAsValues) {
  // Each descriptor gives the type of a parameter and where its slot begins in the buffer. A slot
  // is one byte that is 1 for a value and 0 for NULL, followed by the value. The integer has its
  // flag at 0 and its bytes from 1; the string has its flag at 8 and its text from 9.
  TFieldDesc descs[2];
  descs[0].SetType(eftInteger);
  descs[0].SetOffset(0);
  descs[1].SetType(eftString, estNone, 20);
  descs[1].SetOffset(8);
  std::uint8_t values[64] = {};
  values[0] = 1;
  filebytes::PutI32(values + 1, 9);
  values[8] = 1;
  const std::string text = "x'); DROP TABLE c";
  // The text has 17 bytes and fits the 20 of the column. The rest of the buffer is zero, so the
  // text ends there.
  std::memcpy(values + 9, text.data(), std::min<std::size_t>(text.size(), 20));
  {
    TQueryStatement st(db);
    st.Prepare("INSERT INTO c (id, name) VALUES (?, ?)");
    ASSERT_EQ(st.ParamCount, 2);
    TDataCursor* result = nullptr;
    st.Execute(result, 2, false, values, 1023, descs);
    EXPECT_EQ(st.RowsAffected, 1);
  }
  EXPECT_EQ(Run("SELECT id, name FROM c WHERE id = 9"), "id\tname\n9\tx'); DROP TABLE c\n");
  TQueryStatement st(db);
  st.Prepare("SELECT name FROM c WHERE id = ? ORDER BY name");
  TDataCursor* result = nullptr;
  // Only one parameter is handed over, so only the first descriptor and slot are used, still
  // holding 9.
  st.Execute(result, 1, false, values, 1023, descs);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ResultText(st, *result), "name\nx'); DROP TABLE c\n");
  // Only the flag changes; the 9 stays in the slot and must not be looked at. The prepared
  // statement runs again without being parsed anew.
  values[0] = 0;
  st.Execute(result, 1, false, values, 1023, descs);
  EXPECT_EQ(ResultText(st, *result), "name\n") << "a NULL parameter matches nothing";
}

// A BLOB parameter's slot holds its length and a handle into the table of values
// handed with the buffer; a handle or length that does not match is refused.
TEST_P(SqlExecChange, ABlobParameterNamesItsValueByHandle) {
  Run("CREATE TABLE m (id INTEGER, memo MEMO)");
  TFieldDesc descs[1];
  // The 8 bytes are the length and the handle, four each. With the flag in front a slot has 9
  // bytes, as the helper below builds it.
  descs[0].SetType(eftBlob, estMemo, 8);
  descs[0].SetOffset(0);
  const std::vector<std::string> values = {"first", "second memo"};
  const auto slot = [](std::uint32_t length, std::uint32_t handle) {
    std::array<std::uint8_t, 9> bytes{};
    bytes[0] = 1;
    std::memcpy(bytes.data() + 1, &length, 4);
    std::memcpy(bytes.data() + 5, &handle, 4);
    return bytes;
  };
  {
    TQueryStatement st(db);
    st.Prepare("INSERT INTO m (id, memo) VALUES (1, ?)");
    TDataCursor* result = nullptr;
    // Handles count from 0, so 1 means "second memo", which is 11 bytes long.
    auto bytes = slot(11, 1);
    // The handle is given a pointer to the values, so they must still exist when the statement
    // runs, and it has to be set before Execute.
    st.SetBlobParamValues(&values);
    st.Execute(result, 1, false, bytes.data(), 1023, descs);
    EXPECT_EQ(st.RowsAffected, 1);
  }
  EXPECT_EQ(Run("SELECT memo FROM m"), "memo\nsecond memo\n");
  struct Case {
    const char* what;
    std::uint32_t length, handle;
    bool table;
  } refused[] = {
      {"a handle beyond the table", 5, 2, true},
      {"a length other than the value's", 6, 0, true},
      {"no table of values", 5, 0, false},
  };
  for (const Case& c : refused) {
    // A new handle for each case, so the values given in one cannot still be there in the case
    // meant to have none.
    TQueryStatement st(db);
    st.Prepare("INSERT INTO m (id, memo) VALUES (2, ?)");
    TDataCursor* result = nullptr;
    auto bytes = slot(c.length, c.handle);
    if (c.table) st.SetBlobParamValues(&values);
    std::string error = "no error";
    try {
      st.Execute(result, 1, false, bytes.data(), 1023, descs);
    } catch (const EKiriEngineError& e) {
      error = std::to_string(e.ErrorCode) + ": " + e.ContextExtra;
    }
    EXPECT_EQ(error, "11949: Invalid value for BLOB parameter ''") << c.what;
  }
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM m"), "n\n1\n") << "nothing refused was stored";
}

// The progress callback sees the fill and can stop it; the rows so far are the result.
TEST_P(SqlExecChange, TheProgressCallbackCanStopAFill) {
  // The values of v are 1 to 200, so the condition v > 0 holds for every row and an unstopped fill
  // would return all 200.
  MakeNumbers("n", 200);
  struct TSeen {
    std::vector<int> Percents;
    // The callback asks to stop at the first report of 30 percent or more.
    int StopAt = 30;
  } seen;
  TQueryStatement st(db);
  st.SetProgressCallback(&seen, [](void* user, TQueryStatement*, std::int16_t percent, std::uint8_t& abort) {
    auto& s = *static_cast<TSeen*>(user);
    s.Percents.push_back(percent);
    if (percent >= s.StopAt) abort = 1;
  });
  st.Prepare("SELECT k FROM n WHERE v > 0");
  TDataCursor* result = nullptr;
  st.Execute(result, 0, true, nullptr, 1023, nullptr);
  ASSERT_FALSE(seen.Percents.empty());
  // The last report is 100 even though the fill was stopped, so 100 does not prove that every row
  // was read. Aborted below tells the difference.
  EXPECT_EQ(seen.Percents.back(), 100);
  // Stopping is not an error: part of the rows, more than none and fewer than 200, is the result.
  EXPECT_GT(st.RowsAffected, 0);
  EXPECT_LT(st.RowsAffected, 200);
  EXPECT_EQ(st.Aborted, 1) << "the execution reports that it was stopped";
}

}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

// Memo columns travel through every statement: written, changed, emptied,
// copied into result tables, sorted with their rows, merged and copied on.
TEST_P(SqlExecChange, MemoColumnsGoThroughEveryStatement) {
  // Long enough to show that a large memo is copied whole, beside the short texts and the NULL of
  // row 2.
  const std::string longText(3000, 'm');
  Exec("CREATE TABLE doc (id INTEGER, m MEMO, PRIMARY KEY (id));\nINSERT INTO doc VALUES (1, 'first');\n"
       "INSERT INTO doc (id) VALUES (2);\nINSERT INTO doc VALUES (3, '" + longText + "');");
  EXPECT_EQ(Run("UPDATE doc SET m = 'second' WHERE id = 2"), "1 rows");
  EXPECT_EQ(Run("UPDATE doc SET m = NULL WHERE id = 1"), "1 rows");
  // The memos follow their rows through the descending sort, and the one set to NULL comes back as
  // \N.
  EXPECT_EQ(Run("SELECT id, m FROM doc WHERE id < 3 ORDER BY id DESC"), "id\tm\n2\tsecond\n1\t\\N\n");
  EXPECT_EQ(Run("SELECT m FROM doc WHERE id = 3"), "m\n" + longText + "\n");
  EXPECT_EQ(Run("SELECT id, m FROM doc WHERE id = 2 UNION ALL SELECT id, m FROM doc WHERE id = 1"),
            "id\tm\n2\tsecond\n1\t\\N\n");
  // The copies get keys 11 to 13. Row 13 must have the long text of row 3, read while new rows go
  // into the same table.
  EXPECT_EQ(Run("INSERT INTO doc SELECT id + 10, m FROM doc"), "3 rows");
  EXPECT_EQ(Run("SELECT m FROM doc WHERE id = 13"), "m\n" + longText + "\n");
  EXPECT_EQ(Run("SELECT DISTINCT m FROM doc"), "error 11949: Invalid BLOB column 'm' specified in DISTINCT clause");
  EXPECT_EQ(Run("DELETE FROM doc WHERE id > 10"), "3 rows");
  // The results, the sort and the copies have left no private files behind once the statements are
  // done.
  EXPECT_EQ(PrivateFileCount(), 0u);
}

}  // namespace
}  // namespace kiri::sql::test
