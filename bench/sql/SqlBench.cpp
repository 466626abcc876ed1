// The SQL engine against SQLite, in one run, on the same data at practice
// scale (10,000 clients, 200,000 treatments) and at ten times that:
//   insert   every row in one transaction (a prepared INSERT with parameters)
//   pk       2,000 primary-key lookups of a client
//   range    20 secondary-index ranges of treatment days (about 0.5% each)
//   like     20 LIKE prefix filters on an indexed text column
//   join     all treatments joined with their clients
//   group    SUM of the amounts grouped by client
//   order    the whole treatment table ordered by amount
// Every result is read to its last row. Both sides keep their tables in files
// of a temporary folder. For each operation the program prints both times and
// their ratio (this engine / SQLite), each operation's own peak heap above
// the level it started at, and for each side the peak heap bytes during its
// whole run (counted by the malloc hooks of bench/HeapCounter.h).
//
//   bench_sql [--only OP,OP...] [scale...]     scales default to 1 and 10
//
// --only runs just the operations named (the insert always runs: it loads the
// data the others read), for profiling one of them.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "db/support/EngineError.h"
#include "platform/text/Cp932.h"

#include "bench/HeapCounter.h"
#include "bench/SqliteDrain.h"

using kiri::bench::HeapMark;
using kiri::bench::HeapPeakSince;

namespace {

using namespace kiri;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// The data, the same for both sides

struct TData {
  // Client ids run from 1 to Clients and treatment ids from 1 to Treatments. The vectors below
  // hold the row with id n at index n - 1, which is why both loaders bind i + 1 as the key.
  int Clients = 0;
  int Treatments = 0;
  std::vector<std::string> Names, Kanas, Cities;
  // One entry per treatment. Client holds a client id, not an index, and stays within 1 to
  // Clients, so a treatment without a client can't occur.
  std::vector<int> Client, Day, Amount;
  std::vector<int> Lookups;
  // First and last day, both included, as BETWEEN takes them.
  std::vector<std::pair<int, int>> Ranges;
  std::vector<std::string> Prefixes;
};

// The seed depends on the scale alone, so a scale gives the same data in every run and to both
// engines. The values come from one random stream: adding, removing or reordering a draw changes
// everything drawn after it, and timings are then no longer comparable with earlier runs.
TData MakeData(int scale) {
  TData d;
  d.Clients = 10000 * scale;
  d.Treatments = 200000 * scale;
  std::mt19937 random(20240401u + static_cast<unsigned>(scale));
  auto letters = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + random() % 26);
    return s;
  };
  static const char* cities[] = {"Kyoto", "Osaka", "Nara", "Kobe", "Otsu"};
  for (int i = 0; i < d.Clients; ++i) {
    d.Names.push_back("Client " + std::to_string(i + 1));
    d.Kanas.push_back(letters(8));
    d.Cities.push_back(cities[random() % 5]);
  }
  for (int i = 0; i < d.Treatments; ++i) {
    // The remainder is 0 to Clients - 1; adding 1 turns it into an existing client id.
    d.Client.push_back(static_cast<int>(random() % static_cast<unsigned>(d.Clients)) + 1);
    // Days are 0 to 3649 and amounts 500 to 10499. With about 10,000 possible amounts for 200,000
    // rows, an amount is shared by some 20 treatments at scale 1.
    d.Day.push_back(static_cast<int>(random() % 3650));
    d.Amount.push_back(static_cast<int>(random() % 10000) + 500);
  }
  for (int i = 0; i < 2000; ++i) d.Lookups.push_back(static_cast<int>(random() % static_cast<unsigned>(d.Clients)) + 1);
  for (int i = 0; i < 20; ++i) {
    // The largest start is 3629, so the last day is at most 3646 and no range runs past the data.
    // From day 100 to day 117 is 18 days, and 18 of 3650 is about 0.5%, or some 986 treatments at
    // scale 1.
    int from = static_cast<int>(random() % 3630);
    d.Ranges.emplace_back(from, from + 17);
  }
  // Two letters give 676 possible prefixes, so one prefix matches about 15 of 10,000 clients.
  for (int i = 0; i < 20; ++i) d.Prefixes.push_back(letters(2));
  return d;
}

// The order of the printed lines. Each name must equal the one passed to Time on both sides,
// because the results are looked up by it.
const char* kOps[] = {"insert", "pk", "range", "like", "join", "group", "order"};

// What one engine's run measured, keyed by operation name. An operation that was skipped has no
// entry in the maps.
struct TSide {
  std::map<std::string, double> Seconds;
  std::map<std::string, long long> Rows;
  // Peak heap bytes of each operation above the level it started at.
  std::map<std::string, std::int64_t> OpPeakBytes;
  // The peak of the whole run, including opening the database, creating the tables and closing
  // again, which no single operation covers.
  std::int64_t PeakBytes = 0;
};

// The operations --only names (empty: all of them).
std::vector<std::string> gOnly;

// Times one operation and takes its own heap peak; the peak of the whole run
// goes on from the larger of the two.
template <class F>
void Time(TSide& side, const std::string& op, F&& body) {
  // A skipped operation returns before its body runs and records nothing. The insert passes
  // whatever --only says, since the other operations need its rows.
  if (op != "insert" && !gOnly.empty() && std::find(gOnly.begin(), gOnly.end(), op) == gOnly.end()) return;
  // Read before HeapMark begins a new measurement, so that the peak reached so far isn't lost.
  const std::int64_t runPeak = kiri::bench::gHeapPeak.load();
  const std::int64_t mark = HeapMark();
  auto start = Clock::now();
  // The body prepares its statements and reads its results itself, so both count towards the time.
  // It returns the number of rows handled.
  long long rows = body();
  side.Seconds[op] = std::chrono::duration<double>(Clock::now() - start).count();
  side.Rows[op] = rows;
  const std::int64_t opPeak = kiri::bench::gHeapPeak.load();
  side.OpPeakBytes[op] = opPeak - mark;
  // If the run had reached 80 MiB and this operation starts at 50 and peaks at 70, the operation
  // is charged 20 and the 80 is put back. Without this the final HeapPeakSince would miss the
  // earlier peak.
  if (runPeak > opPeak) kiri::bench::gHeapPeak.store(runPeak);
}

// ---------------------------------------------------------------------------
// This engine

class TKiri {
 public:
  // The order matters: the engine is started before a session exists, and both folders are created
  // before the session is pointed at them and opens the database.
  explicit TKiri(const std::filesystem::path& folder) {
    StartEngine();
    session_ = std::make_unique<TDataSession>(false);
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "private");
    const std::string data = Path(folder / "data");
    session_->SetWorkingDir(data);
    session_->SetPrivateDir(Path(folder / "private"));
    db_ = &dynamic_cast<TDataDirectory&>(session_->OpenDatabase("bench", data, false));
  }
  // The session has to go while the engine still runs. Left to the member's own destruction, it
  // would be released only after this body, and so after StopEngine.
  ~TKiri() {
    session_.reset();
    StopEngine();
  }

  // For statements without parameters whose result isn't read: table definitions and transaction
  // control.
  void Run(const std::string& sql) {
    sql::TQueryStatement st(db_);
    st.Prepare(sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
  }
  // Reads every row of the result; the count.
  static long long Drain(TDataCursor* result) {
    // A statement that yields no cursor counts as zero rows.
    if (result == nullptr) return 0;
    // One buffer of the cursor's record size serves all rows; each row overwrites the one before.
    std::vector<std::uint8_t> record(result->GetRecordSize());
    long long n = 0;
    result->SetToBegin();
    while (result->GetNextRecord(record.data()) == 0) ++n;
    return n;
  }
  // The rows are read while the statement is still in scope; the cursor must not be handed out of
  // this method.
  long long Query(const std::string& sql) {
    sql::TQueryStatement st(db_);
    st.Prepare(sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    return Drain(result);
  }
  TDataDirectory& Db() { return *db_; }

 private:
  // Converts to code page 932 with backslashes as separators. Replacing byte by byte works because
  // the second byte of a two-byte CP932 character is 0x40 or above, so a byte equal to '/' (0x2F)
  // is a real slash.
  static std::string Path(const std::filesystem::path& p) {
    std::string s = Utf8ToCp932(p.string());
    for (char& c : s)
      if (c == '/') c = '\\';
    return s;
  }
  std::unique_ptr<TDataSession> session_;
  // Obtained from the session and not owned here; it must not be used once session_ is reset.
  TDataDirectory* db_ = nullptr;
};

// Parameters of a prepared statement: integers and texts in one value buffer.
class TParams {
 public:
  // Lays the parameters out one after another, each with a leading flag byte followed by its
  // stored value. If an integer stores 4 bytes, two of them get the offsets 0 and 5 and the buffer
  // is 10 bytes long.
  explicit TParams(std::vector<std::pair<TEngineFieldType, int>> kinds) {
    int offset = 0;
    for (auto [type, size] : kinds) {
      TFieldDesc d;
      // The size of a pair matters only for strings; integers pass 0.
      d.SetType(type, estNone, type == eftString ? static_cast<std::uint8_t>(size) : 0);
      d.SetOffset(static_cast<std::uint16_t>(offset));
      offset += 1 + d.StoredSize();
      descs_.push_back(d);
    }
    // Sized once, after the last offset is known. The flag bytes start at 0 and become 1 when Int
    // or Text fills the slot.
    values_.assign(static_cast<std::size_t>(offset), 0);
  }
  // Parameters are numbered from 0 here, while the SQLite side binds from 1.
  void Int(int i, int value) {
    std::uint8_t* slot = values_.data() + descs_[static_cast<std::size_t>(i)].Offset();
    slot[0] = 1;
    filebytes::PutI32(slot + 1, value);
  }
  void Text(int i, const std::string& value) {
    const TFieldDesc& d = descs_[static_cast<std::size_t>(i)];
    std::uint8_t* slot = values_.data() + d.Offset();
    // The buffer is reused from row to row, so the whole slot is cleared first. Otherwise "Nara"
    // written over "Osaka" would read "Naraa".
    std::memset(slot, 0, 1u + d.StoredSize());
    slot[0] = 1;
    // Copies at most one byte less than the stored size, which keeps a terminating zero; longer
    // text is cut.
    std::memcpy(slot + 1, value.data(), std::min<std::size_t>(value.size(), d.StoredSize() - 1u));
  }
  // Can be called repeatedly for one prepared statement; values not set again since the last call
  // are passed unchanged.
  TDataCursor* Execute(sql::TQueryStatement& st) {
    TDataCursor* result = nullptr;
    st.Execute(result, static_cast<std::int32_t>(descs_.size()), false, values_.data(), 1023, descs_.data());
    return result;
  }

 private:
  std::vector<TFieldDesc> descs_;
  std::vector<std::uint8_t> values_;
};

// The inner block closes the engine before the peak is read, so the cost of shutting down belongs
// to PeakBytes. Time keeps the run's peak intact between the operations.
TSide RunKiri(const TData& d, const std::filesystem::path& folder) {
  TSide side;
  const std::int64_t mark = HeapMark();
  {
    TKiri k(folder);
    k.Run("CREATE TABLE clients (id INTEGER, name CHAR(30), kana CHAR(30), city CHAR(10), PRIMARY KEY (id))");
    k.Run("CREATE TABLE treatments (id INTEGER, client INTEGER, day INTEGER, amount INTEGER, PRIMARY KEY (id))");
    // The indexes exist before any row does, so the insert time includes keeping them up to date.
    // The SQLite side creates its indexes at the same point to keep the comparison even.
    k.Run("CREATE INDEX bykana ON clients (kana)");
    k.Run("CREATE INDEX byclient ON treatments (client)");
    k.Run("CREATE INDEX byday ON treatments (day)");
    Time(side, "insert", [&] {
      k.Run("START TRANSACTION");
      {
        // The block ends the prepared statement before COMMIT runs.
        sql::TQueryStatement st(&k.Db());
        st.Prepare("INSERT INTO clients VALUES (?, ?, ?, ?)");
        // The widths repeat those of the CHAR columns in CREATE TABLE and have to change with
        // them.
        TParams p({{eftInteger, 0}, {eftString, 30}, {eftString, 30}, {eftString, 10}});
        for (int i = 0; i < d.Clients; ++i) {
          p.Int(0, i + 1);
          p.Text(1, d.Names[static_cast<std::size_t>(i)]);
          p.Text(2, d.Kanas[static_cast<std::size_t>(i)]);
          p.Text(3, d.Cities[static_cast<std::size_t>(i)]);
          p.Execute(st);
        }
      }
      {
        sql::TQueryStatement st(&k.Db());
        st.Prepare("INSERT INTO treatments VALUES (?, ?, ?, ?)");
        TParams p({{eftInteger, 0}, {eftInteger, 0}, {eftInteger, 0}, {eftInteger, 0}});
        for (int i = 0; i < d.Treatments; ++i) {
          p.Int(0, i + 1);
          p.Int(1, d.Client[static_cast<std::size_t>(i)]);
          p.Int(2, d.Day[static_cast<std::size_t>(i)]);
          p.Int(3, d.Amount[static_cast<std::size_t>(i)]);
          p.Execute(st);
        }
      }
      k.Run("COMMIT");
      // Taken from the data, not counted by the engine, so equal row counts for the insert prove
      // nothing.
      return static_cast<long long>(d.Clients + d.Treatments);
    });
    Time(side, "pk", [&] {
      sql::TQueryStatement st(&k.Db());
      st.Prepare("SELECT name, city FROM clients WHERE id = ?");
      // Prepared once and executed for each id. Every id exists, so the expected count is 2,000.
      TParams p({{eftInteger, 0}});
      long long n = 0;
      for (int id : d.Lookups) {
        p.Int(0, id);
        n += TKiri::Drain(p.Execute(st));
      }
      return n;
    });
    Time(side, "range", [&] {
      sql::TQueryStatement st(&k.Db());
      st.Prepare("SELECT id, amount FROM treatments WHERE day BETWEEN ? AND ?");
      TParams p({{eftInteger, 0}, {eftInteger, 0}});
      long long n = 0;
      for (auto [from, to] : d.Ranges) {
        p.Int(0, from);
        p.Int(1, to);
        n += TKiri::Drain(p.Execute(st));
      }
      return n;
    });
    Time(side, "like", [&] {
      long long n = 0;
      // The prefix is part of the SQL text, so this operation prepares 20 statements. Prefixes
      // consist of the letters a to z and need no quoting.
      for (const std::string& prefix : d.Prefixes)
        n += k.Query("SELECT id, name FROM clients WHERE kana LIKE '" + prefix + "%'");
      return n;
    });
    Time(side, "join", [&] {
      // Every treatment has exactly one client, so the count should equal the number of
      // treatments.
      return k.Query("SELECT c.name, t.amount FROM clients c JOIN treatments t ON t.client = c.id");
    });
    Time(side, "group", [&] {
      return k.Query("SELECT client, SUM(amount) AS total FROM treatments GROUP BY client");
    });
    Time(side, "order", [&] {
      // The id settles the order among equal amounts, which makes the result order unique for both
      // engines.
      return k.Query("SELECT id, client, day, amount FROM treatments ORDER BY amount, id");
    });
  }
  side.PeakBytes = HeapPeakSince(mark);
  return side;
}

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db) {
  // Besides plain success, a step reports a row or the end of the statement, and neither is an
  // error. Anything else ends the program.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

long long Drain(sqlite3_stmt* st) { return bench::SqliteDrain(st); }

TSide RunSqlite(const TData& d, const std::filesystem::path& folder) {
  TSide side;
  const std::int64_t mark = HeapMark();
  {
    // SQLite creates a missing database file but not a missing folder.
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    Check(sqlite3_open((folder / "bench.db").string().c_str(), &db), db);
    auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
    // The caller owns the statement and must finalize it; sqlite3_close refuses to close a
    // connection that still has statements.
    auto prepare = [&](const std::string& sql) {
      sqlite3_stmt* st = nullptr;
      Check(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), db);
      return st;
    };
    // In SQLite an INTEGER PRIMARY KEY is the rowid itself, so the pk lookups search the table's
    // own tree without a separate index.
    exec("CREATE TABLE clients (id INTEGER PRIMARY KEY, name CHAR(30), kana CHAR(30), city CHAR(10))");
    exec("CREATE TABLE treatments (id INTEGER PRIMARY KEY, client INTEGER, day INTEGER, amount INTEGER)");
    exec("CREATE INDEX bykana ON clients (kana)");
    exec("CREATE INDEX byclient ON treatments (client)");
    exec("CREATE INDEX byday ON treatments (day)");
    Time(side, "insert", [&] {
      // Without an open transaction SQLite would commit each row on its own.
      exec("BEGIN");
      sqlite3_stmt* c = prepare("INSERT INTO clients VALUES (?, ?, ?, ?)");
      for (int i = 0; i < d.Clients; ++i) {
        sqlite3_bind_int(c, 1, i + 1);
        // SQLITE_STATIC makes SQLite use the string in place instead of copying it. The strings
        // belong to d, which outlives the statement.
        sqlite3_bind_text(c, 2, d.Names[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(c, 3, d.Kanas[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(c, 4, d.Cities[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
        Check(sqlite3_step(c), db);
        // A stepped statement must be reset before it can be bound again. The reset keeps the old
        // bindings, but the loop replaces all four.
        sqlite3_reset(c);
      }
      sqlite3_finalize(c);
      sqlite3_stmt* t = prepare("INSERT INTO treatments VALUES (?, ?, ?, ?)");
      for (int i = 0; i < d.Treatments; ++i) {
        sqlite3_bind_int(t, 1, i + 1);
        sqlite3_bind_int(t, 2, d.Client[static_cast<std::size_t>(i)]);
        sqlite3_bind_int(t, 3, d.Day[static_cast<std::size_t>(i)]);
        sqlite3_bind_int(t, 4, d.Amount[static_cast<std::size_t>(i)]);
        Check(sqlite3_step(t), db);
        sqlite3_reset(t);
      }
      sqlite3_finalize(t);
      exec("COMMIT");
      return static_cast<long long>(d.Clients + d.Treatments);
    });
    Time(side, "pk", [&] {
      sqlite3_stmt* st = prepare("SELECT name, city FROM clients WHERE id = ?");
      long long n = 0;
      for (int id : d.Lookups) {
        sqlite3_bind_int(st, 1, id);
        n += Drain(st);
      }
      sqlite3_finalize(st);
      return n;
    });
    Time(side, "range", [&] {
      sqlite3_stmt* st = prepare("SELECT id, amount FROM treatments WHERE day BETWEEN ? AND ?");
      long long n = 0;
      for (auto [from, to] : d.Ranges) {
        sqlite3_bind_int(st, 1, from);
        sqlite3_bind_int(st, 2, to);
        n += Drain(st);
      }
      sqlite3_finalize(st);
      return n;
    });
    auto query = [&](const std::string& sql) {
      sqlite3_stmt* st = prepare(sql);
      long long n = Drain(st);
      sqlite3_finalize(st);
      return n;
    };
    Time(side, "like", [&] {
      long long n = 0;
      // LIKE is case-insensitive in SQLite unless told otherwise; this engine's is not.
      exec("PRAGMA case_sensitive_like = ON");
      for (const std::string& prefix : d.Prefixes)
        n += query("SELECT id, name FROM clients WHERE kana LIKE '" + prefix + "%'");
      return n;
    });
    Time(side, "join", [&] { return query("SELECT c.name, t.amount FROM clients c JOIN treatments t ON t.client = c.id"); });
    Time(side, "group", [&] { return query("SELECT client, SUM(amount) AS total FROM treatments GROUP BY client"); });
    Time(side, "order", [&] { return query("SELECT id, client, day, amount FROM treatments ORDER BY amount, id"); });
    sqlite3_close(db);
  }
  side.PeakBytes = HeapPeakSince(mark);
  return side;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> scales;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      std::string list = argv[++i];
      // Splits at commas and skips empty pieces. For "pk,join" the first comma is at 2 and gives
      // "pk"; from 3 on none is found, so the end, 7, is used and gives "join"; then 8 is past the
      // size and the loop stops.
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) gOnly.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
      continue;
    }
    scales.push_back(std::atoi(argv[i]));
  }
  if (scales.empty()) scales = {1, 10};
  // mkdtemp replaces the X's in place, so this must be a writable array, and the returned pointer
  // points into it.
  char pattern[] = "/tmp/bench_sql_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::filesystem::path root(made);
  for (int scale : scales) {
    TData data = MakeData(scale);
    TSide kiri;
    try {
      // Each engine and scale gets a folder of its own, so no run meets tables left by another.
      kiri = RunKiri(data, root / ("kiri" + std::to_string(scale)));
    } catch (const EKiriEngineError& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    TSide lite = RunSqlite(data, root / ("sqlite" + std::to_string(scale)));
    std::printf("scale %d: %d clients, %d treatments\n", scale, data.Clients, data.Treatments);
    std::printf("%-8s %12s %12s %8s %10s %10s %9s %9s\n", "op", "kiri s", "sqlite s", "ratio", "kiri rows",
                "sqlite rows", "kiri MiB", "lite MiB");
    const auto mib = [](std::int64_t bytes) { return static_cast<double>(bytes) / 1048576.0; };
    for (const char* op : kOps) {
      // For a skipped operation the lookup creates a zero entry, so its line shows zeros, and the
      // ratio is set to 0 instead of dividing by zero.
      const double k = kiri.Seconds[op], s = lite.Seconds[op];
      std::printf("%-8s %12.4f %12.4f %8.2f %10lld %10lld %9.1f %9.1f\n", op, k, s, s > 0 ? k / s : 0.0,
                  kiri.Rows[op], lite.Rows[op], mib(kiri.OpPeakBytes[op]), mib(lite.OpPeakBytes[op]));
    }
    std::printf("peak heap: kiri %.1f MiB, sqlite %.1f MiB\n\n", static_cast<double>(kiri.PeakBytes) / 1048576.0,
                static_cast<double>(lite.PeakBytes) / 1048576.0);
    // Shows a finished scale at once even when the output goes to a pipe, as the next scale may
    // take long.
    std::fflush(stdout);
  }
  std::error_code ec;
  // The error_code overload doesn't throw, so leftover files don't change the exit status.
  std::filesystem::remove_all(root, ec);
  return 0;
}
