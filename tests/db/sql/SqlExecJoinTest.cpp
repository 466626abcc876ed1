// Joins: inner, left and right outer, comma lists, chains of three tables,
// conditions of the ON clause and of WHERE, and the statements the
// application builds over its tables.

#include "SqlExecSupport.h"
#include "db/sql/SqlExec.h"

namespace kiri::sql::test {
namespace {

// Runs join statements against small tables and compares the whole result, or the error, as text.
// SetUp fills three tables before each test, so every case can count on the same rows and a test
// may add tables or indexes of its own. Most tests pass SQL to Run and compare its text. The last
// two prepare and execute a TQueryStatement themselves, because the plan is read from the
// statement while it is still alive. Rows are compared in the order they come, so a change in the
// order of the walk fails a case even when the set of rows is right.
class SqlExecJoinBase : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    // The expected texts rest on gaps in this data: Cy has no order, order 2 has no item, and Ann
    // and Cy share the rep 'Rex'. The AUTOINC column numbers the orders 1, 2, 3 as they are
    // inserted, so the INSERTs must keep their order. Table o has an index on cust while i has
    // none at all, which the plan test below depends on.
    Exec(
        "CREATE TABLE c (id INTEGER, name CHAR(20), rep CHAR(10), PRIMARY KEY (id));\n"
        "CREATE TABLE o (ono AUTOINC, cust INTEGER, amount INTEGER, yr INTEGER, PRIMARY KEY (ono));\n"
        "CREATE INDEX bycust ON o (cust);\n"
        "CREATE TABLE i (ono INTEGER, item CHAR(10));\n"
        "INSERT INTO c VALUES (1, 'Ann', 'Rex');\nINSERT INTO c VALUES (2, 'Bob', 'Sue');\n"
        "INSERT INTO c VALUES (3, 'Cy', 'Rex');\n"
        "INSERT INTO o (cust, amount, yr) VALUES (1, 100, 1999);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (1, 50, 2001);\n"
        "INSERT INTO o (cust, amount, yr) VALUES (2, 70, 2002);\n"
        "INSERT INTO i VALUES (1, 'pen');\nINSERT INTO i VALUES (1, 'ink');\nINSERT INTO i VALUES (3, 'cup');\n");
  }
};

using SqlExecJoin = OverSessions<SqlExecJoinBase>;
KIRI_OVER_SESSIONS(SqlExecJoin);

// Rows holds a line of column names, then one line per row, with tabs between values and \N for
// NULL.
struct TCase {
  const char* Sql;
  const char* Rows;
};

// The OR case shows that ON need not be an equality alone: Cy (id 3) matches no cust, yet pairs
// with order 3 because its amount is 70. Without a condition the comma list gives the full
// product, 3 clients times 3 orders = 9.
TEST_P(SqlExecJoin, InnerJoinsAndCommaListsGiveTheMatchingPairs) {
  for (const TCase& c : std::initializer_list<TCase>{
           {"SELECT c.name, o.amount FROM c, o WHERE c.id = o.cust", "name\tamount\nAnn\t100\nAnn\t50\nBob\t70\n"},
           {"SELECT c.name, o.amount FROM c JOIN o ON c.id = o.cust", "name\tamount\nAnn\t100\nAnn\t50\nBob\t70\n"},
           {"SELECT c.name, o.amount FROM c INNER JOIN o ON o.cust = c.id AND o.yr > 2000",
            "name\tamount\nAnn\t50\nBob\t70\n"},
           {"SELECT c.name, o.ono FROM c JOIN o ON o.cust = c.id OR o.amount = 70 WHERE c.id = 3",
            "name\tono\nCy\t3\n"},
           {"SELECT COUNT(*) AS n FROM c, o", "n\n9\n"},
           {"SELECT name FROM c, o WHERE c.id = o.cust AND o.amount > 60 ORDER BY name",
            "name\nAnn\nBob\n"},
           // An unqualified column both tables have binds to the earlier one.
           {"SELECT ono, item FROM i, o WHERE o.ono = i.ono AND o.cust = 1", "ono\titem\n1\tpen\n1\tink\n"},
       })
    EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
}

// The same kind of test acts differently in ON and in WHERE. With yr > 2000 in ON, Cy stays with a
// NULL order. With amount > 60 in WHERE, Cy goes, since a comparison with NULL does not hold, and
// so does Ann's order of 50. The RIGHT JOIN keeps every row of c and gives them in c's order.
TEST_P(SqlExecJoin, OuterJoinsKeepUnmatchedRowsWithNullColumns) {
  for (const TCase& c : std::initializer_list<TCase>{
           {"SELECT c.name, o.ono, o.amount FROM c LEFT JOIN o ON c.id = o.cust",
            "name\tono\tamount\nAnn\t1\t100\nAnn\t2\t50\nBob\t3\t70\nCy\t\\N\t\\N\n"},
           {"SELECT c.name, o.ono FROM c LEFT OUTER JOIN o ON o.cust = c.id AND o.yr > 2000",
            "name\tono\nAnn\t2\nBob\t3\nCy\t\\N\n"},
           {"SELECT c.name, o.ono FROM c LEFT JOIN o ON o.cust = c.id WHERE o.amount > 60",
            "name\tono\nAnn\t1\nBob\t3\n"},
           {"SELECT c.name, o.ono FROM c LEFT JOIN o ON o.cust = c.id WHERE o.ono IS NULL", "name\tono\nCy\t\\N\n"},
           {"SELECT o.ono, c.name FROM o RIGHT JOIN c ON c.id = o.cust",
            "ono\tname\n1\tAnn\n2\tAnn\n3\tBob\n\\N\tCy\n"},
       })
    EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
}

// In the LEFT chain a NULL carries on: Cy has no order, so the item is NULL too, while Ann's order
// 2 is kept without an item. In the self join a.id < b.id leaves one row of the pair (1, 3) and
// drops each row's match with itself. COUNT(o.ono) skips NULL, hence 0 for Cy.
TEST_P(SqlExecJoin, ChainsOfThreeTables) {
  for (const TCase& c : std::initializer_list<TCase>{
           {"SELECT c.name, o.ono, i.item FROM c JOIN o ON o.cust = c.id JOIN i ON i.ono = o.ono",
            "name\tono\titem\nAnn\t1\tpen\nAnn\t1\tink\nBob\t3\tcup\n"},
           {"SELECT c.name, o.ono, i.item FROM c LEFT JOIN o ON o.cust = c.id LEFT JOIN i ON i.ono = o.ono",
            "name\tono\titem\nAnn\t1\tpen\nAnn\t1\tink\nAnn\t2\t\\N\nBob\t3\tcup\nCy\t\\N\t\\N\n"},
           {"SELECT c.name, i.item FROM c, o, i WHERE c.id = o.cust AND o.ono = i.ono AND i.item <> 'ink'",
            "name\titem\nAnn\tpen\nBob\tcup\n"},
           {"SELECT a.name, b.name FROM c a JOIN c b ON b.rep = a.rep WHERE a.id < b.id", "name_1\tname\nAnn\tCy\n"},
           {"SELECT c.name, COUNT(o.ono) AS n FROM c LEFT JOIN o ON o.cust = c.id GROUP BY c.name",
            "name\tn\nAnn\t2\nBob\t1\nCy\t0\n"},
       })
    EXPECT_EQ(Run(c.Sql), c.Rows) << c.Sql;
}

TEST_P(SqlExecJoin, JoinConditionsMustRelateTheJoinedTableToAnEarlierOne) {
  // The condition names only o, so nothing ties the joined table to c.
  EXPECT_EQ(Run("SELECT * FROM c JOIN o ON o.amount > 5"),
            "error 11949: Internal join error - JOIN clause expression for table \"o\" is invalid");
  // rfind with position 0 gives 0 only if the text starts with the error number; the message
  // itself is left open here.
  EXPECT_EQ(Run("SELECT * FROM c JOIN o ON o.cust = c.id + 'x'").rfind("error 11949", 0), 0u);
  EXPECT_EQ(Run("SELECT * FROM c JOIN o ON o.cust + 1"),
            "error 11949: WHERE or JOIN clause must be a boolean expression");
  // Shared by the next two cases, where one operand adds columns of two tables: c.id + o.yr, then
  // c.id + o.ono.
  const std::string mixed =
      "error 11949: The join condition cannot contain multiple table correlation names in either the left or right "
      "operand in WHERE or JOIN clause";
  EXPECT_EQ(Run("SELECT * FROM c JOIN o ON o.cust = c.id AND o.amount > c.id + o.yr"), mixed);
  EXPECT_EQ(Run("SELECT * FROM c, o, i WHERE c.id + o.ono = i.ono"), mixed);
  // The other side is a constant, so the mixed operand is allowed. Over the nine pairs the sums
  // are 2, 3, 4, 3, 4, 5, 4, 5, 6, and six of them exceed 3.
  EXPECT_EQ(Run("SELECT COUNT(*) AS n FROM c, o WHERE c.id + o.ono > 3"), "n\n6\n")
      << "a comparison with columns on one side only is tested on every row";
}

// The statements the application issues for its grids and aggregations.
TEST_P(SqlExecJoin, TheApplicationsStatements) {
  // Baba (idno 2) gets no row in chiryo; the LEFT JOIN and NOT IN cases below need that gap.
  Exec(
      "CREATE TABLE kanja (idno INTEGER, namae CHAR(40), furigana CHAR(40), PRIMARY KEY (\"idno\") COMPRESS NONE "
      "USER MAJOR VERSION 1);\n"
      "CREATE TABLE chiryo (no AUTOINC, idno INTEGER, hizuke DATE, num INTEGER, PRIMARY KEY (\"no\"));\n"
      "INSERT INTO kanja VALUES (1, 'Aoki', 'aoki');\nINSERT INTO kanja VALUES (2, 'Baba', 'baba');\n"
      "INSERT INTO kanja VALUES (3, 'Chiba', 'chiba');\n"
      "INSERT INTO chiryo (idno, hizuke, num) VALUES (1, '2024-04-01', 3000);\n"
      "INSERT INTO chiryo (idno, hizuke, num) VALUES (1, '2024-04-08', 2500);\n"
      "INSERT INTO chiryo (idno, hizuke, num) VALUES (3, '2024-04-02', 4000);\n");
  EXPECT_EQ(Run("SELECT k.idno, k.namae, c.hizuke, c.num FROM kanja k LEFT JOIN chiryo c ON c.idno = k.idno "
                "ORDER BY k.idno, c.hizuke DESC"),
            "idno\tnamae\thizuke\tnum\n1\tAoki\t2024-04-08\t2500\n1\tAoki\t2024-04-01\t3000\n"
            "2\tBaba\t\\N\t\\N\n3\tChiba\t2024-04-02\t4000\n");
  // idno 1 has two rows, 3000 + 2500 = 5500; idno 3 has one and is dropped by HAVING.
  EXPECT_EQ(Run("SELECT idno, COUNT(no) AS kaisu, SUM(num) AS goukei FROM chiryo GROUP BY idno HAVING COUNT(no) > 1"),
            "idno\tkaisu\tgoukei\n1\t2\t5500\n");
  // The next statement reads this in-memory table, so the two must run in this order and in the
  // same session.
  EXPECT_EQ(Run("SELECT idno, MAX(hizuke) AS saigo INTO MEMORY temp FROM chiryo GROUP BY idno"),
            "idno\tsaigo\n1\t2024-04-08\n3\t2024-04-02\n");
  EXPECT_EQ(Run("SELECT k.namae, t.saigo FROM kanja k, MEMORY temp t WHERE t.idno = k.idno"),
            "namae\tsaigo\nAoki\t2024-04-08\nChiba\t2024-04-02\n");
  EXPECT_EQ(Run("SELECT namae, furigana FROM kanja WHERE idno NOT IN (SELECT idno FROM chiryo) ORDER BY furigana"),
            "namae\tfurigana\nBaba\tbaba\n");
  // BETWEEN includes its bounds: 2024-04-02 is kept and 2024-04-01 is not.
  EXPECT_EQ(Run("SELECT k.namae, c.hizuke FROM kanja k JOIN chiryo c ON c.idno = k.idno "
                "WHERE c.hizuke BETWEEN '2024-04-02' AND '2024-04-30' NOJOINOPTIMIZE"),
            "namae\thizuke\nAoki\t2024-04-08\nChiba\t2024-04-02\n");
}

}  // namespace
}  // namespace kiri::sql::test

namespace kiri::sql::test {
namespace {

// The planner's choices as data: the join tree, the index each join reads its
// target through, the conditions an index answers and those tested per row.
TEST_P(SqlExecJoin, ThePlanShowsTheJoinTreeAndTheIndexesItUses) {
  // DumpPlan reads the local statement's MainQuery, so this test has nothing to compare for a
  // remote session.
  if (Remote()) GTEST_SKIP() << "the plan of a remote statement lives on the server";
  struct TPlanCase {
    const char* Sql;
    // The "row conditions" line appears only for statements with a WHERE. A join condition written
    // in WHERE is counted there even when an index serves the join, so the first case has 2 and
    // the JOIN ... ON case 0. A RIGHT JOIN shows as a left join with the tables swapped, and
    // tables that no condition relates are "chained" with no index.
    const char* Plan;
  } cases[] = {
      {"SELECT c.name, o.amount FROM c, o WHERE c.id = o.cust AND o.amount > 5",
       "result canned\nsource c filters 0\nsource o filters 0\njoin inner c -> o bycust\nrow conditions 2\n"},
      {"SELECT c.name, o.amount FROM c JOIN o ON o.ono = c.id WHERE c.id > 1",
       "result canned\nsource c filters 1\nsource o filters 0\njoin inner c -> o primary\nrow conditions 0\n"},
      {"SELECT c.name, i.item FROM c LEFT JOIN i ON i.ono = c.id",
       "result canned\nsource c filters 0\nsource i filters 0\njoin left c -> i scan\n"},
      {"SELECT o.ono, c.name FROM o RIGHT JOIN c ON c.id = o.cust",
       "result canned\nsource c filters 0\nsource o filters 0\njoin left c -> o bycust\n"},
      {"SELECT c.name FROM c, i WHERE c.id = 1",
       "result canned\nsource c filters 1\nsource i filters 0\njoin chained c -> i none\nrow conditions 0\n"},
  };
  for (const TPlanCase& c : cases) {
    TQueryStatement st(db);
    st.Prepare(c.Sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    EXPECT_EQ(DumpPlan(*st.MainQuery), c.Plan) << c.Sql;
  }
}

// Conditions an index answers become filters of their own table's cursor,
// joined tables included (never below a LEFT OUTER join, where a failed row
// still gives the NULL row); then the INNER-joined table with the fewest
// records drives, unless NOJOINOPTIMIZE keeps the written order. Either way
// the rows are the same.
TEST_P(SqlExecJoin, IndexedConditionsFilterJoinedTablesAndTheSmallestTableDrives) {
  // Without this index the conditions on yr could not become filters of o. With it, yr = 2002
  // leaves one order against three clients, so o drives and c is read by its primary key. In the
  // third case c.id < 3 leaves two clients against three orders, so c stays first.
  Exec("CREATE INDEX byyr ON o (yr)");
  struct TOrderCase {
    const char* Sql;
    // Null where only the rows are compared.
    const char* Plan;
    const char* Rows;
  } cases[] = {
      {"SELECT c.name, o.amount FROM c, o WHERE c.id = o.cust AND o.yr = 2002",
       "result canned\nsource o filters 1\nsource c filters 0\njoin inner o -> c primary\nrow conditions 1\n",
       "name\tamount\nBob\t70\n"},
      {"SELECT c.name, o.amount FROM c, o WHERE c.id = o.cust AND o.yr = 2002 NOJOINOPTIMIZE",
       "result canned\nsource c filters 0\nsource o filters 1\njoin inner c -> o bycust\nrow conditions 1\n",
       "name\tamount\nBob\t70\n"},
      {"SELECT c.name, o.amount FROM c JOIN o ON o.cust = c.id WHERE o.yr > 1990 AND c.id < 3",
       "result canned\nsource c filters 1\nsource o filters 1\njoin inner c -> o bycust\nrow conditions 0\n",
       "name\tamount\nAnn\t100\nAnn\t50\nBob\t70\n"},
      {"SELECT c.name, o.amount FROM c LEFT JOIN o ON o.cust = c.id WHERE o.yr = 2002",
       "result canned\nsource c filters 0\nsource o filters 0\njoin left c -> o bycust\nrow conditions 1\n",
       "name\tamount\nBob\t70\n"},
      {"SELECT c.name, o.amount, i.item FROM c, o, i WHERE c.id = o.cust AND i.ono = c.id AND o.yr = 1999",
       nullptr, "name\tamount\titem\nAnn\t100\tpen\nAnn\t100\tink\n"},
  };
  for (const TOrderCase& c : cases) {
    for (int run = 0; run < 2; ++run) {  // a prepared statement runs again with the order it chose
      // The second pass prepares a new statement and executes it twice, so the rows compared are
      // those of a repeated execution.
      TQueryStatement st(db);
      st.Prepare(c.Sql);
      TDataCursor* result = nullptr;
      st.Execute(result, 0, false, nullptr, 1023, nullptr);
      if (run == 1) st.Execute(result, 0, false, nullptr, 1023, nullptr);
      // Stops the test here, as the result is dereferenced below.
      ASSERT_NE(result, nullptr) << c.Sql;
      if (c.Plan != nullptr && !Remote()) {
        EXPECT_EQ(DumpPlan(*st.MainQuery), c.Plan) << c.Sql;
      }
      EXPECT_EQ(ResultText(st, *result), c.Rows) << c.Sql << " run " << run;
    }
  }
}

}  // namespace
}  // namespace kiri::sql::test
