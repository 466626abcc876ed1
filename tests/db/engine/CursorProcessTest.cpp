// Two processes on one table, each through a cursor: record locks held by the
// other process, records it changed since this one read them, the optimistic
// protocol's refused post, and the other process's appends seen by a cursor in
// the middle of a walk. The second process is kiri_cursor_user.

#include <gtest/gtest.h>

#include <algorithm>

#include "CursorTestSupport.h"
#include "support/ChildProcess.h"

namespace kiri::test {
namespace {

class CursorProcessTest : public CursorFixture {
 protected:
  void SetUp() override {
    CursorFixture::SetUp();
    // Lock waits as short as they go: one retry, one millisecond.
    session->SetLockRetryCount(1);
    session->SetLockWaitTime(1);
    CreatePeople();
    TDataCursor& c = OpenCursor(kPeople);
    for (int i = 1; i <= 30; ++i) AddPerson(c, "P" + std::to_string(i), i, "C" + std::to_string(i));
    c.Close();
    other = std::make_unique<ChildProcess>("kiri_cursor_user", std::vector<std::string>{Folder(), "1", "1"});
    ASSERT_EQ(Ask(std::string("open ") + kPeople), "ok");
  }
  void TearDown() override {
    if (other) {
      EXPECT_EQ(other->Finish(), 0);
    }
    other.reset();
    CursorFixture::TearDown();
  }
  std::string Ask(const std::string& command) {
    EXPECT_TRUE(other->WriteLine(command));
    return other->ReadLine();
  }
  std::vector<std::uint8_t> Read(TDataCursor& c) {
    std::vector<std::uint8_t> record(c.GetRecordSize());
    EXPECT_EQ(c.GetCurrentRecord(record.data()), 0);
    return record;
  }

  void WalkWhileTheOtherAppends(bool strict);

  std::unique_ptr<ChildProcess> other;
};

TEST_F(CursorProcessTest, ARecordLockedByAnotherProcessIsRefusedWithoutAnyLockLeftBehind) {
  TDataCursor& c = OpenCursor(kPeople);
  ASSERT_EQ(Ask("lock 7"), "ok");
  ASSERT_TRUE(GoToId(c, 7));
  std::vector<std::uint8_t> record = Read(c);
  EXPECT_EQ(CodeOf([&] { c.GetCurrentRecord(record.data(), true); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(c.GetLockedRecord(), 0);
  EXPECT_FALSE(c.GetTable()->IsRecordLocked(7));
  EXPECT_FALSE(c.GetTable()->HoldsReadLock());
  EXPECT_EQ(CodeOf([&] { c.DeleteRecord(record.data()); }), KIRI_RECLOCKFAILED);
  EXPECT_EQ(c.GetRecordCount(), 30);
  // Another record is free, and so is this one once the other edit ends.
  ASSERT_TRUE(GoToId(c, 8));
  record = Read(c);
  EXPECT_EQ(c.GetCurrentRecord(record.data(), true), 0);
  c.CancelRecord();
  ASSERT_EQ(Ask("cancel"), "ok");
  ASSERT_TRUE(GoToId(c, 7));
  record = Read(c);
  EXPECT_EQ(c.GetCurrentRecord(record.data(), true), 0);
  PutInt(c, record.data(), kAge, 70);
  c.ModifyRecord(record.data());
  EXPECT_EQ(Ask("age 7"), "ok 70");
}

TEST_F(CursorProcessTest, ARecordChangedByAnotherProcessSinceItWasReadIsRefusedUnderPessimisticLocking) {
  TDataCursor& c = OpenCursor(kPeople);
  ASSERT_TRUE(GoToId(c, 12));
  std::vector<std::uint8_t> stale = Read(c);
  ASSERT_EQ(Ask("setage 12 99"), "ok");
  EXPECT_EQ(CodeOf([&] { c.GetCurrentRecord(stale.data(), true); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(c.GetLockedRecord(), 0) << "no record lock is kept";
  EXPECT_FALSE(c.GetTable()->IsRecordLocked(12));
  EXPECT_EQ(CodeOf([&] { c.DeleteRecord(stale.data()); }), KIRI_KEYORRECDELETED);
  // The record as it is now starts an edit.
  std::vector<std::uint8_t> now = Read(c);
  EXPECT_EQ(IntOf(c, now.data(), kAge), 99);
  EXPECT_EQ(c.GetCurrentRecord(now.data(), true), 0);
  c.CancelRecord();
}

TEST_F(CursorProcessTest, AStalePostUnderOptimisticLockingIsRefusedUntilTheEditIsCancelled) {
  session->SetLockProtocol(lpOptimistic);
  TDataCursor& c = OpenCursor(kPeople);
  ASSERT_TRUE(GoToId(c, 3));
  std::vector<std::uint8_t> edit = Read(c);
  ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
  EXPECT_EQ(c.GetLockedRecord(), 0) << "no lock while editing";
  ASSERT_EQ(Ask("setage 3 50"), "ok");
  PutInt(c, edit.data(), kAge, 60);
  EXPECT_EQ(CodeOf([&] { c.ModifyRecord(edit.data()); }), KIRI_KEYORRECDELETED);
  ASSERT_EQ(Ask("setage 3 3"), "ok");  // back as it was when the edit started
  EXPECT_EQ(CodeOf([&] { c.ModifyRecord(edit.data()); }), KIRI_KEYORRECDELETED);
  EXPECT_EQ(Ask("age 3"), "ok 3");
  c.CancelRecord();
  edit = Read(c);
  ASSERT_EQ(c.GetCurrentRecord(edit.data(), true), 0);
  PutInt(c, edit.data(), kAge, 60);
  c.ModifyRecord(edit.data());
  EXPECT_EQ(Ask("age 3"), "ok 60");
}

// Every read of a cursor under strict change detection takes the read lock and
// compares the headers on disk; without it a cursor notices other processes'
// changes when it takes a lock or refreshes, and goes on from its record then.
TEST_F(CursorProcessTest, ACursorInTheMiddleOfAWalkGoesOnThroughTheOtherProcesssAppends) {
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "refreshed");
    session->SetStrictChangeDetection(strict);
    WalkWhileTheOtherAppends(strict);
  }
}

void CursorProcessTest::WalkWhileTheOtherAppends(bool strict) {
  TDataCursor& c = OpenCursor(kPeople);
  c.SwitchToIndex(kByAgeDesc);
  std::vector<std::uint8_t> record(c.GetRecordSize());
  std::vector<std::int32_t> ages;
  c.SetToBegin();
  while (c.GetNextRecord(record.data()) == 0) ages.push_back(IntOf(c, record.data(), kAge));
  c.SetToBegin();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(c.GetNextRecord(record.data()), 0);
  // Records before and after the cursor's place in its order.
  const std::int32_t before = c.GetRecordCount();
  EXPECT_EQ(Ask("append A 25 X" + std::to_string(before)), "ok " + std::to_string(before + 1));
  EXPECT_EQ(Ask("append B 5 Y" + std::to_string(before)), "ok " + std::to_string(before + 2));
  if (!strict) c.Refresh();
  std::vector<std::int32_t> rest;
  while (c.GetNextRecord(record.data()) == 0) rest.push_back(IntOf(c, record.data(), kAge));
  EXPECT_EQ(c.GetRecordCount(), before + 2);
  // The walk goes on from its record; the record appended behind it is met,
  // the one appended before it is not.
  std::vector<std::int32_t> expected(ages.begin() + 10, ages.end());
  expected.insert(std::find(expected.begin(), expected.end(), 5), 5);
  EXPECT_EQ(rest, expected);
  c.Close();
}

}  // namespace
}  // namespace kiri::test
