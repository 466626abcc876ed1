// The tree-level steps of index maintenance over the in-memory page store: the
// key test that unique indexes and key removals rely on, freeing a whole tree
// onto its index's free list, and the progress steps of an index build.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "IndexTestStore.h"
#include "db/engine/IndexMaintenance.h"
#include "support/EngineCodes.h"

namespace kiri::test {
namespace {

struct TTreeCase {
  std::uint8_t Compression;
  bool Unique;
  bool Descending;
};

class CursorIndexTreeTest : public ::testing::TestWithParam<TTreeCase> {
 protected:
  CursorIndexTreeTest()
      : cursor(StringIndexDesc(kSize, GetParam().Unique, GetParam().Descending, GetParam().Compression)),
        store(PageValuesOf(cursor.Desc)),
        model(TKeyLess{&cursor.Desc}) {}

  // Long keys that share little and end in no zeros: few to a page, whatever
  // the compression, so that 1500 keys make a tree of three levels.
  static constexpr int kSize = 200;
  std::vector<std::uint8_t> Key(int value, std::int32_t identity) const {
    char unit[16];
    std::snprintf(unit, sizeof unit, "K%06d", value);
    std::string text;
    while (text.size() < kSize) text += unit;
    text.resize(kSize);
    return StringKey(cursor.Desc, text, identity);
  }
  // Keys of the even values 0, 2, ... below 2 * n, enough for leaves under branches.
  void Fill(int n) {
    for (int v = 0; v < n; ++v) {
      auto key = Key(2 * v, v + 1);
      InsertIndexKey(cursor, store, key.data(), v + 1);
      model.emplace(key, v + 1);
    }
  }
  int Depth() const {
    int depth = 0;
    for (std::int32_t page = store.Roots[1]; page != 0; ++depth) {
      const TPage& p = store.Page(page);
      page = p.IsBranch() ? p.GetRef(1) : 0;
    }
    return depth;
  }

  TTestIndexCursor cursor;
  TMemoryPageStore store;
  TKeyModel model;
};

TEST_P(CursorIndexTreeTest, KeyExistsFindsExactlyTheKeysTheIndexHolds) {
  EXPECT_FALSE(IndexKeyExists(cursor, store, Key(0, 1).data())) << "an index without a root holds no key";
  Fill(1500);
  ASSERT_GE(Depth(), 3) << "the walk must pass branches";
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const int value = static_cast<int>(rng() % 3002);
    const bool held = value % 2 == 0 && value < 3000;
    // The identity of value v is v / 2 + 1: a non-unique key with another
    // identity is another key.
    const std::int32_t identity = value / 2 + 1;
    EXPECT_EQ(IndexKeyExists(cursor, store, Key(value, identity).data()), held) << value;
    if (!cursor.Desc.Unique && held) {
      EXPECT_FALSE(IndexKeyExists(cursor, store, Key(value, identity + 5000).data())) << value;
    }
  }
  // Below and above every key; the first and the last.
  EXPECT_FALSE(IndexKeyExists(cursor, store, StringKey(cursor.Desc, "", 0, true).data()));
  EXPECT_FALSE(IndexKeyExists(cursor, store, StringKey(cursor.Desc, "ZZZZ", 1).data()));
  EXPECT_TRUE(IndexKeyExists(cursor, store, Key(0, 1).data()));
  EXPECT_TRUE(IndexKeyExists(cursor, store, Key(2998, 1500).data()));
  EXPECT_EQ(store.PinnedPages(), 0);

  // After deletions the removed keys are gone and the others stay.
  for (int v = 0; v < 1500; v += 3) {
    auto key = Key(2 * v, v + 1);
    DeleteIndexKey(cursor, store, key.data());
    model.erase(key);
  }
  for (int v = 0; v < 1500; ++v) EXPECT_EQ(IndexKeyExists(cursor, store, Key(2 * v, v + 1).data()), v % 3 != 0) << v;
  TTreeChecker(store, cursor).Check(model);
}

TEST_P(CursorIndexTreeTest, FreeingTheTreePutsEveryPageOnTheFreeListAndTheyAreReusedFirst) {
  Fill(1500);
  ASSERT_GE(Depth(), 3);
  const std::int32_t pagesUsed = store.NextNumber - 1;
  FreeIndexSubtree(cursor, store, store.Roots[1]);
  store.Roots[1] = 0;
  model.clear();
  // Every page of the index is on its free list, once, and none is held.
  TTreeChecker(store, cursor).Check(model);
  int freePages = 0;
  for (std::int32_t p = store.FreeHeads[1]; p != 0; p = store.Page(p).NextPage) ++freePages;
  EXPECT_EQ(freePages, pagesUsed);

  // A tree built again takes its pages from the list before the file grows.
  Fill(300);
  EXPECT_EQ(store.NextNumber - 1, pagesUsed);
  TTreeChecker(store, cursor).Check(model);
}

TEST_P(CursorIndexTreeTest, FreeingAPageOfAFreeListAgainIsDamage) {
  Fill(1500);
  const std::int32_t root = store.Roots[1];
  const std::int32_t child = store.Page(root).GetRef(2);
  FreeIndexSubtree(cursor, store, child);
  // The parent still names the freed subtree: a second walk reaches free pages.
  EXPECT_EQ(CodeOf([&] { FreeIndexSubtree(cursor, store, root); }), KIRI_INDEXCORRUPT);
  EXPECT_EQ(store.PinnedPages(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, CursorIndexTreeTest,
                         ::testing::Values(TTreeCase{icNone, true, false}, TTreeCase{icNone, false, false},
                                           TTreeCase{icFull, false, false}, TTreeCase{icDupByte, true, true}),
                         [](const auto& info) {
                           const TTreeCase& c = info.param;
                           return std::string(c.Unique ? "Unique" : "NonUnique") + (c.Descending ? "Desc" : "Asc") +
                                  "Compression" + std::to_string(c.Compression);
                         });

// --- Progress steps ----------------------------------------------------------------

struct TProgressCase {
  const char* Name;
  std::uint16_t Step;
  int Total;
  std::vector<int> Reported;
};

std::vector<int> ReportsOf(std::uint16_t step, int total) {
  TProgressSteps steps(step);
  std::vector<int> reported;
  for (int i = 1; i <= total; ++i) {
    if (const int p = steps.Advance(i, total); p >= 0) reported.push_back(p);
  }
  if (const int p = steps.Finish(); p >= 0) reported.push_back(p);
  return reported;
}

TEST(CursorIndexProgressTest, ReportsEachStepOnceAndOneHundredAtTheEnd) {
  std::vector<int> everyFive;
  for (int p = 5; p <= 100; p += 5) everyFive.push_back(p);
  const TProgressCase cases[] = {
      {"a step of 5 over 1000 units", 5, 1000, everyFive},
      {"a step of 0 reports only the end", 0, 1000, {100}},
      {"a step of 100", 100, 7, {100}},
      // 1 of 3 is 33 percent, 2 of 3 is 66: each has passed the last plus 30.
      {"percentages with their fraction dropped", 30, 3, {33, 66, 100}},
      // 1 of 7 is 14 (not yet 25), 2 of 7 is 28, ...
      {"a unit below the step reports nothing", 25, 7, {28, 57, 85, 100}},
      {"one unit", 5, 1, {100}},
      {"no units still reports the end", 5, 0, {100}},
  };
  for (const TProgressCase& c : cases) EXPECT_EQ(ReportsOf(c.Step, c.Total), c.Reported) << c.Name;
}

}  // namespace
}  // namespace kiri::test
