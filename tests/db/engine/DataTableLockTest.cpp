// The locking protocol inside one process: the byte ranges each lock takes
// (seen from outside), the skips between the locks, record locks with their
// retries and owners, deferred unlocks in transactions, interval commits,
// rollback, and the failure rules: a lock sequence that fails releases what it
// took, a release sequence tries every release. A second session of the same
// process meets the first one as another process would.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "DataTableTestSupport.h"

namespace kiri::test {
namespace {

using workload::kTableName;

// Checks table locks by comparing two views of them: the flags the table keeps and the byte ranges
// the system reports for its three files. Expected turns the flags into ranges, Merged brings both
// sides into one form, and ExpectHeldExactly compares them, which works while the given table is
// the sole holder on those files. Tests that count tries or inject failures put a file system
// double in place before they open their table, so that its handles go through the double.
class DataTableLockTest : public DataTableTwoUserFixture {
 protected:
  // The bytes a table's flags say it holds, file by file (.DAT, .IDX, .BLB).
  static std::array<std::vector<TLockSeen>, 3> Expected(TDataTable& t) {
    std::array<std::vector<TLockSeen>, 3> locks;
    // The loop goes one past the last record, so a lock on the next number to be appended is
    // counted too. With three records it asks about 1 to 4.
    for (std::int32_t n = 1; n <= t.GetLastRecordNumber() + 1; ++n) {
      if (t.IsRecordLocked(n)) locks[0].push_back({kDatRecordLockBase - n, 1});
    }
    // The transaction lock and the write lock share the header byte. It is listed once even when
    // both are held, because the second of them does not lock it again.
    if (t.HoldsTransactionLock() || t.HoldsWriteLock()) locks[0].push_back({kDatHeaderLockByte, 1});
    for (std::int32_t slot : {t.GetReadSlot(), t.GetStatementSlot()}) {
      if (slot != 0) locks[1].push_back({kSlotLockBase - slot, 1});
    }
    for (std::int32_t slot : {t.GetBlobReadSlot(), t.GetBlobStatementSlot()}) {
      if (slot != 0) locks[2].push_back({kSlotLockBase - slot, 1});
    }
    if (t.HoldsWriteLock()) {
      locks[1].push_back({kExclusiveLockStart, kExclusiveLockLength});
      if (t.BlobFileInUse()) locks[2].push_back({kExclusiveLockStart, kExclusiveLockLength});
    }
    return locks;
  }

  // Byte ranges as the system reports them: neighbours of one holder merge.
  static std::vector<TLockSeen> Merged(std::vector<TLockSeen> locks) {
    std::sort(locks.begin(), locks.end(), [](const TLockSeen& a, const TLockSeen& b) { return a.Start < b.Start; });
    std::vector<TLockSeen> merged;
    for (const TLockSeen& l : locks) {
      // Ranges that touch count as one, not just those that overlap. Records 2 and 3 are bytes
      // 4294967292 and 4294967291; held together they become one range that starts at 4294967291
      // with length 2.
      if (!merged.empty() && merged.back().Start + merged.back().Length >= l.Start) {
        merged.back().Length = std::max(merged.back().Start + merged.back().Length, l.Start + l.Length) - merged.back().Start;
      } else {
        merged.push_back(l);
      }
    }
    return merged;
  }

  // What is locked on the three files is exactly what the table holds.
  static void ExpectHeldExactly(TDataTable& t, const TTablePaths& p) {
    const auto expected = Expected(t);
    EXPECT_EQ(Merged(LocksOn(p.Dat)), Merged(expected[0]));
    EXPECT_EQ(Merged(LocksOn(p.Idx)), Merged(expected[1]));
    EXPECT_EQ(Merged(LocksOn(p.Blb)), Merged(expected[2]));
  }
};

TEST_F(DataTableLockTest, EachLockTakesItsBytesAndTheLocksSkipEachOther) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  ASSERT_TRUE(p.AllLocks().empty());

  EXPECT_FALSE(t->ReadLock()) << "nothing changed since the open";
  ASSERT_TRUE(t->HoldsReadLock());
  EXPECT_EQ(LocksOn(p.Idx), (std::vector<TLockSeen>{{kSlotLockBase - t->GetReadSlot(), 1}}));
  EXPECT_EQ(LocksOn(p.Blb), (std::vector<TLockSeen>{{kSlotLockBase - t->GetBlobReadSlot(), 1}}));
  EXPECT_TRUE(LocksOn(p.Dat).empty());
  // The read lock is never taken twice, and the statement lock is skipped beside it.
  EXPECT_FALSE(t->ReadLock());
  EXPECT_FALSE(t->StatementReadLock());
  EXPECT_FALSE(t->HoldsStatementLock());
  EXPECT_EQ(p.AllLocks().size(), 2u);
  t->ReadUnlock();
  EXPECT_TRUE(p.AllLocks().empty());
  EXPECT_EQ(t->GetReadSlot(), 0);

  EXPECT_FALSE(t->StatementReadLock());
  EXPECT_FALSE(t->ReadLock());
  EXPECT_FALSE(t->HoldsReadLock()) << "the read lock is skipped beside the statement lock";
  t->StatementReadUnlock();

  EXPECT_FALSE(t->WriteLock());
  // The offsets are written as numbers here, so a change of the protocol constants makes the test
  // fail instead of moving the expectation along. The exclusive range covers 4294901759 to
  // 4294967294 and ends right below the header byte.
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{4294967295LL, 1}}));
  EXPECT_EQ(LocksOn(p.Idx), (std::vector<TLockSeen>{{4294901759LL, 65536}}));
  EXPECT_EQ(LocksOn(p.Blb), (std::vector<TLockSeen>{{4294901759LL, 65536}}));
  EXPECT_FALSE(t->ReadLock());
  EXPECT_FALSE(t->StatementReadLock());
  EXPECT_FALSE(t->HoldsReadLock());
  EXPECT_FALSE(t->HoldsStatementLock());
  t->WriteUnlock();
  EXPECT_TRUE(p.AllLocks().empty());

  EXPECT_FALSE(t->LockRecord(7));
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{4294967287LL, 1}})) << "record 7 is byte FFFFFFFE - 7";
  t->ReadUnlock();  // the record lock's read lock, as the cursor's operation ends
  t->UnlockRecord(7);

  db->StartTransaction(false);
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{4294967295LL, 1}})) << "the transaction holds the header byte";
  EXPECT_FALSE(t->ReadLock()) << "the transaction lock keeps writers out";
  EXPECT_FALSE(t->WriteLock());
  EXPECT_EQ(LocksOn(p.Dat).size(), 1u) << "the write lock does not take the header byte again";
  EXPECT_EQ(LocksOn(p.Idx), (std::vector<TLockSeen>{{4294901759LL, 65536}}));
  // The header byte belongs to the transaction at this point. If WriteUnlock released it, other
  // writers could get in before the commit.
  t->WriteUnlock();
  EXPECT_EQ(LocksOn(p.Dat).size(), 1u) << "and does not release it";
  db->Commit(true, false, false);
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableLockTest, AWriterWaitsForReadersAndGivesUpReleasingWhatItTook) {
  RecordingFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  TDataTable* reader = Other();
  reader->ReadLock();
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  fs.Recording = true;
  const int slept = fs.SleptMilliseconds();
  EXPECT_EQ(CodeOf([&] { t->WriteLock(); }), KIRI_LOCKTIMEOUT);
  EXPECT_EQ(fs.LockTries(kExclusiveLockStart, kExclusiveLockLength), 32767);
  // There is a wait between two tries but none after the last: 32767 tries make 32766 waits of 3
  // ms, 98298 ms in sum.
  EXPECT_EQ(fs.SleptMilliseconds() - slept, 32766 * 3);
  EXPECT_FALSE(t->HoldsWriteLock());
  ExpectHeldExactly(*reader, p);  // the header byte went back
  reader->ReadUnlock();
  EXPECT_FALSE(t->WriteLock());
  t->WriteUnlock();
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableLockTest, ARecordLockRefusedElsewhereIsRetriedByTheSessionSettings) {
  RecordingFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  Other()->LockRecord(2);
  // LockRecord also took a read lock. Giving it back leaves the holder with nothing but the
  // record's byte, so that byte alone causes the refusals below.
  Other()->ReadUnlock();
  TDataTable* t = OpenTable();
  struct Case {
    std::uint8_t retries;
    std::uint16_t wait;
  };
  // The retry count does not include the first try: 15 retries with 100 ms make 16 tries and 1500
  // ms, 0 retries one try and no wait, 3 retries with 7 ms four tries and 21 ms.
  for (const Case c : {Case{15, 100}, Case{0, 50}, Case{3, 7}}) {
    SCOPED_TRACE(c.retries);
    session->SetLockRetryCount(c.retries);
    session->SetLockWaitTime(c.wait);
    // LockTries counts over the whole event list, so the events of the previous case have to go
    // first.
    fs.Events.clear();
    fs.Recording = true;
    const int slept = fs.SleptMilliseconds();
    EXPECT_EQ(CodeOf([&] { t->LockRecord(2); }), KIRI_RECLOCKFAILED);
    fs.Recording = false;
    EXPECT_EQ(fs.LockTries(kDatRecordLockBase - 2), 1 + c.retries);
    EXPECT_EQ(fs.SleptMilliseconds() - slept, c.retries * c.wait);
    EXPECT_FALSE(t->HoldsReadLock()) << "no read lock is left behind";
    EXPECT_FALSE(t->IsRecordLocked(2));
    // Between two tries the read lock is given back: the holder may write.
    int reads = 0;
    // Each try takes a read slot on .IDX and releases it, so the unlocks there number the same as
    // the tries.
    for (const auto& e : fs.Events) reads += e.Kind == 'u' && e.File == ".IDX" ? 1 : 0;
    EXPECT_EQ(reads, 1 + c.retries);
  }
  EXPECT_EQ(CodeOf([&] { t->LockRecord(0); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(0); }), KIRI_UNLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(3); }), KIRI_UNLOCKFAILED) << "a record this process does not hold";
}

TEST_F(DataTableLockTest, UnderStrictChangeDetectionARecordLockLeavesTheReadLockToTheOperation) {
  session->SetStrictChangeDetection(true);
  TDataTable* t = OpenTable();
  // With strict detection the record byte is the single lock taken, so no ReadUnlock follows this
  // call. In the second half one must follow, or the slot bytes would stay and the last check
  // would fail.
  EXPECT_FALSE(t->LockRecord(1));
  EXPECT_FALSE(t->HoldsReadLock()) << "the operation took the read lock before, if it wanted one";
  EXPECT_EQ(LocksOn(Paths().Dat), (std::vector<TLockSeen>{{kDatRecordLockBase - 1, 1}}));
  t->UnlockRecord(1);
  session->SetStrictChangeDetection(false);
  EXPECT_FALSE(t->LockRecord(1));
  EXPECT_TRUE(t->HoldsReadLock()) << "otherwise the record lock takes it and the operation's end gives it back";
  t->ReadUnlock();
  t->UnlockRecord(1);
  EXPECT_TRUE(Paths().AllLocks().empty());
}

// What a cursor does before it asks the table for a record lock.
void CursorLockRecord(TDataTable& table, std::int32_t number) {
  // Cursors of one session share the table and with it the descriptors, and the system does not
  // refuse a lock to the holder that already has it. This mark is what keeps a second cursor off
  // the record.
  if (table.IsCursorLocked(number)) RaiseEngineError(KIRI_RECLOCKFAILED, {}, {}, table.GetDatabaseName(), table.GetTableName());
  table.LockRecord(number);
  // The mark is set after LockRecord has returned. If that call raises, the record stays unmarked
  // and a later attempt is not refused by mistake.
  table.MarkCursorLocked(number);
}

TEST_F(DataTableLockTest, ASecondCursorOfTheProcessIsRefusedAtOnce) {
  RecordingFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  TDataTable* t = OpenTable();
  EXPECT_EQ(OpenTable(), t) << "both cursors share the table";
  CursorLockRecord(*t, 3);
  t->ReadUnlock();
  fs.Recording = true;
  const int slept = fs.SleptMilliseconds();
  EXPECT_EQ(CodeOf([&] { CursorLockRecord(*t, 3); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(fs.SleptMilliseconds(), slept) << "no retry";
  EXPECT_TRUE(fs.Events.empty()) << "the byte is not asked for again";
  EXPECT_TRUE(ByteLocked(Paths().Dat, kDatRecordLockBase - 3)) << "the first cursor keeps it";
  t->ClearCursorLocked(3);
  t->UnlockRecord(3);
  EXPECT_TRUE(Paths().AllLocks().empty());
}

TEST_F(DataTableLockTest, InsideATransactionUnlockedRecordsStayLockedUntilTheEnd) {
  session->SetLockRetryCount(0);
  TDataTable* t = OpenTable();
  TDataTable* other = Other();
  otherSession->SetLockRetryCount(0);
  const TTablePaths p = Paths();
  db->StartTransaction(false);
  for (std::int32_t n : {1, 2}) {
    t->LockRecord(n);
    // Inside a transaction UnlockRecord marks the record instead of freeing the byte; the commit
    // frees the marked ones.
    t->UnlockRecord(n);
    EXPECT_TRUE(t->IsUnlockDeferred(n));
  }
  // Record 2 is locked again by its cursor: it is the cursor's, not the commit's.
  EXPECT_FALSE(t->LockRecord(2));
  EXPECT_FALSE(t->IsUnlockDeferred(2));
  for (std::int32_t n : {1, 2}) {
    EXPECT_TRUE(ByteLocked(p.Dat, kDatRecordLockBase - n));
    EXPECT_EQ(CodeOf([&] { other->LockRecord(n); }), KIRI_RECLOCKFAILED);
  }
  // Record 1 still carries the mark and is freed here. Record 2 lost it with the second
  // LockRecord, so it survives the commit and needs the UnlockRecord at the end.
  db->Commit(true, false, false);
  EXPECT_FALSE(ByteLocked(p.Dat, kDatRecordLockBase - 1));
  EXPECT_NO_THROW(other->LockRecord(1));
  other->ReadUnlock();
  other->UnlockRecord(1);
  EXPECT_TRUE(ByteLocked(p.Dat, kDatRecordLockBase - 2)) << "its cursor still holds record 2";
  EXPECT_EQ(CodeOf([&] { other->LockRecord(2); }), KIRI_RECLOCKFAILED);
  t->UnlockRecord(2);
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableLockTest, AnIntervalCommitWritesAndFreesTheDeferredLocksButKeepsTheHeaderByte) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  const std::string before = p.Bytes();
  db->StartTransaction(false);
  workload::TTableWriter writer(*t);
  const std::int32_t number = writer.Append();
  writer.Rename(1, "changed");
  EXPECT_EQ(p.Bytes(), before) << "nothing is written before the commit";
  EXPECT_TRUE(ByteLocked(p.Dat, kDatRecordLockBase - number)) << "the append's unlock is deferred";
  // The other user opens the table before the commit and so has the old header state. That is why
  // its ReadLock below returns true: the commit changed the files in between.
  TDataTable* other = Other();

  // With false as the first argument the changes are written but the transaction goes on, so the
  // flag and the header byte stay. The call with true further down ends it.
  db->Commit(false, false, false);
  EXPECT_NE(p.Bytes(), before);
  EXPECT_TRUE(t->InTransactionFlag());
  EXPECT_FALSE(ByteLocked(p.Dat, kDatRecordLockBase - number));
  EXPECT_FALSE(ByteLocked(p.Dat, kDatRecordLockBase - 1));
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{kDatHeaderLockByte, 1}}));
  EXPECT_TRUE(LocksOn(p.Idx).empty()) << "the write lock of the commit is released";
  // Another user reads what the interval commit wrote.
  EXPECT_TRUE(other->ReadLock());
  EXPECT_EQ(other->GetRecordCount(), 4);
  TRecord* record = other->GetRecord(1, TMissCheck::NoCheck);
  EXPECT_EQ(workload::NameOf(record->GetBuffer()), "changed");
  other->ReleaseRecord(record);
  other->ReadUnlock();

  db->Commit(true, false, false);
  EXPECT_FALSE(t->InTransactionFlag());
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableLockTest, ARollbackLeavesTheFilesAsTheyWereAndNoByteLocked) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  const std::string before = p.Bytes();
  db->StartTransaction(false);
  workload::TTableWriter writer(*t);
  writer.Append();
  writer.Delete(2);
  writer.Rename(1, "gone");
  writer.RewriteMemo(3, "another memo");
  db->Rollback(false);
  EXPECT_EQ(p.Bytes(), before);
  EXPECT_TRUE(p.AllLocks().empty());
  EXPECT_FALSE(t->InTransactionFlag());
  // The images were read back: the table is as before.
  EXPECT_EQ(t->GetRecordCount(), 3);
  EXPECT_EQ(t->GetLastRecordNumber(), 3);
  TRecord* record = t->GetRecord(1, TMissCheck::Check);
  EXPECT_EQ(workload::NameOf(record->GetBuffer()), "N1");
  t->ReleaseRecord(record);
  t->ReadUnlock();
}

TEST_F(DataTableLockTest, AFailedFirstPassKeepsTheTransactionUntilRetriedOrRolledBack) {
  workload::CreateTable(*db, false, "Second");
  // The order of the rounds matters. The first commits the name "retried"; the second renames to
  // "rolled", rolls back and must find the first round's value again.
  for (const bool retry : {true, false}) {
    SCOPED_TRACE(retry);
    os::FaultyFileSystem fs(os::RealFs());
    os::ScopedFileSystem scope(fs);
    TDataTable* visits = OpenTable();
    TDataTable* second = nullptr;
    // Second is opened after Visits, which puts it last, and the first pass starts there. So one
    // write lock is already held when the reader stops the pass.
    ASSERT_EQ(db->OpenSharedTable("Second", {}, second), 0);
    db->StartTransaction(false);
    workload::TTableWriter(*visits).Rename(1, retry ? "retried" : "rolled");
    TDataTable* reader = Other();
    reader->ReadLock();
    // Pass 1 runs from the last table: Second gets its write lock, Visits cannot.
    EXPECT_EQ(CodeOf([&] { db->Commit(true, false, false); }), KIRI_LOCKTIMEOUT);
    EXPECT_TRUE(db->InTransactionFlag());
    EXPECT_TRUE(visits->InTransactionFlag());
    EXPECT_TRUE(second->InTransactionFlag());
    EXPECT_TRUE(second->HoldsWriteLock());
    EXPECT_FALSE(visits->HoldsWriteLock());
    reader->ReadUnlock();
    if (retry) {
      db->Commit(true, false, false);
    } else {
      db->Rollback(false);
    }
    EXPECT_FALSE(second->HoldsWriteLock());
    EXPECT_TRUE(Paths().AllLocks().empty());
    EXPECT_TRUE(Paths("Second").AllLocks().empty()) << "no write lock of the failed pass is left";
    reader->ReadLock();
    TRecord* record = reader->GetRecord(1, TMissCheck::NoCheck);
    // Retried, the commit wrote the change; the rollback of the second round
    // took back only its own.
    EXPECT_EQ(workload::NameOf(record->GetBuffer()), "retried");
    reader->ReleaseRecord(record);
    reader->ReadUnlock();
    db->CloseSharedTable(visits, false, false, false);
    db->CloseSharedTable(second, false, false, false);
  }
}

// Fails the n-th lock call of the seam and every later one, until cleared.
class FailingLocks {
 public:
  FailingLocks(os::FaultyFileSystem& fs, int n) : Fs(fs) {
    Fs.hook = [this, n](os::Op op) {
      // Other calls pass without being counted. With n = 3 the first two lock calls go through;
      // the third and the later ones fail, because a caller that retries would otherwise succeed
      // on its next try.
      if (op != os::Op::Lock) return false;
      if (++Calls < n) return false;
      Fired = true;
      os::SetLastError(EAGAIN);
      return true;
    };
  }
  ~FailingLocks() { Fs.hook = nullptr; }
  bool Fired = false;
  int Calls = 0;

 private:
  os::FaultyFileSystem& Fs;
};

TEST_F(DataTableLockTest, AfterAFailureAtAnyLockCallNoByteStaysLockedBeyondWhatTheTableHolds) {
  const TTablePaths p = Paths();
  int completed = 0;
  // Round n lets n - 1 lock calls pass and fails from the n-th on, so each lock call of the
  // sequence gets its turn to be the first that fails. The loop ends with the first round in which
  // nothing failed; 200 is a bound against an endless run.
  for (int n = 1; n < 200 && completed == 0; ++n) {
    SCOPED_TRACE(n);
    os::FaultyFileSystem fs(os::RealFs());
    os::ScopedFileSystem scope(fs);
    TDataTable* t = OpenTable();
    workload::TTableWriter writer(*t);
    FailingLocks failing(fs, n);
    TEngineErrorCode code = CodeOf([&] {
      t->ReadLock();
      t->ReadUnlock();
      t->StatementReadLock();
      t->LockRecord(1);
      t->UnlockRecord(1);
      t->StatementReadUnlock();
      writer.Append();
      db->StartTransaction(false);
      t->LockRecord(2);
      t->UnlockRecord(2);
      writer.Rename(3, "in transaction");
      db->Commit(true, false, false);
    });
    if (!failing.Fired) {
      EXPECT_EQ(code, 0);
      completed = n;
    } else {
      EXPECT_TRUE(code == KIRI_LOCKTIMEOUT || code == KIRI_RECLOCKFAILED) << code;
    }
    // Exactly what the table says it holds is locked.
    ExpectHeldExactly(*t, p);
    // The probe above reads the locks with system calls of its own, so the hook did not disturb
    // it. The hook is removed now because the clean-up must not meet injected failures.
    fs.hook = nullptr;
    db->Rollback(false);
    t->ReadUnlock();
    t->StatementReadUnlock();
    t->WriteUnlock();
    t->ReleaseRecordLocks(false);
    EXPECT_TRUE(p.AllLocks().empty());
    db->CloseSharedTable(t, false, false, false);
    EXPECT_TRUE(db->GetTables().empty());
  }
  EXPECT_GT(completed, 10) << "the sequence ran to its end once no lock failed";
}

TEST_F(DataTableLockTest, ReleasesTryEveryLockBeforeTheyRaise) {
  os::FaultyFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  for (std::int32_t n : {1, 2, 3}) t->LockRecord(n);
  // The read lock goes first, so that the failing unlock below is that of a record and not of a
  // slot.
  t->ReadUnlock();
  fs.FailNth(os::Op::Unlock, 1);
  EXPECT_EQ(CodeOf([&] { t->ReleaseRecordLocks(false); }), KIRI_UNLOCKFAILED);
  EXPECT_EQ(LocksOn(p.Dat), (std::vector<TLockSeen>{{kDatRecordLockBase - 1, 1}})) << "records 2 and 3 went";
  // The failed record stays marked as locked, so the table and the file still agree and
  // UnlockRecord can try again.
  EXPECT_TRUE(t->IsRecordLocked(1));
  EXPECT_FALSE(t->IsRecordLocked(2));
  t->UnlockRecord(1);

  t->WriteLock();
  fs.FailNth(os::Op::Unlock, 1);
  EXPECT_EQ(CodeOf([&] { t->WriteUnlock(); }), KIRI_LOCKTIMEOUT);
  // Here the flag is cleared although one range is still locked. Of the three ranges, the header
  // byte and two exclusive ones, the first release fails and the other two are still done.
  EXPECT_FALSE(t->HoldsWriteLock());
  EXPECT_EQ(p.AllLocks().size(), 1u) << "only the range whose release failed stays";

  // The close releases every lock and descriptor whatever failed before.
  db->CloseSharedTable(t, false, false, false);
  EXPECT_TRUE(p.AllLocks().empty());
}

TEST_F(DataTableLockTest, CloseReleasesLocksAndFilesAlsoWhenTheWriteOutFails) {
  os::FaultyFileSystem fs(os::RealFs());
  os::ScopedFileSystem scope(fs);
  TSharedTableOpen exclusive;
  exclusive.Exclusive = true;
  TDataTable* t = OpenTable(exclusive);
  t->SetLastAutoInc(99);
  // The changed header gives the close something to write; without it the write error below would
  // not come.
  t->MarkHeadersChanged(true, false, false);
  fs.FailAlways(os::Op::Write);
  EXPECT_EQ(CodeOf([&] { db->CloseSharedTable(t, false, false, false); }), KIRI_WRITEERR);
  fs.Clear();
  EXPECT_TRUE(db->GetTables().empty());
  // The descriptors are closed: an exclusive open elsewhere succeeds at once.
  TDataTable* again = OpenTable(exclusive);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->GetLastAutoInc(), 3) << "the failed write-out changed nothing";
}

}  // namespace
}  // namespace kiri::test
