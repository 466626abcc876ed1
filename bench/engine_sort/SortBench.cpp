// Sorting 1,000,000 records of 100 bytes in place through run files, against
// SQLite ordering the same rows into a new table, in one run. Each measurement
// reports its time and the peak resident memory the sort added over the
// process's level before it (peak_rss_mb, from the kernel's high-water mark,
// which is reset first), so that the engine's figure can be read against its
// sort buffer (sort_buffer_kb) rather than against the input (input_mb).
//
// KIRI_SORT_RECORDS overrides the record count.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"

namespace {

namespace fs = std::filesystem;
using namespace kiri;

constexpr int kPadSize = 85;  // 9 + 5 (KEY) + 86 (PAD) = 100 bytes a record

std::int64_t RecordCount() {
  const char* text = std::getenv("KIRI_SORT_RECORDS");
  return text ? std::max<std::int64_t>(1, std::atoll(text)) : 1000000;
}

// Resident memory now and its high-water mark, in kB.
std::int64_t StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
  }
  return 0;
}
// Resets the high-water mark to the current level; the level.
std::int64_t ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS");
}

std::uint32_t KeyOf(std::int64_t i) { return static_cast<std::uint32_t>((i * 2654435761u) % 1000003u); }

fs::path WorkFolder() {
  static const fs::path folder = [] {
    char pattern[] = "/tmp/kiri_engine_sort_XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    return fs::path(pattern);
  }();
  return folder;
}

// The folder as the engine writes paths (ASCII here, so no code page change).
std::string EnginePath(const fs::path& real) {
  std::string s = real.string();
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

struct TEngine {
  TEngine() {
    StartEngine();
    session = std::make_unique<TDataSession>(false);
    db = &dynamic_cast<TDataDirectory&>(session->OpenDatabase("bench", EnginePath(WorkFolder()), false));
    session->SetPrivateDir(EnginePath(WorkFolder()));
  }
  ~TEngine() {
    session.reset();
    StopEngine();
  }
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

// The source table "Source" of N records, made once; each measurement sorts a copy.
void MakeSource() {
  static bool made = false;
  if (made) return;
  made = true;
  TEngine& engine = Engine();
  TTableDefinition def;
  TFieldDesc key;
  key.SetFieldNumber(1);
  key.SetName("KEY");
  key.SetType(eftInteger, estNone, 0);
  TFieldDesc pad;
  pad.SetFieldNumber(2);
  pad.SetName("PAD");
  pad.SetType(eftString, estNone, kPadSize);
  def.Fields = {key, pad};
  def.Indexes[kTextIndex].SetName("Sys Text");
  def.NoPrimaryKeyAllowed = true;
  {
    TDataCursor creator(*engine.db);
    creator.SetTableName("Source");
    creator.SetExclusive(true);
    creator.CreateTable(def);
  }
  TDataCursor c(*engine.db);
  c.SetTableName("Source");
  c.SetExclusive(true);
  c.Open();
  std::vector<std::uint8_t> record(c.GetRecordSize());
  std::uint8_t value[kFieldValueRoom] = {};
  const std::int64_t n = RecordCount();
  for (std::int64_t i = 0; i < n; ++i) {
    c.InitRecordDefaults(record.data());
    filebytes::PutI32(value, static_cast<std::int32_t>(KeyOf(i)));
    c.PutField(1, record.data(), value);
    std::snprintf(reinterpret_cast<char*>(value), sizeof value, "row %08lld %s", static_cast<long long>(i),
                  "padding padding padding padding padding padding padding padding");
    c.PutField(2, record.data(), value);
    c.AppendRecord(record.data(), false);
    // An exclusive table keeps its appended records until written out.
    if (i % 20000 == 19999) {
      c.Close();
      c.Open();
    }
  }
  c.Close();
}

void CopySource() {
  for (const char* ext : {".DAT", ".IDX"}) {
    fs::copy_file(WorkFolder() / (std::string("Source") + ext), WorkFolder() / (std::string("Sorted") + ext),
                  fs::copy_options::overwrite_existing);
  }
}

void BM_KiriSortThroughRunFiles(benchmark::State& state) {
  MakeSource();
  TEngine& engine = Engine();
  const auto buffer = static_cast<std::int32_t>(state.range(0));
  std::int64_t peak = 0;
  std::int32_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CopySource();
    auto c = std::make_unique<TDataCursor>(*engine.db);
    c->SetTableName("Sorted");
    c->SetExclusive(true);
    c->Open();
    TRecordSortRequest request;
    request.KeyFields.push_back(c->GetFieldDescByPosition(1));
    request.SortBufferBytes = buffer;
    const std::int64_t base = ResetPeak();
    state.ResumeTiming();
    runs = c->SortResultRecords(request).Runs;
    state.PauseTiming();
    peak = StatusKb("VmHWM") - base;
    c.reset();
    state.ResumeTiming();
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["sort_buffer_kb"] = buffer / 1024.0;
  state.counters["runs"] = runs;
  state.counters["input_mb"] = static_cast<double>(RecordCount()) * 100 / 1048576.0;
}
BENCHMARK(BM_KiriSortThroughRunFiles)->Arg(1 << 20)->Arg(256 << 10)->Unit(benchmark::kMillisecond)->Iterations(1);

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error ? error : "sqlite";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

void BM_SqliteOrderByIntoTable(benchmark::State& state) {
  const fs::path file = WorkFolder() / "peer.db";
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA temp_store=FILE; PRAGMA cache_size=-1024;");
  Exec(db, "CREATE TABLE source(k INTEGER, pad TEXT)");
  Exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO source VALUES(?, ?)", -1, &insert, nullptr);
  char pad[kPadSize + 1];
  for (std::int64_t i = 0; i < RecordCount(); ++i) {
    std::snprintf(pad, sizeof pad, "row %08lld %s", static_cast<long long>(i),
                  "padding padding padding padding padding padding padding padding");
    sqlite3_bind_int64(insert, 1, KeyOf(i));
    sqlite3_bind_text(insert, 2, pad, -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Exec(db, "COMMIT");
  std::int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Exec(db, "DROP TABLE IF EXISTS sorted");
    const std::int64_t base = ResetPeak();
    state.ResumeTiming();
    Exec(db, "CREATE TABLE sorted AS SELECT * FROM source ORDER BY k");
    state.PauseTiming();
    peak = StatusKb("VmHWM") - base;
    state.ResumeTiming();
  }
  sqlite3_close(db);
  fs::remove(file);
  state.counters["peak_rss_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["input_mb"] = static_cast<double>(RecordCount()) * 100 / 1048576.0;
}
BENCHMARK(BM_SqliteOrderByIntoTable)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(WorkFolder(), ignored);
  return 0;
}
