// The statement lock taken without waiting (the batches of a canned SELECT's
// fill): the bytes it takes and gives back, where it is skipped, what another
// user's locks make of it (refused at once, no sleep, nothing left held), the
// change it reports, and a failing lock call at each step.

#include <gtest/gtest.h>

#include <functional>

#include "DataTableTestSupport.h"

namespace kiri::test {
namespace {

using DataTableTryLockTest = DataTableTwoUserFixture;

TEST_F(DataTableTryLockTest, TakesTheSlotsOnlyAndIsSkippedBesideTheOtherLocks) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  bool changed = true;
  ASSERT_EQ(t->TryStatementReadLock(changed), TTryLockResult::Taken);
  EXPECT_FALSE(changed) << "nothing changed since the open";
  EXPECT_TRUE(t->HoldsStatementLock());
  EXPECT_EQ(LocksOn(p.Idx), (std::vector<TLockSeen>{{kSlotLockBase - t->GetStatementSlot(), 1}}));
  EXPECT_EQ(LocksOn(p.Blb), (std::vector<TLockSeen>{{kSlotLockBase - t->GetBlobStatementSlot(), 1}}));
  EXPECT_TRUE(LocksOn(p.Dat).empty()) << "the header byte is given back once the slots are held";
  EXPECT_EQ(t->TryStatementReadLock(changed), TTryLockResult::NotNeeded) << "never taken twice";
  t->StatementReadUnlock();
  EXPECT_TRUE(p.AllLocks().empty());

  // Skipped beside the read lock, the write lock and a transaction.
  const std::pair<std::function<void()>, std::function<void()>> others[] = {
      {[&] { t->ReadLock(); }, [&] { t->ReadUnlock(); }},
      {[&] { t->WriteLock(); }, [&] { t->WriteUnlock(); }},
      {[&] { db->StartTransaction(false); }, [&] { db->Commit(true, false, false); }},
  };
  for (const auto& [take, release] : others) {
    take();
    const auto before = p.AllLocks();
    EXPECT_EQ(t->TryStatementReadLock(changed), TTryLockResult::NotNeeded);
    EXPECT_FALSE(t->HoldsStatementLock());
    EXPECT_EQ(p.AllLocks(), before);
    release();
  }
  EXPECT_TRUE(p.AllLocks().empty());

  // Another user's append since the last look is reported.
  workload::TTableWriter(*Other()).Append();
  ASSERT_EQ(t->TryStatementReadLock(changed), TTryLockResult::Taken);
  EXPECT_TRUE(changed);
  EXPECT_EQ(t->GetRecordCount(), 4);
  t->StatementReadUnlock();
}

// What another user holds: a read lock shares the table; the write lock and
// a transaction (the header byte a waiting writer also holds) refuse it at
// once, without a sleep, and leave nothing of this table held.
TEST_F(DataTableTryLockTest, AnotherUsersWriterOrTransactionRefusesItAtOnce) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  struct TCase {
    const char* Name;
    std::function<void()> Take;
    std::function<void()> Release;
    TTryLockResult Expected;
  };
  const TCase cases[] = {
      {"read lock", [&] { Other()->ReadLock(); }, [&] { Other()->ReadUnlock(); }, TTryLockResult::Taken},
      {"write lock", [&] { Other()->WriteLock(); }, [&] { Other()->WriteUnlock(); }, TTryLockResult::Refused},
      {"transaction", [&] {
         Other();
         OtherDb().StartTransaction(false);
       },
       [&] { OtherDb().Commit(true, false, false); }, TTryLockResult::Refused},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Take();
    const auto theirs = p.AllLocks();
    os::FaultyFileSystem fs(os::RealFs());
    os::ScopedFileSystem scope(fs);
    bool changed = true;
    EXPECT_EQ(t->TryStatementReadLock(changed), c.Expected);
    EXPECT_EQ(fs.SleptMilliseconds(), 0);
    EXPECT_FALSE(changed);
    if (c.Expected == TTryLockResult::Refused) {
      EXPECT_FALSE(t->HoldsStatementLock());
      EXPECT_EQ(t->GetStatementSlot(), 0);
      EXPECT_EQ(t->GetBlobStatementSlot(), 0);
      EXPECT_EQ(p.AllLocks(), theirs) << "only the other user's locks";
    } else {
      EXPECT_TRUE(t->HoldsStatementLock());
      t->StatementReadUnlock();
    }
    c.Release();
    EXPECT_TRUE(p.AllLocks().empty());
  }
}

// Every lock call from the nth on refused (the header byte, each slot of
// the index file, each of the BLOB file): refused with nothing held, or, once
// the take needs fewer calls, taken and released whole.
TEST_F(DataTableTryLockTest, ALockRefusedAtAnyStepLeavesNothingHeld) {
  TDataTable* t = OpenTable();
  const TTablePaths p = Paths();
  bool taken = false;
  for (int n = 1; n < 20 && !taken; ++n) {
    SCOPED_TRACE(n);
    os::FaultyFileSystem fs(os::RealFs());
    os::ScopedFileSystem scope(fs);
    int calls = 0;
    fs.hook = [&calls, n](os::Op op) {
      if (op != os::Op::Lock || ++calls < n) return false;
      os::SetLastError(EAGAIN);
      return true;
    };
    bool changed = false;
    const TTryLockResult result = t->TryStatementReadLock(changed);
    ASSERT_NE(result, TTryLockResult::NotNeeded);
    taken = result == TTryLockResult::Taken;
    EXPECT_EQ(t->HoldsStatementLock(), taken);
    if (taken) t->StatementReadUnlock();
    fs.hook = nullptr;
    EXPECT_TRUE(p.AllLocks().empty());
    EXPECT_EQ(fs.SleptMilliseconds(), 0);
    EXPECT_LE(calls, 1 + 2 * kNoWaitSlotTries) << "one pass: the header byte and a few slots of each file";
  }
  EXPECT_TRUE(taken) << "the take succeeds once no lock call fails";
}

}  // namespace
}  // namespace kiri::test
