#include "db/engine/IndexMaintenance.h"

#include <vector>

namespace kiri {

namespace {

TPage* FetchOrCorrupt(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t number) {
  TPage* page = nullptr;
  if (number == 0 || !store.GetPage(cursor, number, false, page)) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  return page;
}

}  // namespace

bool IndexKeyExists(TIndexCursor& cursor, TIndexPageStore& store, const std::uint8_t* key) {
  TPage* root = nullptr;
  bool changed = false;
  if (!store.GetRootPage(cursor, root, changed)) {
    if (changed) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    return false;
  }
  TPageGuard current(store, root);
  for (int depth = 1;; ++depth) {
    TPage& page = *current.Get();
    bool found = false;
    const int position = page.FindKey(cursor, key, found);
    if (page.IsLeaf()) return found;
    if (!page.IsBranch() || depth >= kMaxTreeDepth) store.RaiseIndexError(KIRI_INDEXCORRUPT);
    current.Reset(FetchOrCorrupt(cursor, store, page.GetRef(position)));
  }
}

namespace {

void FreeSubtree(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t number, int depth) {
  if (depth > kMaxTreeDepth) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  TPageGuard guard(store, FetchOrCorrupt(cursor, store, number));
  TPage& page = *guard.Get();
  // A tree page always holds keys. A page already on a free list (or written
  // as one) is reached only through damage; freeing it again would make its
  // list run in a circle.
  if (page.Free || page.KeyCount == 0) store.RaiseIndexError(KIRI_INDEXCORRUPT);
  if (page.IsBranch()) {
    std::vector<std::int32_t> children;
    children.reserve(static_cast<std::size_t>(page.KeyCount));
    for (int i = 1; i <= page.KeyCount; ++i) children.push_back(page.GetRef(i));
    for (std::int32_t child : children) FreeSubtree(cursor, store, child, depth + 1);
  } else if (!page.IsLeaf()) {
    store.RaiseIndexError(KIRI_INDEXCORRUPT);
  }
  store.FreePage(cursor, &page);
}

}  // namespace

void FreeIndexSubtree(TIndexCursor& cursor, TIndexPageStore& store, std::int32_t page) {
  FreeSubtree(cursor, store, page, 1);
}

int TProgressSteps::Advance(std::int64_t done, std::int64_t total) {
  if (total <= 0) return -1;
  const int percent = static_cast<int>(done * 100 / total);
  if (percent < Last + Step) return -1;
  Last = percent;
  return percent;
}

int TProgressSteps::Finish() {
  if (Last == 100) return -1;
  Last = 100;
  return 100;
}

}  // namespace kiri
