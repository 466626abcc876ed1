// The one buffer cache of the table files: recency order, pins, orphans that
// outlive a drop, growth when nothing can be reused, trimming, the read window.

#include "db/engine/BufferCache.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kiri {
namespace {

struct TTestBuffer : TCacheEntry {
  std::string Text;
};

class BufferCacheTest : public ::testing::Test {
 protected:
  TBufferCache<TTestBuffer> cache{[this] {
                                    ++made;
                                    return std::make_unique<TTestBuffer>();
                                  },
                                  2, 3};
  int made = 0;

  TTestBuffer* Add(std::int32_t number, bool dirty = false) {
    TTestBuffer* b = cache.Insert(number);
    b->Text = "n" + std::to_string(number);
    if (dirty) b->MarkDirty();
    return b;
  }
  std::vector<std::int32_t> Recency() const {
    std::vector<std::int32_t> numbers;
    cache.ForEachByRecency([&](const TTestBuffer& b) { numbers.push_back(b.GetNumber()); });
    return numbers;
  }
};

TEST_F(BufferCacheTest, FullCacheReusesTheLeastRecentlyUsedCleanUnpinnedBuffer) {
  cache.SetCapacity(3);
  Add(1);
  Add(2, true);
  Add(3);
  cache.Release(cache.Lookup(1));  // 1 becomes the most recent
  EXPECT_EQ(Recency(), (std::vector<std::int32_t>{1, 3, 2}));
  TTestBuffer* pinned = cache.Lookup(3);
  // 2 is dirty and 3 pinned: 1 is the one reused, though used most recently.
  Add(4);
  EXPECT_EQ(cache.Find(1), nullptr);
  EXPECT_NE(cache.Find(2), nullptr);
  EXPECT_EQ(pinned, cache.Find(3));
  EXPECT_EQ(made, 3) << "the fourth number took over a buffer";
  EXPECT_EQ(cache.Size(), 3u);
  cache.Release(pinned);
}

TEST_F(BufferCacheTest, NothingReusableFlushesOnceThenGrows) {
  cache.SetCapacity(2);
  TTestBuffer* a = Add(1, true);
  Add(2, true);
  int flushes = 0;
  // The flush writes 1: it becomes reusable.
  cache.Insert(3, [&] {
    ++flushes;
    a->MarkClean();
    return true;
  });
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(cache.Find(1), nullptr);
  EXPECT_EQ(cache.Capacity(), 2u);
  // Inside a transaction nothing may be written: the cache grows by its step.
  cache.Find(3)->MarkDirty();
  cache.Insert(4, [&] {
    ++flushes;
    return false;
  });
  EXPECT_EQ(flushes, 2);
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_EQ(cache.Capacity(), 5u);
}

TEST_F(BufferCacheTest, BufferDroppedWhilePinnedStaysValidUntilItsLastRelease) {
  cache.SetCapacity(8);
  Add(150);
  TTestBuffer* held = cache.Lookup(150);
  cache.Pin(held);  // two holders
  cache.DropAll();
  EXPECT_EQ(cache.Find(150), nullptr);
  EXPECT_TRUE(held->IsOrphan());
  EXPECT_EQ(cache.OrphanCount(), 1u);
  // The number can be cached again while the orphan lives on.
  TTestBuffer* fresh = Add(150);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(held->Text, "n150");  // read under AddressSanitizer
  cache.Release(held);
  EXPECT_EQ(cache.OrphanCount(), 1u);
  EXPECT_EQ(held->Text, "n150");
  cache.Release(held);
  EXPECT_EQ(cache.OrphanCount(), 0u);
  EXPECT_EQ(cache.SpareCount(), 1u);
  // A release beyond the pins changes nothing.
  cache.Release(fresh);
  EXPECT_EQ(fresh->PinCount(), 0u);
}

TEST_F(BufferCacheTest, EraseAndTrim) {
  cache.SetCapacity(10);
  for (int n = 1; n <= 6; ++n) Add(n, n == 1);
  TTestBuffer* pinned = cache.Lookup(2);
  // Trimming to 2 keeps the dirty 1 and the pinned 2 unless the flush cleans them.
  cache.Trim(2, [] { return false; });
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.Capacity(), 2u);
  EXPECT_NE(cache.Find(1), nullptr);
  cache.Erase(pinned);
  EXPECT_TRUE(pinned->IsOrphan());
  cache.Release(pinned);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_EQ(cache.SpareCount(), 2u) << "at most two spares are kept";
}

TEST_F(BufferCacheTest, DirtyBuffersComeInNumberOrderWithoutPinnedOrWindowedOnes) {
  cache.SetCapacity(10);
  for (int n : {7, 3, 9, 4, 5}) Add(n, true);
  TTestBuffer* pinned = cache.Lookup(9);
  cache.SetReadWindow(4, 2);  // 4 and 5 are being loaded
  std::vector<TTestBuffer*> dirty;
  cache.CollectDirty(dirty);
  std::vector<std::int32_t> numbers;
  for (TTestBuffer* b : dirty) numbers.push_back(b->GetNumber());
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 7}));
  cache.SetReadWindow(0, 0);
  cache.Release(pinned);
  cache.CollectDirty(dirty);
  EXPECT_EQ(dirty.size(), 5u);
}

TEST_F(BufferCacheTest, SwappedCachesKeepTheirBuffers) {
  TBufferCache<TTestBuffer> other([] { return std::make_unique<TTestBuffer>(); }, 2, 1);
  cache.SetCapacity(4);
  other.SetCapacity(4);
  Add(1);
  other.Insert(2)->Text = "other";
  cache.Swap(other);
  EXPECT_EQ(cache.Find(2)->Text, "other");
  EXPECT_EQ(other.Find(1)->Text, "n1");
  EXPECT_EQ(cache.Find(1), nullptr);
}

// The dirty buffers a write-out finds are exactly the cached dirty ones,
// whatever moved them: cleaning, erasing, dropping while pinned (an orphan
// stays dirty but is no longer the cache's), reuse, swapping and moving.
TEST_F(BufferCacheTest, TheDirtyBuffersFoundAreTheCachedDirtyOnesAfterEveryMove) {
  cache.SetCapacity(8);
  auto dirtyNumbers = [](const TBufferCache<TTestBuffer>& c) {
    std::vector<TTestBuffer*> dirty;
    c.CollectDirty(dirty);
    std::vector<std::int32_t> numbers;
    for (TTestBuffer* b : dirty) numbers.push_back(b->GetNumber());
    EXPECT_EQ(c.HasDirty(), !numbers.empty());
    return numbers;
  };
  using TNumbers = std::vector<std::int32_t>;
  for (int n = 1; n <= 6; ++n) Add(n, n % 2 == 0);
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{2, 4, 6}));
  cache.Find(4)->MarkDirty();  // twice dirty is once on the list
  cache.Find(2)->MarkClean();
  cache.Find(2)->MarkClean();
  cache.Find(1)->MarkDirty();
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{1, 4, 6}));
  EXPECT_EQ(cache.DirtyCount(), 3u);

  cache.Erase(cache.Find(6));
  TTestBuffer* orphan = cache.Lookup(4);
  cache.Erase(orphan);
  EXPECT_TRUE(orphan->IsDirty());
  orphan->MarkClean();
  orphan->MarkDirty();  // an orphan's changes reach no file
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{1}));
  cache.Release(orphan);

  // A reused buffer starts clean, and so does a spare that was dirty.
  Add(7, true);
  Add(8);
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{1, 7}));

  TBufferCache<TTestBuffer> other([] { return std::make_unique<TTestBuffer>(); }, 2, 1);
  other.SetCapacity(4);
  other.Insert(20)->MarkDirty();
  cache.Swap(other);
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{20}));
  EXPECT_EQ(dirtyNumbers(other), (TNumbers{1, 7}));
  other.Find(7)->MarkClean();
  cache.Find(20)->MarkClean();
  other.Find(3)->MarkDirty();
  EXPECT_EQ(dirtyNumbers(cache), (TNumbers{}));
  EXPECT_EQ(dirtyNumbers(other), (TNumbers{1, 3}));

  TBufferCache<TTestBuffer> moved(std::move(other));
  moved.Find(5)->MarkDirty();
  EXPECT_EQ(dirtyNumbers(moved), (TNumbers{1, 3, 5}));
  moved.DropAll();
  EXPECT_EQ(dirtyNumbers(moved), (TNumbers{}));
}

// The reuse list that lets a full cache of dirty or pinned buffers find one to
// reuse without a scan: after every kind of move it holds exactly the cached
// clean unpinned buffers, and a full cache reuses the one that became reusable
// (was inserted, released, written) or was touched longest ago, or grows when
// there is none.
TEST_F(BufferCacheTest, ReuseListFollowsEveryMoveAndReusesTheLongestReusable) {
  std::mt19937 random(20261227);
  cache.SetCapacity(6);
  std::vector<TTestBuffer*> pinned;
  std::int32_t next = 1;
  // When each buffer last became reusable or was touched while reusable.
  std::map<std::int32_t, int> since;
  int clock = 0;
  auto reusable = [](const TTestBuffer& b) { return b.IsCached() && !b.IsDirty() && b.PinCount() == 0; };
  auto stamp = [&](const TTestBuffer& b) {
    if (reusable(b)) since[b.GetNumber()] = ++clock;
  };
  auto expectedReusable = [&] {
    std::size_t n = 0;
    cache.ForEachByRecency([&](const TTestBuffer& b) { n += reusable(b); });
    return n;
  };
  auto oldestReusable = [&] {
    std::int32_t found = 0;
    int oldest = 0;
    cache.ForEachByRecency([&](const TTestBuffer& b) {
      if (!reusable(b)) return;
      const int at = since.at(b.GetNumber());
      if (found == 0 || at < oldest) found = b.GetNumber(), oldest = at;
    });
    return found;
  };
  auto anyCached = [&]() -> TTestBuffer* {
    std::vector<TTestBuffer*> all;
    cache.ForEach([&](TTestBuffer& b) {
      if (b.IsCached()) all.push_back(&b);
    });
    return all.empty() ? nullptr : all[random() % all.size()];
  };
  for (int step = 0; step < 4000; ++step) {
    switch (random() % 9) {
      case 0:
      case 1: {
        const bool full = cache.Size() >= cache.Capacity();
        const std::int32_t victim = full ? oldestReusable() : 0;
        const std::size_t capacity = cache.Capacity();
        TTestBuffer* b = cache.Insert(next++);
        stamp(*b);
        if (full && victim != 0) {
          EXPECT_EQ(cache.Find(victim), nullptr) << "step " << step;
          EXPECT_EQ(cache.Capacity(), capacity);
        } else if (full) {
          EXPECT_EQ(cache.Capacity(), capacity + 3) << "step " << step;
        }
        if (random() % 2) b->MarkDirty();
        break;
      }
      case 2:
        if (TTestBuffer* b = anyCached()) pinned.push_back(cache.Lookup(b->GetNumber()));
        break;
      case 3:
      case 4:
        if (!pinned.empty()) {
          const std::size_t i = random() % pinned.size();
          // An orphan released for the last time may be freed.
          const bool cached = pinned[i]->IsCached();
          cache.Release(pinned[i]);
          if (cached) stamp(*pinned[i]);
          pinned.erase(pinned.begin() + static_cast<std::ptrdiff_t>(i));
        }
        break;
      case 5:
        if (TTestBuffer* b = anyCached()) {
          if (random() % 2) {
            b->MarkDirty();
          } else {
            cache.Touch(b);
            stamp(*b);
          }
        }
        break;
      case 6:
        if (TTestBuffer* b = anyCached(); b && b->IsDirty()) {
          b->MarkClean();
          stamp(*b);
        }
        break;
      case 7:
        if (TTestBuffer* b = anyCached()) cache.Erase(b);
        break;
      case 8:
        if (random() % 20 == 0) {
          cache.DropAll();
        } else {
          cache.Trim(4, [&] {
            std::vector<TTestBuffer*> dirty;
            cache.CollectDirty(dirty);
            for (TTestBuffer* b : dirty) {
              b->MarkClean();
              stamp(*b);
            }
            return !dirty.empty();
          });
        }
        break;
    }
    ASSERT_EQ(cache.ReusableCount(), expectedReusable()) << "step " << step;
  }
  for (TTestBuffer* b : pinned) cache.Release(b);
  EXPECT_EQ(cache.ReusableCount(), cache.Size() - cache.DirtyCount());
}

// The index of buffers by number against a std::map: inserts, removals that
// shift the following entries back (runs that wrap round the table's end among
// them) and growth, with numbers from a small range so that runs are long.
TEST(BufferIndexTest, FindsWhatAMapFindsAfterEveryInsertAndRemoval) {
  std::mt19937 random(20261227);
  TBufferIndex<TTestBuffer> index;
  std::map<std::int32_t, TTestBuffer*> expected;
  auto numberOf = [&] {
    // Negative and large numbers too: every bit of the number goes into the hash.
    static const std::int32_t kinds[] = {0, 1, -1, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u)};
    return random() % 8 == 0 ? kinds[random() % 5] : static_cast<std::int32_t>(random() % 600);
  };
  for (int step = 0; step < 20000; ++step) {
    const std::int32_t number = numberOf();
    auto it = expected.find(number);
    if (it == expected.end()) {
      if (random() % 3 != 0) {
        auto buffer = std::make_unique<TTestBuffer>();
        expected[number] = buffer.get();
        index.Insert(number, std::move(buffer));
      }
    } else if (random() % 2 == 0) {
      std::unique_ptr<TTestBuffer> taken = index.Take(number);
      ASSERT_EQ(taken.get(), it->second) << "step " << step;
      expected.erase(it);
    }
    ASSERT_EQ(index.size(), expected.size());
    for (std::int32_t probe : {number, numberOf(), numberOf()}) {
      auto found = expected.find(probe);
      ASSERT_EQ(index.Find(probe), found == expected.end() ? nullptr : found->second) << "step " << step;
    }
  }
  std::size_t visited = 0;
  index.ForEach([&](TTestBuffer&) { ++visited; });
  EXPECT_EQ(visited, expected.size());
  EXPECT_EQ(index.Take(12345), nullptr) << "a number never inserted";
  EXPECT_EQ(index.size(), expected.size());
  index.Clear();
  EXPECT_EQ(index.Take(1), nullptr);
  EXPECT_EQ(index.Find(1), nullptr);
  index.Insert(1, std::make_unique<TTestBuffer>());
  EXPECT_NE(index.Find(1), nullptr);
}

}  // namespace
}  // namespace kiri
