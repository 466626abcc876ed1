// Damaged index files that used to be taken silently: a free page list whose
// head names a page of the tree, and a no-primary-key flag that hides a
// primary tree. Each is refused as damage before anything changes.

#include <gtest/gtest.h>

#include "IndexFileTestSupport.h"

namespace kiri::test {
namespace {

class IndexFileDamageTest : public IndexFileFixture {
 protected:
  static int CodeOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const EKiriEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }
};

// The primary index's free list head is made to name a leaf of its own tree.
// Taking that page for a new one would hand out a page the tree still uses (for
// the page being split: the page itself), and a write-out would leave the tree
// holding one page twice.
TEST_F(IndexFileDamageTest, AFreeListHeadNamingAPageOfTheTreeIsRefused) {
  enum TState { Pinned, Cached, OnDisk };
  const struct {
    const char* Name;
    TState State;
  } cases[] = {
      {"the page is held (the page being split)", Pinned},
      {"the page is cached", Cached},
      {"the page holds keys on disk", OnDisk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Create();
    file->SetPrimaryIndex(Desc("", {1}));
    TTestIndexCursor& writer = CursorOn(0);
    for (int i = 0; i < 2000; ++i) InsertIndexKey(writer, *file, IdKey(writer, i).data(), i + 1);
    WriteOut();
    TPage* root = nullptr;
    bool changed = false;
    ASSERT_TRUE(file->GetRootPage(writer, root, changed));
    ASSERT_TRUE(root->IsBranch());
    const std::int32_t leaf = root->GetRef(2);
    file->ReleasePage(root);
    file->CloseFile();
    PatchFile(Path(), kIhDescriptors + kIdFreeListHead, Le32(leaf));
    cursors.clear();
    file = NewFile();
    file->OpenFile();
    file->VerifyHeader();  // the page lies in the file: the header alone cannot tell
    TTestIndexCursor& cursor = CursorOn(0);

    TPage* held = nullptr;
    if (c.State != OnDisk) {
      ASSERT_TRUE(file->GetPage(cursor, leaf, false, held));
    }
    if (c.State == Cached) {
      file->ReleasePage(held);
      held = nullptr;
    }
    EXPECT_EQ(CodeOf([&] { file->ReleasePage(file->NewPage(cursor)); }), KIRI_INDEXCORRUPT);
    file->ReleasePage(held);
    // Nothing changed: the list still names the page and the tree keeps its keys.
    EXPECT_EQ(file->GetFreePageNumber(0), leaf);
    EXPECT_EQ(Keys(cursor).size(), 2000u);
    cursors.clear();
    file.reset();
  }
}

TEST_F(IndexFileDamageTest, TheNoPrimaryKeyFlagIsZeroOrOneAndNeverHidesAPrimaryKey) {
  const struct {
    const char* Name;
    bool DefinePrimary;
    Bytes Flag;
    std::int64_t PatchAt;  // a further patch of descriptor 0, -1 for none
    Bytes Patch;
    TEngineErrorCode Code;
  } cases[] = {
      {"a primary key", true, {0}, -1, {}, 0},
      {"no primary key", false, {1}, -1, {}, 0},
      // A table without a primary key whose descriptor still names a field the
      // table no longer has.
      {"no primary key, a removed field named", false, {1}, kIhDescriptors + kIdFieldNumbers, {9, 0}, 0},
      {"flag 1 over a full primary key", true, {1}, -1, {}, KIRI_HEADERCORRUPT},
      {"flag 255 over a full primary key", true, {255}, -1, {}, KIRI_HEADERCORRUPT},
      {"flag 2 without a primary key", false, {2}, -1, {}, KIRI_HEADERCORRUPT},
      {"flag 1 with a primary key length", false, {1}, kIhDescriptors + kIdKeyLength, {5, 0}, KIRI_HEADERCORRUPT},
      {"flag 1 with a primary field count", false, {1}, kIhDescriptors + kIdFieldCount, {1}, KIRI_HEADERCORRUPT},
      {"flag 1 with a primary root page", false, {1}, kIhDescriptors + kIdRootPage, Le32(1), KIRI_HEADERCORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Create();
    if (c.DefinePrimary) {
      file->SetPrimaryIndex(Desc("", {1}));
    } else {
      file->SetNoPrimaryKey(true);
    }
    file->AddSecondaryIndex(Desc("ByName", {2}, false));
    TTestIndexCursor& byName = CursorOn(1);
    InsertIndexKey(byName, *file, StringKey(byName.Desc, "A", 1).data(), 1);
    WriteOut();
    file->CloseFile();
    PatchFile(Path(), kIhNoPrimaryKey, c.Flag);
    if (c.PatchAt >= 0) PatchFile(Path(), c.PatchAt, c.Patch);
    cursors.clear();
    file = NewFile();
    file->OpenFile();
    EXPECT_EQ(CodeOf([&] { file->VerifyHeader(); }), c.Code);
    file.reset();
  }
}

}  // namespace
}  // namespace kiri::test
