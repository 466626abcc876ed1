/*
 * Checks the pool that recycles record bitmaps. Acquire hands out the bitmap returned last, or a
 * new one when none is idle, and Release takes the caller's pointer, empties it and keeps the
 * bitmap up to a limit. Bitmaps come back with their bits cleared but their record count
 * unchanged, so a user has to set the count again.
 */
#include "db/support/Pools.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kiri {
namespace {

TEST(RecordsBitmapStack, RecyclesTheLastReturnedBitmapCleared) {
  TRecordsBitmapStack pool;
  auto first = pool.Acquire();  // an empty pool makes a new one
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->RecordCount, 0);
  EXPECT_EQ(pool.IdleCount(), 0u);

  // Every bit is set so that the count of 0 further down proves the clearing.
  first->SetRecordCount(100);
  first->IncludeAllRecords();
  TRecordsBitmap* a = first.get();
  auto second = pool.Acquire();
  TRecordsBitmap* b = second.get();
  pool.Release(first);
  pool.Release(second);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(pool.IdleCount(), 2u);

  auto again = pool.Acquire();
  EXPECT_EQ(again.get(), b);  // the most recently returned
  auto other = pool.Acquire();
  EXPECT_EQ(other.get(), a);
  EXPECT_EQ(other->RecordCount, 100);  // counts stay, bits are cleared
  EXPECT_EQ(other->CountRecords(), 0);
  EXPECT_EQ(pool.IdleCount(), 0u);
  pool.Release(again);
  pool.Release(other);
}

// All 65 are held at once, because taking and returning them one by one would recycle a single
// bitmap.
TEST(RecordsBitmapStack, KeepsAtMostSixtyFour) {
  TRecordsBitmapStack pool;
  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  for (int i = 0; i < 65; ++i) taken.push_back(pool.Acquire());
  for (auto& b : taken) pool.Release(b);
  EXPECT_EQ(pool.IdleCount(), 64u);  // the 65th was freed
  for (auto& b : taken) EXPECT_EQ(b, nullptr);

  std::unique_ptr<TRecordsBitmap> none;
  pool.Release(none);  // nothing for null
  EXPECT_EQ(pool.IdleCount(), 64u);
}

TEST(RecordsBitmapStack, SafeAcrossThreads) {
  TRecordsBitmapStack pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 200; ++i) {
        auto b = pool.Acquire();
        // The count runs from 1 to 97, so record 1 below exists in every round.
        b->SetRecordCount(1 + (i + t) % 97);
        b->IncludeRecord(1);
        auto c = pool.Acquire();
        pool.Release(b);
        pool.Release(c);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(pool.IdleCount(), TRecordsBitmapStack::kLimit);
  auto b = pool.Acquire();
  // Every bitmap used above had record 1 set, so a missed clearing would show here.
  EXPECT_EQ(b->CountRecords(), 0);
  pool.Release(b);
}

TEST(RecordsBitmapStack, ProcessPoolWorksWhileStopped) {
  // Without a started library bitmaps are made and freed directly.
  if (RecordsBitmapStack()) GTEST_SKIP() << "library running";
  auto b = AcquireRecordsBitmap();
  ASSERT_NE(b, nullptr);
  ReleaseRecordsBitmap(b);
  EXPECT_EQ(b, nullptr);
}

}  // namespace
}  // namespace kiri
