// Damaged index files that used to be taken silently: a free page list whose
// head names a page of the tree. Refused as damage before anything changes.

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

}  // namespace
}  // namespace kiri::test
