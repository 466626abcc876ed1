/*
 * Checks a set of record numbers kept as bits, where records count from 1 and SetRecordCount
 * decides which of them the set covers. Counting, the searches in both directions and the set
 * operations are first tried on small sets with results worked out by hand. Random runs then
 * compare them with a plain vector of flags that receives the same changes. Much of the care goes
 * to the edges: starts outside the covered records, the partly used last word, and bits left over
 * when the count shrinks and grows again.
 */
#include "db/support/Bitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kiri {
namespace {

TEST(RecordsBitmap, RecordCountRoundsToWords) {
  struct Case {
    std::int32_t count, rounded, words, capacity;
  };
  // Counts round up to whole 32-bit words, and the capacity is in bytes, here in steps of 256:
  // 3000 records take 3008 bits, 94 words or 376 bytes, hence 512. No records need no memory.
  const Case cases[] = {{33, 64, 2, 256}, {64, 64, 2, 256}, {0, 0, 0, 0}, {1, 32, 1, 256}, {3000, 3008, 94, 512}};
  for (const auto& c : cases) {
    TRecordsBitmap b;
    b.SetRecordCount(c.count);
    EXPECT_EQ(b.RecordCount, c.count);
    EXPECT_EQ(b.RoundedCount, c.rounded) << c.count;
    EXPECT_EQ(b.WordCount, c.words) << c.count;
    EXPECT_EQ(b.Capacity, c.capacity) << c.count;
  }
  TRecordsBitmap b;
  b.SetRecordCount(3000);
  b.SetRecordCount(10);  // the bits never shrink
  EXPECT_EQ(b.Capacity, 512);
  EXPECT_EQ(b.WordCount, 1);
  // Unlike a smaller record count, an explicit capacity of 0 does give up the bits.
  b.SetCapacity(0);
  EXPECT_EQ(b.Capacity, 0);
  EXPECT_FALSE(b.Bits);
}

// Records 3, 5 and 40 of 40.
class SmallSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count has to come first, since records outside it are ignored. Record 40 lies in the
    // second word and the others in the first, so searches have to cross a word boundary.
    b.SetRecordCount(40);
    for (int r : {3, 5, 40}) b.IncludeRecord(r);
  }
  TRecordsBitmap b;
};

TEST_F(SmallSet, CountsAndMembership) {
  EXPECT_EQ(b.CountRecords(), 3);
  // The record asked about is not counted itself: before 40 there are 3 and 5.
  EXPECT_EQ(b.CountRecordsBefore(40), 2);
  EXPECT_EQ(b.CountRecordsBefore(5), 1);
  EXPECT_EQ(b.CountRecordsBefore(1), 0);
  EXPECT_EQ(b.CountRecordsBefore(-3), 0);
  EXPECT_EQ(b.CountRecordsBefore(1000), 3);
  EXPECT_TRUE(b.IsRecordSet(40));
  EXPECT_FALSE(b.IsRecordSet(4));
  // 41 is the telling case: its bit lies inside the second word, which reaches to 64, but the
  // limit is the record count, not the word.
  for (int outside : {0, -1, 41, 1000}) {
    EXPECT_FALSE(b.IsRecordSet(outside));
    b.IncludeRecord(outside);  // ignored, never written past the bits
    b.ExcludeRecord(outside);
  }
  EXPECT_EQ(b.CountRecords(), 3);
  b.ExcludeRecord(5);
  EXPECT_EQ(b.CountRecords(), 2);
}

TEST_F(SmallSet, FindNextRunsOffTheEnd) {
  // The position starts at 10 and the passed count at -1 to show that the first is added to and
  // the second overwritten.
  std::int32_t rec = 0, pos = 10, passed = -1;
  // The search starts behind rec and leaves rec on the last record it met: from 0 it meets 3 and
  // 5.
  EXPECT_TRUE(b.FindNextRecords(rec, 2, pos, passed));
  EXPECT_EQ(rec, 5);
  EXPECT_EQ(pos, 12);
  EXPECT_EQ(passed, 2);

  // Only 40 is left, so the result is false, yet rec, pos and passed still report the one record
  // met.
  EXPECT_FALSE(b.FindNextRecords(rec, 2, pos, passed));
  EXPECT_EQ(rec, 40);
  EXPECT_EQ(pos, 13);
  EXPECT_EQ(passed, 1);

  // From the last record or beyond nothing is met and nothing moves.
  for (std::int32_t start : {40, 41, 500}) {
    rec = start;
    pos = 7;
    EXPECT_FALSE(b.FindNextRecords(rec, 1, pos, passed));
    EXPECT_EQ(rec, start);
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(passed, 0);
  }
  rec = -5;  // below the first record: the search starts at record 1
  pos = 0;
  EXPECT_TRUE(b.FindNextRecords(rec, 1, pos));
  EXPECT_EQ(rec, 3);
}

TEST_F(SmallSet, FindPriorRunsOffTheStart) {
  std::int32_t rec = 40, pos = 3;
  // The start itself is not counted: from 40 the search meets 5 and 3, and the position drops from
  // 3 to 1.
  EXPECT_TRUE(b.FindPriorRecords(rec, 2, pos));
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(pos, 1);
  EXPECT_FALSE(b.FindPriorRecords(rec, 1, pos));  // nothing below record 3
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(pos, 1);
  for (std::int32_t start : {1, 0, -4}) {
    rec = start;
    EXPECT_FALSE(b.FindPriorRecords(rec, 1, pos));
    EXPECT_EQ(rec, start);
  }
  rec = 1000;  // beyond the end: the search starts at the last record
  EXPECT_TRUE(b.FindPriorRecords(rec, 1, pos));
  EXPECT_EQ(rec, 40);
}

TEST(RecordsBitmap, IncludeAllCountsOnlyCoveredRecords) {
  TRecordsBitmap b;
  // The second word has a single covered bit, record 33, so any of its other 31 bits that leaked
  // into a count or a search would show.
  b.SetRecordCount(33);
  b.IncludeAllRecords();
  EXPECT_EQ(b.CountRecords(), 33);
  std::int32_t rec = 0, pos = 0, passed = 0;
  EXPECT_TRUE(b.FindNextRecords(rec, 33, pos, passed));
  EXPECT_EQ(rec, 33);
  rec = 0;
  EXPECT_FALSE(b.FindNextRecords(rec, 34, pos, passed));
  EXPECT_EQ(passed, 33);
  EXPECT_EQ(rec, 33);
  // One past the count: the search begins at record 33 and counts it.
  rec = 34;
  EXPECT_TRUE(b.FindPriorRecords(rec, 1, pos));
  EXPECT_EQ(rec, 33);

  // Records that become covered later start clear, whatever lay in their bits.
  b.SetRecordCount(40);
  EXPECT_EQ(b.CountRecords(), 33);
  EXPECT_FALSE(b.IsRecordSet(34));
  // Shrinking to 10 and growing back must not revive records 11 to 33, so 10 remain.
  b.SetRecordCount(10);
  b.SetRecordCount(33);
  EXPECT_EQ(b.CountRecords(), 10);
}

TEST(RecordsBitmap, WholeWordsAreSteppedOver) {
  TRecordsBitmap b;
  // Six full words and 8 bits of a seventh.
  b.SetRecordCount(200);
  b.IncludeAllRecords();
  std::int32_t rec = 0, pos = 0, passed = 0;
  // 70 records are two whole words of 32 and 6 bits of the third, so the search has to stop inside
  // a word after skipping whole ones.
  EXPECT_TRUE(b.FindNextRecords(rec, 70, pos, passed));
  EXPECT_EQ(rec, 70);
  EXPECT_EQ(pos, 70);
  rec = 201;
  // From beyond the end the 70 records run from 200 down to 131, and the position returns from 70
  // to 0.
  EXPECT_TRUE(b.FindPriorRecords(rec, 70, pos));
  EXPECT_EQ(rec, 131);
  EXPECT_EQ(pos, 0);
  rec = 0;
  pos = 0;
  EXPECT_FALSE(b.FindNextRecords(rec, 500, pos, passed));
  EXPECT_EQ(passed, 200);
  EXPECT_EQ(pos, 200);
  EXPECT_EQ(rec, 200);
}

// Searches and counts agree with a plain walk over random sets, dense and sparse,
// with runs of whole words.
TEST(RecordsBitmap, SearchesMatchAPlainWalk) {
  // A fixed seed, so a failing round comes back the same on the next run.
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    std::int32_t n = static_cast<std::int32_t>(rng() % 300);
    TRecordsBitmap b;
    b.SetRecordCount(n);
    // Indexed by record number; element 0 stays unused.
    std::vector<bool> set(static_cast<std::size_t>(n) + 1, false);
    int density = round % 4;  // 0 empty-ish, 1 sparse, 2 dense, 3 runs
    for (std::int32_t r = 1; r <= n; ++r) {
      // The last kind alternates 40 records set and 40 clear, long enough to hold whole words such
      // as records 1 to 32.
      bool on = density == 0 ? rng() % 50 == 0
              : density == 1 ? rng() % 5 == 0
              : density == 2 ? rng() % 5 != 0
                             : ((r - 1) / 40) % 2 == 0;
      if (on) {
        b.IncludeRecord(r);
        set[static_cast<std::size_t>(r)] = true;
      }
    }
    int total = 0;
    for (std::int32_t r = 1; r <= n; ++r) total += set[static_cast<std::size_t>(r)];
    ASSERT_EQ(b.CountRecords(), total);
    for (int probe = 0; probe < 30; ++probe) {
      // From 0 to n + 2, so some starts lie in front of the first record and some beyond the last.
      std::int32_t start = static_cast<std::int32_t>(rng() % (n + 3));
      std::int32_t count = 1 + static_cast<std::int32_t>(rng() % 80);
      // Plain walks.
      std::int32_t expRec = start, met = 0;
      for (std::int32_t r = start + 1; r <= n && met < count; ++r)
        if (set[static_cast<std::size_t>(r)]) expRec = r, ++met;
      std::int32_t rec = start, pos = 0, passed = 0;
      bool found = b.FindNextRecords(rec, count, pos, passed);
      ASSERT_EQ(found, met == count);
      ASSERT_EQ(rec, expRec);
      ASSERT_EQ(passed, met);
      ASSERT_EQ(pos, met);

      std::int32_t expPrior = start, metPrior = 0;
      // A start beyond the end is pulled back to the last record, which then counts as one to be
      // met.
      for (std::int32_t r = std::min(start - 1, n); r >= 1 && metPrior < count; --r)
        if (set[static_cast<std::size_t>(r)]) expPrior = r, ++metPrior;
      rec = start;
      pos = 0;
      found = b.FindPriorRecords(rec, count, pos);
      ASSERT_EQ(found, start >= 2 && metPrior == count);
      ASSERT_EQ(rec, expPrior);
      ASSERT_EQ(pos, -metPrior);

      int before = 0;
      for (std::int32_t r = 1; r < start && r <= n; ++r) before += set[static_cast<std::size_t>(r)];
      ASSERT_EQ(b.CountRecordsBefore(start), before);
    }
  }
}

// The results follow from the sets: the AND of both is {2, 33}, the OR is {1, 2, 33, 69, 70}, and
// inverting that leaves 70 - 5 = 65. The 26 spare bits of the third word must not be counted after
// the inversion.
TEST(RecordsBitmap, SetOperationsAndCopies) {
  TRecordsBitmap a, b;
  a.SetRecordCount(70);
  b.SetRecordCount(70);
  for (int r : {1, 2, 33, 70}) a.IncludeRecord(r);
  for (int r : {2, 33, 69}) b.IncludeRecord(r);

  TRecordsBitmap c;
  c.CopyFrom(a);
  EXPECT_EQ(c.Capacity, a.Capacity);
  EXPECT_EQ(c.RecordCount, 70);
  EXPECT_EQ(c.WordCount, 3);
  c.AndBitmap(b);
  EXPECT_EQ(c.CountRecords(), 2);
  EXPECT_TRUE(c.IsRecordSet(33));

  c.CopyFrom(a);
  c.OrBitmap(b);
  EXPECT_EQ(c.CountRecords(), 5);
  c.InvertBitmap();
  EXPECT_EQ(c.CountRecords(), 65);
  EXPECT_FALSE(c.IsRecordSet(69));

  // A shorter other bitmap: its missing words count as clear.
  TRecordsBitmap shortOne;
  // A single word with all 32 records set. The AND keeps 1 and 2 and drops 33 and 70, which have
  // no counterpart; the OR adds 33 and 70 to the 32, making 34.
  shortOne.SetRecordCount(32);
  shortOne.IncludeAllRecords();
  c.CopyFrom(a);
  c.AndBitmap(shortOne);
  EXPECT_EQ(c.CountRecords(), 2);
  c.CopyFrom(a);
  c.OrBitmap(shortOne);
  EXPECT_EQ(c.CountRecords(), 34);

  c.ClearAllRecords();
  EXPECT_EQ(c.CountRecords(), 0);

  TRecordsBitmap big;
  big.SetRecordCount(5000);
  // The copy lowers the capacity as well; copying from a bitmap that never had a count brings it
  // down to 0.
  big.CopyFrom(a);  // takes the other's capacity too
  EXPECT_EQ(big.Capacity, a.Capacity);
  EXPECT_EQ(big.CountRecords(), 4);
  TRecordsBitmap empty;
  big.CopyFrom(empty);
  EXPECT_EQ(big.Capacity, 0);
  EXPECT_EQ(big.CountRecords(), 0);
}

// A bitmap with a few records set keeps the span of words they lie in; every
// operation agrees with a plain model of the records' bits through growing and
// shrinking counts, set operations between sparse and whole bitmaps, copies and
// clears, the AND into a third bitmap, and a clear leaves the whole allocation 0
// (the pool hands bitmaps on that way).
TEST(RecordsBitmap, SparseSpansMatchAModel) {
  std::mt19937 rng(2718);
  // The bitmap under test beside its model. Each change has to be made to both, or the next check
  // fails for the wrong reason.
  struct TModel {
    TRecordsBitmap Bitmap;
    std::vector<bool> Set;  // index r - 1
    void Count(std::int32_t n) {
      Bitmap.SetRecordCount(n);
      Set.resize(static_cast<std::size_t>(n), false);  // covered records start clear
    }
  };
  // Compares every covered record, then a few random searches and counts. The probes draw from the
  // same generator as the operations, so changing their number changes the whole sequence of
  // steps. A failed ASSERT leaves only this lambda; the test itself goes on.
  auto check = [&](const TModel& m, int step) {
    const TRecordsBitmap& b = m.Bitmap;
    const auto n = static_cast<std::int32_t>(m.Set.size());
    ASSERT_EQ(b.RecordCount, n) << step;
    int total = 0;
    for (std::int32_t r = 1; r <= n; ++r) {
      ASSERT_EQ(b.IsRecordSet(r), m.Set[static_cast<std::size_t>(r - 1)]) << step << " record " << r;
      total += m.Set[static_cast<std::size_t>(r - 1)];
    }
    ASSERT_EQ(b.CountRecords(), total) << step;
    for (int probe = 0; probe < 8; ++probe) {
      // From -5 to n + 34, to reach both sides of the covered records even when there are none.
      const auto start = static_cast<std::int32_t>(rng() % static_cast<unsigned>(n + 40)) - 5;
      const auto count = 1 + static_cast<std::int32_t>(rng() % 40);
      int before = 0;
      for (std::int32_t r = 1; r < start && r <= n; ++r) before += m.Set[static_cast<std::size_t>(r - 1)];
      ASSERT_EQ(b.CountRecordsBefore(start), before) << step << " before " << start;
      std::int32_t expRec = start, met = 0;
      for (std::int32_t r = std::max(start + 1, 1); r <= n && met < count; ++r)
        if (m.Set[static_cast<std::size_t>(r - 1)]) expRec = r, ++met;
      // The position starts at 100 so that a search that sets it instead of moving it is noticed.
      std::int32_t rec = start, pos = 100, passed = 0;
      ASSERT_EQ(b.FindNextRecords(rec, count, pos, passed), met == count) << step << " next " << start;
      ASSERT_EQ(rec, expRec) << step;
      ASSERT_EQ(pos, 100 + met) << step;
      ASSERT_EQ(passed, met) << step;
      expRec = start;
      met = 0;
      for (std::int32_t r = std::min(start - 1, n); r >= 1 && met < count; --r)
        if (m.Set[static_cast<std::size_t>(r - 1)]) expRec = r, ++met;
      rec = start;
      pos = 100;
      ASSERT_EQ(b.FindPriorRecords(rec, count, pos), start >= 2 && met == count) << step << " prior " << start;
      ASSERT_EQ(rec, expRec) << step;
      // Below record 2 there is nothing to search, and the position must not move.
      ASSERT_EQ(pos, start >= 2 ? 100 - met : 100) << step;
    }
  };
  auto sprinkle = [&](TModel& m, int records) {
    const auto n = static_cast<std::int32_t>(m.Set.size());
    // Without records the remainder by n below would divide by zero.
    if (n == 0) return;
    // A cluster somewhere in the table, as an index range gives.
    const auto from = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
    for (int i = 0; i < records; ++i) {
      // Capped at n, so records near the end of the table pile up on the last one. The cluster
      // spans 70 records at most and so touches only a few neighbouring words.
      const std::int32_t r = std::min(n, from + static_cast<std::int32_t>(rng() % 70));
      m.Bitmap.IncludeRecord(r);
      m.Set[static_cast<std::size_t>(r - 1)] = true;
    }
  };
  TModel a, b, c;
  a.Count(2000);
  b.Count(2000);
  for (int step = 0; step < 400; ++step) {
    // The two are always distinct, so a set operation never has the same bitmap on both sides.
    TModel& m = rng() % 2 ? a : b;
    TModel& other = &m == &a ? b : a;
    switch (rng() % 12) {
      case 0: {  // grow or shrink, both to the other's count at times
        const auto n = rng() % 3 == 0 ? static_cast<std::int32_t>(other.Set.size())
                                      : static_cast<std::int32_t>(rng() % 3000);
        m.Count(n);
        break;
      }
      case 1:
      case 2:
        sprinkle(m, 1 + static_cast<int>(rng() % 6));
        break;
      case 3: {
        const auto n = static_cast<std::int32_t>(m.Set.size());
        for (int i = 0; i < 5 && n > 0; ++i) {
          const auto r = 1 + static_cast<std::int32_t>(rng() % static_cast<unsigned>(n));
          m.Bitmap.ExcludeRecord(r);
          m.Set[static_cast<std::size_t>(r - 1)] = false;
        }
        break;
      }
      case 4:
        m.Bitmap.IncludeAllRecords();
        m.Set.assign(m.Set.size(), true);
        break;
      case 5:
        m.Bitmap.ClearAllRecords();
        m.Set.assign(m.Set.size(), false);
        // Runs over the whole capacity, not just the words of the current count, so bits left
        // behind by an earlier, larger count would be found.
        for (std::int32_t i = 0; i < m.Bitmap.Capacity; ++i) ASSERT_EQ(m.Bitmap.Bits[i], 0) << step << " byte " << i;
        break;
      case 6:
        m.Bitmap.InvertBitmap();
        m.Set.flip();
        break;
      case 7:  // set operations between bitmaps of one count, as a cursor's are
        // Bringing the other to the same count changes it too, possibly cutting off records; that
        // is why both are checked after every step.
        other.Count(static_cast<std::int32_t>(m.Set.size()));
        m.Bitmap.AndBitmap(other.Bitmap);
        for (std::size_t i = 0; i < m.Set.size(); ++i) m.Set[i] = m.Set[i] && other.Set[i];
        break;
      case 8:
        other.Count(static_cast<std::int32_t>(m.Set.size()));
        m.Bitmap.OrBitmap(other.Bitmap);
        for (std::size_t i = 0; i < m.Set.size(); ++i) m.Set[i] = m.Set[i] || other.Set[i];
        break;
      case 9:
        // The copy takes over the record count as well, so the model is replaced as a whole.
        m.Bitmap.CopyFrom(other.Bitmap);
        m.Set = other.Set;
        break;
      case 10: {  // a third bitmap, of any earlier count and capacity, made the AND of the two
        other.Count(static_cast<std::int32_t>(m.Set.size()));
        // After the first time, c comes here with a random count and all its records set, left so
        // by the end of this case. The AND therefore has to replace both the count and the old
        // bits.
        c.Bitmap.SetToAnd(m.Bitmap, other.Bitmap);
        c.Set = m.Set;
        for (std::size_t i = 0; i < c.Set.size(); ++i) c.Set[i] = c.Set[i] && other.Set[i];
        check(c, step);
        c.Bitmap.ClearAllRecords();
        for (std::int32_t i = 0; i < c.Bitmap.Capacity; ++i) ASSERT_EQ(c.Bitmap.Bits[i], 0) << step << " byte " << i;
        // Prepares the next use: a different count with everything set, so leftovers would show as
        // extra records.
        c.Count(static_cast<std::int32_t>(rng() % 3000));
        c.Bitmap.IncludeAllRecords();
        c.Set.assign(c.Set.size(), true);
        break;
      }
      default: {  // a cleared bitmap that a few records are then set in, as a key scan fills one
        m.Bitmap.ClearAllRecords();
        m.Set.assign(m.Set.size(), false);
        sprinkle(m, 3);
        break;
      }
    }
    check(a, step);
    check(b, step);
  }
}

}  // namespace
}  // namespace kiri
