// SELECT over small fixtures, one query per behaviour, compared with the
// expected rows as text: result columns and their names, WHERE, the canned
// result table, aggregates, grouping, DISTINCT, ORDER BY, TOP, UNION, IN
// sub-selects, INTO MEMORY and INTO a table.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "SqlExecSupport.h"
#include "db/sql/SqlExec.h"

namespace kiri::sql::test {
namespace {

// Clients c, orders o (AUTOINC key), reps r (no primary key).
class SqlExecSelectBase : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    Exec(
        "CREATE TABLE c (id INTEGER, name CHAR(20), city CHAR(10), PRIMARY KEY (id));\n"
        "CREATE TABLE o (ono AUTOINC, cust INTEGER, amount INTEGER, yr INTEGER, PRIMARY KEY (ono));\n"
        "CREATE TABLE r (cust INTEGER, rep CHAR(10));\n"
        "INSERT INTO c VALUES (1, 'Ann', 'Kyoto');\nINSERT INTO c VALUES (2, 'Bob', 'Osaka');\n"
        "INSERT INTO c VALUES (3, 'Cy', 'Kyoto');\nINSERT INTO c VALUES (4, 'Dee', NULL);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (1, 100, 1999);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (1, 50, 2001);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (2, 70, 2002);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (3, NULL, 2002);\n"
        "INSERT INTO r VALUES (1, 'Rex');\nINSERT INTO r VALUES (2, 'Sue');\n");
  }
};
using SqlExecSelect = OverSessions<SqlExecSelectBase>;
KIRI_OVER_SESSIONS(SqlExecSelect);

struct TCase {
  const char* Sql;
  const char* Rows;
};

void RunCases(SqlExecFixture& f, std::initializer_list<TCase> cases) {
  for (const TCase& c : cases) EXPECT_EQ(f.Run(c.Sql), c.Rows) << c.Sql;
}

TEST_P(SqlExecSelect, ResultColumnsAreNamedAsTheyAreWrittenOrGenerated) {
  RunCases(*this, {
      {"SELECT COUNT(*) FROM c", "Count Of *\n4\n"},
      {"SELECT COUNT(amount) FROM o", "Count Of amount\n3\n"},
      {"SELECT SUM(amount * 2) FROM o", "Sum Of Expr\n440\n"},
      {"SELECT AVG(amount) AS Mean FROM o", "Mean\n73.33333333333333\n"},
      {"SELECT name, name FROM c WHERE id = 1", "name_1\tname\nAnn\tAnn\n"},
      {"SELECT *, name FROM c WHERE id = 2", "id\tname_1\tcity\tname\n2\tBob\tOsaka\tBob\n"},
      {"SELECT id + 1, id * 2 FROM c WHERE id = 3", "Expression\tExpression_1\n4\t6\n"},
      {"SELECT '' AS e FROM c WHERE id = 3", "e\n\\N\n"},
      {"SELECT CAST(NULL AS INTEGER) AS n FROM c WHERE id = 3", "n\n\\N\n"},
      {"SELECT COUNT(*), 1 + 1 FROM c", "Count Of *\tExpression\n4\t2\n"},
      {"SELECT c.* FROM c WHERE id = 4", "id\tname\tcity\n4\tDee\t\\N\n"},
  });
}

TEST_P(SqlExecSelect, WhereConditionsAreTestedOnEveryRow) {
  RunCases(*this, {
      {"SELECT id FROM c WHERE city = 'Kyoto' AND id > 1", "id\n3\n"},
      {"SELECT id FROM c WHERE city = 'Osaka' OR name LIKE 'D%'", "id\n2\n4\n"},
      {"SELECT id FROM c WHERE city IS NULL", "id\n4\n"},
      // A comparison with NULL is false, so its NOT holds.
      {"SELECT id FROM c WHERE NOT (city = 'Kyoto')", "id\n2\n4\n"},
      {"SELECT id FROM c WHERE id IN (2, 4, 9)", "id\n2\n4\n"},
      {"SELECT id FROM c WHERE id BETWEEN 2 AND 3", "id\n2\n3\n"},
      {"SELECT id FROM c WHERE UPPER(name) = 'CY'", "id\n3\n"},
      {"SELECT ono FROM o WHERE amount > 60", "ono\n1\n3\n"},
  });
}

TEST_P(SqlExecSelect, AggregatesOverNoRowsGiveCountZeroAndNullsForTheOthers) {
  RunCases(*this, {
      {"SELECT SUM(amount), COUNT(*), AVG(amount), MIN(amount), MAX(yr) FROM o WHERE yr > 3000",
       "Sum Of amount\tCount Of *\tAverage Of amount\tMin Of amount\tMax Of yr\n\\N\t0\t\\N\t\\N\t\\N\n"},
      {"SELECT COUNT(amount), 7 FROM o WHERE yr > 3000", "Count Of amount\tExpression\n0\t7\n"},
      {"SELECT SUM(amount), AVG(amount) FROM o WHERE cust = 3", "Sum Of amount\tAverage Of amount\n\\N\t0\n"},
      {"SELECT MIN(amount), MAX(amount), SUM(yr) FROM o", "Min Of amount\tMax Of amount\tSum Of yr\n50\t100\t8004\n"},
  });
}

TEST_P(SqlExecSelect, GroupingHavingAndRunningSums) {
  RunCases(*this, {
      {"SELECT city, COUNT(*) AS n FROM c GROUP BY city", "city\tn\n\\N\t1\nKyoto\t2\nOsaka\t1\n"},
      {"SELECT cust, SUM(amount), RUNSUM(amount) FROM o GROUP BY cust",
       "cust\tSum Of amount\tRunning Sum Of amount\n1\t150\t150\n2\t70\t220\n3\t\\N\t220\n"},
      {"SELECT cust, SUM(amount) AS s FROM o GROUP BY cust HAVING SUM(amount) > 60", "cust\ts\n1\t150\n2\t70\n"},
      {"SELECT cust, COUNT(*) AS n FROM o GROUP BY cust HAVING n > 1", "cust\tn\n1\t2\n"},
      {"SELECT DISTINCT city, COUNT(*) AS n FROM c GROUP BY city ORDER BY n DESC, city",
       "city\tn\nKyoto\t2\n\\N\t1\nOsaka\t1\n"},
      {"SELECT cust FROM o GROUP BY amount",
       "error 11949: Invalid column name 'amount' or table correlation name '' specified in GROUP BY clause"},
      {"SELECT TOP 1 cust, COUNT(*) AS n FROM o GROUP BY cust", "cust\tn\n1\t2\n"},
  });
}

TEST_P(SqlExecSelect, DistinctOrderByAndTop) {
  RunCases(*this, {
      {"SELECT DISTINCT city FROM c", "city\n\\N\nKyoto\nOsaka\n"},
      {"SELECT name, city FROM c ORDER BY city DESC, name", "name\tcity\nBob\tOsaka\nAnn\tKyoto\nCy\tKyoto\nDee\t\\N\n"},
      {"SELECT name AS n FROM c ORDER BY n DESC", "n\nDee\nCy\nBob\nAnn\n"},
      {"SELECT cust, SUM(amount) AS s FROM o GROUP BY cust ORDER BY s DESC", "cust\ts\n1\t150\n2\t70\n3\t\\N\n"},
      {"SELECT TOP 2 name FROM c", "name\nAnn\nBob\n"},
      {"SELECT TOP 2 name FROM c ORDER BY name DESC", "name\nDee\nCy\n"},
      {"SELECT TOP 2 DISTINCT city FROM c ORDER BY city DESC", "city\nOsaka\nKyoto\n"},
  });
}

TEST_P(SqlExecSelect, UnionRemovesDuplicatesAndUnionAllKeepsThem) {
  RunCases(*this, {
      {"SELECT city FROM c WHERE id < 3 UNION SELECT city FROM c WHERE id > 1", "city\n\\N\nKyoto\nOsaka\n"},
      {"SELECT city FROM c WHERE id < 3 UNION ALL SELECT city FROM c WHERE id = 3",
       "city\nKyoto\nOsaka\nKyoto\n"},
      {"SELECT name FROM c WHERE id = 1 UNION ALL SELECT rep FROM r ORDER BY 1 DESC", "name\nSue\nRex\nAnn\n"},
      {"SELECT id FROM c WHERE id = 1 UNION SELECT cust FROM r UNION SELECT ono FROM o WHERE ono = 4",
       "id\n1\n2\n4\n"},
  });
  EXPECT_EQ(lastRows, 4) << "the statement reports the rows of its three parts";
}

TEST_P(SqlExecSelect, InSubSelectsTestEachValueAgainstTheSubSelectsRows) {
  RunCases(*this, {
      {"SELECT name FROM c WHERE id IN (SELECT cust FROM o WHERE amount > 60)", "name\nAnn\nBob\n"},
      {"SELECT name FROM c WHERE id NOT IN (SELECT cust FROM o)", "name\nDee\n"},
      {"SELECT name FROM c WHERE city = 'Kyoto' AND id IN (SELECT cust FROM r)", "name\nAnn\n"},
  });
}

TEST_P(SqlExecSelect, IntoMemoryReplacesItsResultAndIntoATableRefusesAnExistingOne) {
  EXPECT_EQ(Run("SELECT id, name INTO MEMORY tmp FROM c WHERE city = 'Kyoto'"), "id\tname\n1\tAnn\n3\tCy\n");
  EXPECT_EQ(Run("SELECT id, name INTO MEMORY tmp FROM c WHERE id = 2"), "id\tname\n2\tBob\n");
  EXPECT_EQ(Run("SELECT t.name, o.amount FROM MEMORY tmp t JOIN o ON o.cust = t.id"), "name\tamount\nBob\t70\n");
  EXPECT_EQ(Run("SELECT * INTO copy FROM c WHERE id > 2"), "id\tname\tcity\n3\tCy\tKyoto\n4\tDee\t\\N\n");
  EXPECT_TRUE(db->TableExists("copy", false));
  EXPECT_EQ(Run("SELECT * INTO copy FROM c"), "error 13060: ");
  EXPECT_EQ(Run("SELECT name FROM copy"), "name\nCy\nDee\n");
}

TEST_P(SqlExecSelect, RefusedSelects) {
  RunCases(*this, {
      {"SELECT name, COUNT(*) FROM c",
       "error 11949: Invalid use of aggregate function(s), the necessary GROUP BY clause is missing"},
      {"SELECT name FROM c HAVING name = 'x'",
       "error 11949: A GROUP BY clause must exist in order to use the HAVING clause"},
      {"SELECT cust FROM o GROUP BY cust HAVING SUM(amount) > 10",
       "error 11949: Expression in HAVING clause not found in source columns"},
      {"SELECT name FROM c ORDER BY 2", "error 11949: Invalid column number '2' specified in ORDER BY clause"},
      {"SELECT name FROM c ORDER BY zz",
       "error 11949: Invalid column name 'zz' or table correlation name '' specified in ORDER BY clause"},
      {"SELECT NULL FROM c",
       "error 11949: Column expression cannot be a NULL constant, use the CAST() function to specify a data type"},
      {"SELECT name FROM c WHERE id + 1", "error 11949: WHERE or JOIN clause must be a boolean expression"},
      {"SELECT name FROM c UNION SELECT id, name FROM c",
       "error 11949: The number of columns  in the UNION query must match the  number of columns in the master "
       "query"},
      {"SELECT zz FROM c",
       "error 11949: Invalid column name 'zz' or table correlation name '' specified in source columns"},
  });
}

// A result of one source is a table of the in-memory database while its
// source's records are few, else a file of the private folder; it may move
// between the two at each execution. Either way it goes with its statement.
TEST_P(SqlExecSelect, AStatementRunTwiceGivesTheSameRowsAndItsResultTableGoesWithIt) {
  if (Remote()) {
    // Where the server keeps the result is its own affair; the rows and the clean-up are the same.
    {
      TQueryStatement st(db);
      st.Prepare("SELECT name FROM c WHERE city = 'Kyoto' ORDER BY name DESC");
      for (int i = 0; i < 2; ++i) {
        TDataCursor* result = nullptr;
        st.Execute(result, 0, false, nullptr, 1023, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(ResultText(st, *result), "name\nCy\nAnn\n");
        EXPECT_EQ(st.RowsAffected, 2);
        EXPECT_EQ(st.LiveResult, 0);
      }
    }
    EXPECT_EQ(PrivateFileCount(), 0u);
    return;
  }
  TDataDirectory& memory = dynamic_cast<TDataDirectory&>(session->OpenDatabase("Memory", "", false));
  for (const bool small : {false, true, false}) {
    {
      TQueryStatement st(db);
      st.Prepare("SELECT name FROM c WHERE city = 'Kyoto' ORDER BY name DESC");
      for (int i = 0; i < 3; ++i) {
        // The first and the last execution keep the result a file, unless it is left small.
        const bool file = !small && i != 1;
        st.MainQuery->Exec->SmallResultBytes = file ? 0 : kSmallResultBytes;
        TDataCursor* result = nullptr;
        st.Execute(result, 0, false, nullptr, 1023, nullptr);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(ResultText(st, *result), "name\nCy\nAnn\n");
        EXPECT_EQ(st.RowsAffected, 2);
        EXPECT_EQ(st.LiveResult, 0);
        if (file) EXPECT_GT(PrivateFileCount(), 0u) << "a large canned result is a table of the private folder";
        else EXPECT_EQ(PrivateFileCount(), 0u) << "a small canned result is a table of the in-memory database";
        EXPECT_EQ(memory.GetTables().empty(), file);
      }
    }
    EXPECT_EQ(PrivateFileCount(), 0u);
    EXPECT_TRUE(memory.GetTables().empty());
  }
}

// Which SELECTs answer with the source's own cursor (live) and which with a
// result table of their own (canned).
TEST_P(SqlExecSelect, LiveAndCannedResults) {
  struct TLive {
    const char* Sql;
    bool Live;
  } cases[] = {
      {"SELECT * FROM c", true},
      {"SELECT * FROM c WHERE city = 'Kyoto'", true},
      {"SELECT name, id * 2 AS twice FROM c WHERE id > 1", true},
      {"SELECT id, name FROM c ORDER BY id", true},
      {"SELECT id, name FROM c ORDER BY id DESC", false},
      {"SELECT name FROM c WHERE id IN (SELECT cust FROM r)", false},
      {"SELECT DISTINCT * FROM c", false},
      {"SELECT * FROM c, r", false},
      {"SELECT city FROM c GROUP BY city", false},
      {"SELECT TOP 2 * FROM c", false},
      {"SELECT * INTO MEMORY x FROM c", false},
      {"SELECT * FROM c ORDER BY name", false},
      {"SELECT COUNT(*) FROM c", false},
  };
  for (const TLive& c : cases) {
    TQueryStatement st(db);
    st.RequestLive = 1;
    st.Prepare(c.Sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(st.LiveResult != 0, c.Live) << c.Sql;
    EXPECT_EQ(st.ResultIsSourceCursor != 0, c.Live) << c.Sql;
    ASSERT_NE(result, nullptr);
    if (c.Live && !Remote()) {
      EXPECT_EQ(result, st.MainQuery->FirstSource()->Cursor);
    }
  }
  TQueryStatement st(db);
  st.Prepare("SELECT * FROM c");
  EXPECT_EQ(st.LiveResult, 0) << "without RequestLive a result is canned";
}

// A live result shows the source's own records through its filters and the
// select list's layout.
TEST_P(SqlExecSelect, ALiveResultShowsTheFilteredSourceInTheSelectListsLayout) {
  struct TLiveRows {
    const char* Sql;
    const char* Rows;
  } cases[] = {
      {"SELECT * FROM c WHERE city = 'Kyoto'", "id\tname\tcity\n1\tAnn\tKyoto\n3\tCy\tKyoto\n"},
      {"SELECT name, id * 2 AS twice FROM c WHERE id > 1 AND name <> 'Cy'", "name\ttwice\nBob\t4\nDee\t8\n"},
      {"SELECT id FROM c WHERE city IS NULL OR id = 2 ORDER BY id", "id\n2\n4\n"},
  };
  for (const TLiveRows& c : cases) {
    TQueryStatement st(db);
    st.RequestLive = 1;
    st.Prepare(c.Sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(st.LiveResult, 1) << c.Sql;
    EXPECT_EQ(ResultText(st, *result), c.Rows) << c.Sql;
    EXPECT_EQ(st.RowsAffected, std::count(c.Rows, c.Rows + std::strlen(c.Rows), '\n') - 1) << c.Sql;
  }
}

TEST_P(SqlExecSelect, ACountOverIndexedConditionsIsTakenFromTheFilteredCursor) {
  RunCases(*this, {
      {"SELECT COUNT(*) AS n FROM c WHERE id > 1", "n\n3\n"},
      {"SELECT COUNT(*) AS n FROM c WHERE id > 1 AND city = 'Kyoto'", "n\n1\n"},
      {"SELECT COUNT(*) AS n FROM o WHERE ono BETWEEN 2 AND 3", "n\n2\n"},
      {"SELECT COUNT(*) AS n FROM c WHERE id = 99", "n\n0\n"},
  });
}

TEST_P(SqlExecSelect, MaxRowCountKeepsTheFirstRowsOfTheResultAndNeverCutsTheInputOfGrouping) {
  EXPECT_EQ(Run("SELECT name FROM c ORDER BY name DESC", 2), "name\nDee\nCy\n");
  EXPECT_EQ(Run("SELECT name FROM c", 2), "name\nAnn\nBob\n") << "without ORDER BY the walk stops";
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM c", 1), "n\n4\n");
  EXPECT_EQ(Run("SELECT city, COUNT(*) AS n FROM c GROUP BY city", 2), "city\tn\n\\N\t1\nKyoto\t2\n");
}

// Results that are one row, or whose rows the statement reads into memory
// anyway (IN sub-selects, UNION members), live in the in-memory database
// instead of a file of the private folder made and deleted per statement;
// results the application reads stay files. Nothing stays behind either way.
TEST_P(SqlExecSelect, SmallAndInnerResultsAreKeptInMemory) {
  std::size_t fileOfOneResult = 0;
  {
    TQueryStatement st(db);
    st.Prepare("SELECT name FROM c, r");
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    fileOfOneResult = PrivateFileCount();
  }
  ASSERT_GT(fileOfOneResult, 0u) << "a result of a join is a file of the private folder";
  struct TMemoryCase {
    const char* Sql;
    std::size_t Results;  // results kept as files
    const char* Rows;
  } cases[] = {
      {"SELECT COUNT(*) AS n FROM c", 0, "n\n4\n"},
      {"SELECT SUM(amount) AS s, MAX(yr) AS y FROM o WHERE cust = 1", 0, "s\ty\n150\t2001\n"},
      {"SELECT name FROM c", 0, "name\nAnn\nBob\nCy\nDee\n"},
      {"SELECT name FROM c WHERE id IN (SELECT cust FROM r) ORDER BY name", 0, "name\nAnn\nBob\n"},
      {"SELECT id FROM c WHERE id < 3 UNION SELECT cust FROM r UNION ALL SELECT 9 FROM r", 1,
       "id\n1\n2\n9\n"},
      {"SELECT name FROM c WHERE id IN (SELECT cust FROM o WHERE amount IN (SELECT amount FROM o WHERE yr = 2002))",
       0, "name\nBob\n"},
      {"SELECT c.name FROM c, r WHERE c.id = r.cust AND c.id IN (SELECT cust FROM o WHERE yr = 2002)", 1,
       "name\nBob\n"},
  };
  TDataDirectory& memory = dynamic_cast<TDataDirectory&>(session->OpenDatabase("Memory", "", false));
  for (const TMemoryCase& c : cases) {
    {
      TQueryStatement st(db);
      st.Prepare(c.Sql);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      ASSERT_NE(result, nullptr) << c.Sql;
      EXPECT_EQ(ResultText(st, *result), c.Rows) << c.Sql;
      EXPECT_EQ(PrivateFileCount(), c.Results * fileOfOneResult) << c.Sql;
    }
    EXPECT_EQ(PrivateFileCount(), 0u) << c.Sql;
    EXPECT_TRUE(memory.GetTables().empty()) << c.Sql << ": the in-memory results went with their statement";
  }
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM c WHERE id IN (SELECT cust FROM r)"), "n\n2\n")
      << "the same again: nothing of the earlier statements is in the way";
  // The files of a result in memory go with it, so that its name is free
  // again (and memory is given back) once the statement is gone.
  for (const char* sql : {"SELECT COUNT(*) AS n FROM c", "SELECT name FROM c WHERE id = 2"}) {
    std::string name;
    {
      TQueryStatement st(db);
      st.Prepare(sql);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      ASSERT_NE(result, nullptr) << sql;
      name = result->GetTableName();
      EXPECT_TRUE(memory.TableExists(name, true)) << sql;
    }
    EXPECT_FALSE(memory.TableExists(name, true)) << sql << ": the result's files stayed in memory";
  }
}

// An IN sub-select without expression columns reads the source's own cursor
// through its filters (a live result); one with an expression is canned. The
// values are read once per execution, before a statement changes a row.
TEST_P(SqlExecSelect, AnInSubSelectIsLiveWherePossible) {
  struct TSubCase {
    const char* Sql;
    bool Live;
    const char* Rows;
  } cases[] = {
      {"SELECT name FROM c WHERE id IN (SELECT cust FROM r WHERE rep <> 'Sue')", true, "name\nAnn\n"},
      {"SELECT name FROM c WHERE id NOT IN (SELECT cust FROM o WHERE yr > 2000)", true, "name\nDee\n"},
      {"SELECT name FROM c WHERE id IN (SELECT cust + 1 FROM r)", false, "name\nBob\nCy\n"},
      {"SELECT name FROM c WHERE id IN (SELECT DISTINCT cust FROM o)", false, "name\nAnn\nBob\nCy\n"},
  };
  for (const TSubCase& c : cases) {
    TQueryStatement st(db);
    st.Prepare(c.Sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    if (!Remote()) {
      // The plan lives on the server for a remote statement.
      ASSERT_EQ(st.Parts.size(), 2u) << c.Sql;
      EXPECT_EQ(st.Parts[1]->LiveResult != 0, c.Live) << c.Sql;
    }
    EXPECT_EQ(ResultText(st, *result), c.Rows) << c.Sql;
  }
  EXPECT_EQ(Run("UPDATE c SET city = 'Osaka' WHERE id IN (SELECT id FROM c WHERE city = 'Kyoto')"), "2 rows");
  EXPECT_EQ(Run("UPDATE c SET city = 'Kyoto' WHERE id IN (SELECT id FROM c WHERE city = 'Osaka')"), "3 rows");
  EXPECT_EQ(Run("DELETE FROM c WHERE id IN (SELECT id FROM c WHERE city = 'Kyoto')"), "3 rows");
  EXPECT_EQ(Run("SELECT id FROM c"), "id\n4\n");
}

// The row limit over rows whose walk order is not their ORDER BY order: the
// limit takes the first rows of the ordered result, canned or asked for live.
TEST_P(SqlExecSelect, MaxRowCountWithOrderByTakesTheFirstOrderedRows) {
  Exec("CREATE TABLE t (n INTEGER);\nCREATE INDEX tn ON t (n);\n"
       "INSERT INTO t VALUES (7);\nINSERT INTO t VALUES (3);\nINSERT INTO t VALUES (7);\n"
       "INSERT INTO t VALUES (5);");
  EXPECT_EQ(Run("SELECT n FROM t ORDER BY n", 2), "n\n3\n5\n");
  EXPECT_EQ(Run("SELECT n FROM t ORDER BY n DESC", 3), "n\n7\n7\n5\n");
  EXPECT_EQ(Run("SELECT DISTINCT n FROM t", 2), "n\n3\n5\n") << "the limit counts distinct rows";
  EXPECT_EQ(Run("SELECT DISTINCT n FROM t ORDER BY n DESC", 2), "n\n7\n5\n");
  EXPECT_EQ(Run("SELECT n FROM t", 2), "n\n7\n3\n");
  for (const char* sql : {"SELECT n FROM t ORDER BY n", "SELECT * FROM t"}) {
    TQueryStatement st(db);
    st.RequestLive = 1;
    st.SetMaxRowCount(2);
    st.Prepare(sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ResultText(st, *result), std::string(sql).find("ORDER") != std::string::npos ? "n\n3\n5\n" : "n\n7\n3\n")
        << sql;
    EXPECT_EQ(st.RowsAffected, 2) << sql;
  }
}


}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

TEST_P(SqlExecSelect, ARowLimitSetAfterALivePrepareLimitsTheNextExecution) {
  TQueryStatement st(db);
  st.RequestLive = 1;
  st.Prepare("SELECT name FROM c");
  ASSERT_EQ(st.LiveResult, 1);
  TDataCursor* result = nullptr;
  st.SetMaxRowCount(2);
  st.Execute(result, 0, false, nullptr, 1023, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ResultText(st, *result), "name\nAnn\nBob\n");
  EXPECT_EQ(st.RowsAffected, 2);
  EXPECT_EQ(st.LiveResult, 0) << "a limited result is a copy, not the table";
  st.SetMaxRowCount(-1);
  st.Execute(result, 0, false, nullptr, 1023, nullptr);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(ResultText(st, *result), "name\nAnn\nBob\nCy\nDee\n");
}

// The row limit of a UNION keeps the first rows of the merged result, never
// the first member's rows before the others join them.
TEST_P(SqlExecSelect, TheRowLimitOfAUnionCutsTheMergedResult) {
  const TCase cases[] = {
      {"SELECT name FROM c WHERE id > 2 UNION SELECT name FROM c WHERE id < 3", "name\nAnn\nBob\n"},
      {"SELECT name FROM c WHERE id < 3 UNION ALL SELECT name FROM c WHERE id > 2 ORDER BY 1 DESC", "name\nDee\nCy\n"},
      {"SELECT name FROM c WHERE id > 2 UNION ALL SELECT name FROM c WHERE id < 3", "name\nCy\nDee\n"},
      {"SELECT name FROM c WHERE id = 1 UNION ALL SELECT name FROM c WHERE id > 2", "name\nAnn\nCy\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Run(c.Sql, 2), c.Rows) << c.Sql;
}

// Results larger than the engine sort's memory are sorted through run files:
// 10,000 rows of about 280 bytes, with NULL keys and texts that differ only
// in case, give the order, the distinct rows and the groups that rows held
// in memory would.
class SqlExecLargeResult : public SqlExecFixture {
 protected:
  struct TBigRow {
    int Id;
    std::optional<int> K;
    std::string S;  // "" for NULL
  };
  void SetUp() override {
    SqlExecFixture::SetUp();
    std::string script = DigitsTableScript() + "CREATE TABLE big (id INTEGER, k INTEGER, s CHAR(10), pad CHAR(250));\n";
    script +=
        "INSERT INTO big (id, k, pad) SELECT a.n * 1000 + b.n * 100 + c.n * 10 + e.n, e.n * 10 + c.n, 'p' "
        "FROM d a, d b, d c, d e;\n"
        "UPDATE big SET k = NULL WHERE id < 500;\n"
        "UPDATE big SET s = 'abc' WHERE k < 30;\n"
        "UPDATE big SET s = 'ABC' WHERE k >= 70;\n"
        "UPDATE big SET s = 'Abd' WHERE k >= 40 AND k < 50;\n";
    Exec(script);
    for (int id = 0; id < 10000; ++id) {
      TBigRow r{id, std::nullopt, ""};
      if (id >= 500) r.K = (id % 10) * 10 + (id / 10) % 10;
      if (r.K && *r.K < 30) r.S = "abc";
      if (r.K && *r.K >= 70) r.S = "ABC";
      if (r.K && *r.K >= 40 && *r.K < 50) r.S = "Abd";
      rows.push_back(r);
    }
  }
  static std::string Text(const std::optional<int>& k) { return k ? std::to_string(*k) : "\\N"; }
  static std::string Text(const std::string& s) { return s.empty() ? "\\N" : s; }
  static std::string Lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  }
  std::vector<TBigRow> rows;
};

TEST_F(SqlExecLargeResult, OrderDistinctAndGroupsMatchTheRowsInMemory) {
  // ORDER BY k DESC, id: NULL keys last.
  std::vector<TBigRow> ordered = rows;
  std::stable_sort(ordered.begin(), ordered.end(), [](const TBigRow& a, const TBigRow& b) {
    if (a.K != b.K) return a.K > b.K;  // an empty optional is the smallest
    return a.Id < b.Id;
  });
  std::string expected = "id\tk\tpad\n";
  for (const TBigRow& r : ordered) expected += std::to_string(r.Id) + "\t" + Text(r.K) + "\tp\n";
  EXPECT_EQ(Run("SELECT id, k, pad FROM big ORDER BY k DESC, id"), expected);

  // ORDER BY s NOCASE, id: 'abc' and 'ABC' are one key, so id decides.
  ordered = rows;
  std::stable_sort(ordered.begin(), ordered.end(), [](const TBigRow& a, const TBigRow& b) {
    if (Lower(a.S) != Lower(b.S)) return Lower(a.S) < Lower(b.S);
    return a.Id < b.Id;
  });
  expected = "id\ts\tpad\n";
  for (const TBigRow& r : ordered) expected += std::to_string(r.Id) + "\t" + Text(r.S) + "\tp\n";
  EXPECT_EQ(Run("SELECT id, s, pad FROM big ORDER BY s, id NOCASE"), expected);

  // DISTINCT over k and s (case kept apart): NULL first.
  std::set<std::pair<std::optional<int>, std::string>> distinct;
  for (const TBigRow& r : rows) distinct.insert({r.K, r.S});
  expected = "k\ts\tpad\n";
  for (const auto& [k, s] : distinct) expected += Text(k) + "\t" + Text(s) + "\tp\n";
  EXPECT_EQ(Run("SELECT DISTINCT k, s, pad FROM big"), expected);

  // GROUP BY s, pad with COUNT, MIN and SUM; HAVING drops one group; then
  // ordered by the count, ties in group order.
  std::map<std::string, std::tuple<int, int, long long>> groups;  // count, min id, sum of k
  for (const TBigRow& r : rows) {
    auto [it, added] = groups.try_emplace(r.S, 0, r.Id, 0);
    auto& [count, low, sum] = it->second;
    ++count;
    low = std::min(low, r.Id);
    sum += r.K.value_or(0);
  }
  std::vector<std::pair<std::string, std::tuple<int, int, long long>>> kept;
  for (const auto& g : groups)
    if (g.first != "Abd") kept.push_back(g);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a.second) > std::get<0>(b.second); });
  expected = "s\tpad\tn\tlo\tt\n";
  for (const auto& [s, g] : kept)
    expected += Text(s) + "\tp\t" + std::to_string(std::get<0>(g)) + "\t" + std::to_string(std::get<1>(g)) + "\t" +
                std::to_string(std::get<2>(g)) + "\n";
  EXPECT_EQ(Run("SELECT s, pad, COUNT(*) AS n, MIN(id) AS lo, SUM(k) AS t FROM big GROUP BY s, pad "
                "HAVING MIN(id) <> " + std::to_string(std::get<1>(groups["Abd"])) + " ORDER BY n DESC"),
            expected);
  EXPECT_EQ(PrivateFileCount(), 0u) << "no run file stays behind";
}


// Grouping folds rows in memory while the groups fit and through the result
// table beyond that; either way the groups, their order (NULL first), HAVING,
// RUNSUM over the groups in order and the row limit are the same.
class SqlExecGroupBound : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    // 1,000 groups of ten rows (three groups made one NULL group), each row
    // wide; a group's first row comes among the first thousand.
    std::string script = DigitsTableScript();
    script +=
        "CREATE TABLE wide (id INTEGER, g INTEGER, p CHAR(250));\n"
        "INSERT INTO wide SELECT a.n * 1000 + b.n * 100 + c.n * 10 + e.n, b.n * 100 + c.n * 10 + e.n, 'p' "
        "FROM d a, d b, d c, d e;\n"
        "UPDATE wide SET g = NULL WHERE g < 3;\n";
    Exec(script);
  }
  // The groups' rows as the expected text: key, count, lowest and highest
  // id, sum and running sum of ids, p (HAVING leaves out the groups whose
  // lowest id is dropped, which still count in the running sum), at most
  // limit rows.
  static std::string Expected(const std::set<int>& dropped, int limit) {
    std::string out = "g\tn\tlo\thi\tt\trs\tp\n";
    long long running = 0;
    int kept = 0;
    for (int g = 2; g < 1000 && (limit < 0 || kept < limit); ++g) {
      std::vector<int> ids;
      for (int a = 0; a < 10; ++a)
        for (int k = g == 2 ? 0 : g; k <= g; ++k) ids.push_back(a * 1000 + k);
      long long sum = 0;
      for (int id : ids) sum += id;
      running += sum;
      const int low = *std::min_element(ids.begin(), ids.end());
      if (dropped.count(low)) continue;
      ++kept;
      out += (g == 2 ? std::string("\\N") : std::to_string(g)) + "\t" + std::to_string(ids.size()) + "\t" +
             std::to_string(low) + "\t" + std::to_string(*std::max_element(ids.begin(), ids.end())) + "\t" +
             std::to_string(sum) + "\t" + std::to_string(running) + "\tp\n";
    }
    return out;
  }
  // The statement's rows with the groups' memory bound given (0: as it is),
  // and how many rows of groups not held in memory went through the result
  // table.
  std::string Grouped(std::size_t bound, std::int32_t maxRows, std::int32_t& onDisk) {
    TQueryStatement st(db);
    st.SetMaxRowCount(maxRows);
    st.Prepare(
        "SELECT g, COUNT(*) AS n, MIN(id) AS lo, MAX(id) AS hi, SUM(id) AS t, RUNSUM(id) AS rs, p FROM wide "
        "GROUP BY g, p HAVING MIN(id) <> 5 AND MIN(id) <> 900");
    if (bound != 0) st.MainQuery->Exec->GroupMemoryBytes = bound;
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    onDisk = st.MainQuery->Exec->RowsGroupedOnDisk;
    return result == nullptr ? std::string("no result") : ResultText(st, *result);
  }
};

TEST_F(SqlExecGroupBound, GroupsThatFitAreFoldedInMemory) {
  std::int32_t onDisk = -1;
  EXPECT_EQ(Grouped(0, -1, onDisk), Expected({5, 900}, -1));
  EXPECT_EQ(onDisk, 0);
  EXPECT_EQ(Grouped(0, 950, onDisk), Expected({5, 900}, 950));
}

TEST_F(SqlExecGroupBound, GroupsBeyondTheMemoryBoundGoThroughTheResultTable) {
  // Room for a few hundred of the thousand groups.
  const std::size_t bound = 256u << 10;
  std::int32_t onDisk = -1;
  EXPECT_EQ(Grouped(bound, -1, onDisk), Expected({5, 900}, -1));
  EXPECT_GT(onDisk, 0) << "the groups must not all fit in memory";
  EXPECT_LT(onDisk, 9000) << "the first groups are held in memory";
  // The row limit counts the groups HAVING kept, of both kinds.
  EXPECT_EQ(Grouped(bound, 950, onDisk), Expected({5, 900}, 950));
  EXPECT_EQ(PrivateFileCount(), 0u);
}


// ORDER BY on all fields of the primary index, or of a unique index on
// required fields (ascending, the index's case rule), reads the one source in
// that index instead of sorting: the rows and their order are those of the
// sort without the index, with TOP, the row limit and WHERE. An index that
// may hold equal keys is not read: the sort keeps them in record order (here
// with room left by deleted records taken by later ones), the index not.
class SqlExecIndexOrder : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    static const char* texts[] = {"'b'", "'B'", "'a'", "NULL", "'A'", "'c'"};
    std::string script =
        "CREATE TABLE t (id INTEGER, k INTEGER, s CHAR(8), u CHAR(4) NOT NULL, PRIMARY KEY (id));\n";
    auto insert = [&](int id) {
      const std::string k = id % 7 == 0 ? "NULL" : std::to_string(id % 4);
      // u: unique, in an order of its own ("x" + (id * 7 mod 50), a few in capitals).
      const std::string u = std::string(id % 5 == 0 ? "X" : "x") + std::to_string(id * 7 % 50 + 10);
      script += "INSERT INTO t VALUES (" + std::to_string(id) + ", " + k + ", " + texts[id % 6] + ", '" + u +
                "');\n";
    };
    for (int id = 40; id > 0; --id) insert(id);
    script += "DELETE FROM t WHERE id > 10 AND id < 20;\n";
    for (int id = 41; id < 50; ++id) insert(id);
    Exec(script);
  }
  std::string Ordered(const std::string& sql, std::int32_t maxRows, bool& inOrder) {
    TQueryStatement st(db);
    st.SetMaxRowCount(maxRows);
    st.Prepare(sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    inOrder = st.MainQuery->Exec->ReadInOrder;
    return result == nullptr ? std::string("no result") : ResultText(st, *result);
  }
};

TEST_F(SqlExecIndexOrder, RowsReadInIndexOrderAreTheSortedRows) {
  const struct {
    const char* Sql;
    std::int32_t MaxRows;
    bool InOrder;  // with the indexes
  } cases[] = {
      {"SELECT u, id FROM t ORDER BY u", -1, true},
      {"SELECT u, id FROM t ORDER BY u NOCASE", -1, true},
      {"SELECT TOP 6 id, u FROM t ORDER BY u", -1, true},
      {"SELECT id, u, k FROM t ORDER BY u", 5, true},
      {"SELECT id, u FROM t WHERE id > 3 ORDER BY u", -1, true},
      {"SELECT id, u FROM t WHERE id < 9 ORDER BY u", -1, false},
      {"SELECT id, k FROM t ORDER BY id", -1, true},
      {"SELECT id, k FROM t ORDER BY k", -1, false},
      {"SELECT id, k, s FROM t ORDER BY k, s", -1, false},
      {"SELECT s, id FROM t ORDER BY s", -1, false},
      {"SELECT u, id FROM t ORDER BY u DESC", -1, false},
  };
  std::vector<std::string> sorted;
  bool inOrder = true;
  for (const auto& c : cases) {
    sorted.push_back(Ordered(c.Sql, c.MaxRows, inOrder));
    EXPECT_EQ(inOrder, std::string(c.Sql).find("ORDER BY id") != std::string::npos) << c.Sql;
  }
  const int starts[] = {3, 45, 0};
  std::vector<std::string> sortedFrom;
  for (const int from : starts)
    sortedFrom.push_back(Ordered("SELECT id, u FROM t WHERE id > " + std::to_string(from) + " ORDER BY u", -1, inOrder));
  Exec("CREATE INDEX byk ON t (k, s);\nCREATE INDEX bys ON t (s);\nCREATE UNIQUE INDEX byu ON t (u);\n"
       "CREATE UNIQUE NOCASE INDEX byun ON t (u)");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(Ordered(cases[i].Sql, cases[i].MaxRows, inOrder), sorted[i]) << cases[i].Sql;
    EXPECT_EQ(inOrder, cases[i].InOrder) << cases[i].Sql;
  }
  // A statement run again after the filters changed chooses again.
  TQueryStatement st(db);
  st.Prepare("SELECT id, u FROM t WHERE id > ? ORDER BY u");
  for (std::size_t i = 0; i < std::size(starts); ++i) {
    TFieldDesc desc;
    desc.SetType(eftInteger, estNone, 0);
    std::uint8_t value[5] = {1};
    filebytes::PutI32(value + 1, starts[i]);
    TDataCursor* result = nullptr;
    st.Execute(result, 1, false, value, 1023, &desc);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(st.MainQuery->Exec->ReadInOrder, starts[i] != 45) << starts[i];
    EXPECT_EQ(ResultText(st, *result), sortedFrom[i]) << starts[i];
  }
}

}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

// One prepared primary-key lookup and one prepared LIKE prefix over an index,
// run again and again while the table grows past the bitmaps' first
// allocation, loses records, gains one through another session and is
// emptied and refilled: each run sees the table as it is then.
class SqlReexecution : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    // Every tenth id has a kana beginning with "ab"; doubling keeps it so.
    std::string script = "CREATE TABLE p (id INTEGER, kana CHAR(12), PRIMARY KEY (id));\nCREATE INDEX bykana ON p (kana);\n";
    for (int id = 1; id <= 40; ++id)
      script += "INSERT INTO p VALUES (" + std::to_string(id) + ", '" + (id % 10 == 0 ? "ab" : "cd") + "');\n";
    Exec(script);
    byId = std::make_unique<TQueryStatement>(db);
    byKana = std::make_unique<TQueryStatement>(db);
    byId->Prepare("SELECT id, kana FROM p WHERE id = ?");
    byKana->Prepare("SELECT COUNT(*) AS n, MIN(id) AS low, MAX(id) AS high FROM p WHERE kana LIKE 'ab%'");
  }
  void TearDown() override {
    byId.reset();
    byKana.reset();
    SqlExecFixture::TearDown();
  }
  std::string Lookup(std::int32_t id) {
    TFieldDesc desc;
    desc.SetType(eftInteger, estNone, 0);
    std::uint8_t value[5] = {1};
    filebytes::PutI32(value + 1, id);
    TDataCursor* result = nullptr;
    byId->Execute(result, 1, false, value, 1023, &desc);
    return result == nullptr ? "no result" : ResultText(*byId, *result);
  }
  std::string Prefixed() {
    TDataCursor* result = nullptr;
    byKana->Execute(result, 0, false, nullptr, 1023, nullptr);
    return result == nullptr ? "no result" : ResultText(*byKana, *result);
  }
  // Expectations: the rows of the lookup of each id, then the LIKE's answer.
  void Expect(const char* when, std::initializer_list<std::pair<std::int32_t, const char*>> rows,
              const char* prefixed) {
    for (const auto& [id, row] : rows)
      EXPECT_EQ(Lookup(id), std::string("id\tkana\n") + row) << when << ", id " << id;
    EXPECT_EQ(Prefixed(), std::string("n\tlow\thigh\n") + prefixed) << when;
  }
  std::unique_ptr<TQueryStatement> byId;
  std::unique_ptr<TQueryStatement> byKana;
};

TEST_F(SqlReexecution, EachRunSeesTheTableAsItIsThen) {
  Expect("first", {{40, "40\tab\n"}, {1, "1\tcd\n"}, {33, "33\tcd\n"}, {41, ""}, {0, ""}}, "4\t10\t40\n");

  // 2,560 records: past the first 256 bytes of every bitmap.
  for (int size = 40; size < 2560; size *= 2) Exec("INSERT INTO p SELECT id + " + std::to_string(size) + ", kana FROM p");
  Expect("grown", {{2560, "2560\tab\n"}, {2049, "2049\tcd\n"}, {41, "41\tcd\n"}, {40, "40\tab\n"}, {2561, ""}},
         "256\t10\t2560\n");

  Exec("DELETE FROM p WHERE id = 2560 OR id = 40 OR id = 10");
  Expect("deleted", {{2560, ""}, {40, ""}, {39, "39\tcd\n"}, {2550, "2550\tab\n"}}, "253\t20\t2550\n");

  {
    TDataSession other(false);
    other.SetWorkingDir(kiri::test::SystemPath(dir.path()));
    other.SetPrivateDir(kiri::test::SystemPath(privateDir.path()));
    auto& otherDb = dynamic_cast<TDataDirectory&>(other.OpenDatabase("db", kiri::test::SystemPath(dir.path()), false));
    TQueryStatement insert(&otherDb);
    insert.Prepare("INSERT INTO p VALUES (5000, 'abz')");
    TDataCursor* none = nullptr;
    insert.Execute(none, 0, false, nullptr, 1023, nullptr);
  }
  Expect("appended elsewhere", {{5000, "5000\tabz\n"}, {2559, "2559\tcd\n"}}, "254\t20\t5000\n");

  Exec("DELETE FROM p WHERE id > 30");
  Expect("cut", {{30, "30\tab\n"}, {5000, ""}, {2000, ""}, {31, ""}}, "2\t20\t30\n");

  Exec("DELETE FROM p;\nINSERT INTO p VALUES (7, 'ab');\nINSERT INTO p VALUES (3, 'cd')");
  Expect("refilled", {{7, "7\tab\n"}, {3, "3\tcd\n"}, {30, ""}}, "1\t7\t7\n");
}

}  // namespace
}  // namespace kiri::sql::test
