// Twenty client PCs on one loopback kirisrvr: each a process of its own
// (tests/helpers/kiri_remote_user.cpp) doing mixed appends, edits under record
// locks and reads on two shared tables. Afterwards a fresh session must find
// every append exactly once and every increment in the counters, and the
// table files must hold no lock at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db/engine/DataCursor.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "server/Server.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "tests/db/engine/CursorTables.h"

namespace kiri::server {
namespace {

using namespace kiri::cursortest;

// Starts the server as a child process, creates two tables through a first session, lets all
// clients write at once, and then reads the tables back through a second session. Each client
// reports how many appends and increments it made, and these reports are the numbers the tables
// are checked against. The engine in this process must start before the first session and stop
// after the last one is gone. The lock probe runs after the last logout but while the server is
// still up, because the end of a process releases its locks and would hide one left behind.
constexpr int kClients = 20;
// Fewer counters than clients, so increments from different processes must meet on the same rows.
constexpr int kCounters = 10;
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer slows every process many times over.
constexpr int kOperations = 100;
#else
constexpr int kOperations = 500;
#endif

// Returns a session that is already logged in; the remote settings have to be in place before
// Connect uses them. The caller owns the session and logs it out.
std::unique_ptr<TDataSession> Client(int port) {
  auto s = std::make_unique<TDataSession>(false);
  s->SetRemote(true);
  s->SetRemotePort(port);
  s->SetRemoteUser("karte");
  s->SetRemotePassword("kud72ew");
  s->SetStreamTimeout(60);
  s->Connect();
  s->Login();
  s->SendSessionParams();
  return s;
}

// Makes a table indexed on its first field and appends the given number of rows with field 2 set
// to 0. Fields count from 1, so in Counters field 2 is VAL. With rows at 0 the table stays empty.
void Create(TDataDirectory& db, const char* name, const std::vector<TFieldSpec>& specs, int rows) {
  TDataCursor creator(db);
  creator.SetTableName(name);
  creator.SetExclusive(true);
  TTableDefinition def;
  def.Fields = MakeFields(specs);
  def.Indexes[0] = MakeIndex({"", {1}, true}, def.Fields);
  creator.CreateTable(def);
  TDataCursor c(db);
  c.SetTableName(name);
  c.Open();
  for (int i = 0; i < rows; ++i) {
    std::vector<std::uint8_t> r(c.GetRecordSize());
    c.InitRecordDefaults(r.data());
    PutInt(c, r.data(), 2, 0);
    c.AppendRecord(r.data());
  }
}

// Whether another open file description holds any byte of the file locked.
bool AnyByteLocked(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened counts as locked, so a missing table file fails the test instead
  // of passing unnoticed.
  if (fd < 0) return true;
  // The braces zero the whole struct, including l_pid, which must be 0 for the F_OFD_GETLK call.
  struct flock probe {};
  // A write lock conflicts with shared and exclusive locks alike, so probing for one finds both
  // kinds.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // to the end of every possible offset
  // The call takes no lock: it sets l_type to F_UNLCK when the range is free and otherwise
  // describes a lock in the way. A failed call counts as locked too.
  const bool locked = ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

TEST(LoadTest, TwentyClientProcessesKeepEveryWriteOnceAndLeaveNoLock) {
  kiri::test::TempDir dir;
  const std::filesystem::path data = dir.path() / "data";
  std::filesystem::create_directories(data / "kartedb");
  const std::string settings = dir / "kirisrvr.ini";
  kiri::test::ChildProcess server(
      "../kirisrvr", {"--settings", settings, "--data", data.string(), "--port", "0", "--address", "127.0.0.1"});
  // Port 0 lets the system choose a free port, so the real number comes from the server's first
  // line. Waiting for that line also keeps the first session from connecting too early.
  const std::string line = server.ReadLine();
  const std::size_t at = line.find(" port ");
  ASSERT_NE(at, std::string::npos) << line;
  const int port = std::stoi(line.substr(at + 6));
  StartEngine();
  {
    std::unique_ptr<TDataSession> s = Client(port);
    auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
    Create(db, "Entries", {{"ID", eftInteger, estAutoInc}, {"OWNER", eftInteger}, {"SEQ", eftInteger}}, 0);
    Create(db, "Counters", {{"ID", eftInteger, estAutoInc}, {"VAL", eftInteger}}, kCounters);
    s->Logout();
  }

  std::vector<std::unique_ptr<kiri::test::ChildProcess>> clients;
  for (int i = 1; i <= kClients; ++i) {
    // All clients are started before any result is read, so they run side by side. Client 3, for
    // example, gets 3 as its number and 1003 as its last argument.
    clients.push_back(std::make_unique<kiri::test::ChildProcess>(
        "kiri_remote_user",
        std::vector<std::string>{std::to_string(port), std::to_string(i), std::to_string(kOperations),
                                 std::to_string(1000 + i)}));
  }
  std::map<int, int> appends;
  int increments = 0;
  for (int i = 1; i <= kClients; ++i) {
    // Results are read in starting order, whichever client ends first. An empty line leaves both
    // counts at 0 and fails the check for the word done.
    std::istringstream result(clients[static_cast<std::size_t>(i - 1)]->ReadLine());
    std::string word;
    int added = 0;
    int incremented = 0;
    result >> word >> added >> incremented;
    EXPECT_EQ(word, "done") << "client " << i << ": " << result.str();
    EXPECT_EQ(clients[static_cast<std::size_t>(i - 1)]->Finish(), 0);
    appends[i] = added;
    increments += incremented;
  }

  {
    std::unique_ptr<TDataSession> s = Client(port);
    auto& db = dynamic_cast<TDataDirectory&>(s->OpenDatabase("kartedb", "", false));
    TDataCursor entries(db);
    entries.SetTableName("Entries");
    entries.Open();
    std::set<std::pair<int, int>> seen;
    std::vector<std::uint8_t> r(entries.GetRecordSize());
    entries.SetToBegin();
    int duplicates = 0;
    while (entries.GetNextRecord(r.data()) == 0) {
      // OWNER and SEQ together identify an append; emplace reports false for a pair that was
      // already read.
      if (!seen.emplace(IntOf(entries, r.data(), 2), IntOf(entries, r.data(), 3)).second) ++duplicates;
    }
    EXPECT_EQ(duplicates, 0);
    for (const auto& [owner, count] : appends) {
      for (int seq = 1; seq <= count; ++seq) {
        EXPECT_TRUE(seen.count({owner, seq})) << "append " << seq << " of client " << owner << " missing";
      }
    }
    int total = 0;
    for (const auto& [owner, count] : appends) total += count;
    // With no duplicates and every reported pair found, equal sizes also rule out rows that no
    // client reported.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(total));
    entries.Close();

    // Every counter can be locked again, and the increments are all there.
    s->SetLockProtocol(lpPessimistic);
    TDataCursor counters(db);
    counters.SetTableName("Counters");
    counters.Open();
    std::vector<std::uint8_t> c(counters.GetRecordSize());
    int sum = 0;
    for (int n = 1; n <= kCounters; ++n) {
      ASSERT_TRUE(counters.SetToRecNo(n));
      ASSERT_EQ(counters.GetCurrentRecord(c.data()), 0);
      // The plain read comes first, then the one that asks for the record lock; CancelRecord ends
      // the edit before the next row.
      ASSERT_EQ(counters.GetCurrentRecord(c.data(), true), 0);
      sum += IntOf(counters, c.data(), 2);
      counters.CancelRecord();
    }
    // The counters began at 0, so a lost update would leave the sum below the reported increments.
    EXPECT_EQ(sum, increments);
    counters.Close();
    s->Logout();
  }
  // Every session has ended: nothing of the tables is locked any more.
  for (const char* file : {"Entries.DAT", "Entries.IDX", "Counters.DAT", "Counters.IDX"}) {
    EXPECT_FALSE(AnyByteLocked(data / "kartedb" / file)) << file;
  }
  StopEngine();
  ::kill(server.pid(), SIGTERM);
  EXPECT_EQ(server.ReadLine(), "kirisrvr: stopped");
  EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace kiri::server
