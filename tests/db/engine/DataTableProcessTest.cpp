// The locking protocol between processes: helper processes (kiri_table_user)
// take the locks, and the bytes they hold are checked from outside at the
// protocol's exact offsets and lengths.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "DataTableTestSupport.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

using workload::kTableName;

// Runs helper processes that hold locks on a table and checks them from the test process, both
// with the byte probe and with a table of its own. User starts a helper and has it open the table;
// Ask sends one command and waits for its one-line answer. A test that expects a command to block
// sends it with WriteLine, watches the files, and reads the answer later. SetUp creates the table
// and closes it again, so a test begins with no lock on it.
class DataTableProcessTest : public DataTableFixture {
 protected:
  void SetUp() override {
    DataTableFixture::SetUp();
    MakeTable(3);
  }

  // A helper process with the table open.
  std::unique_ptr<ChildProcess> User(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {Folder(), kTableName};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = std::make_unique<ChildProcess>("kiri_table_user", args);
    EXPECT_EQ(Ask(*child, "open"), "ok");
    return child;
  }

  static std::string Ask(ChildProcess& child, const std::string& command) {
    child.WriteLine(command);
    return child.ReadLine();
  }

  // Waits (bounded) until the condition holds.
  static bool Eventually(const std::function<bool()>& condition) {
    // At most 1000 checks with 5 ms between them, about 5 seconds, before the wait counts as
    // failed.
    for (int i = 0; i < 1000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  static bool IsSlot(const TLockSeen& lock) {
    // Slot n is byte kSlotLockBase - n, so slots 1 to kMaxLockSlot run downwards from
    // kSlotLockBase - 1.
    return lock.Length == 1 && lock.Start >= kSlotLockBase - kMaxLockSlot && lock.Start <= kSlotLockBase - 1;
  }
};

TEST_F(DataTableProcessTest, TwoReadersCoexistAndAWriterWaitsUntilBothHaveLeft) {
  const TTablePaths p = Paths();
  auto first = User();
  auto second = User();
  EXPECT_EQ(Ask(*first, "readlock"), "ok 0");
  EXPECT_EQ(Ask(*second, "readlock"), "ok 0");
  for (const std::string* file : {&p.Idx, &p.Blb}) {
    const auto locks = LocksOn(*file);
    ASSERT_EQ(locks.size(), 2u) << "one slot byte each";
    EXPECT_TRUE(IsSlot(locks[0]) && IsSlot(locks[1]));
  }
  EXPECT_TRUE(LocksOn(p.Dat).empty());

  auto writer = User();
  // Ask would block here, because the answer comes after both readers have left. The answer is
  // read further down.
  writer->WriteLine("writelock");
  // The writer takes the header byte, then waits for the exclusive range.
  ASSERT_TRUE(Eventually([&] { return ByteLocked(p.Dat, kDatHeaderLockByte); }));
  // The pause gives the writer time to try the range, so the check shows that it is kept out and
  // not merely late.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(LocksOn(p.Idx).size(), 2u) << "no exclusive range while readers hold slots";
  EXPECT_EQ(Ask(*first, "readunlock"), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // If the writer had got in, its range would show up here as one lock too, which is why the kind
  // of the lock is checked as well as the count.
  const auto waiting = LocksOn(p.Idx);
  ASSERT_EQ(waiting.size(), 1u) << "one reader is still there";
  EXPECT_TRUE(IsSlot(waiting[0]));
  EXPECT_EQ(Ask(*second, "readunlock"), "ok");
  EXPECT_EQ(writer->ReadLine(), "ok 0");
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{4294967295LL, 1}}));
  EXPECT_EQ(LocksOn(p.Idx), (std::vector<TLockSeen>{{4294901759LL, 65536}}));
  EXPECT_EQ(LocksOn(p.Blb), (std::vector<TLockSeen>{{4294901759LL, 65536}}));
  EXPECT_EQ(Ask(*writer, "readlock"), "ok 0") << "the write lock makes the read lock unnecessary";
  EXPECT_EQ(Ask(*writer, "writeunlock"), "ok");
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableProcessTest, ARecordLockRefusedByAnotherProcessIsRetriedAtTheSessionsPace) {
  auto holder = User();
  EXPECT_EQ(Ask(*holder, "lockrecord 2"), "ok");
  EXPECT_EQ(Ask(*holder, "readunlock"), "ok");
  EXPECT_EQ(LocksOn(Paths().Dat), (std::vector<TLockSeen>{{4294967292LL, 1}})) << "record 2: FFFFFFFE - 2";

  RecordingFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  session->SetLockRetryCount(4);
  session->SetLockWaitTime(20);
  TDataTable* t = OpenTable();
  fs.Recording = true;
  EXPECT_EQ(CodeOf([&] { t->LockRecord(2); }), KIRI_RECLOCKFAILED);
  fs.Recording = false;
  // Five tries of record 2's byte with a wait of the session's 20 ms between two.
  std::string pattern;
  for (const auto& e : fs.Events) {
    // Read slot locks and sleeps of another length are left out, so the string shows the record's
    // tries and the session's waits in order.
    if (e.Kind == 'l' && e.Offset == kDatRecordLockBase - 2 && e.Length == 1) pattern += 'L';
    if (e.Kind == 's' && e.Length == 20) pattern += 'S';
  }
  EXPECT_EQ(pattern, "LSLSLSLSL");
  EXPECT_FALSE(t->HoldsReadLock());

  EXPECT_EQ(Ask(*holder, "unlockrecord 2"), "ok");
  EXPECT_FALSE(t->LockRecord(2));
  t->ReadUnlock();
  EXPECT_EQ(LocksOn(Paths().Dat), (std::vector<TLockSeen>{{4294967292LL, 1}}));
  t->UnlockRecord(2);
  EXPECT_TRUE(Paths().AllLocks().empty());
}

TEST_F(DataTableProcessTest, InsideATransactionAnUnlockedRecordStaysLockedToOthersUntilTheCommit) {
  auto user = User();
  session->SetLockRetryCount(0);
  TDataTable* t = OpenTable();
  for (const char* command : {"start", "lockrecord 2", "unlockrecord 2"}) EXPECT_EQ(Ask(*user, command), "ok");
  EXPECT_TRUE(ByteLocked(Paths().Dat, kDatRecordLockBase - 2));
  EXPECT_EQ(CodeOf([&] { t->LockRecord(2); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(Ask(*user, "commit"), "ok");
  EXPECT_TRUE(Paths().AllLocks().empty());
  EXPECT_FALSE(t->LockRecord(2));
  t->ReadUnlock();
  t->UnlockRecord(2);
}

TEST_F(DataTableProcessTest, ARollbackLeavesTheThreeFilesByteIdenticalAndNoByteLocked) {
  const TTablePaths p = Paths();
  const std::string before = p.Bytes();
  auto user = User();
  for (const char* command : {"start", "rename 1 gone", "memo 2 another", "delete 3"}) {
    EXPECT_EQ(Ask(*user, command), "ok") << command;
  }
  EXPECT_EQ(Ask(*user, "append"), "ok 3") << "the deleted record is taken again";
  EXPECT_EQ(Ask(*user, "rollback"), "ok");
  EXPECT_EQ(p.Bytes(), before);
  EXPECT_TRUE(p.AllLocks().empty());
  EXPECT_EQ(Ask(*user, "count"), "ok 3");
  // Record 3 was deleted and reused inside the transaction. After the rollback it is an ordinary
  // record again, so the new one gets number 4 instead of 3.
  EXPECT_EQ(Ask(*user, "append"), "ok 4") << "the table works on after the rollback";
}

TEST_F(DataTableProcessTest, AnIntervalCommitWritesAndFreesTheDeferredLocksWhileTheHeaderByteStaysHeld) {
  const TTablePaths p = Paths();
  auto user = User();
  session->SetLockRetryCount(0);
  // This table is opened before the append, so its ReadLock can tell whether the files changed:
  // false before the interval commit, true after it.
  TDataTable* t = OpenTable();
  EXPECT_EQ(Ask(*user, "start"), "ok");
  EXPECT_EQ(Ask(*user, "append"), "ok 4");
  EXPECT_EQ(Ask(*user, "lockrecord 1"), "ok");
  EXPECT_EQ(Ask(*user, "unlockrecord 1"), "ok");
  EXPECT_FALSE(t->ReadLock()) << "nothing is written before the commit";
  t->ReadUnlock();
  EXPECT_EQ(Ask(*user, "interval"), "ok");
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{kDatHeaderLockByte, 1}}));
  EXPECT_TRUE(LocksOn(p.Idx).empty());
  EXPECT_TRUE(LocksOn(p.Blb).empty());
  EXPECT_TRUE(t->ReadLock());
  EXPECT_EQ(t->GetRecordCount(), 4);
  TRecord* record = t->GetRecord(4, TMissCheck::Check);
  EXPECT_EQ(workload::IdOf(record->GetBuffer()), 4);
  t->ReleaseRecord(record);
  t->ReadUnlock();
  EXPECT_FALSE(t->LockRecord(1)) << "the deferred lock is free";
  t->ReadUnlock();
  t->UnlockRecord(1);
  {
    os::FaultyFileSystem instant(os::RealFs());
    os::ScopedFileSystem scope(instant);
    EXPECT_EQ(CodeOf([&] { t->WriteLock(); }), KIRI_LOCKTIMEOUT) << "the transaction keeps writers out";
  }
  EXPECT_EQ(Ask(*user, "commit"), "ok");
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableProcessTest, KillingLockHoldersFreesTheirLocks) {
  const TTablePaths p = Paths();
  auto reader = User();
  auto writer = User();
  EXPECT_EQ(Ask(*reader, "stmtlock"), "ok 0");
  EXPECT_EQ(Ask(*reader, "lockrecord 3"), "ok");
  EXPECT_EQ(Ask(*writer, "start"), "ok");
  EXPECT_EQ(Ask(*writer, "lockrecord 2"), "ok");
  // Records 3 and 2 are neighbouring bytes, 4294967291 and 4294967292, but they stay two entries
  // because different processes hold them. The third entry is the writer's header byte.
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{4294967291LL, 1}, {4294967292LL, 1}, {4294967295LL, 1}}));
  // The one slot is the reader's statement lock. Its record lock took no read slot beside it, and
  // the writer's took none inside the transaction.
  EXPECT_EQ(LocksOn(p.Idx).size(), 1u);
  // No unlock command is sent. The system closes a dead process's descriptors and drops the locks
  // with them.
  reader->Kill();
  writer->Kill();
  EXPECT_TRUE(p.AllLocks().empty());
  TDataTable* t = OpenTable();
  EXPECT_FALSE(t->WriteLock());
  t->WriteUnlock();
}

}  // namespace
}  // namespace kiri::test
