// Cursor filters against SQLite, in one run, on tables of 100,000 and
// 1,000,000 client-like rows: an integer key, a 40-byte name in code page 932,
// a reading (half-width kana, indexed), a birth date (indexed), a balance
// (currency) and a 200-byte memo (a string field: the row's bytes stay in the
// record, as in SQLite's row).
//
// Each case is one filter: its text is parsed, checked, optimised, its bitmap
// built and the records counted (the engine: AddFilter, ActivateFilter,
// GetRecordCount, DropFilter; SQLite: SELECT count(*) with the same WHERE on
// a table with the same two indexes, in a file of the same folder):
//   Equality  READING = <one of 10,000 readings>        (indexed)
//   Range     BIRTH BETWEEN <a 1 % span of the days>     (indexed)
//   Like      NAME LIKE <family name>%                   (no index: every record)
//   AndMixed  the range AND BALANCE > 5000               (indexed AND unindexed)
// After the runs the program prints both times of each case and their ratio
// (engine / SQLite).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "platform/text/Cp932.h"
#include "tests/db/engine/CursorTables.h"

namespace {

using namespace kiri;
using namespace kiri::cursortest;

constexpr std::uint16_t kId = 1;
constexpr std::uint16_t kName = 2;
constexpr std::uint16_t kReading = 3;
constexpr std::uint16_t kBirth = 4;
constexpr std::uint16_t kBalance = 5;
constexpr std::uint16_t kMemo = 6;
constexpr int kReadings = 10000;
constexpr int kDays = 36500;
// Day numbers count from 0001-01-01 as day 1.
std::int32_t DayNumber(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<std::int32_t>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1} / January / 1}).count()) + 1;
}
const std::int32_t kFirstDay = DayNumber(1920, 1, 1);

const std::vector<std::string>& FamilyNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> base = {"山田"_sj, "佐藤"_sj, "鈴木"_sj, "高橋"_sj, "田中"_sj,
                                     "伊藤"_sj, "渡辺"_sj, "中村"_sj, "小林"_sj, "加藤"_sj};
    std::vector<std::string> all;
    for (const std::string& a : base)
      for (const std::string& b : base) all.push_back(a + b);  // 100 family names of four characters
    return all;
  }();
  return names;
}

struct TRow {
  std::string Name;
  std::string Reading;
  std::int32_t Birth = 0;
  double Balance = 0;
  std::string Memo;
};

TRow MakeRow(std::mt19937& rng) {
  TRow r;
  r.Name = FamilyNames()[rng() % FamilyNames().size()] + "　太郎"_sj + std::to_string(rng() % 1000);
  r.Reading = "ﾔﾏﾀﾞ"_sj + std::to_string(rng() % kReadings);
  r.Birth = kFirstDay + static_cast<std::int32_t>(rng() % kDays);
  r.Balance = static_cast<double>(rng() % 1000000) / 100.0;
  r.Memo = std::string(150, 'm') + std::to_string(rng());
  return r;
}

std::string DateText(std::int32_t day) {
  using namespace std::chrono;
  const sys_days d = sys_days{year{1} / January / 1} + days{day - 1};
  const year_month_day ymd{d};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

struct TCase {
  std::string Name;
  std::string Filter;  // the engine's text, code page 932
  std::string Where;   // SQLite's
};

std::vector<TCase> Cases() {
  const std::int32_t from = kFirstDay + 20000;
  const std::int32_t to = from + kDays / 100 - 1;
  const std::string range = "BIRTH BETWEEN '" + DateText(from) + "' AND '" + DateText(to) + "'";
  const std::string sqlRange = "birth BETWEEN " + std::to_string(from) + " AND " + std::to_string(to);
  const std::string reading = "ﾔﾏﾀﾞ"_sj + "4242";
  const std::string family = FamilyNames()[37];
  return {
      {"Equality", "READING = '" + reading + "'", "reading = '" + reading + "'"},
      {"Range", range, sqlRange},
      {"Like", "NAME LIKE '" + family + "%'", "name LIKE '" + family + "%'"},
      {"AndMixed", range + " AND BALANCE > 5000", sqlRange + " AND balance > 5000"},
  };
}

// --- The two tables -------------------------------------------------------------------

std::string SystemPath(const std::filesystem::path& real) {
  std::string s = Utf8ToCp932(real.string());
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

class TBenchTables {
 public:
  explicit TBenchTables(int rows) {
    Folder = std::filesystem::temp_directory_path() / ("kiri_filter_bench_" + std::to_string(rows));
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    StartEngine();
    Session = std::make_unique<TDataSession>(false);
    Db = &dynamic_cast<TDataDirectory&>(Session->OpenDatabase("bench", SystemPath(Folder), false));
    BuildEngine(rows);
    BuildSqlite(rows);
    Cursor = std::make_unique<TDataCursor>(*Db);
    Cursor->SetTableName("Clients");
    Cursor->Open();
  }
  ~TBenchTables() {
    Cursor.reset();
    Session.reset();
    StopEngine();
    sqlite3_close(Lite);
    std::filesystem::remove_all(Folder);
  }

  std::int32_t CountEngine(const std::string& text) {
    TFilter* f = Cursor->AddFilter(nullptr, text, nullptr, true, nullptr, false, true, true, false, false);
    Cursor->ActivateFilter(f);
    const std::int32_t n = Cursor->GetRecordCount();
    Cursor->DropFilter(f);
    return n;
  }

  std::int64_t CountSqlite(const std::string& where) {
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT count(*) FROM clients WHERE " + where;
    if (sqlite3_prepare_v2(Lite, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(Lite));
    sqlite3_step(st);
    const std::int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }

 private:
  void BuildEngine(int rows) {
    TTableFilesDefinition def = MakeDefinition({{"ID", eftInteger, estAutoInc},
                                                {"NAME", eftString, estNone, 40},
                                                {"READING", eftString, estNone, 40},
                                                {"BIRTH", eftDate},
                                                {"BALANCE", eftFloat, estMoney},
                                                {"MEMO", eftString, estNone, 200}},
                                               {"", {kId}}, {{"ByReading", {kReading}}, {"ByBirth", {kBirth}}});
    CreateTable(*Db, "Clients", def);
    TDataCursor c(*Db);
    c.SetTableName("Clients");
    c.SetExclusive(true);
    c.Open();
    std::mt19937 rng(42);
    std::vector<std::uint8_t> record(c.GetRecordSize());
    for (int i = 0; i < rows; ++i) {
      // An exclusive cursor writes its records out at its close: closing now
      // and then keeps the cache of unwritten records small.
      if (i > 0 && i % 20000 == 0) {
        c.Close();
        c.Open();
      }
      const TRow row = MakeRow(rng);
      c.InitRecordDefaults(record.data());
      PutText(c, record.data(), kName, row.Name);
      PutText(c, record.data(), kReading, row.Reading);
      PutInt(c, record.data(), kBirth, row.Birth);
      std::uint8_t money[kFieldValueRoom] = {};
      std::memcpy(money, &row.Balance, sizeof row.Balance);
      c.PutField(kBalance, record.data(), money);
      PutText(c, record.data(), kMemo, row.Memo);
      c.AppendRecord(record.data(), false);
    }
    c.Close();
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(Lite, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "sqlite";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }

  void BuildSqlite(int rows) {
    if (sqlite3_open((Folder / "clients.sqlite").string().c_str(), &Lite) != SQLITE_OK) throw std::runtime_error("sqlite");
    Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    Exec("CREATE TABLE clients(id INTEGER PRIMARY KEY, name TEXT, reading TEXT, birth INTEGER, balance REAL, "
         "memo TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(Lite, "INSERT INTO clients VALUES(NULL, ?, ?, ?, ?, ?)", -1, &ins, nullptr);
    std::mt19937 rng(42);
    for (int i = 0; i < rows; ++i) {
      const TRow row = MakeRow(rng);
      sqlite3_bind_text(ins, 1, row.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 2, row.Reading.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 3, row.Birth);
      sqlite3_bind_double(ins, 4, row.Balance);
      sqlite3_bind_text(ins, 5, row.Memo.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Exec("COMMIT");
    Exec("CREATE INDEX by_reading ON clients(reading); CREATE INDEX by_birth ON clients(birth); ANALYZE;");
  }

  std::filesystem::path Folder;
  std::unique_ptr<TDataSession> Session;
  TDataDirectory* Db = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
  sqlite3* Lite = nullptr;
};

// One size at a time on disk; main drops the last before the engine's statics go.
std::unique_ptr<TBenchTables> current;

TBenchTables& Tables(int rows) {
  static int size = 0;
  if (!current || size != rows) {
    current.reset();
    current = std::make_unique<TBenchTables>(rows);
    size = rows;
  }
  return *current;
}

void BM_Engine(benchmark::State& state, const TCase& k) {
  TBenchTables& t = Tables(static_cast<int>(state.range(0)));
  std::int32_t n = 0;
  for (auto _ : state) n = t.CountEngine(k.Filter);
  state.counters["records"] = n;
}

void BM_Sqlite(benchmark::State& state, const TCase& k) {
  TBenchTables& t = Tables(static_cast<int>(state.range(0)));
  std::int64_t n = 0;
  for (auto _ : state) n = t.CountSqlite(k.Where);
  state.counters["records"] = static_cast<double>(n);
}

// Keeps each run's time per iteration to print the ratios at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) Times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  for (int rows : {100000, 1000000}) {
    for (const TCase& k : Cases()) {
      benchmark::RegisterBenchmark(("Engine/" + k.Name).c_str(), BM_Engine, k)->Arg(rows)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("Sqlite/" + k.Name).c_str(), BM_Sqlite, k)->Arg(rows)->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %12s %12s %8s\n", "case", "engine ms", "sqlite ms", "ratio");
  for (int rows : {100000, 1000000}) {
    for (const TCase& k : Cases()) {
      const std::string suffix = k.Name + "/" + std::to_string(rows);
      auto e = reporter.Times.find("Engine/" + suffix);
      auto s = reporter.Times.find("Sqlite/" + suffix);
      if (e == reporter.Times.end() || s == reporter.Times.end()) continue;
      std::printf("%-22s %12.3f %12.3f %8.2f\n", suffix.c_str(), e->second, s->second, e->second / s->second);
    }
  }
  current.reset();
  benchmark::Shutdown();
  return 0;
}
