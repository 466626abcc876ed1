// The remote client against a local session and against SQLite, in one run.
// The program starts kirisrvr on loopback itself (a temporary settings file,
// data folder and user of its own) and fills the same table of clients three
// times: on the server, in a local folder and in SQLite. Then:
//   reads    one record a request: every record walked with next-record
//            reads, one block of one record each (SQLite: one step each);
//            reported as requests per second
//   pk       2,000 primary-key lookups by a prepared SELECT with a parameter
//   select   20 SELECTs of 1,000 rows each, read to the last row (remote
//            results fetched 100 rows a request, as a grid does)
// For each operation the program prints the three times, remote / local and
// remote / SQLite, and for each side the peak heap bytes of this process
// during its run (for the remote side: the client alone, the server being
// another process).
//
//   bench_remote [rows]      rows defaults to 10,000

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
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
#include "db/engine/FileBytes.h"
#include "db/engine/Session.h"
#include "db/sql/QueryStatement.h"
#include "platform/text/Cp932.h"

#include "bench/HeapCounter.h"
#include "bench/SqliteDrain.h"

// Handed to posix_spawn below, so both runs of kirisrvr get this process's environment unchanged.
extern char** environ;

using kiri::bench::HeapMark;
using kiri::bench::HeapPeakSince;

namespace {

using namespace kiri;
using Clock = std::chrono::steady_clock;

// The same user and password go to the server's --set-user run and to the client's login, so the
// two uses have to agree.
constexpr const char* kUser = "benchuser";
constexpr const char* kPassword = "bench-2718";
constexpr int kLookups = 2000;
constexpr int kSelects = 20;
// Also the smallest table size main accepts, so that a range of this many ids always fits.
constexpr int kSelectRows = 1000;
constexpr int kResultBlock = 100;

// These names are the keys given to Time. The printing loop looks them up with operator[], so a
// name that does not match would show zero seconds and rows, not an error.
const char* kOps[] = {"reads", "pk", "select"};

// Built once and shared by all three sides. RunSqlite binds pointers into these strings, so they
// must stay unchanged while it runs.
struct TData {
  int Rows = 0;
  std::vector<std::string> Names, Cities;
  std::vector<int> Lookups, SelectFrom;
};

TData MakeData(int rows) {
  TData d;
  d.Rows = rows;
  // The seed is fixed and the generator is defined by the standard, so the same row count gives
  // the same data on every run. Cities are drawn first, so another row count also changes the
  // lookups and ranges.
  std::mt19937 random(20240501u);
  static const char* cities[] = {"Kyoto", "Osaka", "Nara", "Kobe", "Otsu"};
  for (int i = 0; i < rows; ++i) {
    d.Names.push_back("Client " + std::to_string(i + 1));
    d.Cities.push_back(cities[random() % 5]);
  }
  // The remainder is 0 to rows - 1; adding 1 gives an id that Fill has stored, so each lookup
  // finds a row. Ids may repeat.
  for (int i = 0; i < kLookups; ++i) d.Lookups.push_back(static_cast<int>(random() % static_cast<unsigned>(rows)) + 1);
  // The number of possible range starts. With 10,000 rows it is 9,001, so the last range is 9,001
  // to 10,000; with 1,000 rows the only start is 1.
  const int span = std::max(1, rows - kSelectRows + 1);
  for (int i = 0; i < kSelects; ++i) d.SelectFrom.push_back(static_cast<int>(random() % static_cast<unsigned>(span)) + 1);
  return d;
}

struct TSide {
  std::map<std::string, double> Seconds;
  std::map<std::string, long long> Rows;
  std::int64_t PeakBytes = 0;
};

// The body returns the rows it read. The clock stops after the body has returned, so preparing
// statements and destroying its local cursors and statements count as well.
template <class F>
void Time(TSide& side, const std::string& op, F&& body) {
  const auto start = Clock::now();
  const long long rows = body();
  side.Seconds[op] = std::chrono::duration<double>(Clock::now() - start).count();
  side.Rows[op] = rows;
}

// Failures unwind to main, so that the server process is always stopped.
[[noreturn]] void Fail(const std::string& why) { throw std::runtime_error(why); }

// ---------------------------------------------------------------------------
// kirisrvr as a child process

class TServerProcess {
 public:
  // Runs the program twice on one settings file: once to create the user, waiting for it to exit,
  // then as the server that stays up. The port is passed as 0 and the real one is read from the
  // server's first output line.
  TServerProcess(const std::filesystem::path& program, const std::filesystem::path& folder) {
    const std::string settings = (folder / "kirisrvr.ini").string();
    const std::string data = (folder / "data").string();
    // RunKiri opens this database by its folder name. The call also creates the parent folder that
    // holds the settings file.
    std::filesystem::create_directories(folder / "data" / "benchdb");
    // The user first: its password on standard input.
    {
      Child user(program, {"--settings", settings, "--set-user", kUser}, std::string(kPassword) + "\n");
      if (user.Wait() != 0) Fail("kirisrvr --set-user failed");
    }
    server_ = std::make_unique<Child>(program, std::vector<std::string>{"--settings", settings, "--data", data,
                                                                         "--port", "0", "--address", "127.0.0.1"},
                                      std::string());
    // Blocks until the server has printed a line, so no client connects before the port is known.
    // If the server exits early, the pipe ends and the line comes back empty or cut short.
    const std::string line = server_->ReadLine();
    const std::size_t at = line.find(" port ");
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // stopped and reaped here.
    if (at == std::string::npos) {
      ::kill(server_->Pid, SIGTERM);
      server_->Wait();
      Fail("kirisrvr did not start: " + line);
    }
    // " port " is six characters long, so the number starts at at + 6; atoi stops at the first
    // character that is no digit.
    port_ = std::atoi(line.c_str() + at + 6);
  }
  // Waiting after the signal reaps the child and ensures the server is gone before main deletes
  // its folder.
  ~TServerProcess() {
    ::kill(server_->Pid, SIGTERM);
    server_->Wait();
  }
  int Port() const { return port_; }

 private:
  struct Child {
    Child(const std::filesystem::path& program, const std::vector<std::string>& args, const std::string& input) {
      int in[2];
      int out[2];
      // Close-on-exec keeps the child from inheriting the pipe ends themselves. If it held the
      // write end of its own input, it would never see the end of that input. The dup2 copies made
      // below as 0 and 1 stay open in the child.
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      // argv points into these strings, so the vector must be complete before the pointers are
      // taken and must live until the spawn.
      std::vector<std::string> words{program.string()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      if (posix_spawn(&Pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        Fail("cannot start " + words[0]);
      }
      posix_spawn_file_actions_destroy(&actions);
      ::close(in[0]);
      ::close(out[1]);
      // The write end is closed right after this, so the child reads the input and then end of
      // file; with no input it meets end of file at once.
      if (!input.empty() && ::write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        Fail("cannot write to kirisrvr");
      }
      ::close(in[1]);
      Out = out[0];
    }
    // Only closes the pipe. The process is neither signalled nor reaped here; the owner has to
    // call Wait.
    ~Child() {
      if (Out >= 0) ::close(Out);
    }
    // Reads a byte at a time so that nothing after the newline is taken from the pipe. End of file
    // or an error returns what has arrived so far.
    std::string ReadLine() {
      std::string line;
      char c = 0;
      while (::read(Out, &c, 1) == 1 && c != '\n') line += c;
      return line;
    }
    // A child ended by a signal gives -1, which callers testing for 0 treat as a failure.
    int Wait() {
      int status = 0;
      ::waitpid(Pid, &status, 0);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t Pid = 0;
    int Out = -1;
  };

  std::unique_ptr<Child> server_;
  int port_ = 0;
};

// ---------------------------------------------------------------------------
// This engine, local or remote

// Parameters of a prepared statement: integers only here.
class TIntParams {
 public:
  // Lays the parameters out one after another, each a leading byte plus the stored value. With a
  // stored size of 4, two parameters lie at offsets 0 and 5 in a buffer of 10 bytes. The count
  // must be at least 1, since the buffer size is taken from the first descriptor.
  explicit TIntParams(int count) {
    for (int i = 0; i < count; ++i) {
      TFieldDesc d;
      d.SetType(eftInteger, estNone, 0);
      d.SetOffset(static_cast<std::uint16_t>(i * (1 + d.StoredSize())));
      descs_.push_back(d);
    }
    values_.assign(static_cast<std::size_t>(count) * (1u + descs_.front().StoredSize()), 0);
  }
  void Set(int i, int value) {
    std::uint8_t* slot = values_.data() + descs_[static_cast<std::size_t>(i)].Offset();
    // The leading byte is set to 1 and the value follows it. A slot keeps its value between
    // executions until it is set again.
    slot[0] = 1;
    filebytes::PutI32(slot + 1, value);
  }
  TDataCursor* Execute(sql::TQueryStatement& st) {
    TDataCursor* result = nullptr;
    st.Execute(result, static_cast<std::int32_t>(descs_.size()), false, values_.data(), 1023, descs_.data());
    return result;
  }

 private:
  std::vector<TFieldDesc> descs_;
  std::vector<std::uint8_t> values_;
};

// Replacing bytes after the conversion is sound because '/' is never the second byte of a CP932
// character. "/tmp/x/data" becomes "\tmp\x\data".
std::string EnginePath(const std::filesystem::path& p) {
  std::string s = Utf8ToCp932(p.string());
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// A nonzero port gives a remote session, whose port, user and password are set before it connects
// and logs in; the folder is then not used. Port 0 creates the two local folders before the
// session is pointed at them.
std::unique_ptr<TDataSession> OpenSession(const std::filesystem::path& folder, int port) {
  auto session = std::make_unique<TDataSession>(false);
  if (port != 0) {
    session->SetRemote(true);
    session->SetRemotePort(port);
    session->SetRemoteUser(kUser);
    session->SetRemotePassword(kPassword);
    session->Connect();
    session->Login();
    session->SendSessionParams();
  } else {
    std::filesystem::create_directories(folder / "data");
    std::filesystem::create_directories(folder / "private");
    session->SetWorkingDir(EnginePath(folder / "data"));
    session->SetPrivateDir(EnginePath(folder / "private"));
  }
  return session;
}

// Goes through the same calls for a remote and a local database. Ids run from 1 to Rows without
// gaps, which the lookups and ranges rely on.
void Fill(TDataDirectory& db, const TData& d) {
  sql::TQueryStatement create(&db);
  create.Prepare("CREATE TABLE clients (id INTEGER, name CHAR(30), city CHAR(10), PRIMARY KEY (id))");
  TDataCursor* none = nullptr;
  create.Execute(none, 0, false, nullptr, 1023, nullptr);
  TDataCursor c(db);
  c.SetTableName("clients");
  c.Open();
  std::vector<std::uint8_t> record(c.GetRecordSize());
  auto put = [&](std::uint16_t field, const void* bytes, std::size_t size) {
    // The zeroed buffer and the limit of one byte less than its room leave a zero byte after every
    // text, as the sizes passed in do not count a terminator.
    std::uint8_t value[kFieldValueRoom] = {};
    std::memcpy(value, bytes, std::min<std::size_t>(size, kFieldValueRoom - 1));
    c.PutField(field, record.data(), value);
  };
  for (int i = 0; i < d.Rows; ++i) {
    // One buffer serves all rows, so it is reset before each is filled.
    c.InitRecordDefaults(record.data());
    std::uint8_t id[4];
    filebytes::PutI32(id, i + 1);
    put(1, id, sizeof id);
    put(2, d.Names[static_cast<std::size_t>(i)].data(), d.Names[static_cast<std::size_t>(i)].size());
    put(3, d.Cities[static_cast<std::size_t>(i)].data(), d.Cities[static_cast<std::size_t>(i)].size());
    c.AppendRecord(record.data());
  }
}

// Counts records until GetNextRecord returns anything but 0. A null result counts as no rows.
long long Drain(TDataCursor* result, int block) {
  if (result == nullptr) return 0;
  result->SetRecordsPerBlock(block);
  std::vector<std::uint8_t> record(result->GetRecordSize());
  long long n = 0;
  result->SetToBegin();
  while (result->GetNextRecord(record.data()) == 0) ++n;
  return n;
}

// Port 0: a local session on folder; else the server on that port.
TSide RunKiri(const TData& d, const std::filesystem::path& folder, int port) {
  TSide side;
  // Taken before the session is opened and compared after it is destroyed, so the peak covers
  // connecting and filling the table as well as the timed operations.
  const std::int64_t mark = HeapMark();
  {
    std::unique_ptr<TDataSession> session = OpenSession(folder, port);
    // The cast to a reference throws if the database is of another type, and main reports it like
    // any other failure.
    auto& db = dynamic_cast<TDataDirectory&>(
        session->OpenDatabase("benchdb", port != 0 ? std::string() : EnginePath(folder / "data"), false));
    Fill(db, d);
    // Applies to the results read through Drain: 1,000 rows make ten blocks of 100 on the remote
    // side.
    const int block = port != 0 ? kResultBlock : 1;
    Time(side, "reads", [&] {
      // The block size is left as the cursor has it, unlike in Drain. Setting a larger one would
      // make rows per second no longer mean requests per second.
      TDataCursor c(db);
      c.SetTableName("clients");
      c.Open();
      std::vector<std::uint8_t> record(c.GetRecordSize());
      long long n = 0;
      c.SetToBegin();
      while (c.GetNextRecord(record.data()) == 0) ++n;
      return n;
    });
    Time(side, "pk", [&] {
      sql::TQueryStatement st(&db);
      // Prepared once inside the timed body, then executed for each id with only the parameter
      // changed.
      st.Prepare("SELECT name, city FROM clients WHERE id = ?");
      TIntParams p(1);
      long long n = 0;
      for (int id : d.Lookups) {
        p.Set(0, id);
        n += Drain(p.Execute(st), block);
      }
      return n;
    });
    Time(side, "select", [&] {
      sql::TQueryStatement st(&db);
      st.Prepare("SELECT id, name, city FROM clients WHERE id BETWEEN ? AND ?");
      TIntParams p(2);
      long long n = 0;
      for (int from : d.SelectFrom) {
        p.Set(0, from);
        // BETWEEN includes both ends, hence the - 1: from 5 the range is 5 to 1,004, which is
        // 1,000 rows.
        p.Set(1, from + kSelectRows - 1);
        n += Drain(p.Execute(st), block);
      }
      return n;
    });
    if (port != 0) session->Logout();
  }
  side.PeakBytes = HeapPeakSince(mark);
  return side;
}

// ---------------------------------------------------------------------------
// SQLite

void Check(int rc, sqlite3* db) {
  // SQLite's three codes for success: OK from most calls, DONE from a finished step, ROW from a
  // step with a row. The message belongs to the connection's latest call, so check before making
  // another.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(std::string("sqlite: ") + sqlite3_errmsg(db));
}

// Callers bind new values straight after this without a reset, so they rely on the statement being
// left reset; SQLite refuses to bind to one still in progress.
long long Drain(sqlite3_stmt* st) { return bench::SqliteDrain(st); }

TSide RunSqlite(const TData& d, const std::filesystem::path& folder) {
  TSide side;
  const std::int64_t mark = HeapMark();
  {
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    Check(sqlite3_open((folder / "bench.db").string().c_str(), &db), db);
    auto exec = [&](const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db); };
    auto prepare = [&](const char* sql) {
      sqlite3_stmt* st = nullptr;
      Check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db);
      return st;
    };
    // INTEGER PRIMARY KEY makes id the rowid itself, so lookups and the ordered walk need no
    // separate index or sort.
    exec("CREATE TABLE clients (id INTEGER PRIMARY KEY, name CHAR(30), city CHAR(10))");
    // Without one transaction around the loop, each INSERT would be committed on its own.
    exec("BEGIN");
    sqlite3_stmt* insert = prepare("INSERT INTO clients VALUES (?, ?, ?)");
    for (int i = 0; i < d.Rows; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      // SQLITE_STATIC makes SQLite keep the pointer without copying; the strings in d outlive the
      // statement.
      sqlite3_bind_text(insert, 2, d.Names[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, d.Cities[static_cast<std::size_t>(i)].c_str(), -1, SQLITE_STATIC);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    Time(side, "reads", [&] {
      sqlite3_stmt* st = prepare("SELECT id, name, city FROM clients ORDER BY id");
      const long long n = Drain(st);
      sqlite3_finalize(st);
      return n;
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
    Time(side, "select", [&] {
      sqlite3_stmt* st = prepare("SELECT id, name, city FROM clients WHERE id BETWEEN ? AND ?");
      long long n = 0;
      for (int from : d.SelectFrom) {
        sqlite3_bind_int(st, 1, from);
        sqlite3_bind_int(st, 2, from + kSelectRows - 1);
        n += Drain(st);
      }
      sqlite3_finalize(st);
      return n;
    });
    // Every statement has been finalized by now; sqlite3_close refuses a connection that still has
    // some.
    sqlite3_close(db);
  }
  side.PeakBytes = HeapPeakSince(mark);
  return side;
}

std::filesystem::path ServerProgram() {
  // Built beside the benchmarks: build/bench/kirisrvr for build/bench/bench/bench_remote.
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "kirisrvr";
}

}  // namespace

int main(int argc, char** argv) {
  // A smaller number, or an argument that is no number, is raised to 1,000.
  const int rows = argc > 1 ? std::max(kSelectRows, std::atoi(argv[1])) : 10000;
  const std::filesystem::path program = ServerProgram();
  if (!std::filesystem::exists(program)) {
    std::fprintf(stderr, "bench_remote: no kirisrvr at %s\n", program.string().c_str());
    return 1;
  }
  // mkdtemp writes the final name into this array, so it cannot be a string constant.
  char pattern[] = "/tmp/bench_remote_XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) return 1;
  const std::filesystem::path root(made);
  const TData d = MakeData(rows);

  TSide remote;
  TSide local;
  TSide lite;
  try {
    StartEngine();
    {
      // The inner scope stops the server before the local run starts, so it takes no processor
      // time from the local and SQLite timings.
      TServerProcess server(program, root / "server");
      remote = RunKiri(d, root / "unused", server.Port());
    }
    local = RunKiri(d, root / "local", 0);
    // Both sessions are closed by now, and the SQLite run does not need the engine.
    StopEngine();
    lite = RunSqlite(d, root / "sqlite");
  } catch (const std::exception& e) {
    // Unwinding has already stopped the server when this runs, so its files can be removed.
    std::fprintf(stderr, "bench_remote: %s\n", e.what());
    std::filesystem::remove_all(root);
    return 1;
  }
  std::filesystem::remove_all(root);

  std::printf("%d rows; remote over loopback to kirisrvr, local session, SQLite local\n", rows);
  std::printf("%-8s %12s %12s %12s %14s %14s %8s\n", "op", "remote s", "local s", "sqlite s", "remote/local",
              "remote/sqlite", "rows");
  for (const char* op : kOps) {
    const double r = remote.Seconds[op];
    const double l = local.Seconds[op];
    const double s = lite.Seconds[op];
    std::printf("%-8s %12.4f %12.4f %12.4f %14.2f %14.2f %8lld\n", op, r, l, s, l > 0 ? r / l : 0.0,
                s > 0 ? r / s : 0.0, remote.Rows[op]);
    // Times compare only if each side read the same number of rows. A difference is printed but
    // leaves the exit code at 0.
    if (remote.Rows[op] != local.Rows[op] || remote.Rows[op] != lite.Rows[op]) {
      std::printf("  rows differ: remote %lld, local %lld, sqlite %lld\n", remote.Rows[op], local.Rows[op],
                  lite.Rows[op]);
    }
  }
  // One record counts as one request: 10,000 rows in 0.5 s print as 20,000.
  const double readSeconds = remote.Seconds["reads"];
  std::printf("requests per second (one-record reads): remote %.0f, local %.0f, sqlite steps %.0f\n",
              readSeconds > 0 ? static_cast<double>(remote.Rows["reads"]) / readSeconds : 0.0,
              local.Seconds["reads"] > 0 ? static_cast<double>(local.Rows["reads"]) / local.Seconds["reads"] : 0.0,
              lite.Seconds["reads"] > 0 ? static_cast<double>(lite.Rows["reads"]) / lite.Seconds["reads"] : 0.0);
  // Total seconds spread over the lookups, preparation included: 0.1 s over 2,000 is 50 us.
  std::printf("pk lookup: remote %.1f us, local %.1f us, sqlite %.1f us\n", 1e6 * remote.Seconds["pk"] / kLookups,
              1e6 * local.Seconds["pk"] / kLookups, 1e6 * lite.Seconds["pk"] / kLookups);
  std::printf("1,000-row select: remote %.2f ms, local %.2f ms, sqlite %.2f ms\n",
              1e3 * remote.Seconds["select"] / kSelects, 1e3 * local.Seconds["select"] / kSelects,
              1e3 * lite.Seconds["select"] / kSelects);
  std::printf("peak heap: remote client %lld bytes, local %lld bytes, sqlite %lld bytes\n",
              static_cast<long long>(remote.PeakBytes), static_cast<long long>(local.PeakBytes),
              static_cast<long long>(lite.PeakBytes));
  return 0;
}
