// The index tree against a model: random inserts and deletes on every
// combination of compression, uniqueness and order, with the whole tree checked
// after each batch.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "IndexTestStore.h"

namespace kiri::test {
namespace {

struct TModelCase {
  std::uint8_t Compression;
  bool Unique;
  bool Descending;
};

class IndexTreeModelTest : public ::testing::TestWithParam<TModelCase> {};

// Values share prefixes and end in zeros often, so that every packed form is
// exercised; a few are null.
std::string RandomText(std::mt19937& rng, int size) {
  static const char* kPrefixes[] = {"", "A", "AB", "ABC", "ABCD", "SMITH", "SMITHSON", "TANAKA", "Z", "ZZZZZZZZZZZZ"};
  std::string text = kPrefixes[rng() % 10];
  const int extra = static_cast<int>(rng() % 2 == 0 ? rng() % static_cast<unsigned>(size) : rng() % 6);
  for (int i = 0; i < extra && static_cast<int>(text.size()) < size; ++i) text += static_cast<char>('A' + rng() % 4);
  if (static_cast<int>(text.size()) > size) text.resize(static_cast<std::size_t>(size));
  return text;
}

TEST_P(IndexTreeModelTest, RandomInsertsAndDeletesKeepTheTreeEqualToTheModel) {
  const TModelCase c = GetParam();
  const int size = 90;  // L = 92 (unique) or 96: about 40 entries per page
  TTestIndexCursor cursor(StringIndexDesc(size, c.Unique, c.Descending, c.Compression));
  TMemoryPageStore store(PageValuesOf(cursor.Desc));
  store.Encrypted = c.Descending;  // every page image also goes through the scramble
  TTreeChecker checker(store, cursor);
  TKeyModel model(TKeyLess{&cursor.Desc});
  std::mt19937 rng(20261221u + c.Compression * 4u + (c.Unique ? 2u : 0u) + (c.Descending ? 1u : 0u));

  std::int32_t nextIdentity = 1;
  std::int32_t nextRecord = 1;
  int inserts = 0, deletes = 0;
  // Grow, shrink to empty, grow again, shrink part way: every split, balance,
  // merge and root change is reached.
  const struct {
    int Ops;
    int InsertPercent;
  } phases[] = {{9000, 85}, {9000, 15}, {6000, 80}, {6000, 30}};
  for (const auto& phase : phases) {
    for (int op = 0; op < phase.Ops; ++op) {
      const bool insert = model.empty() || static_cast<int>(rng() % 100) < phase.InsertPercent;
      if (insert) {
        const bool isNull = rng() % 50 == 0;
        auto key = StringKey(cursor.Desc, RandomText(rng, size), nextIdentity++, isNull);
        if (model.count(key)) continue;  // a unique index refuses it before the tree is reached
        InsertIndexKey(cursor, store, key.data(), nextRecord);
        model.emplace(key, nextRecord++);
        ++inserts;
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        DeleteIndexKey(cursor, store, it->first.data());
        model.erase(it);
        ++deletes;
      }
      if (op % 1500 == 1499) {
        checker.Check(model);
        if (::testing::Test::HasFailure()) return;
      }
    }
    checker.Check(model);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GE(checker.MaxLeafDepth, 2);  // leaves under two levels of branches
  EXPECT_GT(inserts, 10000);
  EXPECT_GT(deletes, 10000);
}

std::vector<TModelCase> AllModelCases() {
  std::vector<TModelCase> cases;
  for (std::uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (bool descending : {false, true}) cases.push_back({compression, unique, descending});
    }
  }
  return cases;
}

std::string ModelCaseName(const ::testing::TestParamInfo<TModelCase>& info) {
  static const char* kNames[] = {"None", "DupByte", "TrailByte", "Full"};
  return std::string(kNames[info.param.Compression]) + (info.param.Unique ? "Unique" : "NonUnique") +
         (info.param.Descending ? "Descending" : "Ascending");
}

INSTANTIATE_TEST_SUITE_P(AllForms, IndexTreeModelTest, ::testing::ValuesIn(AllModelCases()), ModelCaseName);

// A missing key is refused before anything changes.
TEST(IndexTreeTest, DeletingAMissingKeyRaisesIndexCorruptAndChangesNothing) {
  TTestIndexCursor cursor(StringIndexDesc(20, true, false, icNone));
  TMemoryPageStore store(PageValuesOf(cursor.Desc));
  TTreeChecker checker(store, cursor);
  TKeyModel model(TKeyLess{&cursor.Desc});
  for (int i = 0; i < 500; ++i) {
    auto key = StringKey(cursor.Desc, "K" + std::to_string(i * 2), 0);
    InsertIndexKey(cursor, store, key.data(), i + 1);
    model.emplace(key, i + 1);
  }
  auto missing = StringKey(cursor.Desc, "K3", 0);
  try {
    DeleteIndexKey(cursor, store, missing.data());
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INDEXCORRUPT);
  }
  checker.Check(model);

  TTestIndexCursor empty(StringIndexDesc(20, true, false, icNone, 2));
  try {
    DeleteIndexKey(empty, store, missing.data());
    FAIL() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INDEXCORRUPT);
  }
}

}  // namespace
}  // namespace kiri::test
