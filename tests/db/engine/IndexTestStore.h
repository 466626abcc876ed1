/*
 * Supplies the pieces that let the index tree code run without a file. The cursor gives the tree
 * functions a key order and a path, while the store hands them pages, root numbers and free pages
 * for the index that the cursor names. The helper functions build descriptors and keys, and a
 * sorted map using the same key comparison serves as the expected content. After a batch of
 * changes the checker walks the tree from its root and compares structure, keys, references and
 * page ownership with that map and the store's own records.
 */
#pragma once
// An in-memory page store and a cursor double for the index tree tests, with an
// invariant checker that walks a whole tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/engine/IndexKeys.h"
#include "db/engine/IndexPage.h"
#include "db/support/IndexKey.h"

namespace kiri::test {

class TTestIndexCursor : public TIndexCursor {
 public:
  explicit TTestIndexCursor(TIndexKeyDesc desc) : Desc(std::move(desc)) {}
  std::uint8_t GetCurrentIndexNumber() const override { return Desc.IndexNumber; }
  int CompareKeys(const void* a, const void* b, std::uint16_t length) override {
    return CompareIndexKeys(Desc, a, b, length);
  }
  TIndexPath& GetIndexPath() override { return Path; }

  TIndexKeyDesc Desc;
  TIndexPath Path;
};

// Pages live in one buffer cache that never evicts, with the cache's own
// bookkeeping (numbers, pins, dirty flags) as the index file keeps it; numbers
// run from 1, freed pages go on the free list of their index and come back first.
class TMemoryPageStore : public TIndexPageStore {
 public:
  // Pages are created with a pointer to this store, so it has to stay at the same address while
  // they live. Only the slot of the given index receives page values; the other slots stay zeroed.
  explicit TMemoryPageStore(TPageIndexValues values)
      : Cache([this] { return std::make_unique<TPage>(this); }, 0, 1) {
    Values[values.IndexNumber] = values;
    // There is no file behind the cache, so an evicted page could not be read back.
    Cache.SetCapacity(std::numeric_limits<std::size_t>::max());
  }

  bool GetPage(TIndexCursor&, std::int32_t number, bool, TPage*& page) override {
    page = Cache.Lookup(number);
    if (!page) RaiseIndexError(KIRI_INDEXCORRUPT);
    return true;
  }
  void ReleasePage(TPage* page) override { Cache.Release(page); }
  bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) override {
    changed = false;
    const std::int32_t root = Roots[cursor.GetCurrentIndexNumber()];
    // Root number 0 stands for an empty tree, which is reported by returning false rather than as
    // an error.
    if (root == 0) return false;
    return GetPage(cursor, root, false, page);
  }
  TPage* NewPage(TIndexCursor& cursor) override {
    const std::uint8_t index = cursor.GetCurrentIndexNumber();
    // The free list is a stack linked through NextPage. If page 7 is freed and then page 3, the
    // head is 3 and page 3 links to 7, so the next call returns 3 and leaves 7 as the head.
    std::int32_t number = FreeHeads[index];
    TPage* page;
    if (number != 0) {
      page = Cache.Lookup(number);
      if (!page) RaiseIndexError(KIRI_INDEXCORRUPT);
      // The link has to be taken before the page is cleared for its new use below.
      FreeHeads[index] = page->NextPage;
    } else {
      number = NextNumber++;
      page = Cache.Insert(number);
      // A page from Lookup needs no extra pin, but a freshly inserted one does, so that the caller
      // can release both kinds in the same way.
      Cache.Pin(page);
      Owner[number] = index;
    }
    if (Owner[number] != index) ADD_FAILURE() << "page " << number << " handed to another index";
    page->SetIndexValues(Values[index]);
    page->Clear();
    return page;
  }
  void FreePage(TIndexCursor& cursor, TPage* page) override {
    const std::uint8_t index = cursor.GetCurrentIndexNumber();
    // The old head goes into the link before the head is replaced, otherwise the rest of the list
    // would be lost. The pin is left alone: the caller still has to release the page.
    page->NextPage = FreeHeads[index];
    page->Free = true;
    page->MarkDirty();
    FreeHeads[index] = page->GetNumber();
  }
  std::int32_t GetRootPageNumber(std::uint8_t index) const override { return Roots[index]; }
  void SetRootPageNumber(std::uint8_t index, std::int32_t page) override { Roots[index] = page; }
  bool IsEncrypted() const override { return Encrypted; }
  TScrambleSeedPair GetPageSeeds() const override { return ScrambleSeeds().A; }
  [[noreturn]] void RaiseIndexError(TEngineErrorCode code, std::int64_t = -1) const override {
    RaiseEngineError(code, {}, {}, "db", "table");
  }

  // The page of that number (neither pinned nor touched); out_of_range when none.
  TPage& Page(std::int32_t number) const {
    TPage* page = Cache.Find(number);
    if (!page) throw std::out_of_range("no page " + std::to_string(number));
    return *page;
  }
  bool HasPage(std::int32_t number) const { return Cache.Find(number) != nullptr; }
  int PinnedPages() {
    int n = 0;
    Cache.ForEach([&](TPage& page) { n += page.PinCount() > 0 ? 1 : 0; });
    return n;
  }

  // Copies index `index`'s tree and free page list out of an index file's image
  // (header included; page p at p x 4096) into this store, as the file holds
  // them: pages are loaded with the index's values, a free-list page counts as
  // free when it was written so (without keys). A reference outside the file or
  // met twice is reported and not followed.
  void LoadFromImage(const std::vector<std::uint8_t>& image, std::uint8_t index, std::int32_t root,
                     std::int32_t freeHead) {
    // The header takes the place of page 0, so valid numbers run from 1 to pages - 1. An image of
    // 12288 bytes gives 3, which allows pages 1 and 2.
    const std::int64_t pages = static_cast<std::int64_t>(image.size()) / kIndexPageSize;
    auto load = [&](std::int32_t number) -> TPage* {
      if (number < 1 || number >= pages) {
        ADD_FAILURE() << "page " << number << " outside the file of " << pages - 1 << " pages";
        return nullptr;
      }
      // This looks at the whole store, so it also catches a tree page that appears on the free
      // list or one already loaded for another index. It is also what ends a loop of references.
      if (HasPage(number)) {
        ADD_FAILURE() << "page " << number << " reached twice";
        return nullptr;
      }
      // The page loads from its own copy, so nothing done to that buffer can reach the caller's
      // image.
      std::vector<std::uint8_t> copy(image.begin() + number * kIndexPageSize,
                                     image.begin() + (number + 1) * kIndexPageSize);
      TPage* page = Cache.Insert(number);
      page->SetIndexValues(Values[index]);
      page->LoadFromBuffer(copy.data(), false);
      Owner[number] = index;
      return page;
    };
    // A stack of numbers still to load replaces recursion. The order of loading does not matter,
    // because sibling links come from the page images themselves.
    std::vector<std::int32_t> pending;
    if (root != 0) pending.push_back(root);
    while (!pending.empty()) {
      const std::int32_t number = pending.back();
      pending.pop_back();
      TPage* page = load(number);
      if (page && page->IsBranch()) {
        for (int i = 1; i <= page->KeyCount; ++i) pending.push_back(page->GetRef(i));
      }
    }
    for (std::int32_t number = freeHead; number != 0;) {
      TPage* page = load(number);
      if (!page) break;
      page->Free = page->KeyCount == 0;
      number = page->NextPage;
    }
    Roots[index] = root;
    FreeHeads[index] = freeHead;
  }

  TBufferCache<TPage> Cache;
  // Filled when a number first enters the store and kept when the page is freed, so the checker
  // can notice a page that is in neither the tree nor the free list.
  std::map<std::int32_t, std::uint8_t> Owner;
  std::array<TPageIndexValues, kIndexSlotCount> Values{};
  std::array<std::int32_t, kIndexSlotCount> Roots{};
  std::array<std::int32_t, kIndexSlotCount> FreeHeads{};
  std::int32_t NextNumber = 1;
  bool Encrypted = false;
};

// A one-field string index of a table without language.
inline TIndexKeyDesc StringIndexDesc(int size, bool unique, bool descending, std::uint8_t compression,
                                     std::uint8_t indexNumber = 1) {
  TIndexKeyDesc d;
  d.IndexNumber = indexNumber;
  d.FieldCount = 1;
  TFieldDesc f;
  f.SetType(eftString, estNone, static_cast<std::uint8_t>(size));
  d.Fields.push_back(f);
  d.Unique = unique;
  d.Descending = descending;
  d.Compression = compression;
  // One byte for the null marker, the text, one closing zero byte and, when not unique, four bytes
  // of identity. Size 20 gives 22 or 26.
  d.KeyLength = static_cast<std::uint16_t>(size + 2 + (unique ? 0 : 4));
  return d;
}

inline TPageIndexValues PageValuesOf(const TIndexKeyDesc& d) {
  return {d.IndexNumber, d.KeyLength, d.Descending, d.Unique, d.NoSubtreeCounts, d.Compression};
}

// The key of a string value (null when `isNull`) with an identity for non-unique indexes.
inline std::vector<std::uint8_t> StringKey(const TIndexKeyDesc& d, const std::string& text, std::int32_t identity,
                                           bool isNull = false) {
  // Starting from zeros matters: unused text bytes and the closing byte are compared too, and all
  // null keys of a unique index come out equal.
  std::vector<std::uint8_t> key(d.KeyLength, 0);
  key[0] = isNull ? 0 : 1;
  if (!isNull) std::memcpy(key.data() + 1, text.data(), std::min<std::size_t>(text.size(), d.KeyLength - 2u));
  // The identity fills the last four bytes, so equal texts still make distinct keys. With a key
  // length of 96 it occupies bytes 92 to 95.
  if (!d.Unique) EncodeIntegerKey(identity, key.data() + d.KeyLength - 4);
  return key;
}

// Orders the model exactly as the index does, descending included, so both can be compared
// position by position. The descriptor is only pointed to and must outlive the map.
struct TKeyLess {
  const TIndexKeyDesc* Desc;
  bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    return CompareIndexKeys(*Desc, a.data(), b.data(), Desc->KeyLength) < 0;
  }
};
using TKeyModel = std::map<std::vector<std::uint8_t>, std::int32_t, TKeyLess>;

// Walks the whole tree of the cursor's index and checks the invariants of
// IndexPage.h against the model; also saves and reloads every page.
class TTreeChecker {
 public:
  TTreeChecker(TMemoryPageStore& store, TTestIndexCursor& cursor) : Store(store), Cursor(cursor) {}

  // The walk has to come first, since the later steps use the levels, leaf entries and page set it
  // collects. A failed ASSERT leaves this method at once and skips the remaining steps.
  void Check(const TKeyModel& model) {
    Levels.clear();
    LeafKeys.clear();
    LeafRefs.clear();
    LeafDepth = -1;
    InTree.clear();
    const std::uint8_t index = Cursor.GetCurrentIndexNumber();
    const std::int32_t root = Store.GetRootPageNumber(index);
    if (root == 0) {
      EXPECT_TRUE(model.empty());
    } else {
      std::vector<std::uint8_t> minKey;
      Walk(root, 0, true, minKey);
    }
    // Each level linked both ways, in walk order.
    for (const auto& level : Levels) {
      // For a level collected as 4, 9, 6, page 9 must point back to 4 and on to 6, while the outer
      // ends hold 0.
      for (std::size_t i = 0; i < level.size(); ++i) {
        const TPage& page = Store.Page(level[i]);
        EXPECT_EQ(page.PrevPage, i == 0 ? 0 : level[i - 1]) << "page " << level[i];
        EXPECT_EQ(page.NextPage, i + 1 == level.size() ? 0 : level[i + 1]) << "page " << level[i];
      }
    }
    // Equal sizes are required first, so that the index into the leaf lists below stays in range.
    ASSERT_EQ(LeafKeys.size(), model.size());
    std::size_t i = 0;
    for (const auto& [key, ref] : model) {
      ASSERT_EQ(LeafKeys[i], key) << "key " << i;
      ASSERT_EQ(LeafRefs[i], ref) << "key " << i;
      ++i;
    }
    // Every page number is in the tree or on this index's free list, once.
    std::set<std::int32_t> seen = InTree;
    for (std::int32_t p = Store.FreeHeads[index]; p != 0; p = Store.Page(p).NextPage) {
      EXPECT_TRUE(Store.Page(p).Free) << "page " << p;
      // Starting from the tree's pages, a failed insert means the page is also in the tree or was
      // already met on the list. Stopping here also keeps a circular list from looping forever.
      ASSERT_TRUE(seen.insert(p).second) << "page " << p << " twice";
    }
    for (const auto& [number, owner] : Store.Owner) {
      if (owner == index) {
        EXPECT_TRUE(seen.count(number)) << "page " << number << " lost";
      }
    }
    // Counts pins over the whole store, so a page fetched by a tree operation and not released
    // shows up here.
    EXPECT_EQ(Store.PinnedPages(), 0);
  }

 private:
  // Returns the number of leaf entries below the page and passes its smallest key back through
  // minKey; the parent call checks its slot against both.
  std::int32_t Walk(std::int32_t number, int depth, bool isRoot, std::vector<std::uint8_t>& minKey) {
    TPage& page = Store.Page(number);
    EXPECT_FALSE(page.Free) << "free page " << number << " in the tree";
    EXPECT_TRUE(InTree.insert(number).second) << "page " << number << " twice in the tree";
    if (Levels.size() <= static_cast<std::size_t>(depth)) Levels.resize(static_cast<std::size_t>(depth) + 1);
    // The page is recorded before its children are visited from left to right, so each level's
    // list ends up in sibling order.
    Levels[static_cast<std::size_t>(depth)].push_back(number);
    if (isRoot) {
      EXPECT_TRUE(page.Kind == pkRootBranch || page.Kind == pkRootLeaf) << "root kind " << int(page.Kind);
    } else {
      EXPECT_TRUE(page.Kind == pkBranch || page.Kind == pkLeaf) << "kind " << int(page.Kind);
      // The half-full rule applies to non-root pages that are not packed. The division rounds
      // down, so a capacity of 41 asks for at least 20 keys.
      if (!page.IsPacked()) {
        EXPECT_GE(page.KeyCount, page.GetCapacity() / 2) << "underfull page " << number;
      }
    }
    EXPECT_GT(page.KeyCount, 0) << "empty page " << number;
    EXPECT_FALSE(page.IsOverfull()) << "page " << number;
    if (page.IsBranch() && isRoot) {
      EXPECT_GE(page.KeyCount, 2);
    }
    const int L = page.KeyLength;
    for (int i = 2; i <= page.KeyCount; ++i) {
      // Strictly less, so two equal keys in neighbouring slots fail as well as keys out of order.
      EXPECT_LT(Cursor.CompareKeys(page.GetKey(i - 1), page.GetKey(i), static_cast<std::uint16_t>(L)), 0)
          << "page " << number << " slot " << i;
    }
    RoundTrip(page);
    // The expectation above does not stop the walk, so an empty page must not have its first slot
    // read. Its minKey stays empty.
    if (page.KeyCount > 0) minKey.assign(page.GetKey(1), page.GetKey(1) + L);
    if (page.IsLeaf()) {
      // The first leaf reached sets the depth that all later leaves must match.
      if (LeafDepth < 0) LeafDepth = depth;
      MaxLeafDepth = std::max(MaxLeafDepth, depth);
      EXPECT_EQ(depth, LeafDepth) << "leaves at different depths";
      for (int i = 1; i <= page.KeyCount; ++i) {
        LeafKeys.emplace_back(page.GetKey(i), page.GetKey(i) + L);
        LeafRefs.push_back(page.GetRef(i));
      }
      return page.KeyCount;
    }
    std::int32_t total = 0;
    for (int i = 1; i <= page.KeyCount; ++i) {
      std::vector<std::uint8_t> childMin;
      const std::int32_t below = Walk(page.GetRef(i), depth + 1, false, childMin);
      // The separator must equal the child's smallest key, not merely bound it. Removing a child's
      // first key therefore has to change the parent's slot too.
      EXPECT_EQ(std::vector<std::uint8_t>(page.GetKey(i), page.GetKey(i) + L), childMin)
          << "separator of page " << number << " slot " << i;
      if (!page.NoSubtreeCounts) {
        // With two leaves of 40 and 35 entries the slots must hold 40 and 35, and this page then
        // reports 75 to its own parent.
        EXPECT_EQ(page.GetSubtreeCount(i), below) << "count of page " << number << " slot " << i;
      }
      total += below;
    }
    return total;
  }

  void RoundTrip(TPage& page) {
    std::array<std::uint8_t, kIndexPageSize> image{};
    // The dirty state is noted before saving and put back afterwards, so the check does not make a
    // changed page look written.
    const bool dirty = page.IsDirty();
    page.SaveToBuffer(image.data());
    if (dirty) page.MarkDirty();
    // The copy uses the same store, so saving and loading see the same encryption setting and
    // seeds. It stays outside the cache and does not affect the page or pin counts.
    TPage copy(&Store);
    copy.SetIndexValues(page.GetIndexValues());
    copy.LoadFromBuffer(image.data(), false);
    ASSERT_EQ(copy.Kind, page.Kind);
    ASSERT_EQ(copy.KeyCount, page.KeyCount);
    ASSERT_EQ(copy.PrevPage, page.PrevPage);
    ASSERT_EQ(copy.NextPage, page.NextPage);
    ASSERT_EQ(copy.BytesUsed, page.BytesUsed);
    for (int i = 1; i <= page.KeyCount; ++i) {
      ASSERT_EQ(0, std::memcmp(copy.GetKey(i), page.GetKey(i), page.KeyLength))
          << "page " << page.GetNumber() << " slot " << i;
      ASSERT_EQ(copy.GetRef(i), page.GetRef(i));
      ASSERT_EQ(copy.GetSubtreeCount(i), page.GetSubtreeCount(i));
    }
  }

  TMemoryPageStore& Store;
  TTestIndexCursor& Cursor;
  std::vector<std::vector<std::int32_t>> Levels;
  std::vector<std::vector<std::uint8_t>> LeafKeys;
  std::vector<std::int32_t> LeafRefs;
  std::set<std::int32_t> InTree;
  int LeafDepth = -1;

 public:
  // The deepest leaf level seen by any check (0 = root leaf).
  int MaxLeafDepth = 0;
};

}  // namespace kiri::test
