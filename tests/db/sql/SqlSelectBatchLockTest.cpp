// A canned SELECT holds the statement read locks of its source tables in
// short batches while it fills its result. Another user of the same folder (a
// second session) writes between two batches and is seen as without batches;
// a writer, a waiting writer or another user's transaction makes the batches
// give way to per-operation locks, and the fill never waits for a lock while
// it holds one; no lock outlives the fill, also when it stops or fails.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "SqlExecSupport.h"
#include "db/engine/DataTable.h"
#include "db/engine/TableProtocol.h"
#include "db/sql/SqlExec.h"

namespace kiri::sql::test {
namespace {

// Whether another open file description than the probe's holds a byte of the
// locking protocol on the file (F_OFD_GETLK sees this process's locks too).
bool ProtocolByteLocked(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kDatRecordLockBase - (kMaxRecordNumber + 1);
  fl.l_len = kDatHeaderLockByte - fl.l_start + 1;
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// The answer of one statement on a database, as the fixture's Run gives it.
std::string Answer(TDataDirectory* database, std::string_view sql) {
  try {
    TQueryStatement st(database);
    st.Prepare(sql);
    TDataCursor* result = nullptr;
    st.Execute(result, 0, false, nullptr, 1023, nullptr);
    if (result != nullptr && st.StatementKind == skSelect) return ResultText(st, *result);
    return std::to_string(st.RowsAffected) + " rows";
  } catch (const EKiriEngineError& e) {
    return "error " + std::to_string(e.ErrorCode) + ": " + e.ContextExtra;
  }
}

using TProgressStep = std::function<void(std::int16_t percent, std::uint8_t& abort)>;

// What one SELECT gave: its rows (or its error), its batches, and whether a
// read or statement lock of a source table was still held once Execute had
// returned, seen while the statement and its cursors were still open.
struct TFill {
  std::string Rows;
  std::int32_t Locked = 0;
  std::int32_t Refused = 0;
  bool LockLeft = false;
  std::uint8_t Aborted = 0;
};

// Two tables of 1000 rows, t (wide records, far more than a record cache
// holds) and u, with the same keys; a second session on the same folder.
class SqlSelectBatchLock : public SqlExecFixture {
 protected:
  void SetUp() override {
    SqlExecFixture::SetUp();
    std::string script = DigitsTableScript();
    script +=
        "CREATE TABLE t (id INTEGER, v CHAR(10), pad CHAR(200), PRIMARY KEY (id));\n"
        "INSERT INTO t SELECT a.n * 100 + b.n * 10 + c.n + 1, 'v', 'p' FROM d a, d b, d c;\n"
        "CREATE TABLE u (id INTEGER, w INTEGER, PRIMARY KEY (id));\n"
        "INSERT INTO u SELECT id, id * 2 FROM t;\n";
    Exec(script);
    other = std::make_unique<TDataSession>(false);
    other->SetWorkingDir(kiri::test::SystemPath(dir.path()));
    other->SetPrivateDir(kiri::test::SystemPath(otherPrivateDir.path()));
    otherDb = &dynamic_cast<TDataDirectory&>(other->OpenDatabase("db", kiri::test::SystemPath(dir.path()), false));
  }
  void TearDown() override {
    if (otherDb != nullptr && otherDb->InTransactionFlag()) otherDb->Rollback(false);
    other.reset();
    SqlExecFixture::TearDown();
  }

  std::filesystem::path FileOf(std::string_view table, std::string_view extension) const {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == std::string(table) + std::string(extension)) return entry.path();
    }
    return dir.path() / (std::string(table) + std::string(extension));
  }
  // A read or statement lock of the sources: a slot byte of their index files
  // (another user's transaction holds only bytes of the data files), or the
  // flags of this session's tables.
  bool SourceLockHeld() const {
    for (const char* table : {"t", "u"}) {
      if (ProtocolByteLocked(FileOf(table, ".idx"))) return true;
      const TDataTable* mine = db->FindSharedTable(table, false);
      if (mine != nullptr && (mine->HoldsStatementLock() || mine->HoldsReadLock())) return true;
    }
    return false;
  }

  TFill Select(std::string_view sql, TProgressStep step = {}, bool batched = true,
               std::int32_t readLimit = kBatchReads) {
    TFill fill;
    TQueryStatement st(db);
    st.Prepare(sql);
    st.MainQuery->Exec->BatchSourceLocks = batched;
    st.MainQuery->Exec->BatchReadLimit = readLimit;
    st.SetProgressCallback(&step, [](void* user, TQueryStatement*, std::int16_t percent, std::uint8_t& abort) {
      auto& call = *static_cast<TProgressStep*>(user);
      if (call) call(percent, abort);
    });
    TDataCursor* result = nullptr;
    try {
      st.Execute(result, 0, true, nullptr, 1023, nullptr);
      fill.Rows = result != nullptr ? ResultText(st, *result) : "no result";
    } catch (const EKiriEngineError& e) {
      fill.Rows = "error " + std::to_string(e.ErrorCode);
    }
    fill.LockLeft = SourceLockHeld();
    fill.Locked = st.MainQuery->Exec->BatchesLocked;
    fill.Refused = st.MainQuery->Exec->BatchesRefused;
    fill.Aborted = st.Aborted;
    return fill;
  }

  // Once the fill has passed the percentage: the step, once.
  static TProgressStep Once(std::int16_t at, std::function<void()> step) {
    auto done = std::make_shared<bool>(false);
    return [=](std::int16_t percent, std::uint8_t&) {
      if (*done || percent < at || percent >= 100) return;
      *done = true;
      step();
    };
  }

  kiri::test::TempDir otherPrivateDir;
  std::unique_ptr<TDataSession> other;
  TDataDirectory* otherDb = nullptr;
};

bool HasLine(const std::string& rows, const std::string& line) {
  return rows.find("\n" + line + "\n") != std::string::npos;
}

std::size_t LineCount(const std::string& rows) {
  return static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n'));
}

// Another user appends a row and edits rows ahead of the fill and behind it
// when the fill is a third through: the rows ahead show the change, the
// appended row comes, the row behind keeps what was read. With batches of a
// few reads, with batches as they are, and without batches: the same rows.
TEST_F(SqlSelectBatchLock, ChangesBetweenBatchesAreSeenAsWithoutBatches) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Lines;  // lines the result must hold
    std::size_t Rows;                // result lines, the header included
  };
  const TCase cases[] = {
      {"SELECT id, v FROM t", {"990\tlate", "1001\tnew", "1\tv"}, 1002},
      {"SELECT t.id, t.v, u.w FROM t, u WHERE t.id = u.id", {"990\tlate\t1980", "995\tv\t-1", "1\tv\t2"}, 1001},
      {"SELECT COUNT(*) AS n, SUM(id) AS s FROM t WHERE pad = 'p'", {"1001\t501501"}, 2},
  };
  struct TMode {
    const char* Name;
    bool Batched;
    std::int32_t ReadLimit;
  };
  const TMode modes[] = {{"without batches", false, kBatchReads},
                         {"batches of five reads", true, 5},
                         {"batches as they are", true, kBatchReads}};
  for (const TCase& c : cases) {
    std::string first;
    for (const TMode& mode : modes) {
      SCOPED_TRACE(std::string(c.Sql) + ", " + mode.Name);
      Exec("DELETE FROM t WHERE id > 1000;\nUPDATE t SET v = 'v';\nUPDATE u SET w = id * 2");
      std::vector<std::string> answers;
      const TFill fill = Select(c.Sql, Once(30, [&] {
                                  for (const char* sql : {"UPDATE t SET v = 'late' WHERE id = 990",
                                                          "UPDATE t SET v = 'early' WHERE id = 1",
                                                          "UPDATE u SET w = -1 WHERE id = 995",
                                                          "INSERT INTO t VALUES (1001, 'new', 'p')"})
                                    answers.push_back(Answer(otherDb, sql));
                                }),
                                mode.Batched, mode.ReadLimit);
      EXPECT_EQ(answers, (std::vector<std::string>{"1 rows", "1 rows", "1 rows", "1 rows"}))
          << "the other user writes while the fill runs";
      for (const std::string& line : c.Lines)
        EXPECT_TRUE(HasLine(fill.Rows, line)) << line << "\n" << fill.Rows.substr(0, 200);
      EXPECT_EQ(LineCount(fill.Rows), c.Rows);
      EXPECT_FALSE(fill.LockLeft);
      EXPECT_EQ(fill.Refused, 0);
      if (!mode.Batched) EXPECT_EQ(fill.Locked, 0);
      else if (mode.ReadLimit == 5) EXPECT_GT(fill.Locked, 150) << "a batch ends after its reads";
      else EXPECT_GE(fill.Locked, 2) << "the progress callback ends a batch";
      if (first.empty()) first = fill.Rows;
      else EXPECT_EQ(fill.Rows, first);
    }
  }
}

// Another user's transaction holds t (with a change not yet committed): the
// batches read under per-operation locks and see the committed rows; once the
// transaction has committed (from the progress callback) they lock again.
TEST_F(SqlSelectBatchLock, AnotherUsersTransactionMakesTheBatchesGiveWay) {
  otherDb->StartTransaction(false);
  ASSERT_EQ(Answer(otherDb, "UPDATE t SET v = 'tx' WHERE id = 100"), "1 rows");
  const std::string sql = "SELECT t.id, t.v, u.w FROM u, t WHERE t.id = u.id AND t.pad = 'p'";
  TFill fill = Select(sql);
  EXPECT_TRUE(HasLine(fill.Rows, "100\tv\t200")) << "the change is not committed";
  EXPECT_EQ(LineCount(fill.Rows), 1001u);
  EXPECT_EQ(fill.Locked, 0);
  EXPECT_GE(fill.Refused, 1);
  EXPECT_FALSE(fill.LockLeft);

  fill = Select(sql, Once(50, [&] { otherDb->Commit(true, false, false); }));
  EXPECT_TRUE(HasLine(fill.Rows, "100\tv\t200")) << "read before the commit";
  EXPECT_EQ(LineCount(fill.Rows), 1001u);
  EXPECT_GE(fill.Refused, 1);
  EXPECT_GE(fill.Locked, 1) << "after the commit the batches lock again";
  EXPECT_FALSE(fill.LockLeft);
  EXPECT_TRUE(HasLine(Select(sql).Rows, "100\ttx\t200"));
}

// A lock wait of the test's file system that runs a step at its first call.
class TWaitHook : public os::FaultyFileSystem {
 public:
  TWaitHook() : os::FaultyFileSystem(os::Fs()) {}
  void Sleep(int milliseconds) override {
    if (OnFirstWait) std::exchange(OnFirstWait, nullptr)();
    os::FaultyFileSystem::Sleep(milliseconds);
  }
  std::function<void()> OnFirstWait;
};

// Another user in a transaction on t takes t's write lock while the fill
// runs: the batches take nothing (u, taken first, is let go when t refuses),
// the per-operation read of t waits, and while it waits the fill holds no
// lock of u (so a writer holding t and waiting for u could not wait for it).
// The write lock goes at the first wait; the rows are right.
TEST_F(SqlSelectBatchLock, AFillThatWaitsForALockHoldsNone) {
  otherDb->StartTransaction(false);
  ASSERT_EQ(Answer(otherDb, "UPDATE t SET v = 'tx' WHERE id = 100"), "1 rows");
  TDataTable* theirs = otherDb->FindSharedTable("t", false);
  ASSERT_NE(theirs, nullptr);

  TWaitHook hook;
  os::ScopedFileSystem scoped(hook);
  bool waited = false;
  hook.OnFirstWait = [&] {
    waited = true;
    for (const char* table : {"t", "u"}) {
      TDataTable* mine = db->FindSharedTable(table, false);
      ASSERT_NE(mine, nullptr) << table;
      EXPECT_FALSE(mine->HoldsStatementLock()) << table;
    }
    EXPECT_FALSE(ProtocolByteLocked(FileOf("u", ".idx"))) << "u is free while the fill waits";
    theirs->WriteUnlock();
  };
  const TFill fill = Select("SELECT COUNT(*) AS n, SUM(u.w) AS s FROM u, t WHERE t.id = u.id AND t.pad = 'p'",
                            Once(10, [&] {
                              theirs->WriteLock();
                              EXPECT_TRUE(theirs->HoldsWriteLock());
                            }));
  EXPECT_TRUE(waited) << "the read of t waited for the write lock";
  EXPECT_EQ(fill.Rows, "n\ts\n1000\t1001000\n");
  EXPECT_GE(fill.Refused, 1);
  EXPECT_FALSE(fill.LockLeft);
}

// A writer in another thread and session updates t while a fill of short
// batches reads it (real lock waits on both sides): the update succeeds, the
// fill's rows are whole and the row read before the update keeps its value.
TEST_F(SqlSelectBatchLock, AWriterInAnotherThreadGetsInWhileTheFillRuns) {
  std::mutex mutex;
  std::condition_variable wake;
  bool start = false;
  std::string answer;
  std::thread writer([&] {
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return start; });
    }
    answer = Answer(otherDb, "UPDATE t SET v = 'w' WHERE id = 1");
  });
  const TFill fill = Select("SELECT t.id, t.v, u.w FROM t, u WHERE t.id = u.id", Once(10, [&] {
                              {
                                std::lock_guard lock(mutex);
                                start = true;
                              }
                              wake.notify_one();
                            }),
                            true, 64);
  writer.join();
  EXPECT_EQ(answer, "1 rows");
  EXPECT_TRUE(HasLine(fill.Rows, "1\tv\t2"));
  EXPECT_EQ(LineCount(fill.Rows), 1001u);
  EXPECT_FALSE(fill.LockLeft);
  EXPECT_EQ(Answer(db, "SELECT id, v FROM t WHERE id = 1"), "id\tv\n1\tw\n");
}

// A fill stopped by its progress callback, and one that fails on a read in
// the middle (while a batch holds its locks), leave no lock behind while the
// statement is still open; the next statement reads as usual.
TEST_F(SqlSelectBatchLock, AStoppedOrFailedFillLeavesNoLock) {
  TWaitHook faults;
  os::ScopedFileSystem scoped(faults);
  struct TCase {
    const char* Name;
    std::function<void(std::uint8_t& abort)> Step;
    bool Fails;
  };
  const TCase cases[] = {
      {"stopped", [](std::uint8_t& abort) { abort = 1; }, false},
      // Past the counters the next batch's takes read (two of each table).
      {"a read fails", [&](std::uint8_t&) { faults.FailNth(os::Op::Read, 10); }, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bool called = false;
    const TFill fill = Select("SELECT t.id, t.v, u.w FROM t, u WHERE t.id = u.id",
                              [&](std::int16_t percent, std::uint8_t& abort) {
                                if (called || percent < 30 || percent >= 100) return;
                                called = true;
                                c.Step(abort);
                              });
    faults.Clear();
    EXPECT_TRUE(called);
    if (c.Fails) {
      EXPECT_EQ(fill.Rows.rfind("error", 0), 0u) << fill.Rows.substr(0, 100);
    } else {
      EXPECT_EQ(fill.Aborted, 1);
      EXPECT_LT(LineCount(fill.Rows), 1001u);
    }
    EXPECT_FALSE(fill.LockLeft);
    EXPECT_EQ(LineCount(Select("SELECT t.id, t.v, u.w FROM t, u WHERE t.id = u.id").Rows), 1001u);
  }
}

// A fill whose conditions hold a sub-select is not batched (the sub-select
// reads its own tables under waiting locks); under WITH LOCKS the statement
// keeps its locks over the whole fill, the batches' ends included.
TEST_F(SqlSelectBatchLock, SubSelectsAndWithLocksAreLeftAsTheyWere) {
  const TFill sub = Select("SELECT id FROM t WHERE pad = 'p' AND id IN (SELECT id FROM u WHERE w < 10)");
  EXPECT_EQ(sub.Rows, "id\n1\n2\n3\n4\n");
  EXPECT_EQ(sub.Locked + sub.Refused, 0);
  EXPECT_FALSE(sub.LockLeft);

  int calls = 0;
  const TFill locked = Select("SELECT id, v FROM t WITH LOCKS", [&](std::int16_t percent, std::uint8_t&) {
    if (percent >= 100) return;
    ++calls;
    const TDataTable* mine = db->FindSharedTable("t", false);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->HoldsStatementLock()) << "at " << percent << "%";
  });
  EXPECT_GT(calls, 0);
  EXPECT_EQ(LineCount(locked.Rows), 1001u);
  EXPECT_FALSE(locked.LockLeft);
}

}  // namespace
}  // namespace kiri::sql::test
