// The index file's page caches on the one buffer cache: a page held while a
// change check drops the caches, spare pages, and the write-out of dirty pages
// in runs.

#include <gtest/gtest.h>

#include <set>

#include "IndexFileTestSupport.h"
#include "platform/os/Os.h"

namespace kiri::test {
namespace {

class IndexFileCacheTest : public IndexFileFixture {
 protected:
  // A primary index over LONG1 (252-byte keys, 15 to a leaf) holding `count` keys.
  void CreateLongKeys(int count) {
    Create();
    file->SetPrimaryIndex(Desc("", {5}));
    TTestIndexCursor& c = CursorOn(0);
    for (int i = 0; i < count; ++i) InsertIndexKey(c, *file, LongKey(c, i).data(), i + 1);
    WriteOut();
  }
  static Bytes LongKey(const TTestIndexCursor& c, int i) {
    Bytes key(c.Desc.KeyLength, 0);
    key[0] = 1;
    std::snprintf(reinterpret_cast<char*>(key.data() + 1), 16, "L%06d", i);
    return key;
  }
  // The leaves of index 0 from left to right.
  std::vector<std::int32_t> Leaves(TTestIndexCursor& c) {
    TPage* page = nullptr;
    bool changed = false;
    EXPECT_TRUE(file->GetRootPage(c, page, changed));
    while (page->IsBranch()) {
      const std::int32_t child = page->GetRef(1);
      file->ReleasePage(page);
      EXPECT_TRUE(file->GetPage(c, child, false, page));
    }
    std::vector<std::int32_t> leaves{page->GetNumber()};
    for (std::int32_t next = page->NextPage; next != 0; next = page->NextPage) {
      file->ReleasePage(page);
      EXPECT_TRUE(file->GetPage(c, next, false, page));
      leaves.push_back(next);
    }
    file->ReleasePage(page);
    return leaves;
  }
};

// A page held by a cursor while a miss's change check drops every cache stays
// valid and unchanged for its holder until released; it is not handed out for
// another page, and its changes never reach the file.
TEST_F(IndexFileCacheTest, APageHeldWhileTheChangeCheckDropsTheCachesStaysValidUntilReleased) {
  owner.Settings.IndexBufferSize = 8 * kIndexCacheDivisor;  // eight pages per index
  CreateLongKeys(300);
  Reopen();
  TTestIndexCursor& c = CursorOn(0);
  const std::vector<std::int32_t> leaves = Leaves(c);
  ASSERT_GE(leaves.size(), 12u);
  // Fill the cache, keeping the last leaf read.
  TPage* held = nullptr;
  for (std::size_t i = 0; i < 8; ++i) {
    file->ReleasePage(held);
    ASSERT_TRUE(file->GetPage(c, leaves[i], false, held));
  }
  const Bytes firstKey(held->GetKey(1), held->GetKey(1) + held->KeyLength);
  const int keyCount = held->KeyCount;
  const std::int32_t firstRef = held->GetRef(1);

  owner.Refresh = [&] {
    file->DropCachedPages(false);
    return true;
  };
  TPage* other = nullptr;
  EXPECT_FALSE(file->GetPage(c, leaves[9], false, other));
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(file->GetCachedPageCount(0), 0u);
  owner.Refresh = nullptr;
  // Pages read now take buffers of their own.
  ASSERT_TRUE(file->GetPage(c, leaves[10], false, other));
  EXPECT_NE(other, held);
  const Bytes otherKey(other->GetKey(1), other->GetKey(1) + other->KeyLength);

  EXPECT_EQ(Bytes(held->GetKey(1), held->GetKey(1) + held->KeyLength), firstKey);
  EXPECT_EQ(held->KeyCount, keyCount);
  EXPECT_EQ(held->PinCount(), 1u);
  EXPECT_TRUE(held->IsOrphan());
  held->SetRef(1, 999999);
  EXPECT_EQ(held->GetRef(1), 999999);
  file->ReleasePage(held);
  EXPECT_EQ(Bytes(other->GetKey(1), other->GetKey(1) + other->KeyLength), otherKey);
  file->ReleasePage(other);

  WriteOut();
  file->TrimCache();
  TPage* again = nullptr;
  ASSERT_TRUE(file->GetPage(c, leaves[7], false, again));
  EXPECT_EQ(again->GetRef(1), firstRef);  // the dropped change is not in the file
  file->ReleasePage(again);
  Reopen();
  EXPECT_EQ(Keys(CursorOn(0)).size(), 300u);
}

// Each index's cache keeps four spare pages for its next pages; a spare taken
// for a new number carries nothing of the page it held before.
TEST_F(IndexFileCacheTest, EachIndexKeepsFourSparePagesAndClearsOneForItsNextPage) {
  owner.Settings.IndexBufferSize = 8 * kIndexCacheDivisor;
  CreateLongKeys(300);
  Reopen();
  TTestIndexCursor& c = CursorOn(0);
  const std::vector<std::int32_t> leaves = Leaves(c);
  ASSERT_GE(leaves.size(), 6u);
  std::set<const TPage*> dropped;
  for (std::size_t i = 0; i < 6; ++i) {
    TPage* page = nullptr;
    ASSERT_TRUE(file->GetPage(c, leaves[i], false, page));
    page->SetKind(pkRootLeaf);  // changes that the drop throws away
    page->SetNextPage(77);
    dropped.insert(page);
    file->ReleasePage(page);
  }
  EXPECT_EQ(file->GetCachedPageCount(0), 8u);  // full: the last pages read
  EXPECT_EQ(file->GetSpareCount(0), 0u);
  file->DropCachedPages(false);
  EXPECT_EQ(file->GetCachedPageCount(0), 0u);
  EXPECT_EQ(file->GetSpareCount(0), 4u);
  EXPECT_EQ(file->GetSpareCount(1), 0u);  // spares are per index

  TPage* fresh = file->NewPage(c);
  EXPECT_TRUE(dropped.count(fresh)) << "a spare is taken before a new buffer";
  EXPECT_EQ(fresh->GetNumber(), file->GetNextPageNumber(0) - 1);
  EXPECT_EQ(fresh->PinCount(), 1u);
  EXPECT_FALSE(fresh->IsDirty());
  EXPECT_EQ(fresh->Kind, 0);
  EXPECT_EQ(fresh->KeyCount, 0);
  EXPECT_EQ(fresh->PrevPage, 0);
  EXPECT_EQ(fresh->NextPage, 0);
  EXPECT_FALSE(fresh->Free);
  EXPECT_EQ(file->GetSpareCount(0), 3u);
  file->ReleasePage(fresh);
}

// Dirty pages go out sorted by number, one write for each run of consecutive
// numbers, whichever index they belong to.
TEST_F(IndexFileCacheTest, DirtyPagesAreWrittenInRunsOfConsecutiveNumbers) {
  CreateLongKeys(300);
  file->AddSecondaryIndex(Desc("ByName", {2}, false));
  TTestIndexCursor& primary = CursorOn(0);
  TTestIndexCursor& byName = CursorOn(1);
  const std::int32_t last = file->GetLastPageNumber();
  ASSERT_GE(last, 10);
  owner.TransactionLock = true;  // keeps every page in the cache
  auto touch = [&](TTestIndexCursor& c, std::int32_t number) {
    TPage* page = nullptr;
    ASSERT_TRUE(file->GetPage(c, number, false, page));
    page->MarkDirty();
    file->ReleasePage(page);
  };
  for (std::int32_t n : {7, 2, 3, 9, 5, 4}) touch(primary, n);  // runs 2-5, 7, 9
  TPage* added = file->NewPage(byName);                          // last + 1
  added->SetKind(pkRootLeaf);
  file->ReleasePage(added);
  touch(primary, last);                                          // runs with last + 1
  owner.TransactionLock = false;

  os::FaultyFileSystem fs{os::RealFs()};
  os::ScopedFileSystem scope{fs};
  EXPECT_TRUE(file->FlushPages(false));
  EXPECT_EQ(fs.Count(os::Op::Write), 4);
  EXPECT_FALSE(file->FlushPages(false));  // nothing left dirty
  EXPECT_EQ(fs.Count(os::Op::Write), 4);
}

// A page that cannot be saved (here an overfull one) stops the write-out of its
// run with 8965; the pages of that run that were saved before it stay dirty,
// so that none of their changes is taken for written.
TEST_F(IndexFileCacheTest, AWriteOutStoppedByAPageThatCannotBeSavedKeepsItsRunDirty) {
  Create();
  file->SetPrimaryIndex(Desc("", {1}));
  TTestIndexCursor& c = CursorOn(0);
  TPage* first = file->NewPage(c);
  TPage* second = file->NewPage(c);
  first->SetKind(pkLeaf);
  second->SetKind(pkLeaf);
  const Bytes key = IdKey(c, 1);
  for (int pos = 0; pos <= second->GetCapacity();) second->InsertEntry(key.data(), pos);
  ASSERT_TRUE(second->IsOverfull());
  file->ReleasePage(first);
  file->ReleasePage(second);
  try {
    file->FlushPages(false);
    ADD_FAILURE() << "no error";
  } catch (const EKiriEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KIRI_INDEXCORRUPT);
  }
  EXPECT_TRUE(first->IsDirty());
  EXPECT_TRUE(second->IsDirty());
  EXPECT_EQ(ReadFileBytes(Path()).size(), 4096u);  // nothing written
}

}  // namespace
}  // namespace kiri::test
