#pragma once
// What the index tree code needs of the objects around it: the cursor's tree
// path and key comparison (TIndexCursor), and the store its pages come from
// (TIndexPageStore). The index file is the store of every table; the cursor
// holds the path. Tests put an in-memory store and a small cursor double in
// their place.
//
// The path records, for each level d of the walk from the root (d = 1 at the
// root, at most kMaxTreeDepth), the number of the parent page of the page at
// that level (0 at the root) and the entry position reached in that page.

#include <array>
#include <cstdint>

#include "db/support/EngineError.h"
#include "db/support/Scramble.h"

namespace kiri {

class TPage;

constexpr int kMaxTreeDepth = 64;

class TIndexPath {
 public:
  int GetDepth() const { return Depth; }
  // Sets the depth (1 to kMaxTreeDepth; other values are clamped).
  void SetDepth(int depth) { Depth = depth < 1 ? 1 : (depth > kMaxTreeDepth ? kMaxTreeDepth : depth); }
  // One level deeper; false (depth unchanged) when that would pass kMaxTreeDepth.
  bool PushPathLevel() {
    if (Depth >= kMaxTreeDepth) return false;
    ++Depth;
    return true;
  }
  // One level up, never above the root.
  void PopPathLevel() {
    if (Depth > 1) --Depth;
  }
  // Parent page of the page at the current level.
  std::int32_t GetPathPage() const { return Pages[static_cast<std::size_t>(Depth)]; }
  void SetPathPage(std::int32_t page) { Pages[static_cast<std::size_t>(Depth)] = page; }
  // Entry position in the page at the current level.
  std::int32_t GetPathEntry() const { return Entries[static_cast<std::size_t>(Depth)]; }
  void SetPathEntry(std::int32_t entry) { Entries[static_cast<std::size_t>(Depth)] = entry; }
  void ClearPathPages() { Pages.fill(0); }
  void ClearPathEntries() { Entries.fill(0); }

 private:
  int Depth = 1;
  std::array<std::int32_t, kMaxTreeDepth + 1> Pages{};    // [1..kMaxTreeDepth]
  std::array<std::int32_t, kMaxTreeDepth + 1> Entries{};  // [1..kMaxTreeDepth]
};

// The cursor as the index tree sees it.
class TIndexCursor {
 public:
  virtual ~TIndexCursor() = default;
  // The index the tree operations work on (0-32).
  virtual std::uint8_t GetCurrentIndexNumber() const = 0;
  // -1, 0 or 1 for the first `length` bytes of two keys of the current index.
  virtual int CompareKeys(const void* a, const void* b, std::uint16_t length) = 0;
  virtual TIndexPath& GetIndexPath() = 0;
};

// Where the pages of a table's indexes live. Every page handed out is pinned
// until ReleasePage.
class TIndexPageStore {
 public:
  virtual ~TIndexPageStore() = default;
  // The page of that number of the cursor's current index; false (and no page)
  // when the cursor noticed a change by another user first.
  virtual bool GetPage(TIndexCursor& cursor, std::int32_t number, bool isNew, TPage*& page) = 0;
  // Unpins the page; nullptr is ignored.
  virtual void ReleasePage(TPage* page) = 0;
  // The root page; false when the index has no root or a change was reported
  // (changed then true).
  virtual bool GetRootPage(TIndexCursor& cursor, TPage*& page, bool& changed) = 0;
  // An empty page of the current index: reused from its free list or appended.
  virtual TPage* NewPage(TIndexCursor& cursor) = 0;
  // Puts the page on the current index's free list.
  virtual void FreePage(TIndexCursor& cursor, TPage* page) = 0;
  virtual std::int32_t GetRootPageNumber(std::uint8_t index) const = 0;
  virtual void SetRootPageNumber(std::uint8_t index, std::int32_t page) = 0;
  // Pages are scrambled as a whole with these seeds when the table is encrypted.
  virtual bool IsEncrypted() const = 0;
  virtual TScrambleSeedPair GetPageSeeds() const = 0;
  // Raises the code with the table's names as context.
  [[noreturn]] virtual void RaiseIndexError(TEngineErrorCode code, std::int64_t offset = -1) const = 0;
};

// Releases a page of the store when it leaves scope.
class TPageGuard {
 public:
  TPageGuard(TIndexPageStore& store, TPage* page) : Store(store), Page(page) {}
  ~TPageGuard() { Store.ReleasePage(Page); }
  TPageGuard(const TPageGuard&) = delete;
  TPageGuard& operator=(const TPageGuard&) = delete;
  TPage* Get() const { return Page; }
  // Hands the page over without releasing it.
  TPage* Take() {
    TPage* p = Page;
    Page = nullptr;
    return p;
  }
  void Reset(TPage* page) {
    Store.ReleasePage(Page);
    Page = page;
  }

 private:
  TIndexPageStore& Store;
  TPage* Page;
};

// Restores the path depth when it leaves scope.
class TDepthGuard {
 public:
  explicit TDepthGuard(TIndexPath& path) : Path(path), Saved(path.GetDepth()) {}
  ~TDepthGuard() { Path.SetDepth(Saved); }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TIndexPath& Path;
  int Saved;
};

}  // namespace kiri
