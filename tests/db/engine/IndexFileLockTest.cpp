// The .IDX byte-range locks between two handles of one process: read slots and
// the exclusive range that covers them. Waits go through the OS seam's Sleep,
// which the fault double only counts.

#include <gtest/gtest.h>

#include "IndexFileTestSupport.h"
#include "db/engine/TableProtocol.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

class IndexFileLockTest : public IndexFileFixture {
 protected:
  void SetUp() override {
    IndexFileFixture::SetUp();
    Create();
    file->SetNoPrimaryKey(true);
    WriteOut();
    file.reset();
    mine = NewFile();
    mine->OpenFile();
    other = NewFile();
    other->OpenFile();
  }
  void TearDown() override {
    mine.reset();
    other.reset();
    IndexFileFixture::TearDown();
  }
  // Sleeps of one call, in milliseconds.
  template <class TFn>
  int SleptDuring(TFn&& call) {
    const int before = fs.SleptMilliseconds();
    call();
    return fs.SleptMilliseconds() - before;
  }

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
  std::unique_ptr<TIndexFile> mine;
  std::unique_ptr<TIndexFile> other;
};

constexpr int kAllRetriesMs = kTableLockRetries * kTableLockWaitMs;  // 32767 tries, 3 ms apart

TEST_F(IndexFileLockTest, AReadSlotKeepsTheExclusiveRangeOut) {
  const std::int32_t slot = mine->LockSlot();
  ASSERT_GE(slot, 1);
  ASSERT_LE(slot, kMaxLockSlot);
  EXPECT_EQ(SleptDuring([&] { EXPECT_FALSE(other->LockExclusive()); }), kAllRetriesMs);
  // Slots are shared by convention: the other handle takes one of its own.
  const std::int32_t second = other->LockSlot();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, slot);
  EXPECT_TRUE(other->UnlockSlot(second));
  EXPECT_TRUE(mine->UnlockSlot(slot));
  EXPECT_FALSE(mine->UnlockSlot(slot)) << "not held any more";
  EXPECT_EQ(SleptDuring([&] { EXPECT_TRUE(other->LockExclusive()); }), 0);
  EXPECT_TRUE(other->UnlockExclusive());
}

TEST_F(IndexFileLockTest, TheExclusiveRangeKeepsEverySlotOut) {
  ASSERT_TRUE(mine->LockExclusive());
  EXPECT_EQ(SleptDuring([&] { EXPECT_EQ(other->LockSlot(), 0); }), kAllRetriesMs)
      << "a new random slot for each of 32767 tries, each refused";
  // Every slot byte, the first and the last among them, lies in the range.
  for (std::int32_t slot : {1, 2, kMaxLockSlot / 2, kMaxLockSlot - 1, kMaxLockSlot}) {
    EXPECT_FALSE(other->LockOrUnlockRegion(true, kSlotLockBase - slot, 1)) << "slot " << slot;
  }
  EXPECT_FALSE(other->LockExclusive());
  EXPECT_TRUE(mine->UnlockExclusive());
  const std::int32_t slot = other->LockSlot();
  EXPECT_NE(slot, 0);
  EXPECT_TRUE(other->UnlockSlot(slot));
}

TEST_F(IndexFileLockTest, SlotsOutsideOneTo65535AreNeverReleased) {
  for (std::int32_t slot : {0, -1, kMaxLockSlot + 1}) EXPECT_FALSE(mine->UnlockSlot(slot)) << slot;
}

}  // namespace
}  // namespace kiri::test
