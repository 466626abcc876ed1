// The peer's side: the same table in SQLite (same columns, same two secondary
// indexes made before the rows), default settings; each changing operation in
// one transaction, the reads outside any.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Sides.h"

namespace kiri::bench {
namespace {

// Runs five timed operations over one SQLite connection and hands each result to the reporter
// before the next one starts. RunSqlite owns the TDatabase; each timed lambda makes its own
// TStatement on it, so preparing and finalizing count towards the seconds. A statement refers to
// the connection and must be finalized before it closes, which the scopes ensure. Checked calls
// that fail end in Fail, whose exception leaves RunSqlite, so later operations are neither run nor
// reported.
class TDatabase {
 public:
  explicit TDatabase(const std::string& path) {
    if (sqlite3_open(path.c_str(), &Db) != SQLITE_OK) Fail("open");
  }
  ~TDatabase() { sqlite3_close(Db); }
  TDatabase(const TDatabase&) = delete;
  TDatabase& operator=(const TDatabase&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql);
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sql);
    return statement;
  }
  [[noreturn]] void Fail(const char* what) {
    // The message is copied into the exception here, because sqlite3_errmsg's text belongs to the
    // connection, which unwinding closes.
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + sqlite3_errmsg(Db));
  }

  sqlite3* Db = nullptr;
};

// A prepared statement, finalized when it leaves scope.
class TStatement {
 public:
  TStatement(TDatabase& db, const char* sql) : Db(db), S(db.Prepare(sql)) {}
  ~TStatement() { sqlite3_finalize(S); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // One step that returns no row.
  void Run() {
    if (sqlite3_step(S) != SQLITE_DONE) Db.Fail("step");
    // SQLite refuses new bindings on a stepped statement until it is reset; the old bindings
    // survive the reset.
    sqlite3_reset(S);
  }
  // Counts every row the statement returns (columns as SELECT * gives them).
  void CountRows(TOpCount& count) {
    // Kept after the loop to tell the normal end of the rows from an error that cut them short.
    int rc = 0;
    while ((rc = sqlite3_step(S)) == SQLITE_ROW) {
      const auto id = static_cast<std::int32_t>(sqlite3_column_int(S, 0));
      // Sizes in bytes of name, reading and memo, the same three that the append adds up from its
      // strings.
      const std::size_t text = static_cast<std::size_t>(sqlite3_column_bytes(S, 1)) +
                               static_cast<std::size_t>(sqlite3_column_bytes(S, 2)) +
                               static_cast<std::size_t>(sqlite3_column_bytes(S, 5));
      (void)sqlite3_column_text(S, 1);
      (void)sqlite3_column_text(S, 2);
      (void)sqlite3_column_text(S, 5);
      (void)sqlite3_column_double(S, 4);
      count.Add(id, sqlite3_column_int(S, 3), text);
    }
    if (rc != SQLITE_DONE) Db.Fail("step");
    sqlite3_reset(S);
  }
  void BindText(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call.
    sqlite3_bind_text(S, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }

  TDatabase& Db;
  sqlite3_stmt* S;
};

template <class Work>
double Timed(Work&& work) {
  // Steady, so a change of the system's clock can't distort the difference.
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

void RunSqlite(const std::string& folder, std::int32_t n, const TReporter& report) {
  TDatabase db(folder + "/clients.db");
  // An INTEGER PRIMARY KEY is SQLite's rowid itself, so lookups by id need no separate index.
  db.Exec(
      "CREATE TABLE client(id INTEGER PRIMARY KEY, name TEXT, reading TEXT, visit INTEGER, fee REAL, memo TEXT);"
      "CREATE INDEX by_reading ON client(reading);"
      "CREATE INDEX by_visit ON client(visit);");
  TOpCount count;

  double seconds = Timed([&] {
    TStatement insert(db, "INSERT INTO client VALUES(?, ?, ?, ?, ?, ?)");
    // Without this, every insert would commit on its own.
    db.Exec("BEGIN");
    for (std::int32_t id = 1; id <= n; ++id) {
      const TClientRow row = MakeRow(id, n);
      sqlite3_bind_int(insert.S, 1, row.Id);
      insert.BindText(2, row.Name);
      insert.BindText(3, row.Reading);
      sqlite3_bind_int(insert.S, 4, row.Visit);
      sqlite3_bind_double(insert.S, 5, row.Fee);
      insert.BindText(6, row.Memo);
      insert.Run();
      count.Add(row.Id, row.Visit, row.Name.size() + row.Reading.size() + row.Memo.size());
    }
    db.Exec("COMMIT");
  });
  report(opAppend, seconds, count);

  // The lambdas add to count by reference, so it is cleared before each operation.
  count = {};
  // A table with fewer than kLookups rows gets n lookups.
  const std::int32_t lookups = std::min(kLookups, n);
  seconds = Timed([&] {
    TStatement select(db, "SELECT * FROM client WHERE id = ?");
    for (std::int32_t k = 0; k < lookups; ++k) {
      sqlite3_bind_int(select.S, 1, LookupKey(k, n));
      select.CountRows(count);
    }
  });
  report(opLookup, seconds, count);

  count = {};
  seconds = Timed([&] {
    TStatement select(db, "SELECT * FROM client WHERE visit BETWEEN ? AND ? ORDER BY visit");
    sqlite3_bind_int(select.S, 1, kRangeFirstDay);
    sqlite3_bind_int(select.S, 2, kRangeLastDay);
    select.CountRows(count);
  });
  report(opRange, seconds, count);

  count = {};
  seconds = Timed([&] {
    TStatement select(db, "SELECT * FROM client ORDER BY reading");
    select.CountRows(count);
  });
  report(opWalk, seconds, count);

  count = {};
  seconds = Timed([&] {
    TStatement find(db, "SELECT visit FROM client WHERE id = ?");
    TStatement remove(db, "DELETE FROM client WHERE id = ?");
    db.Exec("BEGIN");
    // Every tenth id: with n = 25, ids 10 and 20 go.
    for (std::int32_t id = 10; id <= n; id += 10) {
      sqlite3_bind_int(find.S, 1, id);
      // The visit is read before the delete, since the checksum needs it; a missing id stops the
      // run.
      if (sqlite3_step(find.S) != SQLITE_ROW) db.Fail("key not found");
      const std::int32_t visit = sqlite3_column_int(find.S, 0);
      sqlite3_reset(find.S);
      sqlite3_bind_int(remove.S, 1, id);
      remove.Run();
      // Only the visit was fetched, so the text size is 0.
      count.Add(id, visit, 0);
    }
    db.Exec("COMMIT");
  });
  report(opDelete, seconds, count);
}

}  // namespace kiri::bench
