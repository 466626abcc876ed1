// The expression evaluator against SQLite, in one run:
//  - a ten-node filter over 1,000,000 records (evaluations per second), with
//    one evaluator for all records (Kiri) and with a result node per record
//    (KiriNode);
//  - LIKE of n "a"s against "%" + (n - 1) "a"s + "b";
//  - eight nested ten-fold REPLACEs of one "a" (refused: the evaluation's
//    budget is smaller than the 10^8 bytes they make);
//  - a chain of "||" over a string column declared as 255 characters.
// The single evaluations report the peak heap bytes of one evaluation
// (peak_bytes, counted by the malloc hooks below), the bytes the checked tree
// holds (tree_bytes), the result's declared size and the evaluations refused.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/support/EngineLibrary.h"
#include "db/support/ExpChecker.h"
#include "db/support/ExpEvaluator.h"
#include "db/support/ExpParser.h"
#include "db/support/ExpToken.h"
#include "db/support/ExpTree.h"
#include "db/support/FieldTypes.h"

#include "bench/HeapCounter.h"

using kiri::bench::HeapMark;
using kiri::bench::HeapPeakSince;

namespace {

using namespace kiri;

// ---------------------------------------------------------------------------
// Records

struct Person {
  char Name[21];
  std::int32_t Age;
  std::int32_t Points;
  char City[21];
};

constexpr int kRecords = 1000000;

const std::vector<Person>& People() {
  static const std::vector<Person> people = [] {
    static const char* const prefixes[] = {"Ka", "Ki", "Sa", "Ta", "Na", "Ha", "Ma", "Ya"};
    static const char* const cities[] = {"Tokyo", "Osaka", "Kyoto", "Nagoya", "Sapporo", "Fukuoka"};
    std::vector<Person> v(kRecords);
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int i = 0; i < kRecords; ++i) {
      Person& p = v[static_cast<std::size_t>(i)];
      std::snprintf(p.Name, sizeof p.Name, "%s%05u", prefixes[next() % 8], next() % 100000);
      p.Age = static_cast<std::int32_t>(next() % 80);
      p.Points = static_cast<std::int32_t>(next() % 120);
      std::snprintf(p.City, sizeof p.City, "%s", cities[next() % 6]);
    }
    return v;
  }();
  return people;
}

// A long string column for the concatenation chains.
struct Note {
  char Text[256];
};

// ---------------------------------------------------------------------------
// The engine's side: a table of four columns (and Note) as a filtering cursor
// binds and supplies them.

struct Column {
  const char* Name;
  std::uint8_t Type;
  std::int32_t Size;
};
constexpr Column kColumns[] = {{"Name", eftString, 21}, {"Age", eftInteger, 4}, {"Points", eftInteger, 4},
                               {"City", eftString, 21}, {"Note", eftString, 256}};

bool Bind(void*, TExpToken* node) {
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if (strcasecmp(kColumns[i].Name, node->ColumnName.c_str()) != 0) continue;
    node->FieldNo = static_cast<std::uint16_t>(i + 1);
    node->DataType = kColumns[i].Type;
    node->DataSize = kColumns[i].Size;
    return true;
  }
  return false;
}

// Texts are borrowed from the record, numbers copied, as a cursor does.
void PersonValue(void*, const void* record, const TExpToken& column, TExpValue& result) {
  const auto& p = *static_cast<const Person*>(record);
  result.IsNull = false;
  switch (column.FieldNo) {
    case 1:
      result.Borrow(p.Name, std::strlen(p.Name) + 1);
      break;
    case 2:
      result.SetBytes(&p.Age, 4);
      break;
    case 3:
      result.SetBytes(&p.Points, 4);
      break;
    case 4:
      result.Borrow(p.City, std::strlen(p.City) + 1);
      break;
    case 5: {
      const auto& note = *static_cast<const Note*>(record);
      result.Borrow(note.Text, std::strlen(note.Text) + 1);
      break;
    }
    default:
      result.IsNull = true;
  }
}

TExpToken* CheckedTree(const std::string& text) {
  // The library runs from the first tree on, as in the engine; it is not stopped
  // at exit, when static objects it uses may be gone already.
  StartEngineLibrary();
  TExpressionParser parser;
  parser.ErrorCode = 10051;
  parser.ContextText = "filter expression";
  parser.SetText(text);
  parser.NextToken();
  TExpToken* tree = parser.ParseCompleteExpression(kFilterParseOptions);
  CheckExpressionTypes(10051, "", "bench", "filter expression", tree, nullptr, nullptr, Bind, true, false);
  return tree;
}

struct Prepared {
  TExpToken* checked = nullptr;
  TExpToken* prepared = nullptr;
  std::int64_t treeBytes = 0;
  explicit Prepared(const std::string& text, bool prepare = true) {
    std::int64_t before = kiri::bench::HeapNow();
    checked = CheckedTree(text);
    treeBytes = kiri::bench::HeapNow() - before;
    if (prepare) prepared = PrepareExpressionTree(checked, nullptr, PersonValue, 0, 0, false, false);
  }
  ~Prepared() {
    ReleaseExpressionTree(prepared);
    ReleaseExpressionTree(checked);
  }
};

bool IsTrue(const TExpToken& result) { return !result.IsNull && (result.Data[0] | result.Data[1]) != 0; }

// The size a result value declares (a text: its length + 1); 0 for NULL.
std::int64_t ResultSize(const TExpValue& value) { return value.IsNull ? 0 : value.DataSize; }

// ---------------------------------------------------------------------------
// SQLite's side

struct Sqlite {
  sqlite3* db = nullptr;
  Sqlite() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~Sqlite() { sqlite3_close(db); }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db));
    return st;
  }
};

Sqlite& PeopleDatabase() {
  static Sqlite* s = [] {
    auto* db = new Sqlite;
    db->Exec("CREATE TABLE t(Name TEXT, Age INTEGER, Points INTEGER, City TEXT)");
    db->Exec("BEGIN");
    sqlite3_stmt* ins = db->Prepare("INSERT INTO t VALUES(?, ?, ?, ?)");
    for (const Person& p : People()) {
      sqlite3_bind_text(ins, 1, p.Name, -1, SQLITE_STATIC);
      sqlite3_bind_int(ins, 2, p.Age);
      sqlite3_bind_int(ins, 3, p.Points);
      sqlite3_bind_text(ins, 4, p.City, -1, SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    db->Exec("COMMIT");
    return db;
  }();
  return *s;
}

// ---------------------------------------------------------------------------
// The ten-node filter

const char kFilter[] = "(Age > 30 AND Name LIKE 'Ka%') OR (Points * 2 >= 100 AND City <> 'Tokyo')";

// One evaluator for all records, as a filtering cursor runs its filter.
void BM_Filter_Kiri(benchmark::State& state) {
  const auto& people = People();
  Prepared tree(kFilter);
  TExpEvaluator evaluator(nullptr, PersonValue, 0, 0);
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const Person& p : people) matches += evaluator.IsTrue(tree.prepared, &p);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["matches"] = static_cast<double>(matches);
}

// A result node per record (EvaluateExpression).
void BM_Filter_KiriNode(benchmark::State& state) {
  const auto& people = People();
  Prepared tree(kFilter);
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const Person& p : people) {
      TExpToken* result = EvaluateExpression(tree.prepared, &p, nullptr, PersonValue, 0, 0);
      matches += IsTrue(*result);
      ReleaseExpToken(result);
    }
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_Filter_Sqlite(benchmark::State& state) {
  Sqlite& db = PeopleDatabase();
  sqlite3_stmt* st = db.Prepare(std::string("SELECT count(*) FROM t WHERE ") + kFilter);
  std::int64_t matches = 0;
  for (auto _ : state) {
    sqlite3_step(st);
    matches = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["matches"] = static_cast<double>(matches);
}

// ---------------------------------------------------------------------------
// One evaluation of a column-free expression (or over one record)

std::string LikeText(int n) { return "'" + std::string(static_cast<std::size_t>(n), 'a') + "' LIKE '%" +
                                      std::string(static_cast<std::size_t>(n - 1), 'a') + "b'"; }

std::string NestedReplace(int levels) {
  std::string text = "'a'";
  for (int i = 0; i < levels; ++i) text = "REPLACE('a' WITH 'aaaaaaaaaa' IN " + text + ")";
  return text;
}

std::string Chain(int terms) {
  std::string text = "Note";
  for (int i = 1; i < terms; ++i) text += " || Note";
  return text;
}

// Evaluates the text once per iteration over one Note record; an engine error
// (a refused evaluation) is reported as the "refused" counter.
void RunKiri(benchmark::State& state, const std::string& text) {
  Note note;
  std::memset(note.Text, 0, sizeof note.Text);
  std::memcpy(note.Text, "Smith", 5);
  Prepared tree(text, false);
  TExpEvaluator evaluator(nullptr, PersonValue, 0, 0);
  std::int64_t peak = 0, size = 0, refused = 0;
  for (auto _ : state) {
    std::int64_t mark = HeapMark();
    try {
      size = ResultSize(evaluator.Evaluate(tree.checked, &note));
    } catch (const std::exception&) {
      ++refused;
    }
    peak = std::max(peak, HeapPeakSince(mark));
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["tree_bytes"] = static_cast<double>(tree.treeBytes);
  state.counters["result_size"] = static_cast<double>(size);
  state.counters["refused"] = static_cast<double>(refused);
}

void RunSqlite(benchmark::State& state, const std::string& select) {
  Sqlite db;
  db.Exec("CREATE TABLE n(Note TEXT)");
  db.Exec("INSERT INTO n VALUES('Smith')");
  sqlite3_stmt* st = db.Prepare(select);
  std::int64_t peak = 0, size = 0;
  for (auto _ : state) {
    std::int64_t mark = HeapMark();
    if (sqlite3_step(st) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db.db));
    size = sqlite3_column_bytes(st, 0);
    sqlite3_reset(st);
    peak = std::max(peak, HeapPeakSince(mark));
  }
  sqlite3_finalize(st);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["result_size"] = static_cast<double>(size);
}

void BM_Like_Kiri(benchmark::State& state) { RunKiri(state, LikeText(static_cast<int>(state.range(0)))); }
void BM_Like_Sqlite(benchmark::State& state) {
  RunSqlite(state, "SELECT " + LikeText(static_cast<int>(state.range(0))));
}

void BM_NestedReplace_Kiri(benchmark::State& state) { RunKiri(state, NestedReplace(8)); }
void BM_NestedReplace_Sqlite(benchmark::State& state) {
  std::string text = "'a'";
  for (int i = 0; i < 8; ++i) text = "replace(" + text + ", 'a', 'aaaaaaaaaa')";
  RunSqlite(state, "SELECT " + text);
}

void BM_ConcatChain_Kiri(benchmark::State& state) { RunKiri(state, Chain(static_cast<int>(state.range(0)))); }
// SQLite refuses expressions deeper than 1,000 levels: its chain stops at 999 terms.
void BM_ConcatChain_Sqlite(benchmark::State& state) {
  RunSqlite(state, "SELECT " + Chain(static_cast<int>(state.range(0))) + " FROM n");
}

}  // namespace

BENCHMARK(BM_Filter_Kiri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_KiriNode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_Sqlite)->Unit(benchmark::kMillisecond);
// SQLite refuses LIKE patterns longer than 50,000 bytes.
BENCHMARK(BM_Like_Kiri)->Arg(20000)->Arg(40000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Like_Sqlite)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedReplace_Kiri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedReplace_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcatChain_Kiri)->Arg(999)->Arg(4095)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConcatChain_Sqlite)->Arg(999)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
