// The parser on hostile text: deep nesting, huge lists and broken code page
// 932 end in a result or in error 11949, never in a crash, a hang or memory
// that grows beyond the text's own measure. A seeded run of random and mutated
// statements, built from the grammar's tokens and a corpus of valid statements,
// does the same; the sanitizers watch every step.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "SqlTestSupport.h"
#include "platform/text/Cp932.h"

namespace kiri::sql::test {
namespace {

std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Prepares the text and every later statement of it; any failure must be
// error 11949. Returns the first error's message, or empty.
std::string PrepareAll(TQueryStatement& st, const std::string& sql) {
  try {
    st.Prepare(sql);
    DumpStatement(st);
    while (st.PrepareNextStatement()) DumpStatement(st);
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_SQLPARSE) << sql;
    return e.ContextExtra;
  }
  return {};
}

std::string PrepareAll(const std::string& sql) {
  TQueryStatement st;
  return PrepareAll(st, sql);
}

TEST(SqlParserRobustness, DeepNestingIsRefused) {
  EXPECT_EQ(PrepareAll("SELECT a FROM t WHERE " + Repeat("(", 20000) + "a = 1" + Repeat(")", 20000)),
            "Expression nested too deeply in WHERE clause");
  EXPECT_EQ(PrepareAll("SELECT " + Repeat("UPPER(", 20000) + "a" + Repeat(")", 20000) + " FROM t"),
            "Expression nested too deeply in source column expression");
  EXPECT_EQ(PrepareAll("SELECT " + Repeat("a + ", 20000) + "a FROM t"),
            "Expression nested too deeply in source column expression");
  std::string nested = "SELECT a FROM t";
  for (int i = 0; i < 1000; ++i) nested = "SELECT a FROM t WHERE a IN (" + nested + ")";
  EXPECT_EQ(PrepareAll(nested), "Sub-select queries nested too deeply in WHERE clause");
}

TEST(SqlParserRobustness, SubSelectsNestUpToTheLimit) {
  auto nested = [](int depth) {
    std::string sql = "SELECT a FROM t";
    for (int i = 1; i < depth; ++i) sql = "SELECT a FROM t WHERE a IN (" + sql + ")";
    return sql;
  };
  TQueryStatement st;
  EXPECT_EQ(PrepareAll(st, nested(kMaxQueryNesting)), "");
  EXPECT_EQ(st.Parts.size(), static_cast<std::size_t>(kMaxQueryNesting));
  EXPECT_EQ(PrepareAll(st, nested(kMaxQueryNesting + 1)), "Sub-select queries nested too deeply in WHERE clause");
}

// Long lists parse in time proportional to their length (the correlation names
// of many sources are checked in constant time each; UNION chains, join
// parentheses and lists are loops).
TEST(SqlParserRobustness, HugeListsParse) {
  const int n = 20000;
  std::string columns = "SELECT c0";
  std::string sources = "SELECT a FROM t0";
  std::string in = "SELECT a FROM t WHERE a IN (0";
  std::string values = "INSERT INTO t VALUES (0";
  std::string create = "CREATE TABLE t (c0 INTEGER";
  for (int i = 1; i < n; ++i) {
    std::string k = std::to_string(i);
    columns += ", c" + k;
    sources += ", t" + k;
    in += "," + k;
    values += "," + k;
    create += ", c" + k + " INTEGER";
  }
  TQueryStatement st;
  EXPECT_EQ(PrepareAll(st, columns + " FROM t"), "");
  EXPECT_EQ(st.MainQuery->ResultFields.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(PrepareAll(st, sources), "");
  EXPECT_EQ(st.MainQuery->SourceTables.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(PrepareAll(st, sources + ", T17"), "Duplicate table correlation name 'T17' found in source tables");
  EXPECT_EQ(PrepareAll(st, in + ")"), "");
  EXPECT_EQ(PrepareAll(st, values + ")"), "");
  EXPECT_EQ(st.MainQuery->UpdateValues.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(PrepareAll(st, create + ")"), "");
  EXPECT_EQ(st.MainQuery->CreateFields.size(), static_cast<std::size_t>(n));

  EXPECT_EQ(PrepareAll(st, "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", 2000)), "");
  EXPECT_EQ(st.Parts.size(), 2001u);
  EXPECT_EQ(PrepareAll(st, "SELECT * FROM " + Repeat("(", n) + "a JOIN b ON a.k = b.k" + Repeat(")", n)), "");
  EXPECT_EQ(PrepareAll(st, Repeat("SELECT a FROM t;", 5000)), "");
  EXPECT_EQ(PrepareAll(st, "SELECT '" + std::string(1 << 18, 'x') + "' FROM t"), "");
  EXPECT_EQ(PrepareAll(st, "SELECT TOP /*" + std::string(1 << 18, ' ') + "*/ 3 a FROM t"), "");
  EXPECT_EQ(st.MainQuery->TopCount, 3);
}

// Lead bytes without a second byte, lone second bytes, 0x80, 0xA0 and 0xFF in
// names, strings, brackets and comments, and at the end of the text.
TEST(SqlParserRobustness, BrokenCodePage932) {
  const std::string fragments[] = {"\x83", "\x5c", "\x81\x5b", "\xff", "\x80", "\xa0", "\x9f", "\xfc\xfc", "\x83\x5c"};
  const std::string shapes[] = {"SELECT %s FROM t",        "SELECT a FROM [%s]",  "SELECT a FROM t WHERE b = '%s'",
                                "SELECT a FROM t /* %s */", "SELECT a AS \"%s\" FROM t", "SELECT a FROM t%s",
                                "SELECT a FROM db\\%s",     "CREATE TABLE %s (a INTEGER)", "%s"};
  for (const std::string& shape : shapes)
    for (const std::string& fragment : fragments)
      for (const std::string& tail : {std::string(), std::string("\x83")}) {
        std::string sql = shape;
        sql.replace(sql.find("%s"), 2, fragment);
        PrepareAll(sql + tail);
      }
  // A two-byte character whose second byte is "\" or "]" or "'" stays whole.
  TQueryStatement st;
  EXPECT_EQ(PrepareAll(st, "SELECT [ソ] FROM 表 WHERE a = 'ソ'"_sj), "");
  EXPECT_EQ(st.MainQuery->ResultFields.at(0)->ColumnName, "ソ"_sj);
  EXPECT_EQ(st.MainQuery->SourceTables.at(0)->TableName, "表"_sj);
}

// STOP WORDS, SPACE CHARS and INCLUDE CHARS are evaluated while the statement
// is parsed, with no record, no table and no cursor behind them.
TEST(SqlParserRobustness, EvaluatedOptionsNeedNoTable) {
  const char* values[] = {"LASTAUTOINC(t)", "IDENT_CURRENT('t')", "TEXTSEARCH('a' IN b)", "TEXTOCCURS('a' IN b)",
                          "SUBSTRING('abc' FROM 2)", "UPPER('a b')", "CAST(5 AS CHAR(3))", "CURRENT_DATE", "a",
                          "t.a", "NULL", "''", "'a' || NULL", "IF(1 = 1 THEN 'a' ELSE 'b')", "-'a'", "1 / 0",
                          "COALESCE(NULL, 'x')", "TRIM(BOTH ' ' FROM ' a ')", "EXTRACT(YEAR FROM CURRENT_DATE)"};
  for (const char* value : values) {
    for (const char* option : {"STOP WORDS ", "SPACE CHARS ", "INCLUDE CHARS "}) {
      std::string sql = std::string("CREATE TABLE t (a CHAR(9), TEXT INDEX (a) ") + option + value + ")";
      SCOPED_TRACE(sql);
      PrepareAll(sql);
    }
  }
  TQueryStatement st;
  EXPECT_EQ(PrepareAll(st, "CREATE TABLE t (a CHAR(9), TEXT INDEX (a) STOP WORDS UPPER('a b') || NULL)"), "");
  EXPECT_EQ(st.MainQuery->StopWordsGiven, 1);
  EXPECT_EQ(st.MainQuery->StopWords.Count(), 0);
  EXPECT_EQ(PrepareAll(st, "CREATE TABLE t (a CHAR(9), TEXT INDEX (a) STOP WORDS SUBSTRING('x the an' FROM 3))"), "");
  EXPECT_EQ(st.MainQuery->StopWords.Count(), 2);
}

// ---- The generated run

// The grammar's words and symbols, and tokens that break things.
const std::vector<std::string>& Vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {
        "SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "DROP", "START", "TRANSACTION", "ROLLBACK",
        "COMMIT", "WORK", "FLUSH", "INTERVAL", "TABLE", "INDEX", "UNIQUE", "ASC", "ASCENDING", "DESC",
        "DESCENDING", "NOCASE", "ALL", "DISTINCT", "AS", "INTO", "MEMORY", "FROM", "WHERE", "GROUP", "BY",
        "HAVING", "ORDER", "TOP", "WITH", "LOCKS", "LANGUAGE", "SORT", "ENCRYPTED", "NOJOINOPTIMIZE", "UNION",
        "JOIN", "INNER", "LEFT", "RIGHT", "OUTER", "FULL", "ON", "VALUES", "SET", "NOAUTOINC", "IF", "NOT",
        "EXISTS", "CONSTRAINT", "PRIMARY", "KEY", "COMPRESS", "NONE", "DUPBYTE", "TRAILBYTE", "TEXT", "STOP",
        "WORDS", "SPACE", "CHARS", "INCLUDE", "DESCRIPTION", "BLOB", "BLOCK", "SIZE", "USER", "MAJOR", "MINOR",
        "VERSION", "LAST", "AUTOINC", "NOBACKUP", "ADD", "REDEFINE", "COLUMN", "AT", "DEFAULT", "MIN", "MAX",
        "MINIMUM", "MAXIMUM", "CHARCASE", "UPPER", "LOWER", "NOCHANGE", "NULL", "IS", "IN", "LIKE", "BETWEEN",
        "AND", "OR", "TRUE", "FALSE", "CURRENT_DATE", "COUNT", "SUM", "AVG", "RUNSUM", "SUBSTRING", "FOR", "CAST",
        "INTEGER", "CHAR", "DECIMAL", "MEMO", "BOOLEAN", "LASTAUTOINC", "IDENT_CURRENT", "IF", "TRIM", "BOTH",
        "EXTRACT", "YEAR", "(", ")", "(", ")", ",", ",", ";", ".", "\\", "=", "<", ">", "<>", "+", "-", "*", "/",
        "||", "?", "?", "*", "a", "b", "t", "u", "t.a", "u.b", "x", "[select]", "\"ANSI Standard\"",
        "\"Default Order\"", "'str'", "''", "'a;b'", "0", "1", "65535", "2147483648", "99999999999999999999",
        "1.5", "1e", "#65", "#999", "/* c */", "/*", "*/", "\x83", "\xff", "'", "\"", "[", "]"};
    w.push_back("名前"_sj);
    w.push_back("表"_sj);
    return w;
  }();
  return words;
}

// Valid statements to mutate: the application's and one per construct.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = {
      "SELECT a, t.b AS x, COUNT(*), SUM(a + 1) s FROM t, u v WHERE a = ? AND b IN (SELECT c FROM w) ORDER BY 1 DESC",
      "SELECT * FROM tikuTable Where kuNo =5ORDER BY kuNo",
      "SELECT TOP 3 DISTINCT * INTO Memory temp FROM tikuTable WHERE youbin='1' GROUP BY a, 2 HAVING SUM(b) > 1",
      "SELECT * FROM ((a JOIN b ON a.k = b.k) LEFT OUTER JOIN c ON c.k = a.k) RIGHT JOIN d ON d.k = a.k",
      "SELECT a FROM t UNION ALL SELECT b FROM u UNION (SELECT c FROM v) ORDER BY 1 TOP 3",
      "SELECT a FROM t TOP 5 WITH LOCKS LANGUAGE \"ANSI Standard\" SORT \"Default Order\" ENCRYPTED WITH 'x' "
      "NOJOINOPTIMIZE",
      "INSERT INTO multiselecttableB (str,SortNo) VALUES (\"x\",0)",
      "INSERT INTO MEMORY db\\t x (a, 'b') SELECT a, b FROM u WHERE a > ? NOAUTOINC COMMIT INTERVAL 100 FLUSH",
      "UPDATE t AS x SET \"a\" = ?, b = b || 'x' FROM t x JOIN u ON u.k = x.k, v WHERE x.c IN (SELECT c FROM w) "
      "NOAUTOINC COMMIT INTERVAL 10 NOJOINOPTIMIZE",
      "DELETE FROM t x, u JOIN v ON v.k = u.k WHERE x.a = u.a COMMIT FLUSH NOJOINOPTIMIZE",
      "CREATE TABLE IF NOT EXISTS \"EtcSelectTable\" (idno Autoinc, fieldName CHARACTER(15), SortNo SMALLINT, "
      "chk Boolean, memo memo, PRIMARY KEY (\"idno\") COMPRESS NONE LANGUAGE \"ANSI Standard\" SORT \"Default "
      "Order\" USER MAJOR VERSION 1)",
      "CREATE TABLE MEMORY db\\t (a INTEGER DESCRIPTION 'first' NOT NULL DEFAULT -5 MIN 0 MAXIMUM 100 CHARCASE "
      "UPPER, b CHAR(10), CONSTRAINT pk UNIQUE DESC NOCASE PRIMARY KEY (a, b) COMPRESS FULL TEXT INDEX (b) STOP "
      "WORDS 'a an' || ' the' SPACE CHARS ' ,' INCLUDE CHARS 'abc' DESCRIPTION 'table' BLOB BLOCK SIZE 1024 "
      "LANGUAGE \"ANSI Standard\" ENCRYPTED WITH 'pw' USER MINOR VERSION 2 USER MAJOR VERSION 3 LAST AUTOINC -7)",
      "ALTER TABLE t ADD COLUMN x CHAR(5) AT 2 DESCRIPTION 'd' NOT NULL DEFAULT 'q', REDEFINE a b INTEGER, DROP d, "
      "ADD PRIMARY KEY (x), DROP CONSTRAINT pk PRIMARY KEY ENCRYPTED WITH 'k' NOBACKUP",
      "CREATE UNIQUE DESC NOCASE INDEX IF NOT EXISTS ix ON MEMORY db\\t (a, \"b\") COMPRESS TRAILBYTE",
      "DROP INDEX IF EXISTS MEMORY db\\t.ix; DROP TABLE IF EXISTS t; START TRANSACTION; COMMIT WORK FLUSH; "
      "ROLLBACK",
  };
  return corpus;
}

class TGenerator {
 public:
  explicit TGenerator(std::uint64_t seed) : random_(seed) {}

  std::string Next() {
    return Below(3) == 0 ? Random() : Mutate(Corpus()[Below(Corpus().size())]);
  }

 private:
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  const std::string& Word() { return Vocabulary()[Below(Vocabulary().size())]; }

  std::string Random() {
    std::string sql = Below(2) == 0 ? "SELECT " : "";
    for (std::size_t n = 1 + Below(40); n > 0; --n) sql += Word() + (Below(4) == 0 ? "" : " ");
    return sql;
  }

  std::string Mutate(std::string sql) {
    for (std::size_t n = 1 + Below(2); n > 0 && !sql.empty(); --n) {
      std::size_t at = Below(sql.size());
      std::size_t length = 1 + Below(std::min<std::size_t>(12, sql.size() - at));
      switch (Below(6)) {
        case 0: sql.erase(at, length); break;
        case 1: sql.insert(at, " " + Word() + " "); break;
        case 2: if (sql.size() < 4096) sql.insert(at, sql.substr(at, length)); break;
        case 3: sql[at] = static_cast<char>(Below(256)); break;
        case 4: sql.resize(at); break;
        default: std::swap(sql[at], sql[Below(sql.size())]); break;
      }
    }
    return sql;
  }

  std::mt19937_64 random_;
};

// Every text ends in a model or in error 11949 (PrepareAll checks the code);
// the sanitizers check the rest. A statement handle is reused for a run of
// texts, so that preparing again after any failure is covered too. The run is
// cut into shards of their own seed, which the test runner runs side by side.
class SqlParserGenerated : public testing::TestWithParam<std::uint64_t> {};

constexpr int kTextsPerShard = 30000;

TEST_P(SqlParserGenerated, EveryTextEndsInAModelOrAnSqlError) {
  TGenerator generator(GetParam());
  int prepared = 0;
  for (int batch = 0; batch < kTextsPerShard / 100; ++batch) {
    TQueryStatement st;
    for (int i = 0; i < 100; ++i) {
      std::string sql = generator.Next();
      if (PrepareAll(st, sql).empty()) ++prepared;
      if (HasFailure()) FAIL() << "text: " << sql;
    }
  }
  // Enough of the texts are valid to reach deep into the grammar.
  EXPECT_GT(prepared, kTextsPerShard / 20);
}

INSTANTIATE_TEST_SUITE_P(Shards, SqlParserGenerated, testing::Range<std::uint64_t>(1, 9));

}  // namespace
}  // namespace kiri::sql::test
