// Generated SELECTs over random fixtures of two to four tables with NULLs, run
// by this engine and by SQLite, must give the same rows: the same multiset,
// and the same order where ORDER BY fixes it. Each fixture is run three ways:
// with its keys and indexes, with NOJOINOPTIMIZE, and on copies of its tables
// that have no keys or indexes at all (no index ranges, no filters).
//
// The generator keeps to the part of the dialect both engines answer alike:
// comparisons, integer arithmetic (+, -, *), AND, OR, NOT, IN lists, BETWEEN,
// comma and inner joins, LEFT joins, GROUP BY with COUNT, SUM, MIN and MAX,
// DISTINCT and ORDER BY. Where this engine defines another answer the
// generator leaves the form out:
//  - a comparison with NULL is false here, not unknown, so NOT, <>, NOT IN and
//    NOT BETWEEN are only put over columns that cannot be NULL (id and a of a
//    table that is no LEFT JOIN target);
//  - two NULL columns compare equal here, so column = column conditions only
//    relate columns that cannot be NULL, and joins use id and a;
//  - a NULL text compares as the empty text here, so texts are only compared
//    with "=";
//  - the tables joined from a LEFT JOIN target cannot suppress its row here
//    (they are positioned against its NULL record), so a LEFT JOIN is only
//    followed by further LEFT JOINs;
//  - integer division, concatenation and functions are not generated, and
//    ORDER BY names every selected column, so that ties leave no order open.

#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "SqlExecSupport.h"

namespace kiri::sql::test {
namespace {

struct TTable {
  std::string Name;
  bool Keyed = false;
  std::vector<std::array<std::string, 4>> Rows;  // id, a, b, s as SQL literals
};

class TGenerator {
 public:
  explicit TGenerator(std::uint32_t seed) : random_(seed) {}

  std::vector<TTable> Fixture() {
    std::vector<TTable> tables(static_cast<std::size_t>(Pick(2, 4)));
    for (std::size_t t = 0; t < tables.size(); ++t) {
      TTable& table = tables[t];
      table.Name = "t" + std::to_string(t);
      table.Keyed = Pick(0, 3) != 0;
      int rows = Pick(0, 9);
      for (int id = 1; id <= rows; ++id)
        table.Rows.push_back({std::to_string(id), Int(0, 4), Nullable(Int(-3, 6)), Nullable(Text())});
    }
    return tables;
  }

  std::string Query(const std::vector<TTable>& tables) {
    used_.clear();
    from_ = FromClause(tables);
    const bool grouped = Pick(0, 3) == 0;
    std::vector<std::string> columns;
    std::string select;
    std::string groupBy;
    if (grouped) {
      std::string key = AnyColumn();
      columns.push_back(key);
      select = key + ", " + Aggregate() + ", " + Aggregate();
      groupBy = " GROUP BY " + key;
    } else {
      const int n = Pick(1, 3);
      for (int i = 0; i < n; ++i) columns.push_back(Pick(0, 2) == 0 ? Arithmetic() : AnyColumn());
      select = (Pick(0, 3) == 0 ? "DISTINCT " : "");
      for (std::size_t i = 0; i < columns.size(); ++i) select += (i ? ", " : "") + columns[i] + " AS c" + std::to_string(i);
    }
    std::string where = Pick(0, 4) != 0 ? " WHERE " + Condition(2) : "";
    std::string order;
    if (Pick(0, 1) == 0) {
      const std::size_t n = grouped ? 3 : columns.size();
      order = " ORDER BY ";
      for (std::size_t i = 0; i < n; ++i) order += (i ? ", " : "") + std::to_string(i + 1) + (Pick(0, 1) ? " DESC" : "");
    }
    return "SELECT " + select + " FROM " + from_ + where + groupBy + order;
  }

  bool Ordered(const std::string& sql) const { return sql.find(" ORDER BY ") != std::string::npos; }

 private:
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string Int(int low, int high) { return std::to_string(Pick(low, high)); }
  std::string Text() {
    static const char* words[] = {"ab", "abc", "b", "ba", "cab"};
    return std::string("'") + words[Pick(0, 4)] + "'";
  }
  std::string Nullable(std::string value) { return Pick(0, 4) == 0 ? "NULL" : value; }

  struct TUse {
    std::string Name;
    bool Outer = false;  // a LEFT JOIN target: any of its columns may be NULL
  };

  std::string FromClause(const std::vector<TTable>& tables) {
    const int n = Pick(1, static_cast<int>(tables.size()));
    std::string from = tables[0].Name;
    used_.push_back({tables[0].Name, false});
    bool outer = false;
    for (int i = 1; i < n; ++i) {
      const std::string& t = tables[static_cast<std::size_t>(i)].Name;
      const std::string earlier = used_[static_cast<std::size_t>(Pick(0, i - 1))].Name;
      const std::string on = t + "." + KeyColumn() + " = " + earlier + "." + KeyColumn();
      const int kind = outer ? 2 : Pick(0, 2);
      outer = kind == 2;
      switch (kind) {
        case 0:
          from += ", " + t;
          used_.push_back({t, false});
          break;
        case 1:
          used_.push_back({t, false});
          from += " JOIN " + t + " ON " + on + (Pick(0, 2) == 0 ? " AND " + Compare(used_.back()) : "");
          break;
        default:
          from += " LEFT JOIN " + t + " ON " + on;
          used_.push_back({t, true});
          break;
      }
    }
    return from;
  }
  std::string KeyColumn() { return Pick(0, 1) ? "id" : "a"; }
  std::string Column() {
    static const char* names[] = {"id", "a", "b"};
    return names[Pick(0, 2)];
  }
  const TUse& Use() { return used_[static_cast<std::size_t>(Pick(0, static_cast<int>(used_.size()) - 1))]; }
  std::string Table() { return Use().Name; }
  // A column that holds no NULL, when the table has one.
  bool NotNullColumn(const TUse& use, std::string& column) {
    if (use.Outer) return false;
    column = use.Name + "." + KeyColumn();
    return true;
  }
  std::string AnyColumn() {
    if (Pick(0, 4) == 0) return Table() + ".s";
    return Table() + "." + Column();
  }
  std::string Arithmetic() {
    static const char* ops[] = {" + ", " - ", " * "};
    return Table() + "." + Column() + ops[Pick(0, 2)] + (Pick(0, 1) ? Int(1, 3) : Table() + "." + Column());
  }
  std::string Aggregate() {
    switch (Pick(0, 4)) {
      case 0: return "COUNT(*)";
      case 1: return "COUNT(" + Table() + "." + Column() + ")";
      case 2: return "SUM(" + Table() + "." + Column() + ")";
      case 3: return "MIN(" + Table() + "." + Column() + ")";
      default: return "MAX(" + Table() + "." + Column() + ")";
    }
  }
  std::string Compare(const TUse& use) {
    static const char* ops[] = {" = ", " < ", " > ", " <= ", " >= ", " <> "};
    if (Pick(0, 5) == 0) return use.Name + ".s = " + Text();
    std::string column;
    if (NotNullColumn(use, column)) return column + ops[Pick(0, 5)] + Int(-1, 5);
    return use.Name + "." + Column() + ops[Pick(0, 4)] + Int(-1, 5);
  }
  std::string Condition(int depth) {
    const TUse& use = Use();
    const std::string t = use.Name;
    std::string column;
    switch (depth > 0 ? Pick(0, 8) : Pick(0, 5)) {
      case 0:
      case 1: return Compare(use);
      case 2: return t + "." + Column() + " IN (" + Int(0, 3) + ", " + Int(2, 5) + ")";
      case 3: return t + "." + Column() + " BETWEEN " + Int(-1, 2) + " AND " + Int(2, 5);
      case 4: return Arithmetic() + " > " + Int(0, 6);
      case 5: {
        if (!NotNullColumn(use, column)) return Compare(use);
        switch (Pick(0, 2)) {
          case 0: return "NOT (" + column + " > " + Int(1, 5) + ")";
          case 1: return column + " NOT IN (" + Int(1, 3) + ", " + Int(4, 6) + ")";
          default: return column + " NOT BETWEEN " + Int(1, 3) + " AND " + Int(3, 6);
        }
      }
      case 6: {
        std::string other;
        if (!NotNullColumn(use, column) || !NotNullColumn(Use(), other)) return Compare(use);
        return column + " = " + other;
      }
      case 7: return "(" + Condition(depth - 1) + " OR " + Condition(depth - 1) + ")";
      default: return Condition(depth - 1) + " AND " + Condition(depth - 1);
    }
  }

  std::mt19937 random_;
  std::vector<TUse> used_;
  std::string from_;
};

std::string SqliteRows(sqlite3* db, const std::string& sql, std::string& error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(db);
    return {};
  }
  std::string out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += '\t';
      const unsigned char* text = sqlite3_column_text(st, i);
      out += text == nullptr ? "\\N" : reinterpret_cast<const char*>(text);
    }
    out += '\n';
  }
  sqlite3_finalize(st);
  return out;
}

std::string Sorted(const std::string& rows) {
  std::vector<std::string> lines;
  std::istringstream in(rows);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class SqlExecDifferential : public SqlExecFixture, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void Load(const std::vector<TTable>& tables, bool keys, sqlite3* lite) {
    for (const TTable& t : tables) {
      std::string create = "CREATE TABLE " + t.Name + " (id INTEGER, a INTEGER, b INTEGER, s CHAR(5)";
      Exec(create + (keys && t.Keyed ? ", PRIMARY KEY (id))" : ")"));
      if (keys) Exec("CREATE INDEX " + t.Name + "a ON " + t.Name + " (a)");
      if (lite != nullptr) sqlite3_exec(lite, (create + ")").c_str(), nullptr, nullptr, nullptr);
      for (const auto& row : t.Rows) {
        std::string insert =
            "INSERT INTO " + t.Name + " VALUES (" + row[0] + ", " + row[1] + ", " + row[2] + ", " + row[3] + ")";
        Exec(insert);
        if (lite != nullptr) sqlite3_exec(lite, insert.c_str(), nullptr, nullptr, nullptr);
      }
    }
  }
  // Our rows without the header line.
  std::string OurRows(const std::string& sql) {
    std::string text = Run(sql);
    if (text.rfind("error", 0) == 0) return text;
    return text.substr(text.find('\n') + 1);
  }
};

TEST_P(SqlExecDifferential, GeneratedSelectsGiveTheRowsSqliteGives) {
  TGenerator generator(GetParam());
  std::vector<TTable> tables = generator.Fixture();
  sqlite3* lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
  Load(tables, true, lite);
  std::vector<std::string> queries;
  for (int i = 0; i < 120; ++i) queries.push_back(generator.Query(tables));
  std::vector<std::string> expected;
  int mismatches = 0;
  for (const std::string& sql : queries) {
    std::string error;
    std::string theirs = SqliteRows(lite, sql, error);
    ASSERT_EQ(error, "") << sql;
    if (!generator.Ordered(sql)) theirs = Sorted(theirs);
    expected.push_back(theirs);
    for (const std::string& variant : {sql, sql + " NOJOINOPTIMIZE"}) {
      std::string ours = OurRows(variant);
      if (!generator.Ordered(sql)) ours = Sorted(ours);
      EXPECT_EQ(ours, theirs) << variant;
      if (ours != theirs && ++mismatches > 5) FAIL() << "stopping after 5 mismatches";
    }
  }
  sqlite3_close(lite);
  // The same queries on tables without keys or indexes.
  for (const TTable& t : tables) Exec("DROP TABLE " + t.Name);
  Load(tables, false, nullptr);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::string ours = OurRows(queries[i]);
    if (!generator.Ordered(queries[i])) ours = Sorted(ours);
    EXPECT_EQ(ours, expected[i]) << queries[i] << " (no indexes)";
    if (ours != expected[i] && ++mismatches > 5) FAIL() << "stopping after 5 mismatches";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SqlExecDifferential, ::testing::Range<std::uint32_t>(1, 21));

}  // namespace
}  // namespace kiri::sql::test
