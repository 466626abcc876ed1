#pragma once
// What the shared table and database tests share: a fixture with the engine
// started, a session and a database in a temporary folder; a probe that sees
// the byte-range locks on a file from outside (F_OFD_GETLK on a descriptor of
// its own, so it sees every holder, this process's other descriptors
// included); and a file system double that records the order of writes and
// locks by file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TableWorkload.h"
#include "db/engine/DataDirectory.h"
#include "db/engine/Session.h"
#include "db/engine/TableProtocol.h"
#include "platform/os/Os.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/EngineCodes.h"

namespace kiri::test {

// --- Locks seen from outside ----------------------------------------------------------

struct TLockSeen {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
  bool operator==(const TLockSeen&) const = default;
};

// The lowest byte any protocol lock can touch: the byte of the last record.
constexpr std::int64_t kProtocolLow = kDatRecordLockBase - (kMaxRecordNumber + 1);
constexpr std::int64_t kProtocolHigh = kDatHeaderLockByte;

// Every lock another open file description holds in [low, high] of the file.
inline std::vector<TLockSeen> LocksOn(const std::string& realPath, std::int64_t low = kProtocolLow,
                                      std::int64_t high = kProtocolHigh) {
  std::vector<TLockSeen> seen;
  const int fd = ::open(realPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return seen;
  std::vector<std::pair<std::int64_t, std::int64_t>> pending{{low, high}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    if (lo > hi) continue;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = lo;
    fl.l_len = hi - lo + 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) continue;
    const std::int64_t start = fl.l_start;
    const std::int64_t end = fl.l_len == 0 ? hi : fl.l_start + fl.l_len - 1;
    seen.push_back({start, end - start + 1});
    pending.push_back({lo, start - 1});
    pending.push_back({end + 1, hi});
  }
  ::close(fd);
  std::sort(seen.begin(), seen.end(), [](const TLockSeen& a, const TLockSeen& b) { return a.Start < b.Start; });
  return seen;
}

inline bool ByteLocked(const std::string& realPath, std::int64_t offset, std::int64_t length = 1) {
  return !LocksOn(realPath, offset, offset + length - 1).empty();
}

// The three files of a table in a folder (real paths).
struct TTablePaths {
  std::string Dat, Idx, Blb;
  TTablePaths(const TempDir& dir, const std::string& table)
      : Dat(dir / (table + ".DAT")), Idx(dir / (table + ".IDX")), Blb(dir / (table + ".BLB")) {}
  // Every protocol lock on any of the three files.
  std::vector<TLockSeen> AllLocks() const {
    std::vector<TLockSeen> all;
    for (const std::string* p : {&Dat, &Idx, &Blb}) {
      auto locks = LocksOn(*p);
      all.insert(all.end(), locks.begin(), locks.end());
    }
    return all;
  }
  std::string Bytes() const {
    return ReadFileBytes(Dat) + "|" + ReadFileBytes(Idx) + "|" + ReadFileBytes(Blb);
  }
};

// --- A file system that records writes and locks by file --------------------------

class RecordingFileSystem : public os::FaultyFileSystem {
 public:
  struct Event {
    char Kind;  // 'w' write, 'l' lock, 'u' unlock, 's' sleep (Length: milliseconds)
    std::string File;  // the file name's extension, upper-cased (".DAT")
    std::int64_t Offset;
    std::int64_t Length;
  };

  explicit RecordingFileSystem(os::FileSystem& inner) : os::FaultyFileSystem(inner) {}

  os::Handle Open(std::string_view path, os::Access access, os::Share share, bool temporary) override {
    const os::Handle h = os::FaultyFileSystem::Open(path, access, share, temporary);
    if (h > 0) Names[h] = ExtensionOf(path);
    return h;
  }
  os::Handle Create(std::string_view path, bool temporary) override {
    const os::Handle h = os::FaultyFileSystem::Create(path, temporary);
    if (h > 0) Names[h] = ExtensionOf(path);
    return h;
  }
  std::int64_t Seek(os::Handle h, os::SeekOrigin origin, std::int64_t offset) override {
    const std::int64_t at = os::FaultyFileSystem::Seek(h, origin, offset);
    Positions[h] = at;
    return at;
  }
  std::int32_t Write(os::Handle h, const void* buffer, std::int32_t count) override {
    if (Recording) Events.push_back({'w', Names[h], Positions[h], count});
    return os::FaultyFileSystem::Write(h, buffer, count);
  }
  bool LockRange(os::Handle h, std::int64_t offset, std::int64_t length) override {
    if (Recording) Events.push_back({'l', Names[h], offset, length});
    return os::FaultyFileSystem::LockRange(h, offset, length);
  }
  bool UnlockRange(os::Handle h, std::int64_t offset, std::int64_t length) override {
    if (Recording) Events.push_back({'u', Names[h], offset, length});
    return os::FaultyFileSystem::UnlockRange(h, offset, length);
  }
  void Sleep(int milliseconds) override {
    if (Recording) Events.push_back({'s', {}, 0, milliseconds});
    os::FaultyFileSystem::Sleep(milliseconds);
  }

  // The writes as "<file>:<header|contents>", in order.
  std::vector<std::string> WriteOrder() const {
    std::vector<std::string> order;
    for (const Event& e : Events) {
      if (e.Kind == 'w') order.push_back(e.File + (e.Offset == 0 ? ":header" : ":contents"));
    }
    return order;
  }
  // Lock tries of exactly that range.
  int LockTries(std::int64_t offset, std::int64_t length = 1) const {
    int n = 0;
    for (const Event& e : Events) n += e.Kind == 'l' && e.Offset == offset && e.Length == length ? 1 : 0;
    return n;
  }

  bool Recording = false;
  std::vector<Event> Events;

 private:
  static std::string ExtensionOf(std::string_view path) {
    const auto dot = path.rfind('.');
    std::string ext(dot == std::string_view::npos ? std::string_view{} : path.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext;
  }
  std::map<os::Handle, std::string> Names;
  std::map<os::Handle, std::int64_t> Positions;
};

// --- The fixture ------------------------------------------------------------------------

class DataTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    session = std::make_unique<TDataSession>(false);
    db = &Database(*session);
  }
  void TearDown() override {
    session.reset();
    StopEngine();
  }

  std::string Folder() const { return SystemPath(dir.path()); }
  TDataDirectory& Database(TDataSession& s) {
    return dynamic_cast<TDataDirectory&>(s.OpenDatabase("db", Folder(), false));
  }
  TTablePaths Paths(const std::string& table = workload::kTableName) const { return TTablePaths(dir, table); }

  TDataTable* OpenTable(TDataDirectory& in, const TSharedTableOpen& how = {},
                        const std::string& name = workload::kTableName) {
    TDataTable* table = nullptr;
    EXPECT_EQ(in.OpenSharedTable(name, how, table), 0);
    return table;
  }
  TDataTable* OpenTable(const TSharedTableOpen& how = {}) { return OpenTable(*db, how); }

  // Creates the workload table with n records (numbers 1..n, IDs 1..n).
  void MakeTable(int records, bool withMemo = true) {
    workload::CreateTable(*db, withMemo);
    if (records == 0) return;
    TDataTable* table = OpenTable();
    workload::TTableWriter writer(*table);
    for (int i = 0; i < records; ++i) writer.Append();
    db->CloseSharedTable(table, false, false, false);
  }

  TempDir dir;
  std::unique_ptr<TDataSession> session;
  TDataDirectory* db = nullptr;
};

// The workload table with three records, and the same table in a second
// session: another user.
class DataTableTwoUserFixture : public DataTableFixture {
 protected:
  void SetUp() override {
    DataTableFixture::SetUp();
    MakeTable(3);
  }
  void TearDown() override {
    otherSession.reset();
    DataTableFixture::TearDown();
  }
  TDataDirectory& OtherDb() {
    if (!otherSession) otherSession = std::make_unique<TDataSession>(false);
    return Database(*otherSession);
  }
  TDataTable* Other() {
    TDataDirectory& otherDb = OtherDb();
    if (TDataTable* open = otherDb.FindSharedTable(workload::kTableName, false)) return open;
    return OpenTable(otherDb);
  }

  std::unique_ptr<TDataSession> otherSession;
};

}  // namespace kiri::test
